/*
 * Stores small key and value maps in a table whose index serves as the handle, and passes posted
 * events together with their maps to a receiver. Readers and writers resolve a handle through
 * Slot, which turns a bad or freed one into null, so they answer false, 0 or null instead of
 * failing. A posted event goes to the installed sink at once or waits in the queue until it is
 * taken.
 */
#include "app/input_events.h"

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace {

// isText tells which of the two values counts; the add functions blank the other one, so no old
// value stays behind when a key changes its type.
struct MapEntry {
    std::string key;
    bool isText = false;
    double number = 0.0;
    std::string text;
};

struct MapSlot {
    bool live = false;
    std::vector<MapEntry> entries;
};

std::vector<MapSlot> g_Maps;
std::deque<std::pair<int, int>> g_AsyncQueue;
AsyncEventSink g_AsyncSink = nullptr;

// The pointer holds only until g_Maps grows or is cleared: InputMap_New may move the slots, so
// keep the handle and not the pointer across calls.
MapSlot* Slot(int map) {
    if (map < 0 || map >= static_cast<int>(g_Maps.size()) || !g_Maps[map].live) return nullptr;
    return &g_Maps[map];
}

// Finds the key by a linear search or appends it. A key that is set again keeps its place, so the
// index order of InputMap_KeyAt does not change.
MapEntry* Entry(MapSlot* slot, const char* key) {
    for (MapEntry& e : slot->entries)
        if (e.key == key) return &e;
    slot->entries.push_back(MapEntry{key, false, 0.0, {}});
    return &slot->entries.back();
}

}  // namespace

// If 0 and 2 are live and 1 was freed, the next call returns 1 and the one after it 3.
int InputMap_New() {
    for (size_t i = 0; i < g_Maps.size(); ++i) {
        if (!g_Maps[i].live) {
            g_Maps[i].live = true;
            g_Maps[i].entries.clear();
            return static_cast<int>(i);
        }
    }
    g_Maps.push_back(MapSlot{true, {}});
    return static_cast<int>(g_Maps.size() - 1);
}

bool InputMap_Exists(int map) { return Slot(map) != nullptr; }

bool InputMap_AddReal(int map, const char* key, double value) {
    MapSlot* slot = Slot(map);
    if (!slot || !key) return false;
    MapEntry* e = Entry(slot, key);
    e->isText = false;
    e->number = value;
    e->text.clear();
    return true;
}

bool InputMap_AddText(int map, const char* key, const char* text) {
    MapSlot* slot = Slot(map);
    if (!slot || !key) return false;
    MapEntry* e = Entry(slot, key);
    e->isText = true;
    e->number = 0.0;
    e->text = text ? text : "";
    return true;
}

// Each output may be null, and none is touched when the key is not found.
bool InputMap_Find(int map, const char* key, double* number, std::string* text, bool* isText) {
    MapSlot* slot = Slot(map);
    if (!slot || !key) return false;
    for (const MapEntry& e : slot->entries) {
        if (e.key != key) continue;
        if (number) *number = e.number;
        if (text) *text = e.text;
        if (isText) *isText = e.isText;
        return true;
    }
    return false;
}

int InputMap_Count(int map) {
    MapSlot* slot = Slot(map);
    return slot ? static_cast<int>(slot->entries.size()) : 0;
}

const char* InputMap_KeyAt(int map, int index) {
    MapSlot* slot = Slot(map);
    if (!slot || index < 0 || index >= static_cast<int>(slot->entries.size())) return nullptr;
    return slot->entries[index].key.c_str();
}

void InputMap_Free(int map) {
    MapSlot* slot = Slot(map);
    if (!slot) return;
    slot->live = false;
    slot->entries.clear();
    slot->entries.shrink_to_fit();
}

// Also drops the slots themselves, so the next handle is 0 again. The queue is emptied with them
// because its events name these maps; the sink stays installed.
void InputMap_FreeAll() {
    g_AsyncQueue.clear();
    g_Maps.clear();
    g_Maps.shrink_to_fit();
}

int InputMap_LiveCount() {
    int n = 0;
    for (const MapSlot& s : g_Maps) n += s.live ? 1 : 0;
    return n;
}

void InputEvents_SetAsyncSink(AsyncEventSink sink) { g_AsyncSink = sink; }

// Events queued before a sink was installed are not passed on to it: they stay until
// InputEvents_TakeAsync or InputEvents_ClearAsync.
void InputEvents_PostAsync(int code, int map) {
    if (g_AsyncSink) {
        g_AsyncSink(code, map);
        return;
    }
    g_AsyncQueue.emplace_back(code, map);
}

bool InputEvents_TakeAsync(int* code, int* map) {
    if (g_AsyncQueue.empty()) return false;
    if (code) *code = g_AsyncQueue.front().first;
    if (map) *map = g_AsyncQueue.front().second;
    g_AsyncQueue.pop_front();
    return true;
}

void InputEvents_ClearAsync() {
    for (const auto& e : g_AsyncQueue) InputMap_Free(e.second);
    g_AsyncQueue.clear();
}
