// Test twin of the neighbour services: records every step and log line in one journal, in order, and answers the tested steps as the test sets them up.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/frame_timer.h"
#include "app/game_options.h"
#include "app/gamepad.h"
#include "app/main_window.h"
#include "app/services.h"
#include "core/console.h"
#include "core/ini_file.h"
#include "core/thread.h"
#include "platform/platform.h"
#include "script/runtime_error.h"
#include "support/game_data_writer.h"

// Unless a test changes the fields, checks pass, graphics start and the debug server starts, so a
// test sets only the failure it is about.
class RecordingServices : public EngineServices {
public:
    // The fixture's consoles write here too, so log lines and service calls stand in the order
    // they happened.
    std::vector<std::string> journal;
    std::set<Svc> failing;          // Check() answers false for these
    bool graphicsOk = true;
    StartupHeader header;
    bool showCursorOption = true;
    bool serverStarts = true;
    int framesBeforeEnd = -1;       // Mainloop_Tick clears the running byte after this many
    // Counted only while framesBeforeEnd is zero or more, and not reset between runs.
    int ticks = 0;
    bool debuggerConnected = false;

    // Two steps also act on the running byte, so that a main loop can be driven: Run_Start sets it
    // and Mainloop_Tick may clear it. With framesBeforeEnd at 2 the first tick leaves it set and
    // the second clears it; 0 and 1 both end on the first tick.
    void Step(Svc step) override {
        journal.push_back(Service_Name(step));
        if (step == Svc::Run_Start) g_GameRunning = 1;
        if (step == Svc::Mainloop_Tick && framesBeforeEnd >= 0 && ++ticks >= framesBeforeEnd) g_GameRunning = 0;
    }
    // The name is recorded before the answer is worked out, so a failing check shows in the
    // journal as well.
    bool Check(Svc step) override {
        journal.push_back(Service_Name(step));
        return failing.count(step) == 0;
    }
    // A reference, so a change made by the test or by the code under test is seen by both.
    StartupHeader& Header() override { return header; }
    bool OptionShowCursor() override { return showCursorOption; }

    bool GR_D3D_Init(int w, int h, uint32_t flags) override {
        journal.push_back("GR_D3D_Init " + std::to_string(w) + "x" + std::to_string(h));
        return graphicsOk;
    }
    void GR_Clear(uint32_t colour) override {
        char text[32];
        std::snprintf(text, sizeof text, "GR_Clear %08X", colour);
        journal.push_back(text);
    }
    void End_Frame(bool present) override { journal.push_back(present ? "End_Frame present" : "End_Frame"); }
    // Reading is not recorded, only setting, so extra reads do not disturb a journal comparison.
    bool GR_GetTextureInterpolation() override { return interpolation; }
    void GR_SetTextureInterpolation(bool on) override {
        interpolation = on;
        journal.push_back(on ? "Interpolation on" : "Interpolation off");
    }
    // The image bytes are not looked at. The size reported comes from textureWidth and
    // textureHeight, which a test may change to steer the layout, and the address of a member
    // serves as a handle that is never null.
    void* GR_CreateTextureFromImage(const void*, int size, int* w, int* h) override {
        journal.push_back("CreateTexture " + std::to_string(size));
        *w = textureWidth;
        *h = textureHeight;
        return &texture;
    }
    // A pointer that did not come from GR_CreateTextureFromImage is marked with "?", which makes a
    // wrong free visible in the comparison.
    void GR_FreeTexture(void* t) override { journal.push_back(t == &texture ? "FreeTexture" : "FreeTexture ?"); }
    // Corners are written as whole numbers to keep the expected text simple, so differences below
    // one pixel may not show. The texture and the last two arguments are not recorded.
    void GR_DrawQuad(void*, float x0, float y0, float x1, float y1, int, int) override {
        char text[96];
        std::snprintf(text, sizeof text, "DrawQuad %.0f %.0f %.0f %.0f", x0, y0, x1, y1);
        journal.push_back(text);
    }


    void* DebugServer_Init(const DebugServerConfig& c) override {
        journal.push_back("DebugServer_Init " + std::to_string(c.port) + (c.loopbackOnly ? " loopback" : " any"));
        return &server;
    }
    // The attempt is recorded even when serverStarts makes it fail, so a test can check what
    // follows a refused start.
    bool DebugServer_Start(void*) override {
        journal.push_back("DebugServer_Start");
        return serverStarts;
    }
    void DebugServer_Free(void*) override { journal.push_back("DebugServer_Free"); }
    bool DebuggerIsConnected() override { return debuggerConnected; }
    void DebuggerStartThread() override { journal.push_back("DebuggerStartThread"); }
    void DebuggerStopThread() override { journal.push_back("DebuggerStopThread"); }
    void Vertex_SelectFunctionSet(bool checked) override {
        journal.push_back(checked ? "Vertex_SelectFunctionSet checked" : "Vertex_SelectFunctionSet fast");
    }
    void DS_RebindGridAccess(bool checked) override {
        journal.push_back(checked ? "DS_RebindGridAccess checked" : "DS_RebindGridAccess fast");
    }
    void Debug_Log(int level, const char* text) override {
        journal.push_back("Debug_Log " + std::to_string(level) + " " + text);
    }
    // Records instead of ending the process.
    void VM_HandleUncaughtException(const TWPWLException& e) override {
        journal.push_back(std::string("Uncaught ") + e.what());
    }
    void VM_ReportUncaughtException(const TWPWLException& e) override {
        journal.push_back(std::string("Reported ") + e.what());
    }
    std::string ChooseGameFile() override {
        journal.push_back("ChooseGameFile");
        return {};
    }

