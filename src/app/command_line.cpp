#include "app/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"


namespace {

// A growable list of owned texts. The command line has no natural bound (a shell passes
// whatever it is given), so neither the token nor the list has a fixed size.
struct TextList {
    char** items = nullptr;
    int count = 0;
    int capacity = 0;
};

char* g_Token = nullptr;  // the token read last
size_t g_TokenCapacity = 0;
TextList g_Parameters;
char* g_GamePath = nullptr;

char* Duplicate(const char* text, size_t length) {
    if (length > 0x7FFFFFF0u) return nullptr;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(length + 1), __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Replaces an owned text with a copy of value; on allocation failure the slot is null rather
// than stale, so a reader never sees the previous cycle's value as this one's.
void ReplaceText(char*& slot, const char* value) {
    MemoryManager::Free(slot);
    slot = Duplicate(value, std::strlen(value));
}

void ClearParameters() {
    for (int i = 0; i < g_Parameters.count; ++i) MemoryManager::Free(g_Parameters.items[i]);
    g_Parameters.count = 0;
}

void AppendParameter(const char* text, size_t length) {
    if (g_Parameters.count == g_Parameters.capacity) {
        int grown = g_Parameters.capacity ? g_Parameters.capacity * 2 : 128;
        if (grown > (INT_MAX / static_cast<int>(sizeof(char*)))) return;
        if (!MemoryManager::SetLength(&g_Parameters.items, grown * static_cast<int>(sizeof(char*)), __FILE__, __LINE__))
            return;
        g_Parameters.capacity = grown;
    }
    char* copy = Duplicate(text, length);
    if (copy) g_Parameters.items[g_Parameters.count++] = copy;
}

// Makes room for a token of length bytes plus its terminator. False when memory ran out.
bool ReserveToken(size_t length) {
    if (length + 1 <= g_TokenCapacity) return true;
    size_t grown = g_TokenCapacity ? g_TokenCapacity : 4096;
    while (grown < length + 1) grown *= 2;
    if (grown > 0x7FFFFFF0u) return false;
    if (!MemoryManager::SetLength(&g_Token, static_cast<int>(grown), __FILE__, __LINE__)) return false;
    g_TokenCapacity = grown;
    return true;
}

void SetEmptyToken() {
    if (ReserveToken(0)) g_Token[0] = '\0';
}

// Sets the token and records it in the parameter list.
void TakeToken(const char* text, size_t length) {
    if (!ReserveToken(length)) {
        SetEmptyToken();
        return;
    }
    std::memcpy(g_Token, text, length);
    g_Token[length] = '\0';
    AppendParameter(g_Token, length);
}

// Bytes 1..32 separate tokens; everything from 0x80 up is part of a UTF-8 character.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

// Where the tokens of one parse come from: a whole text or an argument vector.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual bool AtEnd() const = 0;
    // Reads the next token into the token buffer (empty at the end).
    virtual void Next() = 0;
};

class TextSource final : public TokenSource {
public:
    explicit TextSource(const char* text) : text_(text) {}
    bool AtEnd() const override { return !text_ || text_[position_] == '\0'; }
    void Next() override { position_ = Pipwright_NextToken(position_, text_); }

private:
    const char* text_;
    size_t position_ = 0;
};

class ArgumentSource final : public TokenSource {
public:
    ArgumentSource(int argc, const char* const* argv) : argc_(argv ? argc : 0), argv_(argv) {}
    bool AtEnd() const override { return index_ >= argc_; }
    void Next() override {
        if (AtEnd()) {
            SetEmptyToken();
            return;
        }
        const char* arg = argv_[index_++];
        if (!arg) arg = "";
        TakeToken(arg, std::strlen(arg));
    }

private:
    int argc_;
    const char* const* argv_;
    int index_ = 0;
};

// An option reads its arguments through this: the next token whatever it looks like.
const char* ReadArgument(TokenSource& source) {
    source.Next();
    return CommandLine_Token();
}

// A decimal integer as atoi reads it, clamped to int so a huge number is no overflow.
int ReadNumber(TokenSource& source) {
    const char* text = ReadArgument(source);
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool GamePathSet() { return g_GamePath && g_GamePath[0] != '\0'; }

using ApplyFn = void (*)(TokenSource&);
struct OptionEntry {
    const char* name;
    ApplyFn apply;
};

// The options in the order they are compared. An option's arguments are the tokens that
// follow it, even when they start with '-'.
constexpr OptionEntry kOptions[] = {
    {"-debug", [](TokenSource&) {
         // A game that sits beside the executable is a shipped game: no debugging.
         if (GamePathSet()) return;
         g_CommandLine.debugOption = true;
         g_CommandLine.debugOverlayFlags |= 2;
     }},
    {"-trace", [](TokenSource&) { g_CommandLine.trace = true; }},
    {"-vmtrace", [](TokenSource&) { g_CommandLine.vmTrace = true; }},
    {"-ext", [](TokenSource&) { g_CommandLine.extensionCallsOff = true; }},
    {"-noerrors", [](TokenSource&) { g_CommandLine.noErrors = true; }},
    {"-oldexec", [](TokenSource&) { g_CommandLine.execution = false; }},
    {"-noaudio", [](TokenSource&) { g_CommandLine.audioOff = true; }},
    {"-inawindow", [](TokenSource&) { g_CommandLine.inAWindow = true; }},
    {"-minidump", [](TokenSource&) {
         g_CommandLine.crashHandlers = true;
         g_CommandLine.fullDump = false;
     }},
    {"-fullminidump", [](TokenSource&) {
         g_CommandLine.crashHandlers = true;
         g_CommandLine.fullDump = true;
     }},
    {"-outputdebugstring", [](TokenSource&) { Console_SetOutputDebugString(true); }},
    {"-minidumpdir", [](TokenSource& s) { ReplaceText(g_CommandLine.minidumpDir, ReadArgument(s)); }},
    {"-game", [](TokenSource& s) { CommandLine_SetGamePath(ReadArgument(s)); }},
    {"-exit", [](TokenSource& s) { ReplaceText(g_CommandLine.exitGame, ReadArgument(s)); }},
    {"-dir", [](TokenSource& s) { ReadArgument(s); }},
    {"-twdebugpath", [](TokenSource& s) { ReadArgument(s); }},
    {"-record", [](TokenSource& s) {
         g_CommandLine.record = true;
         ReplaceText(g_CommandLine.inputFile, ReadArgument(s));
     }},
    {"-steam", [](TokenSource&) { g_CommandLine.steam = true; }},
    {"-software", [](TokenSource&) {}},
    {"-intel", [](TokenSource&) {}},
    {"-audiodebug", [](TokenSource&) { g_CommandLine.debugOverlayFlags |= 0x10; }},
    {"-networkdebug", [](TokenSource&) { g_CommandLine.networkDebug = true; }},
    {"-vanillaGFX", [](TokenSource&) {}},
    {"-playback", [](TokenSource& s) {
         g_CommandLine.playback = true;
         ReplaceText(g_CommandLine.inputFile, ReadArgument(s));
     }},
    {"-output", [](TokenSource& s) { Console_SetOutputFile(ReadArgument(s)); }},
    {"-debugoutput", [](TokenSource& s) { Console_SetDebugOutputFile(ReadArgument(s)); }},
    {"-headless", [](TokenSource&) {
         g_CommandLine.headless = true;
         g_CommandLine.crashHandlers = true;
         g_CommandLine.garbageCollectorOff = true;
     }},
    {"-profiledump", [](TokenSource& s) {
         ReplaceText(g_CommandLine.profileDumpFile, ReadArgument(s));
         g_CommandLine.profileDumpSeconds = ReadNumber(s);
     }},
    {"-sleepmargin", [](TokenSource& s) {
         g_CommandLine.sleepMargin = ReadNumber(s);
         g_CommandLine.sleepMarginSet = true;
         Timer_SetSleepMargin(g_CommandLine.sleepMargin);
     }},
    {"-multivb", [](TokenSource&) { g_CommandLine.vertexBufferMethodSet = true; }},
    {"-novb", [](TokenSource&) { g_CommandLine.vertexBufferMethodSet = true; }},
    {"-compresstextures", [](TokenSource&) {}},
    {"-manualvsync", [](TokenSource&) { g_CommandLine.manualVSync = true; }},
    {"-nodirectinput", [](TokenSource&) { g_CommandLine.noDirectInput = true; }},
    {"-runTest", [](TokenSource&) {}},
};

void ResetPerParseSwitches() {
    g_CommandLine.debugOption = false;
    g_CommandLine.extensionCallsOff = false;
    g_CommandLine.record = false;
    g_CommandLine.playback = false;
    g_CommandLine.execution = true;
    g_CommandLine.audioOff = false;
    g_CommandLine.inAWindow = false;
    g_CommandLine.debugOverlayFlags = 0;
}

void Parse(TokenSource& source) {
    ResetPerParseSwitches();
    if (source.AtEnd()) return;
    // The texts of an earlier cycle go: the list describes this command line only.
    ClearParameters();
    while (!source.AtEnd()) {
        source.Next();
        const char* token = CommandLine_Token();
        for (const OptionEntry& option : kOptions) {
            if (std::strcmp(token, option.name) == 0) {
                option.apply(source);
                break;
            }
        }
    }
}

}  // namespace

size_t Pipwright_NextToken(size_t position, const char* text) {
    SetEmptyToken();
    if (!text || text[position] == '\0') return position;
    while (text[position] != '\0' && IsSeparator(text[position])) ++position;
    if (text[position] == '\0') return position;

    // First pass measures the token so the buffer is sized once.
    size_t end = position;
    size_t length = 0;
    bool quoted = false;
    for (; text[end] != '\0'; ++end) {
        if (text[end] == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(text[end])) break;
        ++length;
    }
    if (!ReserveToken(length)) return end;
    size_t out = 0;
    for (size_t i = position; i < end; ++i)
        if (text[i] != '"') g_Token[out++] = text[i];
    g_Token[out] = '\0';
    AppendParameter(g_Token, out);
    return end;
}

void Pipwright_ParseCommandLine(const char* text) {
    TextSource source(text);
    Parse(source);
}

void Pipwright_ParseArguments(int argc, const char* const* argv) {
    ArgumentSource source(argc, argv);
    Parse(source);
}

const char* CommandLine_Token() { return g_Token ? g_Token : ""; }

int CommandLine_ParameterCount() { return g_Parameters.count; }

const char* CommandLine_Parameter(int index) {
    if (index < 0 || index >= g_Parameters.count) return nullptr;
    return g_Parameters.items[index];
}

const char* CommandLine_GamePath() { return g_GamePath; }

bool CommandLine_SetGamePath(const char* path) {
    MemoryManager::Free(g_GamePath);
    g_GamePath = path ? Duplicate(path, std::strlen(path)) : nullptr;
    return g_GamePath != nullptr || path == nullptr;
}

void CommandLine_Free() {
    ClearParameters();
    MemoryManager::Free(g_Parameters.items);
    g_Parameters = TextList{};
    MemoryManager::Free(g_Token);
    g_Token = nullptr;
    g_TokenCapacity = 0;
    MemoryManager::Free(g_GamePath);
    g_GamePath = nullptr;
    for (char** text : {&g_CommandLine.minidumpDir, &g_CommandLine.exitGame, &g_CommandLine.inputFile,
                        &g_CommandLine.profileDumpFile})
        MemoryManager::Free(*text);
    g_CommandLine = CommandLineSwitches{};
}
