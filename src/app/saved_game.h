// Saved games: the container of sections (header, globals, cameras, rooms, input) written
// into one buffer at once, the queued load the next frame step carries out first, and the
// four built-ins that reach them.
// Owns: the queued load: a game's buffer index, or the bytes of a file in a buffer of its own.
// Invariant: a load reads and checks every section into staging before it changes anything;
// a damaged save changes nothing and prints one warning line. A queued index names a buffer
// of the table, looked up only when the load runs; a queued file is never in the table, so
// the game can neither reach nor free it.
// Main thread only, inside the frame lock.
#pragma once

class IBuffer;

// "game_save": written beside the file of that name in the save area, then renamed over it.
void Run_SaveGame(const char* fileName);
bool Run_SaveGameToBuffer(int buffer);
// "game_load": the file is read into a buffer held by the queue, freed after the load.
void Run_LoadGame(const char* fileName);
bool Run_LoadGameFromBuffer(int buffer);
// Carries out a queued load (the start of each frame step); true when one was loaded.
bool Run_ProcessQueuedLoad();

// Every section at the buffer's position; false when the buffer refuses a write.
bool SavedGame_Write(IBuffer* buffer);
// Both phases from the buffer's position; false (nothing changed, the warning printed) for a
// damaged save.
bool SavedGame_Read(IBuffer* buffer);
// Drops a queued load (freeing a file's buffer).
void SavedGame_ClearQueue();

// Puts the four routines into the game family's rows and the queued load into the frame step.
void SavedGame_Install();
