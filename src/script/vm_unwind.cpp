#include "script/vm_unwind.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "script/bytecode.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/value.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "script/vm_internal.h"

namespace {

// What an operand stack entry is to whoever releases it. The opaque kinds are entries whose
// owner the code does not say (a bitwise copy, a text that may or may not have been made):
// they keep their size and are never released.
enum class Kind : uint8_t { Plain, String, Opaque8, Var, Opaque16, With };

int SizeOf(Kind k) {
    switch (k) {
    case Kind::Var: case Kind::Opaque16: return 16;
    case Kind::With: return 32;
    default: return 8;
    }
}

// An entry, with the int32 it holds when the code pushed a constant (instance kinds of
// references and with-blocks, the handler offsets of a try).
struct Entry {
    Kind kind;
    bool known;
    int32_t value;
};
using Shape = std::vector<Entry>;  // the entry next to the local cells first

Entry Make(Kind k) { return Entry{k, false, 0}; }
Entry Constant(Kind k, int32_t v) { return Entry{k, true, v}; }

bool SameKinds(const Shape& a, const Shape& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind) return false;
    return true;
}

int BytesOf(const Shape& s) {
    int bytes = 0;
    for (const Entry& e : s) bytes += SizeOf(e.kind);
    return bytes;
}

// The entry a data type pushes (none for the types without one).
std::optional<Entry> EntryOfType(int type) {
    switch (type & 15) {
    case 0: case 1: case 2: case 3: case 4: case 15: return Make(Kind::Plain);
    case 6: case 7: return Make(Kind::String);
    case 5: return Make(Kind::Var);
    default: return std::nullopt;
    }
}

// Takes `bytes` off the top, whole entries only.
bool PopBytes(Shape& s, int bytes) {
    while (bytes > 0) {
        if (s.empty() || SizeOf(s.back().kind) > bytes) return false;
        bytes -= SizeOf(s.back().kind);
        s.pop_back();
    }
    return true;
}

// Takes the one entry of a data type (nothing for a type without an entry).
bool PopType(Shape& s, int type, Entry* taken = nullptr) {
    const int size = VM_StackSize(type);
    if (size == 0) return true;
    if (s.empty() || SizeOf(s.back().kind) != size) return false;
    if (taken) *taken = s.back();
    s.pop_back();
    return true;
}

bool PopVars(Shape& s, int count, std::vector<Entry>* taken = nullptr) {
    for (int i = 0; i < count; ++i) {
        Entry e{};
        if (!PopType(s, 5, &e)) return false;
        if (taken) taken->push_back(e);  // the top first
    }
    return true;
}

// The entries a variable reference takes: its instance kind when the stack holds it (a
// constant the code pushed, or the shape is not certain), its index, then the struct (-9) or
// the container and key (-10).
bool PopReference(Shape& s, uint32_t word, uint32_t ref, bool hasRef) {
    int kind = VM_Immediate(word);
    if (hasRef) {
        if (!(ref & VM_VARREF_KIND_IMMEDIATE)) {
            if (s.empty() || s.back().kind != Kind::Plain || !s.back().known) return false;
            kind = s.back().value;
            s.pop_back();
        }
        if (ref & VM_VARREF_RELATIVE_ID) kind += 100000;
        if (!(ref & VM_VARREF_NO_INDEX) && !PopType(s, 2)) return false;
    }
    if (kind == -9) return PopVars(s, 1);
    if (kind == -10) return PopVars(s, 2);
    return true;
}

bool IsTextType(int t) { return t == 6 || t == 7; }
bool IsObjectModel(uint32_t word) { return ((word >> 8) & 0x0F) != 0; }
// Whether a typed binary instruction that goes on leaves a text it made: add of two texts
// joins them; mul of a text (the top) by a real or int32 count repeats it. Every other typed
// pair with a text either gives a number or raises an error.
bool TextResult(int slot, int t1, int t2) {
    constexpr int kMul = 8, kAdd = 12;
    if (slot == kAdd) return IsTextType(t1) && IsTextType(t2);
    if (slot == kMul) return IsTextType(t1) && (t2 == 0 || t2 == 1 || t2 == 2 || t2 == 15);
    return false;
}

struct Instruction {
    uint32_t word;
    uint32_t operand;  // the first four operand bytes (0 when none)
    bool hasOperand;
    int32_t offset;
};

// Where the shape goes from one instruction.
class Successors {
public:
    virtual ~Successors() = default;
    virtual void Next(const Shape& s) = 0;
    virtual void At(int32_t codeOffset, const Shape& s) = 0;
};

