/*
 * Loads native libraries, records their functions in a table and calls them with script values.
 * DLL_Define resolves a library name against the game folder, loads it if needed, finds the symbol
 * and prepares the call description; the index it returns is what DLL_Call takes later. Each call
 * into a library runs inside a NativeCallScope. Errors raised by engine routines during the call
 * are held by the Native_Hold functions and raised when the outermost scope ends, after the
 * library's frames are gone. The game folder and the callbacks should be set before the first
 * definition, because DLL_Define uses them at once.
 */
#include "ext/native_calls.h"

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/switches.h"
#include "core/thread.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

// A position in this table is the handle DLL_Define gives out, so single records are not removed;
// only DLL_Reset empties it. Records live on the heap because a prepared cif keeps the address of
// its record's type array, which must not move when the table grows.
std::vector<std::unique_ptr<DLLFunction>> g_Table;
NativeFolderFn g_GameFolder = nullptr;
NativeCallbacks g_Callbacks = {};

// The held error of the main thread's running library call.
int g_CallDepth = 0;
// Either this or the text below is set, not both: the first error of a call is kept and later ones
// are dropped.
std::exception_ptr g_HeldException;
std::string g_HeldText;
// A flag of its own, because an empty text is still an error to raise.
bool g_HeldTextSet = false;

// Depth and held error have no lock; they are used only after this test says main thread.
bool OnMainThread() { return Thread_IsMainThread(); }

