#include "script/vm_shape.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>

#include "script/bytecode.h"
#include "script/function_registry.h"
#include "script/vm_exceptions.h"
#include "script/vm_internal.h"

namespace vmshape {

int SizeOf(Kind k) {
    switch (k) {
    case Kind::Var: case Kind::Opaque16: return 16;
    case Kind::With: return 32;
    default: return 8;
    }
}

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

namespace {

Entry Make(Kind k) { return Entry{k, false, 0}; }
Entry Constant(Kind k, int32_t v) { return Entry{k, true, v}; }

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

// The kind the entry of a data type is when the code made it as that type.
Kind KindOfType(int type) {
    switch (type & 15) {
    case 5: return Kind::Var;
    case 6: case 7: return Kind::String;
    default: return Kind::Plain;
    }
}

// Takes the one entry of a data type (nothing for a type without an entry); the strict form
// takes it only as the kind that type makes.
bool PopType(Shape& s, bool strict, int type, Entry* taken = nullptr) {
    const int size = VM_StackSize(type);
    if (size == 0) return true;
    if (s.empty() || SizeOf(s.back().kind) != size) return false;
    if (strict && s.back().kind != KindOfType(type)) return false;
    if (taken) *taken = s.back();
    s.pop_back();
    return true;
}

bool PopVars(Shape& s, bool strict, int count, std::vector<Entry>* taken = nullptr) {
    for (int i = 0; i < count; ++i) {
        Entry e{};
        if (!PopType(s, strict, 5, &e)) return false;
        if (taken) taken->push_back(e);  // the top first
    }
    return true;
}

// The instance kind a reference names, given relative to 100000 when it says so.
int64_t KindNamed(int32_t kind, uint32_t ref) {
    return static_cast<int64_t>(kind) + ((ref & VM_VARREF_RELATIVE_ID) ? 100000 : 0);
}

// The entries a variable reference takes: its instance kind when the stack holds it, its
// index, then the struct (-9) or the container and key (-10). A popped kind takes them as the
// code tells (MarkHeldForms); where it does not, only a constant the code pushed says
// (else the shape is not certain).
bool PopReference(Shape& s, bool strict, const Instruction& in) {
    const uint32_t ref = in.operand;
    int64_t kind = VM_Immediate(in.word);
    if (in.hasOperand) {
        if (!(ref & VM_VARREF_KIND_IMMEDIATE)) {
            if (s.empty() || s.back().kind != Kind::Plain) return false;
            switch (in.refForm) {
            case RefForm::ByValue:
                if (!s.back().known) return false;
                kind = KindNamed(s.back().value, ref);
                break;
            case RefForm::Struct: kind = -9; break;
            case RefForm::Keyed: kind = -10; break;
            case RefForm::Plain: kind = 0; break;
            }
            s.pop_back();
        } else {
            kind = KindNamed(static_cast<int32_t>(kind), ref);
        }
        if (!(ref & VM_VARREF_NO_INDEX) && !PopType(s, strict, 2)) return false;
    }
    if (kind == -9) return PopVars(s, strict, 1);
    if (kind == -10) return PopVars(s, strict, 2);
    return true;
}

// Every place a branch of `code` lands, sorted: the code comes together there.
std::vector<int32_t> Landings(const std::vector<Instruction>& code) {
    std::vector<int32_t> landings;
    for (const Instruction& in : code) {
        const int slot = VM_HandlerSlot(in.word);
        if ((slot >= 22 && slot <= 24) || slot == 26 || (slot == 27 && ((in.word >> 16) & 0xFF) != VM_POPENV_EXIT_TYPES))
            landings.push_back(in.offset + VM_BranchOffset(in.word) * 4);
    }
    std::sort(landings.begin(), landings.end());
    return landings;
}

bool PopsKind(const Instruction& in) {
    if (!in.hasOperand || (in.operand & VM_VARREF_KIND_IMMEDIATE)) return false;
    const int slot = VM_HandlerSlot(in.word);
    return (slot == 0 && VM_Type1(in.word) == 5) || slot == 5;
}

// The form of a reference that pops its kind, `s` the shape before it (or the entries on top
// of what the walk lost).
RefForm FormOf(const Instruction& in, const Shape& s) {
    const int order = VM_Type1(in.word);
    const bool kindOnTop = VM_HandlerSlot(in.word) == 0 || order == 5;
    const bool valueOnTop = !kindOnTop && (order == 0 || order == 2 || order == 3 || order == 4 || order == 6);
    if (!kindOnTop && !valueOnTop) return RefForm::ByValue;  // a malformed store: refused before its entries
    size_t at = s.size();  // one past the kind's entry
    if (valueOnTop) {
        const int valueType = VM_Type2(in.word);
        int bytes = valueType == 8 ? 0 : VM_StackSize(valueType);
        while (bytes > 0 && at > 0) bytes -= SizeOf(s[--at].kind);
        if (bytes != 0) return RefForm::ByValue;
    }
    // Below what the walk could follow (see MarkWalk): a kind on top was worked out by
    // whatever the walk lost; one below a value is left to its value.
    if (at == 0) return kindOnTop ? RefForm::Plain : RefForm::ByValue;
    const Entry& kind = s[at - 1];
    if (kind.kind != Kind::Plain || !kind.known) return RefForm::Plain;
    const int64_t named = KindNamed(kind.value, in.operand);
    return named == -9 ? RefForm::Struct : named == -10 ? RefForm::Keyed : RefForm::Plain;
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

}  // namespace

bool TakesAMark(const Instruction& in) { return VM_HandlerSlot(in.word) == 26 || PopsKind(in); }

namespace {

// The shapes the marks are read from, joined over every way into a place the code meets.
// A place's shape is either the whole stack from the unit's start or, once a way in could not
// be followed (an instruction whose operands the shape does not hold, ways whose stacks differ,
// code no way from the start reaches), only the entries pushed since: lost below them.
class MarkWalk final : public Successors {
public:
    explicit MarkWalk(std::vector<Instruction>& code) : code_(code), states_(code.size()) {
        const int32_t last = code.empty() ? 0 : code.back().offset;
        indexOf_.assign(static_cast<size_t>(last / 4) + 1, -1);
        for (size_t i = 0; i < code.size(); ++i) indexOf_[static_cast<size_t>(code[i].offset / 4)] = static_cast<int32_t>(i);
        for (const int32_t offset : Landings(code)) {
            const int32_t at = IndexOf(offset);
            if (at >= 0) states_[static_cast<size_t>(at)].meets = true;
        }
    }