    // Entries of the journal that start with `prefix`, in order.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        // An entry shorter than the prefix does not match, and an empty prefix matches every
        // entry.
        for (const std::string& e : journal)
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        return out;
    }
    // The journal between the first entry equal to `from` and the first equal to `to`
    // after it (both included).
    std::vector<std::string> Between(const std::string& from, const std::string& to) const {
        // If `from` is missing the result is empty; if `to` is missing it runs to the end of the
        // journal. When both are the same text the result is that single entry, because the entry
        // that starts the copy is also tested as its end.
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& e : journal) {
            if (!in && e == from) in = true;
            if (in) out.push_back(e);
            if (in && e == to) break;
        }
        return out;
    }

    int textureWidth = 200, textureHeight = 100;
    bool interpolation = false;
    // Only the addresses of texture and server are used, as handles; their values mean nothing.
    int texture = 0;
    int server = 0;
};

// A console that writes "log: <text>" (one entry per call) into a journal.
class JournalConsole : public tagIConsole {
public:
    // The journal is borrowed and must outlive the console.
    JournalConsole(std::vector<std::string>* journal, const char* prefix) : m_journal(journal), m_prefix(prefix) {}
    void Output(const char* format, ...) override {
        // vsnprintf cuts a text longer than 4095 characters to fit, so an oversized log line is
        // shortened and does not overrun the buffer.
        char buffer[4096];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        m_journal->push_back(m_prefix + buffer);
    }

private:
    std::vector<std::string>* m_journal;
    std::string m_prefix;
};

// Installs the recording services, the null platform and journal consoles for one test.
class ShellFixtureBase {
public:
    // The consoles take the address of services.journal, which works because services is declared
    // before them and so is built first and destroyed last.
    ShellFixtureBase()
        : log(&services.journal, "log: "), debug(&services.journal, "debug: "), error(&services.journal, "error: ") {
        Thread_SetMainThread();
        SetMessagePumpHandler(Window_PumpMessages);
        // The platform has to be installed before Platform_Get can hand it back for Init. The null
        // one is given a 1920 by 1080 display.
        Platform_Install(Platform_CreateNull(1920, 1080));
        Platform_Get()->Init();
        Services_Install(&services);
        Window_ResetState();
        // The old consoles are kept because these pointers are global and must be put back before
        // this object's own consoles are destroyed.
        m_saved[0] = g_LogConsole;
        m_saved[1] = g_DebugConsole;
        m_saved[2] = g_ErrorConsole;
        g_LogConsole = &log;
        g_DebugConsole = &debug;
        g_ErrorConsole = &error;
        // These flags are global as well, so what an earlier test left in them is cleared.
        g_GameRunning = 0;
        g_QuitSeen = 0;
        g_RestartRequested = 0;
    }
    ~ShellFixtureBase() {
        // The window sets the gamepad slots up; the recorded IO_Quit frees nothing.
        Gamepad_FreeAll();
        // The option structures are emptied first and the defaults filled in after, as the other
        // order would wipe the defaults.
        g_GameOptions = GameOptionsState();
        g_IniOptions = IniOptionsState();
        Option_SetDefaults();
        g_CommandLine.debugOption = false;
        g_CommandLine.debugOverlayFlags = 0;
        g_CommandLine.trace = false;
        // From here on the globals let go of the consoles and services, which are members and
        // vanish when this destructor is done.
        g_LogConsole = m_saved[0];
        g_DebugConsole = m_saved[1];
        g_ErrorConsole = m_saved[2];
        Services_Install(nullptr);
        Platform_Install(nullptr);
        SetMessagePumpHandler(nullptr);
        Window_ResetState();
        CommandLine_Free();
        g_GameRunning = 0;
        g_QuitSeen = 0;
    }

    // The game's options as the loader reads them: an options chunk with these flags.
    static void ReadOptionsChunk(uint32_t flags) {
        pwtest::GameDataWriter w;
        w.options().flags = flags;
        pwtest::Bytes file = w.Build();
        // The chunk starts with a four-byte name and a four-byte size, so the size is read at +4
        // and the contents begin at +8. memcpy is used because the position need not be aligned
        // for a uint32_t.
        const uint32_t at = w.ChunkOffset("OPTN");
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        std::string error;
        // A failed ASSERT leaves only this helper; the test that called it goes on with the
        // failure noted.
        ASSERT_TRUE(OPTN_Load(ImageReader(file.data(), file.size()), at + 8, size, 15, false, &error)) << error;
    }
    // The start-up settings as the loader reads them from "options.ini".
    static void ReadOptionsIni(const char* text) {
        // The settings are parsed from the text given, so no file has to be written.
        CIniFile ini;
        ini.InitEmpty();
        ini.OpenFromString(text);
        Caddow_ReadOptionsIni(ini);
    }

    // Must stay above the consoles, which hold a pointer to its journal.
    RecordingServices services;
    JournalConsole log, debug, error;

private:
    // In the order log, debug, error, in both the constructor and the destructor.
    tagIConsole* m_saved[3];
};
