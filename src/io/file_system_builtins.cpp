/*
 * Implements the built-ins that work on names rather than on open handles: whole files and
 * folders, file searches, name splitting, parameters, the environment, INI text, CSV and zip.
 * Names that touch the disk are mostly turned into a save-area or game-folder path by the small
 * helpers at the top, with the save area tried first where one copy must be chosen. Two pieces of
 * state last between calls, the current search and the single INI document, and each is replaced
 * when a new one is opened. The INI built-ins reach their document through Ini and give it up
 * through CloseIni.
 */
#include "io/file_system_builtins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_system.h"
#include "core/ini_file.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "io/save_area.h"
#include "io/zip_extract.h"
#include "platform/os_files.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

// Null while no document is open. The object is owned here: the two open built-ins create it and
// CloseIni deletes it.
CIniFile* g_ini = nullptr;
// Borrowed, not owned, so the installed struct has to stay alive for as long as scripts can ask
// for parameters.
const FileParameterSource* g_parameters = nullptr;

// The file search: names found by the last file_find_first, each once.
struct FileFind {
    std::vector<std::string> names;
    // Index of the name the next call hands out; it equals the size of the list once the search is
    // used up.
    size_t next = 0;
    bool active = false;
} g_find;

// The first occurrence of a name keeps its place, so a file present in both the save area and the
// game folder is listed once.
void FileFind_AddName(const std::string& name) {
    if (name == "." || name == "..") return;
    for (const std::string& n : g_find.names)
        if (n == name) return;
    g_find.names.push_back(name);
}

// A folder is listed only when folders are asked for. A request that names no file attribute lists
// all non-folders, so asking for kFileFolder alone gives folders and files alike. Otherwise one
// shared bit is enough: a request for kFileHidden lists a file that is hidden and read-only, but
// not one that is only read-only.
bool Listed(uint32_t found, uint32_t wanted) {
    if (found & kFileFolder) return (wanted & kFileFolder) != 0;
    if ((wanted & ~kFileFolder) == 0) return true;
    return (found & wanted & (kFileReadOnly | kFileHidden | kFileSystem | kFileVolume | kFileArchive)) != 0;
}

std::string SavePath(const char* name) {
    char path[2048];
    return LoadSave_GetSavePath(path, sizeof path, name) == 0 ? path : "";
}

std::string BundlePath(const char* name) {
    char path[2048];
    return LoadSave_GetBundlePath(path, sizeof path, name) == 0 ? path : "";
}

// The save area's copy when there is one, else the game folder's, else "".
std::string Existing(const char* name) {
    // The save area is tried first, so a copy changed by the game hides the one it shipped with.
    if (LoadSave_SaveFileExists(name)) return SavePath(name);
    if (LoadSave_BundleFileExists(name)) return BundlePath(name);
    return "";
}

// Accepts both kinds of slash and gives npos when there is none.
size_t LastSeparator(const std::string& s) { return s.find_last_of("\\/"); }

void SetText(RValue& result, const std::string& text) { Builtin_SetString(result, text.c_str()); }

// Closing writes a changed document with a file name; the text is the caller's.
char* CloseIni() {
    if (!g_ini) return nullptr;
    // Taken before the delete, because the document is gone afterwards.
    char* text = g_ini->GetAsString();
    delete g_ini;
    g_ini = nullptr;
    return text;
}

// Reports and then returns null, so a caller has to test the pointer before using it.
CIniFile* Ini(const char* error) {
    if (!g_ini) Code_RuntimeError("%s", error);
    return g_ini;
}

constexpr const char* kIniRead = "Trying to read from undefined INI file";
constexpr const char* kIniWrite = "Trying to write to undefined INI file";
constexpr const char* kIniChange = "Trying to change undefined INI file";

}  // namespace

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

BUILTIN(F_FileExists) {
    const char* name = TWGS(args, 0);
    Builtin_SetReal(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name));
}

BUILTIN(F_FileDelete) {
    const char* name = TWGS(args, 0);
    // Looks in the save area only; a file that exists just in the game folder gives false and
    // stays.
    Builtin_SetReal(result, LoadSave_SaveFileExists(name) && LoadSave_DeleteSaveFile(name));
}

BUILTIN(F_FileRename) {
    const char* from = TWGS(args, 0);
    const char* to = TWGS(args, 1);
    // With no such file in the save area the result is left as it was on entry.
    if (!LoadSave_SaveFileExists(from)) return;
    const std::string a = SavePath(from), b = SavePath(to);
    Builtin_SetReal(result, !a.empty() && !b.empty() && Support_RenameFile(a.c_str(), b.c_str()) == 0);
}

