// Child processes and a private X server for tests (see x_server.h).
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/engine_run.h"

// Starts child processes with posix_spawn, tracks and reaps them by pid, and builds a private X
// server on top. A child's pid_ is positive only while it is still to be reaped, so the other
// methods use it to tell whether there is anything to signal or wait for. XServer::Start hands the
// server a pipe, reads the display number from it and keeps the result for the tests.
extern char** environ;

namespace fs = std::filesystem;

namespace pwtest {

using Clock = std::chrono::steady_clock;

// Goes through the directories in order and takes the first match. An unset PATH falls back to
// /usr/bin:/bin, and empty entries are skipped.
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

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The "=" belongs to the comparison: a change to DISPLAY must not remove a variable called
        // DISPLAY_X.
        for (const auto& [name, value] : changes) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

bool Child::Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output,
                  int keepFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Runs after fd 1 is opened, so both streams share one open file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The duplicate lacks the close-on-exec flag, so it survives the exec even when keepFd itself
    // does not.
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so args[0] has to be a usable path. On failure the pid may
    // be unspecified, hence the reset.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0;
}

bool Child::Running() {
    if (pid_ <= 0) return false;
    int raw = 0;
    // WNOHANG gives 0 while the child runs. Once it has ended, this call also reaps it and stores
    // its status.
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    Reaped(raw);
    return false;
}

int Child::WaitExit(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0 && Clock::now() < deadline) {
        if (!Running()) return status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached without a live child when none was started or it was reaped earlier; the stored
    // status is the answer, -1 if there never was one.
    if (pid_ <= 0) return status_;
    Kill();
    return -1000;
}

void Child::Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

void Child::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int raw = 0;
    // SIGKILL cannot be caught, so this wait may block.
    if (waitpid(pid_, &raw, 0) == pid_) Reaped(raw);
    pid_ = -1;
}

void Child::Reaped(int raw) {
    // An exit code of 3 gives 3; death by SIGTERM gives -15.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    pid_ = -1;
}

std::string XServer::Start(const std::string& xvfb, const fs::path& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    const bool started = server_.Start({xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                       EnvironmentWith({}), log, fds[1]);
    // With the parent's write end closed, the read below reports end of file if the server dies.
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + kXStartLimit;
    while (started && Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;  // the server closed the pipe without a number
            // The number may arrive in pieces, so only the newline marks it as complete: "12\n"
            // becomes ":12".
            number.append(buf, static_cast<size_t>(n));
        } else if (!server_.Running()) {
            break;
        }
    }
    close(fds[0]);
    if (!started) return "Xvfb could not be started";
    if (number.find('\n') == std::string::npos) return "Xvfb reported no display: " + ReadWholeFile(log);
    display_ = ":" + number.substr(0, number.find('\n'));
    return "";
}

XServer::~XServer() {
    // SIGTERM lets the server shut down in order. If it never started, both calls return at once.
    server_.Signal(SIGTERM);
    server_.WaitExit(std::chrono::seconds(5));  // killed when it does not end by itself
}

}  // namespace pwtest
