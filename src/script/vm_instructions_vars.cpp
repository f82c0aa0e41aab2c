// Variable, stack and with-block instructions, and the break group.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_variables.h"
#include "script/bytecode.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/game_code.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "script/variables.h"
#include "script/vm_debug.h"
#include "script/vm_internal.h"

// Carries out the instructions that move values between the operand stack and variables, reshape
// the stack, walk with-blocks and build nested array elements. The stack grows downward: a handler
// gets `sp` at the top entry, subtracts to push, adds to pop and returns the new `sp`. DoPush and
// DoPop share one decoder that turns the word, its operand and popped entries into a kind, an id
// and an index, and a switch on the kind finds the variable. With-blocks keep a record on the
// stack, while their instance lists sit on the heap, linked from the state. Array instructions
// hand each other state through the globals LastArrayRef and ArrayOwner, so their order matters.
uint8_t* DoBreakpoint(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st);

namespace {

// Holds one LastArrayRef between break instructions -8 (save) and -9 (restore and clear). There is
// a single place, so a second -8 before the -9 replaces the first saved value.
RefDynamicArrayOfRValue* g_SavedArrayRef = nullptr;

struct VarRef {
    // Stays -1 when the instruction carries no reference operand.
    int id;
    // Negative kinds name scopes through the switches in DoPush and DoPop; kinds from 0 up are
    // handed to the ByTarget functions.
    int kind;
    // ARRAY_INDEX_NO_INDEX when the reference has no index entry on the stack.
    int index;
    bool create;
    // Set from the same bit as `create`. Reads use `create`, while DoPop uses this one to strip a
    // flag from the value.
    bool clearFlag;
    int held;  // -9 or -10 when the entries of that kind lie below the reference's own, else 0
};

// What the code says the running reference takes from below a kind it pops (VM_AUX_REF_*), or
// VM_AUX_NONE to leave it to the kind popped.
int32_t RefFormOf(const VMExecState* st) {
    const VMBuffer* buf = st->buffer;
    // Each of these cases leaves the decision to the popped kind rather than failing, so a state
    // without decoded instructions still decodes its references.
    if (!buf || !buf->vmOps || !buf->offsetToIndex || st->executing < 0 || st->executing >= buf->size) return VM_AUX_NONE;
    // `executing` is a byte offset and the table has one entry per 4-byte word: offset 24 looks up
    // entry 6. A negative entry means that no decoded instruction belongs to that word.
    const int32_t index = buf->offsetToIndex[st->executing / 4];
    return index >= 0 ? buf->vmOps[index].aux : VM_AUX_NONE;
}

// The kind a reference goes by: a -9 or -10 worked out at run time holds nothing below it and
// names no instance, as none (-4) does.
int KindGoneBy(const VarRef& ref) { return (ref.kind == -9 || ref.kind == -10) && ref.held != ref.kind ? -4 : ref.kind; }

// Decodes the reference of a push or pop, popping the instance and index it names.
uint8_t* DecodeRef(uint32_t word, const uint8_t* operand, uint8_t* sp, VarRef* ref, const VMExecState* st) {
    // Without a reference there is nothing to pop here: the kind comes from the word itself. Kinds
    // -9 and -10 still count as held, so the caller goes on to take their object entries.
    if (!(word & 0x40000000u) || !operand) {
        *ref = VarRef{-1, VM_Immediate(word), ARRAY_INDEX_NO_INDEX, false, false, 0};
        ref->held = ref->kind == -9 || ref->kind == -10 ? ref->kind : 0;
        return sp;
    }
    // One operand word packs the variable id in the bits of VM_VARREF_ID_MASK, with flag bits
    // beside it that say what else has to be popped.
    const uint32_t r = VM_Read<uint32_t>(operand);
    ref->id = static_cast<int>(r & VM_VARREF_ID_MASK);
    ref->create = (r & VM_VARREF_CREATE) != 0;
    ref->clearFlag = ref->create;
    const bool popped = !(r & VM_VARREF_KIND_IMMEDIATE);
    if (!popped) {
        ref->kind = VM_Immediate(word);
    } else {
        // The kind lies on top of the index, so it must be popped first; swapping the two would
        // read the index as a scope.
        ref->kind = VM_Read<int32_t>(sp);
        sp += VM_ENTRY;
    }
    // An encoded 5 becomes 100005 here. This comes before the -9 and -10 test below, which has to
    // see the final kind.
    if (r & VM_VARREF_RELATIVE_ID) ref->kind += 100000;
    ref->held = ref->kind == -9 || ref->kind == -10 ? ref->kind : 0;
    // A popped kind holds entries below it only where the code writes that kind: a number
    // worked out at run time cannot say what lies below it.
    if (popped) {
        // VM_AUX_REF_PLAIN keeps a computed -9 as the kind but sets `held` to 0, so nothing more
        // is popped and KindGoneBy turns it into -4. The struct and keyed forms force both fields,
        // whatever number was popped. In the default case the value set above stands.
        switch (RefFormOf(st)) {
        case VM_AUX_REF_PLAIN: ref->held = 0; break;
        case VM_AUX_REF_STRUCT: ref->kind = ref->held = -9; break;
        case VM_AUX_REF_KEYED: ref->kind = ref->held = -10; break;
        default: break;
        }
    }
    if (!(r & VM_VARREF_NO_INDEX)) {
        // An index entry is present unless the flag says otherwise. Skipping it wrongly would
        // shift all later pops of this instruction.
        ref->index = VM_Read<int32_t>(sp);
        sp += VM_ENTRY;
    } else {
        ref->index = ARRAY_INDEX_NO_INDEX;
    }
    return sp;
}

// Takes the entries kinds -9 and -10 keep after the reference's own: the struct or instance
// (-9), or the key on top of the container (-10). Their values move out of the stack.
uint8_t* TakeObjectEntries(int kind, uint8_t* sp, RValue* target, RValue* key) {
    // The bytes are moved without taking a new reference, so the caller owns `target` and `key`
    // from here on and has to free them. For other kinds neither is touched, which is why callers
    // set them to undefined beforehand.
    if (kind == -9) {
        std::memcpy(target, sp, 16);
        return sp + 16;
    }
    if (kind == -10) {
        // The key is the upper entry: key at `sp`, container 16 bytes further, 32 bytes taken in
        // all.
        std::memcpy(key, sp, 16);
        std::memcpy(target, sp + 16, 16);
        return sp + 32;
    }
    return sp;
}

// Gives a readable name for error messages. The result points into the object's own data or a
// literal, so it is not to be freed and should be used while the object lives.
const char* DescribeObject(TWObjectBase* obj) {
    if (!obj) return "<unknown_object>";
    if (obj->objectKind == OBJECT_KIND_INSTANCE) {
        const CInstance* inst = static_cast<const CInstance*>(obj);
        // An instance whose object is missing or has an empty name falls back to the unknown text.
        return inst->object && *ObjectType_Name(inst->object) ? ObjectType_Name(inst->object) : "<unknown_object>";
    }
    if (obj->objectKind == OBJECT_KIND_ACCESSOR) return "accessor";
    if (obj->objectKind == OBJECT_KIND_SCRIPTREF) return "function";
    const char* name = obj->className;
    if (!name) return "<unknown_object>";
    if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
    // Skips the 11-character prefix, so "pwl_Script_Foo" is reported as "Foo".
    if (std::strncmp(name, "pwl_Script_", 11) == 0) return name + 11;
    return name;
}

// Scopes without an object get a fixed word; self and other are described by the object they hold
// now. Any other kind, object indices included, ends as "<unknown_object>" because null is passed
// on.
const char* DescribeTarget(VMExecState* st, int kind) {
    switch (kind) {
    case -5: return "global";
    case -6: return "builtin";
    case -7: case -12: return "local";
    case -15: return "argument";
    case -16: return "static";
    default: break;
    }
    return DescribeObject(kind == -1 ? st->self : kind == -2 ? st->other : nullptr);
}

}  // namespace

