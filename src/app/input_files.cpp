/*
 * Reads and writes input's files by joining a name to the save area or the game folder. The named
 * functions check the name first, then use InputFiles_ReadWhole or LoadSave_ReplaceFile on the
 * joined path. The two read functions differ only in which folder they try first, and writing goes
 * to the save area alone.
 */
#include "app/input_files.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "io/save_area.h"

namespace {

std::string g_SaveArea = ".";
std::string g_GameFolder = ".";

// Walks the parts between slashes and refuses a part that is exactly "..": "a/../b" fails, while
// "a..b" passes. Null, empty and leading-slash names fail as well.
bool SafeName(const char* name) {
    if (!name || !*name || name[0] == '/') return false;
    const char* p = name;
    while (*p) {
        const char* end = std::strchr(p, '/');
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

std::string Join(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void InputFiles_SetFolders(const char* saveArea, const char* gameFolder) {
    g_SaveArea = saveArea && *saveArea ? saveArea : ".";
    g_GameFolder = gameFolder && *gameFolder ? gameFolder : ".";
}

const std::string& InputFiles_SaveArea() { return g_SaveArea; }
const std::string& InputFiles_GameFolder() { return g_GameFolder; }

bool InputFiles_ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
    if (!out) return false;
    out->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = true;
    uint8_t chunk[65536];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file);
        out->insert(out->end(), chunk, chunk + got);
        // A short read means the end of the file or an error, and only ferror tells them apart.
        if (got < sizeof chunk) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    if (!ok) out->clear();
    return ok;
}

// The second folder is tried after any failure in the first, not only when the file is absent.
// InputFiles_ReadWhole empties out on entry, so nothing from the first try is mixed in. For a
// refused name out is left untouched.
bool InputFiles_ReadSaveFirst(const char* name, std::vector<uint8_t>* out) {
    if (!SafeName(name)) return false;
    return InputFiles_ReadWhole(Join(g_SaveArea, name), out) || InputFiles_ReadWhole(Join(g_GameFolder, name), out);
}

bool InputFiles_ReadGameFirst(const char* name, std::vector<uint8_t>* out) {
    if (!SafeName(name)) return false;
    return InputFiles_ReadWhole(Join(g_GameFolder, name), out) || InputFiles_ReadWhole(Join(g_SaveArea, name), out);
}

// Null data is accepted with size 0, which writes an empty file. The limit exists because the size
// is passed on as an int.
bool InputFiles_WriteSave(const char* name, const void* data, size_t size) {
    if (!SafeName(name) || (!data && size > 0) || size > static_cast<size_t>(INT_MAX)) return false;
    return LoadSave_ReplaceFile(Join(g_SaveArea, name).c_str(), data, static_cast<int>(size));
}
