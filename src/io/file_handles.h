// The binary and text file built-ins: two tables of numbered handles (1 to 31; 0 is never
// given out) over in-memory files, and the shut-down step that writes what is still open.
// Invariant: a slot is open exactly when it holds a file record; a handle outside 1..31 or
// a slot in the wrong state is refused with the family's text and reaches no record.
// Threads: main thread only.
#pragma once

#include "script/function_registry.h"

#define PW_FILE_HANDLE_BUILTINS(X)                                                                  \
    X(file_bin_open, F_FileBinOpen, 2) X(file_bin_rewrite, F_FileBinRewrite, 1)                    \
    X(file_bin_close, F_FileBinClose, 1) X(file_bin_position, F_FileBinPosition, 1)                \
    X(file_bin_size, F_FileBinSize, 1) X(file_bin_seek, F_FileBinSeek, 2)                          \
    X(file_bin_read_byte, F_FileBinReadByte, 1) X(file_bin_write_byte, F_FileBinWriteByte, 2)      \
    X(file_text_open_from_string, F_FileTextOpenFromString, 1)                                     \
    X(file_text_open_read, F_FileTextOpenRead, 1) X(file_text_open_write, F_FileTextOpenWrite, 1)  \
    X(file_text_open_append, F_FileTextOpenAppend, 1) X(file_text_close, F_FileTextClose, 1)       \
    X(file_text_read_string, F_FileTextReadString, 1) X(file_text_read_real, F_FileTextReadReal, 1) \
    X(file_text_readln, F_FileTextReadln, 1) X(file_text_eof, F_FileTextEof, 1)                    \
    X(file_text_eoln, F_FileTextEoln, 1) X(file_text_write_string, F_FileTextWriteString, 2)       \
    X(file_text_write_real, F_FileTextWriteReal, 2) X(file_text_writeln, F_FileTextWriteln, 1)

#define PW_FILE_HANDLE_DECLARE(name, fn, argc) \
    void fn(RValue& result, CInstance* self, CInstance* other, int argc_, RValue* args);
PW_FILE_HANDLE_BUILTINS(PW_FILE_HANDLE_DECLARE)
#undef PW_FILE_HANDLE_DECLARE

// Shut-down: every open file, binary and text, and the open INI are closed and written when
// they were opened for writing (or changed), so nothing a game wrote is lost.
void File_CloseAll();