// realpath of an existing file; "" when it cannot be had.
std::string Canonical(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it goes back through std::free.
    // Links are resolved on the way, which the folder comparison depends on.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

std::string CanonicalGameFolder() {
    const char* folder = g_GameFolder ? g_GameFolder() : nullptr;
    if (!folder || !*folder) return {};
    std::string canon = Canonical(folder);
    if (canon.empty()) return {};
    // The closing slash makes the later prefix test stop at a whole folder name: "/games/ab/x.so"
    // does not start with "/games/a/", though it does start with "/games/a".
    if (canon.back() != '/') canon += '/';
    return canon;
}

// Looks at whole parts between slashes, so "a/../b" is found while "a..b/c" is not. The loop also
// visits the empty part after a closing slash and then ends, as start moves past the size.
bool HasDotDotPart(const std::string& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// A relative name inside the game folder: the canonical path of the existing file, else "".
std::string InGameFolder(const std::string& relative) {
    const std::string folder = CanonicalGameFolder();
    if (folder.empty()) return {};
    const std::string canon = Canonical(folder + relative);
    // The comparison is made on the resolved path, so a link inside the folder that points
    // elsewhere fails it.
    if (canon.empty() || canon.compare(0, folder.size(), folder) != 0) return {};
    return canon;
}

// Backslashes become slashes, so "ext\a.so" and "ext/a.so" are the same name to the tests that
// follow. Null becomes an empty name.
std::string Normalised(const char* name) {
    std::string n(name ? name : "");
    for (char& c : n)
        if (c == '\\') c = '/';
    return n;
}

void WriteLoadFailure(const std::string& path, int code, const char* why) {
    g_DebugConsole->Output("LoadLibraryW %s failed with error code %d\n", path.c_str(), code);
    if (why && *why) g_DebugConsole->Output("%s\n", why);
}

void* Open(const std::string& path, int* code, std::string* why) {
    // Cleared because dlopen need not set errno; otherwise the log could show the code of some
    // earlier failure.
    errno = 0;
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from serving other libraries.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        *code = errno;
        // Copied at once, since the text belongs to the loader and a later call may replace it.
        const char* text = dlerror();
        *why = text ? text : "";
    }
    return module;
}

// Loads the library a name resolves to, trying the fall-back names when the name itself does
// not load: each in the named file's folder of the game, then by the system's search.
void* LoadLibrary(const char* name, std::string* resolved) {
    const LibraryPlace place = Native_ResolveLibrary(name, resolved);
    if (place == LibraryPlace::Refused) {
        WriteLoadFailure(*resolved, EACCES, "the library lies outside the game folder");
        return nullptr;
    }
    int code = 0;
    std::string why;
    // When a fall-back name loads instead, resolved still holds the first path. DLL_Define uses it
    // as the record's key, so the same name finds the loaded module next time.
    if (void* module = Open(*resolved, &code, &why)) return module;
    const std::string given = Normalised(name);
    const size_t slash = given.rfind('/');
    const std::string folderPart = slash == std::string::npos ? std::string() : given.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? given : given.substr(slash + 1);
    // Cuts at the first dot: "ext/audio.v2.dll" gives the folder part "ext/" and the stem "audio".
    // A name without a dot gets no fall-back.
    const size_t dot = file.find('.');
    if (dot != std::string::npos) {
        const std::string stem = file.substr(0, dot);
        static const char* const kForms[] = {"%s.so",      "lib%s.so",      "%s_x64.so",   "lib%s_x64.so",
                                             "%s_arm.so",  "lib%s_arm.so",  "%s_arm64.so", "lib%s_arm64.so"};
        for (const char* form : kForms) {
            char candidate[1024];
            const int n = std::snprintf(candidate, sizeof candidate, form, stem.c_str());
            // A candidate that does not fit is skipped, because a cut name could match a different
            // library.
            if (n < 0 || n >= static_cast<int>(sizeof candidate)) continue;
            const std::string inFolder = InGameFolder(folderPart + candidate);
            if (!inFolder.empty()) {
                if (void* module = Open(inFolder, &code, &why)) return module;
            }
            if (void* module = Open(candidate, &code, &why)) return module;
        }
    }
    // Names the path first tried, but the code and reason come from the last attempt.
    WriteLoadFailure(*resolved, code, why.c_str());
    return nullptr;
}

void* Lookup(void* module, const char* name) {
    dlerror();
    return dlsym(module, name);
}

// Tries three spellings of the symbol and stores the one found in form, which later tells DLL_Call
// how to pass the arguments.
void* FindEntry(DLLFunction& f) {
    if (void* e = Lookup(f.module, f.symbol.c_str())) {
        f.form = 0;
        return e;
    }
    int bytes = 0;
    // Each text counts 4 bytes and each number 8, so a function f with one text and one number is
    // looked up as "_f@12". A negative argc gives "_f@0".
    for (int i = 0; i < f.argc && i < 17; ++i) bytes += f.argIsText[i] ? 4 : 8;
    const std::string decorated = "_" + f.symbol + "@" + std::to_string(bytes);
    if (void* e = Lookup(f.module, decorated.c_str())) {
        f.form = 1;
        return e;
    }
    // The C++ name of a function taking (RValue&, CInstance*, CInstance*, int, RValue*): "init"
    // becomes "_Z4init" followed by the coded parameters. Only such functions receive script
    // values directly.
    const std::string native =
        "_Z" + std::to_string(f.symbol.size()) + f.symbol + "R6RValueP9CInstanceS2_iPS_";
    if (void* e = Lookup(f.module, native.c_str())) {
        f.form = 2;
        return e;
    }
    return nullptr;
}

void PrepareCif(DLLFunction& f) {
    f.cifReady = false;
    // Without a fixed count no description can be built. Such a record is callable only in form 2,
    // which does not use the cif.
    if (f.argc < 0 || f.argc > 16) return;
    for (int i = 0; i < f.argc; ++i) f.types[i] = f.argIsText[i] ? &ffi_type_pointer : &ffi_type_double;
    ffi_type* ret = f.resultIsText ? &ffi_type_pointer : &ffi_type_double;
    f.cifReady = ffi_prep_cif(&f.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(f.argc), ret, f.types) == FFI_OK;
}

void CallRegisterCallbacks(void* entry) {
    using Fn = void (*)(void*, void*, void*, void*);
    // The library may call the engine while it registers, so an error raised there is held until
    // this scope ends and then leaves through DLL_Define.
    NativeCallScope scope;
    reinterpret_cast<Fn>(entry)(g_Callbacks.postEvent, g_Callbacks.mapFromPairs, g_Callbacks.mapAddReal,
                                g_Callbacks.mapAddString);
}

}  // namespace

