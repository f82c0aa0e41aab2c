// Text, path and CSV helpers of the support layer.
// Owns: the two hooks through which this layer reaches services of higher subsystems: the
// save-area file access (io) and the grid the CSV loader fills (data structures).
// Invariant: every text returned here is a new memory-manager block the caller frees with
// MemoryManager::Free (a null input counts as ""; null only when memory runs out); inputs
// are UTF-8 and are never read past their terminating zero.
// Threads: the text functions are pure and may run anywhere; the hooks are installed once at
// start-up, and the file and CSV functions run on the main thread.
#pragma once

#include <cstdint>

// The bytes before the last '\' or '/', plus that separator when keepSeparator is set;
// "" when there is none or nothing would be left.
char* Support_ExtractFilePath(const char* path, bool keepSeparator);
// The text after the last '\' or '/'; the whole path when there is none.
char* Support_ExtractFileName(const char* path);
// From the last '.' on, dot included, wherever it is; "" when there is none.
char* Support_ExtractFileExt(const char* path);
// A leading drive such as "C:", or "".
char* Support_ExtractFileDrive(const char* path);

// The smallest power of two not below n for n in 1..2^31; 0 for 0 and for n above 2^31,
// where no 32-bit power of two is large enough.
uint32_t Support_NextPowerOfTwo(uint32_t n);
bool Support_IsBigEndian();

// The low byte of each UTF-16 unit up to the first zero unit.
char* Common_WideToAscii(const char16_t* text);

// Old games wrote line breaks as '#' and a literal '#' as "\#". Without layers (g_LayersMode)
// the text is rewritten in place; returns the number of code points in the result.
int Support_ConvertLegacyNewlines(char* text);

// Reads a CSV file (save area first, then the game folder) into a new grid; returns the
// grid's index, or -1 when the file is missing, empty or has no rows, or the grid cannot
// be made.
int Support_LoadCSV(const char* fileName);

// Where files live is the io subsystem's business. Until it installs its own access, names
// are plain paths (relative to the working folder) and the game folder adds nothing.
struct SupportFileAccess {
    // Whole file as a new memory-manager block with a zero byte after the data, or null;
    // the data size goes to *outSize.
    char* (*readSaveFile)(const char* name, int* outSize);
    char* (*readBundleFile)(const char* name, int* outSize);
    // Writes the file in the save area, creating its folders first.
    bool (*writeSaveFile)(const char* name, const void* data, int size);
};
// Null restores the plain-path access.
void Support_SetFileAccess(const SupportFileAccess* access);
// The save area's copy when there is one, else the game folder's; null when neither.
char* Support_ReadFile(const char* name, int* outSize);
bool Support_WriteSaveFile(const char* name, const void* data, int size);

// Grids belong to the data-structure subsystem, which installs this target at start-up.
// Without one Support_LoadCSV cannot make a grid and answers -1.
struct CsvGridTarget {
    int (*create)(int width, int height);  // new grid index, or -1
    void (*setCell)(int grid, int column, int row, const char* text);  // a string value
};
void Support_SetCsvGridTarget(const CsvGridTarget* target);
