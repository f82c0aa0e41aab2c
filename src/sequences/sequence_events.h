// Sequence events, moments and broadcast messages: the event members a sequence object calls
// at the stages of the frame, the binding of event functions and moment functions after
// loading, the keys a play head passed, and the three pending lists (sequence messages and
// moments, filled by the update and emptied at its start; sprite messages, filled by
// sprites with embedded sequences and dispatched after the step stage).
// Invariants: the lists hold no addresses: a pair names its keyframe and sequence instance
// by slot and serial and is skipped once either is gone (a handler may free them, with the
// collector off at once), so the lists never depend on the collector; the methods being
// called stay alive (named to the collector) while they run; a handler's bound self is never
// changed by calling it (the call is made with the sequence instance as self).
// Main thread only.
#pragma once

#include <cstdint>

#include "sequences/sequence_object.h"

struct CRoom;
class TWObjectBase;

// Empties the sequence-message and moment lists (the start of every update).
void Sequence_ResetPendingLists();
// Moments then messages the instance's head passed in its last advance (update step 10).
void Sequence_CollectInstanceKeys(CSequenceInstance* instance, CSequence* sequence, int32_t elementId, float fps);
// A sprite's embedded sequence: its message keys passed between two heads go to the
// sprite-message list with `elementId`. Nothing without a message store or keys.
void Sequence_CollectPassedMessages(const CSequence* sequence, int32_t elementId, float fps, float speedScale,
                                    float lastHead, float head, float direction);
// The end of the update: broadcast the sequence messages ("sequence event"), then run the
// moments.
void Sequence_RunPendingLists(CRoom* room);
// Broadcasts the sprite messages ("sprite event") and empties their list.
void Sequence_DispatchSpriteMessages();
void Sequence_ClearSpriteMessages();

// Calls the event member matching (type, subtype) for every playing instance of the room's
// sequence elements: 3/0 step, 3/1 begin step, 3/2 end step, 7/75 async system, 7/76
// broadcast message; other pairs do nothing.
void Sequence_PerformEvent(CRoom* room, int type, int subtype);
// One instance, without the paused and finished tests: 0 create, 1 destroy, 12 clean up,
// 3/0..2 the steps.
void Sequence_PerformInstanceEvent(CSequenceInstance* instance, int type, int subtype);
// Binds every sequence's event functions and moment names to script methods; always true.
bool Sequence_Prepare();

// Names the methods being called and their selves (the collector's marker).
void Sequence_MarkPendingLists();

// For tests: the lengths of the lists.
int Sequence_PendingMessageCount();
int Sequence_PendingMomentCount();
int Sequence_PendingSpriteMessageCount();
// For tests: the frame of the i-th pending sequence message's keyframe (-1 outside the list).
float Sequence_PendingMessageFrame(int i);
