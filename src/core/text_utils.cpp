/*
 * Copies out parts of paths, converts text, and loads CSV files into grids through replaceable
 * hooks. Returned texts are built by CopyBytes and its wrapper CopyText, so callers get a fresh
 * block even for an empty answer. File reads go through g_FileAccess, which starts as the
 * plain-path functions here and is replaced as a whole by Support_SetFileAccess. Support_LoadCSV
 * ties the parts together: it reads the file, cuts it into rows, takes the width from the first
 * row, asks g_GridTarget for a grid and fills it cell by cell. A grid target must therefore be
 * installed before a CSV load can succeed.
 */
#include "core/text_utils.h"

#include "core/console.h"
#include "core/memory_manager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

char* CopyBytes(const char* p, size_t n) {
    // The terminator needs one more byte and the allocator takes an int, so n + 1 must still fit:
    // INT_MAX - 1 is the longest text accepted.
    if (n >= static_cast<size_t>(INT_MAX)) return nullptr;
    auto* text = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n + 1), __FILE__, __LINE__, false));
    if (!text) return nullptr;
    // With n at 0 the source is not touched at all, so an empty range at any position gives "".
    if (n) std::memcpy(text, p, n);
    text[n] = '\0';
    return text;
}

// A null text is copied as "", so null comes back only when CopyBytes itself refuses or runs out
// of memory.
char* CopyText(const char* p) { return p ? CopyBytes(p, std::strlen(p)) : CopyBytes("", 0); }

// The separators are ASCII and UTF-8 never uses ASCII bytes inside a multi-byte sequence,
// so the last separator byte is also the last separator code point.
const char* FindLastSeparator(const char* path) {
    const char* found = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') found = p;
    return found;
}

// Length of the sequence the lead byte announces; a stray continuation byte stands alone.
int SequenceLength(unsigned char lead) {
    // Bytes 0x80 to 0xBF fall under this test together with ASCII, which lets a walk over broken
    // text still advance. As an example, 0xE2 passes the first two tests and gives 3.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Bytes of the code point at p, cut short at a terminating zero inside a broken sequence.
int CodePointBytes(const char* p) {
    // The byte at p must not be the terminator: the count starts at 1, so a caller standing on the
    // zero would step past the end. For E2 82 00 the lead byte wants 3, but the count stops at 2.
    const int want = SequenceLength(static_cast<unsigned char>(*p));
    int n = 1;
    while (n < want && p[n] != '\0') ++n;
    return n;
}

// --- Plain-path file access (used until the io subsystem installs the save area) ---

char* ReadPlainFile(const char* name, int* outSize) {
    // Cleared before the first test, so each failing return leaves a size of 0.
    if (outSize) *outSize = 0;
    if (!name || !*name) return nullptr;
    std::error_code ec;
    // A missing name or a folder gives null without a message, since Support_ReadFile goes on to
    // try the bundle. The later failures concern a file that does exist and are logged.
    if (!std::filesystem::is_regular_file(name, ec)) return nullptr;
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) {
        g_ErrorConsole->Output("Unable to read file %s: %s\n", name, ec.message().c_str());
        return nullptr;
    }
    if (size >= static_cast<uintmax_t>(INT_MAX)) {
        g_ErrorConsole->Output("Unable to read file %s: too large\n", name);
        return nullptr;
    }
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        g_ErrorConsole->Output("Unable to open file %s: %s\n", name, std::strerror(errno));
        return nullptr;
    }
    // The size was checked to be below INT_MAX, so adding the terminator cannot overflow. An empty
    // file still gets a one-byte block, which keeps it distinct from a missing one.
    auto* data = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(size) + 1, __FILE__, __LINE__, false));
    if (!data) {
        std::fclose(f);
        g_ErrorConsole->Output("Unable to read file %s: out of memory\n", name);
        return nullptr;
    }
    const size_t got = std::fread(data, 1, static_cast<size_t>(size), f);
    // The error flag has to be read before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        MemoryManager::Free(data);
        g_ErrorConsole->Output("Unable to read file %s\n", name);
        return nullptr;
    }
    // The file may have shrunk since its size was taken; keep what was really read.
    data[got] = '\0';
    if (outSize) *outSize = static_cast<int>(got);
    return data;
}

// Stands in for the game folder until a real access is installed: it finds nothing, so
// Support_ReadFile ends with the first hook's answer.
char* ReadNoBundleFile(const char*, int* outSize) {
    if (outSize) *outSize = 0;
    return nullptr;
}

