// The file family's members over whole files and folders, file names, the environment, the
// current INI document, CSV loading and zip extraction.
// Invariant: every name is resolved through the save-area or game-folder resolver before
// the disk is touched; only save-area files are ever deleted, renamed or written. At most
// one INI document is open; it is written (when changed) as it is closed or at shut-down.
// Threads: main thread only.
#pragma once

#include "script/function_registry.h"

#define PW_FILE_SYSTEM_BUILTINS(X)                                                              \
    X(file_exists, F_FileExists, 1) X(file_delete, F_FileDelete, 1) X(file_rename, F_FileRename, 2) \
    X(file_copy, F_FileCopy, 2) X(directory_exists, F_DirectoryExists, 1)                          \
    X(directory_create, F_DirectoryCreate, 1) X(directory_destroy, F_DirectoryDestroy, 1)          \
    X(file_find_first, F_FileFindFirst, 2) X(file_find_next, F_FileFindNext, 0)                    \
    X(file_find_close, F_FileFindClose, 0) X(file_attributes, F_FileAttributes, 2)

#define PW_FILE_NAME_BUILTINS(X)                                                                \
    X(filename_name, F_FilenameName, 1) X(filename_path, F_FilenamePath, 1)                      \
    X(filename_dir, F_FilenameDir, 1) X(filename_drive, F_FilenameDrive, 1)                      \
    X(filename_ext, F_FilenameExt, 1) X(filename_change_ext, F_FilenameChangeExt, 2)

#define PW_INI_BUILTINS(X)                                                                      \
    X(ini_open_from_string, F_IniOpenFromString, 1) X(ini_open, F_IniOpen, 1) X(ini_close, F_IniClose, 0) \
    X(ini_read_string, F_IniReadString, 3) X(ini_read_real, F_IniReadReal, 3)                    \
    X(ini_write_string, F_IniWriteString, 3) X(ini_write_real, F_IniWriteReal, 3)                \
    X(ini_key_exists, F_IniKeyExists, 2) X(ini_section_exists, F_IniSectionExists, 1)            \
    X(ini_key_delete, F_IniKeyDelete, 2) X(ini_section_delete, F_IniSectionDelete, 1)

#define PW_FILE_TAIL_BUILTINS(X) X(zip_unzip, F_ZipUnzip, 2) X(load_csv, F_LoadCsv, 1)

#define PW_FILE_SYSTEM_DECLARE(name, fn, argc) \
    void fn(RValue& result, CInstance* self, CInstance* other, int argc_, RValue* args);
PW_FILE_SYSTEM_BUILTINS(PW_FILE_SYSTEM_DECLARE)
PW_FILE_NAME_BUILTINS(PW_FILE_SYSTEM_DECLARE)
void F_ParameterCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ParameterString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EnvironmentGetVariable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
PW_INI_BUILTINS(PW_FILE_SYSTEM_DECLARE)
PW_FILE_TAIL_BUILTINS(PW_FILE_SYSTEM_DECLARE)
#undef PW_FILE_SYSTEM_DECLARE

// The command line's parameters, installed by the application shell; none until then.
struct FileParameterSource {
    int (*count)();
    const char* (*get)(int index);  // null out of range
};
void File_SetParameterSource(const FileParameterSource* source);

// Shut-down: the open INI is written when it was changed, then deleted.
void File_CloseIni();