// Creates the locals on first use, sized by the running code's count, or 0 without code.
// DoPushLocal and DoPopLocal look at `st->locals` directly and so do not trigger this; DoPopLocal
// reaches it by falling back to DoPop.
TWObjectBase* VM_Locals(VMExecState* st) {
    if (!st->locals) {
        st->locals = Code_CreateLocals(st->code ? st->code->locals : 0);
        st->localsShared = 0;
    }
    return st->locals;
}

namespace {

TWObjectBase* Locals(VMExecState* st) { return VM_Locals(st); }

// Arguments of the running call by variable id: "argument" names the whole array (-1),
// "argument0", "argument1", ... the single arguments; other ids name none (-2). Names are
// looked at once per id.
}  // namespace

// Returns the argument's number, -1 for the whole array or -2 for any other name. "argument12"
// builds 1 and then 12, while "argument_count" stops at the underscore and gives -2.
int VM_ArgumentNumber(int id) {
    // Ids are given again at every load, and a later image may put another name at the
    // address of an earlier one: an entry holds for the table generation it was made in and
    // the name pointer it was made from.
    struct Entry {
        const char* name;
        int number;
    };
    static std::vector<Entry> cache;
    static int cacheGeneration = -1;
    // A new table generation can hand the same ids to other names, so the whole cache goes, not
    // single entries.
    if (const int generation = Code_Variable_TableGeneration(); generation != cacheGeneration) {
        cache.clear();
        cacheGeneration = generation;
    }
    const char* name = Code_Variable_GetName(nullptr, 0, id);
    // The cache is indexed by id less 100000, so id 100007 uses entry 7. Lower ids give a negative
    // slot and are parsed afresh at each call.
    const int64_t slot = static_cast<int64_t>(id) - 100000;
    // Compares the pointers, not the text: a name at another address is simply parsed again.
    if (slot >= 0 && slot < static_cast<int64_t>(cache.size()) && cache[slot].name == name) return cache[slot].number;
    int n = -2;
    if (std::strncmp(name, "argument", 8) == 0) {
        const char* digits = name + 8;
        if (!*digits) {
            n = -1;
        } else {
            int v = 0;
            // At most five digits are accepted, so the number stays at or below 99999 and the sum
            // cannot overflow an int.
            bool ok = std::strlen(digits) <= 5;
            for (const char* p = digits; ok && *p; ++p) {
                if (*p < '0' || *p > '9') ok = false;
                else v = v * 10 + (*p - '0');
            }
            if (ok) n = v;
        }
    }
    // Keeps one very large id from growing the cache without limit; such an id still gets its
    // answer, it is just not remembered.
    if (slot >= 0 && slot < 0x1000000) {
        // Growing to reach a slot leaves the gaps with a null name, which does not match a real
        // name pointer, so they count as not yet looked up.
        if (slot >= static_cast<int64_t>(cache.size())) cache.resize(static_cast<size_t>(slot) + 1, Entry{nullptr, -2});
        cache[slot] = Entry{name, n};
    }
    return n;
}

// Looks in the directly indexed slots first, where the id is the position, and in the variable
// table only for ids outside them. A slot found this way can still be VALUE_UNSET, so callers test
// the kind as well as the pointer.
RValue* VM_FindSlot(TWObjectBase* obj, int id) {
    if (obj->slots && id >= 0 && static_cast<uint32_t>(id) < obj->slotCapacity) return &obj->slots[id];
    return obj->variables ? obj->FindVar(id) : nullptr;
}

namespace {

int ArgumentNumber(int id) { return VM_ArgumentNumber(id); }
RValue* FindSlot(TWObjectBase* obj, int id) { return VM_FindSlot(obj, id); }

// The pointer is borrowed from the value: no reference is added, and freeing the value may end the
// object.
TWObjectBase* StructOf(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr;
}

// Booleans count as numbers here, so they can name a target just as an integer does.
bool IsNumberKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL; }

// The instances a number held in a stack entry designates (an object index, an instance id,
// or self, other and all), gathered before any store runs: a setter may re-file instances.
std::vector<CInstance*> InstancesOfNumber(RValue* v, VMExecState* st) {
    std::vector<CInstance*> found;
    // Anything that is not a number names no instance; the empty list becomes an error in DoPop.
    if (!IsNumberKind(RValue_Kind(v))) return found;
    const int target = RValue_ToInt32(v);
    // The first call has no buffer and only counts; the second fills a buffer of that size.
    const int count = Instance_CollectTarget(target, st->self, st->other, true, nullptr, 0);
    if (count <= 0) return found;
    found.resize(static_cast<size_t>(count));
    // Shrinks the list to what the second call filled, so no null entries are left at the end if
    // it found fewer, and caps it at the buffer size if it reports more.
    found.resize(static_cast<size_t>(
        std::min(count, Instance_CollectTarget(target, st->self, st->other, true, found.data(), count))));
    return found;
}

// The object a read names through a stack entry: a struct or instance value itself, else the
// object its number names; null when there is none.
TWObjectBase* ReadTargetOf(RValue* v, VMExecState* st) {
    // Unlike InstancesOfNumber, which DoPop uses to write to all matches, this settles on one
    // object: a read through an object index takes the first instance.
    if (TWObjectBase* obj = StructOf(v)) return obj;
    if (!IsNumberKind(RValue_Kind(v))) return nullptr;
    return Instance_FirstOfTarget(RValue_ToInt32(v), st->self, st->other);
}

}  // namespace

