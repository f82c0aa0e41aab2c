/*
 * Loads extension packages from the game image, binds their functions to native libraries and runs
 * their init and final functions. Extension_Load builds the package table; Extension_Prepare then
 * derives the highest id and the id-to-index map from it, and Extension_CallFunction relies on
 * both. The init and final passes walk the same table and need the binding done first, since
 * native functions are called by id. Loading is staged, so a damaged chunk leaves the table empty
 * rather than half filled. Freeing the packages also clears the map and the highest id.
 */
#include "ext/extension_packages.h"

#include <cstring>
#include <unordered_map>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/random.h"
#include "ext/extension_interface.h"
#include "ext/extension_table.h"
#include "ext/native_calls.h"
#include "script/builtin_edge.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/value.h"
#include "script/vm.h"
#include "world/object_type.h"

namespace {

constexpr const char* kBuiltInPackage = "TarnwickGames";
constexpr const char* kInitialiser = "_Z21TWExtensionInitialisePK17TWCaddowInterfacej";

// Owns its packages. An entry is null where the chunk holds offset 0, so code that walks the table
// must test for null before using an entry.
std::vector<CExtensionPackage*> g_Packages;
int g_MaxId = 0;
// id -> native index; an id present is bound (state 0), an absent one unbound (-1).
std::unordered_map<int, int> g_NativeIndex;

void FreeTable(std::vector<CExtensionPackage*>& table) {
    for (CExtensionPackage* p : table) delete p;
    table.clear();
}

// The reader's view: every read bounded by the image, every count by the bytes left.
struct Reader {
    const ImageReader& image;
    std::string error;

    bool U32(uint64_t at, uint32_t* out) {
        if (image.U32(at, out)) return true;
        error = "a field at " + std::to_string(at) + " lies outside the file";
        return false;
    }
    bool I32(uint64_t at, int32_t* out) {
        uint32_t u = 0;
        if (!U32(at, &u)) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }
    bool Text(uint64_t at, std::string* out, bool* present = nullptr) {
        uint32_t ref = 0;
        if (!U32(at, &ref)) return false;
        const char* text = nullptr;
        if (!image.Text(ref, &text)) {
            error = "a text at " + std::to_string(ref) + " lies outside the file";
            return false;
        }
        // Tells a missing text from an empty one. When the text is missing, *out keeps its earlier
        // value, which callers may have set as a default.
        if (present) *present = text != nullptr;
        if (text) *out = text;
        return true;
    }
    // A count of 4-byte entries starting at `at`, bounded by the bytes left in the file.
    bool Count(uint64_t at, uint32_t* count) {
        if (!U32(at, count)) return false;
        // A count of 3 at offset 100 needs bytes 104 to 115. The product is taken in 64 bits,
        // because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the test.
        // Callers size their vectors by the count, so this also limits what a damaged file can
        // make them allocate.
        if (image.Contains(at + 4, 4ull * *count)) return true;
        error = "a count of " + std::to_string(*count) + " at " + std::to_string(at) + " overruns the file";
        return false;
    }
};

bool ReadFunction(Reader& r, uint32_t at, CExtensionFunction* f, bool* keep) {
    int32_t count = 0;
    if (!r.Text(at, &f->name) || !r.I32(uint64_t(at) + 4, &f->id) || !r.I32(uint64_t(at) + 8, &f->kind) ||
        !r.I32(uint64_t(at) + 12, &f->returnType) || !r.Text(uint64_t(at) + 16, &f->externalName) ||
        !r.I32(uint64_t(at) + 20, &count))
        return false;
    f->argCount = count;
    // Only 16 types are stored, while argCount keeps the number from the file: 20 gives argCount
    // 20 and 16 types read. A negative count, which marks a variable argument list, reads none.
    const int kept = count < 0 ? 0 : (count > 16 ? 16 : count);
    for (int i = 0; i < kept; ++i)
        if (!r.I32(uint64_t(at) + 24 + 4ull * i, &f->argTypes[i])) return false;
    *keep = f->id >= 0;
    // A negative id drops this one function and still returns true; a false return would abandon
    // the whole load. Lookups use negative numbers for "not found", so such an id could not be
    // told from a miss.
    if (!*keep)
        g_ErrorConsole->Output("Extension function %s has the negative id %d: skipped\n", f->name.c_str(), f->id);
    return true;
}

bool ReadFile(Reader& r, uint32_t at, CExtensionFile* file) {
    uint32_t count = 0;
    if (!r.Text(at, &file->fileName, &file->hasName) || !r.Text(uint64_t(at) + 4, &file->finalName) ||
        !r.Text(uint64_t(at) + 8, &file->initName) || !r.I32(uint64_t(at) + 12, &file->kind) ||
        !r.Count(uint64_t(at) + 16, &count))
        return false;
    file->functions.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t offset = 0;
        // The result needs no test, as Count has already proved that all the offsets lie inside
        // the file.
        r.U32(uint64_t(at) + 20 + 4ull * k, &offset);
        CExtensionFunction f;
        bool keep = false;
        if (!ReadFunction(r, offset, &f, &keep)) return false;
        if (keep) file->functions.push_back(std::move(f));
    }
    return true;
}

