/*
 * Gives scripts numbered handles over two separate tables, one for binary and one for text files.
 * An open built-in resolves the name to a path, takes a free slot and stores the file record in
 * it. Most later calls turn the handle back into its slot through OpenBin or TextIn, which report
 * a bad handle themselves, so a null return only means stop. File_CloseAll empties both tables and
 * then closes the INI document, which is kept elsewhere.
 */
#include "io/file_handles.h"

#include <cstdio>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "io/buffer.h"
#include "io/file_system_builtins.h"
#include "io/load_save_file.h"
#include "io/save_area.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

// Index 0 is skipped, which leaves room for 31 open files in each table.
constexpr int kSlots = 32;

struct BinSlot {
    std::string path;
    // The number the script passed: 0 opens with "rb", 1 with "wb" and anything else with "rw".
    // The byte reader accepts 0 and 2, the byte writer 1 and 2.
    int mode = 0;
    LoadSaveFILE* file = nullptr;
};
struct TextSlot {
    std::string path;
    LoadSaveFILE* file = nullptr;
    int state = 0;  // 0 closed, 1 reading, 2 writing
};

BinSlot g_bin[kSlots];
TextSlot g_text[kSlots];

// Returns the lowest free index, so the number of a closed file is soon used again. The slot is
// not reserved: it counts as free until the caller stores a file in it.
template <typename Slot>
int FreeSlot(Slot* slots) {
    for (int i = 1; i < kSlots; ++i)
        if (!slots[i].file) return i;
    Code_RuntimeError("Cannot open another file (maximum exceeded).");
    return -1;
}

BinSlot* OpenBin(RValue* args, const char* error) {
    // The range is tested before the table is indexed, so a wild number from the script never
    // reaches the array.
    const int h = TWGI32(args, 0);
    if (h < 1 || h >= kSlots || !g_bin[h].file) {
        Code_RuntimeError("%s", error);
        return nullptr;
    }
    return &g_bin[h];
}

TextSlot* TextIn(RValue* args, int state, const char* error) {
    const int h = TWGI32(args, 0);
    // A file open in the other direction is refused just like a closed one.
    if (h < 1 || h >= kSlots || g_text[h].state != state || !g_text[h].file) {
        Code_RuntimeError("%s", error);
        return nullptr;
    }
    return &g_text[h];
}

// Does nothing harmful on an empty slot, which lets File_CloseAll walk the whole table without a
// test.
void CloseBin(BinSlot& s) {
    if (s.file) LoadSave_fclose(s.file);
    s.file = nullptr;
    s.path.clear();
}

void CloseText(TextSlot& s) {
    if (s.file) LoadSave_fclose(s.file);
    s.file = nullptr;
    s.path.clear();
    // TextIn compares this state, so it has to go back to 0 together with the file.
    s.state = 0;
}

// The save area's copy when there is one, else the game folder's; with `fallback` the
// save-area path of a file found nowhere, else "".
std::string Resolve(const char* name, bool fallback) {
    char path[2048];
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSavePath(path, sizeof path, name) == 0) return path;
    if (LoadSave_BundleFileExists(name) && LoadSave_GetBundlePath(path, sizeof path, name) == 0) return path;
    if (fallback && LoadSave_GetSavePath(path, sizeof path, name) == 0) return path;
    return "";
}

std::string SavePath(const char* name) {
    char path[2048];
    return LoadSave_GetSavePath(path, sizeof path, name) == 0 ? path : "";
}

// The slot is looked for first, so a full table stops the call before any file is opened. An empty
// path counts as a failed open and is reported under the name the script gave.
int OpenText(const std::string& path, const char* mode, int state, const char* shownName) {
    const int h = FreeSlot(g_text);
    if (h < 0) return -1;
    LoadSaveFILE* file = path.empty() ? nullptr : LoadSave_fopen(path.c_str(), mode);
    if (!file) {
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.empty() ? shownName : path.c_str());
        return -1;
    }
    g_text[h].path = path;
    g_text[h].file = file;
    g_text[h].state = state;
    return h;
}

}  // namespace

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

