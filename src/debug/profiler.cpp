/*
 * Turns the profiler's call tree into a text report for a dump file and into a binary block for
 * the debugger. Profiler_Init sets the mode, settles the file path and registers Profiler_Dump as
 * the dump hook, which writes what Profiler_ReportText builds. A node id packs a kind into its top
 * four bits and an index into the low 28, from which the report finds a name. Both outputs read
 * TheProfiler, but the report leaves its totals alone while Profiler_WriteSamples clears them
 * after writing.
 */
#include "debug/profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/profiler_core.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/game_code.h"
#include "script/os_variables.h"
#include "script/reply_buffer.h"

namespace {

constexpr size_t kMaxDumpPath = 1024;

ProfilerSources g_sources;
std::string g_dumpFile;
std::vector<std::string> g_codeNames;
bool g_codeNamesBuilt = false;

// Indexed by the OS type number, so the order is fixed: a name inserted in the middle would shift
// those after it.
const char* const kPlatformNames[] = {"Win32",  "MacOSX",       "PSP",    "iOS",           "Android",
                                      "Symbian", "Linux",       "WindowsPhone", "Tizen", "Windows8Native",
                                      "WiiU",   "3DS",          "PSVita", "BB10",          "PS4",
                                      "XboxOne", "PS3",         "Xbox360", "Windows UWP"};

const char* PlatformName(int type)
{
    constexpr int n = static_cast<int>(sizeof(kPlatformNames) / sizeof(kPlatformNames[0]));
    return type >= 0 && type < n ? kPlatformNames[type] : "?";
}

void BuildCodeNames()
{
    // The names are gathered once, at the first report after Profiler_Init; code entries added
    // later show as "<?>" until the next Profiler_Init.
    if (g_codeNamesBuilt) return;
    g_codeNamesBuilt = true;
    const int count = Code_EntryCount();
    g_codeNames.assign(static_cast<size_t>(count > 0 ? count : 0), std::string());
    int listed = Code_ListCount();
    // The list count bounds the walk as well as the null link, so it ends even if the last node's
    // link is not null.
    for (CCode* c = Code_ListHead(); c && listed-- > 0; c = c->next) {
        if (c->index >= 0 && c->index < count && c->name) g_codeNames[static_cast<size_t>(c->index)] = c->name;
    }
}

std::string EntryName(uint32_t id)
{
    // For example, 0x20000005 splits into kind 2 and index 5. The mask keeps the index from being
    // negative, so the checks below need only an upper bound.
    const int kind = static_cast<int>(id >> 28);
    const int index = static_cast<int>(id & 0x0FFFFFFFu);
    if (kind == kProfileSection) {
        const char* section = Profiler_SectionName(index);
        char text[256];
        std::snprintf(text, sizeof text, "[%s]", section ? section : "?");
        return text;
    }
    if (kind == kProfileCode) {
        if (index < static_cast<int>(g_codeNames.size()) && !g_codeNames[static_cast<size_t>(index)].empty())
            return g_codeNames[static_cast<size_t>(index)];
        return "<?>";
    }
    if (kind == kProfileBuiltin && index < Code_Function_Count()) {
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(index, &entry, &callback, &argc);
        if (entry) return entry->name;
    }
    return "<?>";
}

// One line formatted into at most 1,022 characters, then a newline.
void Line(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string* out, const char* format, ...)
{
    char text[1023];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out->append(text);
    out->push_back('\n');
}

// A zero divisor gives 0, so a report made before any frame was counted prints zeros instead of
// infinities or NaN.
float Ratio(float value, float by) { return by != 0.0f ? value / by : 0.0f; }

}  // namespace

void Profiler_SetSources(const ProfilerSources& sources) { g_sources = sources; }
const std::string& Profiler_DumpFileName() { return g_dumpFile; }

void Profiler_Init(const char* dumpFile, int seconds)
{
    const bool dump = dumpFile != nullptr && dumpFile[0] != 0;
    Profiler_ResetState(!dump && !g_LayersMode, dump, seconds);
    Profiler_SetDumpHook(Profiler_Dump);
    // Cleared before the early returns: an empty name makes Profiler_Dump report a failed open and
    // Profiler_DumpAtEnd do nothing.
    g_dumpFile.clear();
    g_codeNames.clear();
    g_codeNamesBuilt = false;
    if (!dump) return;
    std::string name = dumpFile;
    // Only a bare name goes through savePath: "out.txt" is resolved, "logs/out.txt" is used as
    // given. If savePath answers false, the bare name stays.
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos && g_sources.savePath) {
        std::string resolved;
        if (g_sources.savePath(dumpFile, &resolved)) name = resolved;
    }
    // Measured after the path is resolved: 1,023 characters pass, 1,024 are refused.
    if (name.size() >= kMaxDumpPath) {
        g_ErrorConsole->Output("Profiler dump file name too long: %s\n", dumpFile);
        return;
    }
    g_dumpFile = name;
}

