// The generational garbage collector: object registration, the five generation records with
// their remembered sets and slot ranges, the write barrier and the container stack, the
// incremental mark queue, the per-frame step (marking, dispose pass, sweep, compaction and
// promotion, escalation), the full collection, the collector thread that frees released
// objects with its deferred-release lists, the root set and the shut-down steps.
// Invariants: an object is on the mark queue at most once (its OBJECT_FLAG_MARK_QUEUED bit
// says so). The remembered set of generation g holds the objects of generation g referenced
// from older objects and the older objects that reference objects younger than g, so a
// collection of generations 0..k that starts from the set of k misses nothing reachable.
// For every occupied slot a side table holds its object's generation and whether releasing
// it needs the object itself on the main thread; whatever registers an object, moves it to
// another slot or changes its generation rewrites that entry (GC_NoteWeakReferenced when a
// weak reference starts naming it).
// Objects handed to the collector thread are already out of the slot table, the remembered
// sets and the mark queue: nothing but the thread touches them until its pass is done (the
// pass also clears their recorded slot, which the sweep leaves for it).
// Threads: everything here is main-thread only, except the collector thread's body, which
// frees the published pending-free list into the defer list and the recycled chains. The
// main thread touches those only once passes done has caught up with passes requested
// (atomic counters, acquire/release; waits sleep on a condition variable).
#pragma once

#include <cstdint>

class TWObjectBase;
class GCObjectContainer;
struct GCSlotTable;
struct RValue;

constexpr int GC_GENERATION_COUNT = 5;

// ---- control values (main thread) -----------------------------------------------------
extern bool g_GCEnabled;               // collector on (off disables barrier, stack and ranges)
extern bool g_GCAutomatic;             // per-frame collection ("gc_enable"); "-headless" clears it
extern bool g_GCCollectRequested;      // "gc_collect": the next step is a forced collection
extern bool g_GCUseThread;             // freeing on the collector thread (copied between collections)
extern bool g_GCUseThreadRequested;    // "MultithreadGCOn" / "MultithreadGCOff"
extern int64_t g_GCTimeSlice;          // marking microseconds per step ("gc_target_frame_time")
// The sweep and the compaction that end a collection go in steps as well: a step covers at
// least g_GCSpreadMinSlots slots, then stops once it has run g_GCSpreadMicros. With INT_MAX
// slots the step that ends the marking sweeps and compacts everything, as a forced step does.
extern int g_GCSpreadMinSlots;
extern int64_t g_GCSpreadMicros;
extern uint32_t g_GCEpoch;             // 1 at start; an object marked in this epoch has markEpoch == it
extern int g_GCMarkGenerationLimit;    // objects of a higher generation are not marked unless forced
extern bool g_GCForceOnce;             // the next Mark call ignores the generation limit
extern GCObjectContainer* g_GCRootContainer;  // made by the game data loader
// Set while GC_FreeAllObjects deletes everything: objects go in table order, so a value may
// still name an array already gone and counts must not be touched.
extern bool g_GCTearingDown;

// ---- generation records ----------------------------------------------------------------
struct GCRememberedSet;  // pointer set keyed by object address

struct GCGeneration {
    GCRememberedSet* remembered = nullptr;
    TWObjectBase** extraRoots = nullptr;  // roots of the collection in progress
    int extraRootCount = 0;
    int extraRootCapacity = 0;
    int number = 0;
    int lowest = 0x7FFFFFFF;  // lowest slot holding an object of this generation
    int highest = -1;         // highest such slot
    int lastFrame = -1;       // frame counter of the last collection of this generation
    int refMarked = 0;        // counts of the collection the next comparison is made against
    int refFreed = 0;
    int lastMarked = 0;
    int lastFreed = 0;
    float freeRatio = 4096.0f;
    uint32_t prevAge = 0;
    uint32_t age = 0;
    int refGeneration = 0;
    int64_t collectionTime = 0;  // microseconds spent in collections of this generation

    void Remember(TWObjectBase* obj);
    void Forget(TWObjectBase* obj);
    bool IsRemembered(const TWObjectBase* obj) const;
    int RememberedCount() const;
    void ExtendIndexRange(int slot);
};
GCGeneration* GC_GetGeneration(int generation);
// Takes obj out of the remembered sets of generations 0 up to its own generation and off the
// mark queue: whoever frees an object outside the collector calls this first.
void GC_ForgetObject(TWObjectBase* obj);

