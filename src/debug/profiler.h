// The profiler's start, report file and debugger read, over the state and scopes that
// pw_core keeps (core/profiler_core.h): `Profiler_Init` with the "-profiledump" file, the
// text report (`Profiler_Dump`, `Profiler_DumpAtEnd`), the sample read the debugger link
// makes (`Profiler_WriteSamples`) and the shut-down free.
// Invariant: the dump file name is an absolute path of at most 1,024 bytes, or empty; a
// report is only written while initialised and in dump mode.
// Main thread only.
#pragma once

#include <string>

class IReplyBuffer;

// Starts the profiler (debug byte 0): dump mode with a file, else debugger-capture mode for
// games without layers. A name without a folder part is put in the save area.
void Profiler_Init(const char* dumpFile, int seconds);
// Writes the report file (see the .cpp for its lines); logs and carries on when the file
// cannot be opened.
void Profiler_Dump();
void Profiler_DumpAtEnd();
// The debugger's read: the totals, the node table and (capture mode) the sample words, then
// the reset; a single s32 0 while a frame is open or none was captured.
void Profiler_WriteSamples(IReplyBuffer* out);
void Profiler_Reset();
void Profiler_Free();

// Where the report's first line and the dump file come from.
struct ProfilerSources {
    const char* (*gameFilePath)() = nullptr;  // the game data file's path ("" when missing)
    // The save-area path of a bare name; false when it cannot be made.
    bool (*savePath)(const char* name, std::string* out) = nullptr;
};
void Profiler_SetSources(const ProfilerSources& sources);

// The report's text as Profiler_Dump writes it (tests compare it).
std::string Profiler_ReportText();
const std::string& Profiler_DumpFileName();
