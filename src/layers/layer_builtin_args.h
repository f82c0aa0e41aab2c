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
// be another layer's, and another layer may take its name or its id meanwhile; that code may also
// turn the target room, or give a room that is not running a new record and free the old one. So
// the first Find settles which room (by index) and which layer (by name or id) are meant, and
// every later one finds that layer in that room by its id and serial, or nothing; a layer missing
// at the first Find stays missing. Its elements are found again by their ids, which are never
// given twice.
struct LayerArg {
    bool byName = false;
    std::string name;
    int32_t id = -1;

    CLayer* Find() const
    {
        if (looked) {
            CLayer* l = serial ? Layer_FindById(Layer_RoomAt(roomIndex), foundId) : nullptr;
            return l && l->serial == serial ? l : nullptr;
        }
        looked = true;
        roomIndex = Layer_TargetRoomIndex();
        CRoom* room = Layer_RoomAt(roomIndex);
        CLayer* l = byName ? Layer_FindByName(room, name.c_str()) : Layer_FindById(room, id);
        if (l) {
            foundId = l->id;
            serial = l->serial;
        }
        return l;
    }
    // The room of the first Find, its record found again; before it, the target room.
    CRoom* Room() const { return Layer_RoomAt(looked ? roomIndex : Layer_TargetRoomIndex()); }

private:
    // What the first Find settled: a lookup, not the argument, so a const argument still records it.
    mutable bool looked = false;
    mutable int roomIndex = -1;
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

// A layer named by its name (a string) or its id, in the target room as it is once the argument
// is read (its reader may change the target room or free its record).
inline CLayer* ArgLayer(RValue* args, int i) { return ReadLayerArg(args, i).Find(); }

// The exact count or the message (which unwinds unless reports are suppressed).
inline bool Count(int argc, int n, const char* message)
{
    if (argc == n) return true;
    Code_RuntimeError("%s", message);
    return false;
}

}  // namespace layer_args