// Runs one instruction over the shape: its operands come off, then (unless `operandsOnly`)
// its results go on and its successors receive the shape. False when the shape cannot be
// told; an instruction that always raises an error has no successor.
bool Transfer(const Instruction& in, Shape& s, bool operandsOnly, Successors* next) {
    const uint32_t word = in.word;
    const int t1 = VM_Type1(word), t2 = VM_Type2(word);
    const int slot = VM_HandlerSlot(word);
    const int32_t branchTarget = in.offset + VM_BranchOffset(word) * 4;
    auto push = [&](std::optional<Entry> e) {
        if (e) s.push_back(*e);
    };
    switch (slot) {
    case 0:  // push
        if (t1 != 5) {
            if (operandsOnly) return true;
            std::optional<Entry> e = EntryOfType(t1);
            if (e && t1 == 2 && in.hasOperand) e = Constant(Kind::Plain, static_cast<int32_t>(in.operand));
            if (e && t1 == 15) e = Constant(Kind::Plain, VM_Immediate(word));
            push(e);
            break;
        }
        if (!PopReference(s, word, in.operand, in.hasOperand)) return false;
        if (operandsOnly) return true;
        s.push_back(Make(Kind::Var));
        break;
    case 1: case 2: case 3:  // pushl, pushg, pushb
        if (operandsOnly) return true;
        s.push_back(Make(Kind::Var));
        break;
    case 4:  // pushi
        if (operandsOnly) return true;
        s.push_back(Constant(Kind::Plain, VM_Immediate(word)));
        break;
    case 5: {  // pop
        const int valueBytes = t2 == 8 ? 0 : VM_StackSize(t2);
        if (valueBytes == 0 && t2 != 8) {
            // A value type a store refuses: an error once the reference above it is taken.
            if (t1 != 5) return false;
            return operandsOnly ? PopReference(s, word, in.operand, in.hasOperand) : true;
        }
        if (t1 == 5) {
            if (!PopReference(s, word, in.operand, in.hasOperand) || !PopBytes(s, valueBytes)) return false;
        } else if (t1 == 0 || t1 == 2 || t1 == 3 || t1 == 4 || t1 == 6) {
            if (!PopBytes(s, valueBytes) || !PopReference(s, word, in.operand, in.hasOperand)) return false;
        } else {
            return true;  // a malformed order: an error, its operands untouched
        }
        if (operandsOnly) return true;
        break;
    }
    case 6: {  // dup and swap
        if (operandsOnly) return true;
        const int size = VM_StackSize(t1);
        const uint32_t imm = word & 0xFFFFu;
        if (imm & 0x8000u) {
            if (t1 != 2 && t1 != 5) return true;  // an error
            const int d = static_cast<int>(imm & 0x7FFu), c = static_cast<int>((imm >> 11) & 0xFu);
            Shape top;
            Shape below;
            Shape rest = s;
            auto take = [&](int bytes, Shape* out) {
                while (bytes > 0) {
                    if (rest.empty() || SizeOf(rest.back().kind) > bytes) return false;
                    bytes -= SizeOf(rest.back().kind);
                    out->insert(out->begin(), rest.back());
                    rest.pop_back();
                }
                return true;
            };
            if (!take(d * size, &top) || !take(c * size, &below)) return false;
            rest.insert(rest.end(), top.begin(), top.end());
            rest.insert(rest.end(), below.begin(), below.end());
            s = std::move(rest);
            break;
        }
        const int bytes = (static_cast<int>(imm & 0x7FFFu) + 1) * size;
        Shape copied;
        int left = bytes;
        for (size_t i = s.size(); left > 0; --i) {
            if (i == 0 || SizeOf(s[i - 1].kind) > left) return false;
            Entry e = s[i - 1];
            left -= SizeOf(e.kind);
            // Only a copy of a variable as a variable, or of a text as a text, is its own.
            if (e.kind == Kind::Var && t1 != 5) e.kind = Kind::Opaque16;
            else if (e.kind == Kind::String && !IsTextType(t1)) e.kind = Kind::Opaque8;
            else if (e.kind == Kind::With) return false;
            copied.insert(copied.begin(), e);
        }
        s.insert(s.end(), copied.begin(), copied.end());
        break;
    }
    case 7: {  // conv
        if (IsObjectModel(word)) {
            if (!PopType(s, t1)) return false;
            if (operandsOnly) return true;
            s.push_back(Make(Kind::Var));
            break;
        }
        if (t1 == 5 && t2 == 5) {
            if (operandsOnly) return PopType(s, 5);
            break;
        }
        Entry from{};
        if (!PopType(s, t1, &from)) return false;
        if (operandsOnly) return true;
        std::optional<Entry> e = EntryOfType(t2);
        if (e && from.known && t1 == 2 && (t2 == 5 || t2 == 2)) e = Constant(e->kind, from.value);
        push(e);
        break;
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: {
        if (!PopType(s, t1) || !PopType(s, t2)) return false;
        if (operandsOnly) return true;
        const bool objectModel = IsObjectModel(word) && slot != 10;
        if (objectModel || t1 == 5 || t2 == 5) s.push_back(Make(Kind::Var));
        else if (TextResult(slot, t1, t2)) s.push_back(Make(Kind::String));  // a text made here
        else if (IsTextType(t1) || IsTextType(t2)) s.push_back(Make(Kind::Opaque8));  // a text or a number
        else s.push_back(Make(Kind::Plain));
        break;
    }
    case 17: case 18: {  // neg, not
        if (IsObjectModel(word)) {
            if (!PopType(s, t1)) return false;
            if (operandsOnly) return true;
            s.push_back(Make(slot == 18 && ((word >> 8) & 0x0F) == 1 ? Kind::Plain : Kind::Var));
            break;
        }
        if (!EntryOfType(t1)) return true;  // an error
        if (!PopType(s, t1)) return false;
        if (operandsOnly) return true;
        s.push_back(Make(t1 == 5 ? Kind::Var : Kind::Plain));  // a text becomes a number
        break;
    }
    case 21:  // set
        if (VM_CompareKind(word) < 1) return operandsOnly ? PopType(s, t1) && PopType(s, t2) : true;  // an error
        if (!PopType(s, t1) || !PopType(s, t2)) return false;
        if (operandsOnly) return true;
        s.push_back(Make(Kind::Plain));
        break;
    case 22:  // b
        if (operandsOnly) return true;
        next->At(branchTarget, s);
        return true;
    case 23: case 24:  // bt, bf
        if (!PopType(s, 2)) return false;
        if (operandsOnly) return true;
        next->At(branchTarget, s);
        break;
    case 25: {  // call
        const int argc = static_cast<int>(word & 0xFFFF);
        if (t1 == 5) {
            if (!PopVars(s, 2) || !PopVars(s, argc)) return false;
        } else if (t1 == 2) {
            std::vector<Entry> args;
            if (!PopVars(s, argc, &args)) return false;
            if (operandsOnly) return true;
            const int32_t index = static_cast<int32_t>(in.operand);
            const CodeFunctionEntry* entry = nullptr;
            TRoutine callback = nullptr;
            int declared = 0;
            if (in.hasOperand && index >= 0 && index < Code_Function_Count()) Code_Function_GetInfo(index, &entry, &callback, &declared);
            // A try: its catch and finally blocks start with the thrown value where the
            // arguments were.
            if (entry && entry->name == "@@try_hook@@" && argc == 2) {
                Shape handler = s;
                handler.push_back(Make(Kind::Var));
                for (const Entry& offset : args) {
                    if (!offset.known) return false;
                    if (offset.value != -1) next->At(offset.value, handler);
                }
            }
        } else {
            return true;  // an error
        }
        if (operandsOnly) return true;
        s.push_back(Make(Kind::Var));
        break;
    }
    case 26: {  // pushenv
        if (word & VM_PUSHENV_STRUCT) {
            if (!PopVars(s, 1)) return false;
        } else {
            Entry target{};
            if (!PopType(s, 2, &target) || !target.known) return false;
            if (target.value == -5 || target.value == -7) return true;  // an error
            if (target.value == -9 && !PopVars(s, 1)) return false;
        }
        if (operandsOnly) return true;
        next->At(branchTarget, s);  // no instance: past the block
        s.push_back(Make(Kind::With));
        break;
    }
    case 27: {  // popenv
        if (s.empty() || s.back().kind != Kind::With) return false;
        if (operandsOnly) return true;
        if (((word >> 16) & 0xFF) != VM_POPENV_EXIT_TYPES) next->At(branchTarget, s);  // the next instance
        s.pop_back();
        break;
    }
    case 28:  // ret: nothing follows, whatever the shape (code that never runs may return anything)
        return !operandsOnly || t1 == 15 || PopType(s, t1);
    case 29:  // exit
        return true;
    case 30:  // popz
        if (!PopType(s, t1)) return false;
        if (operandsOnly) return true;
        break;
    case 31:  // the break group
        switch (VM_Immediate(word)) {
        case -1: case -7: case -8: case -9:
            if (operandsOnly) return true;
            break;
        case -2: case -4:
            if (!PopType(s, 2) || !PopVars(s, 1)) return false;
            if (operandsOnly) return true;
            s.push_back(Make(Kind::Var));
            break;
        case -3:
            if (!PopType(s, 2) || !PopVars(s, 2)) return false;
            if (operandsOnly) return true;
            break;
        case -5:
            if (!PopType(s, 2)) return false;
            if (operandsOnly) return true;
            break;
        case -6: case -10:
            if (operandsOnly) return true;
            s.push_back(Make(Kind::Plain));
            break;
        default:
            return true;  // an error: nothing taken, nothing follows
        }
        break;
    default:
        return false;
    }
    next->Next(s);
    return true;
}

// The shapes before every instruction of a buffer run from one entry point (one spare
// record past the last instruction: the end of the code).
struct Analysis {
    const VMBuffer* buf = nullptr;
    int32_t entryOffset = 0;
    bool certain = false;
    std::vector<std::optional<Shape>> before;
};

Instruction InstructionAt(const VMBuffer* buf, int index) {
    Instruction in{};
    in.offset = buf->vmOps[index].offset;
    in.word = VM_UnpatchedWord(buf->data + in.offset);
    in.hasOperand = VM_HasOperand(in.word) && in.offset + 8 <= buf->size;
    in.operand = in.hasOperand ? VM_Read<uint32_t>(buf->data + in.offset + 4) : 0;
    return in;
}

int InstructionCount(const VMBuffer* buf) {
    int count = 0;
    while (buf->vmOps[count].offset < buf->size) ++count;
    return count;
}

class Worklist final : public Successors {
public:
    Worklist(const VMBuffer* buf, Analysis* a) : buf_(buf), a_(a) {}
    void Next(const Shape& s) override { Enter(current + 1, s); }
    void At(int32_t offset, const Shape& s) override {
        if (offset < 0 || offset >= buf_->size) return;  // a branch out of the code ends it
        const int32_t index = buf_->offsetToIndex[offset / 4];
        if (index < 0) return;  // into an instruction: ends the code
        Enter(index, s);
    }
    void Enter(int index, const Shape& s) {
        if (!a_->certain) return;
        std::optional<Shape>& at = a_->before[index];
        if (!at) {
            at = s;
            pending.push_back(index);
            return;
        }
        if (!SameKinds(*at, s)) {
            a_->certain = false;
            return;
        }
        bool changed = false;
        for (size_t i = 0; i < s.size(); ++i) {
            Entry& e = (*at)[i];
            if (e.known && (!s[i].known || s[i].value != e.value)) {
                e.known = false;
                changed = true;
            }
        }
        if (changed) pending.push_back(index);
    }
    int current = 0;
    std::vector<int> pending;

private:
    const VMBuffer* buf_;
    Analysis* a_;
};

// A shape deeper than this is taken for a loop that keeps pushing: not certain.
constexpr size_t kMaxEntries = 1u << 16;

void Analyse(VMBuffer* buf, int32_t entryOffset, Analysis* a) {
    a->buf = buf;
    a->entryOffset = entryOffset;
    a->certain = false;
    a->before.clear();
    if (!VM_PrepareBuffer(buf) || entryOffset < 0 || entryOffset >= buf->size) return;
    const int32_t entry = entryOffset == 0 ? 0 : buf->offsetToIndex[entryOffset / 4];
    if (entry < 0) return;
    const int count = InstructionCount(buf);
    a->before.assign(static_cast<size_t>(count) + 1, std::nullopt);
    a->certain = true;
    Worklist list(buf, a);
    list.Enter(entry, Shape{});
    while (a->certain && !list.pending.empty()) {
        const int index = list.pending.back();
        list.pending.pop_back();
        if (index >= count) continue;  // the end of the code
        Shape s = *a->before[index];
        if (s.size() > kMaxEntries) {
            a->certain = false;
            break;
        }
        list.current = index;
        if (!Transfer(InstructionAt(buf, index), s, false, &list)) a->certain = false;
    }
}

// The entries left below the cells of a frame stopped before `index`: without the operands
// of the instruction there (`innermost`), or without the result of the call that returns
// there. Empty optional: not certain.
std::optional<Shape> ShapeBelow(const Analysis& a, int index, bool innermost) {
    if (!a.certain || index < 0 || static_cast<size_t>(index) >= a.before.size() || !a.before[index]) return std::nullopt;
    Shape s = *a.before[index];
    if (innermost) {
        if (static_cast<size_t>(index) + 1 >= a.before.size()) return s;  // the end of the code
        struct None final : Successors {
            void Next(const Shape&) override {}
            void At(int32_t, const Shape&) override {}
        } none;
        if (!Transfer(InstructionAt(a.buf, index), s, true, &none)) return std::nullopt;
        return s;
    }
    if (s.empty() || s.back().kind != Kind::Var) return std::nullopt;
    s.pop_back();
    return s;
}

void ReleaseEntry(const Entry& e, uint8_t* at) {
    switch (e.kind) {
    case Kind::Var:
        RValue_Free(VM_Var(at));
        RValue_SetUndefined(VM_Var(at));
        break;
    case Kind::String:
        if (RefString* text = VM_Read<RefString*>(at)) RefString_Release(text);
        VM_Write<RefString*>(at, nullptr);
        break;
    case Kind::With: {
        // The with-record: saved self and other, then the list of instances still to run.
        void* list = VM_Read<void*>(at + 16);
        MemoryManager::Free(list);
        VM_Write<void*>(at + 16, nullptr);
        break;
    }
    default:
        break;
    }
}

const Analysis& AnalysisOf(std::vector<Analysis>* cache, VMBuffer* buf, int32_t entryOffset) {
    for (const Analysis& a : *cache)
        if (a.buf == buf && a.entryOffset == entryOffset) return a;
    cache->emplace_back();
    Analyse(buf, entryOffset, &cache->back());
    return cache->back();
}

}  // namespace

