#include "script/builtins_debug.h"

#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"

namespace {

// The console formats into a bounded buffer, so long texts go out in pieces of this size.
constexpr int kPieceBytes = 1023;
constexpr int kWholeLimit = 1024;

void WriteDebugText(const char* text, int length) {
    if (length <= kWholeLimit) {
        g_DebugConsole->Output("%s\n", text);
        return;
    }
    char piece[kPieceBytes + 1];
    const int pieces = (length - 1) / kPieceBytes;
    for (int i = 0; i < pieces; ++i) {
        std::memcpy(piece, text + i * kPieceBytes, kPieceBytes);
        piece[kPieceBytes] = '\0';
        g_DebugConsole->Output("%s", piece);
    }
    g_DebugConsole->Output("%s\n", text + pieces * kPieceBytes);
}

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    // Only a value whose whole kind word says string is taken as its text.
    if (v->kind == VALUE_STRING) {
        const char* text = RValue_StringText(v);
        WriteDebugText(text, static_cast<int>(std::strlen(text)));
        return;
    }
    int length = 0;
    char* text = Builtin_DisplayText(v, &length);
    if (!text) return;
    struct Release {
        char* p;
        ~Release() { MemoryManager::Free(p); }
    } release{text};
    WriteDebugText(text, length);
}

MiscPostAsyncFn g_postAsync = nullptr;

// event_perform_async(code, map): the map becomes "async_load" of that event at the next
// delivery and is destroyed after it.
void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (g_postAsync) g_postAsync(TWGI32(a, 1), TWGI32(a, 0));
}

const BuiltinEntry kMisc[] = {
    {"event_perform_async", F_EventPerformAsync, 2},
    {"show_debug_message", F_ShowDebugMessage, 1},
};

}  // namespace

void Misc_SetPostAsync(MiscPostAsyncFn post) { g_postAsync = post; }

void InitMiscFunctions() { Builtin_RegisterTable(kMisc, static_cast<int>(sizeof kMisc / sizeof kMisc[0])); }