// Reads the source from either place but writes to the save area only. The script gets 0 for
// success and -1 for failure, unlike file_delete and file_rename, whose success is 1.
BUILTIN(F_FileCopy) {
    Builtin_SetReal(result, -1);
    const char* from = TWGS(args, 0);
    const char* to = TWGS(args, 1);
    const std::string source = Existing(from);
    int length = 0;
    char* bytes = source.empty() ? nullptr : LoadSave_ReadWholeFile(source.c_str(), &length);
    if (!bytes) {
        g_DebugConsole->Output("Unable to open source file %s\n", from);
        return;
    }
    if (!LoadSave_WriteSaveFile(to, bytes, length))
        g_DebugConsole->Output("Unable to open destination file %s\n", to);
    else
        Builtin_SetReal(result, 0);
    MemoryManager::Free(bytes);
}

BUILTIN(F_DirectoryExists) {
    const char* name = TWGS(args, 0);
    const std::string save = SavePath(name), bundle = BundlePath(name);
    Builtin_SetReal(result, (!save.empty() && Support_DirectoryExists(save.c_str())) ||
                                (!bundle.empty() && Support_DirectoryExists(bundle.c_str())));
}

BUILTIN(F_DirectoryCreate) {
    std::string path = SavePath(TWGS(args, 0));
    Builtin_SetReal(result, !path.empty() && Support_CreateDirectoryPath(path.data()));
}

BUILTIN(F_DirectoryDestroy) {
    const std::string path = SavePath(TWGS(args, 0));
    // The test keeps a name that could not be resolved from reaching the delete as an empty path.
    if (!path.empty()) Support_DeleteDirectory(path.c_str());
}

BUILTIN(F_FileFindFirst) {
    const char* mask = TWGS(args, 0);
    const uint32_t wanted = static_cast<uint32_t>(TWGI32(args, 1));
    // A new search drops whatever was left of the previous one.
    g_find = FileFind{};
    // The mask is tried in the save area and then in the game folder, so save-area names come
    // first.
    for (const std::string& resolved : {SavePath(mask), BundlePath(mask)}) {
        std::vector<OSFoundFile> found;
        if (resolved.empty() || !OS_FindFiles(resolved.c_str(), &found)) continue;
        for (const OSFoundFile& f : found)
            if (Listed(f.attributes, wanted)) FileFind_AddName(f.name);
    }
    g_find.active = !g_find.names.empty();
    // Moves the index as it hands out a name: with "a" and "b" found, this gives "a",
    // file_find_next gives "b", and the calls after that give "".
    SetText(result, g_find.active ? g_find.names[g_find.next++] : "");
}

BUILTIN(F_FileFindNext) {
    SetText(result, g_find.active && g_find.next < g_find.names.size() ? g_find.names[g_find.next++] : "");
}

BUILTIN(F_FileFindClose) {
    if (g_find.active) g_find = FileFind{};
}

BUILTIN(F_FileAttributes) {
    const char* name = TWGS(args, 0);
    const uint32_t wanted = static_cast<uint32_t>(TWGI32(args, 1));
    std::string path = SavePath(name);
    int bits = path.empty() ? -1 : OS_GetFileAttributes(path.c_str());
    // The game folder is asked only when the save area has nothing to report.
    if (bits < 0) {
        path = BundlePath(name);
        bits = path.empty() ? -1 : OS_GetFileAttributes(path.c_str());
    }
    // A bit must be wanted, present and inside 0x37: wanted 0x3F with file bits 0x28 gives 0x20,
    // since 0x08 is outside the mask. A missing file gives 0, the same as a file with none of the
    // wanted bits.
    Builtin_SetReal(result, bits < 0 ? 0 : static_cast<int>(wanted & static_cast<uint32_t>(bits) & 0x37u));
}

BUILTIN(F_FilenameName) {
    const std::string path = TWGS(args, 0);
    const size_t cut = LastSeparator(path);
    // "a/b.txt" gives "b.txt", "a/" gives "", and a name without a separator comes back whole.
    SetText(result, cut == std::string::npos ? path : path.substr(cut + 1));
}

