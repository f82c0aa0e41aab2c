// A peer program the tests talk to, run as a child process with its standard input and output
// on pipes. It serves until its input closes; the destructor closes it and waits up to two
// seconds before killing the child. Test code only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace peertest {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess()
    {
        if (in_ >= 0) close(in_);
        CloseOutput();
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs the first of `programs` that starts (a path is run as it is, a bare name is looked
    // up on PATH) with `args`; false when no pipe or process could be made.
    bool Start(const std::vector<std::string>& programs, const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe(in) != 0) return false;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::vector<std::string> names = programs, words = args;
        std::vector<char*> argv = {nullptr};
        for (std::string& a : words) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            for (std::string& program : names) {
                argv[0] = program.data();
                if (program.find('/') != std::string::npos)
                    execv(argv[0], argv.data());
                else
                    execvp(argv[0], argv.data());
            }
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (pid_ < 0) {
            CloseOutput();
            return false;
        }
        return true;
    }
    // The read end of the child's standard output; -1 once closed.
    int Output() const { return out_; }
    void CloseOutput()
    {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace peertest
