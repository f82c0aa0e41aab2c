/*
 * Queues copies of buffer regions to be written to files, and files to be read into buffers, and
 * reports finished requests to a poster as an event code and a map. A save takes its bytes when it
 * is called; a load keeps only the buffer's index and raises a use on that buffer until its event
 * is made. Entries gather on a pending list, which is submitted at once outside a group and at the
 * group's end inside one. Submission wraps the list in a request for the installed list or the
 * local queue, which is run by processing, making the event, deleting, then posting.
 */
#include "io/buffer_async.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/ds_pools.h"
#include "io/buffer.h"
#include "io/save_area.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

// At most one of the two lists is filled at a time. New entries go to the front, so entries added
// as A, B, C are processed as C, B, A.
AsyncSaveLoadEntry* g_pendingLoads = nullptr;
AsyncSaveLoadEntry* g_pendingSaves = nullptr;
char* g_groupName = nullptr;  // set while a group is open

struct GroupOptions {
    std::string subtitle, slotTitle, tempLocation;
    bool showDialog = false;
    int savePadIndex = 0, saveSlotSize = 0, outOfSpaceMessage = 0, accountIndex = -1, createBackup = 0;
};
GroupOptions g_options;

// This module's own list, used until the engine installs its request list.
std::deque<ASYNC_SAVE_LOAD_REQ_CONTEXT*> g_waiting;
// Ids start at 1, so a local id cannot be mistaken for the -1 that the built-ins give on failure.
int g_nextLocalId = 1;

int EnterLocally(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
    request->id = g_nextLocalId++;
    g_waiting.push_back(request);
    return request->id;
}

const BufferAsyncList kLocalList = {EnterLocally};
BufferAsyncList g_list = kLocalList;

// Does not give back buffer uses. A list of loads must go through DropLoadUses first, while its
// nodes can still be read.
void FreeEntries(AsyncSaveLoadEntry* e) {
    while (e) {
        AsyncSaveLoadEntry* next = e->next;
        MemoryManager::Free(e->name);
        MemoryManager::Free(e->data);
        MemoryManager::Free(e);
        e = next;
    }
}

AsyncSaveLoadEntry* NewEntry(int buffer, const char* name, int offset, int size) {
    auto* e = static_cast<AsyncSaveLoadEntry*>(MemoryManager::Alloc(sizeof(AsyncSaveLoadEntry), __FILE__, __LINE__, true));
    if (!e) return nullptr;
    e->bufferIndex = buffer;
    e->name = tw_strdup(name ? name : "");
    e->offset = offset;
    e->size = size;
    return e;
}

// Each load entry gives back the use it raised on its buffer, saying so when that buffer is
// gone or was already unused.
void DropLoadUses(const AsyncSaveLoadEntry* e) {
    // A missing buffer is reported and skipped, so the rest of the list still gives back its uses.
    // DropUse stops at zero, so the count stays at 0 even after the last message.
    for (; e; e = e->next) {
        int capacity = 0;
        Buffer_CountInUse(&capacity);
        if (e->bufferIndex < 0 || e->bufferIndex >= capacity) {
            g_DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", e->bufferIndex);
            continue;
        }
        IBuffer* b = Buffer_Get(e->bufferIndex);
        if (!b) {
            g_DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                                   e->bufferIndex);
            continue;
        }
        if (b->UseCount() <= 0) g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
        b->DropUse();
    }
}

int Count(const AsyncSaveLoadEntry* e) {
    int n = 0;
    for (; e; e = e->next) ++n;
    return n;
}

// base '/' name, or the name alone for a full name (extended-length or from the root) or an
// empty base.
std::string EntryPath(const std::string& base, const char* name) {
    if (base.empty() || name[0] == '/' || std::strncmp(name, "\\\\?\\", 4) == 0) return name;
    return base + "/" + name;
}

// The bytes of path from the save area when they are there, else from the game folder.
char* ReadEither(const std::string& path, int* length) {
    if (LoadSave_SaveFileExists(path.c_str())) return LoadSave_ReadSaveFile(path.c_str(), length);
    return LoadSave_ReadBundleFile(path.c_str(), length);
}

