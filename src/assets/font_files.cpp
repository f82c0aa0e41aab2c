// Finding font files by face name: the save area, the game's bundle folder, then an index of
// the user's and the system's font folders, built once per process.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "assets/font.h"

namespace {

namespace fs = std::filesystem;

// Both stay empty until Font_SetSearchFolders runs, and InFolder takes an empty folder as no
// match.
std::string g_SaveArea, g_Bundle;
bool g_Indexed = false;
std::unordered_map<std::string, std::string> g_Index;  // lower-case file name -> first path found

// Index keys and looked-up names both pass through here, so they match without regard to case. The
// cast to unsigned char keeps bytes over 127 from reaching tolower as negative numbers, which is
// undefined.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A face name reaches the file system only as a plain file name: no folders, no way out of
// the folder it is looked for in.
bool PlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string::npos) return false;
    // A drive prefix holds no slash, yet on Windows "C:a.ttf" is a path of its own, and joining it
    // to a folder could leave that folder.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    return true;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The user's folder comes before the system ones, and this order decides which of two equally
// named files BuildIndex keeps.
std::vector<std::string> FontFolders()
{
    std::vector<std::string> folders;
    std::string home = Env("XDG_DATA_HOME");
    if (home.empty()) {
        const std::string user = Env("HOME");
        if (!user.empty()) home = user + "/.local/share";
    }
    if (!home.empty()) folders.push_back(home + "/fonts");
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    // Empty entries are skipped: "/a::/b" gives "/a/fonts" and "/b/fonts".
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string d = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!d.empty()) folders.push_back(d + "/fonts");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return folders;
}

void BuildIndex()
{
    // Set before the walk, so a scan that finds nothing is not repeated at each lookup.
    g_Indexed = true;
    g_Index.clear();
    for (const std::string& folder : FontFolders()) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        // A missing folder sets ec at once, and an error on the way ends this folder only; files
        // indexed so far stay.
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code fileError;
            if (!it->is_regular_file(fileError)) continue;
            // emplace leaves an existing key alone, so the first file of a name wins.
            g_Index.emplace(Lower(it->path().filename().string()), it->path().string());
        }
    }
}

bool InFolder(const std::string& folder, const std::string& name, std::string* path)
{
    // Joined to an empty folder, the name would be looked up in the working directory.
    if (folder.empty()) return false;
    std::error_code ec;
    const fs::path p = fs::path(folder) / name;
    if (!fs::is_regular_file(p, ec)) return false;
    *path = p.string();
    return true;
}

}  // namespace

void Font_SetSearchFolders(const std::string& saveArea, const std::string& bundle)
{
    g_SaveArea = saveArea;
    g_Bundle = bundle;
}

// The next system lookup scans the folders again, which picks up fonts installed since.
void Font_ForgetSystemFontIndex()
{
    g_Indexed = false;
    g_Index.clear();
}

bool Font_FindSystemFontFile(const char* face, std::string* path)
{
    const std::string name = face ? face : "";
    if (!PlainFileName(name)) return false;
    if (!g_Indexed) BuildIndex();
    // The name as given goes first: "Arial" tries "arial", then "arial.ttf".
    for (const std::string& candidate : {Lower(name), Lower(name) + ".ttf"}) {
        auto it = g_Index.find(candidate);
        if (it != g_Index.end()) {
            *path = it->second;
            return true;
        }
    }
    return false;
}

bool Font_FindFontFile(const char* face, std::string* path)
{
    const std::string name = face ? face : "";
    if (!PlainFileName(name)) return false;
    // The first two look for the exact name, with no ".ttf" added; the index is built only when
    // both miss.
    return InFolder(g_SaveArea, name, path) || InFolder(g_Bundle, name, path) || Font_FindSystemFontFile(face, path);
}
