/*
 * Runs one game frame in a fixed order: previous positions and animation, begin step, time lines,
 * alarms, input, step, movement, collisions, end step, drawing, scrolling and garbage collection.
 * Run_Step drives the stages, and Check between them applies deferred list changes and gives up
 * the frame once a room change is pending. Passes that run events take a number from
 * Step_BeginPass, which keeps instances created during a pass out of it. Other subsystems are
 * reached through g_WorldNeighbours, whose entries may be null.
 */
#include "world/frame_step.h"

#include <cmath>

#include "core/overlay_markers.h"
#include "core/profiler_core.h"
#include "core/clock.h"
#include "core/console.h"
#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"
#include "script/instance.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "world/boundary_events.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/event_pass.h"
#include "world/input_stages.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world/time_line.h"
#include "world/collision_index.h"
#include "world/world_neighbours.h"

namespace {

constexpr uint32_t kSkipFlags = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;

// One event-list pass: every own instance of every object that has the event, created
// before the pass began, neither destroyed nor deactivated.
void EventListPass(int type, int subtype)
{
    EventList_ForEach(type, subtype, Step_BeginPass(),
                      [type, subtype](CInstance* inst) { PerformEventSafe(inst, inst, type, subtype); });
}

// UpdateActiveLists, and whether the frame goes on (no room change pending).
bool Check()
{
    // The lists are brought up to date even when the frame is about to stop.
    UpdateActiveLists();
    return g_NewRoom == ROOM_CODE_NONE;
}

// For optional entries without arguments; a null one is skipped.
template <typename Fn>
void Call(Fn fn)
{
    if (fn) fn();
}

// Both bounds are inclusive moment indexes, and a range that is empty in its direction, such as 3
// to 2 ascending, runs nothing. The time line index is read once beforehand, because a moment may
// switch the instance to another time line or drop pathTimeline; the rest of the range still comes
// from the time line it began with.
void RunMoments(CInstance* inst, CTimeLine* line, int from, int to, bool ascending)
{
    const int timeline = inst->pathTimeline->timelineIndex;
    if (ascending) {
        for (int m = from; m <= to; ++m) PerformTimelineMoment(inst, inst, timeline, m);
    } else {
        for (int m = from; m >= to; --m) PerformTimelineMoment(inst, inst, timeline, m);
    }
    (void)line;
}

}  // namespace

// Hands out the present number and raises the counter, so a pass that gets 7 leaves 8 for the
// next.
uint64_t Step_BeginPass() { return g_StepLists.eventPass++; }

void HandleStep(int subtype)
{
    ProfileScope profile(ProfileSection::HandleStep);
    EventListPass(EVENT_STEP, subtype);
}

// An alarm set to 3 runs its event in the third frame, going 3, 2, 1, 0. One already at 0 drops to
// -1 without an event, and negative values rest. An alarm whose event the object lacks is not on
// the list and does not count down here. All alarms share one pass number, so an instance created
// by alarm 0's event is not admitted for alarm 1 either.
void HandleAlarm()
{
    ProfileScope profile(ProfileSection::HandleAlarm);
    const uint64_t pass = Step_BeginPass();
    for (int a = 0; a < INSTANCE_ALARM_COUNT; ++a)
        EventList_ForEach(EVENT_ALARM, a, pass, [a](CInstance* inst) {
            const auto alarm = static_cast<unsigned>(a);
            if (inst->GetAlarm(alarm) >= 0) inst->SetAlarm(alarm, inst->GetAlarm(alarm) - 1);
            // The event follows the countdown, so a handler that sets this same alarm again loses
            // no frame. A higher alarm is still to come: if alarm 0's event sets alarm 1 to 1, and
            // the object has that event, it reaches 0 and runs in the same frame.
            if (inst->GetAlarm(alarm) == 0) PerformEventSafe(inst, inst, EVENT_ALARM, a);
        });
}

