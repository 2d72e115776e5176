// epsfilter never destroys data: an output that names the input is refused, a failing or
// interrupted job leaves what stood at the output as it was, links, FIFOs, standard output and
// the process's own descriptors are written to rather than replaced, a replacing file takes no
// set-id bits, and info --json stays valid JSON for any file name.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/files/output_rules.h"
#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"

namespace {

// A folder of the test's own, so that a file left behind shows in its listing.
std::string freshFolder(const std::string& name) {
    const std::string folder = cli::scratch() + "/" + name;
    std::system(("rm -rf " + cli::quoted(folder)).c_str());
    mkdir(folder.c_str(), 0755);
    return folder;
}

bool isLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

const std::string& imageDocument() {
    static const std::string bytes = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    return bytes;
}

// An image of many strips (about 700 KB as a BMP), for writes that fail part of the way.
const std::string& bigDocument() {
    static const std::string bytes = [] {
        std::vector<std::string> hex(700, std::string(2000, '7'));
        return docs::embeddedImage(1000, 700, 8, 1000, 72, hex);
    }();
    return bytes;
}

// An output's path for `command`: extract's gets ".bmp", which its name must say, print's none.
std::string named(const char* command, const std::string& path) {
    return std::string(command) == "extract" ? path + ".bmp" : path;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CliOutputs, AnOutputThatNamesTheInputIsRefused) {
    const std::string folder = freshFolder("same");
    const std::string input = folder + "/doc.eps";
    cli::writeFile(input, imageDocument());
    ASSERT_EQ(link(input.c_str(), (folder + "/hard.eps").c_str()), 0);
    ASSERT_EQ(symlink("doc.eps", (folder + "/soft.eps").c_str()), 0);
    mkdir((folder + "/sub").c_str(), 0755);
    struct Case {
        const char* label;
        std::string output;
        std::string redirect;  // a shell redirection of standard output, for "-"
    };
    const Case cases[] = {
        {"the same name", input, ""},
        {"another spelling of the name", folder + "/sub/../doc.eps", ""},
        {"a hard link", folder + "/hard.eps", ""},
        {"a symbolic link", folder + "/soft.eps", ""},
        {"standard output appending to the input", "-", " >>" + cli::quoted(input)},
    };
    const std::vector<std::string> before = cli::listing(folder);
    for (const Case& c : cases) {
        for (const char* command : {"extract", "print"}) {
            const std::string line = cli::quoted(cli::epsfilterPath()) + " " + command + " " +
                                     cli::quoted(input) + " " + cli::quoted(c.output) + c.redirect;
            // runShell redirects standard output itself; a redirection of the case's own comes
            // last and wins.
            const cli::Run run = cli::runShell(c.redirect.empty() ? line : "{ " + line + "; }");
            EXPECT_EQ(run.exit, 2) << c.label << ", " << command << ": " << run.err;
            EXPECT_TRUE(contains(run.err, "names the input file")) << c.label << ": " << run.err;
            EXPECT_EQ(cli::readFile(input), imageDocument()) << c.label << ", " << command;
            EXPECT_TRUE(isLink(folder + "/soft.eps")) << c.label;
            EXPECT_EQ(cli::listing(folder), before) << c.label << ", " << command;
        }
    }
    // The commands a new user tried: the copy is still the document afterwards.
    for (const char* command : {"extract", "print"}) {
        EXPECT_EQ(cli::runShell("cd " + cli::quoted(folder) + " && " +
                                cli::quoted(cli::epsfilterPath()) + " " + command +
                                " doc.eps doc.eps")
                      .exit,
                  2);
        EXPECT_EQ(cli::readFile(input), imageDocument()) << command;
    }
}

TEST(CliOutputs, AFailedJobLeavesTheOutputAsItWas) {
    const std::string folder = freshFolder("failing");
    const std::string& whole = bigDocument();
    // Cut inside the hex data: the header is read, the rows run out half-way.
    const std::string truncated = whole.substr(0, whole.size() / 2);
    docs::BinaryLayout layout;
    layout.postscript = docs::textDocument("0 0 10 10", "");
    layout.metafile = std::string("\x01\x00\x09\x00\x00\x03", 6);
    const std::vector<uint8_t> metafile = docs::binaryDocument(layout);
    struct Case {
        const char* label;
        std::string document;
        std::vector<std::string> command;  // OUT stands for the output
        int exit;
    };
    const Case cases[] = {
        {"rows that run out half-way", truncated, {"extract", "IN", "OUT"}, 1},
        {"a document the filter refuses", "%PDF-1.4\n", {"extract", "IN", "OUT"}, 1},
        {"a print the filter refuses", std::string(metafile.begin(), metafile.end()),
         {"print", "IN", "OUT"}, 1},
        {"a placeholder has no pixels", docs::textDocument("0 0 20 10", "newpath\n"),
         {"extract", "IN", "OUT"}, 1},
    };
    const std::string old = "the file that stood here before\n";
    for (const Case& c : cases) {
        const std::string input = folder + "/in.eps", output = folder + "/out.bmp";
        cli::writeFile(input, c.document);
        cli::writeFile(output, old);
        chmod(output.c_str(), 0640);
        const std::vector<std::string> before = cli::listing(folder);
        std::vector<std::string> args;
        for (const std::string& a : c.command) args.push_back(a == "IN" ? input : a == "OUT" ? output : a);
        const cli::Run run = cli::epsfilter(args);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_EQ(cli::readFile(output), old) << c.label;
        EXPECT_EQ(cli::listing(folder), before) << c.label << ": no temporary file left";
        struct stat info;
        ASSERT_EQ(stat(output.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u) << c.label;
    }

    // A successful job replaces the file and keeps its permissions.
    const std::string input = folder + "/in.eps", output = folder + "/out.bmp";
    cli::writeFile(input, imageDocument());
    ASSERT_EQ(cli::epsfilter({"extract", input, output}).exit, 0);
    EXPECT_EQ(cli::readFile(output).substr(0, 2), "BM");
    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(CliOutputs, AnInterruptedWriteLeavesTheOldFileOrNothing) {
    // The file size limit stops the writes part of the way: with its signal at the default the
    // process is killed in the middle of a write; with the signal ignored the write fails.
    const std::string folder = freshFolder("interrupted");
    const std::string input = folder + "/big.eps";
    cli::writeFile(input, bigDocument());
    const std::string old = "old contents\n";
    struct Case {
        const char* label;
        std::string prefix;
        bool killed;
        bool existing;
    };
    const Case cases[] = {
        {"killed, over an old file", "", true, true},
        {"killed, no file before", "", true, false},
        {"write refused, over an old file", "trap '' XFSZ; ", false, true},
        {"write refused, no file before", "trap '' XFSZ; ", false, false},
    };
    for (const char* command : {"extract", "print"}) {
        for (const Case& c : cases) {
            const std::string output = named(command, folder + "/out");
            std::remove(output.c_str());
            if (c.existing) cli::writeFile(output, old);
            const std::vector<std::string> before = cli::listing(folder);
            // 200 blocks of 512 bytes: a quarter of the BMP, less than the print's job.
            const cli::Run run = cli::runShell(
                "sh -c " + cli::quoted(c.prefix + "ulimit -f 200; exec " +
                                       cli::quoted(cli::epsfilterPath()) + " " + command + " " +
                                       cli::quoted(input) + " " + cli::quoted(output)));
            if (c.killed) {
                EXPECT_NE(run.exit, 0) << c.label << ", " << command;
            } else {
                EXPECT_EQ(run.exit, 2) << c.label << ", " << command << ": " << run.err;
                EXPECT_TRUE(contains(run.err, "cannot write")) << c.label << ": " << run.err;
            }
            if (c.existing) {
                EXPECT_EQ(cli::readFile(output), old) << c.label << ", " << command;
            } else {
                EXPECT_FALSE(cli::exists(output)) << c.label << ", " << command;
            }
            EXPECT_EQ(cli::listing(folder), before) << c.label << ", " << command << ": nothing left";
        }
    }
}

// An image of pixels that do not compress (1000 x 700, 8 bits): its TIFF and JPEG files are
// about as large as its BMP, so a size limit stops any of them part of the way.
const std::string& noisyDocument() {
    static const std::string bytes = [] {
        static const char digits[] = "0123456789ABCDEF";
        uint32_t state = 12345;
        std::vector<std::string> hex(700);
        for (std::string& row : hex) {
            for (int x = 0; x < 1000; ++x) {
                state = state * 1103515245u + 12345u;
                const uint8_t v = static_cast<uint8_t>(state >> 16);
                row += digits[v >> 4];
                row += digits[v & 15];
            }
        }
        return docs::embeddedImage(1000, 700, 8, 1000, 72, hex);
    }();
    return bytes;
}

TEST(CliOutputs, AJobThatFailsPartOfTheWayTellsWhyOnceAndLeavesTheOldFile) {
    // The image is read and written strip by strip: a failure of the reading or of the
    // writing, at the first strip or a later one, is told once, in its own words and with its
    // own status, and what stood at OUT stays as it was.
    const std::string folder = freshFolder("part-way");
    const std::string& whole = noisyDocument();
    struct Case {
        const char* label;
        std::string document;
        const char* extension;
        int sizeLimit;  // ulimit -f, in blocks of 512 bytes (the BMP takes about 1370); 0: none
        int exit;
        const char* reason;  // after "epsfilter: PATH: "
    };
    const char* const cut = "Unexpected End of EPSF File reached. (status 3)";
    const char* const tooLarge = "cannot write the file: File too large";
    const Case cases[] = {
        {"the rows run out in the first strip", whole.substr(0, whole.size() / 10), ".bmp", 0, 1,
         cut},
        {"the rows run out in a middle strip", whole.substr(0, whole.size() / 2),
         ".bmp", 0, 1, cut},
        {"the rows run out in the last strip", whole.substr(0, whole.size() * 9 / 10), ".bmp", 0,
         1, cut},
        {"the BMP's first strip (the file's end) refused", whole, ".bmp", 600, 2, tooLarge},
        // The others are written front to back, about 360, 210 and 260 KB a strip: each refused
        // in its second strip.
        {"a TIFF refused part of the way", whole, ".tif", 1000, 2, tooLarge},
        {"a JPEG refused part of the way", whole, ".jpg", 600, 2, tooLarge},
        {"a PNG refused part of the way", whole, ".png", 800, 2, tooLarge},
    };
    const std::string old = "the file that stood here before\n";
    for (const Case& c : cases) {
        const std::string input = folder + "/in.eps", output = folder + "/out" + c.extension;
        cli::writeFile(input, c.document);
        cli::writeFile(output, old);
        const std::vector<std::string> before = cli::listing(folder);
        const std::string limit =
            c.sizeLimit > 0 ? "trap '' XFSZ; ulimit -f " + std::to_string(c.sizeLimit) + "; " : "";
        const cli::Run run = cli::runShell(
            "sh -c " + cli::quoted(limit + "exec " + cli::quoted(cli::epsfilterPath()) +
                                   " extract " + cli::quoted(input) + " " + cli::quoted(output)));
        const std::string told = c.exit == 1 ? input : output;
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_EQ(run.err, "epsfilter: " + told + ": " + c.reason + "\n") << c.label;
        EXPECT_EQ(cli::readFile(output), old) << c.label;
        EXPECT_EQ(cli::listing(folder), before) << c.label << ": no temporary file left";
        std::remove(output.c_str());
    }
}

TEST(CliOutputs, ALargeImageThatReplacesAFileHasTheBytesOfANewOne) {
    // A file that stands at OUT is replaced only once the new bytes are on the disk; a large
    // image has them sent there as it is written (several times over its 9.6 MB), between
    // strips the BMP writer places from the file's end backwards.
    const std::string folder = freshFolder("replacing");
    std::vector<std::string> hex(3000);
    for (size_t y = 0; y < hex.size(); ++y) {
        static const char digits[] = "0123456789ABCDEF";
        for (int x = 0; x < 3200; ++x) {
            const unsigned v = (x * 5 + y * 3 + (x ^ y)) & 255;
            hex[y] += digits[v >> 4];
            hex[y] += digits[v & 15];
        }
    }
    const std::string input = folder + "/large.eps";
    cli::writeFile(input, docs::embeddedImage(3200, 3000, 8, 3200, 72, hex));
    const std::string fresh = folder + "/fresh.bmp", replaced = folder + "/replaced.bmp";
    ASSERT_EQ(cli::epsfilter({"extract", input, fresh}).exit, 0);
    const std::string expected = cli::readFile(fresh);
    ASSERT_GT(expected.size(), 9000000u);
    for (size_t oldSize : {size_t{100}, expected.size() * 2}) {
        cli::writeFile(replaced, std::string(oldSize, 'x'));
        const std::vector<std::string> before = cli::listing(folder);
        const cli::Run run = cli::epsfilter({"extract", input, replaced});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_TRUE(cli::readFile(replaced) == expected) << "over a file of " << oldSize;
        EXPECT_EQ(cli::listing(folder), before) << "no temporary file left";
    }
}

TEST(CliOutputs, LinksFifosAndStandardOutputGetTheSameBytes) {
    const std::string folder = freshFolder("targets");
    const std::string input = folder + "/doc.eps";
    cli::writeFile(input, imageDocument());
    for (const char* command : {"extract", "print"}) {
        const std::string regular = named(command, folder + "/regular");
        ASSERT_EQ(cli::epsfilter({command, input, regular}).exit, 0) << command;
        const std::string expected = cli::readFile(regular);
        ASSERT_FALSE(expected.empty());

        // Standard output, into a pipe.
        const cli::Run piped = cli::runShell(cli::quoted(cli::epsfilterPath()) + " " + command +
                                             " " + cli::quoted(input) + " - | cat");
        EXPECT_EQ(piped.exit, 0) << command << ": " << piped.err;
        EXPECT_EQ(piped.out, expected) << command << " to -";

        // Through a symbolic link: the link stays, the file it names gets the bytes.
        const std::string target = folder + "/target", linkPath = named(command, folder + "/link");
        cli::writeFile(target, "old");
        std::remove(linkPath.c_str());
        ASSERT_EQ(symlink("target", linkPath.c_str()), 0);
        EXPECT_EQ(cli::epsfilter({command, input, linkPath}).exit, 0) << command;
        EXPECT_TRUE(isLink(linkPath)) << command;
        EXPECT_EQ(cli::readFile(target), expected) << command << " through a link";

        // A link that names no file yet: the file is made where it points.
        const std::string dangling = named(command, folder + "/dangling"), made = folder + "/made";
        std::remove(dangling.c_str());
        std::remove(made.c_str());
        ASSERT_EQ(symlink("made", dangling.c_str()), 0);
        EXPECT_EQ(cli::epsfilter({command, input, dangling}).exit, 0) << command;
        EXPECT_TRUE(isLink(dangling)) << command;
        EXPECT_EQ(cli::readFile(made), expected) << command << " through a dangling link";

        // A FIFO: written to, not replaced, still a FIFO afterwards.
        const std::string fifo = folder + "/fifo", received = folder + "/received";
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const cli::Run viaFifo = cli::runShell(
            "cat " + cli::quoted(fifo) + " >" + cli::quoted(received) + " & " +
            cli::quoted(cli::epsfilterPath()) + " " + command + " " + cli::quoted(input) + " " +
            cli::quoted(fifo) + "; status=$?; wait; exit $status");
        EXPECT_EQ(viaFifo.exit, 0) << command << ": " << viaFifo.err;
        EXPECT_EQ(cli::readFile(received), expected) << command << " to a FIFO";
        struct stat info;
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << command;

        // A device: /dev/null takes the bytes and stays what it is.
        EXPECT_EQ(cli::epsfilter({command, input, "/dev/null"}).exit, 0) << command;
        ASSERT_EQ(stat("/dev/null", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    // A failing job writes nothing to standard output.
    cli::writeFile(folder + "/bad.eps", "%PDF-1.4\n");
    const cli::Run failed = cli::epsfilter({"extract", folder + "/bad.eps", "-"});
    EXPECT_EQ(failed.exit, 1);
    EXPECT_EQ(failed.out, "");
}

TEST(CliOutputs, TheProcesssOwnDescriptorsAreWrittenThroughNeverReplaced) {
    // /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N (however the folder is reached)
    // name a descriptor the program was given, whatever it is open on: the bytes go there as they do for "-", at its position
    // and with its flags, and a file it is open on is neither replaced nor truncated.
    const std::string folder = freshFolder("descriptors");
    const std::string input = folder + "/doc.eps", got = folder + "/got";
    const std::string toStdout = folder + "/to-stdout";
    cli::writeFile(input, imageDocument());
    const std::string fds = folder + "/fds";
    ASSERT_EQ(symlink("/dev/stdout", toStdout.c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd", fds.c_str()), 0);
    struct Case {
        const char* label;
        std::string line;  // for bash; RUN stands for the command up to its output
        bool appends;      // GOT holds a first line beforehand, which must stay first
    };
    const std::string g = cli::quoted(got);
    const Case cases[] = {
        {"/dev/stdout appending to a file", "RUN /dev/stdout >>" + g, true},
        {"/dev/stdout into a pipe", "RUN /dev/stdout | cat >" + g, false},
        {"/dev/stderr appending to a file", "RUN /dev/stderr 2>>" + g, true},
        {"/proc/self/fd/N appending to a file", "RUN /proc/self/fd/3 3>>" + g, true},
        {"/dev/fd/N into a pipe", "RUN /dev/fd/3 3>&1 >/dev/null | cat >" + g, false},
        {"process substitution", "RUN >(cat >" + g + "); s=$?; wait $!; exit $s", false},
        {"a link to /dev/stdout", "RUN " + cli::quoted(toStdout) + " >>" + g, true},
        // The same folder by the process's own number (exec keeps the shell's) and through a
        // link to the folder: the descriptor's own link there names the file the shell opened.
        {"/proc/<own pid>/fd/N appending to a file", "exec RUN /proc/$$/fd/3 3>>" + g, true},
        {"a link to /proc/self/fd, then N", "RUN " + cli::quoted(fds) + "/3 3>>" + g, true},
    };
    const std::string first = "the first line\n";
    for (const char* command : {"extract", "print"}) {
        const std::string regular = named(command, folder + "/regular");
        ASSERT_EQ(cli::epsfilter({command, input, regular}).exit, 0) << command;
        const std::string expected = cli::readFile(regular);
        const std::string run =
            cli::quoted(cli::epsfilterPath()) + " " + command + " " + cli::quoted(input);
        for (const Case& c : cases) {
            std::remove(got.c_str());
            if (c.appends) cli::writeFile(got, first);
            struct stat before = {};
            stat(got.c_str(), &before);
            std::string line = c.line;
            line.replace(line.find("RUN"), 3, run);
            const cli::Run result =
                cli::runShell("bash -c " + cli::quoted("set -o pipefail; " + line));
            EXPECT_EQ(result.exit, 0) << c.label << ", " << command << ": " << result.err;
            const std::string bytes = cli::readFile(got);
            EXPECT_TRUE(bytes == (c.appends ? first : "") + expected)
                << c.label << ", " << command << ": " << bytes.size() << " bytes, "
                << (c.appends ? first.size() : 0) + expected.size() << " expected, beginning "
                << cli::quoted(bytes.substr(0, 16));
            struct stat after = {};
            if (c.appends && stat(got.c_str(), &after) == 0) {
                EXPECT_EQ(after.st_ino, before.st_ino) << c.label << ", " << command
                                                       << ": the file was replaced";
            }
        }
        EXPECT_TRUE(isLink(toStdout)) << command;
    }
}

TEST(CliOutputs, AReplacingFileCarriesNoSetuidOrSetgid) {
    // The new file belongs to whoever runs the program: the old file's set-id bits would hand
    // that user's rights to its every caller.
    const std::string folder = freshFolder("set-id");
    const std::string input = folder + "/doc.eps", output = folder + "/owned.bmp";
    cli::writeFile(input, imageDocument());
    struct Case {
        const char* label;
        mode_t before, after;
    };
    const Case cases[] = {
        {"setuid", 04755, 0755},
        {"setgid", 02750, 0750},
        {"both", 06711, 0711},
    };
    for (const char* command : {"extract", "print"}) {
        for (const Case& c : cases) {
            cli::writeFile(output, "old");
            ASSERT_EQ(chmod(output.c_str(), c.before), 0);
            struct stat info;
            ASSERT_EQ(stat(output.c_str(), &info), 0);
            ASSERT_EQ(info.st_mode & 07777, c.before) << c.label << ": the bits could not be set";
            ASSERT_EQ(cli::epsfilter({command, input, output}).exit, 0) << c.label;
            ASSERT_EQ(stat(output.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.after) << c.label << ", " << command;
            EXPECT_NE(cli::readFile(output), "old") << c.label << ", " << command;
        }
    }
}

TEST(CliOutputs, InfoJsonKeepsUtf8NamesAndEscapesOtherBytes) {
    const std::string folder = freshFolder("names");
    struct Case {
        const char* label;
        std::string name;
        bool keptAsIs;  // the name's bytes appear in the line unchanged
    };
    const Case cases[] = {
        {"Latin letters", "gr\xC3\xA5-\xC3\xBC.eps", true},
        {"CJK and an emoji", "\xE5\x9B\xBE\xE5\x83\x8F-\xF0\x9F\x96\xBC.eps", true},
        {"Latin-1, not UTF-8", "caf\xE9.eps", false},
        {"a cut sequence", "cut-\xE5\x9B.eps", false},
        {"an overlong slash", "over\xC0\xAF.eps", false},
        {"an encoded surrogate", "sur\xED\xA0\x80.eps", false},
        {"a control character", "tab\x01.eps", false},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        cli::writeFile(path, imageDocument());
        const cli::Run run = cli::epsfilter({"info", "--json", path});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const std::vector<std::string> lines = cli::lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(contains(lines[0], c.name), c.keptAsIs) << c.label << ": " << lines[0];
        // Every byte of the line is ASCII or part of well-formed UTF-8 (checked by Python's
        // strict decoder where it is installed), and the escapes give the name back.
        std::vector<cli::JsonField> fields;
        ASSERT_TRUE(cli::parseFlatJson(lines[0], &fields)) << c.label << ": " << lines[0];
        EXPECT_EQ(fields[0].value, path) << c.label;
        if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
            const std::string file = folder + "/line.json";
            cli::writeFile(file, lines[0]);
            EXPECT_EQ(cli::runShell("python3 -c 'import json,sys; json.loads(open(sys.argv[1], "
                                    "encoding=\"utf-8\", errors=\"strict\").read())' " +
                                    cli::quoted(file))
                          .exit,
                      0)
                << c.label << ": " << lines[0];
        }
        std::remove(path.c_str());
    }
}

// Names that differ only in a byte that is not UTF-8, and the UTF-8 name that reads alike in
// Latin-1: each line gives its own name's bytes back, through our reader and through Python's
// os.fsencode(json.loads(line)["file"]), so a script reopens the file that was described.
TEST(CliOutputs, InfoJsonGivesEachNameItsOwnBytesBack) {
    const std::string folder = freshFolder("byte-names");
    const std::vector<std::string> names = {"caf\xE9.eps", "caf\xE8.eps", "caf\xC3\xA9.eps",
                                            "x\xFF\x80\xC3.eps"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back(folder + "/" + name);
        cli::writeFile(paths.back(), imageDocument());
    }
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const cli::Run run = cli::epsfilter(args);
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::vector<std::string> lines = cli::lines(run.out);
    ASSERT_EQ(lines.size(), paths.size()) << run.out;
    EXPECT_TRUE(contains(lines[0], "caf\\udce9.eps")) << lines[0];
    EXPECT_TRUE(contains(lines[3], "x\\udcff\\udc80\\udcc3.eps")) << lines[3];
    const bool python = std::system("command -v python3 >/dev/null 2>&1") == 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::vector<cli::JsonField> fields;
        ASSERT_TRUE(cli::parseFlatJson(lines[i], &fields)) << lines[i];
        EXPECT_EQ(fields[0].value, paths[i]) << lines[i];
        if (!python) continue;
        const std::string line = folder + "/line.json";
        cli::writeFile(line, lines[i]);
        const cli::Run decoded = cli::runShell(
            "python3 -c 'import json,os,sys; sys.stdout.buffer.write(os.fsencode(json.loads("
            "open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\").read())[\"file\"]))' " +
            cli::quoted(line));
        EXPECT_EQ(decoded.exit, 0) << decoded.err;
        EXPECT_EQ(decoded.out, paths[i]) << lines[i];
    }
    if (!python) std::printf("note: python3 not found: os.fsencode was not tried\n");
}

// The Windows build's decision on an output name, from what the system reports for it (Wine
// cannot make a link that leads nowhere, so the decision is checked here).
TEST(CliOutputs, WindowsRefusesALinkThatLeadsNowhere) {
    using P = WindowsOutputProbe;
    struct Case {
        const char* label;
        uint32_t attributes;
        bool opened;
        uint32_t openError;
        bool refused;
    };
    const Case cases[] = {
        {"a new name", P::kNoAttributes, false, P::kFileNotFound, false},
        {"a name in a missing folder", P::kNoAttributes, false, P::kPathNotFound, false},
        {"a regular file", 0x20, true, 0, false},
        {"a link to a file", 0x20 | P::kReparsePoint, true, 0, false},
        {"a link to nothing", 0x20 | P::kReparsePoint, false, P::kFileNotFound, true},
        {"a link into a missing folder", P::kReparsePoint, false, P::kPathNotFound, true},
        {"a link the system may not open", P::kReparsePoint, false, 5, false},  // access denied: its own error
    };
    for (const Case& c : cases) {
        P probe;
        probe.attributes = c.attributes;
        probe.opened = c.opened;
        probe.openError = c.openError;
        const std::string refusal = windowsOutputRefusal(probe);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.label << ": " << refusal;
    }
}

}  // namespace
