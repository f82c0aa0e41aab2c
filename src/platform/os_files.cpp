/*
 * Splits a mask into a folder and a name pattern, walks the folder with readdir and adds each
 * match with its attribute bits. A single-path query computes the bits through the same helper, so
 * both agree.
 */
#include "platform/os_files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

uint32_t Attributes(const std::string& path, const char* name, const struct stat& st) {
    uint32_t bits = S_ISDIR(st.st_mode) ? kFileFolder : kFileArchive;
    if (name[0] == '.') bits |= kFileHidden;
    if (access(path.c_str(), W_OK) != 0) bits |= kFileReadOnly;
    return bits;
}

}  // namespace

bool OS_FindFiles(const char* mask, std::vector<OSFoundFile>* out) {
    if (!mask || !*mask) return false;
    std::string text = mask;
    for (char& c : text)
        if (c == '\\') c = '/';
    const size_t cut = text.rfind('/');
    const std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : text.substr(0, cut));
    const std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* e = readdir(dir)) {
        if (fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) != 0 && fnmatch(pattern.c_str(), e->d_name, 0) != 0) continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        // stat follows links, so a dangling link is left out.
        if (stat(path.c_str(), &st) != 0) continue;
        // Results are appended; entries already in the list stay.
        out->push_back({e->d_name, Attributes(path, e->d_name, st)});
    }
    closedir(dir);
    return true;
}

int OS_GetFileAttributes(const char* path) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) return -1;
    const char* slash = std::strrchr(path, '/');
    return static_cast<int>(Attributes(path, slash ? slash + 1 : path, st));
}
