/*
 * Decides which real file a game's file name stands for, and reads, writes, deletes and measures
 * files through that decision. A name is made absolute and folded, placed in the save area or the
 * game folder by prefix tests, then checked again with links resolved, unless an allow list or the
 * switched-off sandbox admits it. Writes go to a hidden side file that is synced and then renamed
 * over the target, in the order Open, Write, Finish, Commit. The places and the two allow lists
 * are process-wide and should be set up before names are resolved.
 */
#include "io/save_area.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"

// Consulted by LoadSave_GetBundlePath only; a match lets a read keep a path outside the game
// folder.
PathNode* g_AllowedReadPaths = nullptr;
// Consulted by LoadSave_GetSavePath only. A listed path is still redirected when it lies under the
// current or the working folder.
PathNode* g_AllowedWritePaths = nullptr;

namespace {

// All callbacks are null until LoadSave_SetPlaces runs: each place then reads as "" and the
// sandbox counts as on.
SaveAreaPlaces g_places{};

// A missing callback and a null answer both become "", which the rest of the code treats as an
// unknown place. The callback is asked on each use, so a changed folder takes effect at once.
std::string Place(const char* (*get)()) {
    const char* text = get ? get() : nullptr;
    return text ? text : "";
}

// Backslashes count as separators on this platform too: sub\a.txt becomes sub/a.txt. The name must
// not be null.
std::string Slashes(const char* name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Starts with PATH_MAX bytes and doubles while getcwd reports ERANGE, giving up once a buffer
// above 1048576 bytes has failed. "" means the folder is unknown.
std::string CurrentDirectory() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return "";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// "." and ".." folded, repeated separators merged, no trailing separator (except the root).
// Nothing is asked of the disk: a link is judged later by the canonical check.
std::string Fold(const std::string& absolute) {
    // Example: /a//b/./../c/ collects a and b, drops b at "..", adds c and gives /a/c. A ".." at
    // the root has nothing to drop, so /../x gives /x.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < absolute.size()) {
        size_t j = absolute.find('/', i);
        if (j == std::string::npos) j = absolute.size();
        std::string part = absolute.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// Absolute, folded form of a name. An empty name gives the current folder itself; a relative name
// gives "" when the current folder is unknown.
std::string Full(const char* name) {
    std::string s = Slashes(name);
    if (s.empty() || s[0] != '/') {
        const std::string cwd = CurrentDirectory();
        if (cwd.empty()) return "";
        s = cwd + "/" + s;
    }
    return Fold(s);
}

// A folder place as a full path without its trailing separator ("" stays "").
std::string FullFolder(const std::string& place) { return place.empty() ? "" : Full(place.c_str()); }

// Prefix tests stop on separator boundaries: /data admits /data and /data/x, never /database.
bool IsUnder(const std::string& path, const std::string& base) {
    // An unknown place must contain nothing. Without this line an empty base would match every
    // absolute path, because the character at index 0 is '/'.
    if (base.empty()) return false;
    if (base == "/") return true;
    return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}

// The part of path below base, without a leading separator.
std::string Below(const std::string& path, const std::string& base) {
    // Requires IsUnder(path, base). With /data/x/y and /data it returns x/y, skipping the 5
    // characters of the base and one separator; for equal paths it returns "".
    if (base == "/") return path.substr(1);
    return path.size() > base.size() ? path.substr(base.size() + 1) : "";
}

// An empty rest gives the folder without a trailing separator, and the root is special so that the
// result does not start with two slashes.
std::string Join(const std::string& folder, const std::string& rest) {
    if (rest.empty()) return folder;
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

// The path with its deepest existing ancestor replaced by its canonical form. "" when that
// ancestor cannot be made canonical (a dangling link), so the caller refuses the name.
std::string Canonical(const std::string& path) {
    // Expects an absolute path, since the walk upwards ends at "/". If only /save exists and links
    // to /mnt/s, then /save/new/a.txt moves a.txt and then new into tail, and the result is
    // /mnt/s/new/a.txt.
    std::string head = path, tail;
    struct stat st;
    // lstat sees a link itself, so a dangling link stops the walk and then fails in realpath. With
    // stat it would look like a missing name and be passed over.
    while (lstat(head.c_str(), &st) != 0) {
        if (head == "/") return "";
        const size_t cut = head.rfind('/');
        const std::string leaf = head.substr(cut + 1);
        tail = tail.empty() ? leaf : leaf + "/" + tail;
        head = cut == 0 ? "/" : head.substr(0, cut);
    }
    char* real = realpath(head.c_str(), nullptr);
    if (!real) return "";
    std::string out = Join(real, tail);
    std::free(real);
    return out;
}

// Both sides are made canonical, because a place that is itself reached through a link would
// otherwise never match its own files. If either cannot be resolved, the answer is false.
bool Confined(const std::string& path, const std::string& place) {
    const std::string canonicalPlace = Canonical(place), canonicalPath = Canonical(path);
    return !canonicalPlace.empty() && !canonicalPath.empty() && IsUnder(canonicalPath, canonicalPlace);
}

// A result that does not fit the caller's buffer is refused whole: a cut path would name
// another file.
int Store(char* out, int capacity, const std::string& path) {
    // The extra 1 is the terminator: a capacity of 2048 takes at most 2047 characters. Capacity
    // must be at least 1, as the refusal writes out[0].
    if (static_cast<int64_t>(path.size()) + 1 > capacity) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// Exact entries count only when prefixOnly is false; prefix entries admit their folder and what
// lies below it.
bool MatchNode(const PathNode* node, const std::string& path, bool prefixOnly) {
    if (node->prefix) return IsUnder(path, node->path);
    return !prefixOnly && path == node->path;
}

bool Match(const PathNode* list, const char* path, bool prefixOnly) {
    if (!path) return false;
    // Entries were folded by PathList_Add, so the path needs the same form before the comparison.
    const std::string full = Full(path);
    for (const PathNode* n = list; n; n = n->next)
        if (MatchNode(n, full, prefixOnly)) return true;
    return false;
}

bool SandboxOff() { return g_places.sandboxOff && g_places.sandboxOff(); }

// The resolvers return 0 with an empty path when they refuse a name, so both the code and the
// first character must be tested.
char* ReadResolved(int (*resolve)(char*, int, const char*), const char* name, int* outLength) {
    char path[2048];
    if (resolve(path, sizeof path, name) != 0 || !path[0]) return nullptr;
    return LoadSave_ReadWholeFile(path, outLength);
}

uint64_t SideNameBits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    // No entropy yet: the clock, the process and a counter still differ between tries, and
    // O_EXCL catches any name that happens to be taken.
    static std::atomic<uint64_t> counter{0};
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The caller keeps the low 48 bits, so of the process id shifted by 40 only its lowest 8 bits
    // count. The odd multiplier spreads neighbouring counter values over the whole word.
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
}

// The rename itself reaches the disk with its folder; a folder that cannot be synced leaves
// the new file in place all the same, so this is not a failure of the write.
void SyncFolderOf(const char* path) {
    // The folder of "a" is ".", of "/a" it is "/", and of "/x/a" it is "/x".
    std::string folder = path;
    const size_t cut = folder.rfind('/');
    folder = cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Static, because LoadSave_InstallSupportAccess hands out its address. Saves and reads made
// through it pass the same resolvers as the functions here.
const SupportFileAccess kSupportAccess = {LoadSave_ReadSaveFile, LoadSave_ReadBundleFile, LoadSave_WriteSaveFile};

}  // namespace

// Prepends an entry that owns its folded copy of the path. A relative path is fixed against the
// current folder of this moment, and null stands for that folder. If an allocation fails, the list
// stays unchanged.
void PathList_Add(PathNode** list, const char* path, int prefix) {
    const std::string full = Full(path ? path : "");
    char* copy = tw_strdup(full.c_str());
    if (!copy) return;
    auto* node = static_cast<PathNode*>(MemoryManager::Alloc(sizeof(PathNode), __FILE__, __LINE__, true));
    if (!node) {
        MemoryManager::Free(copy);
        return;
    }
    node->next = *list;
    node->path = copy;
    node->prefix = prefix ? 1 : 0;
    *list = node;
}

bool PathList_Match(const PathNode* list, const char* path) { return Match(list, path, false); }
bool PathList_MatchPrefix(const PathNode* list, const char* path) { return Match(list, path, true); }

// Steps the head forward before freeing a node, so the list is never left pointing at freed memory
// and ends as null.
void PathList_Free(PathNode** list) {
    while (PathNode* n = *list) {
        *list = n->next;
        MemoryManager::Free(n->path);
        MemoryManager::Free(n);
    }
}

// Copies the struct, so the caller's may go away, but its callbacks must stay callable. Null
// clears all places.
void LoadSave_SetPlaces(const SaveAreaPlaces* places) { g_places = places ? *places : SaveAreaPlaces{}; }

// Only forms the path; neither the places nor the allow lists are asked.
bool LoadSave_FullPath(const char* name, char* out, int capacity) {
    if (!name || capacity < 1) return false;
    return Store(out, capacity, Full(name)) == 0;
}

// Judged with links resolved, so a name that leaves the save area through a link is not inside it.
bool LoadSave_InSaveArea(const char* name) {
    if (!name || !*name) return false;
    return Confined(Full(name), FullFolder(Place(g_places.saveDirectory)));
}

// Returns -1 for bad arguments or a path that does not fit, and 0 otherwise. A refused name also
// returns 0 but leaves out empty, so callers must look at out[0].
int LoadSave_GetSavePath(char* out, int capacity, const char* name) {
    if (capacity < 1) return -1;
    out[0] = '\0';
    if (!name || !*name) return -1;
    const std::string full = Full(name), cwd = CurrentDirectory();
    const std::string save = FullFolder(Place(g_places.saveDirectory));
    const std::string working = FullFolder(Place(g_places.workingDirectory));
    const bool listed = PathList_Match(g_AllowedWritePaths, full.c_str());
    const bool admitted = listed || SandboxOff();
    std::string result;
    bool moved = true;
    // A path already in the save area stays itself, also when the save area lies inside the
    // current folder (it would otherwise be moved into the save area a second time). A path
    // under both the current folder and the game's folder is taken below the deeper of the
    // two: a game-folder file keeps its name relative to the game folder when the engine was
    // started from a folder above it (the game reads it back under that name), and the
    // current folder itself (".", "sub/..") is the save area's root wherever it lies.
    const bool inCwd = !cwd.empty() && IsUnder(full, cwd);
    // Example: with current folder /g, working folder /g/game and save area /s, the name
    // game/x.txt is under both. The working folder is the longer, so the result is /s/x.txt rather
    // than /s/game/x.txt.
    const bool inWorking = IsUnder(full, working);
    if (IsUnder(full, save))
        result = full;
    else if (!save.empty() && inWorking && (!inCwd || working.size() > cwd.size()))
        result = Join(save, Below(full, working));
    else if (!save.empty() && inCwd)
        result = Join(save, Below(full, cwd));
    else {
        // Outside all the folders there is nothing to redirect: an admitted path is used as it
        // stands, any other stays empty and is refused below.
        moved = false;
        if (admitted) result = full;
    }
    // The prefix tests only compare text. A link inside the save area could still lead out of it,
    // so the chosen path is checked again in canonical form.
    if (!result.empty() && !admitted && !Confined(result, save)) result.clear();
    if (result.empty()) {
        g_DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
        return 0;
    }
    if (Store(out, capacity, result) != 0) return -1;
    if (moved && listed) g_DebugConsole->Output("Warning! Save location - redirected to: '%s'\n", out);
    return 0;
}

// The read-side counterpart of LoadSave_GetSavePath, with the same return convention, but a
// refusal is not logged and an empty name is accepted as the current folder.
int LoadSave_GetBundlePath(char* out, int capacity, const char* name) {
    if (capacity < 1) return -1;
    out[0] = '\0';
    if (!name) return -1;
    const std::string full = Full(name), cwd = CurrentDirectory();
    const std::string game = FullFolder(Place(g_places.gameDirectory));
    const std::string working = FullFolder(Place(g_places.workingDirectory));
    const bool admitted = SandboxOff() || PathList_Match(g_AllowedReadPaths, full.c_str());
    std::string result;
    // With current folder /run and game folder /opt/g, data/a.bin becomes /opt/g/data/a.bin. A
    // path already in the game folder stays itself, so the folder is not joined twice.
    if (!game.empty() && !cwd.empty() && IsUnder(full, cwd))
        result = IsUnder(full, game) ? full : Join(game, Below(full, cwd));
    else if (!game.empty() && IsUnder(full, working))
        result = Join(game, Below(full, working));
    else if (admitted)
        result = full;
    if (!result.empty() && !admitted && !Confined(result, game)) result.clear();
    if (result.empty()) return 0;
    return Store(out, capacity, result);
}

// Returns a MemoryManager block that the caller must free, with a terminating zero not counted in
// *outLength. An empty file gives a non-null block of length 0, while null means failure.
char* LoadSave_ReadWholeFile(const char* path, int* outLength) {
    if (outLength) *outLength = 0;
    if (!path || !*path) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    char* data = nullptr;
    struct stat st;
    // Only regular files have a size to rely on here. The limit keeps length + 1 within an int:
    // the largest accepted size is 2147483646.
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < INT32_MAX) {
        const int length = static_cast<int>(st.st_size);
        data = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
        // A short read, for instance of a file that shrank after fstat, discards everything rather
        // than returning part of it.
        if (data && std::fread(data, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
            MemoryManager::Free(data);
            data = nullptr;
        }
        if (data) {
            data[length] = '\0';
            if (outLength) *outLength = length;
        }
    }
    std::fclose(f);
    return data;
}

char* LoadSave_ReadBundleFile(const char* name, int* outLength) {
    // Cleared here because a refused name returns before LoadSave_ReadWholeFile would do it.
    if (outLength) *outLength = 0;
    return ReadResolved(LoadSave_GetBundlePath, name, outLength);
}

char* LoadSave_ReadSaveFile(const char* name, int* outLength) {
    if (outLength) *outLength = 0;
    return ReadResolved(LoadSave_GetSavePath, name, outLength);
}

bool LoadSave_WriteSaveFile(const char* name, const void* data, int length) {
    char path[2048];
    // Null data is accepted with length 0, which writes an empty file.
    if (length < 0 || (length > 0 && !data)) return false;
    if (LoadSave_GetSavePath(path, sizeof path, name) != 0 || !path[0]) return false;
    return LoadSave_ReplaceFile(path, data, length);
}

bool LoadSave_ReplaceFile(const char* path, const void* data, int length) {
    if (!path || !*path || length < 0 || (length > 0 && !data)) return false;
    // The result is ignored: it is false for a target without a folder part too, and a folder that
    // is really missing makes Open fail below.
    File_CreateParentDirectories(path);
    SaveAreaSideFile side;
    // The chain stops at the first failing step, so the rename happens only after all bytes are
    // written and synced. Until then the old file stays untouched.
    if (!side.Open(path) || !side.Write(data, static_cast<size_t>(length)) || !side.Finish() || !side.Commit()) {
        g_DebugConsole->Output("Error! could not write file '%s': %s\n", path, side.Error().c_str());
        return false;
    }
    return true;
}

bool SaveAreaSideFile::Open(const char* target) {
    // Drops an unfinished side file from earlier use, so one object can serve several targets in
    // turn.
    Discard();
    error_.clear();
    finished_ = false;
    target_ = target ? target : "";
    if (target_.empty()) {
        error_ = "no file name";
        return false;
    }
    // In the target's own folder, so the rename stays on one file system.
    const size_t cut = target_.rfind('/');
    // For a target in the root, folder is "" and the path built below still starts with a single
    // slash.
    const std::string folder = cut == std::string::npos ? std::string(".") : target_.substr(0, cut);
    // Hidden, and short enough that the suffix always fits in one name.
    const std::string leaf = target_.substr(cut == std::string::npos ? 0 : cut + 1).substr(0, 200);
    // Only a name already taken is worth another try; any other error would repeat, so it ends the
    // loop with errno intact.
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        char suffix[24];
        // The suffix has 18 characters: a dot, 12 hex digits and ".part". With the leading dot and
        // at most 200 from the leaf, the name stays within 219 bytes.
        std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                      static_cast<unsigned long long>(SideNameBits() & 0xFFFFFFFFFFFFull));
        path_ = folder + "/." + leaf + suffix;
        // O_EXCL guarantees that the file is newly made by this call, and the mode 0666 is reduced
        // by the process umask.
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        // Nothing was created, so the name must be forgotten; otherwise Discard would delete a
        // file that belongs to someone else.
        path_.clear();
        return false;
    }
    return true;
}

// May be called repeatedly between Open and Finish. write may take only part of the bytes, so the
// loop continues from where it stopped; a return of 0 counts as an I/O error, which keeps the loop
// from spinning.
bool SaveAreaSideFile::Write(const void* data, size_t length) {
    if (fd_ < 0 || finished_) return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SaveAreaSideFile::Finish() {
    if (fd_ < 0 || finished_) return false;
    // The file is closed even when the sync failed, and the first error is the one reported. fd_
    // is reset whatever close returned, so Discard cannot close the same number twice.
    int error = fsync(fd_) != 0 ? errno : 0;
    if (close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    if (error) {
        error_ = std::strerror(error);
        Discard();
        return false;
    }
    finished_ = true;
    return true;
}

// Works only after a successful Finish. rename swaps the name in one step, so a reader finds
// either the old file or the complete new one.
bool SaveAreaSideFile::Commit() {
    if (!finished_ || path_.empty()) return false;
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        error_ = std::strerror(errno);
        Discard();
        return false;
    }
    // Marks the side file as gone: a second Commit returns false and Discard has nothing to
    // delete.
    path_.clear();
    SyncFolderOf(target_.c_str());
    return true;
}

// Can be called in any state and repeatedly. After a Commit it leaves the target alone, because
// path_ is empty.
void SaveAreaSideFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    finished_ = false;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

// Tests whether the file can be opened for reading, so one without read permission counts as
// missing.
bool LoadSave_FileExists(const char* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool LoadSave_SaveFileExists(const char* name) {
    char path[2048];
    // A refused name arrives as an empty path, which LoadSave_FileExists answers with false.
    return LoadSave_GetSavePath(path, sizeof path, name) == 0 && LoadSave_FileExists(path);
}

bool LoadSave_BundleFileExists(const char* name) {
    char path[2048];
    return LoadSave_GetBundlePath(path, sizeof path, name) == 0 && LoadSave_FileExists(path);
}

bool LoadSave_DeleteSaveFile(const char* name) {
    char path[2048];
    // std::remove also deletes an empty folder, so this is not limited to files.
    return LoadSave_GetSavePath(path, sizeof path, name) == 0 && path[0] && std::remove(path) == 0;
}

// -1 stands for a missing path or a folder, which keeps it apart from 0 for an empty file. Links
// are followed.
int64_t LoadSave_GetFileSize(const char* path) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t LoadSave_SaveFileSize(const char* name) {
    char path[2048];
    return LoadSave_GetSavePath(path, sizeof path, name) == 0 ? LoadSave_GetFileSize(path) : -1;
}

int64_t LoadSave_BundleFileSize(const char* name) {
    char path[2048];
    return LoadSave_GetBundlePath(path, sizeof path, name) == 0 ? LoadSave_GetFileSize(path) : -1;
}

bool File_CreateParentDirectories(const char* path) {
    if (!path) return false;
    char copy[2048];
    const size_t n = std::strlen(path);
    if (n >= sizeof copy) return false;
    std::memcpy(copy, path, n + 1);
    // The last backslash is looked for first, and a slash only when there is none.
    char* cut = std::strrchr(copy, '\\');
    if (!cut) cut = std::strrchr(copy, '/');
    // False when there is no folder to make, as for a.txt or /a.txt. For /s/x/a.txt the text is
    // cut to /s/x and that path is created.
    if (!cut || cut == copy) return false;
    *cut = '\0';
    return Support_CreateDirectoryPath(copy);
}

void LoadSave_InstallSupportAccess() { Support_SetFileAccess(&kSupportAccess); }