// ---- reads ----------------------------------------------------------------------------------------
uint8_t* DoPush(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    // Constants are pushed and returned from this first switch. Only type 5 goes on to the
    // variable read below; an unknown type pushes nothing.
    const int type = VM_Type1(word);
    switch (type) {
    case 0: case 3: sp -= 8; std::memcpy(sp, operand, 8); return sp;
    // Only 4 bytes are copied, although the stack moves by a whole VM_ENTRY.
    case 1: case 2: case 4: sp -= VM_ENTRY; std::memcpy(sp, operand, 4); return sp;
    case 15: sp -= VM_ENTRY; VM_Write<int32_t>(sp, VM_Immediate(word)); return sp;
    case 6: case 7: {
        const int32_t index = VM_Read<int32_t>(operand);
        // Debugger code reads its own strings while it runs.
        const char* text = type == 7 && g_DebuggerStrings
                               ? (index >= 0 && index < g_DebuggerStringCount ? g_DebuggerStrings[index] : nullptr)
                               : String_Get(index);
        sp -= 8;
        // A string that cannot be found is pushed as an empty one, so the entry keeps the shape
        // later pops expect. The entry holds the new reference until something such as DoPopNull
        // releases it.
        VM_Write<RefString*>(sp, RefString_Create(text ? text : ""));
        return sp;
    }
    case 5: break;
    default: return sp;
    }
    VarRef ref;
    sp = DecodeRef(word, (word & 0x40000000u) ? operand : nullptr, sp, &ref, st);
    RValue target;  // -9 and -10 take values from below the reference
    RValue key;
    RValue_SetUndefined(&target);
    RValue_SetUndefined(&key);
    sp = TakeObjectEntries(ref.held, sp, &target, &key);
    // The result slot can cover the very entries just popped. That is why the kind, index, target
    // and key were all copied out before anything is written here.
    sp -= 16;
    RValue* out = VM_Var(sp);
    // The slot still holds old stack bytes, so it is made a valid value before any getter sees it.
    // VALUE_UNSET also serves as the sign for "nothing was read" in the checks after the switch.
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    // Getters report these two failures through globals. Without clearing them, a failure of an
    // earlier instruction would be blamed on this read.
    ArrayIndexError_Clear();
    g_VariableNotFound = false;
    bool ok = false;
    try {
        switch (KindGoneBy(ref)) {
        case -1: ok = Variable_GetValue(st->self, ref.id, ref.index, out, ref.create, 0); break;
        case -2: ok = Variable_GetValue(st->other, ref.id, ref.index, out, ref.create, 0); break;
        case -3: ok = Variable_GetValueByTarget(-3, ref.id, ref.index, out, ref.create, 0); break;
        // Also reached by a -9 or -10 worked out at run time. The error is raised by the check
        // after the switch, once target and key are freed.
        case -4: g_VariableNotFound = true; break;
        case -5: ok = Variable_GetGlobal(ref.id, ref.index, out, ref.create, 0); break;
        case -6:
            // Tried in this order: a global variable, then an id inside the built-in range, then
            // an ordinary variable of self. DoPop's case -6 sorts ids the same way, so reads and
            // writes meet at the same place.
            if (Variable_IsGlobalVar(ref.id)) ok = Variable_GetGlobal(ref.id, ref.index, out, ref.create, 0);
            else if (ref.id >= 0 && ref.id < Variable_BuiltInCount()) ok = Variable_GetBuiltIn(st->self, ref.id, ref.index, out);
            else ok = Variable_GetValue(st->self, ref.id, ref.index, out, ref.create, 0);
            break;
        case -12: {
            // The locals, then each enclosing scope (an object's prototype links it).
            int guard = 0;
            // The step limit ends the walk even if the prototype links form a loop. Unset slots
            // are passed over, so an outer variable shows through an inner one that was deleted.
            for (TWObjectBase* obj = st->locals; obj && guard < 4096; obj = obj->prototype, ++guard) {
                RValue* slot = FindSlot(obj, ref.id);
                if (!slot || RValue_Kind(slot) == VALUE_UNSET) continue;
                ok = Variable_ReadSlot(obj, st->self, slot, ref.index, out, ref.create);
                break;
            }
            break;
        }
        case -7: {
            TWObjectBase* locals = Locals(st);
            RValue* slot = locals ? locals->FindVar(ref.id) : nullptr;
            // An unset slot counts as missing for a plain read, which then ends in the "not set"
            // error. With `create` it is kept and handed to Variable_ReadSlot.
            if (slot && RValue_Kind(slot) == VALUE_UNSET && !ref.create) slot = nullptr;
            if (!slot && ref.create && locals) {
                slot = locals->GetOrAddVar(ref.id);
                // A read with `create` on a missing local first gives it an array, so that an
                // array store can start from a variable not yet assigned.
                if (slot) Array_MakeNew(slot, locals);
            }
            if (slot) ok = Variable_ReadSlot(locals, st->self, slot, ref.index, out, ref.create);
            break;
        }
        case -8: {
            // A local that is set wins over a variable of self with the same id. Ids below 100000
            // skip the locals altogether.
            RValue* slot = ref.id >= 100000 && st->locals ? st->locals->FindVar(ref.id) : nullptr;
            if (slot && RValue_Kind(slot) != VALUE_UNSET) ok = Variable_ReadSlot(st->locals, st->self, slot, ref.index, out, ref.create);
            else ok = Variable_GetValue(st->self, ref.id, ref.index, out, ref.create, 0);
            break;
        }
        case -9: {
            TWObjectBase* obj = ReadTargetOf(&target, st);
            if (!obj) {
                // The number is taken before the target is freed, because the message still needs
                // it. A target that is not a number is reported as 0.
                const int n = IsNumberKind(RValue_Kind(&target)) ? RValue_ToInt32(&target) : 0;
                RValue_Free(&target);
                VM_Error(st, "Unable to find instance for object index %d", n);
                return sp;
            }
            ok = Variable_GetValue(obj, ref.id, ref.index, out, ref.create, 0);
            // Reports with the object's name only if nothing at all was read. An index failure is
            // left to the shared check after the switch, which can give the index and the length.
            if (!ok && RValue_Kind(out) == VALUE_UNSET && ArrayIndexError.set == false) {
                RValue_Free(&target);
                VM_Error(st, "Variable %s.%s(%d, %d) cannot be resolved.", DescribeObject(obj),
                         Code_Variable_GetName(nullptr, 0, ref.id), ref.id, ref.index);
                return sp;
            }
            break;
        }
        case -10: {
            const uint32_t ck = RValue_Kind(&target);
            // With an array the key is an element index. With an object the key's text becomes a
            // variable name.
            if (ck == VALUE_ARRAY) {
                RValue_Free(out);
                ok = RValue_GetIndexed(out, &target, st->self, RValue_ToInt32(&key), false, false);
            } else if (TWObjectBase* obj = ReadTargetOf(&target, st)) {
                char* pos = nullptr;
                char* buf = nullptr;
                int cap = 0;
                RValue_ToStringBuffer(&pos, &buf, &cap, &key);
                // `pos` marks the end of the text, so its distance from `buf` is the length: the
                // key "hp" gives 2. The text is copied, since the buffer is freed on the next
                // line.
                std::string name(buf ? buf : "", buf && pos ? static_cast<size_t>(pos - buf) : 0);
                MemoryManager::Free(buf);
                int id = Code_Variable_Lookup(nullptr, name.c_str());
                // An instance also answers to its built-in variables' names.
                if (id < 0 && obj->objectKind == OBJECT_KIND_INSTANCE) id = Variable_FindBuiltIn(name.c_str());
                // The key has already named the variable, so no index is passed, and a negative id
                // fails before any lookup in the object.
                ok = id >= 0 && Variable_GetValue(obj, id, ARRAY_INDEX_NO_INDEX, out, false, 0);
                if (!ok) {
                    RValue_Free(&target);
                    RValue_Free(&key);
                    VM_Error(st, "Variable %s.%s(%d, %d) cannot be resolved.", DescribeObject(obj), name.c_str(), id, ref.index);
                    return sp;
                }
            } else {
                const int n = IsNumberKind(ck) ? RValue_ToInt32(&target) : 0;
                RValue_Free(&target);
                RValue_Free(&key);
                VM_Error(st, "Unable to get object for index %d\n", n);
                return sp;
            }
            break;
        }
        case -11: ok = Variable_GetScopeVariable(ref.id, ref.index, out); break;
        case -15: {
            // For a read of "argument" with index 1 the number is -1 and the index picks args[1].
            // For "argument1" the number is 1 and an index would apply inside that argument.
            const int n = ArgumentNumber(ref.id);
            if (n == -2) {
                // An id that is no argument name reads as undefined, and `ok` is set so that the
                // checks below let it pass.
                RValue_SetUndefined(out);
                ok = true;
            } else if (n == -1) {
                // The whole argument array: an index picks one argument.
                if (ref.index != ARRAY_INDEX_NO_INDEX) {
                    // Asking for an argument that was not passed gives undefined, not an index
                    // error.
                    if (ref.index >= 0 && ref.index < st->argCount) RValue_Copy(out, &st->args[ref.index]);
                    else RValue_SetUndefined(out);
                } else {
                    // Without an index the arguments are copied into a new array, so replacing an
                    // element of it leaves `st->args` as it was.
                    RefDynamicArrayOfRValue* array = Array_MakeNew(out, nullptr);
                    if (array && array->Resize(st->argCount))
                        for (int i = 0; i < st->argCount; ++i) RValue_Copy(&array->elements[i], &st->args[i]);
                }
                ok = true;
            } else if (n < st->argCount) {
                ok = Variable_ReadSlot(nullptr, st->self, &st->args[n], ref.index, out, ref.create);
            } else {
                RValue_SetUndefined(out);
                ok = true;
            }
            break;
        }
        case -16: {
            TWObjectBase* stat = CCode_GetStaticStruct(st->code);
            RValue* slot = stat && stat->variables ? stat->FindVar(ref.id) : nullptr;
            // The running code's own statics come first; a missing or unset one is looked up
            // through self's prototype. If neither has it, `out` stays unset and the read ends in
            // an error.
            if (slot && RValue_Kind(slot) != VALUE_UNSET) ok = Variable_ReadSlot(stat, st->self, slot, ref.index, out, ref.create);
            else if (st->self && st->self->prototype)
                ok = Variable_GetValue(st->self->prototype, ref.id, ref.index, out, ref.create, 0);
            break;
        }
        default:
            // Other negative kinds do nothing here; `out` stays unset and the check below reports
            // them.
            if (ref.kind >= 0) ok = Variable_GetValueByTarget(ref.kind, ref.id, ref.index, out, ref.create, 0);
            break;
        }
    } catch (...) {
        // Target and key were moved off the stack, so whoever catches the exception cannot find
        // them there; they have to be freed here.
        RValue_Free(&target);
        RValue_Free(&key);
        throw;
    }
    RValue_Free(&target);
    RValue_Free(&key);
    // The checks run from the most specific to the least. An index failure can also leave `out`
    // unset, and testing it first gives the message that names the index and the length.
    if (ArrayIndexError.set) {
        VM_Error(st, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                 static_cast<int>(ArrayIndexError.index), ArrayIndexError.length, ref.kind, Code_Variable_GetName(nullptr, 0, ref.id),
                 ref.id, ref.index);
        return sp;
    }
    if (g_VariableNotFound) {
        const char* name = ObjectType_Name(ObjectType_Find(ref.kind));
        VM_Error(st, "Unable to find any instance for object index '%d' name '%s'", ref.kind, *name ? name : "(null)");
        return sp;
    }
    if (RValue_Kind(out) == VALUE_UNSET) {
        VM_Error(st, "Variable %s.%s(%d, %d) not set before reading it.", DescribeTarget(st, ref.kind),
                 Code_Variable_GetName(nullptr, 0, ref.id), ref.id, ref.index);
        return sp;
    }
    if (!ok) {
        VM_Error(st, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", ref.kind, Code_Variable_GetName(nullptr, 0, ref.id),
                 ref.id, ref.index);
        return sp;
    }
    return sp;
}

