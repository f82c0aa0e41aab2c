// The shader translator program and its client. The translator libraries abort, crash or hang
// on some bytecode the pre-check lets through, so the engine translates game shader pairs in
// a program of its own ("pw_shader_translator", beside the engine binary): started once,
// fed one pair at a time over a socket pair, given a time limit per pair. A death or a
// timeout fails only that pair (blamed on the stage the program was translating) and the
// program is started again for the next pair.
// Holds: the client's program path, time limit, running process and its socket; the
// program's request loop.
// Invariant: at most one program runs; a program that died or overran has been killed and
// reaped before the call that saw it returns. Without a path set, pairs translate in process.
// Threads: the client from the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dxbc_translate.h"

constexpr int kTranslatorTimeLimitMs = 10000;

// Routes Dxbc_TranslatePair through the program at `path` (empty: in process) with this
// time limit per pair; a running program of another path is stopped.
void TranslatorProcess_Use(const std::string& path, int timeLimitMs = kTranslatorTimeLimitMs);
// Ends the program: closes its socket, waits a little for it to leave, then kills it.
void TranslatorProcess_Stop();
const std::string& TranslatorProcess_Path();
// The running program's process id; 0 when none runs.
int TranslatorProcess_Pid();
// "pw_shader_translator" in the folder of the running executable.
std::string TranslatorProcess_DefaultPath();

// One pair through the program. The caller has run the pre-check; `out`'s infos are left as
// they are. False with the stage at fault and why.
bool TranslatorProcess_Translate(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize,
                                 DxbcProgram* out, int* failedStage, std::string* why);

// The program's body: answers requests read from `in` on `out` until the input ends; the
// exit status.
int TranslatorProcess_Serve(int in, int out);