// ---- deferred releases --------------------------------------------------------------------
// A chain of variable cells linked through their first word, with its length: the main
// thread takes the chain back without walking it.
struct RValueCellChain {
    RValue* head;
    RValue* tail;
    int64_t count;
};

// Objects freed by the collector thread hand their strings, arrays and cells here, to be
// released later on the main thread.
struct GCDeferCell {
    RValue* cell;
    uint8_t flag;  // 1: the cell belongs to a variable map and returns to the pool afterwards
};
struct GCDeferList {
    GCDeferCell* cells = nullptr;  // deferred values: strings and arrays still counted
    int cellCount = 0;
    int cellCapacity = 0;
    TWObjectBase** objects = nullptr;  // deferred arrays, deleted on the main thread
    int objectCount = 0;
    int objectCapacity = 0;
    RValueCellChain chain = {nullptr, nullptr, 0};  // variable cells freed with their values
};
void GCDeferList_AddCell(GCDeferList* list, RValue* cell, uint8_t flag);
void GCDeferList_AddObject(GCDeferList* list, TWObjectBase* obj);
// Releases everything the list holds on the main thread and empties it.
void GCDeferList_Process(GCDeferList* list);

// ---- write barrier and container stack -------------------------------------------------
// Must follow every store of an object reference into an object.
void GC_WriteBarrier(TWObjectBase* holder, TWObjectBase* referenced);
TWObjectBase* GC_GetCurrentContainer();
void GC_PushContainer(TWObjectBase* holder);
void GC_PopContainers(int n);
int GC_ContainerDepth();

// Holds `holder` as the current container for its lifetime, and on the way out (an error
// report included) brings the stack back to the depth it found.
class GCContainerScope {
public:
    explicit GCContainerScope(TWObjectBase* holder) : m_depth(GC_ContainerDepth()) { GC_PushContainer(holder); }
    ~GCContainerScope() { GC_PopContainers(GC_ContainerDepth() - m_depth); }
    GCContainerScope(const GCContainerScope&) = delete;
    GCContainerScope& operator=(const GCContainerScope&) = delete;

private:
    int m_depth;
};

// ---- registration ---------------------------------------------------------------------------
// Registration in the slot table; the window [lo, hi) set here is skipped (kept for callers
// that must keep a range of indices unused; the collector itself never needs one).
int GC_RegisterObject(GCSlotTable* table, TWObjectBase* obj);
void GC_SetSweepWindow(int lo, int hi);

// The generation new objects are made in (the loader sets it: 4 while loading, 0 after).
int GC_GetCurrentGeneration();
void GC_SetCurrentGeneration(int generation);
// The highest generation the next (or the running) collection covers.
int GC_GetCollectionGeneration();
// Lowest and highest slot holding an object of a generation (0x7FFFFFFF / -1 when none).
void GC_ExtendIndexRange(int generation, int slot);
void GC_GetIndexRange(int generation, int* lowest, int* highest);
// Registration, generation and slot range of a newly made collected object.
void GC_AdoptNewObject(TWObjectBase* obj);
// A weak reference now names obj: its release must clear them on this thread.
void GC_NoteWeakReferenced(TWObjectBase* obj);

// ---- marking ------------------------------------------------------------------------------------
void GC_MarkObject(TWObjectBase* obj, bool force);
// Starts a new mark epoch and empties the queue (marking outside a collection: tests, tools).
void GC_BeginMarking();
// Marks everything queued, with its children; returns the number of objects marked.
int GC_DrainMarkQueue(uint32_t* markBits, int bitCount);
// True when obj was marked in the current epoch.
bool GC_IsMarked(const TWObjectBase* obj);
// Whether marking obj, whose dispose method ran, means the game reached it again, so that
// losing it later runs the method once more: only when the collection marking it covers the
// generation of the one that found it unreachable. A younger collection marks it from a
// remembered entry older objects left behind, which says nothing of the game holding it; and
// the marking that keeps the objects a dispose pass ran on is no reaching either.
bool GC_MarkRearmsDispose(const TWObjectBase* obj);

// Marking helpers for the proxies of data structures: mark only the object of an object or
// accessor value, or collect it into a list (capacity doubles from 1; free with Free).
struct GCObjectList {
    TWObjectBase** objects = nullptr;
    int count = 0;
    int capacity = 0;
    void Free();
};
void RValue_MarkObjectOnly(RValue* value, uint32_t* markBits, int bitCount);
void RValue_CollectObject(RValue* value, GCObjectList* list);