// Without a game folder, a bare name goes to the system's search and a name with a slash is
// refused.
void Native_SetGameFolder(NativeFolderFn gameFolder) { g_GameFolder = gameFolder; }
// Copied here but passed to a library only while its register function is being defined; a later
// change does not reach libraries already registered.
void Native_SetCallbacks(const NativeCallbacks& callbacks) { g_Callbacks = callbacks; }

LibraryPlace Native_ResolveLibrary(const char* name, std::string* path) {
    const std::string given = Normalised(name);
    *path = given;
    if (given.empty()) return LibraryPlace::Refused;
    const bool bare = given.find('/') == std::string::npos;
    // Decided on the text alone, before any file is looked at. The path is already filled in, so
    // the caller can log the refused name.
    if (given[0] == '/' || HasDotDotPart(given)) return LibraryPlace::Refused;
    const std::string inside = InGameFolder(given);
    if (!inside.empty()) {
        *path = inside;
        return LibraryPlace::GameFolder;
    }
    // A name that leads out of the game folder through a link is refused. A bare name that is
    // no file of the folder goes to the system's search; a relative path that names no file
    // stays in the folder, where only its fall-back names may then be found.
    const std::string folder = CanonicalGameFolder();
    if (!folder.empty() && !Canonical(folder + given).empty()) return LibraryPlace::Refused;
    if (bare) return LibraryPlace::Search;
    if (folder.empty()) return LibraryPlace::Refused;
    *path = folder + given;
    return LibraryPlace::GameFolder;
}

// Returns the record's index, or -1. Defining the same library and symbol again keeps the index
// but replaces the argument count and types, so holders of that index call with the new signature
// from then on.
int DLL_Define(const char* library, const char* symbol, int /*callForm*/, int argc, const bool* argIsText,
               bool resultIsText) {
    if (!library || !symbol) return -1;
    if (argc > 16) {
        g_ErrorConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                               symbol, argc);
        return -1;
    }
    // Four arguments may mix texts and numbers; with five or more, a single text is enough for
    // refusal. A null argIsText means that all are numbers.
    if (argc > 4 && argIsText) {
        for (int i = 0; i < argc; ++i) {
            if (!argIsText[i]) continue;
            g_ErrorConsole->Output(
                "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n", symbol);
            return -1;
        }
    }
    std::string resolved;
    if (Native_ResolveLibrary(library, &resolved) == LibraryPlace::Refused) {
        WriteLoadFailure(resolved, EACCES, "the library lies outside the game folder");
        return -1;
    }
    void* module = nullptr;
    // Reuses a library that a record of the same path already holds. After DLL_Free that module is
    // null, and the library is loaded again below.
    for (auto it = g_Table.rbegin(); it != g_Table.rend(); ++it) {
        if ((*it)->path == resolved) {
            module = (*it)->module;
            break;
        }
    }
    if (!module) {
        module = LoadLibrary(library, &resolved);
        if (!module) return -1;
    }
    int index = -1;
    for (int i = static_cast<int>(g_Table.size()) - 1; i >= 0; --i) {
        if (g_Table[i]->path == resolved && g_Table[i]->symbol == symbol) {
            index = i;
            break;
        }
    }
    DLLFunction* f = nullptr;
    auto fill = [&](DLLFunction& r) {
        r.argc = argc;
        // All 17 flags are written, so none survives from an earlier definition with more
        // arguments. With argc -1 they are all false.
        for (int i = 0; i < 17; ++i) r.argIsText[i] = argIsText && i < argc && argc >= 0 ? argIsText[i] : false;
        r.resultIsText = resultIsText;
    };
    if (index >= 0) {
        f = g_Table[index].get();
        fill(*f);
        // A record whose library was freed is renewed with the library loaded again.
        if (!f->module) {
            f->module = module;
            f->entry = FindEntry(*f);
            // The record keeps its index but is dead: DLL_Call ignores it, and the next definition
            // tries again.
            if (!f->entry) f->module = nullptr;
        }
    } else {
        auto record = std::make_unique<DLLFunction>();
        record->path = resolved;
        record->module = module;
        record->symbol = symbol;
        fill(*record);
        record->entry = FindEntry(*record);
        // Tested before the record enters the table, so a missing symbol uses up no index.
        if (!record->entry) return -1;
        g_Table.push_back(std::move(record));
        index = static_cast<int>(g_Table.size()) - 1;
        f = g_Table[index].get();
    }
    // Done once the record is at its final address, and again on each redefinition, since the
    // count or types may have changed.
    PrepareCif(*f);
    // Matches any symbol that contains the word, and runs on each definition, so a library defined
    // twice gets the callbacks twice.
    if (f->entry && std::strstr(symbol, "RegisterCallbacks")) CallRegisterCallbacks(f->entry);
    return index;
}