// Reads a whole local using only the id bits of the operand; index and kind bits are not looked
// at. When the local is missing nothing is pushed and `sp` comes back unchanged, whereas DoPush
// has already reserved its result slot by then.
uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const int id = static_cast<int>(VM_Read<uint32_t>(operand) & VM_VARREF_ID_MASK);
    TWObjectBase* locals = st->locals;
    RValue* slot = locals ? locals->OwnSlot(id) : nullptr;
    if (!slot || RValue_Kind(slot) == VALUE_UNSET) {
        VM_Error(st, "local variable %s(%d) not set before reading it.", Code_Variable_GetName(nullptr, 0, id), id);
        return sp;
    }
    sp -= 16;
    // The bytes below the old top are not a live value, so the copy is constructed over them; an
    // ordinary assignment would first try to release what they seem to hold.
    RValue_CopyConstruct(VM_Var(sp), slot);
    return sp;
}

// Works as DoPushLocal does, on the global object. A missing global object is treated like a
// missing variable.
uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const int id = static_cast<int>(VM_Read<uint32_t>(operand) & VM_VARREF_ID_MASK);
    RValue* slot = GlobalObject ? GlobalObject->OwnSlot(id) : nullptr;
    if (!slot || RValue_Kind(slot) == VALUE_UNSET) {
        VM_Error(st, "global variable name '%s' index (%d) not set before reading it.", Code_Variable_GetName(nullptr, 0, id), id);
        return sp;
    }
    sp -= 16;
    RValue_CopyConstruct(VM_Var(sp), slot);
    return sp;
}

// Passes no instance and no index to the getter, unlike case -6 of DoPush, which passes self.
uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const int id = static_cast<int>(VM_Read<uint32_t>(operand) & VM_VARREF_ID_MASK);
    if (id >= Variable_BuiltInCount()) {
        VM_Error(st, "DoPushBuiltin :: variable index is out of range %d max is %d", id, Variable_BuiltInCount());
        return sp;
    }
    sp -= 16;
    // Gives the getter a valid value to write over, and leaves undefined on the stack if it writes
    // nothing. Its result is not checked.
    RValue_SetUndefined(VM_Var(sp));
    Variable_GetBuiltIn(nullptr, id, ARRAY_INDEX_NO_INDEX, VM_Var(sp));
    return sp;
}

uint8_t* DoPushI(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState*) {
    sp -= VM_ENTRY;
    VM_Write<int32_t>(sp, VM_Immediate(word));
    return sp;
}

// ---- writes ---------------------------------------------------------------------------------------
namespace {

// The value of a pop as a variable (its reference moves out of the stack entry).
uint8_t* TakeValue(int type, bool keepInt64, uint8_t* p, RValue* v, VMExecState* st, bool* ok) {
    *ok = true;
    // Plain numbers become reals: an int32 7 is stored as 7.0. The returned pointer lies past the
    // bytes that type takes up on the stack.
    switch (type) {
    case 0: RValue_SetReal(v, VM_Read<double>(p)); return p + 8;
    case 1: RValue_SetReal(v, VM_Read<float>(p)); return p + VM_ENTRY;
    case 2: case 15: RValue_SetReal(v, VM_Read<int32_t>(p)); return p + VM_ENTRY;
    case 3:
        // DoPop asks for this only when the reference lies on top of the value. Otherwise the
        // integer becomes a double, which is exact only up to 2^53: 9007199254740993 would turn
        // into 9007199254740992.
        if (keepInt64) {
            v->v64 = VM_Read<int64_t>(p);
            v->flags = 0;
            v->kind = VALUE_INT64;
        } else {
            RValue_SetReal(v, static_cast<double>(VM_Read<int64_t>(p)));
        }
        return p + 8;
    case 4: return VM_PopTyped(v, 4, p);
    // A plain byte copy moves the reference into `v`. The stack entry is given up with it and must
    // not be freed as well.
    case 5: std::memcpy(v, p, 16); return p + 16;
    case 6: case 7: return VM_PopTyped(v, 6, p);
    // Type 8 has no value on the stack, so nothing is consumed. DoPop takes it as the request to
    // delete a local.
    case 8: RValue_SetUndefined(v); return p;
    default: *ok = false; RValue_SetUndefined(v); return p;
    }
}

}  // namespace

