// Test helper: a console that keeps what is written to it, and scopes that put one in place
// of the error, log or debug console while they live.
#pragma once

#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

struct CaptureConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        va_list again;
        va_copy(again, ap);
        char buf[1024];
        const int n = std::vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        if (n >= static_cast<int>(sizeof(buf))) {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            big.resize(static_cast<size_t>(n));
            text += big;
        } else if (n > 0) {
            text += buf;
        }
        va_end(again);
    }
};

// Captures one of the process-wide consoles while in scope.
class ConsoleCapture {
public:
    explicit ConsoleCapture(tagIConsole*& console) : m_target(console), m_saved(console) { console = &m_console; }
    ~ConsoleCapture() { m_target = m_saved; }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    const std::string& Text() const { return m_console.text; }
    void Clear() { m_console.text.clear(); }
    int Count(const std::string& needle) const {
        int n = 0;
        for (size_t p = m_console.text.find(needle); p != std::string::npos; p = m_console.text.find(needle, p + 1)) ++n;
        return n;
    }

private:
    tagIConsole*& m_target;
    tagIConsole* m_saved;
    CaptureConsole m_console;
};

struct CaptureErrors : ConsoleCapture {
    CaptureErrors() : ConsoleCapture(g_ErrorConsole) {}
};
struct CaptureLog : ConsoleCapture {
    CaptureLog() : ConsoleCapture(g_LogConsole) {}
};
struct CaptureDebug : ConsoleCapture {
    CaptureDebug() : ConsoleCapture(g_DebugConsole) {}
};