void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result) {
    // The result starts as real 0, so each early return below leaves a valid value. An unknown
    // index or a freed library therefore gives 0 without an error.
    RValue_Free(result);
    result->val = 0.0;
    result->flags = 0;
    result->kind = VALUE_REAL;
    if (index < 0 || index >= static_cast<int>(g_Table.size())) return;
    DLLFunction& f = *g_Table[index];
    if (!f.module || !f.entry) return;
    // This form gets the caller's count and values as they are, so argc is not compared with the
    // declared one. A library that writes nothing leaves the result at 0.
    if (f.form == 2) {
        using Fn = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
        NativeCallScope scope;
        reinterpret_cast<Fn>(f.entry)(*result, self, other, argc, args);
        return;
    }
    // A call with the wrong number of arguments is dropped silently and gives 0.
    if (argc != f.argc || !f.cifReady) return;
    // Only the declared arguments are filled (a cleared block of all 17 costs more than the call).
    double reals[16];
    const char* texts[16];
    for (int i = 0; i < argc; ++i) {
        RValue* a = &args[i];
        const uint32_t kind = RValue_Kind(a);
        // Nothing is parsed: a string "12" for a numeric parameter arrives as 0.0. Both arrays are
        // filled for each argument, and the declared type picks one of them below.
        reals[i] = kind == VALUE_REAL ? a->val
                   : (kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) ? RValue_ToReal(a)
                                                                                      : 0.0;
        texts[i] = a->kind == VALUE_PTR                      ? static_cast<const char*>(a->ptr)
                   : kind == VALUE_STRING && a->pRefString ? RValue_StringText(a)
                                                            : nullptr;
    }
    // With calls switched off the result stays real 0, even for a function declared to return
    // text.
    if (g_CommandLine.extensionCallsOff) return;
    void* values[16];
    // libffi wants the address of each argument, so a text passes the address of its pointer, not
    // the pointer itself.
    for (int i = 0; i < argc; ++i) values[i] = f.argIsText[i] ? static_cast<void*>(&texts[i]) : &reals[i];
    if (f.resultIsText) {
        // Prepared as a string with no content before the call; a library that returns null leaves
        // it so.
        result->ptr = nullptr;
        result->kind = VALUE_STRING;
        const char* text = nullptr;
        {
            NativeCallScope scope;
            ffi_call(&f.cif, FFI_FN(f.entry), &text, values);
            // The copy is made before a held error is raised by the scope's end.
            if (text) RValue_SetString(result, text);
        }
        return;
    }
    double value = 0.0;
    {
        NativeCallScope scope;
        ffi_call(&f.cif, FFI_FN(f.entry), &value, values);
        // Stored before the scope ends, because the end of the scope may throw.
        result->val = value;
    }
}

// The path must be the resolved one stored in the records, not the name a script gave. Records
// sharing the library hold one module, so it is closed once and then cleared in all of them. The
// records stay, which keeps other indices valid.
void DLL_Free(const char* path) {
    if (!path) return;
    bool unloaded = false;
    for (auto& r : g_Table) {
        if (r->path != path || !r->module) continue;
        if (!unloaded) dlclose(r->module);
        unloaded = true;
        r->module = nullptr;
    }
}