    void Run(Work* work) {
        Enter(0, false);
        Drain();
        // Code no way from the start reaches is read from what it pushes itself: it cannot
        // weaken what the ways that do reach a place agree on.
        outside_ = true;
        for (size_t i = 0; i < code_.size(); ++i) {
            if (states_[i].walked) continue;
            Enter(i, true);
            Drain();
        }
        if (work) {
            work->worked = nodes_.worked;
            work->kept = work->made = static_cast<long long>(nodes_.nodes.size());
            work->passes = passes_;
        }
    }

    void Next(const Shape&) override { goesOn_ = true; }
    void At(int32_t offset, const Shape&) override {
        const int32_t at = IndexOf(offset);
        if (at < 0) return;
        State& st = states_[static_cast<size_t>(at)];
        if (!st.meets) {
            st.meets = true;
            // Passed already by the code running on into it, whose shape was not kept there.
            if (st.walked) {
                Enter(static_cast<size_t>(at), true);
                return;
            }
        }
        Enter(static_cast<size_t>(at), lost_);
    }

private:
    static constexpr int32_t kNone = -2;  // not reached (ShapeNodes::kEmpty is the empty shape)
    struct State {
        int32_t top = kNone;
        bool lost = false;
        bool meets = false;   // a place where ways meet: its shape is kept and joined
        bool walked = false;
        ShapeNodes::Changes changes;  // see ShapeNodes::JoinCounted
    };

