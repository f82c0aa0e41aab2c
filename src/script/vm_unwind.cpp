#include "script/vm_unwind.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>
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
#include "script/vm_shape.h"

using vmshape::BytesOf;
using vmshape::Entry;
using vmshape::Instruction;
using vmshape::Kind;
using vmshape::Shape;
using vmshape::ShapeNodes;
using vmshape::SizeOf;
using vmshape::Successors;
using vmshape::Transfer;

namespace {

vmshape::Work g_work;

// The shapes before the instructions an entry point reaches (index `count`: the end of the
// code). Functions sharing one long block each have an entry into it and reach only their
// own part, so only what is reached is kept: a slot for every instruction of the block, per
// entry, grew with entries times the block.
struct Analysis {
    const VMBuffer* buf = nullptr;
    int32_t entryOffset = 0;
    int count = 0;
    bool certain = false;
    ShapeNodes shapes;
    std::vector<std::pair<int32_t, int32_t>> before;  // instruction index, top node; sorted by index

    std::optional<Shape> At(int index) const {
        auto it = std::lower_bound(before.begin(), before.end(), index,
                                   [](const std::pair<int32_t, int32_t>& p, int i) { return p.first < i; });
        if (it == before.end() || it->first != index) return std::nullopt;
        return shapes.Read(it->second);
    }
};

// While the entry's code is worked out: the top node of each instruction reached.
using Reached = std::unordered_map<int32_t, int32_t>;

Instruction InstructionAt(const VMBuffer* buf, int index) {
    Instruction in{};
    in.offset = buf->vmOps[index].offset;
    in.word = VM_UnpatchedWord(buf->data + in.offset);
    in.hasOperand = VM_HasOperand(in.word) && in.offset + 8 <= buf->size;
    in.operand = in.hasOperand ? VM_Read<uint32_t>(buf->data + in.offset + 4) : 0;
    in.heldTarget = buf->vmOps[index].aux == VM_AUX_HELD_TARGET && VM_HandlerSlot(in.word) == 26;
    switch (buf->vmOps[index].aux) {
    case VM_AUX_REF_PLAIN: in.refForm = vmshape::RefForm::Plain; break;
    case VM_AUX_REF_STRUCT: in.refForm = vmshape::RefForm::Struct; break;
    case VM_AUX_REF_KEYED: in.refForm = vmshape::RefForm::Keyed; break;
    default: break;
    }
    return in;
}

int InstructionCount(const VMBuffer* buf) {
    int count = 0;
    while (buf->vmOps[count].offset < buf->size) ++count;
    return count;
}

class Worklist final : public Successors {
public:
    Worklist(const VMBuffer* buf, Analysis* a, Reached* reached) : buf_(buf), a_(a), reached_(reached) {}
    void Next(const Shape& s) override { Enter(current + 1, s); }
    void At(int32_t offset, const Shape& s) override {
        if (offset < 0 || offset >= buf_->size) return;  // a branch out of the code ends it
        const int32_t index = buf_->offsetToIndex[offset / 4];
        if (index < 0) return;  // into an instruction: ends the code
        meets_.insert(index);
        Enter(index, s);
    }
    void Enter(int index, const Shape& s) {
        if (!a_->certain) return;
        // The shape as the entries it changed over the current one's nodes.
        const int32_t incoming = a_->shapes.Add(s, currentTop);
        auto [it, added] = reached_->try_emplace(index, incoming);
        if (added) {
            pending.push(index);
            return;
        }
        // Reached so far only from the instruction before it, whose shape only ever loses
        // values: the latest shape is the place's (a join there read the code straight after
        // a loop its length times the depth of what the loop's start lost).
        if (meets_.count(index) == 0) {
            if (it->second == incoming) return;
            it->second = incoming;
            pending.push(index);
            return;
        }
        switch (a_->shapes.JoinCounted(&it->second, &changes_[index], incoming)) {
        case ShapeNodes::Joined::Apart:
            a_->certain = false;
            return;
        case ShapeNodes::Joined::Same:
            return;
        case ShapeNodes::Joined::Changed:
            pending.push(index);
            return;
        }
    }
    int current = 0;
    // The shape before `current`, which its successors' shapes mostly share.
    int32_t currentTop = ShapeNodes::kEmpty;
    // Lowest index first: a join is worked out once the branches before it that reach it have
    // been, not again for each of them (the last one pushed first worked the code after a chain
    // of joins out once per join before it, each pass taking every shape again).
    std::priority_queue<int, std::vector<int>, std::greater<int>> pending;

private:
    const VMBuffer* buf_;
    Analysis* a_;
    Reached* reached_;
    std::unordered_map<int32_t, ShapeNodes::Changes> changes_;  // see ShapeNodes::JoinCounted
    std::unordered_set<int32_t> meets_;  // a branch, a with-block or a try's handler lands here
};

// A shape deeper than this is taken for a loop that keeps pushing: not certain.
constexpr size_t kMaxEntries = 1u << 16;

int g_analyses = 0;

void Analyse(VMBuffer* buf, int32_t entryOffset, Analysis* a) {
    ++g_analyses;
    g_work = vmshape::Work{};
    a->buf = buf;
    a->entryOffset = entryOffset;
    a->certain = false;
    a->before.clear();
    a->shapes.nodes.clear();
    a->shapes.worked = 0;
    if (!VM_PrepareBuffer(buf) || entryOffset < 0 || entryOffset >= buf->size) return;
    const int32_t entry = entryOffset == 0 ? 0 : buf->offsetToIndex[entryOffset / 4];
    if (entry < 0) return;
    const int count = InstructionCount(buf);
    a->count = count;
    a->certain = true;
    Reached reached;
    Worklist list(buf, a, &reached);
    list.Enter(entry, Shape{});
    // One shape, moved from instruction to instruction by the entries that differ.
    Shape s;
    int32_t sTop = ShapeNodes::kEmpty;
    while (a->certain && !list.pending.empty()) {
        const int index = list.pending.top();
        while (!list.pending.empty() && list.pending.top() == index) list.pending.pop();  // one pass reads its latest shape
        if (index >= count) continue;  // the end of the code
        ++g_work.passes;
        list.currentTop = reached.at(index);
        if (a->shapes.DepthOf(list.currentTop) > kMaxEntries) {
            a->certain = false;
            break;
        }
        a->shapes.MoveTo(&s, &sTop, list.currentTop);
        list.current = index;
        if (!Transfer(InstructionAt(buf, index), s, false, &list)) a->certain = false;
        a->shapes.Settle(&s, &sTop);
    }
    g_work.worked = a->shapes.worked;
    g_work.made = static_cast<long long>(a->shapes.nodes.size());  // none is dropped before Compact
    if (!a->certain) {  // nothing of it is used: keep nothing
        std::vector<ShapeNodes::Node>().swap(a->shapes.nodes);
        return;
    }
    a->before.assign(reached.begin(), reached.end());
    std::sort(a->before.begin(), a->before.end());
    // Shapes taken again left their old nodes behind: only the last shape of each is kept.
    a->shapes.Compact(&a->before);
    a->shapes.nodes.shrink_to_fit();
    g_work.kept = static_cast<long long>(a->shapes.nodes.size());
}

// The entries left below the cells of a frame stopped before `index`: without the operands
// of the instruction there (`innermost`), or without the result of the call that returns
// there. Empty optional: not certain.
std::optional<Shape> ShapeBelow(const Analysis& a, int index, bool innermost) {
    std::optional<Shape> at = a.certain && index >= 0 && index <= a.count ? a.At(index) : std::nullopt;
    if (!at) return std::nullopt;
    Shape s = std::move(*at);
    if (innermost) {
        if (index >= a.count) return s;  // the end of the code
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

void ReleaseEntry(VMExecState* st, const Entry& e, uint8_t* at) {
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
        VM_FreeWithList(st, VM_Read<void*>(at + 16));
        VM_Write<void*>(at + 16, nullptr);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// The shapes of one buffer, one analysis per entry point, kept until the buffer's decoding
// goes. A loop that catches an error on every pass would otherwise work a long unit out again
// each time. The data and size it was made over are kept: a buffer given other code (code
// made at run time reuses nothing) starts afresh.
struct VMUnwindShapes {
    const uint8_t* data = nullptr;
    int size = 0;
    std::vector<std::unique_ptr<Analysis>> analyses;
};

void VM_FreeUnwindShapes(VMBuffer* buf) {
    if (!buf) return;
    delete buf->unwindShapes;
    buf->unwindShapes = nullptr;
}

namespace {

const Analysis* AnalysisOf(VMBuffer* buf, int32_t entryOffset) {
    VMUnwindShapes* shapes = buf->unwindShapes;
    if (shapes && (shapes->data != buf->data || shapes->size != buf->size)) {
        VM_FreeUnwindShapes(buf);
        shapes = nullptr;
    }
    if (!shapes) {
        shapes = new (std::nothrow) VMUnwindShapes;
        if (!shapes) return nullptr;
        shapes->data = buf->data;
        shapes->size = buf->size;
        buf->unwindShapes = shapes;
    }
    for (const std::unique_ptr<Analysis>& a : shapes->analyses)
        if (a->entryOffset == entryOffset) return a.get();
    auto a = std::unique_ptr<Analysis>(new (std::nothrow) Analysis);
    if (!a) return nullptr;
    Analyse(buf, entryOffset, a.get());
    shapes->analyses.push_back(std::move(a));
    return shapes->analyses.back().get();
}

}  // namespace

int VM_UnwindAnalysisCount() { return g_analyses; }
vmshape::Work VM_UnwindLastWork() { return g_work; }

void VM_ReleaseTemporaries(VMExecState* st, const VMFrameRecord* handlerFrame, int32_t resumeFromEnd) {
    if (!st || !st->stack) return;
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
            const Analysis* a = AnalysisOf(buf, code->offset);
            const std::optional<Shape> s = a ? ShapeBelow(*a, index, innermost) : std::nullopt;
            // A caller's entries end where its callee's arguments begin.
            const bool meets = s && (innermost || cells - BytesOf(*s) == calleeArgsEnd);
            if (meets && cells - BytesOf(*s) >= st->stack && cells <= blockEnd) {
                // The catching frame keeps what it had pushed before its try.
                const uint8_t* keep = frame == handlerFrame ? blockEnd - resumeFromEnd : cells;
                uint8_t* at = cells;
                for (const Entry& e : *s) {
                    at -= SizeOf(e.kind);
                    if (at < keep) ReleaseEntry(st, e, at);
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
    const Analysis* a = AnalysisOf(buf, st->code->offset);
    const std::optional<Shape> s = a ? ShapeBelow(*a, index, true) : std::nullopt;
    // Only a shape that ends exactly where the stack does says what each entry is.
    if (!s || cells - BytesOf(*s) != top) return false;
    uint8_t* at = cells;
    for (const Entry& e : *s) {
        at -= SizeOf(e.kind);
        ReleaseEntry(st, e, at);
    }
    return true;
}
