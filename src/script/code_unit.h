// Compiled code units (CCode), their bytecode buffers (VMBuffer) with the pre-decoded
// handler arrays, scripts (CScript) with the script table, and the string table that
// string operands of the bytecode index.
// Invariant: a VMBuffer's handler array and offset map, once set, describe exactly its code
// bytes: handlers[i] is the handler of the i-th instruction and map[o / 4] the index of the
// instruction starting at byte o (-1 inside an operand); buffers over the same bytes share
// one pre-decoding, freed only by the buffer that made it once no other holds it.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "script/value.h"

class TWObjectBase;

class VMBuffer {
public:
    VMBuffer() = default;
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Idempotent; builds (or borrows from the cache) the handler array and map.
    // False when the arrays cannot be allocated.
    bool Predecode();
    void FreePredecode();

    int32_t size = 0;         // code length in bytes
    int32_t localCount = 0;
    int32_t argWord = 0;
    uint8_t* data = nullptr;  // code bytes
    void** handlers = nullptr;
    int32_t* map = nullptr;
    // Upper bound of the operand-stack bytes one pass over the code can push between two
    // points where the VM checks its stack space (entry, calls, backward jumps).
    int32_t maxPush = 0;
    bool ownsData = false;    // data was allocated for this buffer and is freed with it
    bool ownsPredecode = false;
};

class CScript;

class CCode {
public:
    // A code unit over `bytes` (copied); kind 1.
    CCode(const char* name, const uint8_t* bytes, int32_t length, int32_t args, int32_t locals, int32_t flags);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    CCode* next = nullptr;
    int32_t kind = 1;
    const char* source = nullptr;
    RValue constant;
    VMBuffer* code = nullptr;
    VMBuffer* debugInfo = nullptr;  // pairs {code offset, source position}
    const char* lineSource = nullptr;
    const char* name = nullptr;
    int32_t index = 0;
    int32_t offset = 0;  // entry offset into the bytecode
    int32_t locals = 0;
    int32_t args = 0;
    int32_t flags = 0;   // 4: no locals object; bit 31: constructor
    TWObjectBase* staticStruct = nullptr;

private:
    char* m_nameCopy = nullptr;
};

constexpr int32_t CODE_FLAG_NO_LOCALS = 4;
constexpr int32_t CODE_FLAG_CONSTRUCTOR = static_cast<int32_t>(0x80000000u);

class CScript {
public:
    explicit CScript(const char* name, CCode* code) : code(code), name(name) {}
    virtual ~CScript() = default;
    CCode* code = nullptr;
    TWObjectBase* staticObject = nullptr;
    const char* name = nullptr;
};

// The script table: a script's id is its index + 100000.
CScript* Script_Get(int index);
bool Script_Exists(int id);
int Script_Count();
// Sets the table (not owned) for the run.
void Script_SetTable(CScript** scripts, int count);

// The string table that ".s" operands index (texts after their length word in the game
// data file). Not owned.
void Code_SetStringTable(const char* const* texts, int count);
const char* Code_GetString(int index);  // null outside the table

// The unit's static struct, made on first use.
TWObjectBase* CCode_GetStaticStruct(CCode* code);