bool ReadPackage(Reader& r, uint32_t at, CExtensionPackage* p) {
    uint32_t count = 0;
    bool named = false;
    std::string name;
    if (!r.Text(at, &name, &named) || !r.Text(uint64_t(at) + 4, &p->secondText) ||
        !r.Text(uint64_t(at) + 8, &p->thirdText) || !r.Count(uint64_t(at) + 12, &count))
        return false;
    // Without a name in the file, the package keeps the temporary one Extension_Load gave it.
    if (named) p->name = name;
    p->files.resize(count);
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t offset = 0;
        r.U32(uint64_t(at) + 16 + 4ull * j, &offset);
        // The entry stays in place with its default values, so the later files keep their
        // positions.
        if (offset == 0) continue;
        if (!ReadFile(r, offset, &p->files[j])) return false;
    }
    return true;
}

bool IsLibrary(const CExtensionFile& file) {
    if (!file.hasName || file.fileName.empty()) return false;
    const size_t dot = file.fileName.rfind('.');
    if (dot == std::string::npos) return true;  // no extension: a library
    // Only the three characters after the last dot are compared, with case: "a.pwl" is a script
    // file, "a.so" and "a.PWL" count as libraries.
    return file.fileName.compare(dot + 1, 3, "pwl") != 0;
}

// Looks up the initialiser as an ordinary native function with no arguments. A library that lacks
// it is passed over without an error. The table is a local, so the library must copy it to use it
// after the call.
void CallInitialiser(const std::string& fileName) {
    const int index = DLL_Define(fileName.c_str(), kInitialiser, 0, 0, nullptr, false);
    const DLLFunction* f = DLL_GetFunction(index);
    if (!f || !f->entry) return;
    TWCaddowInterface table;
    ExtensionTable_Fill(&table);
    using Fn = void (*)(const TWCaddowInterface*, unsigned);
    NativeCallScope scope;
    reinterpret_cast<Fn>(f->entry)(&table, TW_CADDOW_INTERFACE_SIZE);
}

// Runs one function per file, in package and file order, and stops at the first failure. Each call
// gets its own temporary instance, which the Release guard lets go on every way out, including an
// exception.
bool RunPass(bool init) {
    for (CExtensionPackage* p : g_Packages) {
        if (!p) continue;
        for (const CExtensionFile& file : p->files) {
            const std::string& name = init ? file.initName : file.finalName;
            if (name.empty()) continue;
            // The init pass uses the last object type, the final pass the first: with 12 objects
            // these are 11 and 0.
            const int object = init ? g_ObjectCount - 1 : 0;
            CInstance* inst = CInstance::Create(0, 0, 0, object, false);
            struct Release {
                CInstance* inst;
                ~Release() {
                    if (inst) inst->ReleaseLinks();
                }
            } release{inst};
            RValue result;
            RValue_SetUndefined(&result);
            // A script of this name takes precedence over an extension function; the package is
            // searched only when there is none.
            const int script = Script_Find(("pwl_Script_" + name).c_str());
            if (script >= 0) {
                RValue args[16];
                for (RValue& a : args) RValue_SetUndefined(&a);
                // A failing script raises its own report, which unwinds the pass; with reports
                // suppressed it only leaves the error pending, and the pass stops here.
                g_CodeErrorPending = false;
                {
                    ScriptRunBarrier notTheBuiltinsOwn;
                    VM_CallFunction(CODE_FUNCTION_SCRIPT_BASE + script, inst, inst, &result, 0, args);
                }
                RValue_Free(&result);
                if (g_CodeErrorPending) {
                    Code_RuntimeError("%s", g_CodeLastErrorText.c_str());
                    return false;
                }
                continue;
            }
            const CExtensionFunction* f = p->FindByName(name.c_str());
            if (!f) {
                Code_RuntimeError(init ? "Could not locate initialization function %s"
                                       : "Could not locate finalization function %s",
                                  name.c_str());
                return false;
            }
            // Called by id, so the function must have been bound by Extension_Prepare. The return
            // value is not tested: a function without a binding does nothing and the pass goes on.
            Extension_CallFunction(inst, inst, f->id, 0, nullptr, &result);
            RValue_Free(&result);
        }
    }
    return true;
}

}  // namespace

const CExtensionFunction* CExtensionPackage::FindByName(const char* name) const {
    for (const CExtensionFile& file : files)
        for (const CExtensionFunction& f : file.functions)
            if (f.name == name) return &f;
    return nullptr;
}