// Type 1 of the word tells the layout and type 2 the form of the value. The value is copied out,
// the target is found from the kind, and the checks after the switch turn a failed store into an
// error.
uint8_t* DoPop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const int order = VM_Type1(word);
    const int valueType = VM_Type2(word);
    const uint8_t* refOperand = (word & 0x40000000u) ? operand : nullptr;
    RValue value;
    RValue target;  // the struct or instance of kind -9, the container of kind -10
    RValue key;     // the key of kind -10
    // All three start as undefined so that they can be freed on any path, whether or not they were
    // filled.
    RValue_SetUndefined(&value);
    RValue_SetUndefined(&target);
    RValue_SetUndefined(&key);
    VarRef ref;
    bool ok = true;
    // The reference's own entries (instance kind, index), then the object entries of kinds -9
    // and -10, come as one group: on top of the value with type 1 = 5, below it otherwise.
    auto takeReference = [&](uint8_t* p) {
        p = DecodeRef(word, refOperand, p, &ref, st);
        return TakeObjectEntries(ref.held, p, &target, &key);
    };
    // With kind -9 and an index the stack reads, from the top: kind (if popped), index, struct,
    // value. In the other orders the value comes first and the rest follows it.
    if (order == 5) {
        sp = takeReference(sp);
        sp = TakeValue(valueType, true, sp, &value, st, &ok);
    } else if (order == 2 || order == 0 || order == 3 || order == 4 || order == 6) {
        sp = TakeValue(valueType, false, sp, &value, st, &ok);
        sp = takeReference(sp);
    } else {
        // Nothing has been popped yet, so `sp` goes back unchanged.
        VM_Error(st, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    if (!ok) {
        // Release does not exist yet at this point, so the object entries are freed by hand. The
        // value needs no freeing, as TakeValue left it undefined.
        RValue_Free(&target);
        RValue_Free(&key);
        VM_Error(st, "Pop :: Execution Engine");
        return sp;
    }
    if (ref.clearFlag) value.flags &= ~2u;
    // From here on every return and every exception frees the three values. A store therefore has
    // to keep its own reference to the value; it cannot simply take over the bytes as DoPopLocal
    // does.
    struct Release {
        RValue* a;
        RValue* b;
        RValue* c;
        ~Release() {
            RValue_Free(a);
            RValue_Free(b);
            RValue_Free(c);
        }
    } release{&value, &target, &key};
    ArrayIndexError_Clear();
    const bool isDelete = valueType == 8;
    bool stored = true;
    // There is no case for -4: a store to none, or to a computed -9 or -10, falls to the default
    // and is reported as an invalid object with the original kind.
    switch (KindGoneBy(ref)) {
    case -1: stored = Variable_SetValue(st->self, ref.id, ref.index, &value); break;
    case -2: stored = Variable_SetValue(st->other, ref.id, ref.index, &value); break;
    case -3: stored = Variable_SetValueByTarget(-3, ref.id, ref.index, &value); break;
    case -5: stored = Variable_SetGlobal(ref.id, ref.index, &value); break;
    case -6:
        if (Variable_IsGlobalVar(ref.id)) {
            stored = Variable_SetGlobal(ref.id, ref.index, &value);
        } else if (ref.id < 0 || ref.id >= Variable_BuiltInCount()) {
            stored = Variable_SetValue(st->self, ref.id, ref.index, &value);
        } else {
            const BuiltinVariable* e = Variable_GetBuiltInEntry(ref.id);
            // A built-in without a setter is read-only, and the error names it before anything is
            // written.
            if (!e->setter) {
                VM_Error(st, "unable to set built in variable %s\n", e->name);
                return sp;
            }
            stored = e->setter(st->self, ref.index, &value);
        }
        break;
    case -7: case -12: {
        TWObjectBase* locals = Locals(st);
        if (!locals) break;
        if (ref.kind == -12) {
            // The innermost scope that holds the variable takes it; else the locals.
            int guard = 0;
            // If no scope in the chain has the variable set, `locals` stays the innermost one and
            // the store creates the variable there.
            for (TWObjectBase* obj = locals; obj && guard < 4096; obj = obj->prototype, ++guard) {
                RValue* slot = FindSlot(obj, ref.id);
                if (slot && RValue_Kind(slot) != VALUE_UNSET) {
                    locals = obj;
                    break;
                }
            }
        }
        if (isDelete) {
            RValue* slot = locals->FindVar(ref.id);
            if (!slot) {
                VM_Error(st, "Cannot find variable to delete");
                return sp;
            }
            // The slot stays in its container and is only marked unset. Reads treat that as not
            // assigned, and a later store can fill it again. With kind -12 this acts on the scope
            // found above.
            RValue_Free(slot);
            slot->v64 = 0;
            slot->kind = VALUE_UNSET;
            break;
        }
        // Opened only after the search has settled which scope `locals` is, because it has to name
        // the object that holds the slot.
        GCContainerScope container(locals);
        RValue* slot = locals->GetOrAddSlot(ref.id);
        if (slot) RValue_SetIndexed(slot, &value, locals, ref.index);
        break;
    }
    case -8: {
        TWObjectBase* locals = st->locals;
        // Mirrors case -8 of DoPush: only a local that is already set is written. A new name goes
        // to self and does not become a local.
        RValue* slot = ref.id >= 100000 && locals ? locals->FindVar(ref.id) : nullptr;
        if (slot && RValue_Kind(slot) != VALUE_UNSET) {
            GCContainerScope container(locals);
            RValue_SetIndexed(slot, &value, locals, ref.index);
        } else {
            stored = Variable_SetValue(st->self, ref.id, ref.index, &value);
        }
        break;
    }
    case -9: {
        // A struct or instance value takes one store. Only a number can stand for several
        // instances.
        if (TWObjectBase* obj = StructOf(&target)) {
            stored = Variable_SetValue(obj, ref.id, ref.index, &value);
            break;
        }
        // A number: every instance of an object index, or the instance with that id.
        const std::vector<CInstance*> instances = InstancesOfNumber(&target, st);
        // An empty list covers both a target that is not a number and a number that matches no
        // instance.
        if (instances.empty()) {
            VM_Error(st, "Unable to find any instance for argument scope '%d / %d'", ref.kind, ref.id);
            return sp;
        }
        for (CInstance* inst : instances) stored = Variable_SetValue(inst, ref.id, ref.index, &value);
        break;
    }
    case -10: {
        if (RValue_Kind(&target) == VALUE_ARRAY) {
            GCContainerScope container(nullptr);
            RValue_SetIndexed(&target, &value, st->self, RValue_ToInt32(&key));
        } else if (TWObjectBase* obj = StructOf(&target)) {
            char* pos = nullptr;
            char* buf = nullptr;
            int cap = 0;
            RValue_ToStringBuffer(&pos, &buf, &cap, &key);
            std::string name(buf ? buf : "", buf && pos ? static_cast<size_t>(pos - buf) : 0);
            MemoryManager::Free(buf);
            // A missing buffer is accepted for a string key, which then counts as the empty name;
            // for other key types it means the conversion gave nothing.
            if (!buf && RValue_Kind(&key) != VALUE_STRING) {
                VM_Error(st, "could not convert array-style access key to a string");
                return sp;
            }
            // A store may bring in a new name, hence the allocating lookup; the read in DoPush
            // uses the plain one and fails on an unknown name.
            stored = Variable_SetValue(obj, Code_Variable_FindAlloc(nullptr, name.c_str()), ARRAY_INDEX_NO_INDEX, &value);
        } else {
            VM_Error(st, "Variable %s[%s](%d, %d) cannot be resolved.", "<unknown_object>", "<key>", ref.id, ref.index);
            return sp;
        }
        break;
    }
    case -11: Variable_SetScopeVariable(ref.id, ref.index, &value); break;
    case -15: {
        const int n = ArgumentNumber(ref.id);
        // For "argument" with index 2 the index picks args[2] and the store replaces it whole. For
        // "argument2" with index 5 the store goes to element 5 inside args[2].
        const int slotIndex = n == -1 ? ref.index : n;
        const int index = n == -1 ? ARRAY_INDEX_NO_INDEX : ref.index;
        // Stores to arguments that were not passed are dropped without an error. The -2 for names
        // that are no argument fails the same test.
        if (slotIndex >= 0 && slotIndex < st->argCount) {
            GCContainerScope container(nullptr);
            RValue_SetIndexed(&st->args[slotIndex], &value, st->self, index);
        }
        break;
    }
    case -16: {
        TWObjectBase* stat = CCode_GetStaticStruct(st->code);
        // Writes to the running code's own statics, adding the variable if needed; it does not go
        // on to the prototype as the read does.
        if (stat) {
            GCContainerScope container(stat);
            RValue* slot = stat->GetOrAddSlot(ref.id);
            if (slot) RValue_SetIndexed(slot, &value, stat, ref.index);
        }
        break;
    }
    default:
        if (ref.kind >= 0) {
            stored = Variable_SetValueByTarget(ref.kind, ref.id, ref.index, &value);
            if (!stored) {
                VM_Error(st, "Unable to find any instance for argument scope '%d / %d'", ref.kind, ref.id);
                return sp;
            }
        } else {
            VM_Error(st, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.kind,
                     Code_Variable_GetName(nullptr, 0, ref.id));
            return sp;
        }
        break;
    }
    if (ArrayIndexError.set) {
        VM_Error(st, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                 static_cast<int>(ArrayIndexError.index), ArrayIndexError.length, ref.kind, Code_Variable_GetName(nullptr, 0, ref.id),
                 ref.id, ref.index);
        return sp;
    }
    if (!stored) {
        VM_Error(st, "Pop :: Execution Error - Variable set failed %s - read only variable?", Code_Variable_GetName(nullptr, 0, ref.id));
        return sp;
    }
    return sp;
}

// Handles a plain assignment to a local by moving the stack value into its slot. An index, a
// popped kind, the create or relative-id flags, or locals not yet created all go to DoPop, which
// works because `sp` has not been touched.
uint8_t* DoPopLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const uint32_t r = VM_Read<uint32_t>(operand);
    TWObjectBase* locals = st->locals;
    if ((r & (VM_VARREF_NO_INDEX | VM_VARREF_KIND_IMMEDIATE | VM_VARREF_CREATE | VM_VARREF_RELATIVE_ID)) !=
            (VM_VARREF_NO_INDEX | VM_VARREF_KIND_IMMEDIATE) ||
        !locals)
        return DoPop(word, sp, operand, st);
    RValue* slot = locals->GetOrAddSlot(static_cast<int>(r & VM_VARREF_ID_MASK));
    if (!slot) return DoPop(word, sp, operand, st);
    const uint32_t k = RValue_Kind(slot);
    // A property in the slot must not be overwritten by the raw copy below, so DoPop does the
    // store.
    if (k == VALUE_OBJECT && RValue_IsProperty(slot)) return DoPop(word, sp, operand, st);
    RValue* value = VM_Var(sp);
    // The raw copy goes round RValue_SetIndexed, so an array has its owner stamped here, before it
    // lands in the slot.
    if (RValue_Kind(value) == VALUE_ARRAY && value->pArray) RefDynamicArrayOfRValue::StampOwner(value->pArray);
    RValue_Free(slot);
    // The reference moves from the stack entry to the slot, so the entry is dropped without being
    // freed. Freeing it too would release the value while the local still holds it.
    std::memcpy(slot, value, 16);
    return sp + 16;
}

