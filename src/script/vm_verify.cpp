#include "script/vm_verify.h"

#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "script/bytecode.h"
#include "script/game_code.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/vm_shape.h"

namespace {

using vmshape::Kind;
using vmshape::Shape;
using vmshape::ShapeNodes;

vmshape::Work g_work;

// A shape deeper than this is taken for a loop that keeps pushing.
constexpr size_t kMaxEntries = 4096;

uint32_t WordAt(const uint8_t* code, size_t at) {
    uint32_t w;
    std::memcpy(&w, code + at, 4);
    return w;
}

// The operand checks of one instruction (its length is known to fit): the opcode, its types,
// and every index its operand names.
const char* CheckOperands(uint32_t word, const uint8_t* operand, int debuggerStrings) {
    const VMOpcodeInfo* info = VM_FindOpcode(VM_OpcodeByte(word));
    if (!info) return "an opcode the instruction set does not have";
    if ((info->listedTypes >= 1 && !VM_IsKnownType(VM_Type1(word))) ||
        (info->listedTypes >= 2 && !VM_IsKnownType(VM_Type2(word))))
        return "a data type the instruction set does not have";
    int32_t value = 0;
    if (VM_HasOperand(word) && VM_OperandSize(VM_Type1(word)) >= 4) std::memcpy(&value, operand, 4);
    const bool variable = info->operand == VMOperandKind::VarRef ||
                          (info->operand == VMOperandKind::ByType && VM_Type1(word) == 5);
    if (VM_HasOperand(word) && variable && !Code_Variable_IsNamed(static_cast<int>(VM_VarRefId(static_cast<uint32_t>(value)))))
        return "a variable id no name has";
    if (info->operand == VMOperandKind::ByType && VM_HasOperand(word)) {
        if (VM_Type1(word) == 6 && (value < 0 || value >= String_Count())) return "a game string past the table";
        if (VM_Type1(word) == 7 && (value < 0 || value >= debuggerStrings)) return "a block string past the table";
    }
    if (info->operand == VMOperandKind::Function && VM_Type1(word) == 2 && !VM_IsCallableIndex(value))
        return "a function index nothing answers to";
    if (info->operand == VMOperandKind::BreakOp) {
        const int op = VM_Immediate(word);
        if (!VM_BreakOpName(op)) return "a break operation the group does not list";
        if (op == static_cast<int>(VMBreakOp::Break)) return "a trap word";
    }
    return nullptr;
}

// The shapes before every instruction, from an empty stack at the first one; every way on
// is checked as it is taken.
class Paths final : public vmshape::Successors {
public:
    Paths(const std::vector<int32_t>& indexOf, size_t size, size_t count)
        : indexOf_(indexOf), size_(size), before_(count, kNone), changes_(count), meets_(count, false) {
        strict = true;
    }
    void Next(const Shape& s) override { Enter(current + 1, s); }
    void At(int32_t offset, const Shape& s) override {
        if (offset < 0 || static_cast<size_t>(offset) > size_ || offset % 4 != 0) return Fail("a target outside the block");
        if (static_cast<size_t>(offset) == size_) return Enter(before_.size(), s);
        const int32_t index = indexOf_[static_cast<size_t>(offset) / 4];
        if (index < 0) return Fail("a target inside an instruction");
        meets_[static_cast<size_t>(index)] = true;
        Enter(static_cast<size_t>(index), s);
    }
    void Enter(size_t index, const Shape& s) {
        if (failed) return;
        if (s.size() > kMaxEntries) return Fail("a stack that keeps growing");
        if (index >= before_.size()) {
            // The end of the code: the caller takes the top variable as the result.
            if (!(s.empty() || (s.size() == 1 && s[0].kind == Kind::Var))) Fail("an end with values left on the stack");
            return;
        }
        // The shape as the entries it changed over the current one's nodes.
        const int32_t incoming = shapes.Add(s, currentTop);
        int32_t& at = before_[index];
        if (at == kNone) {
            at = incoming;
            pending.push(index);
            return;
        }
        // Reached so far only from the instruction before it, whose shape only ever loses
        // values: the latest shape is the place's. A join there read the entries down to where
        // the new nodes meet the old, so code straight after a loop whose start changed deep in
        // the stack was read its length times that depth on every change.
        if (!meets_[index]) {
            if (incoming == at) return;
            at = incoming;
            pending.push(index);
            return;
        }
        switch (shapes.JoinCounted(&at, &changes_[index], incoming)) {
        case ShapeNodes::Joined::Apart:
            return Fail("paths that meet with different stacks");
        case ShapeNodes::Joined::Same:
            return;
        case ShapeNodes::Joined::Changed:
            pending.push(index);
            return;
        }
    }
    void Try(int32_t call, int32_t catchOffset, int32_t finallyOffset) override {
        // A call met again along another path arms the same constants (or the check failed).
        for (VMCheckedTry& t : tries)
            if (t.call == call) return;
        tries.push_back(VMCheckedTry{call, catchOffset, finallyOffset});
    }
    void Fail(const char* what) {
        if (!failed) why = what;
        failed = true;
    }
    int32_t Before(size_t index) const { return before_[index]; }
    long long Kept() const { return static_cast<long long>(shapes.nodes.size()); }

