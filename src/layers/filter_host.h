// Filter hosts: the parameter struct of a shader filter ("FilterHost", object kind 21), its
// seven native methods, and the filter pass itself: a single-layer pass redirects a layer
// into a temporary surface between "layer_begin" and "layer_end" and composites it back
// (premultiplied) through the shader; a whole-target pass filters the current target in
// place through a temporary surface. The effect uniforms ("pw_vTime", "pw_pTime",
// "pw_pSurfaceDimensions", "pw_pSurfaceTexelSize", "pw_pCamOffset", "pw_pPreMultiplyAlpha")
// and the parameters are written before the draw.
// Invariant: surface is -1 except between a LayerBegin that pushed a state and a target and
// the LayerEnd that pops them (or until "room_end"), so the GPU-state and target stacks stay
// balanced whatever fails.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "script/object_base.h"

struct Shader;
struct EffectDescription;

class FilterHost : public TWObjectBase {
public:
    FilterHost(Shader* shader, EffectDescription* description);
    ~FilterHost() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;

    void Step();
    void RoomEnd();
    void LayerBegin();
    void LayerEnd();

    Shader* shader = nullptr;
    EffectDescription* description = nullptr;
    int32_t surface = -1;
    int64_t startTime = -1;
    int64_t elapsed = 0;
    int32_t uTime = -1, uPTime = -1, uDimensions = -1, uTexelSize = -1, uCamOffset = -1, uPreMultiply = -1;
    std::vector<int32_t> paramHandle, dimensionsHandle, texelSizeHandle;
};