bool WritePlainFile(const char* name, const void* data, int size) {
    // Null data is accepted only with size 0, which creates an empty file or empties an existing
    // one.
    if (!name || !*name || size < 0 || (size > 0 && !data)) return false;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    // A bare file name has an empty parent, and there is no folder to create for it.
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            g_ErrorConsole->Output("Unable to create folder %s: %s\n", parent.c_str(), ec.message().c_str());
            return false;
        }
    }
    FILE* f = std::fopen(name, "wb");
    if (!f) {
        g_ErrorConsole->Output("Unable to write file %s: %s\n", name, std::strerror(errno));
        return false;
    }
    const size_t put = size > 0 ? std::fwrite(data, 1, static_cast<size_t>(size), f) : 0;
    // Buffered bytes may reach the disk only at the close, so a failing fclose counts as a failed
    // write even when fwrite took everything.
    const bool closed = std::fclose(f) == 0;
    if (put != static_cast<size_t>(size) || !closed) {
        g_ErrorConsole->Output("Unable to write file %s\n", name);
        return false;
    }
    return true;
}

const SupportFileAccess kPlainAccess = {ReadPlainFile, ReadNoBundleFile, WritePlainFile};
SupportFileAccess g_FileAccess = kPlainAccess;
CsvGridTarget g_GridTarget = {nullptr, nullptr};

// --- CSV ---

struct CsvRow {
    // Points into the file's text and has no terminator of its own; it is valid only while that
    // text is.
    const char* text;
    int length;
};

// Rows end at CR or LF; a run of line ends is one row end, so blank lines make no rows.
std::vector<CsvRow> SplitRows(const char* text, int size) {
    std::vector<CsvRow> rows;
    int start = 0;
    // The loop runs one step past the last byte so that the end of the text closes a final row
    // without a line end; the size test comes first, so that byte is not read. "a,b", CR, LF, CR,
    // LF, "c" gives two rows. Quotes are not looked at here, so a line break inside them ends the
    // row too.
    for (int i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\r' || text[i] == '\n') {
            if (i > start) rows.push_back({text + start, i - start});
            start = i + 1;
        }
    }
    return rows;
}

// Splits one row at the commas outside quotes. A quote opens a quoted part only at the start
// of a cell, and closes it only when a comma or the row's end follows; any other quote is
// held back and the next one writes a single quote, so a doubled quote reads as one.
template <typename Emit>
int SplitCells(const CsvRow& row, Emit&& emit) {
    std::string cell;
    int column = 0;
    bool inQuotes = false, held = false, cellStart = true;
    for (int i = 0; i < row.length; ++i) {
        const char c = row.text[i];
        if (c == '"') {
            // Worked out from the next byte alone. In "a ""b"" c",d the first quote opens the
            // cell, each doubled pair writes one quote, and the quote before the comma closes it,
            // giving a "b" c and then d.
            const bool atCellEnd = i + 1 == row.length || row.text[i + 1] == ',';
            if (!inQuotes && cellStart) {
                inQuotes = true;
            } else if (inQuotes && atCellEnd) {
                inQuotes = false;
            } else if (held) {
                cell += '"';
                held = false;
            } else {
                held = true;
            }
            cellStart = false;
            continue;
        }
        if (c == ',' && !inQuotes) {
            emit(column++, cell);
            cell.clear();
            cellStart = true;
            // A quote held back in one cell must not pair with one in the next.
            held = false;
            continue;
        }
        cell += c;
        cellStart = false;
    }
    // The last cell has no comma after it and is sent here, even when empty: "a," makes two
    // columns.
    emit(column, cell);
    return column + 1;
}

}  // namespace

char* Support_ExtractFilePath(const char* path, bool keepSeparator) {
    if (!path) return CopyText("");
    const char* sep = FindLastSeparator(path);
    if (!sep) return CopyText("");
    // For "dir/a.txt" the separator is at 3, so 4 bytes ("dir/") are kept with it and 3 without.
    return CopyBytes(path, static_cast<size_t>(sep - path) + (keepSeparator ? 1 : 0));
}

char* Support_ExtractFileName(const char* path) {
    if (!path) return CopyText("");
    const char* sep = FindLastSeparator(path);
    return CopyText(sep ? sep + 1 : path);
}

char* Support_ExtractFileExt(const char* path) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    return CopyText(dot ? dot : "");
}

char* Support_ExtractFileDrive(const char* path) {
    // The first byte is tested before the second is read, so an empty path is not read past its
    // terminator.
    if (path && path[0] != '\0' && path[1] == ':') return CopyBytes(path, 2);
    return CopyText("");
}