    size_t current = 0;
    // The shape before `current` (its top node), which its successors' shapes mostly share.
    int32_t currentTop = ShapeNodes::kEmpty;
    // Every instruction's shape, sharing their lower entries: a whole shape per instruction
    // kept the instructions times the depth (a long block near the depth cap took gigabytes).
    ShapeNodes shapes;
    // Lowest index first: a join is walked on once the branches before it have reached it,
    // not again for each of them (last in, first out walked the code after a chain of joins
    // once per join before it).
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> pending;
    std::vector<VMCheckedTry> tries;
    bool failed = false;
    const char* why = nullptr;

private:
    const std::vector<int32_t>& indexOf_;
    size_t size_;
    static constexpr int32_t kNone = -2;  // not reached (kEmpty is the empty shape)
    std::vector<int32_t> before_;  // top nodes
    std::vector<ShapeNodes::Changes> changes_;  // see ShapeNodes::JoinCounted
    std::vector<bool> meets_;  // a branch, a with-block or a try's handler lands here
};

}  // namespace

vmshape::Work VM_VerifyLastWork() { return g_work; }

bool VM_VerifyBlock(const uint8_t* code, size_t size, int debuggerStrings, const char** why,
                    std::vector<VMCheckedTry>* tries) {
    auto fail = [&](const char* what) {
        if (why) *why = what;
        return false;
    };
    g_work = vmshape::Work{};  // a block refused early has worked no shape
    if (!code || size == 0 || size % 4 != 0 || size > 0x7FFFFFF0u) return fail("code that is not whole words");
    std::vector<int32_t> indexOf(size / 4, -1);
    std::vector<vmshape::Instruction> instructions;
    for (size_t pc = 0; pc < size;) {
        const uint32_t word = WordAt(code, pc);
        const size_t length = static_cast<size_t>(VM_InstructionSize(word));
        if (pc + length > size) return fail("an operand past the end of the block");
        if (VM_OperandBytesRead(word) > static_cast<int>(length) - 4) return fail("an operand the instruction reads but does not carry");
        if (VM_TakesTypeWithoutEntry(word)) return fail("an operand of a type that has no stack entry");
        if (const char* bad = CheckOperands(word, code + pc + 4, debuggerStrings)) return fail(bad);
        indexOf[pc / 4] = static_cast<int32_t>(instructions.size());
        vmshape::Instruction in{};
        in.word = word;
        in.offset = static_cast<int32_t>(pc);
        in.hasOperand = VM_HasOperand(word) && length >= 8;
        in.operand = in.hasOperand ? WordAt(code, pc + 4) : 0;
        instructions.push_back(in);
        pc += length;
    }
    // The block runs with the with-blocks and references its decoding marks, so it is checked
    // with them.
    vmshape::MarkHeldForms(instructions);
    // Every branch target, reached or not, is an instruction start or the end.
    for (const vmshape::Instruction& in : instructions) {
        const int slot = VM_HandlerSlot(in.word);
        const bool leaves = slot == 27 && ((in.word >> 16) & 0xFF) == VM_POPENV_EXIT_TYPES;
        if (!((slot >= 22 && slot <= 24) || slot == 26 || (slot == 27 && !leaves))) continue;
        const int64_t target = int64_t{in.offset} + int64_t{VM_BranchOffset(in.word)} * 4;
        if (target < 0 || target > static_cast<int64_t>(size) ||
            (target < static_cast<int64_t>(size) && indexOf[static_cast<size_t>(target) / 4] < 0))
            return fail("a branch target that is no instruction start of the block");
    }
    Paths paths(indexOf, size, instructions.size());
    paths.Enter(0, Shape{});
    // One shape, moved from instruction to instruction by the entries that differ.
    Shape s;
    int32_t sTop = ShapeNodes::kEmpty;
    while (!paths.failed && !paths.pending.empty()) {
        const size_t index = paths.pending.top();
        while (!paths.pending.empty() && paths.pending.top() == index) paths.pending.pop();  // its latest shape once
        ++g_work.passes;
        paths.currentTop = paths.Before(index);
        paths.shapes.MoveTo(&s, &sTop, paths.currentTop);
        paths.current = index;
        const bool taken = vmshape::Transfer(instructions[index], s, false, &paths);
        paths.shapes.Settle(&s, &sTop);
        if (!taken) {
            g_work.worked = paths.shapes.worked;
            g_work.made = paths.Kept();
            return fail(paths.refusal ? paths.refusal : "an instruction whose operands the stack does not hold");
        }
    }
    g_work.worked = paths.shapes.worked;
    g_work.kept = g_work.made = paths.Kept();  // nothing made is dropped
    if (paths.failed) return fail(paths.why);
    if (tries) *tries = std::move(paths.tries);
    return true;
}