// The buffer of a new entry, or null after the family's error: a group holds saves or loads,
// never both.
IBuffer* RequestBuffer(const AsyncSaveLoadEntry* otherKind, int index) {
    // otherKind is the pending list of the opposite kind. Outside a group both lists are empty
    // again after a submission, so this refuses only calls made within one group.
    if (otherKind) {
        Code_RuntimeError("mixing async save and loads in the same group");
        return nullptr;
    }
    IBuffer* b = Buffer_Get(index);
    if (!b) Code_RuntimeError("Illegal Buffer Index %d", index);
    return b;
}

bool PlainGroupName(const char* name) { return std::strpbrk(name, " \t\r\n\\/") == nullptr; }

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

}  // namespace

// Frees memory only. A load request must have dropped its uses before deletion, through
// Buffer_AsyncEvent or, at shutdown, Buffer_AsyncFreeAll.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    FreeEntries(entries);
    MemoryManager::Free(group);
}

// Null brings back the local queue. Requests already entered stay in the list that took them.
void Buffer_SetAsyncList(const BufferAsyncList* list) { g_list = list ? *list : kLocalList; }

// Takes ownership of the entries, whether the request is accepted or refused. Only groups of two
// or more loads are checked against the bundle, so a single load may come from there. If the
// second of three names is a bundle file, all three entries are dropped and the result is -1.
int Buffer_AsyncSubmit(bool save, AsyncSaveLoadEntry* entries, const char* group) {
    // The pending heads are cleared first because the error below unwinds: they must not be left
    // pointing at entries that were just freed.
    g_pendingLoads = nullptr;
    g_pendingSaves = nullptr;
    const int count = Count(entries);
    if (!save && count > 1) {
        for (const AsyncSaveLoadEntry* e = entries; e; e = e->next) {
            g_DebugConsole->Output("LOAD: checking file %s\n", e->name);
            if (LoadSave_BundleFileExists(e->name)) {
                g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
                // The refused group's entries go, and with them the uses they raised.
                DropLoadUses(entries);
                FreeEntries(entries);
                Code_RuntimeError("Do not mix buffer loads from bundle and savedata in one group.");
                return -1;
            }
        }
    }
    if (!save) g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT;
    request->entries = entries;
    request->group = tw_strdup(group ? group : "");
    request->save = save;
    return g_list.enter(request);
}

// Does the file work for one request. A failed file sets status to 0 but does not stop the
// remaining entries. No lock is taken here, so a caller off the main thread must already hold the
// table's mutex.
void Buffer_AsyncProcess(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
    if (request->save) {
        char base[1024];
        // Without a save path the base is empty, and EntryPath then uses the entry's name alone.
        if (LoadSave_GetSavePath(base, sizeof base, request->group) != 0) base[0] = '\0';
        for (AsyncSaveLoadEntry* e = request->entries; e; e = e->next)
            if (!LoadSave_WriteSaveFile(EntryPath(base, e->name).c_str(), e->data, e->size)) request->status = 0;
    } else {
        const std::string base = request->group ? request->group : "";
        for (AsyncSaveLoadEntry* e = request->entries; e; e = e->next) {
            int length = 0;
            char* bytes = ReadEither(EntryPath(base, e->name), &length);
            // A load tries the name under the group first, then the bare name, each in the save
            // area before the game folder. For "a.bin" in group "slot1" the order is "slot1/a.bin"
            // in both places, then "a.bin" in both.
            if (!bytes) bytes = ReadEither(e->name, &length);
            if (!bytes) {
                request->status = 0;
                continue;
            }
            // The buffer is looked up only now. If the index holds none, the bytes are dropped and
            // the status does not change.
            if (IBuffer* b = Buffer_Get(e->bufferIndex))
                Buffer_CopyMemoryIn(b, reinterpret_cast<uint8_t*>(bytes), length, 0, e->size, e->offset, true, false,
                                    false);
            MemoryManager::Free(bytes);
        }
    }
    request->finished = true;
}

