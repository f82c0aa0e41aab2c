// Compiled code units (CCode), their bytecode buffers (VMBuffer) and the pre-decoding of
// bytecode into handler ids and an offset-to-instruction map.
// Owns: the global list of code units (doubly linked so that destruction in any order is
// cheap) and the pre-decoding cache.
// Invariant: every constructed CCode is on the global list until destroyed, unless it is
// unlisted; a pre-decoding is shared by every buffer over the same code bytes and length,
// and lives as long as any of them holds it, so no buffer ever sees freed arrays.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CCode;
class TWObjectBase;
struct VMUnwindShapes;
struct VMOp;
struct RValue;

// What a direct script call of a buffer knows about its callee between two changes of the
// script table: the callee's code, prepared, and what its frame takes. Filled by the VM on
// the first call after a change (`generation` is then the table's generation); `code` null
// sends the call down the general path, which checks and reports everything.
struct VMCallSite {
    CCode* code;
    uint32_t generation;  // 0: never filled
    int32_t need;         // stack bytes of the callee's frame record, cells and pushes
    int32_t entry;        // the callee's first instruction record
    int32_t args;         // the arguments the callee declares
    int32_t localsShared; // 1: the callee runs without a locals object
    int32_t unused;
};

// A struct field read or stored by one instruction, as last found: the field's cell in the
// struct's variable map while that map has `version` (0: none yet).
struct VMFieldCache {
    uint64_t version;
    RValue* cell;
};

// Handler chosen for an instruction: slots 0-31 are the opcode table's handlers (slot 30
// is "popz", 31 the break group); the rest are the specialised handlers.
enum class VMHandlerId : uint8_t {
    None = 0xFF,  // spare entry, or an instruction cut short by the end of the code
    PopLocal = 32,
    ConvIntToVar = 33,
    CallScriptDirect = 34,
    CallBuiltin = 35,
};

struct VMPredecoded {
    std::vector<uint8_t> handlers;       // one per instruction, plus a spare None
    std::vector<int32_t> offsetToIndex;  // one per 4-byte position, plus a spare -1
};

// A try that the check of code from outside the game (vm_verify.h) modelled: the call of the
// try hook and the two handler offsets it arms (-1: none), each an instruction start the check
// entered with the stack a handler resumes on.
struct VMCheckedTry {
    int32_t call;
    int32_t catchOffset;
    int32_t finallyOffset;
};

class VMBuffer {
public:
    VMBuffer() = default;
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;
    virtual ~VMBuffer();

    int size = 0;      // bytes of code
    int locals = 0;
    int argWord = 0;
    uint8_t* data = nullptr;
    bool ownsData = false;  // data was allocated for this buffer (MemoryManager), not in an image

    const uint8_t* handlers = nullptr;       // null until pre-decoded
    const int32_t* offsetToIndex = nullptr;  // null until pre-decoded
    // Upper bound of the operand-stack bytes one pass over the code pushes between two
    // points where the VM checks its stack space; -1 until the VM has measured it.
    int32_t maxPush = -1;
    // The VM's own decoding, made with maxPush: one record per instruction (its word, offset,
    // run-loop handler and an operand resolved once) plus a spare that ends the code, and the
    // variable ids of the frame's local cells.
    VMOp* vmOps = nullptr;
    int32_t* localCellIds = nullptr;
    int32_t localCellCount = 0;
    // One per direct script call of the code (the call's VMOp aux numbers it).
    VMCallSite* callSites = nullptr;
    // One per struct field read or store of the fast paths (numbered in the VMOp's `unused`).
    VMFieldCache* fieldCaches = nullptr;

    // Code that passed the check before it runs (the debugger's blocks): the tries the check
    // modelled, the only ones its try hook arms. Null for the game's own code. Not owned.
    const std::vector<VMCheckedTry>* checkedTries = nullptr;

    // The stack shapes an error's unwinding worked out for this code (vm_unwind.h); owned,
    // dropped with the decoding they index into.
    VMUnwindShapes* unwindShapes = nullptr;

    void Predecode();
    void FreePredecode();

private:
    std::shared_ptr<const VMPredecoded> predecoded_;
};

// Number of cached pre-decodings still alive (for tests and the debugger).
int VMBuffer_CacheSize();

// Handler of one instruction word; `operand` is the word after it (0 when none).
VMHandlerId VM_ChooseHandler(uint32_t word, uint32_t operand);

// Where code units find their debug records and source texts (the debug side file, which
// the loader installs). Without a lookup they have none.
struct CodeDebugLookup {
    // Debug record of a code index: the entries and their number of 32-bit words.
    const uint8_t* (*record)(int codeIndex, uint32_t* words) = nullptr;
    const char* (*source)(int codeIndex) = nullptr;
};
void Code_SetDebugLookup(const CodeDebugLookup& lookup);

class CCode {
public:
    CCode(int codeIndex, bool flag);
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;
    virtual ~CCode();

    CCode* next = nullptr;
    CCode* prev = nullptr;
    int kind = 0;
    int word1 = 1;
    const char* source = nullptr;
    VMBuffer* code = nullptr;
    VMBuffer* debugInfo = nullptr;
    const char* lineSource = nullptr;
    const char* name = nullptr;
    int index = 0;
    void* native = nullptr;
    int unlisted = 0;
    int offset = 0;
    int locals = 0;
    int args = 0;
    int flags = 0;
    TWObjectBase* staticStruct = nullptr;
};

CCode* Code_ListHead();
int Code_ListCount();