// Loads and calls without making a table record, so neither DLL_Free nor DLL_Reset closes this
// handle. The result is 0 once the function was called and -1 when the library or symbol is not
// found; what the function returns is not read.
int DLL_LoadAndCall(const char* library, const char* symbol, const char* argument) {
    if (!library || !symbol) return -1;
    std::string resolved;
    void* module = LoadLibrary(library, &resolved);
    if (!module) return -1;
    void* entry = Lookup(module, symbol);
    // The decorated name for a single text argument, counted as 4 bytes.
    if (!entry) entry = Lookup(module, ("_" + std::string(symbol) + "@4").c_str());
    if (!entry)
        entry = Lookup(module, ("_Z" + std::to_string(std::strlen(symbol)) + symbol + "R6RValueP9CInstanceS2_iPS_").c_str());
    if (!entry) return -1;
    using Fn = void (*)(const char*);
    NativeCallScope scope;
    reinterpret_cast<Fn>(entry)(argument ? argument : "");
    return 0;
}

// Null for an index out of range. The pointer stays valid until DLL_Reset, even when the table
// grows.
const DLLFunction* DLL_GetFunction(int index) {
    return index >= 0 && index < static_cast<int>(g_Table.size()) ? g_Table[index].get() : nullptr;
}

int DLL_Count() { return static_cast<int>(g_Table.size()); }

void DLL_Reset() {
    // The distinct modules are gathered before the table is cleared, as several records can share
    // one and each is to be closed once. All earlier indices become invalid.
    std::vector<void*> modules;
    for (auto& r : g_Table) {
        if (!r->module) continue;
        bool seen = false;
        for (void* m : modules) seen = seen || m == r->module;
        if (!seen) modules.push_back(r->module);
    }
    g_Table.clear();
    for (void* m : modules) dlclose(m);
}

// ---- held errors ------------------------------------------------------------------------------

NativeCallScope::NativeCallScope() : m_main(OnMainThread()) {
    // Counts nesting: a library can call an engine routine that in turn calls another library.
    if (m_main) ++g_CallDepth;
}

// Destructors are noexcept by default, and throwing from one would end the program, so this one
// allows it explicitly.
NativeCallScope::~NativeCallScope() noexcept(false) {
    if (!m_main) return;
    // Only the outermost scope raises. When the depth goes from 2 to 1 the error stays held,
    // because an outer library's frames are still on the stack.
    if (--g_CallDepth > 0) return;
    if (!g_HeldException && !g_HeldTextSet) return;
    // Moved out and cleared before anything is raised, so the next library call starts with no
    // held error.
    std::exception_ptr held = std::move(g_HeldException);
    g_HeldException = nullptr;
    const bool hasText = g_HeldTextSet;
    std::string text = std::move(g_HeldText);
    g_HeldText.clear();
    g_HeldTextSet = false;
    // Leaving by an exception already on its way: that one goes on.
    if (std::uncaught_exceptions() > 0) return;
    if (held) std::rethrow_exception(held);
    if (hasText) Code_RuntimeError("%s", text.c_str());
}

bool Native_InCall() { return OnMainThread() && g_CallDepth > 0; }

void Native_HoldCurrentError() {
    std::exception_ptr current = std::current_exception();
    // Other threads have no scope that could raise the error later, so it is logged and dropped.
    // Throwing it again here is the way to reach its text.
    if (!OnMainThread()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            g_ErrorConsole->Output("%s\n", e.what());
        } catch (...) {
            g_ErrorConsole->Output("an extension library's call raised an error\n");
        }
        return;
    }
    // With no library call running there are no foreign frames to cross, so the error goes
    // straight on to the caller.
    if (g_CallDepth == 0) std::rethrow_exception(current);
    if (!g_HeldException && !g_HeldTextSet) g_HeldException = current;
}

// The counterpart for errors that arrive as text, with the same three outcomes: logged on another
// thread, raised at once outside a library call, otherwise kept if it is the first.
void Native_HoldErrorText(const char* text) {
    if (!OnMainThread()) {
        g_ErrorConsole->Output("%s\n", text ? text : "");
        return;
    }
    if (g_CallDepth == 0) {
        Code_RuntimeError("%s", text ? text : "");
        return;
    }
    if (!g_HeldException && !g_HeldTextSet) {
        g_HeldText = text ? text : "";
        g_HeldTextSet = true;
    }
}
