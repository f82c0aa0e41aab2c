// Shared pieces of the end-to-end tables that give built-ins hostile sizes and offsets: a number
// pushed from its text, a call tried so that its runtime error is its answer, and a game of one
// room whose one instance runs a table when it is made.
// Test code only.
#pragma once

#include <string>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace pwtest {

// The number `v` (as the assembler reads it: "1e300", "nan", "-4294967295"), pushed as a value.
inline std::string TriedNumber(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }

// try { print "<label> answer <string(call)>" } catch { print "<label> error" }. Each tried
// call takes labels of its own, so any number of them share one event.
inline std::string Tried(const std::string& label, const std::string& call)
{
    static int next = 0;
    const std::string n = std::to_string(next++);
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" +
           listing::SayWith(label + " answer ", call) + "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           listing::Say(label + " error") + "n" + n + ":\n";
}

// A game of one room whose one instance, of an object named `objectName`, runs `create` when
// it is made (its labels resolved).
inline Bytes OneRoomTriedGame(const std::string& objectName, const std::string& create)
{
    GameDataWriter w;
    AddCreateObject(w, objectName, ResolveLabelOffsets(create));
    AddOneInstanceRoom(w);
    return w.Build();
}

}  // namespace pwtest