void VM_ReleaseTemporaries(VMExecState* st, const VMFrameRecord* handlerFrame, int32_t resumeFromEnd) {
    if (!st || !st->stack) return;
    std::vector<Analysis> cache;
    VMFrameRecord* frame = st->frame;
    CCode* code = st->code;
    int argc = st->argCount;
    int frames = st->depth;
    int index = -1;
    if (st->buffer && st->buffer->offsetToIndex && st->executing >= 0 && st->executing < st->buffer->size)
        index = st->buffer->offsetToIndex[st->executing / 4];
    const uint8_t* calleeArgsEnd = nullptr;
    bool innermost = true;
    const uint8_t* const blockEnd = st->stack + st->stackSize;
    while (frame && code && frame->marker == VM_FRAME_MARKER) {
        VMBuffer* buf = code->code;
        if (buf && index >= 0 && VM_PrepareBuffer(buf)) {
            uint8_t* cells = reinterpret_cast<uint8_t*>(frame) - static_cast<ptrdiff_t>(buf->localCellCount) * 8;
            const std::optional<Shape> s = ShapeBelow(AnalysisOf(&cache, buf, code->offset), index, innermost);
            // A caller's entries end where its callee's arguments begin.
            const bool meets = s && (innermost || cells - BytesOf(*s) == calleeArgsEnd);
            if (meets && cells - BytesOf(*s) >= st->stack && cells <= blockEnd) {
                // The catching frame keeps what it had pushed before its try.
                const uint8_t* keep = frame == handlerFrame ? blockEnd - resumeFromEnd : cells;
                uint8_t* at = cells;
                for (const Entry& e : *s) {
                    at -= SizeOf(e.kind);
                    if (at < keep) ReleaseEntry(e, at);
                }
            }
        }
        if (frame == handlerFrame || frames <= 0 || !frame->savedCode) break;
        calleeArgsEnd = reinterpret_cast<const uint8_t*>(frame + 1) + static_cast<ptrdiff_t>(argc) * 16;
        argc = frame->savedArgCount;
        code = frame->savedCode;
        index = frame->savedIndex;
        frame = VM_FrameFromEnd(st, frame->prevFrameFromEnd);
        --frames;
        innermost = false;
    }
}


bool VM_ReleaseLeftovers(VMExecState* st, uint8_t* top) {
    if (!st || !st->stack || !st->frame || !st->code) return false;
    VMBuffer* buf = st->code->code;
    if (!buf || !VM_PrepareBuffer(buf)) return false;
    uint8_t* cells = reinterpret_cast<uint8_t*>(st->frame) - static_cast<ptrdiff_t>(buf->localCellCount) * 8;
    if (top >= cells) return true;
    if (top < st->stack) return false;
    int index = -1;
    if (st->executing >= buf->size) index = InstructionCount(buf);  // the end of the code
    else if (st->executing >= 0 && buf->offsetToIndex) index = buf->offsetToIndex[st->executing / 4];
    Analysis a;
    Analyse(buf, st->code->offset, &a);
    const std::optional<Shape> s = ShapeBelow(a, index, true);
    // Only a shape that ends exactly where the stack does says what each entry is.
    if (!s || cells - BytesOf(*s) != top) return false;
    uint8_t* at = cells;
    for (const Entry& e : *s) {
        at -= SizeOf(e.kind);
        ReleaseEntry(e, at);
    }
    return true;
}
