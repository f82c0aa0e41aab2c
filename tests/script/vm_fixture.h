// Shared set-up of the virtual machine tests: a game data file built with the writer from
// assembled listings, loaded by the loader, and run by the VM with a struct as self.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/game_data.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "script/script_array.h"
#include "script/variables.h"
#include "support/game_data_writer.h"

namespace vmtest {

inline void Wrap(void (*fn)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*), RValue& r, CInstance* s, CInstance* o,
                 int argc, RValue* args) {
    fn(&r, reinterpret_cast<TWObjectBase*>(s), reinterpret_cast<TWObjectBase*>(o), argc, args);
}

inline void TryHook(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_TryHook, r, s, o, c, a); }
inline void TryUnhook(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_TryUnhook, r, s, o, c, a); }
inline void Throw(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_Throw, r, s, o, c, a); }
inline void FinishCatch(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_FinishCatch, r, s, o, c, a); }
inline void FinishFinally(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_FinishFinally, r, s, o, c, a); }
// A new empty struct.
inline void NewStruct(RValue& r, CInstance*, CInstance*, int, RValue*) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->className = "___struct___anon";
    r.pObj = obj;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}
// The argument count it was called with.
inline void ArgCount(RValue& r, CInstance*, CInstance*, int argc, RValue*) { RValue_SetReal(&r, argc); }
inline void Callstack(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { Wrap(F_DebugGetCallstack, r, s, o, c, a); }
// A built-in that raises a runtime error.
inline void Fail(RValue&, CInstance*, CInstance*, int, RValue*) { Code_RuntimeError("fail: %s", "from a built-in"); }
// Sum of its arguments as reals.
inline void Sum(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    double s = 0;
    for (int i = 0; i < argc; ++i) s += RValue_ToReal(&args[i]);
    RValue_SetReal(&r, s);
}
// Runs script 0 (by index) of the loaded game: a script calling into script code again.
inline void RunScript(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args) {
    VM_CallFunction(CODE_FUNCTION_SCRIPT_BASE + static_cast<int>(RValue_ToReal(&args[0])), reinterpret_cast<TWObjectBase*>(s),
                    reinterpret_cast<TWObjectBase*>(o), &r, 0, nullptr);
}

class VMTest : public ::testing::Test {
protected:
    void SetUp() override {
        Caddow_FreeGameData();
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        Code_Function_Add("@@try_hook@@", TryHook, 2, 0);
        Code_Function_Add("@@try_unhook@@", TryUnhook, 0, 0);
        Code_Function_Add("@@throw@@", Throw, 1, 0);
        Code_Function_Add("@@finish_catch@@", FinishCatch, 0, 0);
        Code_Function_Add("@@finish_finally@@", FinishFinally, 0, 0);
        Code_Function_Add("new_struct", NewStruct, 0, 0);
        Code_Function_Add("arg_count", ArgCount, -1, 0);
        Code_Function_Add("debug_get_callstack", Callstack, -1, 0);
        Code_Function_Add("fail", Fail, 0, 0);
        Code_Function_Add("sum", Sum, -1, 0);
        Code_Function_Add("run_script", RunScript, 1, 0);
        // A fresh global object: variable ids are handed out again by every load.
        GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self_ = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self_->className = "___struct___test";
        g_CodeErrorsSuppressed = false;
        g_CodeErrorPending = false;
    }
    void TearDown() override {
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_FALSE(g_VMUnwinding);
        // The last caught value stays with the machine until its end; the objects go below.
        VM_Term();
        Caddow_FreeGameData();
        Code_Function_Free();
        Variable_FreeBuiltIns();
    }

    // Adds a script; scripts are numbered in the order they are added.
    void AddScript(const std::string& name, const std::string& listing, uint16_t args = 0) {
        pwtest::CodeOptions o;
        o.argWord = args;
        int code = writer_.AddCode("pwl_Script_" + name, Resolve(listing), o);
        writer_.AddScript(name, code);
    }
    void Load() {
        file_ = writer_.Build();
        Caddow_SetGameImage(file_.data(), file_.size());
        LoadStatus s = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        ASSERT_TRUE(s.ok) << s.message;
        s = Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        ASSERT_TRUE(s.ok) << s.message;
        std::string error;
        ASSERT_TRUE(Script_Prepare(&error)) << error;
    }
    // Runs script `index`; the error text of an escaping runtime error goes to *error.
    RValue Run(int index, std::string* error = nullptr, std::vector<RValue> args = {}) {
        RValue result;
        RValue_SetUndefined(&result);
        CScript* script = Script_Get(index);
        EXPECT_TRUE(script && script->code) << "script " << index;
        if (!script || !script->code) return result;
        try {
            VM_Execute(script->code, self_, self_, &result, nullptr, static_cast<int>(args.size()), args.data());
        } catch (const TWPWLException& e) {
            if (error) *error = e.message;
            else ADD_FAILURE() << "runtime error: " << e.message;
            last_ = e;
        }
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Replaces every "$label" with the code offset of that label (offsets do not depend on
    // the numbers, so one probe assembly with zeros finds them).
    std::string Resolve(const std::string& listing) {
        std::string probe = listing;
        std::vector<std::string> names;
        for (size_t at = probe.find('$'); at != std::string::npos; at = probe.find('$', at)) {
            size_t end = at + 1;
            while (end < probe.size() && (std::isalnum(static_cast<unsigned char>(probe[end])) || probe[end] == '_')) ++end;
            names.push_back(probe.substr(at + 1, end - at - 1));
            probe.replace(at, end - at, "0");
        }
        if (names.empty()) return listing;
        const pwtest::AssembledCode code = pwtest::Assemble(probe, &writer_.strings());
        std::string out = listing;
        for (const std::string& n : names) {
            const size_t at = out.find("$" + n);
            out.replace(at, n.size() + 1, std::to_string(code.LabelOffset(n)));
        }
        return out;
    }
    // Gives a loaded script line records over its labels: label i starts line i + 1 of
    // `source`. The records and the source stay the caller's.
    void AttachLines(int script, const char* listing, const std::vector<std::string>& labels, const char* source,
                     std::vector<int32_t>* records) {
        const pwtest::AssembledCode code = pwtest::Assemble(listing, nullptr);
        int position = 0;
        const char* p = source;
        for (const std::string& label : labels) {
            records->push_back(static_cast<int32_t>(code.LabelOffset(label)));
            records->push_back(position);
            while (*p && *p != '\n') ++p, ++position;
            if (*p) ++p, ++position;
        }
        CCode* c = Script_Get(script)->code;
        delete c->debugInfo;
        c->debugInfo = new VMBuffer();
        c->debugInfo->data = reinterpret_cast<uint8_t*>(records->data());
        c->debugInfo->size = static_cast<int>(records->size() * 4);
        c->lineSource = source;
    }
    // Assembles one script "main" and runs it.
    RValue RunListing(const std::string& listing, std::string* error = nullptr) {
        AddScript("main", listing);
        Load();
        return Run(0, error);
    }

    pwtest::GameDataWriter writer_;
    pwtest::Bytes file_;
    TWObjectBase* self_ = nullptr;
    TWPWLException last_{"none"};
};

}  // namespace vmtest
