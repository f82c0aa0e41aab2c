// Event dispatch: the run-time event (CEvent), the event context that script code reads
// ("event_type", "event_number", "event_object"), the nesting guard, PerformEvent and its
// relatives, time-line moments, and the display names of events for error reports.
// Owns: the event context globals and the nesting depth.
// Invariant: g_EventDepth counts the events executing right now and is 0 whenever no event
// code runs; every way out of an event (a script exception included) restores the depth
// and the context the event found.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/chunk_reader.h"

class CCode;
class CInstance;

constexpr int EVENT_DEPTH_LIMIT = 32;

struct CEvent {
    CEvent() = default;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Reads an event record {u32 action count, u32 offset of the action record}; the code
    // index is the word at byte 32 of the action record. Without compiled code the event
    // keeps no code unit. False (with *error) when a reference leaves the file.
    bool Load(const ImageReader& image, uint32_t record, std::string* error);
    bool Prepare() { return true; }
    void Clear() {}
    // Runs the code with self and other; argument_relative is false inside every event.
    bool Execute(CInstance* self, CInstance* other);

    CCode* code = nullptr;
    int owner = 0;
    // A native event for engine tests: runs instead of code when set.
    void (*native)(CInstance* self, CInstance* other, void* user) = nullptr;
    void* nativeUser = nullptr;
};

// The event context (type, number, object, argument_relative) lives in g_EventContext
// (script/world_services.h), where the built-in variables read it.
extern int g_EventDepth;

void PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype);
// PerformEvent on self's own object inside a handler: a script exception is reported and
// the caller goes on with its next instance. Null self does nothing.
void PerformEventSafe(CInstance* self, CInstance* other, int type, int subtype);
void PerformEventAll(int type, int subtype);
void PerformEventUnguarded(CInstance* self, CInstance* other, int objectIndex, int type, int subtype);
void PerformTimelineMoment(CInstance* self, CInstance* other, int timelineIndex, int momentIndex);

// How a script exception caught by a per-instance pass is reported. The default hands it to
// the virtual machine's uncaught-exception path; the application may install its own.
using UncaughtExceptionHandler = void (*)(const std::exception& error);
void Event_SetUncaughtHandler(UncaughtExceptionHandler handler);
void Event_ReportUncaught(const std::exception& error);

// Error reports ask the game world for event, object, room and time-line names, and end the
// game through the pending room code.
void Event_InstallErrorNames();

const char* Event_GetName(int type, int subtype);
const char* Event_GetKeyName(int key);
const char* Event_GetMouseName(int subtype);
const char* Event_GetOtherName(int subtype);
const char* Event_GetAsyncName(int subtype);
