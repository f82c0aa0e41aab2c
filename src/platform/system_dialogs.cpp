// The system dialog provider (message boxes and zenity) and the cancelling one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/console.h"
#include "platform/dialog_provider.h"
#include "platform/platform.h"

extern char** environ;

namespace {

// Output kept from a helper program; the rest is read and dropped so it never blocks.
constexpr size_t kMaxOutput = 16384;

// A child process whose standard output is read without blocking.
class Child {
public:
    // A Child that goes out of scope takes its process with it, so leaving a function early or
    // erasing an entry leaves no helper running.
    ~Child() { Kill(); }

    // Starts args[0] with the whole list as its argument vector. args must not be empty, and
    // args[0] must be a path, since posix_spawn does not search PATH. No shell is involved, so
    // spaces and quotes inside an argument need no escaping. A child from an earlier Start is
    // ended first.
    bool Start(const std::vector<std::string>& args) {
        Kill();
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end has to go: while it is open, read never reports the end of
        // output and a blocking Drain would hang.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        m_pid = pid;
        m_fd = fds[0];
        m_output.clear();
        return true;
    }

    // True when the child has ended; its exit status goes to *status (-1 when killed).
    bool Finished(int* status, bool block) {
        // Having no child, whether never started or already reported, also gives false, so a
        // caller that loops until true needs a successful Start first.
        if (m_pid <= 0) return false;
        // Reading comes before waiting, because a child stuck on a full pipe would never exit.
        // When blocking, this reads to the end of the output and only then waits for the exit.
        Drain(block);
        int raw = 0;
        pid_t r = waitpid(m_pid, &raw, block ? 0 : WNOHANG);
        if (r == 0) return false;
        if (r < 0 && errno == EINTR) return false;
        // The child may have written more between the first drain and its exit; this collects it
        // before the descriptor is closed.
        Drain(false);
        m_pid = -1;
        CloseFd();
        *status = r > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }

    const std::string& Output() const { return m_output; }

    // Asks the child to end and waits until it has, so no zombie is left; a child slow to react to
    // SIGTERM holds up the caller.
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        CloseFd();
    }

private:
    // Appends what can be read to m_output, which never grows past kMaxOutput, so room cannot wrap
    // below zero. With 16000 bytes held and 4096 read, room is 384: that many are kept and 3712
    // dropped. With untilEnd the descriptor becomes blocking and the loop runs until the write end
    // is closed.
    void Drain(bool untilEnd) {
        if (m_fd < 0) return;
        if (untilEnd) fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        char buffer[4096];
        for (;;) {
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                size_t room = kMaxOutput - m_output.size();
                m_output.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // end of output, or nothing waiting
        }
    }

    void CloseFd() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
};

