// Zip extraction into a folder of the save area.
// Invariant: no entry is ever written outside the target folder: names are read with '\' as
// '/', and absolute names, names with a ".." part and symbolic-link entries are skipped with
// a log line; a path that does not fit 1,024 bytes is refused, never cut. An entry's memory
// follows the bytes it really yields, never only its declared size.
// Threads: the calling thread (the main thread for zip_unzip).
#pragma once

// Extracts every entry of the archive at zipPath into targetDir (written through the save
// area) and returns the archive's entry count, or 0 when it cannot be opened. With maxNames
// above 0 the "%s/%s" path of each of the first maxNames entries also goes into namesOut,
// one slot of nameStride bytes each.
int Run_UnzipFile(const char* zipPath, const char* targetDir, int maxNames, int nameStride, char* namesOut);
