/*
 * Adapts engine routines to plain function pointers that an extension library can call, and writes
 * their addresses into the interface table. A call from a library enters an adapter, which checks
 * pointers, converts types or takes a lock where that is needed and then forwards to the engine.
 * Where an entry goes through Guard, a script error stops there: it is handed to the native-call
 * layer and the library gets a zero result to carry on with. The save-directory getter is read at
 * call time, so it may be installed before or after a table is filled.
 */
#include "ext/extension_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/sprite.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/text_codecs.h"
#include "core/thread.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "ext/native_calls.h"
#include "gfx/sprite_create.h"
#include "io/async_request_id.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/http_get.h"
#include "io/save_area.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/script_table.h"
#include "script/value.h"

// These size checks catch an entry added or dropped, but not two entries swapped, since the size
// then stays the same.
static_assert(sizeof(TWCaddowInterface) == TW_CADDOW_INTERFACE_SIZE, "the interface table is 89 entries");
static_assert(TW_CADDOW_INTERFACE_SIZE == TW_CADDOW_INTERFACE_ENTRIES * sizeof(void*), "one pointer per entry");

namespace {

// Null until the shell installs a getter; the adapter then answers with an empty string.
const char* (*g_SaveDirectory)() = nullptr;
// Its address goes into the table, so it needs static storage that outlives each library's use of
// it.
int g_UnusedWord = 0;

// Runs an engine routine for a library: a script error it raises is held (see native_calls.h).
template <auto Fn>
struct Guard;
// The signature is deduced from the routine itself, so Call has exactly the type of Fn and its
// address fits the table entry without a cast. A C-variadic routine does not match this pattern
// and has to deal with errors on its own.
template <typename R, typename... A, R (*Fn)(A...)>
struct Guard<Fn> {
    static R Call(A... a) {
        try {
            return Fn(a...);
        } catch (...) {
            // Must run inside the catch block, because it picks up the exception being handled. On
            // the main thread with no library call running it throws again, so the default result
            // below is reached only when the error was held or logged.
            Native_HoldCurrentError();
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }
};

// Formats in two passes: the first measures, the second writes. The measuring pass uses a copy
// because vsnprintf leaves its va_list unusable. For "%d" with 42, n is 2, the buffer gets 3 bytes
// for the terminator and is then cut back to 2. A format error gives an empty string.
std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

void ErrorPrintf(const char* format, ...) {
    if (!format) return;
    // Text over 1023 characters is cut here, whereas the two printers below use Format and keep
    // the full length.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed through "%s" so that a percent sign in the finished text is not read as a format
    // again.
    g_ErrorConsole->Output("%s", text);
}

void DebugConsoleOutput(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    g_DebugConsole->Output("%s", text.c_str());
}

void RuntimeError(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    // During a library call on the main thread this only stores the text and returns, so the
    // library's code after the call still runs. The error is raised once the outermost call has
    // ended.
    Native_HoldErrorText(text.c_str());
}

// Blocks from here, from MemReAlloc and from StringDuplicate belong to the MemoryManager, so a
// library has to give them back through MemFree and not through its own free.
void* MemAlloc(uint32_t size) { return MemoryManager::Alloc(static_cast<int>(size), __FILE__, __LINE__, false); }
void* MemReAlloc(void* block, uint32_t size) {
    return MemoryManager::ReAlloc(block, static_cast<int>(size), "Files\\Code\\Code_Main", __LINE__);
}
void MemFree(void* block) { MemoryManager::Free(block); }
char* StringDuplicate(const char* text) {
    if (!text) return nullptr;
    // Counts the terminator: "abc" takes 4 bytes. A null text or a failed allocation gives null.
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Guard needs a function known at compile time, so each reader pointer gets a small wrapper. The
// pointer is fetched from g_ExtensionArgReaders on each call, not when the table is filled.
bool ReadB(RValue* a, int i) { return g_ExtensionArgReaders.TWGB(a, i); }
float ReadF(RValue* a, int i) { return g_ExtensionArgReaders.TWGF(a, i); }
double ReadR(RValue* a, int i) { return g_ExtensionArgReaders.TWGR(a, i); }
int32_t ReadI32(RValue* a, int i) { return g_ExtensionArgReaders.TWGI32(a, i); }
uint32_t ReadU32(RValue* a, int i) { return g_ExtensionArgReaders.TWGU32(a, i); }
int64_t ReadI64(RValue* a, int i) { return g_ExtensionArgReaders.TWGI64(a, i); }
void* ReadPtr(RValue* a, int i) { return g_ExtensionArgReaders.TWGPtr(a, i); }
int32_t ReadPtrOrInt(RValue* a, int i) { return g_ExtensionArgReaders.TWGPtrOrInt(a, i); }
const char* ReadS(RValue* a, int i) { return g_ExtensionArgReaders.TWGS(a, i); }

// A value that is already real is returned directly; other kinds take the engine's conversion.
double ToReal(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
// The cast passes the address on unchanged, so it relies on the TWObjectBase part lying at the
// start of a CInstance. GetIndexed relies on the same layout.
void SetIndexed(RValue* target, RValue* value, CInstance* self, int index) {
    RValue_SetIndexed(target, value, reinterpret_cast<TWObjectBase*>(self), index);
}
bool GetIndexed(RValue* result, RValue* container, CInstance* self, int index, bool create, int flags) {
    // The library's integer is reduced to a yes or no: 1, 2 and -1 all arrive as true.
    return RValue_GetIndexed(result, container, reinterpret_cast<TWObjectBase*>(self), index, create, flags != 0);
}
void Copy(RValue* destination, RValue* source) {
    if (destination && source) RValue_Copy(destination, source);
}
// The mask drops the top 8 bits of the kind word, so 0x01000002 is reported as 2. A null pointer
// counts as undefined.
int GetKind(RValue* v) { return v ? static_cast<int>(v->kind & 0xFFFFFF) : static_cast<int>(VALUE_UNDEFINED); }
void FreeValue(RValue* v) {
    if (!v) return;
    RValue_Free(v);
    // Marked undefined after the release, so a second FreeValue on the same value finds nothing
    // left to release.
    RValue_SetUndefined(v);
}
void SetString(RValue* v, const char* text) {
    if (!v) return;
    // The old content is released before the new string is stored; otherwise its reference would
    // be lost. A null text becomes an empty string, not undefined.
    RValue_Free(v);
    RValue_SetUndefined(v);
    RValue_SetString(v, text ? text : "");
}
void CreateRealArray(RValue* v, int count, const double* reals) {
    if (!v) return;
    RValue_Free(v);
    RValue_SetUndefined(v);
    // A negative count or a missing source is passed on as length 0, so CreateRealArray(v, 3,
    // nullptr) reads no element.
    RValue_SetRealArray(v, count < 0 || !reals ? 0 : count, reals);
}
int FindScriptId(const char* name) { return name ? Script_FindId(name) : -1; }
bool FunctionFind(const char* name, int* index) { return Code_Function_Find(name, index); }

// Entries 33-35: the engine's HTTP requests, with the library's callbacks and user data.
bool HttpGet(const char* url, int unused, TWAsyncProcessFn process, TWAsyncFreeFn release, void* user) {
    // The casts change only the pointer types. The engine will call through its own callback
    // types, so these must keep the same parameters and results as the library's types.
    return HTTP_Get(url, unused, reinterpret_cast<AsyncProcessFn>(process), reinterpret_cast<AsyncFreeFn>(release),
                    user);
}
bool HttpPost(const char* url, const char* body, TWAsyncProcessFn process, TWAsyncFreeFn release, void* user) {
    return HTTP_Post(url, body, reinterpret_cast<AsyncProcessFn>(process), reinterpret_cast<AsyncFreeFn>(release),
                     user);
}
bool HttpRequest(const char* url, const char* verb, const char* headers, const void* body, TWAsyncProcessFn process,
                 TWAsyncFreeFn release, void* user, int bodyLength) {
    return HTTP_Request(url, verb, headers, body, reinterpret_cast<AsyncProcessFn>(process),
                        reinterpret_cast<AsyncFreeFn>(release), user, bodyLength);
}
int SpriteProcess(TWRequest* request, void* user, int* mapOut) {
    // TWRequest is the library's name for the engine's request context; the pointer itself is
    // unchanged in both directions.
    return Sprite_AsyncAddProcess(reinterpret_cast<HTTP_REQ_CONTEXT*>(request), user, mapOut);
}
void SpriteFree(TWRequest* request) { Sprite_AsyncAddFree(reinterpret_cast<HTTP_REQ_CONTEXT*>(request)); }
// The record is the caller's, freed with entry 6.
void* SpriteAddEmpty(int* index, int v1, int v2, int v3, int v4) {
    auto* record = static_cast<SpriteAddRecord*>(
        MemoryManager::Alloc(sizeof(SpriteAddRecord), __FILE__, __LINE__, true));
    // Without a record nothing is added, so a null result means that no sprite was requested.
    if (!record) return nullptr;
    int slot = -1;
    // The library may pass no index; the local slot then gives the engine a valid address to use.
    Sprite_AddEmpty(index ? index : &slot, v1, v2, v3, v4, record);
    return record;
}

// The handle is a heap-allocated CMutex, so it has to end in MutexDestroy. Deleting null does
// nothing, which is why only the lock and unlock adapters test for it.
void* MutexCreate(const char* name) { return new CMutex(name ? name : "extension"); }
void MutexDestroy(void* m) { delete static_cast<CMutex*>(m); }
void MutexLock(void* m) {
    if (m) static_cast<CMutex*>(m)->Lock();
}
void MutexUnlock(void* m) {
    if (m) static_cast<CMutex*>(m)->Unlock();
}

TWRequest* PostEvent(int map, int code) { return reinterpret_cast<TWRequest*>(Async_PostEvent(map, code)); }

// Hands the library its own copy of the used bytes, made under the buffer lock so that the size
// and the data belong together. The copy is released with MemFree. True means only that the buffer
// exists: an empty buffer or a failed allocation still gives true, with a null block and size 0.
// For an unknown index the outputs stay untouched.
bool BufferGetContent(int index, void** block, int* size) {
    CMutex* lock = Buffer_Lock();
    if (lock) lock->Lock();
    bool ok = false;
    if (IBuffer* b = Buffer_Get(index)) {
        ok = true;
        const int used = b->UsedSize();
        void* copy = nullptr;
        if (used > 0) {
            copy = MemoryManager::Alloc(used, __FILE__, __LINE__, false);
            if (copy) std::memcpy(copy, b->Data(), static_cast<size_t>(used));
        }
        if (block) *block = copy;
        // Reports 0 when the copy failed, so a null block never comes with a positive size.
        if (size) *size = copy ? used : 0;
    }
    if (lock) lock->Unlock();
    return ok;
}

// Writes under the same lock that BufferGetContent takes. The result is -1 when the index names no
// buffer, otherwise whatever the copy routine returns.
int BufferSetContent(int index, int offset, const void* source, int size, bool grow, bool wrap) {
    CMutex* lock = Buffer_Lock();
    if (lock) lock->Lock();
    int end = -1;
    if (IBuffer* b = Buffer_Get(index))
        end = Buffer_CopyMemoryIn(b, static_cast<const uint8_t*>(source), size, 0, size, offset, grow, wrap, false);
    if (lock) lock->Unlock();
    return end;
}

void DsMapAddList(int map, const char* key, int list) { DsMap_AddList(map, key, list); }
bool GetBundlePath(char* out, int capacity, const char* name) {
    // A zero status alone is not enough: an empty path counts as failure too. The output is tested
    // after the call, when the engine has written it.
    return LoadSave_GetBundlePath(out, capacity, name) == 0 && out && out[0];
}
bool GetSavePath(char* out, int capacity, const char* name) {
    return LoadSave_GetSavePath(out, capacity, name) == 0 && out && out[0];
}

// Asks first, so a path that is already covered is not added again. After adding, the list is
// asked a second time, so the result tells whether the path now matches instead of assuming that
// the addition worked. A nonzero prefix stands for a directory, zero for a single file.
bool AllowRead(const char* path, int prefix) {
    if (!path) return false;
    if (prefix ? PathList_MatchPrefix(g_AllowedReadPaths, path) : PathList_Match(g_AllowedReadPaths, path))
        return true;
    PathList_Add(&g_AllowedReadPaths, path, prefix);
    return prefix ? PathList_MatchPrefix(g_AllowedReadPaths, path) : PathList_Match(g_AllowedReadPaths, path);
}
// Works like AllowRead on the separate write list; permission to read does not bring permission to
// write.
bool AllowWrite(const char* path, int prefix) {
    if (!path) return false;
    if (prefix ? PathList_MatchPrefix(g_AllowedWritePaths, path) : PathList_Match(g_AllowedWritePaths, path))
        return true;
    PathList_Add(&g_AllowedWritePaths, path, prefix);
    return prefix ? PathList_MatchPrefix(g_AllowedWritePaths, path) : PathList_Match(g_AllowedWritePaths, path);
}
bool AllowReadDirectory(const char* path) { return AllowRead(path, 1); }
bool AllowReadFile(const char* path) { return AllowRead(path, 0); }
bool AllowWriteDirectory(const char* path) { return AllowWrite(path, 1); }
bool AllowWriteFile(const char* path) { return AllowWrite(path, 0); }
const char* KindName(RValue* v) { return v ? RValue_KindName(v) : ""; }

void DsMapAddBool(int map, const char* key, bool value) {
    // Held until the function returns, so the map lookup and the change happen under one lock.
    DsLockGuard lock;
    DsMap_TryAddBool(map, key, value);
}
void DsMapAddRValue(int map, const char* key, RValue* value) {
    DsLockGuard lock;
    // Looked up only after the lock is taken; DsMapDestroy takes the same lock and so cannot
    // remove the map between this lookup and the Add.
    CDS_Map* m = DsMap_Get(map);
    if (!key || !m || !value) return;
    RValue k;
    RValue_InitString(&k, key);
    m->Add(&k, value);
    // The key value was built here from the caller's text, so it is released here once Add has
    // returned.
    RValue_Free(&k);
}
void DsMapDestroy(int map) {
    DsLockGuard lock;
    DsMap_Destroy(map);
}

// Gives the object only for a value that really holds one. Through this the StructAdd adapters do
// nothing on null, a number or an undefined value.
TWObjectBase* StructOf(RValue* v) {
    return v && RValue_Kind(v) == VALUE_OBJECT && v->pObj ? v->pObj : nullptr;
}
void StructCreate(RValue* v) {
    if (!v) return;
    RValue_Free(v);
    // Set to undefined before the object is made, so a null result or a thrown error leaves a
    // valid value and not a released one.
    RValue_SetUndefined(v);
    if (TWObjectBase* obj = JS_NewPlainObject()) {
        v->pObj = obj;
        v->flags = 0;
        v->kind = VALUE_OBJECT;
    }
}
void StructAddBool(RValue* v, const char* name, bool b) {
    if (TWObjectBase* o = StructOf(v)) TWObjectBase::AddBool(o, name, b, 0);
}
void StructAddDouble(RValue* v, const char* name, double d) {
    if (TWObjectBase* o = StructOf(v)) TWObjectBase::AddReal(o, name, d, 0);
}
void StructAddInt(RValue* v, const char* name, int i) {
    if (TWObjectBase* o = StructOf(v)) TWObjectBase::AddInt(o, name, i, 0);
}
void StructAddRValue(RValue* v, const char* name, RValue* value) {
    if (TWObjectBase* o = StructOf(v)) TWObjectBase::AddRValue(o, name, value, 0);
}
void StructAddString(RValue* v, const char* name, const char* s) {
    if (TWObjectBase* o = StructOf(v)) TWObjectBase::AddString(o, name, s ? s : "", 0);
}
// This and the next test only ask; unlike AllowRead and AllowWrite they leave the lists unchanged.
bool IsReadDirectoryAllowed(const char* path) { return path && PathList_MatchPrefix(g_AllowedReadPaths, path); }
bool IsWriteAllowed(const char* path) { return path && PathList_Match(g_AllowedWritePaths, path); }
// Adds at once and reports nothing, whereas AllowRead asks first and returns the outcome.
void AddReadPath(const char* path, int prefix) {
    if (path) PathList_Add(&g_AllowedReadPaths, path, prefix);
}
bool DirectoryExists(const char* path) { return path && Support_DirectoryExists(path); }
// Returns the buffer object itself, not a copy; BufferTell and BufferData take this pointer back.
void* BufferGet(int index) { return Buffer_Get(index); }
int BufferTell(void* b) { return b ? static_cast<IBuffer*>(b)->Position() : -1; }
void* BufferData(void* b) { return b ? static_cast<IBuffer*>(b)->Data() : nullptr; }
const char* SaveDirectory() { return g_SaveDirectory ? g_SaveDirectory() : ""; }

}  // namespace

bool Extension_Base64Encode(const void* data, int length, char* out, int capacity) {
    if (!out || length < 0 || (length > 0 && !data)) return false;
    // The encoding needs 4 characters per started group of 3 bytes and its terminator; the
    // capacity is checked in 64 bits so no size wraps.
    const int64_t needed = 4 * ((static_cast<int64_t>(length) + 2) / 3) + 4;
    // For 5 bytes the need is 4 * 2 + 4 = 12, and even an empty input asks for 4. A length of
    // INT_MAX needs 2863311536, more than an int capacity can hold, so it is refused.
    if (capacity < needed) return false;
    Base64_Encode(data, length, out);
    return true;
}

// Reads three arguments per pair: key, number, text, so a count of 2 takes six. The number has to
// be passed as a double; an integer there would be read with the wrong type. A negative count is
// treated as 0.
int Extension_DsMapCreateFromPairs(int count, ...) {
    if (count < 0) count = 0;
    std::vector<DsMapPair> pairs(static_cast<size_t>(count));
    va_list args;
    va_start(args, count);
    // Separate statements fix the reading order, which has to match the caller's argument order
    // exactly.
    for (DsMapPair& p : pairs) {
        p.key = va_arg(args, const char*);
        p.number = va_arg(args, double);
        p.text = va_arg(args, const char*);
    }
    va_end(args);
    // Holds the error itself, since Guard cannot wrap a variadic function. The caller sees -1.
    try {
        return DsMap_CreateFromPairs(pairs.data(), count);
    } catch (...) {
        Native_HoldCurrentError();
        return -1;
    }
}

void ExtensionTable_SetSaveDirectory(const char* (*saveDirectory)()) { g_SaveDirectory = saveDirectory; }

void ExtensionTable_Fill(TWCaddowInterface* t) {
    // Cleared first, so an entry without an assignment below reads as null and not as a stray
    // address.
    std::memset(t, 0, sizeof *t);
    t->Code_ErrorPrintf = ErrorPrintf;
    t->DebugConsoleOutput = DebugConsoleOutput;
    t->ShowMessage = Guard<Common_ShowMessage>::Call;
    t->Code_RuntimeError = RuntimeError;
    t->MemAlloc = MemAlloc;
    t->MemReAlloc = MemReAlloc;
    t->MemFree = MemFree;
    t->String_Duplicate = StringDuplicate;
    t->TWGB = Guard<ReadB>::Call;
    t->TWGF = Guard<ReadF>::Call;
    t->TWGR = Guard<ReadR>::Call;
    t->TWGI32 = Guard<ReadI32>::Call;
    t->TWGU32 = Guard<ReadU32>::Call;
    t->TWGI64 = Guard<ReadI64>::Call;
    t->TWGPtr = Guard<ReadPtr>::Call;
    t->TWGPtrOrInt = Guard<ReadPtrOrInt>::Call;
    t->TWGS = Guard<ReadS>::Call;
    t->RValue_ToBool = Guard<RValue_ToBool>::Call;
    t->RValue_ToReal = Guard<ToReal>::Call;
    t->RValue_ToPointer = Guard<RValue_ToPointer>::Call;
    t->RValue_ToInt64 = Guard<RValue_ToInt64>::Call;
    t->RValue_ToInt32 = Guard<RValue_ToInt32>::Call;
    t->RValue_Hash = Guard<RValue_Hash>::Call;
    t->RValue_SetIndexed = Guard<SetIndexed>::Call;
    t->RValue_GetIndexed = Guard<GetIndexed>::Call;
    t->RValue_Copy = Guard<Copy>::Call;
    t->GetKind = GetKind;
    t->FreeValue = FreeValue;
    t->RValue_SetString = SetString;
    t->CreateRealArray = Guard<CreateRealArray>::Call;
    t->Script_FindId = FindScriptId;
    // Kept as a null slot so that the entries after it stay at their positions.
    t->unused31 = nullptr;
    t->Code_Function_Find = FunctionFind;
    t->HTTP_Get = Guard<HttpGet>::Call;
    t->HTTP_Post = Guard<HttpPost>::Call;
    t->HTTP_Request = Guard<HttpRequest>::Call;
    t->Sprite_AsyncAddProcess = Guard<SpriteProcess>::Call;
    t->Sprite_AsyncAddFree = Guard<SpriteFree>::Call;
    t->Sprite_AddEmpty = Guard<SpriteAddEmpty>::Call;
    t->Timer_GetMicroseconds = Timer_GetMicroseconds;
    t->Timer_Sleep = Timer_Sleep;
    t->MutexCreate = MutexCreate;
    t->MutexDestroy = MutexDestroy;
    t->MutexLock = MutexLock;
    t->MutexUnlock = MutexUnlock;
    t->Async_PostEvent = Guard<PostEvent>::Call;
    t->Async_PostEventWithBuffer = Guard<Async_PostEventWithBuffer>::Call;
    t->DsMap_CreateFromPairs = Extension_DsMapCreateFromPairs;
    t->DsMap_AddReal = Guard<DsMap_AddReal>::Call;
    t->DsMap_AddString = Guard<DsMap_AddString>::Call;
    t->DsMap_AddInt64 = Guard<DsMap_AddInt64>::Call;
    t->BufferGetContent = Guard<BufferGetContent>::Call;
    t->BufferSetContent = Guard<BufferSetContent>::Call;
    t->Buffer_Create = Guard<Buffer_Create>::Call;
    // Libraries get the address of the word here, and in the next entry an address as well, not a
    // number.
    t->unusedWord = &g_UnusedWord;
    t->asyncRequestId = Async_NextIdAddress();
    t->DsList_Create = Guard<DsList_Create>::Call;
    t->DsMap_AddList = Guard<DsMapAddList>::Call;
    t->DsList_AddMap = Guard<DsList_AddMap>::Call;
    t->DsMap_Clear = Guard<DsMap_Clear>::Call;
    t->DsList_Clear = Guard<DsList_Clear>::Call;
    t->BundleFileExists = LoadSave_BundleFileExists;
    t->GetBundlePath = GetBundlePath;
    t->SaveFileExists = LoadSave_SaveFileExists;
    t->GetSavePath = GetSavePath;
    t->Base64Encode = Extension_Base64Encode;
    t->DsList_AddInt64 = Guard<DsList_AddInt64>::Call;
    t->AllowReadDirectory = AllowReadDirectory;
    t->AllowReadFile = AllowReadFile;
    t->AllowWriteDirectory = AllowWriteDirectory;
    t->AllowWriteFile = AllowWriteFile;
    t->RValue_KindName = KindName;
    t->DsMapAddBool = Guard<DsMapAddBool>::Call;
    t->DsMapAddRValue = Guard<DsMapAddRValue>::Call;
    t->DsMapDestroy = Guard<DsMapDestroy>::Call;
    t->StructCreate = Guard<StructCreate>::Call;
    t->StructAddBool = Guard<StructAddBool>::Call;
    t->StructAddDouble = Guard<StructAddDouble>::Call;
    t->StructAddInt = Guard<StructAddInt>::Call;
    t->StructAddRValue = Guard<StructAddRValue>::Call;
    t->StructAddString = Guard<StructAddString>::Call;
    t->IsReadDirectoryAllowed = IsReadDirectoryAllowed;
    t->IsWriteAllowed = IsWriteAllowed;
    t->AddReadPath = AddReadPath;
    t->DirectoryExists = DirectoryExists;
    t->Buffer_Get = BufferGet;
    t->BufferTell = BufferTell;
    t->GetBufferData = BufferData;
    t->GetSaveDirectory = SaveDirectory;
}
