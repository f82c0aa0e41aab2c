// The camera and GUI hook table (see camera_hooks.h).
#include "gfx/camera_hooks.h"

CameraHooks g_CameraHooks;
