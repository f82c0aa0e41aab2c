// Time lines: CTimeLine (moments: a step and an action each, in ascending steps), the table
// of time lines with their names, and the "TMLN" reader.
// Owns: every CTimeLine of the table and the CEvent records of their moments, and the records
// a time line let go of while a moment was running; names made at run time (names read from
// the file point into the game data image).
// Invariant: `times` and `actions` always have the same length; an action is empty, a
// script reference, or an event owned by its time line. A slot of the table keeps its index
// for as long as the game runs: deleting a time line empties its slot and nothing else.
// No event record is freed while a moment runs (see TimeLineMomentHold).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

struct CEvent;

// One moment's action: what a 32-bit action word held, as a record (a pointer does not fit
// the word on this platform).
struct MomentAction {
    enum Kind : uint8_t { Empty, Event, Script };
    Kind kind = Empty;
    CEvent* event = nullptr;  // Event: owned by the time line
    int script = -1;          // Script: the script index

    bool IsEmpty() const { return kind == Empty; }
    bool IsScript() const { return kind == Script; }
    static MomentAction FromScript(int script)
    {
        MomentAction a;
        a.kind = Script;
        a.script = script;
        return a;
    }
};

class CTimeLine {
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    void Clear();
    void AddScriptMoment(int step, int script);
    void SetMomentScript(int step, int script);
    void ClearMoment(int step);
    int FindMoment(int step) const;
    int FindFirstAtOrAfter(double position) const;
    int FindLastAtOrBefore(double position) const;
    int GetMomentCount() const { return static_cast<int>(times.size()); }
    MomentAction GetMomentEvent(int index) const;
    int GetMomentTime(int index) const;
    // A native moment for engine tests.
    void AddEventMoment(int step, CEvent* event);
    // Reads one record of the TMLN chunk; false (with *error) when it leaves the file.
    bool Load(const ImageReader& image, uint32_t record, std::string* error);
    bool Prepare();

    std::vector<MomentAction> actions;
    std::vector<int> times;
};

// Held while a moment runs: a moment may clear, edit or delete its own time line, and the
// record it lets go of holds the code the virtual machine is executing. Such records are
// freed when the outermost hold ends.
class TimeLineMomentHold {
public:
    TimeLineMomentHold();
    ~TimeLineMomentHold();
    TimeLineMomentHold(const TimeLineMomentHold&) = delete;
    TimeLineMomentHold& operator=(const TimeLineMomentHold&) = delete;
};

void TimeLine_Reset();
bool TimeLine_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
int TimeLine_Add();
CTimeLine* TimeLine_Data(int index);
bool TimeLine_Exists(int index);
const char* TimeLine_Name(int index);
int TimeLine_Find(const char* name);
// The table's length (deleted entries included) and the number of entries holding a time line.
// The length only grows while a game runs: a new time line never takes a deleted one's index.
int TimeLine_Count();
int TimeLine_CountLive();
// Frees the time line and empties its slot; every other index keeps naming its own time line.
bool TimeLine_Delete(int index);
bool TimeLine_Prepare();
void TimeLine_FreeAll();
// Shut-down: every time line and name freed and the table's own storage released.
void TimeLine_Shutdown();
