// The surface built-ins of the graphics family: drawing a surface ("draw_surface" and its
// variants) and making, targeting, reading and freeing surfaces ("surface_*").
// Owns: nothing; surfaces and targets are the surface map's.
// Main thread only.
#pragma once

#include "gfx/graphics_builtins.h"

GRAPHICS_BUILTIN(F_DrawSurface);
GRAPHICS_BUILTIN(F_DrawSurfaceExt);
GRAPHICS_BUILTIN(F_DrawSurfaceStretched);
GRAPHICS_BUILTIN(F_DrawSurfaceStretchedExt);
GRAPHICS_BUILTIN(F_DrawSurfacePart);
GRAPHICS_BUILTIN(F_DrawSurfacePartExt);
GRAPHICS_BUILTIN(F_DrawSurfaceGeneral);
GRAPHICS_BUILTIN(F_DrawSurfaceTiled);
GRAPHICS_BUILTIN(F_DrawSurfaceTiledExt);

GRAPHICS_BUILTIN(F_SurfaceCreate);
GRAPHICS_BUILTIN(F_SurfaceCreateExt);
GRAPHICS_BUILTIN(F_SurfaceDepthDisable);
GRAPHICS_BUILTIN(F_SurfaceGetDepthDisable);
GRAPHICS_BUILTIN(F_SurfaceFree);
GRAPHICS_BUILTIN(F_SurfaceResize);
GRAPHICS_BUILTIN(F_SurfaceGetTexture);
GRAPHICS_BUILTIN(F_SurfaceExists);
GRAPHICS_BUILTIN(F_SurfaceGetWidth);
GRAPHICS_BUILTIN(F_SurfaceGetHeight);
GRAPHICS_BUILTIN(F_SurfaceGetTarget);
GRAPHICS_BUILTIN(F_SurfaceGetTargetExt);
GRAPHICS_BUILTIN(F_SurfaceSetTarget);
GRAPHICS_BUILTIN(F_SurfaceSetTargetExt);
GRAPHICS_BUILTIN(F_SurfaceResetTarget);
GRAPHICS_BUILTIN(F_SurfaceGetPixel);
GRAPHICS_BUILTIN(F_SurfaceGetPixelExt);
GRAPHICS_BUILTIN(F_SurfaceSave);
GRAPHICS_BUILTIN(F_SurfaceSavePart);
GRAPHICS_BUILTIN(F_SurfaceCopy);
GRAPHICS_BUILTIN(F_SurfaceCopyPart);