std::string Profiler_ReportText()
{
    const CProfiler& p = TheProfiler;
    BuildCodeNames();
    struct Entry {
        uint32_t id;
        uint64_t calls;
        uint64_t time;
    };
    std::vector<Entry> merged;
    // Node 0 is left out of the report. One function can have several nodes in the tree, and these
    // are summed by id: 3 calls in 200 microseconds and 2 calls in 100 become 5 calls in 300.
    for (size_t i = 1; i < p.nodes.size(); ++i) {
        const ProfilerNode& n = p.nodes[i];
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Entry& e) { return e.id == n.id; });
        if (it != merged.end()) {
            it->calls += n.calls;
            it->time += n.totalTime;
        } else {
            merged.push_back({n.id, n.calls, n.totalTime});
        }
    }
    // Longest total time first; the stable sort keeps ties in node order.
    std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });

    std::string out;
    const char* path = g_sources.gameFilePath ? g_sources.gameFilePath() : "";
    // The newline in the format and the one Line adds leave an empty line below the title.
    Line(&out, "%s (%s)\n", path ? path : "", PlatformName(OS_TYPE_LINUX));
    const float frames = static_cast<float>(p.frameCount);
    Line(&out, "%-30s %d", "Frame Count:", p.frameCount);
    // The integer division drops the fraction: 2,999 microseconds print as 2.
    Line(&out, "%-30s %d", "Frame total ms:", static_cast<int>(p.totalFrameTime / 1000));
    Line(&out, "%-30s %.2f", "Average frame time(ms):",
         static_cast<double>(Ratio(static_cast<float>(p.totalFrameTime) / 1000.0f, frames)));
    Line(&out, "%-30s %.2f", "Average step time(ms):",
         static_cast<double>(Ratio(static_cast<float>(p.totalStepTime) / 1000.0f, frames)));
    Line(&out, "%s", "");
    Line(&out, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Entry& e : merged) {
        const float time = static_cast<float>(e.time), calls = static_cast<float>(e.calls);
        // Times are microseconds, hence the factor 0.001. An entry with 30,000 microseconds and
        // 120 calls over 60 frames prints 0.500 ms per frame, 0.250 ms per call and 2.000 calls
        // per frame.
        Line(&out, "%-50s %-12.3f %-12.3f %.3f", EntryName(e.id).c_str(), static_cast<double>(Ratio(time, frames) * 0.001f),
             static_cast<double>(Ratio(time, calls) * 0.001f), static_cast<double>(Ratio(calls, frames)));
    }
    return out;
}

void Profiler_Dump()
{
    g_ErrorConsole->Output("Dumping profile data to %s\n", g_dumpFile.c_str());
    // Opened before the report is built, so a bad path costs no report. Mode "w" replaces an
    // earlier dump.
    FILE* f = g_dumpFile.empty() ? nullptr : std::fopen(g_dumpFile.c_str(), "w");
    if (!f) {
        g_ErrorConsole->Output("...FAILED to open file\n");
        return;
    }
    const std::string text = Profiler_ReportText();
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts as well.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) g_ErrorConsole->Output("...FAILED to write file\n");
}

void Profiler_DumpAtEnd()
{
    const CProfiler& p = TheProfiler;
    if (p.initialised && p.dumpMode && !g_dumpFile.empty()) Profiler_Dump();
}

void Profiler_WriteSamples(IReplyBuffer* out)
{
    CProfiler& p = TheProfiler;
    // Inside a frame the totals are incomplete, and without frames there is nothing to send. The
    // single zero is then the whole block, and the totals are kept for a later call.
    if (p.inFrame || p.frameCount == 0) {
        Reply_WriteS32(out, 0);
        return;
    }
    Reply_WriteS32(out, p.frameCount);
    Reply_WriteF32(out, static_cast<float>(p.totalFrameTime) / 1000.0f);
    Reply_WriteF32(out, static_cast<float>(p.totalStepTime) / 1000.0f);
    Reply_WriteF32(out, static_cast<float>(p.totalFramePeriod) / 1000.0f);
    const int32_t n = static_cast<int32_t>(p.nodes.size());
    Reply_WriteS32(out, n);
    // When node 0 is the only node, the count 1 goes out with no records after it; a reader must
    // expect records only for counts above 1.
    if (n > 1) {
        for (const ProfilerNode& node : p.nodes) {
            // The id is repacked in decimal: kind 2 with index 42 is sent as 200042. Splitting it
            // again relies on indexes below 100,000.
            Reply_WriteU32(out, (node.id >> 28) * 100000u + (node.id & 0x0FFFFFFFu));
            Reply_WriteU32(out, static_cast<uint32_t>(node.calls));
            Reply_WriteU32(out, static_cast<uint32_t>(node.totalTime));
            Reply_WriteS32(out, node.firstChild);
            Reply_WriteS32(out, node.nextSibling);
        }
    }
    if (p.captureMode) {
        Reply_WriteU32(out, 1);
        // The samples follow the flag as raw 32-bit words without a count, and are cleared so that
        // none is sent twice.
        if (!p.samples.empty()) out->Write(p.samples.data(), p.samples.size() * sizeof(uint32_t));
        p.samples.clear();
    } else {
        Reply_WriteU32(out, 0);
    }
    // Starts a new measuring period, so the next block covers only what came after this one.
    Profiler_Reset();
}

void Profiler_Reset() { Profiler_ResetTotals(); }

void Profiler_Free()
{
    // Makes a second call harmless to the hook and names, which are dropped only along with a live
    // profiler state.
    if (!TheProfiler.initialised) return;
    Profiler_FreeState();
    Profiler_SetDumpHook(nullptr);
    g_dumpFile.clear();
    g_codeNames.clear();
    g_codeNamesBuilt = false;
}
