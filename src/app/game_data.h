// The game data file: finding and reading it, the pre-scan (header, code, strings,
// variables and the registration of the built-in functions), the main pass that hands each
// chunk to its reader, the texture fix-up of "TXTR"/"TPAG", and freeing it all.
// Owns: the file image (writable: readers patch it in place), the game file path, the
// "options.ini" document, the texture ids, and every table that points into the image.
// Invariant: every read of the image goes through one bounds-checked ImageReader; a file
// that is malformed anywhere fails the load with a message, and nothing that points into
// the image outlives it (Caddow_FreeGameData frees them together).
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CIniFile;

// Result of a loading step; `message` says what was wrong when !ok.
struct LoadStatus {
    bool ok = true;
    std::string message;
    explicit operator bool() const { return ok; }
    static LoadStatus Fail(std::string text) { return {false, std::move(text)}; }
};

// Finds and reads the game file named by the command line, "options.ini" and the debug
// side file. Failure (no path, unreadable file) carries the text the caller shows before
// ending the process with status 1.
LoadStatus CaddowLoadGame();
// Makes a copy of `data` the loaded image, as if read from `path` (tests, fuzzers).
void Caddow_SetGameImage(const uint8_t* data, size_t size, const std::string& path = "");
LoadStatus Caddow_PreScanChunks(uint8_t* image, size_t size);
LoadStatus Caddow_ProcessChunks(uint8_t* image, size_t size);
// Logs "LoadGameData()" and runs the main pass over the loaded image.
LoadStatus LoadGameData();
void Caddow_FreeGameData();

uint8_t* Caddow_GameImage();
size_t Caddow_GameImageSize();
const std::string& Caddow_GamePath();
bool Caddow_InBundle();
const CIniFile* Caddow_OptionsIni();
// Turns a file offset into a pointer into the image (0 stays null; out of range is null).
uint8_t* Caddow_OffsetToPointer(uint32_t offset);

// The renderer installs how a texture is made from embedded image data; the result is the
// texture id, or -1. Without it "TXTR" makes no textures and every id is -1.
using TextureCreateFn = int (*)(const uint8_t* data, uint32_t size, uint32_t flags, uint32_t extra);
void Caddow_SetTextureCreator(TextureCreateFn fn);
const std::vector<int>& Caddow_TextureIds();

uint32_t Caddow_TpagBody();  // file offset of the TPAG body, 0 when none
