// Test helper: collects what is written to the error console while it is in scope.
#pragma once

#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

struct CaptureConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
        char buf[4096];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        text += buf;
    }
};

class CaptureErrors {
public:
    CaptureErrors() : m_saved(g_ErrorConsole) { g_ErrorConsole = &m_console; }
    ~CaptureErrors() { g_ErrorConsole = m_saved; }
    const std::string& Text() const { return m_console.text; }

private:
    tagIConsole* m_saved;
    CaptureConsole m_console;
};
