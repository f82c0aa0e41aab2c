/*
 * Spawns the engine on a game image written to disk, waits for it to end and gathers its exit
 * status, peak memory and log files into an EngineOutcome. Both public entry points forward to one
 * Run and differ only in passing a start folder or a callback. The order inside Run matters:
 * inputs are written and old logs cleared before the spawn, and the logs are read only after the
 * wait. File names in the run folder are fixed, so two runs must not share a folder at the same
 * time.
 */
#include "support/engine_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pwtest {

// A file that cannot be opened reads as an empty string, so a log the engine never created needs
// no special case.
std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

EngineOutcome Run(const char* binary, const std::filesystem::path& dir, const std::vector<uint8_t>& game,
                  const std::vector<std::string>& prefixes, const EngineRunOptions& options,
                  const std::filesystem::path& startIn, const std::function<void(int pid)>& whileRunning) {
    const std::filesystem::path file = dir / "game.win", out = dir / "out.log", err = dir / "err.log",
                                errors = dir / "errors.log";
    {
        // The inner scope closes the stream, so the whole image is flushed before the engine
        // starts.
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(game.data()), static_cast<std::streamsize>(game.size()));
    }
    // What an earlier run in the same folder left must not be read as this run's.
    std::filesystem::remove(dir / "options.ini");
    std::filesystem::remove(out);
    std::filesystem::remove(errors);
    if (!options.optionsIni.empty()) std::ofstream(dir / "options.ini") << options.optionsIni;
    const std::filesystem::path start = startIn.empty() ? dir : startIn;
    // With the game in /tmp/a and startIn /tmp, the engine is given "a/game.win".
    const std::string gameName = startIn.empty() ? file.string() : std::filesystem::relative(file, startIn).string();
    std::vector<std::string> args = {binary, "-game", gameName, "-output", out.string()};
    if (options.errorConsoleApart) args.insert(args.end(), {"-debugoutput", errors.string()});
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added: err.log is opened from the caller's folder, then the
    // child moves to `start`. A relative -output path would resolve from there, so `dir` should be
    // absolute.
    posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
    // These pointers reach into the strings of `args`, which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Matching with the "=" included keeps an override of HOME from dropping HOMEPATH.
        for (const auto& [name, value] : options.environment)
            if (entry.rfind(name + "=", 0) == 0) replaced = true;
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EngineOutcome run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // posix_spawn returns the error number itself. The status then stays -1000, which no exit code
    // or signal gives.
    if (spawned != 0) run.all = std::string("the engine could not be started: ") + std::strerror(spawned) + "\n";
    if (spawned == 0) {
        // The child is not reaped yet, so its pid stays valid here even if it has already ended.
        // The time limit starts counting after this returns.
        if (whileRunning) whileRunning(static_cast<int>(pid));
        int raw = 0;
        pid_t ended = 0;
        struct rusage usage {};
        if (options.timeLimitSeconds > 0) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(options.timeLimitSeconds));
            // wait4 is asked before the clock, so a run that has ended by the last poll is not
            // counted as timed out.
            while ((ended = wait4(pid, &raw, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (ended == 0) {
                run.timedOut = true;
                kill(pid, SIGKILL);
            }
        }
        // Reaps a run without a limit as well as one just killed, whose status normally becomes
        // -9.
        if (ended != pid) ended = wait4(pid, &raw, 0, &usage);
        if (ended == pid) {
            // Exit code 3 gives 3, and an abort (signal 6) gives -6.
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            run.peakKilobytes = usage.ru_maxrss;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (options.errorConsoleApart) run.errorConsole = ReadWholeFile(errors);
    // Appending keeps the message of a failed spawn.
    run.all += ReadWholeFile(out) + ReadWholeFile(err) + run.errorConsole;
    std::istringstream in(ReadWholeFile(out));
    for (std::string line; std::getline(in, line);)
        for (const std::string& p : prefixes)
            if (line.rfind(p, 0) == 0) {
                run.lines.push_back(line);
                // A line that matches two prefixes is kept once.
                break;
            }
    return run;
}

}  // namespace

EngineOutcome RunEngine(const char* binary, const std::filesystem::path& dir, const std::vector<uint8_t>& game,
                        const std::vector<std::string>& prefixes, const EngineRunOptions& options,
                        const std::filesystem::path& startIn) {
    return Run(binary, dir, game, prefixes, options, startIn, nullptr);
}

EngineOutcome RunEngineWatched(const char* binary, const std::filesystem::path& dir, const std::vector<uint8_t>& game,
                               const std::vector<std::string>& prefixes, const EngineRunOptions& options,
                               const std::function<void(int pid)>& whileRunning) {
    return Run(binary, dir, game, prefixes, options, {}, whileRunning);
}

}  // namespace pwtest