// Call it once per request: a second call would give back the uses of a load twice. They are
// dropped before the event is posted, so the game's handler finds the buffers released.
int Buffer_AsyncEvent(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, int* mapIndex) {
    if (!request->save) DropLoadUses(request->entries);
    const DsMapPair pairs[] = {{"id", static_cast<double>(request->id), nullptr},
                               {"status", static_cast<double>(request->status), nullptr},
                               {"error", static_cast<double>(request->error), nullptr}};
    *mapIndex = DsMap_CreateFromPairs(pairs, 3);
    return kBufferAsyncEventCode;
}

void Buffer_AsyncRunPending(BufferAsyncPoster post) {
    std::deque<ASYNC_SAVE_LOAD_REQ_CONTEXT*> due;
    // Swapping the queue out lets the posted event submit new requests without disturbing this
    // loop; they wait for the next call.
    due.swap(g_waiting);
    for (ASYNC_SAVE_LOAD_REQ_CONTEXT* request : due) {
        Buffer_AsyncProcess(request);
        int map = -1;
        const int code = Buffer_AsyncEvent(request, &map);
        // The request goes only after its event is made, since dropping the uses walks its
        // entries. The poster needs just the code and the map.
        delete request;
        if (post) post(code, map);
    }
}

// Counts the local queue only, not requests handed to an installed list.
int Buffer_AsyncPendingCount() { return static_cast<int>(g_waiting.size()); }

// Gives back the uses of loads both pending and waiting, so it belongs before the buffer table is
// emptied; afterwards each load would be reported as having no buffer. Saves own their copied
// bytes and hold no use.
void Buffer_AsyncFreeAll() {
    DropLoadUses(g_pendingLoads);
    FreeEntries(g_pendingLoads);
    FreeEntries(g_pendingSaves);
    g_pendingLoads = g_pendingSaves = nullptr;
    MemoryManager::Free(g_groupName);
    g_groupName = nullptr;
    g_options = GroupOptions{};
    for (ASYNC_SAVE_LOAD_REQ_CONTEXT* request : g_waiting) {
        if (!request->save) DropLoadUses(request->entries);
        delete request;
    }
    g_waiting.clear();
}

BUILTIN(F_BufferSaveAsync) {
    (void)argc;
    // Set first, so every early return below answers -1.
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    // Pinned: the arguments read below may run the game's code, which may delete or resize it.
    BufferPin b(RequestBuffer(g_pendingLoads, index));
    if (!b) return;
    const int64_t offsetArg = Buffer_OffsetArg(args, 2, nullptr);
    const int64_t lengthArg = TWGSize(args, 3);
    // The name is read last because its text may lie in scratch memory that reading another
    // argument could reuse.
    const char* name = TWGS(args, 1);
    // The region is copied now, kept inside the buffer as it is after those reads.
    const int64_t size = b->Size();
    // With a 100-byte buffer, offset 90 and length 50 give 10 bytes, and offset 120 becomes 100
    // with length 0. A negative length also becomes 0; such a save still makes an entry, of size
    // 0.
    const int64_t offset = std::clamp<int64_t>(offsetArg, 0, size);
    const int64_t length = std::clamp<int64_t>(lengthArg, 0, size - offset);
    AsyncSaveLoadEntry* e = NewEntry(index, name, static_cast<int>(offset), static_cast<int>(length));
    if (!e) return;
    if (length > 0) {
        e->data = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(length), __FILE__, __LINE__, false));
        if (!e->data) {
            FreeEntries(e);
            return;
        }
        std::memcpy(e->data, b->Data() + offset, static_cast<size_t>(length));
    }
    e->next = g_pendingSaves;
    g_pendingSaves = e;
    // Inside a group the result stays -1, and the id comes from the group's end.
    if (!g_groupName) Builtin_SetReal(result, Buffer_AsyncSubmit(true, g_pendingSaves, "default"));
}

