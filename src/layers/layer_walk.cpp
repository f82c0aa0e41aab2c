#include "layers/layer_walk.h"

LayerWalk g_LayerWalk;
bool g_LayerForceDrawDepth = false;
float g_LayerForcedDrawDepth = 0.0f;
