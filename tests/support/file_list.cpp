/*
 * Expands a path into a list of files by recursion: a file is appended at once, while a folder's
 * names are filtered, sorted and then visited in turn.
 */
#include "tests/support/file_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>

void listFiles(const std::string& path, std::vector<std::string>* files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::printf("skipped: %s is absent\n", path.c_str());
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The dot test also drops "." and "..", which would send the recursion round in circles.
        // These filters apply to names found in a folder, so an .md file named directly is still
        // listed.
        if (name.empty() || name[0] == '.' || name == "sources.json") continue;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) continue;
        names.push_back(name);
    }
    // Closed before descending, so that one folder at a time is open however deep the tree.
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) listFiles(path + "/" + name, files);
}
