// The walk every event-list pass of the frame step makes: the own instances of each object
// type on the list of one event, skipping instances the pass does not admit (created after
// it began), destroyed ones and deactivated ones.
// Owns: nothing.
// Invariant: the next node is read before the visitor runs, so a visitor may file its
// instance elsewhere or destroy it. A pass is a walk (ObjectListWalk): the list it reads
// neither moves nor changes while it runs, and no node it may reach is freed.
// Which objects a pass runs when its own events change the lists (a change of parent, an
// event cleared or added): the objects on the list as it stood when the pass began, each
// running the event its map answers when the pass reaches it (none, if it lost the event);
// an object that gained the event runs it from the next pass on, when the lists have been
// rebuilt at the end of the last open walk.
// Main thread only.
#pragma once

#include <cstdint>

#include "script/instance.h"
#include "world/event_lists.h"
#include "world/frame_step.h"
#include "world/object_type.h"

template <typename Fn>
void EventList_ForEach(int type, int subtype, uint64_t pass, Fn&& visit)
{
    ObjectListWalk walk;
    const int count = g_EventObjectCounts[type][subtype];
    const int* objects = g_EventObjectLists[type][subtype].objectIndexes;
    for (int i = 0; i < count; ++i) {
        CObject* obj = Object_Find(objects[i]);
        if (!obj) continue;
        for (ObjectInstanceNode* node = obj->instances.head; node;) {
            ObjectInstanceNode* next = node->next;
            CInstance* inst = node->instance;
            // A node without an instance left the list while the pass ran.
            if (inst && Step_Admits(inst->eventStamp, pass) &&
                !(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)))
                visit(inst);
            node = next;
        }
    }
}
