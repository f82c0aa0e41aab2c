/*
 * Wraps C, POSIX and std::filesystem calls so that system errors end as plain return values. The
 * path functions check their pointers, bring the text to forward slashes through Normalise and
 * pass it on; CreatePath climbs to the nearest existing folder and creates downwards from there,
 * while DeleteTree empties a folder before removing it. The temporary folder's text is the only
 * state kept between calls.
 */
#include "core/file_system.h"

#include "core/memory_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

char* g_tempDirectory = nullptr;

// The path must not be null, since std::string cannot be built from a null pointer; callers test
// first.
std::string Normalise(const char* path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

char* CopyText(const std::string& text) {
    // The allocator takes an int, and the terminator needs one byte more than the text.
    if (text.size() >= static_cast<size_t>(INT_MAX)) return nullptr;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(text.size() + 1), __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool IsDirectory(const std::string& path) {
    // Follows symbolic links, so a link to a folder counts as one. An error yields a status that
    // is not a directory, hence false.
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

bool IsDriveName(const std::string& path) {
    return path.size() == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// `path` is normalised and carries no trailing separator unless it is the root.
bool CreatePath(std::string path) {
    if (path.empty()) return false;
    // Also matters during the recursion: "a//b" is cut to "a/", which becomes "a" here.
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    // Ends the recursion: "C:/a/b" goes up through "C:/a" to "C:", which is never passed to mkdir.
    if (IsDriveName(path) || IsDirectory(path)) return true;
    const size_t cut = path.find_last_of('/');
    // A path without a folder above it (relative "a", or "/a") has nothing to create first.
    if (cut != std::string::npos && cut > 0) {
        if (!CreatePath(path.substr(0, cut))) return false;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    // Someone else may have made it in the meantime; a file of that name is still a failure.
    return errno == EEXIST && IsDirectory(path);
}

// Best effort: errors are dropped here, and the removal that follows reports the failure. Callers
// leave out symbolic links, because fs::permissions would change the link's target.
void AddOwnerPermissions(const fs::path& path, fs::perms wanted) {
    std::error_code ec;
    const fs::perms now = fs::symlink_status(path, ec).permissions();
    if (ec || (now & wanted) == wanted) return;
    fs::permissions(path, wanted, fs::perm_options::add, ec);
}

bool DeleteTree(const fs::path& folder) {
    // Listing and unlinking need read, write and search rights on the folder itself.
    AddOwnerPermissions(folder, fs::perms::owner_all);
    std::error_code ec;
    std::vector<fs::path> entries;
    // Lists everything before removing anything, because it is unspecified whether an iterator
    // sees changes made to the folder meanwhile.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return false;
    for (const fs::path& entry : entries) {
        const fs::file_status st = fs::symlink_status(entry, ec);
        if (ec) return false;
        if (fs::is_directory(st)) {
            if (!DeleteTree(entry)) return false;
            continue;
        }
        if (!fs::is_symlink(st)) AddOwnerPermissions(entry, fs::perms::owner_write);
        // fs::remove returns false without an error when the entry is already gone, so an entry
        // that vanished after the listing also stops the deletion.
        if (!fs::remove(entry, ec) || ec) return false;
    }
    return fs::remove(folder, ec) && !ec;
}

}  // namespace

bool Support_DirectoryExists(const char* path) {
    if (!path || !*path) return false;
    return IsDirectory(Normalise(path));
}

bool Support_FileExists(const char* path) {
    if (!path || !*path) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(Normalise(path), ec);
    if (ec || !fs::exists(st)) return false;
    // Pipes and sockets pass this test and count as files.
    return !fs::is_directory(st) && !fs::is_block_file(st) && !fs::is_character_file(st);
}

bool Support_CreateDirectoryPath(char* path) {
    if (!path || !*path) return false;
    const size_t n = std::strlen(path);
    // Writes into the caller's buffer, so a string literal must not be passed. A lone "/" is kept.
    if (n >= 2 && (path[n - 1] == '\\' || path[n - 1] == '/')) path[n - 1] = '\0';
    return CreatePath(Normalise(path));
}

bool Support_DeleteDirectory(const char* path) {
    if (!path || !*path) return false;
    std::string p = Normalise(path);
    while (p.size() >= 2 && p.back() == '/') p.pop_back();
    std::error_code ec;
    // A link to a folder is not the folder: removing through it would empty its target.
    if (!fs::is_directory(fs::symlink_status(p, ec)) || ec) return false;
    return DeleteTree(p);
}

int Support_RenameFile(const char* from, const char* to) {
    if (!from || !to) return -1;
    return std::rename(Normalise(from).c_str(), Normalise(to).c_str()) == 0 ? 0 : -1;
}

char* Support_GetCurrentDirectory() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return nullptr;
    return CopyText(cwd.string());
}

char* Support_GetEnvironmentVariable(const char* name) {
    if (!name || !*name) return nullptr;
    const char* value = std::getenv(name);
    return value ? CopyText(value) : nullptr;
}

const char* Support_InitTempDirectory() {
    const char* value = nullptr;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        // A variable that is set but empty is passed over like a missing one.
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // Copied before the old text is freed, so a failed allocation loses nothing. On success,
    // pointers returned by earlier calls become invalid.
    char* fresh = CopyText(Normalise(value ? value : "/tmp"));
    if (!fresh) return g_tempDirectory;  // keep the old text rather than lose it
    MemoryManager::Free(g_tempDirectory);
    g_tempDirectory = fresh;
    return g_tempDirectory;
}

char* Support_GetTempDirectory() {
    if (!g_tempDirectory) Support_InitTempDirectory();
    return g_tempDirectory ? CopyText(g_tempDirectory) : nullptr;
}

void Support_FileShutdown() {}
