/*
 * Filters a code against the performed range, then offers it to the sequence hook, if one is
 * installed and a room runs, and to the event list under a fresh pass stamp.
 */
#include "world/async_events.h"

#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_pass.h"
#include "world/world_neighbours.h"

bool Async_IsPerformedCode(int code) { return code >= 60 && code <= 75 && code != 65; }

void Async_PerformEvent(int code)
{
    if (!Async_IsPerformedCode(code)) return;
    if (g_RunRoom && g_WorldNeighbours.Sequence_PerformEvent)
        g_WorldNeighbours.Sequence_PerformEvent(g_RunRoom, EVENT_OTHER, code);
    EventList_ForEach(EVENT_OTHER, code, Step_BeginPass(), [code](CInstance* inst) {
        PerformEventUnguarded(inst, inst, inst->objectIndex, EVENT_OTHER, code);
    });
}
