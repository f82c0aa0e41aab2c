// Argument readers shared by the layer and tilemap built-ins.
// Owns: nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "layers/layers.h"
#include "script/arg_readers.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace layer_args {

// A layer argument as read once: its name (a string) or its id. A built-in that reads more
// arguments after the layer finds it again through this once they are read: their readers may
// run game code that destroys the layer, whose record then goes back to a pool and may already
// be another layer's, and another layer may take its name or its id meanwhile. So the first
// Find settles which layer is meant (by name or id), and every later one finds that layer by
// its id and serial, or nothing; a layer missing at the first Find stays missing. Its elements
// are found again by their ids, which are never given twice.
struct LayerArg {
    bool byName = false;
    std::string name;
    int32_t id = -1;

    CLayer* Find(CRoom* room) const
    {
        if (looked) {
            CLayer* l = serial ? Layer_FindById(room, foundId) : nullptr;
            return l && l->serial == serial ? l : nullptr;
        }
        looked = true;
        CLayer* l = byName ? Layer_FindByName(room, name.c_str()) : Layer_FindById(room, id);
        if (l) {
            foundId = l->id;
            serial = l->serial;
        }
        return l;
    }
    CLayer* Find() const { return Find(Layer_GetTargetRoom()); }

private:
    // What the first Find settled: a lookup, not the argument, so a const argument still records it.
    mutable bool looked = false;
    mutable int32_t foundId = -1;
    mutable uint64_t serial = 0;
};

inline LayerArg ReadLayerArg(RValue* args, int i)
{
    LayerArg a;
    a.byName = RValue_Kind(&args[i]) == VALUE_STRING;
    if (a.byName) {
        const char* name = TWGS(args, i);
        a.name = name ? name : "";
    } else {
        a.id = TWGI32(args, i);
    }
    return a;
}

// A layer named by its name (a string) or its id.
inline CLayer* ArgLayer(CRoom* room, RValue* args, int i) { return ReadLayerArg(args, i).Find(room); }

// The exact count or the message (which unwinds unless reports are suppressed).
inline bool Count(int argc, int n, const char* message)
{
    if (argc == n) return true;
    Code_RuntimeError("%s", message);
    return false;
}

}  // namespace layer_args