BUILTIN(F_FilenamePath) {
    RValue* arg = Builtin_Arg(args, argc, 0);
    // Tested on the raw argument, before TWGS reads it, so that a null string gets this message.
    if (RValue_Kind(arg) == VALUE_STRING && !arg->pRefString) {
        Code_RuntimeError("null string passed to filename_path");
        return;
    }
    const std::string path = TWGS(args, 0);
    if (path.empty()) return SetText(result, "");
    size_t cut = LastSeparator(path);
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    // A bare name has no folder of its own, so the file is looked up and the folder of the copy
    // found is used; if neither place has it, the answer is empty.
    if (folder.empty()) {
        const std::string resolved = Existing(path.c_str());
        if (resolved.empty()) return SetText(result, "");
        cut = LastSeparator(resolved);
        folder = cut == std::string::npos ? "" : resolved.substr(0, cut + 1);
    }
    // The folders cut out above still end in their separator, so one is added only when the path
    // found had none.
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    SetText(result, folder);
}

// Works as filename_path does but drops the last separator: "a/b.txt" gives "a". A bare name is
// again looked up on disk.
BUILTIN(F_FilenameDir) {
    RValue* arg = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(arg) == VALUE_STRING && !arg->pRefString) {
        Code_RuntimeError("null string passed to filename_dir");
        return;
    }
    const std::string path = TWGS(args, 0);
    size_t cut = LastSeparator(path);
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut);
    if (folder.empty() && !path.empty()) {
        const std::string resolved = Existing(path.c_str());
        cut = LastSeparator(resolved);
        if (cut != std::string::npos) folder = resolved.substr(0, cut + 1);
    }
    // The length test keeps a root folder: "/" stays "/" instead of becoming empty.
    if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    SetText(result, folder);
}

BUILTIN(F_FilenameDrive) {
    const std::string path = TWGS(args, 0);
    // Only the second character is tested, so "C:\a" gives "C:" and a path without a colon there
    // gives "".
    SetText(result, path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "");
}

BUILTIN(F_FilenameExt) {
    const std::string path = TWGS(args, 0);
    const size_t dot = path.rfind('.');
    // The dot belongs to the answer, and only the last one counts: "a.tar.gz" gives ".gz".
    SetText(result, dot == std::string::npos ? "" : path.substr(dot));
}

BUILTIN(F_FilenameChangeExt) {
    const std::string name = TWGS(args, 0), ext = TWGS(args, 1);
    const size_t dot = name.rfind('.');
    // The old extension goes with its dot: "a.txt" with ".dat" gives "a.dat".
    if (dot != std::string::npos) return SetText(result, name.substr(0, dot) + ext);
    // A name without a dot gets one when the extension brings none: "a" with "dat" gives "a.dat".
    // An empty extension leaves the name as it is.
    SetText(result, !ext.empty() && ext[0] != '.' ? name + "." + ext : name + ext);
}

void File_SetParameterSource(const FileParameterSource* source) { g_parameters = source; }

// Gives 0 until a source with a count function has been installed.
BUILTIN(F_ParameterCount) { Builtin_SetReal(result, g_parameters && g_parameters->count ? g_parameters->count() : 0); }

BUILTIN(F_ParameterString) {
    const int n = TWGI32(args, 0);
    const int count = g_parameters && g_parameters->count ? g_parameters->count() : 0;
    // The index is checked against the count first, so get is called only with a number in range;
    // anything else ends as an empty text.
    const char* text = n >= 0 && n < count && g_parameters->get ? g_parameters->get(n) : nullptr;
    Builtin_SetString(result, text ? text : "");
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // getenv gives null for a variable that is not set, which the script sees as an empty text.
    const char* value = std::getenv(TWGS(args, 0));
    Builtin_SetString(result, value ? value : "");
}

BUILTIN(F_IniOpenFromString) {
    RValue* arg = Builtin_Arg(args, argc, 0);
    // An argument that is not a string opens an empty document instead of raising an error.
    const char* text = RValue_Kind(arg) == VALUE_STRING ? RValue_StringText(arg) : "";
    MemoryManager::Free(CloseIni());
    g_ini = new CIniFile();
    g_ini->InitEmpty();
    g_ini->OpenFromString(text);
}

BUILTIN(F_IniOpen) {
    const char* name = TWGS(args, 0);
    // Returns before the close, so an empty name leaves the current document open.
    if (!name || !*name) return;
    MemoryManager::Free(CloseIni());
    g_ini = new CIniFile(name, true);
}

BUILTIN(F_IniClose) {
    // Null when nothing was open, in which case the script gets an empty text and no error.
    char* text = CloseIni();
    Builtin_SetString(result, text ? text : "");
    MemoryManager::Free(text);
}

