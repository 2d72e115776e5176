/*
 * Turns what a probe of a Windows output name found into a refusal text, touching no file itself;
 * an open that failed for another reason gives "".
 */
#include "host/files/output_rules.h"

std::string windowsOutputRefusal(const WindowsOutputProbe& probe) {
    const bool isLink = probe.attributes != WindowsOutputProbe::kNoAttributes &&
                        (probe.attributes & WindowsOutputProbe::kReparsePoint) != 0;
    if (isLink && !probe.opened &&
        (probe.openError == WindowsOutputProbe::kFileNotFound ||
         probe.openError == WindowsOutputProbe::kPathNotFound)) {
        return "refused: it is a symbolic link that leads to no file; nothing was written";
    }
    return "";
}