BUILTIN(F_FileBinOpen) {
    // Set first, so that each early return below leaves -1 as the answer.
    Builtin_SetReal(result, -1);
    const char* name = TWGS(args, 0);
    const int mode = TWGI32(args, 1);
    const int h = FreeSlot(g_bin);
    if (h < 0) return;
    const std::string path = Resolve(name, true);
    // Folders are made only when the mode is not plain reading; a read leaves the disk as it was.
    if (mode != 0 && !path.empty()) File_CreateParentDirectories(path.c_str());
    LoadSaveFILE* file = path.empty() ? nullptr : LoadSave_fopen(path.c_str(), mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
    if (!file) {
        g_DebugConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    g_bin[h] = {path, mode, file};
    Builtin_SetReal(result, h);
}

BUILTIN(F_FileBinRewrite) {
    BinSlot* s = OpenBin(args, "Trying to rewrite unopened file.");
    if (!s) return;
    const std::string path = s->path;
    LoadSave_fclose(s->file);
    s->file = LoadSave_fopen(path.c_str(), "wb+");
    // From here the handle is write-only, whatever mode it was opened with, because
    // file_bin_read_byte refuses mode 1.
    s->mode = 1;
    // A failed reopen leaves the file null, which makes the slot free again; the path is cleared
    // to match.
    if (!s->file) s->path.clear();
}

BUILTIN(F_FileBinClose) {
    if (BinSlot* s = OpenBin(args, "Trying to close unopened file.")) CloseBin(*s);
}

BUILTIN(F_FileBinPosition) {
    if (BinSlot* s = OpenBin(args, "File is not opened.")) Builtin_SetReal(result, LoadSave_ftell(s->file));
}

BUILTIN(F_FileBinSize) {
    if (BinSlot* s = OpenBin(args, "File is not opened.")) Builtin_SetReal(result, s->file->buffer->Size());
}

BUILTIN(F_FileBinSeek) {
    if (BinSlot* s = OpenBin(args, "File is not opened.")) LoadSave_fseek(s->file, TWGI32(args, 1), 0);
}

BUILTIN(F_FileBinReadByte) {
    BinSlot* s = OpenBin(args, "File is not opened.");
    if (!s) return;
    Builtin_SetReal(result, 0);
    uint8_t byte = 0;
    // The mode is tested first, so a handle opened for writing only raises the error without using
    // up a byte.
    if ((s->mode != 0 && s->mode != 2) || LoadSave_fread(&byte, 1, 1, s->file) != 1) {
        Code_RuntimeError("Error reading byte.");
        return;
    }
    Builtin_SetReal(result, byte);
}

BUILTIN(F_FileBinWriteByte) {
    BinSlot* s = OpenBin(args, "File is not opened.");
    if (!s || (s->mode != 1 && s->mode != 2)) return;
    // Only the low eight bits are kept: 256 is written as 0 and -1 as 255.
    const uint8_t byte = static_cast<uint8_t>(TWGI32(args, 1));
    LoadSave_fwrite(&byte, 1, 1, s->file);
}

BUILTIN(F_FileTextOpenFromString) {
    Builtin_SetReal(result, -1);
    RValue* text = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(text) != VALUE_STRING) {
        g_DebugConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int h = FreeSlot(g_text);
    if (h < 0) return;
    LoadSaveFILE* file = LoadSave_fopenFromText(RValue_StringText(text));
    if (!file) return;
    // There is no path on disk, so a fixed label fills the field; state 1 lets the text readers
    // accept the handle.
    g_text[h] = {"FileFromString", file, 1};
    Builtin_SetReal(result, h);
}

BUILTIN(F_FileTextOpenRead) {
    const char* name = TWGS(args, 0);
    // Without the fallback a file found in neither place gives an empty path, and the call ends
    // before a slot is looked for.
    const std::string path = Resolve(name, false);
    if (path.empty()) {
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        Builtin_SetReal(result, -1);
        return;
    }
    Builtin_SetReal(result, OpenText(path, "rt", 1, name));
}

BUILTIN(F_FileTextOpenWrite) {
    const char* name = TWGS(args, 0);
    // Writing goes to the save area even when the game folder holds a file of the same name.
    const std::string path = SavePath(name);
    if (!path.empty()) File_CreateParentDirectories(path.c_str());
    Builtin_SetReal(result, OpenText(path, "w", 2, name));
}

BUILTIN(F_FileTextOpenAppend) {
    const char* name = TWGS(args, 0);
    const std::string path = SavePath(name);
    // A file that ships with the game is extended in a copy in the save area.
    if (!path.empty() && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
        // Reached only while the save area has no copy, so text appended earlier is not
        // overwritten with the shipped bytes.
        int length = 0;
        if (char* bytes = LoadSave_ReadBundleFile(name, &length)) {
            LoadSave_WriteSaveFile(name, bytes, length);
            MemoryManager::Free(bytes);
        }
    }
    if (!path.empty()) File_CreateParentDirectories(path.c_str());
    Builtin_SetReal(result, OpenText(path, "a+", 2, name));
}

BUILTIN(F_FileTextClose) {
    // Does not go through TextIn, since closing suits both directions. A handle in range that is
    // already closed passes without an error.
    const int h = TWGI32(args, 0);
    if (h < 1 || h >= kSlots) {
        Code_RuntimeError("Trying to close text file that has not been opened.");
        return;
    }
    CloseText(g_text[h]);
}

// Stops before the line end and does not step over it: with "ab\r\ncd" the first call gives "ab",
// and further calls give "" until file_text_readln moves on.
BUILTIN(F_FileTextReadString) {
    TextSlot* s = TextIn(args, 1, "File is not opened for reading.");
    if (!s) return;
    std::string text;
    for (;;) {
        if (LoadSave_feof(s->file)) break;
        const int c = LoadSave_fgetc(s->file);
        if (c == '\n' || c == '\r') {
            LoadSave_fseek(s->file, -1, 1);  // the line end stays for the next readln
            break;
        }
        text += static_cast<char>(c);
    }
    Builtin_SetString(result, text.c_str());
}

BUILTIN(F_FileTextReadReal) {
    TextSlot* s = TextIn(args, 1, "File is not opened for reading.");
    if (!s) return;
    // Starts at 0, which is the answer when the scan stores nothing.
    double d = 0;
    LoadSave_fscanReal(s->file, &d);
    Builtin_SetReal(result, d);
}

// Returns the rest of the line with its end included: after file_text_read_string has taken "ab"
// from "ab\r\ncd", this gives "\r\n" and the next read starts at "cd".
BUILTIN(F_FileTextReadln) {
    TextSlot* s = TextIn(args, 1, "File is not opened for reading.");
    if (!s) return;
    std::string line;
    while (!LoadSave_feof(s->file)) {
        const int c = LoadSave_fgetc(s->file);
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    Builtin_SetString(result, line.c_str());
}

BUILTIN(F_FileTextEof) {
    if (TextSlot* s = TextIn(args, 1, "File is not opened for reading.")) Builtin_SetReal(result, LoadSave_feof(s->file));
}

BUILTIN(F_FileTextEoln) {
    if (TextSlot* s = TextIn(args, 1, "File is not opened for reading.")) Builtin_SetReal(result, LoadSave_feoln(s->file));
}

BUILTIN(F_FileTextWriteString) {
    if (TextSlot* s = TextIn(args, 2, "File not opened for writing.")) LoadSave_fputs(s->file, TWGS(args, 1));
}

BUILTIN(F_FileTextWriteReal) {
    TextSlot* s = TextIn(args, 2, "File not opened for writing.");
    if (!s) return;
    char text[64];
    // "%g" keeps six significant digits, so 3.14159265 is written as "3.14159 ". The trailing
    // space separates it from whatever is written next.
    std::snprintf(text, sizeof text, "%g ", TWGR(args, 1));
    LoadSave_fputs(s->file, text);
}

BUILTIN(F_FileTextWriteln) {
    if (TextSlot* s = TextIn(args, 2, "File not opened for writing.")) LoadSave_fputs(s->file, "\n");
}

void File_CloseAll() {
    for (BinSlot& s : g_bin) CloseBin(s);
    for (TextSlot& s : g_text) CloseText(s);
    File_CloseIni();
}
