// Pre-decoding of a buffer for the run loops: the plain loop's specialised and fused
// handlers, operands resolved once (local cells, argument numbers, branch targets, call
// sites) and the stack bytes one pass can push.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "script/bytecode.h"
#include "script/code_unit.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "script/vm_internal.h"
#include "script/vm_shape.h"

namespace {

// The plain loop's handler for an instruction: a specialised form where the word and the
// resolved operand allow one, else the pre-decoded handler.
uint8_t Specialise(uint8_t base, uint32_t word, uint32_t operand, int32_t aux) {
    const bool hasOperand = (word & 0x40000000u) != 0;
    const int type1 = VM_Type1(word);
    const int kind = VM_Immediate(word);
    const bool plainRef = (operand & (VM_VARREF_NO_INDEX | VM_VARREF_KIND_IMMEDIATE | VM_VARREF_RELATIVE_ID |
                                      VM_VARREF_CREATE)) == (VM_VARREF_NO_INDEX | VM_VARREF_KIND_IMMEDIATE);
    const uint32_t pair = (word >> 16) & 0xFF;
    const bool typed = (word & 0xF00u) == 0;  // no object-model mode
    switch (base) {
    case 0:  // push
        if (!hasOperand) break;
        if (type1 == 5 && aux >= 0) return kind == -15 ? VM_H_PUSH_ARG : VM_H_PUSH_CELL;
        if (type1 == 5 && aux == VM_AUX_NONE && kind == -9 && plainRef) return VM_H_PUSH_FIELD;
        if (type1 == 2) return VM_H_PUSH_I32;
        break;
    case 1:  // pushl
        if (hasOperand && aux >= 0) return VM_H_PUSHL_CELL;
        break;
    case 5:  // pop
        if (hasOperand && pair == 0x55 && kind == -9 && plainRef) return VM_H_POP_FIELD;
        break;
    case 8:
        if (typed && pair == 0x55) return VM_H_MUL_VV;
        if (typed && pair == 0x52) return VM_H_MUL_IV;
        break;
    case 12:
        if (typed && pair == 0x55) return VM_H_ADD_VV;
        if (typed && pair == 0x52) return VM_H_ADD_IV;
        if (typed && pair == 0x22) return VM_H_ADD_II;
        break;
    case 13:
        if (typed && pair == 0x55) return VM_H_SUB_VV;
        if (typed && pair == 0x52) return VM_H_SUB_IV;
        if (typed && pair == 0x22) return VM_H_SUB_II;
        break;
    case 21: {
        const int compare = (word >> 8) & 0xF;
        if (compare < 1 || compare > 6) break;
        if (pair == 0x55) return VM_H_SET_VV;
        if (pair == 0x52) return VM_H_SET_IV;
        if (pair == 0x22) return VM_H_SET_II;
        break;
    }
    case 28:  // ret
        if (type1 == 5) return VM_H_RET_V;
        break;
    case 22: case 23: case 24:  // b, bt, bf
        if (aux >= 0) return base == 22 ? VM_H_B : base == 23 ? VM_H_BT : VM_H_BF;
        break;
    default:
        break;
    }
    return base;
}

bool IsSourceHandler(uint8_t h) { return h == VM_H_PUSH_ARG || h == VM_H_PUSH_CELL || h == VM_H_PUSHL_CELL; }
bool IsIntConstHandler(uint8_t h) { return h == VM_H_PUSH_I32 || h == 4; }
bool IsStoreLocal(const VMOp& op) { return op.handler == static_cast<uint8_t>(VMHandlerId::PopLocal) && op.aux >= 0; }

// The comparison that holds exactly when comparison k (1-6: lt, le, eq, ne, ge, gt) does not,
// for finite values and a finite epsilon.
constexpr int kOppositeCompare[7] = {0, 5, 6, 4, 3, 1, 2};

// Marks the runs the plain loop does at once (see VM_F_*).
void Fuse(VMOp* ops, int count) {
    for (int i = 0; i + 1 < count; ++i) {
        // A run of two may end the code; a missing record reads as handler 0 (push), which no
        // run names in those places.
        const uint8_t h0 = ops[i].handler, h1 = ops[i + 1].handler;
        const uint8_t h2 = i + 2 < count ? ops[i + 2].handler : 0;
        const uint8_t h3 = i + 3 < count ? ops[i + 3].handler : 0;
        // The compare-and-branch and int arithmetic runs are marked here and given their
        // source's form below.
        constexpr uint8_t kCmpBranch = VM_H_COUNT, kArithInt = VM_H_COUNT + 1, kArithIntStore = VM_H_COUNT + 2;
        unsigned fused = 0;
        if (IsSourceHandler(h0) && h1 == VM_H_PUSH_FIELD && IsIntConstHandler(h2) && (h3 == VM_H_ADD_IV || h3 == VM_H_SUB_IV)) {
            fused = VM_F_LOCAL_FIELD_ARITH_INT;
        } else if (IsSourceHandler(h0) && h1 == VM_H_POP_FIELD) {
            fused = VM_F_LOCAL_POP_FIELD;
        } else if (IsSourceHandler(h0) && IsIntConstHandler(h1)) {
            if (h2 == VM_H_SET_IV && (h3 == VM_H_BT || h3 == VM_H_BF)) fused = kCmpBranch;
            else if ((h2 == VM_H_ADD_IV || h2 == VM_H_SUB_IV) && i + 3 < count && IsStoreLocal(ops[i + 3])) fused = kArithIntStore;
            else if (h2 == VM_H_ADD_IV || h2 == VM_H_SUB_IV) fused = kArithInt;
        } else if (h0 == VM_H_PUSH_FIELD && IsIntConstHandler(h1) && (h2 == VM_H_ADD_IV || h2 == VM_H_SUB_IV)) {
            fused = VM_F_FIELD_ARITH_INT;
        } else if (IsSourceHandler(h0) && IsSourceHandler(h1) &&
                   (h2 == VM_H_ADD_VV || h2 == VM_H_SUB_VV || h2 == VM_H_MUL_VV) && i + 3 < count && IsStoreLocal(ops[i + 3])) {
            fused = VM_F_ARITH_VV_STORE;
        }
        if (!fused && h1 == VM_H_RET_V) {
            if (h0 == VM_H_PUSH_ARG) fused = VM_F_PUSH_ARG_RET;
            else if (h0 == VM_H_ADD_VV) fused = VM_F_ADD_VV_RET;
        }
        const bool arg = h0 == VM_H_PUSH_ARG;
        if (fused == kCmpBranch) {
            // 1-6: the set.i.v form requires it. The run branches when its comparison holds:
            // a bf's is the opposite one (lt/ge, le/gt, eq/ne; the run takes finite values only).
            int compare = (ops[i + 2].word >> 8) & 0xF;
            if (h3 == VM_H_BF) compare = kOppositeCompare[compare];
            fused = (arg ? VM_F_CMP_ARG_1 : VM_F_CMP_CELL_1) + compare - 1;
        } else if (fused == kArithInt) {
            if (h3 == static_cast<uint8_t>(VMHandlerId::CallScriptDirect)) {
                if (h2 == VM_H_ADD_IV) fused = arg ? VM_F_ADD_INT_ARG_CALL : VM_F_ADD_INT_CELL_CALL;
                else fused = arg ? VM_F_SUB_INT_ARG_CALL : VM_F_SUB_INT_CELL_CALL;
            } else if (h2 == VM_H_ADD_IV) {
                fused = arg ? VM_F_ADD_INT_ARG : VM_F_ADD_INT_CELL;
            } else {
                fused = arg ? VM_F_SUB_INT_ARG : VM_F_SUB_INT_CELL;
            }
        } else if (fused == kArithIntStore) {
            fused = arg ? VM_F_ARITH_INT_STORE_ARG : VM_F_ARITH_INT_STORE_CELL;
        }
        if (fused) {
            ops[i].unused[0] = h0;
            ops[i].handler = static_cast<uint8_t>(fused);
        }
    }
    // A resolved jump to a compare-and-branch run (a loop's way back to its test) goes on
    // into the run.
    for (int i = 0; i < count; ++i) {
        if (ops[i].handler != VM_H_B || ops[i].aux < 0 || ops[i].aux >= count) continue;
        const uint8_t target = ops[ops[i].aux].handler;
        if (target >= VM_F_CMP_ARG_1 && target <= VM_F_CMP_CELL_6)
            ops[i].handler = static_cast<uint8_t>(VM_F_B_CMP_ARG_1 + (target - VM_F_CMP_ARG_1));
    }
}

// Decodes a buffer once for the run loops: one record per instruction (as many as the
// pre-decoding has handlers) with the frame cell of every local a push or store names
// directly, the argument number of every direct argument read, and its handler; then a
// spare record that ends the code.
bool ResolveOperands(VMBuffer* buf) {
    int count = 0;
    bool marked = false;  // whether any instruction may take a mark: only then is the code listed
    for (int32_t pc = 0; pc + 4 <= buf->size; ++count) {
        const uint32_t word = VM_UnpatchedWord(buf->data + pc);
        const int32_t step = 4 + ((word & 0x40000000u) ? kVMOperandSize[(word >> 16) & 15] : 0);
        if (pc + step > buf->size) break;
        marked = marked || vmshape::TakesAMark(vmshape::Instruction{
                               word, step >= 8 ? VM_Read<uint32_t>(buf->data + pc + 4) : 0, VM_HasOperand(word) && step >= 8, pc});
        pc += step;
    }
    auto* ops = static_cast<VMOp*>(MemoryManager::Alloc((count + 1) * static_cast<int>(sizeof(VMOp)), __FILE__, __LINE__, true));
    if (!ops) return false;
    std::vector<int32_t> ids;
    std::vector<vmshape::Instruction> listed(marked ? static_cast<size_t>(count) : 0);
    int32_t sites = 0;
    int32_t fieldSites = 0;
    int32_t pc = 0;
    for (int index = 0; index < count; ++index) {
        const uint32_t word = VM_Read<uint32_t>(buf->data + pc);
        const bool hasOperand = (word & 0x40000000u) != 0 && pc + 8 <= buf->size;
        const uint32_t operand = hasOperand ? VM_Read<uint32_t>(buf->data + pc + 4) : 0;
        VMOp& op = ops[index];
        op.word = word;
        op.offset = pc;
        op.aux = VM_AUX_NONE;
        const uint32_t unpatched = VM_UnpatchedWord(buf->data + pc);
        const int32_t length = 4 + ((unpatched & 0x40000000u) ? kVMOperandSize[(unpatched >> 16) & 15] : 0);
        if (marked)
            listed[static_cast<size_t>(index)] = vmshape::Instruction{
                unpatched, length >= 8 ? VM_Read<uint32_t>(buf->data + pc + 4) : 0, VM_HasOperand(unpatched) && length >= 8, pc};
        pc += length;
        const int slot = VM_HandlerSlot(word);
        if (slot >= 22 && slot <= 24) {
            const int32_t target = op.offset + VM_BranchOffset(word) * 4;
            if (target >= 0 && target < buf->size && buf->offsetToIndex[target / 4] >= 0)
                op.aux = buf->offsetToIndex[target / 4];
        }
        if (hasOperand) {
            const int kind = VM_Immediate(word);
            const bool direct = (operand & (VM_VARREF_NO_INDEX | VM_VARREF_KIND_IMMEDIATE | VM_VARREF_RELATIVE_ID)) ==
                                (VM_VARREF_NO_INDEX | VM_VARREF_KIND_IMMEDIATE);
            const int id = static_cast<int>(operand & VM_VARREF_ID_MASK);
            const bool localRef = slot == 1 || (direct && kind == -7 && (slot == 5 || (slot == 0 && VM_Type1(word) == 5)));
            if (localRef && id >= VM_FIRST_PROGRAM_VARIABLE) {
                auto at = std::find(ids.begin(), ids.end(), id);
                if (at == ids.end()) at = ids.insert(ids.end(), id);
                op.aux = static_cast<int32_t>(at - ids.begin());
            } else if (direct && kind == -15 && slot == 0 && VM_Type1(word) == 5) {
                op.aux = VM_ArgumentNumber(id);
            }
        }
        if (buf->handlers[index] == static_cast<uint8_t>(VMHandlerId::CallScriptDirect)) op.aux = sites++;
        op.handler = Specialise(buf->handlers[index], word, operand, op.aux);
        // An int constant keeps its value where the fused runs read it.
        if (op.handler == VM_H_PUSH_I32) op.aux = static_cast<int32_t>(operand);
        else if (op.handler == 4) op.aux = static_cast<int16_t>(word & 0xFFFF);
        uint16_t cache = VM_NO_FIELD_CACHE;
        if ((op.handler == VM_H_PUSH_FIELD || op.handler == VM_H_POP_FIELD) && fieldSites < VM_NO_FIELD_CACHE)
            cache = static_cast<uint16_t>(fieldSites++);
        op.unused[1] = static_cast<uint8_t>(cache & 0xFF);
        op.unused[2] = static_cast<uint8_t>(cache >> 8);
    }
    // Whether a with-block takes its target from below a -9 is the code's to say, once: a -9
    // the block pops at run time may have been worked out, and then it names nothing.
    // So is whether a reference takes a struct, or a container and key, from below the kind
    // it pops: a kind worked out at run time names what its number names, and takes nothing.
    vmshape::MarkHeldForms(listed);
    for (int index = 0; index < (marked ? count : 0); ++index) {
        const vmshape::Instruction& in = listed[static_cast<size_t>(index)];
        if (in.heldTarget) ops[index].aux = VM_AUX_HELD_TARGET;
        switch (in.refForm) {
        case vmshape::RefForm::ByValue: break;
        case vmshape::RefForm::Plain: ops[index].aux = VM_AUX_REF_PLAIN; break;
        case vmshape::RefForm::Struct: ops[index].aux = VM_AUX_REF_STRUCT; break;
        case vmshape::RefForm::Keyed: ops[index].aux = VM_AUX_REF_KEYED; break;
        }
    }
    Fuse(ops, count);
    ops[count].word = 0;
    ops[count].offset = buf->size;
    ops[count].aux = VM_AUX_NONE;
    ops[count].handler = static_cast<uint8_t>(VMHandlerId::None);
    auto* cellIds = ids.empty() ? nullptr
                                : static_cast<int32_t*>(MemoryManager::Alloc(static_cast<int>(ids.size()) * 4, __FILE__, __LINE__, false));
    // Zero-filled: no site is filled yet.
    auto* callSites = sites == 0 ? nullptr
                                 : static_cast<VMCallSite*>(MemoryManager::Alloc(sites * static_cast<int>(sizeof(VMCallSite)),
                                                                                 __FILE__, __LINE__, true));
    // Zero-filled: no field is found yet.
    auto* fieldCaches = fieldSites == 0 ? nullptr
                                        : static_cast<VMFieldCache*>(MemoryManager::Alloc(
                                              fieldSites * static_cast<int>(sizeof(VMFieldCache)), __FILE__, __LINE__, true));
    if ((!ids.empty() && !cellIds) || (sites > 0 && !callSites) || (fieldSites > 0 && !fieldCaches)) {
        MemoryManager::Free(ops);
        MemoryManager::Free(cellIds);
        MemoryManager::Free(callSites);
        MemoryManager::Free(fieldCaches);
        return false;
    }
    if (cellIds) std::memcpy(cellIds, ids.data(), ids.size() * 4);
    MemoryManager::Free(buf->vmOps);
    MemoryManager::Free(buf->localCellIds);
    MemoryManager::Free(buf->callSites);
    MemoryManager::Free(buf->fieldCaches);
    buf->vmOps = ops;
    buf->fieldCaches = fieldCaches;
    buf->localCellIds = cellIds;
    buf->callSites = callSites;
    buf->localCellCount = static_cast<int32_t>(ids.size());
    return true;
}

int MaxPushOfBuffer(const VMBuffer* buf) {
    int64_t total = 0;
    for (int32_t pc = 0; pc + 4 <= buf->size;) {
        const uint32_t word = VM_UnpatchedWord(buf->data + pc);
        total += VM_MaxPushOf(word);
        pc += 4 + ((word & 0x40000000u) ? kVMOperandSize[(word >> 16) & 15] : 0);
    }
    return static_cast<int>(std::min<int64_t>(total, 0x40000000));
}

}  // namespace

int VM_MaxPushOf(uint32_t word) {
    switch ((word >> 24) & 0x1F) {
    case 6:  // dup
        return (word & 0x8000u) ? 0 : static_cast<int>((word & 0x7FFFu) + 1) * 16;
    case 26:  // pushenv: the with-record
        return 64;
    default:
        return 16;
    }
}

bool VM_PrepareBuffer(VMBuffer* buf) {
    if (!buf || !buf->data || buf->size <= 0) return false;
    if (!buf->handlers) buf->Predecode();
    if (!buf->handlers || !buf->offsetToIndex) return false;
    if (buf->maxPush < 0) {
        if (!ResolveOperands(buf)) return false;
        buf->maxPush = MaxPushOfBuffer(buf);
    }
    return true;
}
