/*
 * Checks and forwards room drawing's requests to the sprite and background records. Each draw asks
 * whether its index exists before fetching the record, and draws nothing when it does not. Two
 * globals are touched: the current drawing instance, which stays set until the next call replaces
 * it, and the 2D projection flag, which the cursor draw changes and puts back.
 */
#include "layers/room_draw_assets.h"

#include "assets/asset_draw.h"
#include "assets/background.h"
#include "assets/sprite.h"
#include "gfx/frame_view.h"
#include "script/instance.h"
#include "world/room.h"

bool RoomDrawAssets_SpriteExists(int sprite) { return Sprite_Exists(sprite); }

void RoomDrawAssets_SetDrawingInstance(CInstance* inst) { g_CurrentDrawInstance = inst; }

void RoomDrawAssets_DrawInstanceSprite(CInstance* inst) {
    CSprite* sprite = Sprite_Exists(inst->spriteIndex) ? Sprite_Get(inst->spriteIndex) : nullptr;
    if (!sprite) return;
    if (inst->instFlags & INSTANCE_UNTRANSFORMED)
        sprite->DrawInstanceSimple(inst);
    else
        sprite->DrawInstance(inst);
}

void RoomDrawAssets_DrawBackgroundSlot(const CRoomBackground& b, const float rect[4]) {
    CBackground* background = Background_Exists(b.index) ? Background_Get(b.index) : nullptr;
    if (!background) return;
    // The rectangle comes as edges, but the tiled draw takes a corner and a size: (100, 50, 740,
    // 530) is passed on as 100, 50, 640, 480.
    Background_DrawTiled(background, b.x, b.y, b.xscale, b.yscale, b.htiled != 0, b.vtiled != 0, rect[0], rect[1],
                         rect[2] - rect[0], rect[3] - rect[1], b.blend, b.alpha);
}

void RoomDrawAssets_DrawTile(const RoomTile& t) {
    CBackground* background = Background_Exists(t.background) ? Background_Get(t.background) : nullptr;
    if (!background) return;
    Background_DrawPart(background, static_cast<float>(t.left), static_cast<float>(t.top),
                        static_cast<float>(t.width), static_cast<float>(t.height), t.x, t.y, t.xscale, t.yscale,
                        t.blend, t.alpha);
}

void RoomDrawAssets_DrawCursor(int index, float x, float y, float frame) {
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
    if (!sprite) return;
    // The cursor is drawn in window pixels whatever camera the frame ended with.
    const bool was2D = g_ProjectionIs2D;
    // The flag is shared with other drawing, so the saved value goes back right after.
    g_ProjectionIs2D = true;
    sprite->Draw(frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
    g_ProjectionIs2D = was2D;
}
