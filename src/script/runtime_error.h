// The one runtime error report of the script engine, in its least form: it formats the text
// and throws it as a TWPWLException, or only notes the error while reports are suppressed.
// Invariant: a report either throws or, with reports suppressed, sets the error-pending flag
// and returns 0 so the caller can return its stated default.
// Threads: main thread only (the flags are plain process-wide bytes).
#pragma once

#include <exception>

// The script exception. Carries the formatted message (at most 1,023 bytes).
struct TWPWLException : public std::exception {
    char message[1024];
    explicit TWPWLException(const char* text);
    const char* what() const noexcept override { return message; }
};

// While set, errors only set g_CodeErrorPending and the reporting function returns.
extern bool g_CodeErrorsSuppressed;
// An error happened while reports were suppressed.
extern bool g_CodeErrorPending;

// printf-style; throws TWPWLException unless reports are suppressed, then returns 0.
int Code_RuntimeError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Suppresses reports for the life of the object (restores the previous state).
class CodeErrorSuppressor {
public:
    CodeErrorSuppressor() : m_previous(g_CodeErrorsSuppressed) { g_CodeErrorsSuppressed = true; }
    ~CodeErrorSuppressor() { g_CodeErrorsSuppressed = m_previous; }
    CodeErrorSuppressor(const CodeErrorSuppressor&) = delete;
    CodeErrorSuppressor& operator=(const CodeErrorSuppressor&) = delete;

private:
    bool m_previous;
};
