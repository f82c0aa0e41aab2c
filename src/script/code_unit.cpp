#include "script/code_unit.h"

#include <cstring>
#include <unordered_map>

#include "core/memory_manager.h"
#include "script/object_base.h"
#include "script/vm.h"

void VM_AfterPredecode(VMBuffer* buf);

namespace {

constexpr uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Code bytes -> the buffer owning their pre-decoding, and how many buffers use it.
struct CacheEntry {
    void** handlers;
    int32_t* map;
    int32_t maxPush;
    int users;
};
std::unordered_map<const uint8_t*, CacheEntry>& Cache() {
    static std::unordered_map<const uint8_t*, CacheEntry> cache;
    return cache;
}

CScript** g_Scripts = nullptr;
int g_ScriptCount = 0;
const char* const* g_Strings = nullptr;
int g_StringCount = 0;

}  // namespace

VMBuffer::~VMBuffer() {
    FreePredecode();
    if (ownsData) MemoryManager::Free(data);
}

bool VMBuffer::Predecode() {
    if (handlers) return true;
    if (!data || size <= 0) return false;
    auto& cache = Cache();
    auto it = cache.find(data);
    if (it != cache.end()) {
        handlers = it->second.handlers;
        map = it->second.map;
        maxPush = it->second.maxPush;
        ++it->second.users;
        return true;
    }
    int count = 0;
    for (int32_t pc = 0; pc + 4 <= size;) {
        uint32_t word;
        std::memcpy(&word, data + pc, 4);
        pc += 4 + ((word & 0x40000000u) ? kOperandSize[(word >> 16) & 15] : 0);
        ++count;
    }
    void** h = static_cast<void**>(MemoryManager::Alloc((count + 1) * static_cast<int>(sizeof(void*)), __FILE__, __LINE__, true));
    int32_t* m = static_cast<int32_t*>(MemoryManager::Alloc((size / 4 + 1) * 4, __FILE__, __LINE__, false));
    if (!h || !m) {
        MemoryManager::Free(h);
        MemoryManager::Free(m);
        return false;
    }
    std::memset(m, 0xFF, (size / 4 + 1) * 4);
    int i = 0;
    for (int32_t pc = 0; pc + 4 <= size; ++i) {
        uint32_t word;
        std::memcpy(&word, data + pc, 4);
        const int operandSize = (word & 0x40000000u) ? kOperandSize[(word >> 16) & 15] : 0;
        m[pc / 4] = i;
        h[i] = VM_HandlerFor(word, pc + 4 + operandSize <= size ? data + pc + 4 : nullptr);
        pc += 4 + operandSize;
    }
    // The last instruction's operand may run past the end: the loop stops before it runs.
    handlers = h;
    map = m;
    ownsPredecode = true;
    VM_AfterPredecode(this);
    cache[data] = CacheEntry{h, m, maxPush, 1};
    return true;
}

void VMBuffer::FreePredecode() {
    if (!handlers) return;
    auto& cache = Cache();
    auto it = cache.find(data);
    if (it != cache.end()) {
        // The arrays live while any buffer over these bytes uses them.
        if (--it->second.users <= 0) {
            MemoryManager::Free(it->second.handlers);
            MemoryManager::Free(it->second.map);
            cache.erase(it);
        }
    }
    handlers = nullptr;
    map = nullptr;
    ownsPredecode = false;
}

CCode::CCode(const char* codeName, const uint8_t* bytes, int32_t length, int32_t argCount, int32_t localCount,
             int32_t codeFlags) {
    RValue_SetUndefined(&constant);
    constant.kind = VALUE_UNSET;
    if (codeName) {
        const size_t n = std::strlen(codeName) + 1;
        m_nameCopy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
        if (m_nameCopy) std::memcpy(m_nameCopy, codeName, n);
        name = m_nameCopy;
    }
    args = argCount;
    locals = localCount;
    flags = codeFlags;
    if (bytes && length > 0) {
        code = new VMBuffer;
        code->data = static_cast<uint8_t*>(MemoryManager::Alloc(length, __FILE__, __LINE__, false));
        if (code->data) {
            std::memcpy(code->data, bytes, length);
            code->size = length;
            code->ownsData = true;
        }
    }
}

CCode::~CCode() {
    delete code;
    delete debugInfo;
    RValue_Free(&constant);
    MemoryManager::Free(m_nameCopy);
}

TWObjectBase* CCode_GetStaticStruct(CCode* code) {
    if (!code) return nullptr;
    if (!code->staticStruct) {
        code->staticStruct = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        if (code->staticStruct) {
            code->staticStruct->className = "[[Method]]";
            GC_AddRoot(code->staticStruct);
        }
    }
    return code->staticStruct;
}

CScript* Script_Get(int index) { return index >= 0 && index < g_ScriptCount ? g_Scripts[index] : nullptr; }

bool Script_Exists(int id) {
    if (id >= 100000) id -= 100000;
    return Script_Get(id) != nullptr;
}

int Script_Count() { return g_ScriptCount; }

void Script_SetTable(CScript** scripts, int count) {
    g_Scripts = scripts;
    g_ScriptCount = scripts ? count : 0;
}

void Code_SetStringTable(const char* const* texts, int count) {
    g_Strings = texts;
    g_StringCount = texts ? count : 0;
}

const char* Code_GetString(int index) { return index >= 0 && index < g_StringCount ? g_Strings[index] : nullptr; }
