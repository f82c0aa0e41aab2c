// Argument readers shared by the layer and tilemap built-ins.
// Owns: nothing. Main thread only.
#pragma once

#include "layers/layers.h"
#include "script/arg_readers.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace layer_args {

// A layer named by its name (a string) or its id.
inline CLayer* ArgLayer(CRoom* room, RValue* args, int i)
{
    if (RValue_Kind(&args[i]) == VALUE_STRING) return Layer_FindByName(room, TWGS(args, i));
    return Layer_FindById(room, TWGI32(args, i));
}

// The exact count or the message (which unwinds unless reports are suppressed).
inline bool Count(int argc, int n, const char* message)
{
    if (argc == n) return true;
    Code_RuntimeError("%s", message);
    return false;
}

}  // namespace layer_args
