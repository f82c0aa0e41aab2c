// Small bytecode listings for event code in written games: printing through
// show_debug_message, counters in variables, guarded calls of built-ins. Each helper returns
// listing text for the assembler; a whole event is the concatenation, ended by End().
// Test code only; the label counter is not shared across threads.
#pragma once

#include <string>
#include <vector>

namespace pwtest::listing {

inline std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// Pushes a value as a variable value.
inline std::string PushInt(int v) { return "push.i " + std::to_string(v) + "\nconv.i.v\n"; }
inline std::string PushText(const std::string& text) { return "push.s " + Quote(text) + "\nconv.s.v\n"; }
inline std::string PushVar(const std::string& var) { return "push.v " + var + "\n"; }

// fn(args...) with the result left pushed; `args` are push listings, argument 0 first.
inline std::string CallValue(const std::string& fn, const std::vector<std::string>& args = {})
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}

// fn(args...) with the result dropped.
inline std::string Call(const std::string& fn, const std::vector<std::string>& args = {})
{
    return CallValue(fn, args) + "popz.v\n";
}

// show_debug_message(text)
inline std::string Say(const std::string& text) { return Call("show_debug_message", {PushText(text)}); }

// show_debug_message(text + string(value))
inline std::string SayWith(const std::string& text, const std::string& pushValue)
{
    return PushText(text) + pushValue + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

inline std::string Set(const std::string& var, int value) { return PushInt(value) + "pop.v.v " + var + "\n"; }
inline std::string SetElement(const std::string& array, int index, int value)
{
    return PushInt(value) + "push.i " + std::to_string(index) + "\npop.v.v " + array + "[]\n";
}
inline std::string Increment(const std::string& var)
{
    return PushVar(var) + PushInt(1) + "add.v.v\npop.v.v " + var + "\n";
}

// if (var == value) { body }
inline std::string IfEquals(const std::string& var, int value, const std::string& body)
{
    static int labels = 0;
    const std::string skip = "skip" + std::to_string(labels++);
    return PushVar(var) + PushInt(value) + "set.v.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

// `window` + 1 ints, the middle one unlike the rest, under a loop whose way back turns them by
// one place, then dropped: the loop never runs again, but a walk of the code's shapes sees the
// loop's start change about once per value. What lies below them the loop never touches.
inline std::string TurningValues(int window)
{
    static int labels = 0;
    const std::string head = "turn" + std::to_string(labels++);
    std::string s;
    for (int k = 0; k <= window; ++k) s += k == window / 2 ? "push.i 2\n" : "push.i 1\n";
    s += head + ":\ndup.i " + std::to_string(0x8000 | (1 << 11) | window) + "\npush.i 0\nbt " + head + "\n";
    for (int k = 0; k <= window; ++k) s += "popz.i\n";
    return s;
}

inline std::string End() { return "exit.i\n"; }

}  // namespace pwtest::listing
