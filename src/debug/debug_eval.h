// The debugger's code blocks: breakpoint conditions and watch expressions compiled by the
// authoring tool, decoded from a request (name, bytecode, variable and function references,
// string table, string instructions), checked, patched and run in the context of the stopped
// code with errors and stepping kept in.
// Invariant: a block runs only when every size and count fits the bytes it came in, every
// patch lands on a word inside the code, and the patched code passes the verifier
// (script/vm_verify.h) against the block's string count; otherwise it answers "Unable to
// evaluate" without running. A block arms only the tries the verifier modelled in it, and what
// it throws is caught inside it or nowhere: the code it paused keeps its tries and its waiting
// exception. A run takes at most DEBUG_EVAL_STEP_LIMIT instructions (those of
// what it calls included) and answers "Unable to evaluate" when it needs more. The debugger
// string table is set only while a block runs.
// Threads: the thread serving the link (the main thread, or the debugger thread while a
// modal dialog holds the main loop); evaluations never overlap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/code_unit.h"
#include "script/reply_buffer.h"
#include "script/value.h"

class DebugRequest;

constexpr uint32_t DEBUG_STRING_PUSH_WORD = 0xC0070000u;
constexpr int DEBUG_EVAL_STACK_BYTES = 16384;
constexpr int64_t DEBUG_EVAL_STEP_LIMIT = 10000000;

struct DebugCodeBlock {
    std::vector<uint8_t> code;
    std::vector<std::string> strings;
    // The tries the check modelled: the only ones the block's try hook arms when it runs.
    std::vector<VMCheckedTry> tries;
};

// Decodes one code block at the request's position; `watchForm` patches function references
// at the offset itself (a condition at offset + 4). False, with a log line, for a block that
// fails a check (the request is then spent).
bool Debug_DecodeCodeBlock(DebugRequest* request, bool watchForm, DebugCodeBlock* out);
// The verifier's checks of decoded bytecode against a string count (a refusal is logged);
// `tries` (may be null) receives the tries it modelled.
bool Debug_CheckCode(const uint8_t* code, size_t size, size_t stringCount, std::vector<VMCheckedTry>* tries = nullptr);
// Runs decoded code as the code unit "watch"; result is set ("Unable to evaluate" when the
// run raised an error).
void Debug_RunWatchCode(const DebugCodeBlock& block, RValue* result);
// A condition: decodes and runs; failed is set when the block could not be decoded or run.
double Debug_EvaluateCondition(const uint8_t* bytes, int size, bool* failed);
// Command 10: u32 n, n x {u32 id, code block} -> u32 n, per entry u32 id and the value.
void Debug_WriteWatchValues(IReplyBuffer* reply, DebugRequest* request);
// Installs the condition evaluator the VM's breakpoints call.
void Debug_InstallEvaluator();
