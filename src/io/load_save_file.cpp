/*
 * Gives stdio-style access to files held whole in memory: opening copies the bytes into a buffer,
 * and reads, writes and seeks share that buffer's one position. Changes to a file opened for
 * writing stay in memory until LoadSave_fclose saves them, so each opened record must be closed,
 * which also frees it. Calls that take a file accept null and answer as for an empty or failed
 * one.
 */
#include "io/load_save_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/memory_manager.h"
#include "io/buffer.h"
#include "io/save_area.h"

namespace {

// Copies `bytes`, so the caller still owns and frees its block; null is allowed when `length` is
// 0.
LoadSaveFILE* NewRecord(uint8_t* bytes, int length) {
    auto* file = new (std::nothrow) LoadSaveFILE{nullptr, nullptr, false, false};
    if (!file) return nullptr;
    file->buffer = new (std::nothrow) Buffer_Standard(length, eBuffer_Grow, 1);
    if (!file->buffer || !file->buffer->Valid()) {
        delete file->buffer;
        delete file;
        return nullptr;
    }
    if (length > 0) std::memcpy(file->buffer->Data(), bytes, static_cast<size_t>(length));
    return file;
}

}  // namespace

// The bundle is tried before the save area, so a bundled file hides a saved one of the same name.
// If neither has it, "r" gives null, while "r+" and "a" go on with an empty record. "w" loads
// nothing, so it starts empty.
LoadSaveFILE* LoadSave_fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    const bool read = std::strchr(mode, 'r') || std::strchr(mode, 'a');
    const bool write = std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+');
    const bool append = std::strchr(mode, 'a') != nullptr;
    const bool text = std::strchr(mode, 't') != nullptr;
    LoadSaveFILE* file = nullptr;
    int length = 0;
    if (read) {
        char* bytes = LoadSave_ReadBundleFile(name, &length);
        if (!bytes) bytes = LoadSave_ReadSaveFile(name, &length);
        if (bytes) {
            file = NewRecord(reinterpret_cast<uint8_t*>(bytes), length);
            // Freed before the null check, so a failed record does not leak the loaded bytes.
            MemoryManager::Free(bytes);
            if (!file) return nullptr;
            // In text mode reading starts at byte 3, past a UTF-8 byte order mark; the mark stays
            // in the buffer.
            if (text && length > 2 && std::memcmp(file->buffer->Data(), "\xEF\xBB\xBF", 3) == 0)
                file->buffer->Seek(0, 3);
        } else {
            length = 0;
        }
    }
    if (write) {
        // "a" continues at the end; "r+" keeps its place and overwrites from there.
        if (file && append) file->buffer->Seek(2, 0);
        if (!file) file = NewRecord(nullptr, 0);
        if (!file) return nullptr;
        file->buffer->SetUsedSize(length);
        file->saveName = tw_strdup(name);
        file->write = true;
    }
    if (file) file->text = text;
    return file;
}

// Null text gives an empty file. No save name is set, so closing it writes nothing.
LoadSaveFILE* LoadSave_fopenFromText(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n > INT32_MAX - 1024) return nullptr;
    LoadSaveFILE* file = NewRecord(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), static_cast<int>(n));
    if (file) {
        file->buffer->SetUsedSize(static_cast<int>(n));
        file->text = true;
    }
    return file;
}

bool LoadSave_fclose(LoadSaveFILE* file) {
    if (!file) return false;
    bool ok = true;
    // The result reports the save alone; the record is freed even when saving fails.
    if (file->write && file->saveName) ok = file->buffer->Save(file->saveName, 0, -1);
    if (file->saveName) MemoryManager::Free(file->saveName);
    delete file->buffer;
    delete file;
    return ok;
}

int LoadSave_fread(void* destination, int size, int count, LoadSaveFILE* file) {
    return file ? file->buffer->ReadData(destination, size, count) : 0;
}

int LoadSave_fwrite(const void* source, int size, int count, LoadSaveFILE* file) {
    return file ? file->buffer->WriteData(source, size, count) : 0;
}

int LoadSave_fputs(LoadSaveFILE* file, const char* text) {
    if (!file || !text || !*text) return 0;
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A bare "\n" becomes "\r\n" and an existing "\r\n" is kept: "a\nb" goes out as 4 bytes.
        // Testing `p == text` first avoids reading before the text.
        if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
        out += *p;
    }
    if (out.size() > INT32_MAX) return 0;
    return LoadSave_fwrite(out.data(), 1, static_cast<int>(out.size()), file);
}

// The end gives 0xFF, the same as a real 0xFF byte; LoadSave_feof before the call tells them
// apart.
int LoadSave_fgetc(LoadSaveFILE* file) {
    if (!file) return 0xFF;
    IBuffer* b = file->buffer;
    if (b->Position() >= b->Size()) {
        b->Seek(1, 1);
        return 0xFF;
    }
    const int byte = b->Data()[b->Position()];
    b->Seek(1, 1);
    return byte;
}

int LoadSave_fscanReal(LoadSaveFILE* file, double* out) {
    *out = 0;
    if (!file) return 0;
    IBuffer* b = file->buffer;
    while (b->Position() < b->Size() && std::isspace(b->Data()[b->Position()])) b->Seek(1, 1);
    if (b->Position() >= b->Size()) return 0;
    // strtod needs a terminated text; no number is longer than this piece of the rest.
    const std::string rest(reinterpret_cast<const char*>(b->Data()) + b->Position(),
                           static_cast<size_t>(std::min(b->Size() - b->Position(), 512)));
    char* end = nullptr;
    *out = std::strtod(rest.c_str(), &end);
    // Skipped white space is not counted: "  12.5x" gives 12.5, returns 4 and leaves the position
    // at "x". Without a number the position stays after the white space.
    const int consumed = static_cast<int>(end - rest.c_str());
    if (consumed == 0) *out = 0;
    b->Seek(1, consumed);
    return consumed;
}

int LoadSave_fseek(LoadSaveFILE* file, int offset, int origin) {
    if (!file) return 0;
    if (origin < 0 || origin > 2) return file->buffer->Position();
    return file->buffer->Seek(origin, offset);
}

int LoadSave_ftell(LoadSaveFILE* file) { return file ? file->buffer->Position() : 0; }

// True as soon as the last byte is consumed, without a failed read first as in C.
bool LoadSave_feof(LoadSaveFILE* file) { return !file || file->buffer->Position() >= file->buffer->Size(); }

// Only peeks: the line break stays unread, and the end of the file also ends a line.
bool LoadSave_feoln(LoadSaveFILE* file) {
    if (LoadSave_feof(file)) return true;
    const uint8_t next = file->buffer->Data()[file->buffer->Position()];
    return next == '\r' || next == '\n';
}