void HandleTimeLines()
{
    if (!g_RunRoom) return;
    const uint64_t pass = Step_BeginPass();
    for (CInstance* inst = g_RunRoom->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        PathTimelineState* s = inst->pathTimeline;
        CTimeLine* line = s ? TimeLine_Data(s->timelineIndex) : nullptr;
        if (Step_Admits(inst->eventStamp, pass) && !(inst->instFlags & kSkipFlags) &&
            (inst->instFlags & INSTANCE_TIMELINE_RUNNING) && s && s->timelineIndex >= 0 && line &&
            line->GetMomentCount() > 0) {
            // Copies from before the moments run; the code after them compares against p to see
            // whether a moment moved the position.
            const double p = s->timelinePosition, v = s->timelineSpeed, q = s->timelineValue;
            if (v > 0) {
                // The span is half open, from p up to but not including p + v. With p 4, v 2 and
                // moments at 4, 5 and 6, those at 4 and 5 run, and 6 waits until it is the new p.
                RunMoments(inst, line, line->FindFirstAtOrAfter(p), line->FindFirstAtOrAfter(p + v) - 1, true);
            } else if (v == 0) {
                // At speed 0 moments run only when the position was moved forward from outside:
                // from q 3 to p 5, those at 3 and 4 run. timelineValue then becomes p, so the next
                // frame's range is empty unless the position moves again.
                RunMoments(inst, line, line->FindFirstAtOrAfter(q), line->FindFirstAtOrAfter(p) - 1, true);
            } else {
                RunMoments(inst, line, line->FindLastAtOrBefore(p), line->FindFirstAtOrAfter(p + v) + 1, false);
            }
            // Moments may have changed the time line or freed the record's owner state.
            if ((s = inst->pathTimeline) != nullptr) {
                // A position set by a moment is kept as it is, without adding the speed.
                if (static_cast<double>(s->timelinePosition) == p) s->timelinePosition = static_cast<float>(p + v);
                s->timelineValue = static_cast<float>(p);
                CTimeLine* now = TimeLine_Data(s->timelineIndex);
                if ((inst->instFlags & INSTANCE_TIMELINE_LOOP) && now && now->GetMomentCount() > 0) {
                    // Read from the time line in force now, which a moment may have switched. With
                    // the last moment at 10, position 10 is kept so that moment can still run next
                    // frame, while 11 goes to 0 and the excess is dropped.
                    const int last = now->GetMomentTime(now->GetMomentCount() - 1);
                    if (v >= 0) {
                        if (s->timelinePosition > last) s->timelinePosition = 0;
                    } else if (s->timelinePosition < 0) {
                        s->timelinePosition = static_cast<float>(last);
                    }
                }
            }
        }
        inst = next;
    }
}

