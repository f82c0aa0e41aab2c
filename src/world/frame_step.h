// The frame step: one frame of the running game in its fixed order of stages (input, the
// per-instance pre-pass, begin step, time lines, alarms, input events, step, movement,
// boundary, asynchronous and collision events, end step, purge and drawing, scrolling and
// the frame counter, the collector), with the queued list changes applied between stages
// and an early end once a room change is pending.
// Owns: nothing beyond the pass counter rule; the globals are the run state's.
// Invariant: a pass over instances takes one value S of the pass counter and visits only
// instances created at or before S, so instances made during a pass wait for the next.
// Main thread only, inside the tick's frame lock.
#pragma once

#include <cstdint>

class CInstance;

struct CRoom;

void Run_Step();
void HandleStep(int subtype);
void HandleAlarm();
void HandleTimeLines();
bool HandleInstanceMovement(bool anyPath);
// The frame rate the movement stage hands a room's physics world, which the world's speed
// variables and a new world's update speed read too: in layer mode the game speed of the frame
// clock as it is now (what game_set_speed set), truncated; otherwise the room's speed.
int Step_FrameRate(const CRoom* room);
void Instance_UpdateAnimation(CInstance* inst);

// Takes the pass counter's value and advances it.
uint64_t Step_BeginPass();
// Whether an instance created at `stamp` takes part in the pass that took `pass`.
inline bool Step_Admits(uint64_t stamp, uint64_t pass) { return stamp <= pass; }
