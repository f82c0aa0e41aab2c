/*
 * Keeps an index-addressed table of time lines, each a pair of parallel arrays of steps and
 * actions, and builds it from a chunk of the game data or one entry at a time at run time. Loading
 * fills a staged table and swaps it in only when every record has been read; preparing then walks
 * the slots and passes each event record its context through g_EventContext. Event records that a
 * time line drops go through Release, which parks them in a shared list while a moment hold is
 * open. The last hold to end, or shutdown, empties that list.
 */
#include "world/time_line.h"

#include <cstdio>
#include <memory>

#include "script/asset_lookup.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"

namespace {

// The slot does not free `line` itself: copies share the pointer, so code that drops a slot
// deletes the line first. `hasName` tells a missing name from an empty one.
struct TimeLineSlot {
    CTimeLine* line = nullptr;
    std::string name;
    bool hasName = false;
};
std::vector<TimeLineSlot> g_timeLines;

// Moments running now, and the records let go of meanwhile.
int g_momentHolds = 0;
std::vector<CEvent*> g_heldEvents;

void Release(MomentAction& action)
{
    if (action.kind == MomentAction::Event) {
        if (g_momentHolds > 0)
            g_heldEvents.push_back(action.event);
        else
            delete action.event;
    }
    // Emptying the action makes a second Release of it do nothing, so a record is neither freed
    // nor parked twice.
    action = MomentAction{};
}

void FreeHeldEvents()
{
    // Swapping into a local leaves the shared list empty while the destructors run, so a record
    // parked meanwhile cannot disturb this loop.
    std::vector<CEvent*> held;
    held.swap(g_heldEvents);
    for (CEvent* e : held) delete e;
}

}  // namespace

TimeLineMomentHold::TimeLineMomentHold() { ++g_momentHolds; }

TimeLineMomentHold::~TimeLineMomentHold()
{
    // Holds nest: with two open the count goes 2, 1, 0, and only the last step frees the parked
    // records.
    if (--g_momentHolds == 0) FreeHeldEvents();
}

CTimeLine::~CTimeLine() { Clear(); }

void CTimeLine::Clear()
{
    for (MomentAction& a : actions) Release(a);
    actions.clear();
    times.clear();
}

// Scans back for the last step not above the new one and inserts after it: with steps 10, 20, 30,
// adding 25 stops at 20 and gives place 2. A step already present returns early, leaving its
// action untouched. An empty list or a step before the first keeps place 0.
void CTimeLine::AddScriptMoment(int step, int script)
{
    size_t place = 0;
    if (!times.empty() && static_cast<double>(step) >= static_cast<double>(times.front())) {
        for (size_t i = times.size(); i-- > 0;) {
            if (static_cast<double>(times[i]) <= static_cast<double>(step)) {
                if (times[i] == step) return;
                place = i + 1;
                break;
            }
        }
    }
    times.insert(times.begin() + static_cast<long>(place), step);
    actions.insert(actions.begin() + static_cast<long>(place), MomentAction::FromScript(script));
}

// Takes ownership of `event`. Unlike AddScriptMoment it accepts a step already present and inserts
// after its equals.
void CTimeLine::AddEventMoment(int step, CEvent* event)
{
    size_t place = times.size();
    while (place > 0 && times[place - 1] > step) --place;
    MomentAction a;
    a.kind = MomentAction::Event;
    a.event = event;
    times.insert(times.begin() + static_cast<long>(place), step);
    actions.insert(actions.begin() + static_cast<long>(place), a);
}

void CTimeLine::SetMomentScript(int step, int script)
{
    const int i = FindMoment(step);
    if (i < 0) return;
    Release(actions[static_cast<size_t>(i)]);
    actions[static_cast<size_t>(i)] = MomentAction::FromScript(script);
}