// ---- stack shapes -----------------------------------------------------------------------------------
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    const int type = VM_Type1(word);
    const int size = VM_StackSize(type);
    const uint32_t imm = word & 0xFFFFu;
    // The top bit of the immediate selects the swap form, which reorders entries in place and
    // leaves the stack the same size.
    if (imm & 0x8000u) {
        if (type != 2 && type != 5) {
            VM_Error(st, "Argument type %d currently unhandled by DoDup swap mode", type);
            return sp;
        }
        // Bits 0-10 give the entries that move down, bits 11-14 the ones that come up. Immediate
        // 0x8802 has d = 2 and c = 1, so A B C from the top becomes C A B. Whole entries move, so
        // no reference counts change.
        const int d = static_cast<int>(imm & 0x7FFu), c = static_cast<int>((imm >> 11) & 0xFu);
        std::rotate(sp, sp + d * size, sp + (d + c) * size);
        return sp;
    }
    // The immediate is one less than the number of entries: 0 copies one, 1 copies two.
    const int n = static_cast<int>(imm & 0x7FFFu) + 1;
    const int bytes = n * size;
    // A raw copy is enough for numbers. Values and strings are built again below, because two
    // entries with the same bytes would release one reference twice.
    std::memmove(sp - bytes, sp, bytes);
    uint8_t* copy = sp - bytes;
    if (type == 5) {
        for (int i = 0; i < n; ++i) RValue_CopyConstruct(VM_Var(copy) + i, VM_Var(sp) + i);
    } else if (type == 6 || type == 7) {
        for (int i = 0; i < n; ++i) {
            RefString* s = VM_Read<RefString*>(sp + i * 8);
            // Each copied string gets a reference object of its own, since the two entries are
            // popped and released separately.
            VM_Write<RefString*>(copy + i * 8, RefString_Create(s && s->text ? s->text : ""));
        }
    }
    return copy;
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    // Words from this value up are the break group and share this handler. They must be sorted out
    // before the type field is read as a type to discard.
    if (word >= VM_BREAK_GROUP_FIRST) return DoBreak(word, sp, operand, st);
    switch (VM_Type1(word)) {
    case 0: case 1: case 2: case 3: case 4: case 15: return sp + VM_ENTRY;
    case 6: case 7: {
        RefString* s = VM_Read<RefString*>(sp);
        if (s) RefString_Release(s);
        return sp + 8;
    }
    case 5: {
        RValue* v = VM_Var(sp);
        if (RValue_Kind(v) == VALUE_UNSET) {
            // The entry counts as popped even when it is reported, so `sp` moves on by 16 either
            // way.
            VM_Error(st, "DoPopNull : Could not find variable");
            return sp + 16;
        }
        RValue_Free(v);
        return sp + 16;
    }
    default: return sp;
    }
}

// ---- with-blocks ---------------------------------------------------------------------------------------
namespace {

// The with-record: saved self and other, then the instances still to run (a heap list).
struct WithRecord {
    TWObjectBase* savedSelf;
    TWObjectBase* savedOther;
    // Holds the address of the entries, not of the header in front of them. It is null for a
    // single target such as self or a struct, in which case the block runs once.
    TWObjectBase** list;
    // Counts the instances already handed out; TakeNextWithTarget derives the list index from it.
    int32_t position;
    int32_t count;
};
// Three 8-byte pointers and two 4-byte integers. Both with-handlers move `sp` by this size.
static_assert(sizeof(WithRecord) == 32, "with-record is 32 bytes");

// The next instance of the block's walk, null when none is left. One or two run in the order
// found, three or more from the last found back to the first: games rely on that order.
TWObjectBase* TakeNextWithTarget(WithRecord& rec) {
    // Ends the walk for a block without a list as well as for one that has been used up.
    if (!rec.list || rec.position >= rec.count) return nullptr;
    const int32_t step = rec.position++;
    // With 3 entries, steps 0, 1, 2 take indices 2, 1, 0; with 2 entries they take 0, 1.
    return rec.list[rec.count >= 3 ? rec.count - 1 - step : step];
}

}  // namespace

