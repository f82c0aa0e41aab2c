// Test helper: child processes that are always reaped, and a private X server (Xvfb) for
// tests that need a real window. Test code only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pwtest {

// Generous: a sanitizer build on a busy machine starts slowly. These bound a hang only.
constexpr auto kXStartLimit = std::chrono::seconds(60);

// The program's full path when it is on PATH, else "".
std::string FindProgram(const char* name);

// The current environment with the given variables replaced or added.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes);

// A child process that is always killed and reaped, whatever the test did before.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // stdout and stderr go to `output`; `keepFd` (when >= 0) is handed down as fd 3.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::filesystem::path& output, int keepFd = -1);
    pid_t Pid() const { return pid_; }
    bool Running();
    // The exit status (negative signal number when killed); -1000 when it did not end in time,
    // after which it is killed.
    int WaitExit(std::chrono::seconds limit);
    void Signal(int sig);
    void Kill();

private:
    void Reaped(int raw);
    pid_t pid_ = -1;
    int status_ = -1;
};

// A private X server on the first free display; Xvfb picks the number itself (-displayfd),
// so parallel tests never race for one.
class XServer {
public:
    // "" when it runs, else why not.
    std::string Start(const std::string& xvfb, const std::filesystem::path& log);
    const std::string& Display() const { return display_; }
    ~XServer();

private:
    Child server_;
    std::string display_;
};

}  // namespace pwtest