void CTimeLine::ClearMoment(int step)
{
    if (times.empty()) return;
    size_t i = 0;
    while (i < times.size() && times[i] < step) ++i;
    // A step past the end is compared with the last moment, which keeps the index in range and
    // fails the equality test below.
    if (i == times.size()) i = times.size() - 1;
    if (times[i] != step) return;
    Release(actions[i]);
    // The arrays keep their length: later moments move down, the last place is left empty
    // with the step it had.
    for (size_t j = i; j + 1 < times.size(); ++j) {
        actions[j] = actions[j + 1];
        times[j] = times[j + 1];
    }
    // Overwritten without Release: after the shift the place before it owns the same event, and if
    // the last moment was the one cleared, its record has been released already. Clearing 10 from
    // 10, 20, 30 leaves 20, 30, 30 with the last action empty.
    actions.back() = MomentAction{};
}

int CTimeLine::FindMoment(int step) const
{
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] == step) return static_cast<int>(i);
    return -1;
}

// Returns the moment count, one past the last index, when `position` lies after every moment; an
// empty time line gives 0 by the same rule.
int CTimeLine::FindFirstAtOrAfter(double position) const
{
    if (times.empty()) return 0;
    if (position > times.back()) return static_cast<int>(times.size());
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] >= position) return static_cast<int>(i);
    return static_cast<int>(times.size());
}

int CTimeLine::FindLastAtOrBefore(double position) const
{
    for (size_t i = times.size(); i-- > 0;)
        if (times[i] <= position) return static_cast<int>(i);
    return -1;
}

// The copy shares the event pointer, which stays owned by the time line. An index out of range
// gives an empty action.
MomentAction CTimeLine::GetMomentEvent(int index) const
{
    if (index < 0 || index >= GetMomentCount()) return {};
    return actions[static_cast<size_t>(index)];
}

int CTimeLine::GetMomentTime(int index) const
{
    if (index < 0 || index >= GetMomentCount()) return 0;
    return times[static_cast<size_t>(index)];
}

bool CTimeLine::Load(const ImageReader& image, uint32_t record, std::string* error)
{
    Clear();
    uint32_t count = 0;
    // The 64-bit product cannot wrap for a 32-bit count, and the range is checked before the
    // arrays are sized by it.
    if (!image.U32(record + 4ull, &count) || !image.Contains(record + 8ull, 8ull * count)) {
        if (error) *error = "moments leave the file";
        return false;
    }
    times.resize(count);
    actions.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t step = 0;
        uint32_t event = 0;
        image.I32(record + 8ull + 8ull * i, &step);
        image.U32(record + 12ull + 8ull * i, &event);
        times[i] = step;
        auto* e = new CEvent();
        actions[i].kind = MomentAction::Event;
        // Stored before it is loaded, so the time line already owns the record if reading fails
        // and frees it when cleared or destroyed.
        actions[i].event = e;
        if (event == 0 || !e->Load(image, event, error)) {
            if (error && error->empty()) *error = "moment without an event record";
            return false;
        }
    }
    return true;
}

bool CTimeLine::Prepare()
{
    for (size_t i = 0; i < times.size(); ++i) {
        g_EventContext.eventType = EVENT_TIMELINE;
        g_EventContext.eventNumber = times[i];
        if (actions[i].kind == MomentAction::Event && !actions[i].event->Prepare()) return false;
    }
    return true;
}

// ---- the table ------------------------------------------------------------------------------

void TimeLine_Reset() { TimeLine_FreeAll(); }

