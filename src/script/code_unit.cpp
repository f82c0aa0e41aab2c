/*
 * Builds code units from the loader's code entries, keeps them on a global list, and turns
 * bytecode into per-instruction handler ids plus a map from byte offset to instruction index. A
 * CCode wraps an entry's bytes in a VMBuffer without copying them; pre-decoding is a separate
 * step, done when Predecode is called on the buffer. Predecode looks in a cache keyed by code
 * address and size, and calls Build on a miss. The buffers hold the shared result and the cache
 * only watches it, so FreePredecode or destruction of the last holder releases the arrays.
 */
#include "script/code_unit.h"

#include <cstring>
#include <unordered_map>

#include "core/memory_manager.h"
#include "script/bytecode.h"
#include "script/game_code.h"
#include "script/vm_debug.h"
#include "script/vm_unwind.h"

namespace {

CCode* g_Head = nullptr;
int g_Count = 0;
CodeDebugLookup g_DebugLookup;

struct CacheKey {
    const uint8_t* data;
    int size;
    bool operator==(const CacheKey& o) const { return data == o.data && size == o.size; }
};
struct CacheKeyHash {
    size_t operator()(const CacheKey& k) const
    {
        return std::hash<const void*>()(k.data) ^ (static_cast<size_t>(k.size) * 0x9E3779B97F4A7C15ull);
    }
};
// Weak entries: a pre-decoding dies with its last buffer; a dead entry is replaced on the
// next miss and pruned when the table grows.
std::unordered_map<CacheKey, std::weak_ptr<const VMPredecoded>, CacheKeyHash> g_Cache;

uint32_t WordAt(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Two passes with the same step rule: the first counts the instructions that fit whole, the second
// fills the arrays. With 10 bytes holding "popz" (4) and an int "push" (8), the second would end
// at 12, so count is 1, handlers is {30, None} and offsetToIndex is {0, -1, -1}.
std::shared_ptr<const VMPredecoded> Build(const uint8_t* code, int size)
{
    auto p = std::make_shared<VMPredecoded>();
    uint32_t length = size > 0 ? static_cast<uint32_t>(size) : 0;
    int count = 0;
    for (uint32_t o = 0; o + 4 <= length;) {
        uint32_t w = VM_UnpatchedWord(code + o);
        uint32_t step = 4 + (VM_HasOperand(w) ? VM_OperandSize(VM_Type1(w)) : 0);
        if (o + step > length) break;
        ++count;
        o += step;
    }
    p->handlers.assign(count + 1, static_cast<uint8_t>(VMHandlerId::None));
    p->offsetToIndex.assign(length / 4 + 1, -1);
    int i = 0;
    for (uint32_t o = 0; i < count; ++i) {
        // A breakpoint's word keeps its own handler (the break) and the size of the word it
        // replaced.
        uint32_t w = WordAt(code + o);
        const uint32_t unpatched = VM_UnpatchedWord(code + o);
        bool has = VM_HasOperand(unpatched);
        uint32_t step = 4 + (has ? VM_OperandSize(VM_Type1(unpatched)) : 0);
        // The patched word may have the operand bit where the replaced one had none; the step test
        // then keeps this read from passing the end of the code.
        uint32_t operand = VM_HasOperand(w) && step >= 8 ? WordAt(code + o + 4) : 0;
        p->offsetToIndex[o / 4] = i;
        p->handlers[i] = static_cast<uint8_t>(VM_ChooseHandler(w, operand));
        o += step;
    }
    return p;
}

} // namespace

VMHandlerId VM_ChooseHandler(uint32_t word, uint32_t operand)
{
    int op = (word >> 24) & 0x1F;
    int t1 = VM_Type1(word), t2 = VM_Type2(word);
    // Matches 0x4555FFF9: "pop" with both types variable, instance kind local (-7) and a reference
    // operand.
    if (op == 5 && t1 == 5 && t2 == 5 && VM_Immediate(word) == -7 && VM_HasOperand(word)) return VMHandlerId::PopLocal;
    // 0x52 is type 2 variable (5) above type 1 int (2), so this takes "conv.i.v" with bits 8-11
    // clear.
    if (op == 7 && (word & 0xF00) == 0 && ((word >> 16) & 0xFF) == 0x52) return VMHandlerId::ConvIntToVar;
    if (op == 25 && t1 == 2 && VM_HasOperand(word)) {
        int32_t f = static_cast<int32_t>(operand);
        // 499999 takes the script from its first argument; 500000 and above are extension
        // functions: both keep the general call handler.
        if (f >= 100000 && f < 500000 && f != 499999) return VMHandlerId::CallScriptDirect;
        if (f >= 0 && f < 100000) return VMHandlerId::CallBuiltin;
    }
    return static_cast<VMHandlerId>(VM_HandlerSlot(word));
}

VMBuffer::~VMBuffer()
{
    FreePredecode();
    VM_FreeUnwindShapes(this);
    MemoryManager::Free(vmOps);
    MemoryManager::Free(localCellIds);
    MemoryManager::Free(callSites);
    MemoryManager::Free(fieldCaches);
    if (ownsData && data) MemoryManager::Free(data);
}

// Does nothing while handlers is set. After the bytes change, a fresh decoding is built only once
// each buffer sharing the old one has let go of it.
void VMBuffer::Predecode()
{
    if (handlers) return;
    CacheKey key{data, size};
    auto it = g_Cache.find(key);
    std::shared_ptr<const VMPredecoded> p;
    if (it != g_Cache.end()) p = it->second.lock();
    if (!p) {
        p = Build(data, size);
        // Sweeps at sizes 128, 192 and so on, so that a miss rarely pays for a walk over the whole
        // table.
        if (g_Cache.size() > 64 && g_Cache.size() % 64 == 0) std::erase_if(g_Cache, [](const auto& e) { return e.second.expired(); });
        g_Cache[key] = p;
    }
    predecoded_ = p;
    handlers = p->handlers.data();
    offsetToIndex = p->offsetToIndex.data();
}

void VMBuffer::FreePredecode()
{
    VM_FreeUnwindShapes(this);
    if (!predecoded_) return;
    CacheKey key{data, size};
    // Must come before the expired test below, since this buffer's own reference would keep the
    // entry alive.
    predecoded_.reset();
    handlers = nullptr;
    offsetToIndex = nullptr;
    auto it = g_Cache.find(key);
    if (it != g_Cache.end() && it->second.expired()) g_Cache.erase(it);
}

int VMBuffer_CacheSize()
{
    int n = 0;
    for (const auto& e : g_Cache)
        if (!e.second.expired()) ++n;
    return n;
}

// Affects only units constructed afterwards; the constructor stores what the lookup returns.
void Code_SetDebugLookup(const CodeDebugLookup& lookup) { g_DebugLookup = lookup; }

CCode::CCode(int codeIndex, bool flag)
{
    // Bit 31 of codeIndex is a flag, not part of the index: 0x80000005 gives index 5, and the bit
    // is put back into flags below.
    index = codeIndex & 0x7FFFFFFF;
    const CodeEntry* e = Code_GetEntry(index);
    if (e) {
        code = new VMBuffer();
        name = e->name;
        code->data = e->bytecode;
        code->size = static_cast<int>(e->length);
        if (GameCode_IsVersion15()) {
            code->locals = e->locals;
            code->argWord = e->argWord;
            locals = e->locals;
            // The low 13 bits are the argument count and the rest are flags: 0x2003 gives args 3
            // and flags 1.
            args = e->argWord & 0x1FFF;
            offset = static_cast<int>(e->blockOffset);
            flags = e->argWord >> 13;
        }
        flags |= static_cast<int>(static_cast<uint32_t>(codeIndex) & 0x80000000u);
        if (g_DebugLookup.source) source = g_DebugLookup.source(index);
        uint32_t words = 0;
        const uint8_t* rec = g_DebugLookup.record ? g_DebugLookup.record(index, &words) : nullptr;
        if (rec) {
            debugInfo = new VMBuffer();
            // ownsData stays false, so deleting debugInfo leaves the record alone.
            debugInfo->data = const_cast<uint8_t*>(rec);
            debugInfo->size = static_cast<int>(words * 4);
        }
    } else {
        source = "";
    }
    lineSource = source;
    kind = flag ? 2 : 1;
    next = g_Head;
    if (g_Head) g_Head->prev = this;
    g_Head = this;
    ++g_Count;
}

CCode::~CCode()
{
    // An unlisted unit touches neither its neighbours nor the count, so both must already be right
    // without it.
    if (!unlisted) {
        if (prev) prev->next = next; else if (g_Head == this) g_Head = next;
        if (next) next->prev = prev;
        --g_Count;
    }
    delete code;
    delete debugInfo;
}

CCode* Code_ListHead() { return g_Head; }
int Code_ListCount() { return g_Count; }
