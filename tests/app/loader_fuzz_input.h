// One fuzz input through the whole loader, in process: pre-scan, main pass, script
// preparation and the pre-decoding of every code unit, then everything freed again, the
// built-in registry included.
// Shared by the deterministic mutation test and the libFuzzer target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/game_data.h"
#include "assets/sprite.h"
#include "gfx/texture_registry.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/game_code.h"
#include "script/runtime_error.h"
#include "script/script_table.h"

// Returns true when the input loaded.
inline bool Loader_RunFuzzInput(const uint8_t* data, size_t size)
{
    // Texture pages are made from the image as the engine makes them.
    Caddow_SetTextureCreator(Texture_CreateForGameData);
    Caddow_SetGameImage(data, size);
    bool ok = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok &&
              Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok;
    if (ok) {
        std::string error;
        try {
            Script_Prepare(&error);
        } catch (const TWPWLException&) {
            // a game without code reports its scripts as a runtime error
        }
        for (int i = 0; i < Code_EntryCount(); ++i) {
            CCode unit(i, false);
            unit.code->Predecode();
        }
        // Stored masks are unpacked on first use: test a point of every sprite's first frame.
        for (int i = 0; i < 64; ++i)
            if (CSprite* s = Sprite_Get(i)) {
                const float box[4] = {0, 0, 4, 4};
                s->CollidePoint(0, box, 0, 0, 1, 1, 0, 1, 1);
            }
    }
    Caddow_FreeGameData();
    Caddow_SetTextureCreator(nullptr);
    Texture_FreeAll();
    // The pre-scan registers every built-in family again; shut-down is what empties the
    // registry, so each input ends with it as a game's run does.
    Code_Function_Free();
    return ok;
}