bool TimeLine_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // `size < 4` is tested first because the unsigned subtraction would wrap. Dividing avoids
    // overflow in n * 4: a size of 12 allows at most 2 entries.
    if (size < 4 || !image.U32(body, &n) || n > (size - 4) / 4) {
        if (error) *error = "TMLN count does not fit its chunk";
        return false;
    }
    std::vector<TimeLineSlot> staged(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = 0, nameOffset = 0;
        image.U32(body + 4ull + 4ull * i, &record);
        // A zero offset leaves an empty slot, so later time lines keep the index they have in the
        // file.
        if (record == 0) continue;
        const char* name = nullptr;
        auto line = std::make_unique<CTimeLine>();
        std::string why;
        if (!image.U32(record, &nameOffset) || !image.Text(nameOffset, &name) || !line->Load(image, record, &why)) {
            // Staged slots hold raw pointers and are freed by hand, while the line being read
            // belongs to its unique_ptr. The current table is still untouched here.
            for (TimeLineSlot& s : staged) delete s.line;
            if (error) *error = "time line " + std::to_string(i) + ": " + (why.empty() ? "name leaves the file" : why);
            return false;
        }
        staged[i].line = line.release();
        staged[i].hasName = name != nullptr;
        staged[i].name = name ? name : "";
    }
    TimeLine_FreeAll();
    g_timeLines = std::move(staged);
    return true;
}

int TimeLine_Add()
{
    const int index = static_cast<int>(g_timeLines.size());
    char name[64];
    std::snprintf(name, sizeof name, "__newtimeline%d", index);
    g_timeLines.push_back({new CTimeLine(), name, true});
    return index;
}

CTimeLine* TimeLine_Data(int index)
{
    if (index < 0 || index >= static_cast<int>(g_timeLines.size())) return nullptr;
    return g_timeLines[static_cast<size_t>(index)].line;
}

bool TimeLine_Exists(int index) { return TimeLine_Data(index) != nullptr; }

// Distinguishes two cases: "<undefined>" for an index without a time line, null for a time line
// that has no name.
const char* TimeLine_Name(int index)
{
    if (!TimeLine_Exists(index)) return "<undefined>";
    const TimeLineSlot& s = g_timeLines[static_cast<size_t>(index)];
    return s.hasName ? s.name.c_str() : nullptr;
}

int TimeLine_Find(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_timeLines.size(); ++i)
        if (g_timeLines[i].line && g_timeLines[i].hasName && g_timeLines[i].name == name) return static_cast<int>(i);
    return -1;
}

int TimeLine_Count() { return static_cast<int>(g_timeLines.size()); }

int TimeLine_CountLive()
{
    int live = 0;
    for (const TimeLineSlot& s : g_timeLines)
        if (s.line) ++live;
    return live;
}

bool TimeLine_Delete(int index)
{
    if (!TimeLine_Exists(index)) return false;
    TimeLineSlot& slot = g_timeLines[static_cast<size_t>(index)];
    delete slot.line;
    // The slot is emptied rather than erased, since erasing would shift every later index.
    slot = TimeLineSlot{};
    return true;
}

bool TimeLine_Prepare()
{
    for (size_t i = 0; i < g_timeLines.size(); ++i) {
        if (!g_timeLines[i].line) continue;
        // Set before the call because CTimeLine::Prepare fills in only the event type and number.
        g_EventContext.eventObject = static_cast<int>(i);
        if (!g_timeLines[i].line->Prepare()) return false;
    }
    return true;
}

void TimeLine_FreeAll()
{
    for (TimeLineSlot& s : g_timeLines) delete s.line;
    g_timeLines.clear();
}

void TimeLine_Shutdown()
{
    TimeLine_FreeAll();
    // clear() keeps the vector's capacity; swapping with a temporary gives the storage back.
    std::vector<TimeLineSlot>().swap(g_timeLines);
    FreeHeldEvents();
    std::vector<CEvent*>().swap(g_heldEvents);
}

namespace {

// The constant exists so that its initializer registers the lookup during static initialization.
// The name callback turns an absent index into null, where TimeLine_Name alone would return
// "<undefined>".
const bool g_TimeLineAssetRowInstalled = [] {
    Asset_SetKindLookup(ASSET_TIMELINE, {TimeLine_Find,
                                         [](int i) -> const char* { return TimeLine_Exists(i) ? TimeLine_Name(i) : nullptr; },
                                         TimeLine_Count});
    return true;
}();

}  // namespace