// The head of every instance list: its links among the state's open lists. The list's
// entries follow it; a record holds the address of the entries.
struct VMWithList {
    // Links in both directions let a list be taken out of the middle without searching for it.
    VMWithList* prev;
    VMWithList* next;
};

namespace {

// Steps back over one header, so it is right only for addresses given out by CollectWithTargets.
VMWithList* HeadOf(void* list) { return static_cast<VMWithList*>(list) - 1; }

// A head without a predecessor is the first one, so the state's own pointer has to move on. This
// must run before the memory is freed, as it reads the links.
void Unlink(VMExecState* st, VMWithList* head) {
    if (head->prev) head->prev->next = head->next;
    else st->withLists = head->next;
    if (head->next) head->next->prev = head->prev;
}

}  // namespace

// Accepts null, so callers need not tell a block with a list from one with a single target.
void VM_FreeWithList(VMExecState* st, void* list) {
    if (!list) return;
    VMWithList* head = HeadOf(list);
    Unlink(st, head);
    MemoryManager::Free(head);
}

// Frees the lists without going through their records. Any with-record still on the stack then
// points to freed memory, so it must not reach DoPopEnv afterwards.
void VM_FreeOpenWithLists(VMExecState* st) {
    while (VMWithList* head = st->withLists) {
        Unlink(st, head);
        MemoryManager::Free(head);
    }
}

// The instances a numeric with-target designates, as a heap list (null when none) open on
// `st` until VM_FreeWithList.
TWObjectBase** CollectWithTargets(int target, VMExecState* st, int* count) {
    *count = Instance_CollectTarget(target, st->self, st->other, false, nullptr, 0);
    // Nothing matches, so nothing is allocated or linked.
    if (*count <= 0) return nullptr;
    // Header and entries share one block: with 8-byte pointers, three targets need 16 + 24 = 40
    // bytes.
    auto* head = static_cast<VMWithList*>(MemoryManager::Alloc(
        static_cast<int>(sizeof(VMWithList)) + *count * static_cast<int>(sizeof(TWObjectBase*)), __FILE__, __LINE__, false));
    // A failed allocation looks like an empty target, so the block is skipped.
    if (!head) {
        *count = 0;
        return nullptr;
    }
    static_assert(sizeof(VMWithList) % alignof(TWObjectBase*) == 0, "the entries follow the links aligned");
    // Linking it to the state makes the list reachable for VM_FreeOpenWithLists even if no record
    // for it is ever popped.
    head->prev = nullptr;
    head->next = st->withLists;
    if (head->next) head->next->prev = head;
    st->withLists = head;
    auto** list = reinterpret_cast<TWObjectBase**>(head + 1);
    auto** instances = reinterpret_cast<CInstance**>(list);  // same addresses: single inheritance
    *count = std::min(*count, Instance_CollectTarget(target, st->self, st->other, false, instances, *count));
    // Rewrites each entry in place as a base pointer. Entry i is read before it is written, and
    // both pointer types have the same size.
    for (int i = 0; i < *count; ++i) list[i] = instances[i];
    return list;
}

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    TWObjectBase* first = nullptr;
    // Inside the block, other is whoever was self outside.
    TWObjectBase* newOther = st->self;
    TWObjectBase** list = nullptr;
    int count = 0;
    // This form has a 16-byte value on the stack; the other one has a number in a VM_ENTRY.
    if (word & VM_PUSHENV_STRUCT) {
        RValue* v = VM_Var(sp);
        TWObjectBase* obj = StructOf(v);
        if (!obj) {
            // The target is this instruction's own: whoever catches resumes below it.
            RValue_Free(v);
            RValue_SetUndefined(v);
            VM_Error(st, "FOo");
            return sp;
        }
        RValue_Free(v);
        sp += 16;
        first = obj;
    } else {
        int target = VM_Read<int32_t>(sp);
        sp += VM_ENTRY;
        // Only the code says the target is held below: a -9 worked out at run time is a number
        // like any other (and names nothing), whatever the entry below it is.
        const VMBuffer* buf = st->buffer;
        if (buf->vmOps[buf->offsetToIndex[st->executing / 4]].aux == VM_AUX_HELD_TARGET) {
            // The target is held in the entry below. A number held there must name what it names
            // given straight: a self that sleeps or is a struct is still self, and global and
            // local are still refused, so it goes through the one switch below. It is read as an
            // argument is: its low 32 bits.
            RValue* v = VM_Var(sp);
            TWObjectBase* obj = StructOf(v);
            const uint32_t k = RValue_Kind(v);
            if (!obj && !IsNumberKind(k)) {
                // Leaves a valid undefined entry behind: `sp` still points at it when the error is
                // raised, so it must not keep the freed value.
                RValue_Free(v);
                RValue_SetUndefined(v);
                VM_Error(st, "invalid with reference");
                return sp;
            }
            // A held number replaces the -9 that was popped, so 7 in the entry acts just like a
            // plain 7. A held object skips the switch below.
            if (!obj) target = TWGI32(v, 0);
            RValue_Free(v);
            sp += 16;
            first = obj;
        }
        if (!first) {
            switch (target) {
            // Self needs no list: the block runs once, with self and other both set to the old
            // self.
            case -1: case -6: first = st->self; break;
            // Amounts to exchanging self and other for one pass.
            case -2: first = st->other; newOther = st->self; break;
            case -5: VM_Error(st, "Cannot use global in with statement"); return sp;
            case -7: VM_Error(st, "Cannot use local in with statement"); return sp;
            default:
                // -3 all, -4 none, object indices and instance ids; other numbers name nothing.
                if (target != -4) list = CollectWithTargets(target, st, &count);
                break;
            }
        }
    }
    WithRecord rec{st->self, st->other, list, 0, count};
    // Takes the first instance and moves the position to 1, so that DoPopEnv goes on with the
    // second.
    if (list) first = TakeNextWithTarget(rec);
    // With no target the body is skipped and no record is pushed, so the code jumped to finds a
    // stack without one. The offset counts 4-byte words: 5 means 20 bytes.
    if (!first) {
        VM_FreeWithList(st, list);
        VM_JumpTo(st, st->executing + VM_BranchOffset(word) * 4);
        return sp;
    }
    // The record already holds the old self and other, so both may now be replaced.
    sp -= sizeof(WithRecord);
    std::memcpy(sp, &rec, sizeof rec);
    st->other = newOther;
    st->self = first;
    return sp;
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExecState* st) {
    WithRecord rec;
    // Works on a copy, so a new position has to be written back to the stack.
    std::memcpy(&rec, sp, sizeof rec);
    // This form leaves the block early: the instances still waiting are dropped, and it ends as if
    // the walk were over.
    const bool leave = ((word >> 16) & 0xFF) == VM_POPENV_EXIT_TYPES;
    TWObjectBase* next = leave ? nullptr : TakeNextWithTarget(rec);
    if (next) {
        // Only self changes between passes; other stays as DoPushEnv set it.
        st->self = next;
        // Without this the position on the stack would not advance and the block would run the
        // same instance again and again.
        std::memcpy(sp, &rec, sizeof rec);
        VM_JumpTo(st, st->executing + VM_BranchOffset(word) * 4);
        return sp;
    }
    // The list is released before the record that holds its address is popped. Restoring both
    // pointers undoes DoPushEnv, so nested blocks unwind one at a time.
    VM_FreeWithList(st, rec.list);
    st->self = rec.savedSelf;
    st->other = rec.savedOther;
    return sp + sizeof(WithRecord);
}

