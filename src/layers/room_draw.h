// Room drawing: one frame of the running room. The application surface is managed, the
// Pre-Draw event runs, the room is drawn once per visible view (or once whole), Post-Draw
// runs, the application surface goes onto the window, the GUI events run in window space and
// the cursor sprite is drawn. The content of one view comes either from the room's layers
// (read through the layer walk) or, in rooms without layers, from backgrounds, tiles,
// instances and particle systems merged by depth.
// Owns: the microsecond accumulator of clears and target resets,
// the view-surface texture, and the table of neighbours room drawing calls but that other
// subsystems own (the window mouse). Particle systems and layer effects are called directly.
// Invariant: when DrawRoom returns normally the surface target stack is as it found it;
// every layer whose begin script ran also runs its end script (unless the walk of that
// layer meets a deactivated instance in the single-instance event pass).
// Main thread only.
#pragma once

#include <cstdint>

#include "layers/layer_walk.h"
#include "script/value.h"

class CInstance;
class TWObjectBase;

// What room drawing calls in subsystems built elsewhere; a null entry means the subsystem
// has nothing to answer.
struct RoomDrawNeighbours {
    // The mouse position in the window (the cursor sprite is drawn there).
    void (*WindowMouse)(int* x, int* y) = nullptr;
};
extern RoomDrawNeighbours g_RoomDrawNeighbours;

// The instance that runs layer begin and end scripts given as script indexes (null until a
// layer first needs it).
// Microseconds spent clearing views and resetting the application surface target.
extern uint64_t g_RoomDrawClearMicros;
// Instances the event passes of rooms without layers have looked at (never reset): a pass whose
// event no object has looks at none.
extern uint64_t g_RoomDrawPassVisits;

// Draw event sub-types (event type 8).
enum : int {
    kDrawEventType = 8,
    kDrawNormal = 0,
    kDrawGUI = 64,
    kDrawBegin = 72,
    kDrawEnd = 73,
    kDrawGUIBegin = 74,
    kDrawGUIEnd = 75,
    kDrawPre = 76,
    kDrawPost = 77,
};

void DrawRoom();
void DrawTheRoom(const float rect[4]);
void Room_DrawEventPass(const float rect[4], int type, int subtype);
// As Room_DrawEventPass; with clear, the target is cleared to the window colour just before
// the first event that runs. True when it cleared.
bool Room_DrawPreDrawPass(const float rect[4], int type, int subtype, bool clear);
void Room_DrawLayers(const float rect[4]);
void Room_DrawMerged(const float rect[4]);
void Room_DrawInstancesAndParticles(const float rect[4]);
void Room_DrawApplicationSurface(int surface, int x, int y, int w, int h, bool keepAspect, uint8_t ignored,
                                 bool setStates);
void Room_CallLayerEffect(LayerWalkLayer* layer, const char* method, int type, int subtype);
void Room_RunLayerScript(int layerId, const RValue* script, int type, int subtype);
// One instance with the Draw event, or its sprite when its object has none.
void Room_DrawInstance(CInstance* inst);

// The layer-script instance, made when missing (null only when it cannot be made).
CInstance* Room_EnsureLayerScriptInstance();
// Lets the collector have the layer-script instance (game end, shut-down, tests).
void Room_FreeLayerScriptInstance();

// Installs DrawRoom as the game world's neighbour.
void Layers_InstallRoomDrawing();
