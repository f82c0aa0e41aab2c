// The engine binary on a real X server: a private Xvfb display, the SDL X11 video driver, a
// window with the game's caption and size, and a clean exit when SIGTERM arrives. Labelled
// "x11" (ctest -L x11). Skips when Xvfb is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/game_data_writer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a sanitizer build on a busy machine starts slowly. These bound a hang only.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kExitLimit = std::chrono::seconds(30);

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program's full path when it is on PATH, else "".
std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// The current environment with the given variables replaced or added.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : changes) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

// A child process that is always killed and reaped, whatever the test did before.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // stdout and stderr go to `output`; `keepFd` (when >= 0) is handed down as fd 3.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output,
               int keepFd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid_ > 0;
    }
    pid_t Pid() const { return pid_; }
    bool Running() {
        if (pid_ <= 0) return false;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
        Reaped(raw);
        return false;
    }
    // The exit status (negative signal number when killed); -1000 when it did not end in time,
    // after which it is killed.
    int WaitExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (pid_ > 0 && Clock::now() < deadline) {
            if (!Running()) return status_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ <= 0) return status_;
        Kill();
        return -1000;
    }
    void Signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int raw = 0;
        if (waitpid(pid_, &raw, 0) == pid_) Reaped(raw);
        pid_ = -1;
    }

private:
    void Reaped(int raw) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int status_ = -1;
};

// A private X server on the first free display; Xvfb picks the number itself (-displayfd),
// so parallel tests never race for one.
class XServer {
public:
    // "" when it runs, else why not.
    std::string Start(const std::string& xvfb, const fs::path& log) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
        const bool started = server_.Start({xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                           EnvironmentWith({}), log, fds[1]);
        close(fds[1]);
        std::string number;
        const auto deadline = Clock::now() + kStartLimit;
        while (started && Clock::now() < deadline && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[32];
                const ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) break;  // the server closed the pipe without a number
                number.append(buf, static_cast<size_t>(n));
            } else if (!server_.Running()) {
                break;
            }
        }
        close(fds[0]);
        if (!started) return "Xvfb could not be started";
        if (number.find('\n') == std::string::npos) return "Xvfb reported no display: " + ReadFile(log);
        display_ = ":" + number.substr(0, number.find('\n'));
        return "";
    }
    const std::string& Display() const { return display_; }
    ~XServer() {
        server_.Signal(SIGTERM);
        server_.WaitExit(std::chrono::seconds(5));  // killed when it does not end by itself
    }

private:
    Child server_;
    std::string display_;
};

// The line of `xwininfo -root -tree` that shows a window with this caption, or "".
std::string FindWindowLine(const std::string& xwininfo, const std::string& display, const std::string& caption,
                           const fs::path& scratch) {
    Child tool;
    std::error_code ec;
    fs::remove(scratch, ec);
    if (!tool.Start({xwininfo, "-root", "-tree"}, EnvironmentWith({{"DISPLAY", display}}), scratch)) return "";
    if (tool.WaitExit(std::chrono::seconds(10)) != 0) return "";
    std::stringstream lines(ReadFile(scratch));
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\"" + caption + "\"") != std::string::npos) return line;
    return "";
}

class MainWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pw_x11_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path WriteGame(const std::string& caption, int width, int height) {
        pwtest::GameDataWriter w;
        w.header().gameName = "X11Game";
        w.header().displayName = caption;
        w.header().windowWidth = width;
        w.header().windowHeight = height;
        pwtest::Bytes bytes = w.Build();
        fs::path path = dir / "game.win";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path dir;
};

TEST_F(MainWindowX11Test, EngineOpensARealWindowAndQuitsOnSigterm) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << (FindProgram("xvfb-run").empty() ? "neither Xvfb nor xvfb-run is installed"
                                                          : "xvfb-run is installed but its Xvfb server is not");
    }
    const std::string xwininfo = FindProgram("xwininfo");
    if (xwininfo.empty()) GTEST_SKIP() << "xwininfo (x11-utils) is not installed, so the window cannot be seen";

    XServer server;
    const std::string why = server.Start(xvfb, dir / "xvfb.log");
    ASSERT_EQ(why, "");

    const std::string caption = "Pipwright X11 Window";
    const fs::path game = WriteGame(caption, 320, 240);
    const fs::path log = dir / "start.log";
    // SDL's X11 driver brings in the D-Bus library, which keeps one block to the end of the
    // process; a leak-checking build of the engine is told not to count it.
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    Child engine;
    ASSERT_TRUE(engine.Start({PW_ENGINE_BINARY, "-game", game.string(), "-debugoutput", log.string()},
                             EnvironmentWith({{"SDL_VIDEODRIVER", "x11"},
                                              {"DISPLAY", server.Display()},
                                              {"XDG_DATA_HOME", (dir / "xdg").string()},
                                              {"LSAN_OPTIONS", std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                                                                   "suppressions=" + suppressions.string()}}),
                             dir / "engine.out"));

    // Running: the start-up has finished and the window carries the game's caption.
    std::string line;
    bool started = false;
    const auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline && engine.Running()) {
        started = started || ReadFile(log).find("Run_Start\n") != std::string::npos;
        if (started) line = FindWindowLine(xwininfo, server.Display(), caption, dir / "xwininfo.txt");
        if (!line.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(started) << ReadFile(log) << ReadFile(dir / "engine.out");
    ASSERT_FALSE(line.empty()) << "no window captioned \"" << caption << "\":\n" << ReadFile(dir / "xwininfo.txt");
    // "  0x... "caption": ("class" "class")  320x240+x+y  +x+y"
    EXPECT_NE(line.find(" 320x240+"), std::string::npos) << line;

    // SDL turns SIGTERM into its quit event: the same road as closing the window.
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.WaitExit(kExitLimit), 0) << ReadFile(dir / "engine.out");
}

}  // namespace
