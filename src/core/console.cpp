#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The console objects are static data, never constructed or destroyed at run time in a way
// that could leave a pointer dangling: exit steps of other globals may still log.
DummyConsole s_dummy;
TConsole s_startupLog(true);
TConsole s_error(true);
TConsole s_debug(false);

std::string s_outputFile;
std::string s_debugOutputFile;
bool s_outputDebugString = false;
ConsoleForwardFn s_forward = nullptr;
ShowMessageFn s_messageBox = nullptr;
std::string s_caption;
int s_skeletonErrors = 0;
std::string s_lastSkeletonError;

constexpr size_t kLineBytes = 4096;

void AppendToFile(const std::string& path, const char* text, size_t n) {
    // Opened and closed for every line, so nothing is lost if the process ends abruptly.
    FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) return;  // a log that cannot be written must not take the game down
    std::fwrite(text, 1, n, f);
    std::fclose(f);
}

// Standard output for games with layers: CR LF and LF CR pairs become one LF.
void WriteFolded(const char* text, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if ((c == '\r' && i + 1 < n && text[i + 1] == '\n') || (c == '\n' && i + 1 < n && text[i + 1] == '\r')) {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(c);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

tagIConsole* g_LogConsole = &s_dummy;
tagIConsole* g_ErrorConsole = &s_error;
tagIConsole* g_DebugConsole = &s_debug;
bool g_LayersMode = false;

void TConsole::Output(const char* format, ...) {
    if (!format) return;
    va_list args;
    if (!g_LayersMode) {
        // Games without layers print the whole text, uncut.
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
    char buffer[kLineBytes];
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) return;
    size_t n = std::strlen(buffer);

    if (s_forward) s_forward(buffer);
    // There is no system debugger channel here; standard error stands in for it.
    if (s_outputDebugString) std::fwrite(buffer, 1, n, stderr);
    const std::string& file = debugFile ? s_debugOutputFile : s_outputFile;
    if (!file.empty()) AppendToFile(file, buffer, n);
    if (g_LayersMode) WriteFolded(buffer, n);
    std::fflush(stdout);
}

void Console_SetOutputFile(const std::string& path) { s_outputFile = path; }

void Console_SetDebugOutputFile(const std::string& path) {
    s_debugOutputFile = path;
    g_LogConsole = path.empty() ? static_cast<tagIConsole*>(&s_dummy) : &s_startupLog;
}

void Console_SetOutputDebugString(bool on) { s_outputDebugString = on; }
bool Console_OutputDebugString() { return s_outputDebugString; }

void Console_ResetOutputs() {
    s_outputFile.clear();
    Console_SetDebugOutputFile("");
    s_outputDebugString = false;
}

void Console_SetForward(ConsoleForwardFn fn) { s_forward = fn; }

void Console_SetMessageBoxHook(ShowMessageFn fn) { s_messageBox = fn; }
void Console_SetMessageCaption(const std::string& caption) { s_caption = caption; }

int Common_ShowMessage(const char* text) {
    if (!text) text = "";
    if (s_messageBox) {
        const int answer = s_messageBox(text, s_caption.c_str());
        // A box that could not be shown (no display) must not swallow the message: these are
        // the texts that explain why the program is about to end.
        if (answer >= 0) return answer;
    }
    std::fprintf(stderr, "%s%s%s\n", s_caption.c_str(), s_caption.empty() ? "" : ": ", text);
    return s_messageBox ? -1 : 0;
}

void Console_SkeletonError(const char* text) {
    if (!text) text = "";
    g_ErrorConsole->Output("Spine Error:%s\n", text);
    s_lastSkeletonError = text;
    ++s_skeletonErrors;
}

int Console_SkeletonErrorCount() { return s_skeletonErrors; }

// Not in the header: only the test main puts a count back (tests/support/switches).
void Console_SetSkeletonErrorCount(int count);
void Console_SetSkeletonErrorCount(int count) { s_skeletonErrors = count; }

void Console_SetSkeletonErrorText(const char* text) { s_lastSkeletonError = text ? text : ""; }

std::string Console_SkeletonErrorText() { return s_lastSkeletonError; }

std::string Console_SkeletonErrorReport() {
    if (s_skeletonErrors <= 0) return {};
    char buf[kLineBytes];
    std::snprintf(buf, sizeof buf,
                  "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
                  s_skeletonErrors, s_lastSkeletonError.c_str());
    return buf;
}