    int32_t IndexOf(int32_t offset) const {
        if (offset < 0 || offset % 4 != 0 || static_cast<size_t>(offset / 4) >= indexOf_.size()) return -1;
        return indexOf_[static_cast<size_t>(offset / 4)];
    }

    // Joins the working shape (or, `lost`, the entries it holds over a bottom no way tells)
    // into the place at `index`.
    void Enter(size_t index, bool lost) {
        State& st = states_[index];
        if (outside_ && st.top != kNone && !st.lost) return;  // reached from the start: kept
        if (st.lost) return;  // knows nothing already
        if (lost) {
            // What lies below is not told: the place starts afresh from what is pushed there.
            st.top = ShapeNodes::kEmpty;
            st.lost = true;
            pending_.push(index);
            return;
        }
        const int32_t incoming = nodes_.Add(work_, workTop_);
        // The working shape goes on from the nodes just made.
        workTop_ = incoming;
        work_.Mark();
        if (st.top == kNone) {
            st.top = incoming;
            pending_.push(index);
            return;
        }
        switch (nodes_.JoinCounted(&st.top, &st.changes, incoming)) {
        case ShapeNodes::Joined::Same: return;
        case ShapeNodes::Joined::Changed: pending_.push(index); return;
        case ShapeNodes::Joined::Apart:
            st.top = ShapeNodes::kEmpty;
            st.lost = true;
            pending_.push(index);
            return;
        }
    }

    // Walks from the lowest place waiting, straight on until the code meets other ways.
    void Drain() {
        while (!pending_.empty()) {
            size_t i = pending_.top();
            while (!pending_.empty() && pending_.top() == i) pending_.pop();
            // Back to the nodes the working shape was last made of, then over to the place's.
            nodes_.Settle(&work_, &workTop_);
            nodes_.MoveTo(&work_, &workTop_, states_[i].top);
            lost_ = states_[i].lost;
            for (;;) {
                Instruction& in = code_[i];
                states_[i].walked = true;
                ++passes_;
                Mark(in);
                goesOn_ = false;
                if (!Transfer(in, work_, false, this)) {
                    // Entries taken from below what the walk holds: what follows starts afresh.
                    work_ = Shape{};
                    workTop_ = ShapeNodes::kEmpty;
                    lost_ = true;
                    goesOn_ = true;
                }
                if (!goesOn_ || i + 1 >= code_.size()) break;
                ++i;
                if (states_[i].meets) {
                    Enter(i, lost_);
                    break;
                }
            }
        }
    }

    // The marks of one instruction, from the shape before it.
    void Mark(Instruction& in) {
        if (VM_HandlerSlot(in.word) == 26 && !(in.word & VM_PUSHENV_STRUCT)) {
            in.heldTarget = !work_.empty() && work_.back().kind == Kind::Plain && work_.back().known && work_.back().value == -9;
        }
        if (PopsKind(in)) in.refForm = FormOf(in, work_);
    }