// Subsystems outside the script engine that hold objects (room layers, cameras, the debugger
// link, data structures, sequences, physics) install a marker: at every step of a collection
// it names its live objects with GC_AddExtraRoot, and they are marked with force.
enum GCMarkerSource : int {
    GC_MARKER_LAYERS = 0,
    GC_MARKER_CAMERAS,
    GC_MARKER_DEBUGGER,
    GC_MARKER_DATA_STRUCTURES,
    GC_MARKER_SEQUENCES,
    GC_MARKER_PHYSICS,
    GC_MARKER_COUNT
};
using GCMarkerFn = void (*)(void* user);
void GC_SetMarker(GCMarkerSource source, GCMarkerFn marker, void* user);
void GC_AddExtraRoot(TWObjectBase* obj);
// Destroys an instance's physics body before the instance leaves the root set (physics).
void GC_SetPhysicsDestroyHook(void (*destroy)(TWObjectBase* instance));

// ---- collection -------------------------------------------------------------------------------
// The per-frame entry: -1 from the frame step, 4 at the end of a game (forced).
void GC_Step(int requestedGeneration);
// One step of a collection of generations 0..highest.
void GC_Collect(int highestGeneration, int frameNumber, bool force);
// "gc_collect": the next step is a forced collection of generation 3.
void GC_RequestCollection();
// "gc_target_frame_time": the marking slice in microseconds (negative counts as 0).
void GC_SetTimeSlice(int64_t micros);
// A complete collection of every generation, finished (freeing included) before it returns.
// Does nothing with the collector off or with "-headless".
void GC_CollectAll();

// True while a collection is in progress: marking, or sweeping and compacting after it.
bool GC_IsMarking();
// True while the collection in progress has finished marking and sweeps or compacts.
bool GC_IsSweeping();
int GC_GetFrameCounter();
int GC_GetMarkedCount();
int GC_GetLastCollectedGeneration();  // -1 before the first finished collection
bool GC_CollectionFinishedThisFrame();

// ---- roots and globals -----------------------------------------------------------------------
// Roots: members of the root container (old), which files a young root in its generation's
// remembered set like any older holder. Removing the root takes that entry out again when
// the container's store was all that put it there; an entry an older object's store made
// stays, whatever came first.
void GC_AddRoot(TWObjectBase* obj);
void GC_RemoveRoot(TWObjectBase* obj);
// A process-wide pointer to a collected object that lives as long as the heap (a native
// class's shared prototype): GC_FreeAllObjects clears it after deleting everything, so the
// next use makes the object anew. Registering a holder twice is harmless.
void GC_RegisterSharedHolder(TWObjectBase** holder);
// The loader's part: new objects go to generation 4 while the game data loads, the automatic
// flag follows "-headless"; the global object (slotCount slots) and the root container are
// made, the container is the global object's "ObjectContainer", and the global object is
// remembered in its generation so that every collection reaches it.
void GC_BeginLoading();
void GC_CreateGlobals(int slotCount);
void GC_EndLoading();

// ---- the collector thread and deferred releases ---------------------------------------------
// Starts the "GC Thread" once (later calls do nothing while it runs). False when the system
// refuses the thread: freeing then happens on the main thread.
bool GC_StartThread();
// Finishes outstanding passes and stops the thread (tests; the process exit does it too).
void GC_StopThread();
bool GC_IsThreadRunning();
// The frame rate the thread paces itself to (frames per second; null: 60).
void GC_SetFrameRateSource(double (*fps)());
// Frees one released object's contents into the defer list; plain structs, accessors, method
// objects and properties go to their kind's recycled chain.
void GC_FreeObject(TWObjectBase* obj, bool keepMap, GCDeferList* deferList);
// Waits for the thread's outstanding passes, then finishes on this thread what they deferred.
void GC_ProcessFreeLists();
// Without waiting: when the thread has finished every published pass and the main thread has
// not yet taken it back, finishes it here (recycled objects return to their free lists at
// once, not at the next collection step). Does nothing while a pass is outstanding or a sweep
// is filling the pending list. Allocation calls it when a kind's free list runs dry.
void GC_TakeBackFinishedPasses();
uint32_t GC_GetPassesRequested();
uint32_t GC_GetPassesDone();
int64_t GC_GetLastFreePassMicros();

// Shut-down, in this order: GC_ReleaseGlobals, GC_CollectAll, GC_Term.
void GC_ReleaseGlobals();
void GC_Term();

// Deletes every registered object and every recycled one, and empties the container stack,
// the mark queue, the remembered sets and the ranges (tests and the final tear-down).
void GC_FreeAllObjects();
