// The process-wide switches that the command line sets and every subsystem reads.
// Owns: g_CommandLine. The command-line parser (app) is its only writer; it lives here, below
// every subsystem, so that readers need not depend on the application shell.
// Invariant: the text fields are null or terminated copies owned by the memory manager.
// Threads: written on the main thread before any subsystem starts; read-only afterwards.
#pragma once

#include <cstdint>

struct CommandLineSwitches {
    // Reset at the start of every parse.
    bool debugOption = false;        // "-debug" while no game file path is set yet
    bool extensionCallsOff = false;  // "-ext": native extension calls return at once
    bool record = false;             // "-record": input goes to inputFile
    bool playback = false;           // "-playback": input comes from inputFile
    bool execution = true;           // "-oldexec" clears it: code units return at once
    bool audioOff = false;           // "-noaudio"
    bool inAWindow = false;          // "-inawindow": full screen forced off
    uint32_t debugOverlayFlags = 0;  // "-debug" adds 2, "-audiodebug" adds 0x10

    // Kept from one parse to the next.
    bool trace = false;              // "-trace": script calls logged on the error console
    bool vmTrace = false;            // "-vmtrace"
    bool noErrors = false;           // "-noerrors": no error form for runtime errors
    bool crashHandlers = false;      // "-minidump", "-fullminidump", "-headless"
    bool fullDump = false;           // "-fullminidump" (cleared by "-minidump")
    bool steam = false;              // "-steam": native-library script functions not registered
    bool networkDebug = false;       // "-networkdebug": network receive logging
    bool headless = false;           // "-headless": no dialogs, no splash, no main loop
    bool garbageCollectorOff = false;  // "-headless": the collector's enabled byte := 0
    bool sleepMarginSet = false;     // "-sleepmargin" given: "options.ini" may not set it
    int sleepMargin = 0;             // milliseconds, valid when sleepMarginSet; also set on the clock
    bool vertexBufferMethodSet = false;  // "-multivb" / "-novb"
    bool manualVSync = false;        // "-manualvsync": "AlternateSyncMethod" ignored
    bool noDirectInput = false;      // "-nodirectinput"
    char* minidumpDir = nullptr;     // "-minidumpdir"
    char* exitGame = nullptr;        // "-exit": the game started when this one ends
    char* inputFile = nullptr;       // "-record" / "-playback" (one shared name, the later wins)
    char* profileDumpFile = nullptr; // "-profiledump" file
    int profileDumpSeconds = 0;      // "-profiledump": seconds between dumps
};

extern CommandLineSwitches g_CommandLine;
