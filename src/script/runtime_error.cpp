#include "script/runtime_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool g_CodeErrorsSuppressed = false;
bool g_CodeErrorPending = false;

TWPWLException::TWPWLException(const char* text) {
    std::snprintf(message, sizeof message, "%s", text ? text : "");
}

int Code_RuntimeError(const char* format, ...) {
    if (g_CodeErrorsSuppressed) {
        g_CodeErrorPending = true;
        return 0;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw TWPWLException(text);
}
