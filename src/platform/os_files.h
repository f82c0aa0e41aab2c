// Operating-system file services: folder listings by mask and file attribute bits, as the
// file search and attribute built-ins use them.
// Supports: '*' and '?' masks on the last path component (fnmatch), hidden = a leading '.',
// read-only = not writable by this process, folder from stat, archive for every other file.
// Does not: system or volume bits (never set on Linux), recursive masks.
// Threads: any; nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    kFileReadOnly = 0x01,
    kFileHidden = 0x02,
    kFileSystem = 0x04,
    kFileVolume = 0x08,
    kFileFolder = 0x10,
    kFileArchive = 0x20,
};

struct OSFoundFile {
    std::string name;  // without its folder
    uint32_t attributes;
};

// Entries of the mask's folder whose names match its last component; false when the folder
// cannot be read.
bool OS_FindFiles(const char* mask, std::vector<OSFoundFile>* out);
// The attribute bits of a path, or -1 when it does not exist.
int OS_GetFileAttributes(const char* path);
