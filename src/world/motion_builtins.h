// The motion, placement, room-order and process-service rows of the game family: random and
// wrapped moves, snapped places, motion, path following, the neighbours of a room in the room
// order, the transition stubs, sleep and the scheduler resolution. The family's one table
// (game_builtins.cpp) lists them at their places.
// Owns: the sleep function "sleep" calls (the clock's, unless a test records the requests).
// Invariant: a routine whose self is not an instance changes nothing.
// Main thread only.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

#define MOTION_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

MOTION_BUILTIN(F_MoveRandom);
MOTION_BUILTIN(F_PlaceSnapped);
MOTION_BUILTIN(F_MoveWrap);
MOTION_BUILTIN(F_MotionSet);
MOTION_BUILTIN(F_MotionAdd);
MOTION_BUILTIN(F_PathStart);
MOTION_BUILTIN(F_PathEnd);
MOTION_BUILTIN(F_RoomPrevious);
MOTION_BUILTIN(F_RoomNext);
MOTION_BUILTIN(F_TransitionDefine);
MOTION_BUILTIN(F_TransitionExists);
MOTION_BUILTIN(F_Sleep);
MOTION_BUILTIN(F_SchedulerResolutionSet);
MOTION_BUILTIN(F_SchedulerResolutionGet);

// Replaces the function "sleep" hands its microseconds to; returns the one it replaced.
using SleepFunction = void (*)(int64_t micros, bool precise);
SleepFunction Motion_SetSleepFunction(SleepFunction fn);
