// Room drawing's view of the layers: fills the layer walk (layer_walk.h) over this module's
// records, and draws the element kinds room drawing hands back (backgrounds, tile blocks,
// sprites, tilemaps, particle systems and tiles).
// Owns: nothing.
// Main thread only.
#pragma once

struct CLayer;
struct CLayerElementBase;

void Layers_InstallLayerWalk();
// One element of a visible layer within the rectangle (left, top, right, bottom).
void Layer_DrawElement(const float rect[4], CLayer* layer, CLayerElementBase* element);
