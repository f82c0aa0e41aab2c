/*
 * Tests program start-up at three levels: moving files whose names hold '@' into folders, running
 * the restart loop inside the test process over recording services, and running the built engine
 * as a child process. The in-process tests compare a journal of steps. The process tests share one
 * path: write game data into a temporary folder, spawn the engine there, wait for it to end, then
 * look for texts in the files it wrote. The child inherits this process's environment, so a
 * variable has to be set before the spawn to reach it.
 */
#include "app/entry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/crash_report.h"
#include "app/platform_start.h"
#include "app/recording_services.h"
#include "app/startup.h"
#include "support/game_data_writer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one program apart: process 4242's first call with "pw_at" gives pw_at_4242_1. A process
// id can come round again, so a folder left by an earlier run is emptied first.
fs::path MakeTempFolder(const std::string& stem) {
    static int counter = 0;
    fs::path p = fs::temp_directory_path() / (stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Closing happens when the stream goes out of scope, so a process spawned after the return reads
// the whole text.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void WriteBytes(const fs::path& path, const pwtest::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that does not exist yet gives an empty string instead of an error, which lets WaitForText
// poll a log before the engine has created it.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- '@' moves -------------------------------------------------------------------------

TEST(AtFileMoves, MoveOnlySafePlainWritableFiles) {
    fs::path dir = MakeTempFolder("pw_at");
    // A second folder beside the first, so that a move through the symbolic link below would leave
    // a trace outside the folder being processed.
    fs::path outside = MakeTempFolder("pw_at_outside");
    WriteFile(dir / "x@y.txt", "moved");
    WriteFile(dir / "a@b@c.txt", "deep");
    WriteFile(dir / "plain.txt", "stays");
    WriteFile(dir / "ro@z.txt", "read-only");
    chmod((dir / "ro@z.txt").c_str(), 0444);
    WriteFile(dir / ".hidden@w.txt", "hidden");
    const char* refused[] = {"a@@b.txt", "..@evil.txt", "c@..@d.txt", "trail@", "@lead.txt", ".@dot.txt"};
    for (const char* name : refused) WriteFile(dir / name, "refused");
    fs::create_directories(dir / "k");
    WriteFile(dir / "k" / "m.txt", "old");
    WriteFile(dir / "k@m.txt", "new");  // never replaces what is there
    fs::create_directory_symlink(outside, dir / "lnk");
    WriteFile(dir / "lnk@q.txt", "through a link");
    fs::create_directories(dir / "sub@dir");  // folders never move

    EXPECT_EQ(Entry_MoveAtFiles(dir.string()), 2);
    EXPECT_EQ(ReadFile(dir / "x" / "y.txt"), "moved");
    EXPECT_EQ(ReadFile(dir / "a" / "b" / "c.txt"), "deep");
    EXPECT_FALSE(fs::exists(dir / "x@y.txt"));
    EXPECT_TRUE(fs::exists(dir / "plain.txt"));
    EXPECT_TRUE(fs::exists(dir / "ro@z.txt"));
    // A refused file must not leave an empty target folder behind either.
    EXPECT_FALSE(fs::exists(dir / "ro"));
    EXPECT_TRUE(fs::exists(dir / ".hidden@w.txt"));
    for (const char* name : refused) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir.parent_path() / "evil.txt"));
    EXPECT_EQ(ReadFile(dir / "k" / "m.txt"), "old");
    EXPECT_TRUE(fs::exists(dir / "k@m.txt"));
    EXPECT_TRUE(fs::exists(dir / "lnk@q.txt"));
    EXPECT_FALSE(fs::exists(outside / "q.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "sub@dir"));
    chmod((dir / "ro@z.txt").c_str(), 0644);
    fs::remove_all(dir);
    fs::remove_all(outside);
}

// ---- the restart loop in-process, over recording services -----------------------------

class RestartServices : public RecordingServices {
public:
    std::vector<std::string> games;  // the game path each cycle loaded
    bool changeInFirstCycle = false;

    // The base class journals the step first, so the journal already holds it when the reactions
    // below run.
    void Step(Svc step) override {
        RecordingServices::Step(step);
        if (step == Svc::CaddowLoadGame) {
            // Read at the load step, so the list shows the path in force for that cycle, after any
            // change a restart made to the command line. A null path is kept as an empty string,
            // because std::string cannot be built from null.
            const char* path = CommandLine_GamePath();
            games.push_back(path ? path : "");
        }
        if (step == Svc::Run_Start) {
            // Counting starts afresh with each game; otherwise a later cycle would begin with the
            // ticks of the one before.
            ticks = 0;
            // The load step has already added this cycle's path, so a size of 1 means the first
            // cycle. Without that test the third cycle, which loads first.win again, would ask for
            // another change and the loop would go on.
            if (changeInFirstCycle && games.size() == 1) GameChange_Request("/games/second.win", "/games/first.win");
        }
    }
};

class RestartLoopTest : public ::testing::Test, public ShellFixtureBase {
protected:
    // Puts the restarting recorder in place of the fixture's own services before Pipwright_Main
    // runs.
    void SetUp() override {
        Services_Install(&restart);
        restart.framesBeforeEnd = 2;
    }
    void TearDown() override {
        // Pipwright_Main returns with crash reporting still installed, so it is taken down here to
        // keep it out of the next test.
        CrashReport_Uninstall();
        // The restart member dies with this fixture, so the installed pointer must be moved off it
        // first.
        Services_Install(&services);
    }
    RestartServices restart;
};

TEST_F(RestartLoopTest, OneCycleRunsInOrder) {
    const char* argv[] = {"prog", "-game", "/games/first.win"};
    EXPECT_EQ(Pipwright_Main(3, argv), 0);
    EXPECT_EQ(restart.games, std::vector<std::string>{"/games/first.win"});
    std::vector<std::string> steps;
    // Keeps the bare step names; journal entries with a colon or a space carry details and would
    // disturb the positions and the check of the last step.
    for (const std::string& e : restart.journal)
        if (e.find(':') == std::string::npos && e.find(' ') == std::string::npos) steps.push_back(e);
    // From the start to the end of the cycle, around the loop.
    auto at = [&](const std::string& name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
    // Positions are those of the first occurrence, as std::find stops there; for Mainloop_Tick,
    // journalled twice, the first tick is the one compared.
    EXPECT_LT(at("Camera_RegisterFunctions"), at("ErrorForm_Create"));
    EXPECT_LT(at("Run_Start"), at("Mainloop_Tick"));
    // Matches framesBeforeEnd, which SetUp sets to 2.
    EXPECT_EQ(restart.With("Mainloop_Tick").size(), 2u);
    EXPECT_LT(at("Mainloop_Tick"), at("Run_EndGame"));
    EXPECT_LT(at("Run_EndGame"), at("IO_Quit"));
    EXPECT_LT(at("Profiler_DumpAtEnd"), at("Gesture_Quit"));
    EXPECT_LT(at("GC_Term"), at("Run_ResetGlobals"));
    // Run_ResetGlobals collects: every object is still there for it, and goes only after it.
    EXPECT_LT(at("Run_ResetGlobals"), at("GC_FreeAllObjects"));
    EXPECT_EQ(steps.back(), "GC_FreeAllObjects");
}

TEST_F(RestartLoopTest, GameChangeAndExitGameRestart) {
    restart.changeInFirstCycle = true;
    const char* argv[] = {"prog", "-game", "/games/first.win"};
    ::testing::internal::CaptureStdout();
    // The whole chain of games runs inside this one call, so a single status covers all three
    // cycles.
    EXPECT_EQ(Pipwright_Main(3, argv), 0);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("-game \"/games/second.win\" -exit \"/games/first.win\""), std::string::npos);
    // The second game runs, then its "-exit" brings the first back; then no more restarts.
    EXPECT_EQ(restart.games,
              (std::vector<std::string>{"/games/first.win", "/games/second.win", "/games/first.win"}));
    // One reset for each cycle, the last included.
    EXPECT_EQ(restart.With("Run_ResetGlobals").size(), 3u);
}

TEST_F(RestartLoopTest, HeadlessSkipsTheLoopAndTheGameEnd) {
    const char* argv[] = {"prog", "-game", "/games/first.win", "-headless"};
    EXPECT_EQ(Pipwright_Main(4, argv), 0);
    EXPECT_TRUE(restart.With("Mainloop_Tick").empty());
    // Headless mode still goes through the start step; what it leaves out is the frames and the
    // game end.
    EXPECT_EQ(restart.With("Run_Start").size(), 1u);
    EXPECT_TRUE(restart.With("Run_EndGame").empty());
    EXPECT_EQ(restart.With("IO_Quit").size(), 1u);
    EXPECT_TRUE(CrashReport_Installed());
}

// ---- the engine binary ------------------------------------------------------------------

struct Process {
    // Stays -1 when nothing was started. Callers check for a positive value before signalling or
    // waiting, because kill and waitpid give -1 a wider meaning than one process.
    pid_t pid = -1;
    int status = -1;
};

// Starts args[0] with input from /dev/null and both outputs sent to files. posix_spawn takes the
// program as a path and does not search PATH, so a test may change PATH freely. The arguments go
// over as separate strings with no shell between, so quotes and spaces need no escaping. At least
// one argument is required.
Process Spawn(const std::vector<std::string>& args, const fs::path& workdir, const fs::path& stderrFile,
              const fs::path& stdoutFile = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters when a test spawns several times with the same file names: each run's
    // output starts empty.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order they were added, so the files above are opened before the folder
    // changes; relative file names would be resolved against the test's own folder. The change
    // affects the child alone.
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which outlive the spawn call; the cast is there
    // because posix_spawn wants non-const pointers.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Process p;
    // The error comes back as the return value, and the pid is unspecified then, so it is put back
    // to -1 for the caller's check.
    if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

// Polls until the text appears, and gives false if the process ends first or the time runs out.
// Noticing the end also reaps the child, after which WaitExit can no longer get its status and
// returns -1000.
bool WaitForText(const fs::path& file, const std::string& text, pid_t pid) {
    // Generous: a sanitizer build on a busy machine starts slowly. This bounds a hang only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(file).find(text) != std::string::npos) return true;
        int status;
        // With WNOHANG, waitpid returns 0 at once while the child is still running, so the loop
        // goes on.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Folds three outcomes into one number: an exit status as it is (0 to 255), death by a signal as
// its negative (SIGSEGV, 11, gives -11), and -1000 when the wait itself failed.
int WaitExit(Process& p) {
    int raw = 0;
    if (waitpid(p.pid, &raw, 0) != p.pid) return -1000;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

// The lines of `log` in the order of `expected`, each found after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& line : expected) {
        size_t found = log.find(line, at);
        // A fatal assertion returns from this helper alone; the calling test carries on after it.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << log;
        // Searching on from the end of the match means a text listed twice has to occur twice.
        at = found + line.size();
    }
}

class EngineBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempFolder("pw_engine");
        saveRoot = dir / "xdg";
        // Set in the test process and inherited by each spawned engine, so saves land in the
        // temporary folder and not in the user's own data.
        setenv("XDG_DATA_HOME", saveRoot.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A game whose global-initialisation list runs `units` (listings) in order.
    fs::path WriteGame(const std::string& fileName, const std::vector<std::string>& units = {}) {
        pwtest::GameDataWriter w;
        // Units are registered in list order under names ending in 0, 1 and so on.
        for (size_t i = 0; i < units.size(); ++i)
            w.AddGlobalInit(w.AddCode("pwl_GlobalScript_init" + std::to_string(i), units[i]));
        // The slash is deliberate: it would split the save folder in two if it reached the path
        // unchanged. Every game written here shares this name, and with it one save folder.
        w.header().gameName = "Test/Game";
        w.header().displayName = "Shown";
        w.header().windowWidth = 320;
        w.header().windowHeight = 240;
        fs::path path = dir / fileName;
        WriteBytes(path, w.Build());
        return path;
    }

    fs::path dir;
    fs::path saveRoot;
};

TEST_F(EngineBinaryTest, StartsRunsAndShutsDownOnTheQuitEvent) {
    // Quotes, spaces and non-ASCII bytes pass through as one argument.
    fs::path game = WriteGame("my \"quoted\" g\xC3\xA9me.win");
    fs::path log = dir / "start.log";
    Process p = Spawn({PW_ENGINE_BINARY, "-game", game.string(), "-debugoutput", log.string()}, dir, dir / "err");
    ASSERT_GT(p.pid, 0);
    // The result is kept and asserted after the wait below; asserting here would leave the test
    // early with the engine still running.
    bool started = WaitForText(log, "Run_Start\n", p.pid);
    // SDL turns SIGTERM into its quit event: the same road as closing the window.
    kill(p.pid, SIGTERM);
    int code = WaitExit(p);
    ASSERT_TRUE(started) << ReadFile(log) << ReadFile(dir / "err");
    // Status 0 shows the signal was handled as an ordinary quit; dying from SIGTERM would give
    // -15.
    EXPECT_EQ(code, 0) << ReadFile(dir / "err");
    const std::string text = ReadFile(log);
    // Other log lines may stand between these; presence and order are what is checked.
    ExpectInOrder(text, {
                            "Create Error Form\n",
                            "Tarnwick Games Caddow v1.0(999)[r32908]",
                            "CaddowLoadGame: " + game.string() + "\n",
                            "Loaded File " + game.string(),
                            "IFF wad found\n",
                            "Get Resolution\n",
                            "Get Header Information\n",
                            // The game name's separator never reaches the path.
                            "SavePrePend = " + saveRoot.string() + "/Test_Game/\n",
                            "Create Window\n",
                            "CreateWindowEx\n",
                            "Init Graphics\n",
                            "IO Init\n",
                            "Process Messages\n",
                            "Splash!\n",
                            "Start Frame\n",
                            "VM Init\n",
                            "Do The Work\n",
                            "LoadGameData()\n",
                            "PrepareGame()\n",
                            "Finished PrepareGame() \n",
                            "Run_Start\n",
                        });
}

TEST_F(EngineBinaryTest, HeadlessWithoutAGameEndsWithStatusOne) {
    Process p = Spawn({PW_ENGINE_BINARY, "-headless"}, dir, dir / "err");
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(WaitExit(p), 1);
}

TEST_F(EngineBinaryTest, HeadlessMissingGameReportsOnStandardErrorAndOutputFiles) {
    fs::path out = dir / "out.log";
    fs::path log = dir / "start.log";
    Process p = Spawn({PW_ENGINE_BINARY, "-headless", "-game", (dir / "missing.win").string(), "-output",
                       out.string(), "-debugoutput", log.string()},
                      dir, dir / "err");
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(WaitExit(p), 1);
    // No dialog: the message goes to standard error.
    EXPECT_NE(ReadFile(dir / "err").find("Unable to find game!!: " + (dir / "missing.win").string()),
              std::string::npos);
    // Each channel is checked for its own text: standard error, the -output file and the
    // -debugoutput log.
    EXPECT_NE(ReadFile(out).find("FAILED to load File"), std::string::npos);
    EXPECT_NE(ReadFile(log).find("CaddowLoadGame: "), std::string::npos);
}

// Every way the start can fail leaves one line a user sees in a terminal, naming the file and
// what is wrong with it, even where no message box or file dialog can be shown.
TEST_F(EngineBinaryTest, EveryStartFailureSaysWhyOnTheTerminal) {
    struct Case {
        const char* name;
        bool headless;
        const char* file;  // the -game argument inside the test folder; null for none
        // Makes the file; the returned texts must appear, in this order, on standard output
        // and standard error taken together.
        std::vector<std::string> (*make)(const fs::path& file);
    };
    const Case cases[] = {
        {"no game and no dialog", false, nullptr,
         [](const fs::path&) {
             return std::vector<std::string>{"No game file given: name one with -game FILE"};
         }},
        {"no game, headless", true, nullptr,
         [](const fs::path&) {
             return std::vector<std::string>{"No game file given: name one with -game FILE"};
         }},
        {"missing file", false, "missing.win",
         [](const fs::path& file) {
             return std::vector<std::string>{"Unable to find game!!: " + file.string()};
         }},
        {"random bytes", false, "junk.win",
         [](const fs::path& file) {
             std::string bytes(5000, '\0');
             // A fixed seed gives the same junk on each run, so a failure can be repeated.
             uint32_t x = 12345;
             // A linear congruential step in wrapping 32-bit arithmetic. The top byte is taken
             // because the low bits of such a generator repeat after short periods. The first step
             // turns 12345 into 3554416254, whose top byte is 211.
             for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
             WriteFile(file, bytes);
             return std::vector<std::string>{file.string() + " is not a game data file"};
         }},
        {"chunk past the end", true, "cut.win",
         [](const fs::path& file) {
             pwtest::GameDataWriter w;
             w.AddCode("pwl_Script_x", "exit.i\n");
             pwtest::Bytes bytes = w.Build();
             const uint32_t at = w.ChunkOffset("CODE");
             // The chunk's length follows its four-character name, hence the 4. The value is far
             // beyond the file's size yet still positive as a signed 32-bit number.
             pwtest::PatchU32(bytes, at + 4, 0x7FFFFFF0);
             WriteBytes(file, bytes);
             return std::vector<std::string>{"Game data file " + file.string() + " is damaged: chunk CODE at offset " +
                                             std::to_string(at) + " claims"};
         }},
        {"unknown chunk in the main pass", true, "odd.win",
         [](const fs::path& file) {
             pwtest::GameDataWriter w;
             pwtest::Bytes bytes = w.Build();
             // Overwrites the four name characters and leaves the length alone, so the chunk is
             // unknown but the layout of the file stays valid.
             std::memcpy(&bytes[w.ChunkOffset("OPTN")], "ZZZZ", 4);
             WriteBytes(file, bytes);
             return std::vector<std::string>{"unknown Chunk ZZZZ:",
                                             "Game data file " + file.string() + " holds an unknown chunk\n",
                                             "Failed to load the game\n"};
         }},
    };
    // Nothing to show a dialog or a message box with: no display, and no dialog program.
    const fs::path noTools = dir / "no_tools";
    // An existing but empty folder, so a search along PATH finds no program.
    fs::create_directories(noTools);
    // Puts the variables back in its destructor, so they are restored even when an assertion
    // leaves the test early; later tests share this process's environment.
    struct Environment {
        std::vector<std::pair<std::string, std::string>> saved;
        void Set(const char* name, const char* value) {
            const char* old = std::getenv(name);
            // The old value is copied before setenv can invalidate the pointer. The one-byte
            // marker stands for "was not set", which differs from set but empty.
            saved.emplace_back(name, old ? old : std::string("\x01"));
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        ~Environment() {
            // Goes backwards so that, if a name was set twice, the value from before the first
            // change is written last.
            for (auto it = saved.rbegin(); it != saved.rend(); ++it)
                if (it->second == "\x01") unsetenv(it->first.c_str());
                else setenv(it->first.c_str(), it->second.c_str(), 1);
        }
    } environment;
    environment.Set("DISPLAY", nullptr);
    environment.Set("WAYLAND_DISPLAY", nullptr);
    environment.Set("PATH", noTools.c_str());
    for (const Case& c : cases) {
        fs::path file = c.file ? dir / c.file : fs::path();
        std::vector<std::string> expected = c.make(file);
        std::vector<std::string> args{PW_ENGINE_BINARY};
        if (c.headless) args.push_back("-headless");
        if (c.file) args.insert(args.end(), {"-game", file.string()});
        Process p = Spawn(args, dir, dir / "err", dir / "out");
        ASSERT_GT(p.pid, 0) << c.name;
        EXPECT_EQ(WaitExit(p), 1) << c.name;
        // All of standard output comes before standard error here, so a case expecting texts on
        // both has to list the standard output ones first.
        const std::string text = ReadFile(dir / "out") + ReadFile(dir / "err");
        // ExpectInOrder does not know the case, so the trace adds its name to a failure.
        SCOPED_TRACE(c.name);
        ExpectInOrder(text, expected);
    }
}

TEST_F(EngineBinaryTest, HeadlessRunsNoFrameAndEndsAtOnce) {
    fs::path game = WriteGame("game.win");
    fs::path log = dir / "start.log";
    Process p = Spawn({PW_ENGINE_BINARY, "-headless", "-game", game.string(), "-debugoutput", log.string()}, dir,
                      dir / "err");
    ASSERT_GT(p.pid, 0);
    // No signal is sent, so the wait returns because the engine ended by itself.
    EXPECT_EQ(WaitExit(p), 0) << ReadFile(dir / "err");
    EXPECT_NE(ReadFile(log).find("Run_Start\n"), std::string::npos);
}

// ---- loader, virtual machine and shell together -------------------------------------------

TEST_F(EngineBinaryTest, GlobalCodeRunsInOrderOnTheGlobalObject) {
    // The first unit stores the greeting in a global and the second prints it, so the text appears
    // if they ran in this order and share the global object.
    fs::path game = WriteGame("game.win", {
                                              "push.s \"hello from the first unit\"\n"
                                              "conv.s.v\n"
                                              "pop.v.v global.greeting\n"
                                              "exit.i\n",
                                              "push.v global.greeting\n"
                                              "call.i show_debug_message 1\n"
                                              "popz.v\n"
                                              "exit.i\n",
                                          });
    fs::path out = dir / "out.log";
    Process p = Spawn({PW_ENGINE_BINARY, "-headless", "-game", game.string(), "-output", out.string()}, dir,
                      dir / "err");
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(WaitExit(p), 0) << ReadFile(dir / "err") << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("hello from the first unit\n"), std::string::npos) << ReadFile(out);
}

TEST_F(EngineBinaryTest, UncaughtRuntimeErrorInGlobalCodeIsReportedAndEndsWithStatusOne) {
    fs::path game = WriteGame("game.win", {
                                              "push.i 1\n"
                                              "push.i 0\n"
                                              "div.i.i\n"
                                              "conv.i.v\n"
                                              "popz.v\n"
                                              "exit.i\n",
                                              // Never runs: the error ends the game first.
                                              "push.s \"after the error\"\n"
                                              "conv.s.v\n"
                                              "call.i show_debug_message 1\n"
                                              "popz.v\n"
                                              "exit.i\n",
                                          });
    fs::path out = dir / "out.log";
    fs::path log = dir / "start.log";
    Process p = Spawn({PW_ENGINE_BINARY, "-headless", "-game", game.string(), "-output", out.string(),
                       "-debugoutput", log.string()},
                      dir, dir / "err");
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(WaitExit(p), 1) << ReadFile(dir / "err");
    // The error console writes beside the start-up log.
    const std::string text = ReadFile(log);
    // The row of 92 '#' is expected twice, once opening the report and once closing it; the second
    // search starts after the error text, so the opening row cannot satisfy it.
    ExpectInOrder(text, {
                            "ERROR!!! :: " + std::string(92, '#') + "\n",
                            "ERROR in\naction number 1\nof ",
                            "DoDiv :: Divide by zero",
                            std::string(92, '#') + "\n",
                        });
    EXPECT_EQ(ReadFile(out).find("after the error"), std::string::npos);
    // The start-up ended in the game's preparation: the game never started.
    EXPECT_NE(text.find("Script_Prepare() \n"), std::string::npos);
    EXPECT_EQ(text.find("Run_Start\n"), std::string::npos);
}

TEST_F(EngineBinaryTest, HighScoresLastFromOneRunToTheNext) {
    // The first run adds a score; shut-down writes the table to the save area.
    fs::path first = WriteGame("first.win", {
                                                "push.d 50\n"
                                                "conv.d.v\n"
                                                "push.s \"Ann\"\n"
                                                "conv.s.v\n"
                                                "call.i highscore_add 2\n"
                                                "popz.v\n"
                                                "exit.i\n",
                                            });
    Process p = Spawn({PW_ENGINE_BINARY, "-headless", "-game", first.string()}, dir, dir / "err");
    ASSERT_GT(p.pid, 0);
    // The table is written at shut-down, so the first run must have ended before its file is
    // looked for or a second run started.
    ASSERT_EQ(WaitExit(p), 0) << ReadFile(dir / "err");
    const fs::path file = saveRoot / SaveArea_SafeComponent("Test/Game") / "hiscore.dat";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadFile(file).substr(0, 4), "HISC");

    // The second run starts from that table: Ann first, the default name second.
    fs::path second = WriteGame("second.win", {
                                                  "push.d 1\n"
                                                  "conv.d.v\n"
                                                  "call.i highscore_name 1\n"
                                                  "call.i show_debug_message 1\n"
                                                  "popz.v\n"
                                                  "push.d 1\n"
                                                  "conv.d.v\n"
                                                  "call.i highscore_value 1\n"
                                                  "call.i show_debug_message 1\n"
                                                  "popz.v\n"
                                                  "push.d 2\n"
                                                  "conv.d.v\n"
                                                  "call.i highscore_name 1\n"
                                                  "call.i show_debug_message 1\n"
                                                  "popz.v\n"
                                                  "exit.i\n",
                                              });
    fs::path out = dir / "out.log";
    p = Spawn({PW_ENGINE_BINARY, "-headless", "-game", second.string(), "-output", out.string()}, dir, dir / "err");
    ASSERT_GT(p.pid, 0);
    ASSERT_EQ(WaitExit(p), 0) << ReadFile(dir / "err");
    ExpectInOrder(ReadFile(out), {"Ann\n", "50\n", "<nobody>\n"});
}

}  // namespace