uint32_t Support_NextPowerOfTwo(uint32_t n) {
    // Above 2^31 the shift below would push the only set bit out, leaving p at 0 and the loop
    // without an end.
    if (n == 0 || n > 0x80000000u) return 0;
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

bool Support_IsBigEndian() { return false; }

char* Common_WideToAscii(const char16_t* text) {
    if (!text) return CopyText("");
    size_t n = 0;
    while (text[n] != 0) ++n;
    if (n >= static_cast<size_t>(INT_MAX)) return nullptr;
    auto* out = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n + 1), __FILE__, __LINE__, false));
    if (!out) return nullptr;
    // Only the low byte survives, so the unit 0x0141 becomes 0x41, 'A'.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
    out[n] = '\0';
    return out;
}

int Support_ConvertLegacyNewlines(char* text) {
    if (!text) return 0;
    int count = 0;
    // With layers '#' is ordinary text: the code points are counted and nothing is written.
    if (g_LayersMode) {
        for (const char* p = text; *p; p += CodePointBytes(p)) ++count;
        return count;
    }
    // Rewriting in place is safe: the writer never gets ahead of the reader.
    char* w = text;
    // Trace of a#b\#c: 'a' is 1, the first '#' becomes a line break as 2, 'b' is 3, '\' is copied
    // as 4, the next '#' overwrites that '\' without counting, and 'c' is 5.
    const char* r = text;
    bool lastWasBackslash = false;
    while (*r) {
        const int n = CodePointBytes(r);
        if (n == 1 && *r == '#') {
            if (lastWasBackslash) {
                w[-1] = '#';  // "\#" is one literal '#', already counted as the '\'
                lastWasBackslash = false;
            } else {
                *w++ = '\n';
                ++count;
            }
            ++r;
            continue;
        }
        // Set again after each ordinary code point, so only a '\' directly before the '#' counts
        // as its escape.
        lastWasBackslash = n == 1 && *r == '\\';
        // Once an escape has shortened the text the two ranges can overlap, which memcpy does not
        // allow.
        std::memmove(w, r, static_cast<size_t>(n));
        w += n;
        r += n;
        ++count;
    }
    *w = '\0';
    return count;
}

void Support_SetFileAccess(const SupportFileAccess* access) {
    // The hooks are copied by value, so the caller's structure need not outlive the call.
    g_FileAccess = access ? *access : kPlainAccess;
}

char* Support_ReadFile(const char* name, int* outSize) {
    int size = 0;
    char* data = g_FileAccess.readSaveFile ? g_FileAccess.readSaveFile(name, &size) : nullptr;
    // The second hook is asked only when the first returned null; an empty save file is a block of
    // size 0 and still wins.
    if (!data && g_FileAccess.readBundleFile) data = g_FileAccess.readBundleFile(name, &size);
    if (outSize) *outSize = data ? size : 0;
    return data;
}

bool Support_WriteSaveFile(const char* name, const void* data, int size) {
    return g_FileAccess.writeSaveFile && g_FileAccess.writeSaveFile(name, data, size);
}

void Support_SetCsvGridTarget(const CsvGridTarget* target) {
    g_GridTarget = target ? *target : CsvGridTarget{nullptr, nullptr};
}

int Support_LoadCSV(const char* fileName) {
    int size = 0;
    char* text = Support_ReadFile(fileName, &size);
    if (!text) return -1;
    int grid = -1;
    const std::vector<CsvRow> rows = SplitRows(text, size);
    if (!rows.empty()) {
        // A first pass over row 0 with an emit that does nothing, just to count its columns.
        const int width = SplitCells(rows[0], [](int, const std::string&) {});
        const int height = static_cast<int>(rows.size());
        // Multiplied in 64 bits, because two int factors can overflow before the comparison is
        // made.
        if (static_cast<int64_t>(width) * height > INT_MAX) {
            g_ErrorConsole->Output("load_csv: %s is too large (%d x %d cells)\n", fileName, width, height);
        } else if (g_GridTarget.create && g_GridTarget.setCell) {
            grid = g_GridTarget.create(width, height);
        }
        if (grid >= 0) {
            for (int r = 0; r < height; ++r) {
                SplitCells(rows[static_cast<size_t>(r)], [&](int column, const std::string& cell) {
                    // Cells beyond the first row's width are dropped, and a shorter row sets only
                    // the cells it has. The text passed on lives in a buffer reused for the next
                    // cell, so it is valid only during the call.
                    if (column < width) g_GridTarget.setCell(grid, column, r, cell.c_str());
                });
            }
        }
    }
    // The rows point into this block, so it is freed only after the last cell has been sent.
    MemoryManager::Free(text);
    return grid;
}
