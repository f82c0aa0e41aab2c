// Crash reports: handlers for fatal signals that write a text report (signal, address,
// native backtrace, the running script and line) to a uniquely named file, print the
// headless exception lines on standard output and end the process with status 1.
// Owns: the installed handlers, their alternate stack, the report's folder and name (both
// worked out before any crash), and the script position noted by the virtual machine.
// Invariant: the handler calls only async-signal-safe functions (open, write, mkdir, close,
// _exit, and backtrace_symbols_fd, whose library is loaded at installation); a second fault
// while reporting ends the process at once.
// Threads: installation on the main thread; the handler runs on the faulting thread.
#pragma once

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. `folder` is the
// "-minidumpdir" value, or null/"" to use the save area (or the temporary folder while
// there is none). `full` adds the process's memory map to the report ("-fullminidump").
void CrashReport_Install(const char* folder, bool full);
// The folder used when no "-minidumpdir" was given: the save area once it is known.
void CrashReport_SetDefaultFolder(const char* folder);
void CrashReport_Uninstall();
bool CrashReport_Installed();

// The script and line the virtual machine is running (copied, cut at 255 bytes).
void CrashReport_NoteScript(const char* script, int line);

// The path the report of this process would be written to.
const char* CrashReport_Path();