const CExtensionFunction* CExtensionPackage::FindById(int id) const {
    for (const CExtensionFile& file : files)
        for (const CExtensionFunction& f : file.functions)
            if (f.id == id) return &f;
    return nullptr;
}

// The old packages are freed before reading starts, so after a failed load there are none at all.
// The new table replaces the global one only once every package has been read.
bool Extension_Load(const ImageReader& image, uint32_t body, uint32_t /*size*/) {
    Extension_FreePackages();
    Reader r{image, {}};
    uint32_t count = 0;
    std::vector<CExtensionPackage*> staged;
    bool ok = r.Count(body, &count);
    if (ok) staged.assign(count, nullptr);
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t offset = 0;
        r.U32(uint64_t(body) + 4 + 4ull * i, &offset);
        if (offset == 0) continue;
        auto* p = new CExtensionPackage;
        p->name = "temp" + std::to_string(Random_Int(999));
        // Stored before it is read, so that FreeTable also deletes a package whose reading fails
        // half way.
        staged[i] = p;
        ok = ReadPackage(r, offset, p);
    }
    if (!ok) {
        g_ErrorConsole->Output("EXTN chunk is damaged: %s\n", r.error.c_str());
        FreeTable(staged);
        return false;
    }
    g_Packages = std::move(staged);
    return true;
}

// The first walk finds the highest id, the second defines the native functions. Script files take
// part in the first only, so an id can lie within g_MaxId and still have no binding. The built-in
// package is left out of both.
bool Extension_Prepare() {
    g_MaxId = 0;
    g_NativeIndex.clear();
    for (CExtensionPackage* p : g_Packages) {
        if (!p || p->name == kBuiltInPackage) continue;
        for (const CExtensionFile& file : p->files)
            for (const CExtensionFunction& f : file.functions)
                if (f.id > g_MaxId) g_MaxId = f.id;
    }
    for (CExtensionPackage* p : g_Packages) {
        if (!p || p->name == kBuiltInPackage) continue;
        for (const CExtensionFile& file : p->files) {
            if (!IsLibrary(file)) continue;
            for (const CExtensionFunction& f : file.functions) {
                bool flags[17];
                for (int i = 0; i < 17; ++i) flags[i] = f.ArgType(i) == 1;
                const int index = DLL_Define(file.fileName.c_str(), f.externalName.c_str(), f.kind != 12, f.argCount,
                                             flags, f.returnType == 1);
                // When two functions share an id, the one defined later replaces the earlier
                // binding.
                g_NativeIndex[f.id] = index;
            }
            // Runs once for each library file, after its functions are defined, even when it lists
            // none.
            CallInitialiser(file.fileName);
        }
    }
    return true;
}

bool Extension_RunInitFunctions() { return RunPass(true); }
bool Extension_RunFinalFunctions() { return RunPass(false); }

bool Extension_CallFunction(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result) {
    // Rejects ids outside the loaded range early; the map lookup below decides whether the id is
    // really bound. False means that no native call was made and *result was not touched.
    if (id < 0 || id > g_MaxId) return false;
    auto native = g_NativeIndex.find(id);
    if (native == g_NativeIndex.end()) return false;
    DLL_Call(self, other, native->second, argc, args, result);
    return true;
}

// A fixed count wins over a variable one: if one package gives -1 for the id and a later one gives
// 2, the answer is 2. Otherwise -1 means variable and -100 means that no package has the id.
int Extension_GetArgCount(int id) {
    bool variable = false;
    for (CExtensionPackage* p : g_Packages) {
        if (!p) continue;
        const CExtensionFunction* f = p->FindById(id);
        if (!f) continue;
        if (f->argCount >= 0) return f->argCount;
        variable = true;
    }
    return variable ? -1 : -100;
}

// The first match in package order wins. The built-in package is searched too, so a found id need
// not have a native binding.
int Extension_FindFunction(const char* name) {
    if (!name) return -1;
    for (CExtensionPackage* p : g_Packages) {
        if (!p) continue;
        if (const CExtensionFunction* f = p->FindByName(name)) return f->id;
    }
    return -1;
}

void Extension_FreePackages() {
    FreeTable(g_Packages);
    g_MaxId = 0;
    g_NativeIndex.clear();
}

const std::vector<CExtensionPackage*>& Extension_Packages() { return g_Packages; }
int Extension_MaxId() { return g_MaxId; }
int Extension_NativeIndex(int id) {
    auto it = g_NativeIndex.find(id);
    return it == g_NativeIndex.end() ? -1 : it->second;
}
// Tells an unbound id from one whose DLL_Define returned -1: Extension_NativeIndex gives -1 for
// both, while this gives 0 for the second.
int Extension_BindingState(int id) { return g_NativeIndex.count(id) ? 0 : -1; }