// The ini built-ins check that a file is open, read their texts, and take the file again: a
// text's reader may run the game's code, which can close it.
BUILTIN(F_IniReadString) {
    if (!Ini(kIniRead)) return;
    const char* section = TWGS(args, 0);
    const char* name = TWGS(args, 1);
    CIniFile* ini = Ini(kIniRead);
    if (!ini) return;
    // A key that exists wins even when it has no value: the script then gets an empty text, not
    // its default.
    if (IniKey* key = ini->FindKey(section, name)) {
        Builtin_SetString(result, key->value ? key->value : "");
        return;
    }
    int length = 0;
    // The default is turned into text only when the key is missing, and it may be of a type other
    // than string.
    char* text = Builtin_DisplayText(Builtin_Arg(args, argc, 2), &length);
    Builtin_SetString(result, text ? text : "");
    MemoryManager::Free(text);
}

BUILTIN(F_IniReadReal) {
    if (!Ini(kIniRead)) return;
    const char* section = TWGS(args, 0);
    const char* name = TWGS(args, 1);
    CIniFile* ini = Ini(kIniRead);
    if (!ini) return;
    IniKey* key = ini->FindKey(section, name);
    // Unlike in ini_read_string, a key without a value falls through to the default here.
    if (key && key->value) {
        // atof reads as far as it can: "12abc" gives 12, and "abc" gives 0, not the default.
        Builtin_SetReal(result, std::atof(key->value));
        return;
    }
    Builtin_SetReal(result, TWGR(args, 2));
}

BUILTIN(F_IniWriteString) {
    if (!Ini(kIniWrite)) return;
    int length = 0;
    // Freed also when a later reader or the report of a closed file raises an error.
    struct Owned {
        char* text;
        ~Owned() { MemoryManager::Free(text); }
    } value{Builtin_DisplayText(Builtin_Arg(args, argc, 2), &length)};
    const char* section = TWGS(args, 0);
    const char* name = TWGS(args, 1);
    if (CIniFile* ini = Ini(kIniWrite)) ini->WriteString(section, name, value.text ? value.text : "");
}

BUILTIN(F_IniWriteReal) {
    if (!Ini(kIniWrite)) return;
    char text[512];
    // "%f" writes six decimals, so 1.5 is stored as "1.500000". The buffer holds even the largest
    // double, which needs a little over 300 characters.
    std::snprintf(text, sizeof text, "%f", TWGR(args, 2));
    const char* section = TWGS(args, 0);
    const char* name = TWGS(args, 1);
    if (CIniFile* ini = Ini(kIniWrite)) ini->WriteString(section, name, text);
}

BUILTIN(F_IniKeyExists) {
    if (!Ini(kIniRead)) return;
    const char* section = TWGS(args, 0);
    const char* name = TWGS(args, 1);
    // If the document was closed while the names were read, Ini reports it and the result is not
    // set.
    if (CIniFile* ini = Ini(kIniRead)) Builtin_SetReal(result, ini->FindKey(section, name) != nullptr);
}

BUILTIN(F_IniSectionExists) {
    if (!Ini(kIniRead)) return;
    const char* section = TWGS(args, 0);
    if (CIniFile* ini = Ini(kIniRead)) Builtin_SetReal(result, ini->FindSection(section) != nullptr);
}

BUILTIN(F_IniKeyDelete) {
    if (!Ini(kIniChange)) return;
    const char* section = TWGS(args, 0);
    const char* name = TWGS(args, 1);
    if (CIniFile* ini = Ini(kIniChange)) ini->DeleteKey(section, name);
}

BUILTIN(F_IniSectionDelete) {
    if (!Ini(kIniChange)) return;
    const char* section = TWGS(args, 0);
    if (CIniFile* ini = Ini(kIniChange)) ini->DeleteSection(section);
}

BUILTIN(F_ZipUnzip) {
    const char* zip = TWGS(args, 0);
    const char* folder = TWGS(args, 1);
    std::string archive = Existing(zip);
    // An archive found in neither place is still passed on under its save-area path.
    if (archive.empty()) archive = SavePath(zip);
    const std::string target = SavePath(folder);
    // Extraction goes into the save area only; a target that cannot be resolved gives 0 without
    // opening the archive.
    Builtin_SetReal(result, target.empty() ? 0 : Run_UnzipFile(archive.c_str(), target.c_str(), 0, 0, nullptr));
}

BUILTIN(F_LoadCsv) {
    RValue* arg = Builtin_Arg(args, argc, 0);
    // The type is checked rather than converted, so a number is refused instead of being taken as
    // a file name.
    if (RValue_Kind(arg) != VALUE_STRING) {
        Code_RuntimeError("load_csv - parameter should be a filename");
        Builtin_SetReal(result, -1);
        return;
    }
    Builtin_SetReal(result, Support_LoadCSV(RValue_StringText(arg)));
}

void File_CloseIni() { MemoryManager::Free(CloseIni()); }
