// In-memory files: a file is read whole into a grow buffer when it is opened, worked on in
// memory with calls shaped like the C library's, and written back whole into the save area
// when it is closed (only when it was opened with a write letter).
// Invariant: a record owns its buffer and the name it saves under; the buffer is a grow
// buffer of alignment 1 whose used size covers every byte read or written, so a close keeps
// all of them; nothing reaches the disk before the close.
// Threads: main thread only.
#pragma once

#include <cstdint>

class IBuffer;

struct LoadSaveFILE {
    IBuffer* buffer;
    char* saveName;  // set only for a write letter
    bool text;
    bool write;
};

// Letters: 'r' or 'a' read, 'w', 'a' or '+' write, 'a' append, 't' text (a leading UTF-8
// byte-order mark is stepped over). Null when nothing was read and no write letter given.
LoadSaveFILE* LoadSave_fopen(const char* name, const char* mode);
// A record over text in memory: read-only, never written.
LoadSaveFILE* LoadSave_fopenFromText(const char* text);
// Saves when opened for writing; false when that save failed. Frees the record.
bool LoadSave_fclose(LoadSaveFILE* file);
int LoadSave_fread(void* destination, int size, int count, LoadSaveFILE* file);
int LoadSave_fwrite(const void* source, int size, int count, LoadSaveFILE* file);
// Every '\n' not preceded by '\r' is written as "\r\n"; characters written.
int LoadSave_fputs(LoadSaveFILE* file, const char* text);
// The next byte, or 0xFF at the end (the position still advances).
int LoadSave_fgetc(LoadSaveFILE* file);
// White space skipped, then a C strtod number; characters consumed (0: *out = 0).
int LoadSave_fscanReal(LoadSaveFILE* file, double* out);
int LoadSave_fseek(LoadSaveFILE* file, int offset, int origin);
int LoadSave_ftell(LoadSaveFILE* file);
bool LoadSave_feof(LoadSaveFILE* file);
bool LoadSave_feoln(LoadSaveFILE* file);