BUILTIN(F_BufferLoadAsync) {
    (void)argc;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    // The pin also makes the pointer comparison below meaningful: while the old object is alive, a
    // new buffer at the same index cannot have its address.
    BufferPin b(RequestBuffer(g_pendingSaves, index));
    if (!b) return;
    const char* name = TWGS(args, 1);
    const int offset = Buffer_OffsetArg(args, 2, nullptr), size = Size_AsInt(TWGSize(args, 3));
    // The load names its buffer by index: one the game deleted while those were read (their
    // toString) is not the one the index names now.
    if (Buffer_Get(index) != b.get()) {
        Code_RuntimeError("Illegal Buffer Index %d", index);
        return;
    }
    AsyncSaveLoadEntry* e = NewEntry(index, name, offset, size);
    if (!e) return;
    // Raised only after the last early return, so no failure path has a use to give back. From
    // here the entry owes one drop.
    b->AddUse();
    e->next = g_pendingLoads;
    g_pendingLoads = e;
    if (!g_groupName) Builtin_SetReal(result, Buffer_AsyncSubmit(false, g_pendingLoads, "default"));
}

BUILTIN(F_BufferAsyncGroupBegin) {
    (void)argc;
    if (g_groupName) {
        Code_RuntimeError("only one buffer group at a time");
        return;
    }
    const char* name = TWGS(args, 0);
    if (!PlainGroupName(name)) {
        Code_RuntimeError("Group name should not contain whitespace or slash characters.");
        return;
    }
    // While this is set, save and load calls only link entries. A name such as "save 1" was
    // refused above for its space.
    g_groupName = tw_strdup(name);
    (void)result;
}

BUILTIN(F_BufferAsyncGroupEnd) {
    (void)argc;
    (void)args;
    Builtin_SetReal(result, -1);
    if (!g_groupName) {
        Code_RuntimeError("no matching buffer_group_begin");
        return;
    }
    // The group closes before an empty group is reported, so the report cannot leave it open.
    // A refused submission raises an error that unwinds: nothing may be left to free after it.
    const std::string group = g_groupName;
    MemoryManager::Free(g_groupName);
    g_groupName = nullptr;
    // Only the account index returns to its default here; the other options keep their values for
    // later groups until set again or until Buffer_AsyncFreeAll.
    g_options.accountIndex = -1;
    // Worked out before submitting, because submission clears both pending lists.
    const bool empty = !g_pendingLoads && !g_pendingSaves;
    int id = -1;
    if (g_pendingLoads)
        id = Buffer_AsyncSubmit(false, g_pendingLoads, group.c_str());
    else if (g_pendingSaves)
        id = Buffer_AsyncSubmit(true, g_pendingSaves, group.c_str());
    if (empty) {
        Code_RuntimeError("no content in group to save");
        return;
    }
    Builtin_SetReal(result, id);
}

BUILTIN(F_BufferAsyncGroupOption) {
    (void)argc;
    const std::string name = TWGS(args, 0);  // the value's read may reuse the text scratch
    const char* option = name.c_str();
    // Only subtitle, slottitle and showdialog answer 1. The other known options are stored but
    // answer 0, just as an unknown one does, so 0 does not show that an option was rejected.
    double answer = 0;
    if (std::strcmp(option, "subtitle") == 0) {
        g_options.subtitle = TWGS(args, 1);
        answer = 1;
    } else if (std::strcmp(option, "slottitle") == 0) {
        g_options.slotTitle = TWGS(args, 1);
        answer = 1;
    } else if (std::strcmp(option, "showdialog") == 0) {
        g_options.showDialog = TWGB(args, 1);
        answer = 1;
    } else if (std::strcmp(option, "temprloc") == 0) {
        // A script may only widen writes to places that already lie in its save area.
        g_options.tempLocation = TWGS(args, 1);
        if (LoadSave_InSaveArea(g_options.tempLocation.c_str()))
            PathList_Add(&g_AllowedWritePaths, g_options.tempLocation.c_str(), 1);
    } else if (std::strcmp(option, "savepadindex") == 0) {
        g_options.savePadIndex = TWGI32(args, 1);
    } else if (std::strcmp(option, "saveslotsize") == 0) {
        g_options.saveSlotSize = TWGI32(args, 1);
    } else if (std::strcmp(option, "vita_outofspace_msg") == 0) {
        g_options.outOfSpaceMessage = TWGI32(args, 1);
    } else if (std::strcmp(option, "accountindex") == 0) {
        g_options.accountIndex = TWGI32(args, 1);
    } else if (std::strcmp(option, "ps_create_backup") == 0) {
        g_options.createBackup = TWGI32(args, 1);
    } else {
        g_DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    }
    Builtin_SetReal(result, answer);
}
