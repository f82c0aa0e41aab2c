/*
 * Supplies room drawing with this module's layers and elements. Layers_InstallLayerWalk fills the
 * g_LayerWalk table with callbacks that hand records out as opaque pointers, and its DrawElement
 * entry leads back to Layer_DrawElement, which picks a drawing path by element kind. A walk of one
 * layer's elements is bracketed by BeginElements and EndElements, which keep the layer's walks
 * count. Element positions are relative to their layer, whose x and y are added at the draw call.
 */
#include "layers/layer_drawing.h"

#include <algorithm>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/number_cast.h"
#include "gfx/primitives.h"
#include "layers/layer_records.h"
#include "layers/layer_walk.h"
#include "layers/layers.h"
#include "layers/particle_systems.h"
#include "layers/room_layers.h"
#include "layers/tilemap_draw.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/room.h"
#include "world/run_state.h"

namespace {

// These casts only change the static type, and null stays null. L and E must be given pointers
// that W produced, and W takes an element as its CLayerElementBase, so a derived record has to be
// converted to the base first.
CLayer* L(LayerWalkLayer* l) { return reinterpret_cast<CLayer*>(l); }
LayerWalkLayer* W(CLayer* l) { return reinterpret_cast<LayerWalkLayer*>(l); }
CLayerElementBase* E(LayerWalkElement* e) { return reinterpret_cast<CLayerElementBase*>(e); }
LayerWalkElement* W(CLayerElementBase* e) { return reinterpret_cast<LayerWalkElement*>(e); }

void DrawBackground(const float rect[4], CLayer* layer, const CLayerBackgroundData& d)
{
    if (!d.visible) return;
    CSprite* sprite = Sprite_Get(d.sprite);
    if (!sprite) {
        // A colour fill of the whole target at the background's alpha, whatever the camera.
        const uint32_t alpha = Num_ClampToByte(d.alpha * 255.0f);
        // The shift binds tighter than the OR, so alpha lands in the top byte over a 24-bit
        // colour: alpha 1.0 becomes 255 and gives 0xFF000000 | colour.
        GR_FillTarget((d.blend & 0xFFFFFFu) | alpha << 24);
        return;
    }
    float xs = d.xscale, ys = d.yscale;
    // Stretching replaces the background's own scale with room size over sprite size: a 320 wide
    // sprite in a 640 wide room gets xs = 2. The size tests keep the division from meeting zero,
    // and the cast to float keeps it from being an integer division.
    if (d.stretch && g_RunRoom && sprite->width > 0 && sprite->height > 0) {
        xs = static_cast<float>(g_RunRoom->width) / sprite->width;
        ys = static_cast<float>(g_RunRoom->height) / sprite->height;
    }
    // The sprite's origin does not apply to backgrounds.
    const int ox = sprite->xOrigin, oy = sprite->yOrigin;
    // The origin is changed on the sprite record itself, which other elements may also draw, so
    // both saved values must go back after the draw. An early return added in between would leave
    // the sprite without its origin.
    sprite->xOrigin = sprite->yOrigin = 0;
    // The rectangle holds edges while this call takes a corner and a size, so a rectangle from 100
    // to 740 is passed as left 100 and width 640.
    sprite->DrawTiled(Num_TruncI32(d.frame), layer->x, layer->y, xs, ys, d.htiled, d.vtiled, rect[0], rect[1],
                      rect[2] - rect[0], rect[3] - rect[1], static_cast<int>(d.blend & 0xFFFFFFu), d.alpha);
    sprite->xOrigin = ox;
    sprite->yOrigin = oy;
}

// Whether a tile's box (x, y) to (x + w xscale, y + h yscale), its corners ordered so that
// negative scales work, overlaps the rectangle being drawn.
bool Overlaps(const float rect[4], float x, float y, float w, float h, float xscale, float yscale)
{
    // With x = 100, w = 16 and xscale = -1, x2 is 84, and the ordering below gives left 84 and
    // right 100.
    const float x2 = x + w * xscale, y2 = y + h * yscale;
    const float left = std::min(x, x2), right = std::max(x, x2), top = std::min(y, y2), bottom = std::max(y, y2);
    // The comparisons are inclusive: a box that merely touches an edge of the rectangle counts as
    // overlapping.
    return rect[2] >= left && rect[3] >= top && right >= rect[0] && bottom >= rect[1];
}

}  // namespace