// Removes one line feed at most, the one printed after the answer, so a file name that itself ends
// in a line feed keeps it.
std::string WithoutFinalNewline(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string Trimmed(const std::string& s) {
    size_t start = s.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(start, end - start + 1);
}

// Keeps empty parts: "a||b" gives "a", "" and "b", and an empty string gives one empty part.
// DialogProvider_ParseFileFilter needs this to pair names and patterns by position.
std::vector<std::string> Split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Builds one argument per option for Child::Start. Folder "/home/a" with file name "b.txt" gives
// "--filename=/home/a/b.txt".
std::vector<std::string> FileSelectionArguments(const std::string& zenity, const FileDialogRequest& request) {
    std::vector<std::string> args{zenity, "--file-selection"};
    if (request.save) args.push_back("--save");
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    // A path ending in '/' makes the chooser start in that folder with no name filled in.
    std::string start = request.folder;
    if (!start.empty() && start.back() != '/') start += '/';
    start += request.fileName;
    if (!start.empty()) args.push_back("--filename=" + start);
    for (const FileFilter& filter : request.filters) {
        // zenity reads "name | pattern pattern": its own separators cannot appear inside.
        std::string patterns;
        for (const std::string& p : filter.patterns) {
            // A pattern holding a space or a bar is left out rather than altered; a filter left
            // with no pattern is dropped whole.
            if (p.find_first_of(" |") != std::string::npos) continue;
            if (!patterns.empty()) patterns += ' ';
            patterns += p;
        }
        if (patterns.empty()) continue;
        std::string name = filter.name;
        for (char& c : name)
            if (c == '|') c = ' ';
        // The patterns stand in for a blank name: "*.png" alone becomes "*.png | *.png".
        if (Trimmed(name).empty()) name = patterns;
        args.push_back("--file-filter=" + name + " | " + patterns);
    }
    return args;
}

// Begin files a request in m_open under a new handle, Poll hands out its answer once, and Abort
// drops it unanswered. Message boxes and questions are settled inside Begin; input queries and
// logins run as zenity children that Poll checks without blocking.
class SystemDialogs final : public IDialogProvider {
public:
    const char* Name() const override { return "system"; }

    int Begin(const DialogRequest& request) override {
        auto open = std::make_unique<Open>();
        open->kind = request.kind;
        // A request that cannot be shown gets no entry; 0 can mean failure because handles start
        // at 1.
        if (!Start(request, open.get())) return 0;
        const int handle = m_nextHandle++;
        m_open.emplace(handle, std::move(open));
        return handle;
    }

    // False means still open or an unknown handle, and *out is then untouched. True comes once per
    // handle, since the entry is erased with it.
    bool Poll(int handle, DialogAnswer* out) override {
        auto it = m_open.find(handle);
        if (it == m_open.end()) return false;
        Open& open = *it->second;
        if (!open.ready) {
            int status = 0;
            if (!open.child.Finished(&status, false)) return false;
            // A non-zero exit, or -1 for a killed child, leaves ok false and the texts unset.
            open.answer.ok = status == 0;
            if (open.answer.ok) {
                std::string text = WithoutFinalNewline(open.child.Output());
                if (open.kind == DialogKind::Login) {
                    // Output "ann\npw\n" has already lost its last line feed, so cut is 3 and the
                    // parts are "ann" and "pw".
                    size_t cut = text.find('\n');
                    open.answer.text = text.substr(0, cut);
                    open.answer.password = cut == std::string::npos ? std::string() : text.substr(cut + 1);
                } else {
                    open.answer.text = std::move(text);
                }
            }
        }
        *out = std::move(open.answer);
        m_open.erase(it);
        return true;
    }

    // Erasing the entry destroys its Child, which ends a zenity still on screen.
    void Abort(int handle) override { m_open.erase(handle); }

    std::string ChooseFile(const FileDialogRequest& request) override {
        std::string zenity = DialogProvider_FindZenity();
        if (zenity.empty()) return {};
        Child child;
        if (!child.Start(FileSelectionArguments(zenity, request))) return {};
        int status = 0;
        // Blocks until the user is done; another round is needed only when a signal interrupts the
        // wait.
        while (!child.Finished(&status, true)) {
        }
        return status == 0 ? WithoutFinalNewline(child.Output()) : std::string();
    }

private:
    struct Open {
        DialogKind kind = DialogKind::Message;
        Child child;  // input queries and logins
        DialogAnswer answer;
        bool ready = false;  // message boxes are answered when Begin returns
    };

    static bool Start(const DialogRequest& request, Open* open) {
        switch (request.kind) {
            case DialogKind::Message: {
                const char* buttons[] = {"OK"};
                int r = Platform_Get()->MessageBox(MessageBoxKind::Information, request.caption.c_str(),
                                                   request.prompt.c_str(), buttons, 1, 0);
                if (r < 0) return false;
                open->answer.ok = true;
                open->ready = true;
                return true;
            }
            case DialogKind::Question: {
                const char* buttons[] = {"Yes", "No"};
                int r = Platform_Get()->MessageBox(MessageBoxKind::Information, request.caption.c_str(),
                                                   request.prompt.c_str(), buttons, 2, 0);
                if (r < 0) return false;
                // r is an index into buttons, so 0 is Yes; No is an answer with ok false, not a
                // failure to show the box.
                open->answer.ok = r == 0;
                open->ready = true;
                return true;
            }
            case DialogKind::InputQuery: {
                std::string zenity = DialogProvider_FindZenity();
                if (zenity.empty()) return false;
                return open->child.Start({zenity, "--entry", "--title=" + request.caption, "--text=" + request.prompt,
                                          "--entry-text=" + request.defaultText});
            }
            case DialogKind::Login: {
                std::string zenity = DialogProvider_FindZenity();
                if (zenity.empty()) return false;
                // One field per line: an entry cannot hold a line feed, so the split is exact.
                return open->child.Start({zenity, "--forms", "--title=Login", "--text=", "--add-entry=Username",
                                          "--add-password=Password", "--separator=\n"});
            }
        }
        return false;
    }

    std::map<int, std::unique_ptr<Open>> m_open;
    int m_nextHandle = 1;
};

// Shows nothing: 0 from Begin reads like a dialog that could not be opened, and the empty string
// from ChooseFile like a cancelled choice.
class CancellingDialogs final : public IDialogProvider {
public:
    const char* Name() const override { return "cancelling"; }
    int Begin(const DialogRequest&) override { return 0; }
    bool Poll(int, DialogAnswer*) override { return false; }
    void Abort(int) override {}
    std::string ChooseFile(const FileDialogRequest&) override { return {}; }
};

std::unique_ptr<IDialogProvider> g_provider;

}  // namespace

// Reads names and patterns in turn: "Text|*.txt; *.md|All|*" gives Text with "*.txt" and "*.md",
// then All with "*". A last name without a partner is ignored, as is a pair whose patterns are all
// blank.
std::vector<FileFilter> DialogProvider_ParseFileFilter(const std::string& text) {
    std::vector<FileFilter> filters;
    if (text.empty()) return filters;
    std::vector<std::string> parts = Split(text, '|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter filter;
        filter.name = parts[i];
        for (const std::string& p : Split(parts[i + 1], ';')) {
            std::string pattern = Trimmed(p);
            if (!pattern.empty()) filter.patterns.push_back(pattern);
        }
        if (!filter.patterns.empty()) filters.push_back(std::move(filter));
    }
    return filters;
}

// Gives the full path Child::Start needs, from the first PATH entry with an executable zenity, or
// an empty string. Empty and relative entries are skipped, so the result does not depend on the
// working directory.
std::string DialogProvider_FindZenity() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string paths = path;
    size_t start = 0;
    // After the last entry start is size() + 1: for "/a:/b" it goes 0, 3, 6, and 6 is past the
    // size of 5.
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        std::string dir = paths.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/zenity";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The system provider is made on first use. The pointer stays owned here and is valid until the
// next DialogProvider_Install.
IDialogProvider* DialogProvider_Get() {
    if (!g_provider) g_provider = DialogProvider_CreateSystem();
    return g_provider.get();
}

// Null brings back a fresh system provider. Handles from the replaced provider mean nothing to the
// new one.
void DialogProvider_Install(std::unique_ptr<IDialogProvider> provider) {
    g_provider = provider ? std::move(provider) : DialogProvider_CreateSystem();
}

std::unique_ptr<IDialogProvider> DialogProvider_CreateSystem() { return std::make_unique<SystemDialogs>(); }
std::unique_ptr<IDialogProvider> DialogProvider_CreateCancelling() { return std::make_unique<CancellingDialogs>(); }