    std::vector<Instruction>& code_;
    std::vector<State> states_;
    std::vector<int32_t> indexOf_;
    ShapeNodes nodes_;
    Shape work_;
    int32_t workTop_ = ShapeNodes::kEmpty;
    bool lost_ = false;
    bool goesOn_ = false;
    bool outside_ = false;
    long long passes_ = 0;
    // Lowest index first: a place is walked on once the ways before it have reached it.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> pending_;
};

}  // namespace

void MarkHeldForms(std::vector<Instruction>& code, Work* work) {
    if (work) *work = Work{};
    for (Instruction& in : code) {
        in.heldTarget = false;
        in.refForm = RefForm::ByValue;
    }
    if (!code.empty()) MarkWalk(code).Run(work);
}

bool Transfer(const Instruction& in, Shape& s, bool operandsOnly, Successors* next) {
    const uint32_t word = in.word;
    const int t1 = VM_Type1(word), t2 = VM_Type2(word);
    const int slot = VM_HandlerSlot(word);
    const int32_t branchTarget = in.offset + VM_BranchOffset(word) * 4;
    const bool strict = next->strict;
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
        if (!PopReference(s, strict, in)) return false;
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
            return operandsOnly ? PopReference(s, strict, in) : true;
        }
        // The strict form takes the value as its type's own kind.
        auto popValue = [&] { return strict ? t2 == 8 || PopType(s, true, t2) : PopBytes(s, valueBytes); };
        if (t1 == 5) {
            if (!PopReference(s, strict, in) || !popValue()) return false;
        } else if (t1 == 0 || t1 == 2 || t1 == 3 || t1 == 4 || t1 == 6) {
            if (!popValue() || !PopReference(s, strict, in)) return false;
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
            // Taken off the shape itself: a copy of it cost the whole stack's depth. Each run is
            // kept top first and put back from its end, as inserting at a run's front cost its
            // length for every entry.
            std::vector<Entry> top;
            std::vector<Entry> below;
            auto take = [&](int bytes, std::vector<Entry>* out) {
                while (bytes > 0) {
                    if (s.empty() || SizeOf(s.back().kind) > bytes) return false;
                    bytes -= SizeOf(s.back().kind);
                    out->push_back(s.back());
                    s.pop_back();
                }
                return true;
            };
            if (!take(d * size, &top) || !take(c * size, &below)) return false;
            for (auto e = top.rbegin(); e != top.rend(); ++e) s.push_back(*e);
            for (auto e = below.rbegin(); e != below.rend(); ++e) s.push_back(*e);
            break;
        }
        const int bytes = (static_cast<int>(imm & 0x7FFFu) + 1) * size;
        std::vector<Entry> copied;  // the top first
        int left = bytes;
        for (size_t i = s.size(); left > 0; --i) {
            if (i == 0 || SizeOf(s[i - 1].kind) > left) return false;
            Entry e = s[i - 1];
            left -= SizeOf(e.kind);
            // Only a copy of a variable as a variable, or of a text as a text, is its own.
            if (e.kind == Kind::With || (strict && e.kind != KindOfType(t1))) return false;
            if (e.kind == Kind::Var && t1 != 5) e.kind = Kind::Opaque16;
            else if (e.kind == Kind::String && !IsTextType(t1)) e.kind = Kind::Opaque8;
            copied.push_back(e);
        }
        for (auto e = copied.rbegin(); e != copied.rend(); ++e) s.push_back(*e);
        break;
    }
    case 7: {  // conv
        if (IsObjectModel(word)) {
            if (!PopType(s, strict, t1)) return false;
            if (operandsOnly) return true;
            s.push_back(Make(Kind::Var));
            break;
        }
        if (t1 == 5 && t2 == 5) {
            if (operandsOnly || strict) {
                Entry kept{};
                if (!PopType(s, strict, 5, &kept)) return false;
                s.push_back(kept);  // the same entry stays
                if (operandsOnly) return true;
            }
            break;
        }
        Entry from{};
        if (!PopType(s, strict, t1, &from)) return false;
        if (operandsOnly) return true;
        std::optional<Entry> e = EntryOfType(t2);
        if (e && from.known && t1 == 2 && (t2 == 5 || t2 == 2)) e = Constant(e->kind, from.value);
        push(e);
        break;
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: {
        if (!PopType(s, strict, t1) || !PopType(s, strict, t2)) return false;
        if (operandsOnly) return true;
        const bool objectModel = IsObjectModel(word) && slot != 10;
        if (objectModel || t1 == 5 || t2 == 5) s.push_back(Make(Kind::Var));
        else if (TextResult(slot, t1, t2)) s.push_back(Make(Kind::String));  // a text made here
        else if (IsTextType(t1) || IsTextType(t2)) {
            if (strict) return false;
            s.push_back(Make(Kind::Opaque8));  // a text or a number
        }
        else s.push_back(Make(Kind::Plain));
        break;
    }
    case 17: case 18: {  // neg, not
        if (IsObjectModel(word)) {
            if (!PopType(s, strict, t1)) return false;
            if (operandsOnly) return true;
            s.push_back(Make(slot == 18 && ((word >> 8) & 0x0F) == 1 ? Kind::Plain : Kind::Var));
            break;
        }
        if (!EntryOfType(t1)) return true;  // an error
        if (!PopType(s, strict, t1)) return false;
        if (operandsOnly) return true;
        s.push_back(Make(t1 == 5 ? Kind::Var : Kind::Plain));  // a text becomes a number
        break;
    }
    case 21:  // set
        // Kind 0 is an error raised after both operands are released: the strict form needs them.
        if (VM_CompareKind(word) < 1) return operandsOnly || strict ? PopType(s, strict, t1) && PopType(s, strict, t2) : true;
        if (!PopType(s, strict, t1) || !PopType(s, strict, t2)) return false;
        if (operandsOnly) return true;
        s.push_back(Make(Kind::Plain));
        break;
    case 22:  // b
        if (operandsOnly) return true;
        next->At(branchTarget, s);
        return true;
    case 23: case 24:  // bt, bf
        if (!PopType(s, strict, 2)) return false;
        if (operandsOnly) return true;
        next->At(branchTarget, s);
        break;
    case 25: {  // call
        const int argc = static_cast<int>(word & 0xFFFF);
        if (t1 == 5) {
            std::vector<Entry> callee;  // the function value, then the self it is called on
            if (!PopVars(s, strict, 2, &callee) || !PopVars(s, strict, argc)) return false;
            // A value the code did not make as a constant may be any function, the try hook
            // and throw among them (as an index, or as a method made of one).
            if (strict && (!callee[0].known || VM_IsControlIntrinsic(callee[0].value))) {
                next->refusal = "a call of a function value that may move control";
                return false;
            }
        } else if (t1 == 2) {
            std::vector<Entry> args;
            if (!PopVars(s, strict, argc, &args)) return false;
            if (operandsOnly) return true;
            const int32_t index = static_cast<int32_t>(in.operand);
            const CodeFunctionEntry* entry = nullptr;
            TRoutine callback = nullptr;
            int declared = 0;
            if (in.hasOperand && index >= 0 && index < Code_Function_Count()) Code_Function_GetInfo(index, &entry, &callback, &declared);
            // A built-in reads every argument it declares: code of its own calls one with at
            // least that many (the machine pads game code's shorter calls with undefined).
            if (strict && entry && declared > 0 && argc < declared) return false;
            // A try: its catch and finally blocks start with the thrown value where the two
            // arguments were. The hook arms a try for exactly two and refuses other counts.
            const bool tryHook = entry && entry->name == "@@try_hook@@";
            if (strict && tryHook && argc != 2) return false;
            if (tryHook && argc == 2) {
                for (const Entry& offset : args)
                    if (!offset.known) return false;
                s.push_back(Make(Kind::Var));  // the handlers' shape, taken off again after
                for (const Entry& offset : args)
                    if (offset.value != -1) next->At(offset.value, s);
                s.pop_back();
                next->Try(in.offset, args[0].value, args[1].value);  // the catch is on top
            }
        } else {
            return !strict;  // an error
        }
        if (operandsOnly) return true;
        s.push_back(Make(Kind::Var));
        break;
    }
    case 26: {  // pushenv
        if (word & VM_PUSHENV_STRUCT) {
            if (!PopVars(s, strict, 1)) return false;
        } else {
            // One number, and the value below it when the code holds the target there: a
            // target worked out at run time takes no more, whatever number it turns out to be.
            Entry target{};
            if (!PopType(s, strict, 2, &target)) return false;
            if (in.heldTarget) {
                if (!PopVars(s, strict, 1)) return false;
            } else if (target.known && (target.value == -5 || target.value == -7)) {
                return true;  // an error
            }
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
        // A unit run on its own hands its caller a variable, whatever the word's type says.
        if (strict) return t1 == 5 && PopType(s, true, 5);
        return !operandsOnly || t1 == 15 || PopType(s, strict, t1);
    case 29:  // exit: the unit's caller would take anything left as its result
        return !strict || s.empty();
    case 30:  // popz
        if (!PopType(s, strict, t1)) return false;
        if (operandsOnly) return true;
        break;
    case 31:  // the break group
        switch (VM_Immediate(word)) {
        case -1:  // reads the int32 on top, which stays
            if (strict && (s.empty() || s.back().kind != Kind::Plain)) return false;
            if (operandsOnly) return true;
            break;
        case -7: case -8: case -9:
            if (operandsOnly) return true;
            break;
        case -2: case -4:
            if (!PopType(s, strict, 2) || !PopVars(s, strict, 1)) return false;
            if (operandsOnly) return true;
            s.push_back(Make(Kind::Var));
            break;
        case -3:
            if (!PopType(s, strict, 2) || !PopVars(s, strict, 2)) return false;
            if (operandsOnly) return true;
            break;
        case -5:
            if (!PopType(s, strict, 2)) return false;
            if (operandsOnly) return true;
            break;
        case -10:  // reads the variable on top, which stays
            if (strict && (s.empty() || s.back().kind != Kind::Var)) return false;
            [[fallthrough]];
        case -6:
            if (operandsOnly) return true;
            s.push_back(Make(Kind::Plain));
            break;
        default:
            // An error, nothing taken and nothing following; or the trap, which runs again
            // the instruction a breakpoint covers: code of its own has none.
            return !strict;
        }
        break;
    default:
        return false;
    }
    next->Next(s);
    return true;
}

Shape ShapeNodes::Read(int32_t top) const {
    Shape s;
    s.resize(DepthOf(top));
    for (int32_t at = top; at >= 0; at = nodes[static_cast<size_t>(at)].below) {
        const Node& n = nodes[static_cast<size_t>(at)];
        s.Set(n.depth - 1, n.entry);
    }
    return s;
}

int32_t ShapeNodes::Down(int32_t top, uint32_t depth) {
    while (DepthOf(top) > depth) {
        top = nodes[static_cast<size_t>(top)].below;
        ++worked;
    }
    return top;
}

void ShapeNodes::MoveTo(Shape* work, int32_t* workTop, int32_t to) {
    const int32_t target = to;
    int32_t from = *workTop;
    up_.clear();
    // Down to the first node the two share: shared nodes make the tail below it equal.
    while (DepthOf(to) > DepthOf(from)) {
        up_.push_back(nodes[static_cast<size_t>(to)].entry);
        to = nodes[static_cast<size_t>(to)].below;
    }
    from = Down(from, DepthOf(to));
    while (from != to) {
        up_.push_back(nodes[static_cast<size_t>(to)].entry);
        to = nodes[static_cast<size_t>(to)].below;
        from = nodes[static_cast<size_t>(from)].below;
        ++worked;
    }
    worked += static_cast<long long>(up_.size());
    while (work->size() > DepthOf(from)) work->pop_back();
    for (size_t i = up_.size(); i > 0; --i) work->push_back(up_[i - 1]);
    *workTop = target;
    work->Mark();
}

void ShapeNodes::Settle(Shape* work, int32_t* workTop) {
    const size_t kept = work->Unchanged();
    worked += static_cast<long long>(work->size() - kept);
    while (work->size() > kept) work->pop_back();
    *workTop = Down(*workTop, static_cast<uint32_t>(kept));
    work->Mark();
}

int32_t ShapeNodes::Add(const Shape& s, int32_t from) {
    const size_t same = s.Unchanged();
    int32_t top = Down(from, static_cast<uint32_t>(same));
    for (size_t i = same; i < s.size(); ++i) {
        nodes.push_back(Node{top, static_cast<uint32_t>(i + 1), s[i]});
        top = static_cast<int32_t>(nodes.size() - 1);
        ++worked;
    }
    return top;
}

ShapeNodes::Joined ShapeNodes::Join(int32_t* at, int32_t incoming) {
    if (DepthOf(*at) != DepthOf(incoming)) return Joined::Apart;
    // From the top down, the joined entries; the lowest depth where they differ from each side.
    up_.clear();
    uint32_t fromAt = 0, fromIncoming = 0, apart = 0;
    for (int32_t a = *at, b = incoming; a != b;) {
        const Node& na = nodes[static_cast<size_t>(a)];
        const Node& nb = nodes[static_cast<size_t>(b)];
        ++worked;
        apart = na.depth;
        if (na.entry.kind != nb.entry.kind) return Joined::Apart;
        Entry e = na.entry;
        if (e.known && (!nb.entry.known || nb.entry.value != e.value)) {
            e.known = false;
            fromAt = na.depth;
        }
        if (e.known != nb.entry.known || (e.known && e.value != nb.entry.value)) fromIncoming = na.depth;
        up_.push_back(e);
        a = na.below;
        b = nb.below;
    }
    if (fromAt == 0) return Joined::Same;
    joinChanged_ = fromAt;
    joinRewritten_ = apart;
    if (fromIncoming == 0) {  // the joined shape is the incoming one
        *at = incoming;
        return Joined::Changed;
    }
    // Over whichever side shares more of the joined shape.
    const uint32_t from = fromIncoming > fromAt ? fromIncoming : fromAt;
    int32_t top = Down(from == fromAt ? *at : incoming, from - 1);
    const uint32_t depth = DepthOf(*at);
    for (uint32_t d = from; d <= depth; ++d) {
        nodes.push_back(Node{top, d, up_[depth - d]});
        top = static_cast<int32_t>(nodes.size() - 1);
        ++worked;
    }
    *at = top;
    return Joined::Changed;
}

ShapeNodes::Joined ShapeNodes::JoinCounted(int32_t* at, Changes* changes, int32_t incoming) {
    const Joined joined = Join(at, incoming);
    if (joined != Joined::Changed) return joined;
    changes->lowestChanged = std::min(changes->lowestChanged, joinChanged_);
    changes->lowestRewritten = std::min(changes->lowestRewritten, joinRewritten_);
    if (changes->count < kChangesLast) ++changes->count;
    if (changes->count == kChangesKept) *at = Widened(*at, changes->lowestChanged);
    else if (changes->count == kChangesLast) *at = Widened(*at, 1);
    else if (changes->count > kChangesKept) *at = Widened(*at, changes->lowestRewritten);
    return joined;
}

int32_t ShapeNodes::Widened(int32_t top, uint32_t from) {
    uint32_t lowest = 0;  // the depth of the lowest known entry at `from` or above
    for (int32_t at = top; at >= 0 && DepthOf(at) >= from; at = nodes[static_cast<size_t>(at)].below) {
        ++worked;
        if (nodes[static_cast<size_t>(at)].entry.known) lowest = nodes[static_cast<size_t>(at)].depth;
    }
    if (lowest == 0) return top;
    up_.clear();
    int32_t base = top;
    for (; DepthOf(base) >= lowest; base = nodes[static_cast<size_t>(base)].below) {
        Entry e = nodes[static_cast<size_t>(base)].entry;
        e.known = false;
        up_.push_back(e);
    }
    for (size_t i = up_.size(); i > 0; --i) {
        const uint32_t depth = DepthOf(base) + 1;
        nodes.push_back(Node{base, depth, up_[i - 1]});
        base = static_cast<int32_t>(nodes.size() - 1);
        ++worked;
    }
    return base;
}

void ShapeNodes::Compact(std::vector<std::pair<int32_t, int32_t>>* tops) {
    // A node lies above the one below it, so one pass in order renumbers every `below` first.
    constexpr int32_t kUnreached = -2;
    std::vector<int32_t> to(nodes.size(), kUnreached);
    for (const auto& p : *tops)
        for (int32_t at = p.second; at >= 0 && to[static_cast<size_t>(at)] == kUnreached; at = nodes[static_cast<size_t>(at)].below)
            to[static_cast<size_t>(at)] = 0;
    int32_t next = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (to[i] == kUnreached) continue;
        Node n = nodes[i];
        if (n.below >= 0) n.below = to[static_cast<size_t>(n.below)];
        to[i] = next;
        nodes[static_cast<size_t>(next++)] = n;
    }
    nodes.resize(static_cast<size_t>(next));
    for (auto& p : *tops)
        if (p.second >= 0) p.second = to[static_cast<size_t>(p.second)];
}

}  // namespace vmshape