// Does not test the layer's visible flag, which ReadLayer reports to the walker instead. Instance
// elements have no case here and fall to the default, which draws nothing.
void Layer_DrawElement(const float rect[4], CLayer* layer, CLayerElementBase* e)
{
    switch (e->kind) {
        case LAYER_ELEMENT_BACKGROUND:
            if (const CLayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(e)->data) DrawBackground(rect, layer, *d);
            break;
        case LAYER_ELEMENT_BLOCK_TABLE:
            // Blocks form a linked list, and only the first count of each block's 32 entries are
            // in use. A hidden entry, a missing sprite or a tile outside the rectangle skips that
            // entry alone.
            for (CLayerTileBlock* b = static_cast<CLayerBlockTableElement*>(e)->firstBlock; b; b = b->next)
                for (int i = 0; i < b->count; ++i) {
                    const CLayerTileBlockEntry& t = b->entries[i];
                    if (!t.visible) continue;
                    CSprite* sprite = Sprite_Get(t.index);
                    if (!sprite || !Overlaps(rect, t.x, t.y, static_cast<float>(t.width), static_cast<float>(t.height),
                                             t.xscale, t.yscale))
                        continue;
                    sprite->DrawPart(0, static_cast<float>(t.left), static_cast<float>(t.top),
                                     static_cast<float>(t.width), static_cast<float>(t.height), layer->x + t.x,
                                     layer->y + t.y, t.xscale, t.yscale, static_cast<int>(t.blend & 0xFFFFFFu), t.alpha);
                }
            break;
        case LAYER_ELEMENT_SPRITE: {
            auto* s = static_cast<CLayerSpriteElement*>(e);
            // The mask drops the blend's top byte, so the default 0xFFFFFFFF is passed as 16777215
            // and not as -1. Alpha travels separately as a float.
            if (CSprite* sprite = Sprite_Get(s->sprite))
                sprite->Draw(s->frame, layer->x + s->x, layer->y + s->y, s->xscale, s->yscale, s->angle,
                             static_cast<int>(s->blend & 0xFFFFFFu), s->alpha);
            break;
        }
        case LAYER_ELEMENT_TILEMAP: Room_DrawTilemap(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0); break;
        // Follows the same steps as one entry of a tile block, but the tile is an element of its
        // own, so leaving the switch ends the work.
        case LAYER_ELEMENT_TILE: {
            auto* t = static_cast<CLayerTileElement*>(e);
            if (!t->visible) break;
            if (!Overlaps(rect, t->x, t->y, static_cast<float>(t->width), static_cast<float>(t->height), t->xscale,
                          t->yscale))
                break;
            if (CSprite* sprite = Sprite_Get(t->sprite))
                sprite->DrawPart(0, static_cast<float>(t->left), static_cast<float>(t->top), static_cast<float>(t->width),
                                 static_cast<float>(t->height), layer->x + t->x, layer->y + t->y, t->xscale, t->yscale,
                                 static_cast<int>(t->blend & 0xFFFFFFu), t->alpha);
            break;
        }
        case LAYER_ELEMENT_PARTICLE: ParticleSystem_DrawAuto(static_cast<CLayerParticleElement*>(e)->systemId); break;
        case LAYER_ELEMENT_SEQUENCE:
            // The draw hook may be unset, in which case sequence elements are passed over.
            if (g_LayerSequenceHooks.draw) g_LayerSequenceHooks.draw(rect, layer, static_cast<CLayerSequenceElement*>(e));
            break;
        default: break;
    }
}

void Layers_InstallLayerWalk()
{
    LayerWalk& w = g_LayerWalk;
    // The walk starts at the tail and follows prev. As the list is sorted by ascending depth,
    // layers come out from the greatest depth to the smallest, so nearer ones paint over farther
    // ones. A room without layer state yields null.
    w.LastLayer = [](CRoom* room) {
        RoomLayers* s = Layer_StateIfAny(room);
        return s ? W(s->last) : nullptr;
    };
    w.PrevLayer = [](LayerWalkLayer* l) { return l ? W(L(l)->prev) : nullptr; };
    w.FindLayer = [](CRoom* room, int id) { return W(Layer_FindById(room, id)); };
    // Numbers are copied out, but the script and effect fields point into the layer record itself,
    // so they show later changes to it. An inactive effect is reported as null, judged by fxActive
    // and not by fxEnabled.
    w.ReadLayer = [](LayerWalkLayer* wl, LayerWalkInfo* out) {
        const CLayer* l = L(wl);
        out->id = l->id;
        out->depth = l->depth;
        out->visible = l->visible != 0;
        out->beginScript = &l->beginScript;
        out->endScript = &l->endScript;
        out->shader = l->shader;
        out->fx = l->fxActive ? &l->fx : nullptr;
    };
    w.FirstElement = [](LayerWalkLayer* l) { return l ? W(L(l)->first) : nullptr; };
    w.BeginElements = [](LayerWalkLayer* wl) {
        CLayer* l = L(wl);
        // This call comes before the count goes up because a layer is not sorted while walks is
        // above zero. A nested walk raises the count to 2, and the layer stays held until both
        // have ended.
        Layer_FirstForWalk(l);
        ++l->walks;
    };
    // A layer destroyed during its walk is pooled (its count cleared) or has another id.
    w.EndElements = [](LayerWalkLayer* wl, int id) {
        // Reading the id is valid even after the layer was destroyed, since pool memory is kept
        // for the life of the process.
        CLayer* l = L(wl);
        if (l->id == id && l->walks > 0) --l->walks;
    };
    w.NextElement = [](LayerWalkElement* e) { return e ? W(E(e)->next) : nullptr; };
    w.ReadElement = [](LayerWalkElement* we, LayerWalkElementInfo* out) {
        const CLayerElementBase* e = E(we);
        out->kind = e->kind;
        // The instance fields get neutral values first, so other kinds, and an instance element
        // whose pointer is null, report id -1 and no instance. A deactivated instance is still
        // reported, with its flag set, and the walker decides what to do with it.
        out->instanceId = -1;
        out->instance = nullptr;
        out->id = e->id;
        out->layer = W(e->layer);
        out->deactivated = false;
        if (e->kind == LAYER_ELEMENT_INSTANCE) {
            const auto* ie = static_cast<const CLayerInstanceElement*>(e);
            if (ie->instance) {
                out->instanceId = ie->instanceId;
                out->instance = ie->instance;
                out->deactivated = (ie->instance->instFlags & INSTANCE_DEACTIVATED) != 0;
            }
        }
    };
    w.DrawElement = [](const float rect[4], LayerWalkLayer* l, LayerWalkElement* e, int) {
        Layer_DrawElement(rect, L(l), E(e));
    };
    w.ElementsFiled = Layer_ElementsFiled;
}
