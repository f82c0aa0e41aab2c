/*
 * Holds the layer walk's shared state, initially empty, closed and unforced.
 */
#include "layers/layer_walk.h"

LayerWalk g_LayerWalk;
std::vector<LayerWalkFiling> g_LayerWalkFiled;
int g_LayerWalkOpen = 0;
bool g_LayerForceDrawDepth = false;
float g_LayerForcedDrawDepth = 0.0f;