namespace {

// The head operation of a sprite its embedded sequence drives: the head moves (wrapped by the
// sequence's playback mode) and image_index follows it; unless quiet, the message keys passed
// are collected for the instance's layer element; a wrapped or finished head ends the
// animation. The instance keeps the head in `sequenceHead` and its direction (1 or -1,
// starting at 1) in `sequenceSpeed`; the previous head is only needed here.
void AdvanceSequenceFrame(CInstance* inst, const SpriteSequencePlay& play, float head, bool quiet, double fps)
{
    const SpritePlaybackHooks& h = g_SpritePlaybackHooks;
    const int sprite = inst->spriteIndex;
    // Saved before the head is overwritten, because CollectMessages needs both ends of the move.
    const float previous = inst->sequenceHead;
    inst->sequenceHead = head;
    bool finished = false, wrapped = false;
    // Wrap can change the head and the direction in place, so the frame is looked up after it.
    h.Wrap(sprite, &inst->sequenceHead, &inst->sequenceSpeed, &finished, &wrapped);
    inst->imageIndex = h.FrameAt(sprite, inst->sequenceHead, false);
    if (!quiet && play.speed != 0 && play.hasMessages && h.InstanceElementId && h.CollectMessages) {
        const int32_t element = h.InstanceElementId(inst);
        if (element >= 0)
            h.CollectMessages(sprite, element, static_cast<float>(fps), inst->imageSpeed, previous, inst->sequenceHead,
                              inst->sequenceSpeed);
    }
    // Not held back by quiet. It comes last because the handler may change the sprite or the head
    // used above.
    if (wrapped || finished) PerformEventSafe(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
}

// True when the instance's sprite plays its frames from its embedded sequence's frame track
// (then the step is done); false for every other sprite.
bool AnimateBySequence(CInstance* inst)
{
    const SpritePlaybackHooks& h = g_SpritePlaybackHooks;
    SpriteSequencePlay play;
    // A missing entry or a negative frameKeys falls back to plain animation. A frameKeys of 0
    // still counts as driven, but skips the move to image_index below.
    if (!h.Describe || !h.Wrap || !h.FrameAt || !h.HeadOfFrame || !h.Describe(inst->spriteIndex, &play) ||
        play.frameKeys < 0)
        return false;
    const double fps = g_WorldNeighbours.GameSpeed ? g_WorldNeighbours.GameSpeed() : 0.0;
    // A script that set image_index moves the head to that frame first.
    const float shown = h.FrameAt(inst->spriteIndex, inst->sequenceHead, false);
    // An image_index left by the previous step matches the head's frame, so the head keeps its
    // exact place and is not set back to the start of the frame.
    if (play.frameKeys > 0 && std::fabs(static_cast<double>(inst->imageIndex) - shown) > g_MathEpsilon)
        AdvanceSequenceFrame(inst, play, h.HeadOfFrame(inst->spriteIndex, inst->imageIndex), true, fps);
    double speed = play.speed;
    // A per-second speed does not move at a game speed of 0 (as plain sprites do not).
    if (play.speedType == 0) speed = fps != 0 ? speed / fps : 0.0;
    // A sprite speed of 30 per second at 60 frames per second and image speed 1 gives a step of
    // 0.5, or -0.5 while sequenceSpeed is -1.
    const double step = static_cast<double>(inst->imageSpeed) * inst->sequenceSpeed * speed;
    AdvanceSequenceFrame(inst, play, static_cast<float>(inst->sequenceHead + step), false, fps);
    return true;
}

}  // namespace

void Instance_UpdateAnimation(CInstance* inst)
{
    // Only games with layers give sprites their own rate, and only there does a sprite's
    // embedded sequence drive its frames.
    CSprite* sprite = g_LayersMode ? Sprite_Get(inst->spriteIndex) : nullptr;
    if (sprite && AnimateBySequence(inst)) return;
    if (!sprite) {
        inst->imageIndex += inst->imageSpeed;
    } else if (sprite->playbackSpeedType == 1) {
        inst->imageIndex += inst->imageSpeed * sprite->playbackSpeed;
    } else {
        const double rate = g_WorldNeighbours.GameSpeed ? g_WorldNeighbours.GameSpeed() : 0.0;
        // A rate per second: playback speed 15 at game speed 60 and image speed 1 adds 0.25. At
        // rate 0 the index stands still, which also avoids the division by zero.
        if (rate != 0)
            inst->imageIndex += static_cast<float>(sprite->playbackSpeed / rate * inst->imageSpeed);
    }
    const float n = inst->GetImageNumber();
    // Wrapped before the event, so the handler sees the new index: with 4 images, 3.75 plus 0.5
    // becomes 0.25. One length at most is taken off or added per step.
    if (inst->imageIndex >= n) {
        inst->imageIndex -= n;
        PerformEventSafe(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
    } else if (inst->imageIndex < 0) {
        inst->imageIndex += n;
        PerformEventSafe(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
    }
}

int Step_FrameRate(const CRoom* room)
{
    if (g_LayersMode && g_WorldHooks.getFPS) {
        const double speed = g_WorldHooks.getFPS();
        // Truncates, so 59.94 gives 59. Converting a NaN or an out-of-range double to int is
        // undefined, hence the test first.
        return std::isfinite(speed) && std::fabs(speed) < 2e9 ? static_cast<int>(speed) : 0;
    }
    return room ? room->speed : 0;
}

// Returns PhysicsWorldUpdate's answer when the room has a physics world and the entry is set, and
// false on every other path. Run_Step skips HandleCollision on true.
bool HandleInstanceMovement(bool anyPath)
{
    ProfileScope profile(ProfileSection::HandleInstanceMovement);
    if (!g_RunRoom) return false;
    if (g_RunRoom->physicsWorld && g_WorldNeighbours.PhysicsWorldUpdate)
        return g_WorldNeighbours.PhysicsWorldUpdate(g_RunRoom, Step_FrameRate(g_RunRoom), anyPath);
    const uint64_t pass = Step_BeginPass();
    for (CInstance* inst = g_RunRoom->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        inst->ApplyFrictionGravity();
        // The pass number decides only about the event; the move below applies to each instance
        // the walk reaches. UpdatePath stands first in the condition so that it runs for instances
        // not admitted too.
        if (inst->UpdatePath() && Step_Admits(inst->eventStamp, pass))
            PerformEventSafe(inst, inst, EVENT_OTHER, OTHER_END_OF_PATH);
        // Every instance, also one that stands still: SetPosition decides what a move is (an
        // instance with a skeleton state is marked moved whatever its position).
        inst->SetPosition(inst->x + inst->hspeed, inst->y + inst->vspeed);
        inst = next;
    }
    return false;
}

void Run_Step()
{
    const uint64_t now = Timer_GetMicroseconds();
    g_RunGlobals.deltaTime = now - g_RunGlobals.lastStepStart;
    // Stored before the early returns below, so a frame given up there does not lengthen the next
    // delta, which runs from start to start in microseconds.
    g_RunGlobals.lastStepStart = now;
    g_EventContext.deltaTime = g_RunGlobals.deltaTime;
    DebugOverlay_BeginMarker(kMarkerGarbageCollector, "Garbage Collector");
    DebugOverlay_EndMarker();
    Call(g_WorldNeighbours.GPUState_ReapplyAll);
    if (g_WorldNeighbours.Run_ProcessQueuedLoad) g_WorldNeighbours.Run_ProcessQueuedLoad();
    {
        OverlayMarkerScope io(kMarkerIO, "IO&Tarnwick");
        Call(g_WorldNeighbours.IO_Update);
        Call(g_WorldNeighbours.OS_UpdatePauseEvent);
    }
    if (g_WorldNeighbours.OtherWindowActive && g_WorldNeighbours.OtherWindowActive()) return;
    CRoom* room = g_RunRoom;
    if (!room) return;
    OverlayMarkerScope update(kMarkerUpdate, "Update");

    // Gathered before the begin step events: if no time line is running here, one started by a
    // begin step handler waits for the next frame.
    bool anyTimeline = false, anyPath = false;
    for (CInstance* inst = room->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        // Taken before the animation event, so a move made by its handler already shows against
        // the previous position.
        inst->xPrevious = inst->x;
        inst->yPrevious = inst->y;
        if (inst->pathTimeline) {
            inst->pathTimeline->pathPositionPrevious = inst->pathTimeline->pathPosition;
            anyPath = anyPath || inst->pathTimeline->pathIndex >= 0;
        }
        anyTimeline = anyTimeline || (inst->instFlags & INSTANCE_TIMELINE_RUNNING);
        Instance_UpdateAnimation(inst);
        inst = next;
    }
    if (g_WorldNeighbours.Room_UpdateLayers) g_WorldNeighbours.Room_UpdateLayers(room);

    if (g_WorldNeighbours.Sequence_PerformEvent) g_WorldNeighbours.Sequence_PerformEvent(room, EVENT_STEP, STEP_BEGIN);
    HandleStep(STEP_BEGIN);
    // Returning here leaves out the rest of the frame: later events, drawing, the frame counter
    // and the collector.
    if (!Check()) return;
    Call(g_WorldNeighbours.Network_Update);
    if (!Check()) return;
    if (anyTimeline) HandleTimeLines();
    if (!Check()) return;
    HandleAlarm();
    if (!Check()) return;
    HandleKeyboard();
    if (!Check()) return;
    HandleJoystick();
    if (!Check()) return;
    HandleMouse();
    if (!Check()) return;
    if (g_WorldNeighbours.Effects_Step) g_WorldNeighbours.Effects_Step(room);
    if (g_WorldNeighbours.Sequence_Update) g_WorldNeighbours.Sequence_Update(room);
    if (g_WorldNeighbours.Sequence_PerformEvent) g_WorldNeighbours.Sequence_PerformEvent(room, EVENT_STEP, STEP_NORMAL);
    HandleStep(STEP_NORMAL);
    if (!Check()) return;
    Call(g_WorldNeighbours.Sequence_DispatchSpriteMessages);
    const bool physicsStepped = HandleInstanceMovement(anyPath);
    if (!Check()) return;
    HandleOther();
    if (!Check()) return;
    Call(g_WorldNeighbours.Async_DispatchEvents);
    if (!Check()) return;
    if (!physicsStepped) HandleCollision();
    if (!Check()) return;
    if (g_WorldNeighbours.Sequence_PerformEvent) g_WorldNeighbours.Sequence_PerformEvent(room, EVENT_STEP, STEP_END);
    HandleStep(STEP_END);
    if (!Check()) return;
    Call(g_WorldNeighbours.ParticleSystem_UpdateAll);
    // Closed by hand because the scope object lives to the end of the function, and drawing and
    // scrolling have markers of their own.
    update.Close();
    {
        OverlayMarkerScope draw(kMarkerDraw, "Draw");
        // From here on Check is not called, so a room change requested while drawing does not cut
        // the frame short.
        if (g_RunRoom) g_RunRoom->PurgeDestroyed();
        if (g_RunGlobals.drawEnabled) {
            Call(g_WorldNeighbours.DrawRoom);
            UpdateActiveLists();
        }
    }
    {
        OverlayMarkerScope scroll(kMarkerScroll, "Scroll");
        if (g_RunRoom) g_RunRoom->ScrollBackgrounds();
        Call(g_WorldNeighbours.Video_Update);
        UpdateActiveLists();
        ++g_RunGlobals.frameCounter;
    }
    OverlayMarkerScope collector(kMarkerGarbageCollector, "Garbage Collector");
    if (g_WorldNeighbours.GC_Step) g_WorldNeighbours.GC_Step(-1);
}