// ---- the break group --------------------------------------------------------------------------------
uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    // The immediate picks the operation; apart from 0 (breakpoint) the codes are negative.
    const int op = VM_Immediate(word);
    switch (op) {
    case 0: return DoBreakpoint(word, sp, operand, st);
    case -1: {
        // Checks the index and leaves it on the stack for the next instruction: 31999 passes,
        // 32000 does not.
        const int32_t i = VM_Read<int32_t>(sp);
        if (i < 0) VM_Error(st, "Array index must be positive");
        else if (i > 31999) VM_Error(st, "Array index must be < %d", 32000);
        return sp;
    }
    case -2: {
        // Replaces an index and the container below it with the element. The container is either
        // an array value or a pointer to an element, as operation -4 leaves it.
        const int32_t index = VM_Read<int32_t>(sp);
        RValue container;
        std::memcpy(&container, sp + VM_ENTRY, 16);
        sp += VM_ENTRY;
        RValue* source = RValue_Kind(&container) == VALUE_PTR ? static_cast<RValue*>(container.ptr) : &container;
        RValue out;
        // Starts unset, so after a failed read the stack receives a valid value and not old bytes.
        out.v64 = 0;
        out.flags = 0;
        out.kind = VALUE_UNSET;
        ArrayIndexError_Clear();
        bool ok = false;
        try {
            ok = source && RValue_GetIndexed(&out, source, st->self, index, false, false);
        } catch (...) {
            RValue_Free(&container);
            throw;
        }
        // A pointer only refers to storage inside an array and owns nothing. A container held by
        // value is freed once the element has been read out of it.
        if (&container == source || RValue_Kind(&container) != VALUE_PTR) RValue_Free(&container);
        std::memcpy(sp, &out, 16);
        if (!ok && ArrayIndexError.set)
            VM_Error(st, "Variable Index [%d] out of range [%d]", static_cast<int>(ArrayIndexError.index),
                     ArrayIndexError.length);
        return sp;
    }
    case -3: {
        // Index on top, then the element pointer made by operation -4, then the value; all three
        // are popped before anything can fail.
        const int32_t index = VM_Read<int32_t>(sp);
        RValue ref;
        std::memcpy(&ref, sp + VM_ENTRY, 16);
        RValue value;
        std::memcpy(&value, sp + VM_ENTRY + 16, 16);
        sp += VM_ENTRY + 32;
        if (RValue_Kind(&ref) != VALUE_PTR || !ref.ptr) {
            RValue_Free(&ref);
            RValue_Free(&value);
            VM_Error(st, "Array setup incorrect");
            return sp;
        }
        ArrayIndexError_Clear();
        {
            // LastArrayRef is the array that contains the element pointed to. Operation -4 sets
            // it, so it has to run before this store, or be brought back by -9.
            GCContainerScope container(LastArrayRef);
            try {
                RValue_SetIndexed(static_cast<RValue*>(ref.ptr), &value, st->self, index);
            } catch (...) {
                RValue_Free(&value);
                // Cleared on the exception path too, so a later store does not name an array from
                // an abandoned chain.
                LastArrayRef = nullptr;
                throw;
            }
        }
        RValue_Free(&value);
        LastArrayRef = nullptr;
        if (ArrayIndexError.set)
            VM_Error(st, "Variable Index [%d] out of range [%d]", static_cast<int>(ArrayIndexError.index),
                     ArrayIndexError.length);
        return sp;
    }
    case -4: {
        // Goes one level down in a nested array for writing: it swaps index and container for a
        // pointer to the element and makes that element an array if it is not one yet.
        const int32_t index = VM_Read<int32_t>(sp);
        RValue container;
        std::memcpy(&container, sp + VM_ENTRY, 16);
        sp += VM_ENTRY;
        RValue* source = RValue_Kind(&container) == VALUE_PTR ? static_cast<RValue*>(container.ptr) : &container;
        if (!source || RValue_Kind(source) != VALUE_ARRAY || !source->pArray) {
            RValue_Free(&container);
            // The container's bytes are still in this entry after the free, so it is overwritten
            // before the error is raised.
            RValue_SetUndefined(VM_Var(sp));
            VM_Error(st, "variable is not an array");
            return sp;
        }
        RefDynamicArrayOfRValue* array = source->pArray;
        if (index < 0) {
            // The length is read first, since freeing the container may end the array.
            const int length = array->length;
            RValue_Free(&container);
            RValue_SetUndefined(VM_Var(sp));
            VM_Error(st, "Variable Index [%d] out of range [%d]", index, length);
            return sp;
        }
        // An array without an owner takes the one that operation -5 set last, so -5 has to come
        // before this in the code.
        if (array->owner == 0) array->owner = ArrayOwner;
        // Writing past the end grows the array: index 5 in an array of 3 resizes it to 6.
        if (index >= array->length && !array->Resize(index + 1)) {
            RValue_Free(&container);
            RValue_SetUndefined(VM_Var(sp));
            VM_Error(st, "Variable Index [%d] out of range [%d]", index, array->length);
            return sp;
        }
        RValue* element = &array->elements[index];
        if (RValue_Kind(element) != VALUE_ARRAY) Array_MakeNew(element, array);
        // Remembered for the -3 that ends the chain; a further -4 replaces it with the next inner
        // array.
        LastArrayRef = array;
        if (RValue_Kind(&container) != VALUE_PTR) RValue_Free(&container);
        RValue* out = VM_Var(sp);
        // Points straight into the array's storage, so it has to be used before that array is
        // resized again, as its elements may move.
        out->ptr = element;
        out->flags = 0;
        out->kind = VALUE_PTR;
        return sp;
    }
    case -5:
        // Pops the number and keeps it for arrays that operation -4 later finds without an owner.
        ArrayOwner = static_cast<int64_t>(VM_Read<int32_t>(sp));
        return sp + VM_ENTRY;
    case -6: case -7: {
        TWObjectBase* stat = CCode_GetStaticStruct(st->code);
        const int markerId = VARIABLE_ID_STATICS_MARKER;
        // Operation -6 pushes whether the marker is set in this code's statics and -7 sets it, so
        // a later test on the same statics gives 1. Without a static struct, -6 pushes 0 and -7
        // does nothing.
        if (op == -6) {
            RValue* slot = stat && stat->variables ? stat->FindVar(markerId) : nullptr;
            sp -= VM_ENTRY;
            VM_Write<int32_t>(sp, slot && RValue_Kind(slot) != VALUE_UNSET ? 1 : 0);
        } else if (stat) {
            RValue one;
            RValue_SetReal(&one, 1.0);
            RValue_Copy(stat->GetOrAddSlot(markerId), &one);
        }
        return sp;
    }
    // Used with -9 around code that may run an array chain of its own, which would otherwise leave
    // LastArrayRef changed or null for the outer store.
    case -8: g_SavedArrayRef = LastArrayRef; return sp;
    case -9:
        LastArrayRef = g_SavedArrayRef;
        g_SavedArrayRef = nullptr;
        return sp;
    case -10: {
        // Pushes 1 for undefined or a null pointer and 0 otherwise. The tested value stays below
        // the answer, still owned by the stack.
        const RValue* v = VM_Var(sp);
        const uint32_t k = RValue_Kind(v);
        sp -= VM_ENTRY;
        VM_Write<int32_t>(sp, k == VALUE_UNDEFINED || (k == VALUE_PTR && !v->ptr) ? 1 : 0);
        return sp;
    }
    default:
        VM_Error(st, "Unhandled break instruction %08x", static_cast<unsigned>(op));
        return sp;
    }
}
