// The ties from the script built-ins and the object model to instances: "method" finds the
// instance an id or object index designates, and the object model reads an instance as its id.
// Invariant: once installed, both answer from the live id map and room lists only.
// Threads: main thread only.
#pragma once

// Installs both ties; start-up calls it with the virtual machine's set-up.
void Instance_InstallScriptHooks();

