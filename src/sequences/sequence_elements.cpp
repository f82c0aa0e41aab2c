/*
 * Gives a room's sequence elements their running instances and lets scripts create, move, play and
 * query them. Building an element makes an instance, ties the two together through instanceSlot
 * and elementID and lists the element's id in the room; releasing it undoes those links and frees
 * the instance. Script functions start from an element id in the target room, go through
 * instanceSlot to the instance, and from there by index to the sequence. Reading a script argument
 * can run game code, so ids and indices are kept across such reads and looked up again, not
 * pointers. The layer and world code reach the build, release, draw and update steps through hooks
 * set at install time.
 */
#include "sequences/sequence_elements.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/console.h"
#include "layers/layer_builtin_args.h"
#include "layers/layer_builtins.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "script/builtin_support.h"
#include "script/gc.h"
#include "script/world_services.h"
#include "sequences/sequence_drawing.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "world/room.h"
#include "world/world_neighbours.h"

using layer_args::Count;

namespace {

#define SB(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED (void)self, (void)other

// ---- the run-time side ----------------------------------------------------------------------
bool BuildElement(CRoom* room, CLayerSequenceElement* e)
{
    // A failure here comes before anything is linked, so the element keeps its old slot and the
    // room's list is unchanged.
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    if (!inst) return false;
    inst->sequence = e->sequence;
    inst->headPosition = e->headPosition;
    // An element whose sequence index finds nothing still gets an instance; it then keeps the
    // speed scale it was made with. The barrier tells the collector about the new reference from
    // the instance to the sequence.
    if (CSequence* seq = g_SequenceManager.GetSequence(e->sequence)) {
        inst->speedScale = e->speedScale;
        GC_WriteBarrier(inst, seq);
    }
    inst->elementID = e->id;
    if (room) room->sequenceElements.push_back(e->id);
    // The slot is stored before the event runs, so a handler can already reach the instance
    // through its element.
    e->instanceSlot = inst->index;
    Sequence_PerformInstanceEvent(inst, 0, 0);
    return true;
}

// Unlinks first and notifies afterwards: the id leaves the room's list and the slot is cleared
// before the event, so a handler no longer finds the element among the room's sequence elements.
void ReleaseElement(CRoom* room, CLayerSequenceElement* e)
{
    if (room) {
        auto& ids = room->sequenceElements;
        // Takes out every copy of the id and keeps the order of the rest: releasing 5 from {5, 7,
        // 5} leaves {7}.
        ids.erase(std::remove(ids.begin(), ids.end(), e->id), ids.end());
    }
    // The instance has to be fetched before the next line overwrites the slot, which is the only
    // link to it from here.
    CSequenceInstance* inst = g_SequenceManager.GetInstance(e->instanceSlot);
    e->instanceSlot = -1;
    if (!inst) return;
    // Stays in scope to the end of the function, so it covers both the event and the read of
    // inst->index after it, which happens even when a handler has freed the instance.
    SequenceHold hold;
    Sequence_PerformInstanceEvent(inst, 12, 0);
    // The Clean Up handler may have freed it already (through its element).
    if (g_SequenceManager.GetInstance(inst->index) == inst) g_SequenceManager.FreeInstance(inst);
}

// ---- script functions ---------------------------------------------------------------------------
CLayerSequenceElement* ElementOf(RValue* args, int i)
{
    // A missing id and an element of another kind both give null. The kind test is also what makes
    // the downcast valid.
    const int id = TWGI32(args, i);
    CLayerElementBase* e = Layer_FindElementById(Layer_GetTargetRoom(), id);
    return e && e->kind == LAYER_ELEMENT_SEQUENCE ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}
// Takes a plain id instead of the argument array, so a caller can look the instance up twice
// without reading the argument, and perhaps running game code, a second time.
CSequenceInstance* InstanceOfElement(int id)
{
    CLayerElementBase* e = Layer_FindElementById(Layer_GetTargetRoom(), id);
    if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) return nullptr;
    return g_SequenceManager.GetInstance(static_cast<CLayerSequenceElement*>(e)->instanceSlot);
}
CSequenceInstance* InstanceOf(RValue* args, int i) { return InstanceOfElement(TWGI32(args, i)); }

// Accepts a sequence object, a name or an index. An object of any other kind gives null and is not
// tried as a number.
CSequence* SequenceFromValue(RValue* v)
{
    if (RValue_Kind(v) == VALUE_OBJECT)
        return v->pObj && v->pObj->objectKind == kSeqKindSequence ? static_cast<CSequence*>(v->pObj) : nullptr;
    if (RValue_Kind(v) == VALUE_STRING) return g_SequenceManager.FindSequence(TWGS(v, 0));
    return g_SequenceManager.GetSequence(TWGI32(v, 0));
}

SB(F_Create)
{
    UNUSED;
    // Set before any check, so each early return below leaves -1 as the script's answer.
    Builtin_SetReal(result, -1);
    if (!Count(argc, 4, "layer_sequence_create() - wrong number of arguments")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    if (!which.Find()) {
        Code_RuntimeError("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    CSequence* seq = SequenceFromValue(&args[3]);
    if (!seq) {
        Code_RuntimeError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    // Only the index is carried past the position's readers; the sequence is looked up by it again
    // before the element is made.
    const int sequence = seq->index;
    // The position's readers may run game code that destroys the layer (or the sequence).
    const float x = static_cast<float>(TWGR(args, 1)), y = static_cast<float>(TWGR(args, 2));
    // A layer or sequence that vanished in the meantime ends the call quietly with -1, unlike the
    // runtime errors raised for one that was missing from the start.
    CLayer* layer = which.Find();
    CRoom* room = which.Room();
    if (!layer || !g_SequenceManager.GetSequence(sequence)) return;
    auto* e = Layer_Take<CLayerSequenceElement>();
    e->x = x;
    e->y = y;
    e->sequence = sequence;
    Builtin_SetReal(result, Layer_AddElement(room, layer, e, room == g_RunRoom));
}

SB(F_Destroy)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_destroy() - wrong number of arguments")) return;
    // The event goes out while the element and its instance are still linked. The element is then
    // destroyed by id, so no pointer is held across the handler. The result stays -1 on success
    // too.
    if (CSequenceInstance* inst = InstanceOf(args, 0)) Sequence_PerformInstanceEvent(inst, 1, 0);
    const int id = TWGI32(args, 0);
    Layer_DestroyElement(Layer_GetTargetRoom(), id, true, false);
}

SB(F_Exists)
{
    UNUSED;
    Builtin_SetReal(result, 0);
    if (!Count(argc, 2, "layer_sequence_exists() - wrong number of arguments")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    if (!which.Find()) return;
    const int id = TWGI32(args, 1);
    // Searches the given layer only, so an element on another layer of the same room counts as
    // absent.
    CLayerElementBase* e = Layer_FindElementInLayer(which.Find(), id);
    Builtin_SetReal(result, e && e->kind == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
}

SB(F_InstanceExists)
{
    UNUSED;
    Builtin_SetBool(result, false);
    if (!Count(argc, 1, "sequence_instance_exists() - wrong number of arguments")) return;
    // Read before the room is taken: the reader may run game code that frees its record.
    const int32_t wanted = TWGI32(args, 0);
    // The argument is a sequence index, not an element id or an instance: the answer is true once
    // one listed element plays that sequence. Listed ids that no longer resolve are passed over.
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    for (int id : room->sequenceElements) {
        CLayerElementBase* e = Layer_FindElementById(room, id);
        if (e && e->kind == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->sequence == wanted)
            return Builtin_SetBool(result, true);
    }
}

// The five element setters: field, change bit, name.
template <float CLayerSequenceElement::*Field, int32_t Bit>
void SetElementField(RValue& result, int argc, RValue* args, const char* name)
{
    // Stays -1 even when the field is set; scripts get no sign of success from the result.
    Builtin_SetReal(result, -1);
    const std::string count = std::string(name) + "() - wrong number of arguments";
    if (!Count(argc, 2, count.c_str())) return;
    const int id = TWGI32(args, 0);
    CLayerElementBase* e = Layer_FindElementById(Layer_GetTargetRoom(), id);
    if (!e) return;
    if (e->kind != LAYER_ELEMENT_SEQUENCE) {
        g_ErrorConsole->Output("%s() - invalid sequence element specified\n", name);
        return;
    }
    // Found again once the value is read: its reader may run game code that destroys the
    // element, whose record another element may have taken by then.
    const float value = TWGF(args, 1);
    e = Layer_FindElementById(Layer_GetTargetRoom(), id);
    if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) return;
    auto* se = static_cast<CLayerSequenceElement*>(e);
    // Or-ed in, so marks from earlier setters survive: setting x and then xscale adds 0x4000 and
    // 0x8000, together 0xC000.
    se->changeBits |= Bit;
    se->*Field = value;
}
#define SETTER(fn, field, bit, name)                                                                \
    SB(fn)                                                                                          \
    {                                                                                               \
        UNUSED;                                                                                     \
        SetElementField<&CLayerSequenceElement::field, bit>(result, argc, args, name);              \
    }
// x and y share one bit and the two scales share another, so a bit tells which group changed but
// not which field.
SETTER(F_X, x, 0x4000, "layer_sequence_x")
SETTER(F_Y, y, 0x4000, "layer_sequence_y")
SETTER(F_XScale, xscale, 0x8000, "layer_sequence_xscale")
SETTER(F_YScale, yscale, 0x8000, "layer_sequence_yscale")
SETTER(F_Angle, angle, 0x100, "layer_sequence_angle")
#undef SETTER

SB(F_HeadPos)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_sequence_headpos() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    // This first lookup only turns away a bad id before the value is read; the instance used is
    // the one found after the read.
    if (!InstanceOfElement(id)) return;
    float p = TWGF(args, 1);
    CSequenceInstance* inst = InstanceOfElement(id);
    if (!inst) return;
    // Written as a negated test so that NaN becomes 0 along with negative values.
    if (!(p > 0)) p = 0;
    // The length itself is allowed: with length 60, 75 becomes 60 and 60 stays. Without a sequence
    // only the lower bound applies.
    if (CSequence* seq = g_SequenceManager.GetSequence(inst->sequence))
        if (p >= seq->length) p = seq->length;
    // Both positions move together, so a jump back is not taken for backward play by drawing code
    // that compares the head with its previous position.
    inst->headPosition = inst->lastHeadPosition = p;
}

SB(F_HeadDir)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_sequence_headdir() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    if (!InstanceOfElement(id)) return;
    // Reduced to a sign: 0.25 gives 1, while 0, negative values and NaN give -1.
    const float direction = TWGF(args, 1) > 0 ? 1.0f : -1.0f;
    if (CSequenceInstance* inst = InstanceOfElement(id)) inst->headDirection = direction;
}

SB(F_SpeedScale)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_sequence_speedscale() - wrong number of arguments")) return;
    const int id = TWGI32(args, 0);
    if (!InstanceOfElement(id)) return;
    // Stored as given, with no range check, so zero and negative scales reach the instance.
    const float scale = TWGF(args, 1);
    if (CSequenceInstance* inst = InstanceOfElement(id)) inst->speedScale = scale;
}

SB(F_Pause)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_pause() - wrong number of arguments")) return;
    SequenceInstance_Pause(InstanceOf(args, 0));
}

SB(F_Play)
{
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_sequence_play() - wrong number of arguments")) return;
    CSequenceInstance* inst = InstanceOf(args, 0);
    if (!inst) return;
    SequenceInstance_Play(inst);
    // An instance that had not finished simply carries on from its present head; only a finished
    // one is rewound below.
    if (!inst->finished) return;
    CSequence* seq = g_SequenceManager.GetSequence(inst->sequence);
    // Backward play restarts at the last frame, 59 for a length of 60, and forward play at 0. If
    // the sequence is gone, a backward head stays where it is, yet the finished mark is still
    // cleared.
    if (inst->headDirection < 0) {
        if (seq) inst->headPosition = inst->lastHeadPosition = seq->length - 1;
    } else {
        inst->headPosition = inst->lastHeadPosition = 0;
    }
    inst->finished = 0;
}

// The readers: what each reads of the element, its instance or its sequence.
enum class Read { X, Y, XScale, YScale, Angle, HeadPos, HeadDir, SpeedScale, Length, Sequence, Instance, Paused, Finished };
// One body serves all the readers. R is fixed at compile time, so each instantiation has a single
// live case: the first switch answers from the element, the second from its instance or sequence.
template <Read R>
void ReadField(RValue& result, int argc, RValue* args, const char* name)
{
    // The answer when the element, instance or sequence is not found: 1 for the direction, which
    // reads as forward, and -1 for the rest.
    Builtin_SetReal(result, R == Read::HeadDir ? 1 : -1);
    if (argc != 1) {
        if (R == Read::Instance)
            Code_RuntimeError("%s() - wrong number of arguments", name);
        else
            Count(argc, 1, (std::string(name) + "() - wrong number of arguments").c_str());
        return;
    }
    CLayerSequenceElement* e = ElementOf(args, 0);
    if (!e) return;
    switch (R) {
        case Read::X: return Builtin_SetReal(result, e->x);
        case Read::Y: return Builtin_SetReal(result, e->y);
        case Read::XScale: return Builtin_SetReal(result, e->xscale);
        case Read::YScale: return Builtin_SetReal(result, e->yscale);
        case Read::Angle: return Builtin_SetReal(result, e->angle);
        default: break;
    }
    // Position, scale and angle have returned by now, so they can be read even when the element
    // has no instance.
    CSequenceInstance* inst = g_SequenceManager.GetInstance(e->instanceSlot);
    if (!inst) return;
    CSequence* seq = g_SequenceManager.GetSequence(inst->sequence);
    switch (R) {
        case Read::HeadPos: return Builtin_SetReal(result, inst->headPosition);
        case Read::HeadDir: return Builtin_SetReal(result, inst->headDirection);
        case Read::SpeedScale: return Builtin_SetReal(result, inst->speedScale);
        case Read::Paused: return Builtin_SetReal(result, inst->paused ? 1 : 0);
        case Read::Finished: return Builtin_SetReal(result, inst->finished ? 1 : 0);
        case Read::Instance: return Builtin_SetObject(result, inst);
        case Read::Length:
            if (seq) Builtin_SetReal(result, seq->length);
            return;
        case Read::Sequence:
            if (seq) Builtin_SetObject(result, seq);
            return;
        default: return;
    }
}
#define READER(fn, r, name)                                \
    SB(fn)                                                 \
    {                                                      \
        UNUSED;                                            \
        ReadField<Read::r>(result, argc, args, name);      \
    }
READER(F_GetX, X, "layer_sequence_get_x")
READER(F_GetY, Y, "layer_sequence_get_y")
READER(F_GetXScale, XScale, "layer_sequence_get_xscale")
READER(F_GetYScale, YScale, "layer_sequence_get_yscale")
READER(F_GetAngle, Angle, "layer_sequence_get_angle")
READER(F_GetHeadPos, HeadPos, "layer_sequence_get_headpos")
READER(F_GetHeadDir, HeadDir, "layer_sequence_get_headdir")
READER(F_GetSpeedScale, SpeedScale, "layer_sequence_get_speedscale")
READER(F_GetLength, Length, "layer_sequence_get_length")
READER(F_GetSequence, Sequence, "layer_sequence_get_sequence")
READER(F_GetInstance, Instance, "layer_sequence_get_instance")
READER(F_IsPaused, Paused, "layer_sequence_is_paused")
READER(F_IsFinished, Finished, "layer_sequence_is_finished")
#undef READER

const BuiltinEntry kRows[] = {
    {"layer_sequence_create", F_Create, 4},
    {"layer_sequence_destroy", F_Destroy, 1},
    {"layer_sequence_exists", F_Exists, 2},
    {"layer_sequence_x", F_X, 2},
    {"layer_sequence_y", F_Y, 2},
    {"layer_sequence_xscale", F_XScale, 2},
    {"layer_sequence_yscale", F_YScale, 2},
    {"layer_sequence_angle", F_Angle, 2},
    {"layer_sequence_headpos", F_HeadPos, 2},
    {"layer_sequence_headdir", F_HeadDir, 2},
    {"layer_sequence_speedscale", F_SpeedScale, 2},
    {"layer_sequence_pause", F_Pause, 1},
    {"layer_sequence_play", F_Play, 1},
    {"layer_sequence_get_x", F_GetX, 1},
    {"layer_sequence_get_y", F_GetY, 1},
    {"layer_sequence_get_xscale", F_GetXScale, 1},
    {"layer_sequence_get_yscale", F_GetYScale, 1},
    {"layer_sequence_get_angle", F_GetAngle, 1},
    {"layer_sequence_get_headpos", F_GetHeadPos, 1},
    {"layer_sequence_get_headdir", F_GetHeadDir, 1},
    {"layer_sequence_get_speedscale", F_GetSpeedScale, 1},
    {"layer_sequence_get_length", F_GetLength, 1},
    {"layer_sequence_get_sequence", F_GetSequence, 1},
    {"layer_sequence_get_instance", F_GetInstance, 1},
    {"layer_sequence_is_paused", F_IsPaused, 1},
    {"layer_sequence_is_finished", F_IsFinished, 1},
    {"sequence_instance_exists", F_InstanceExists, 1},
};

}  // namespace

// Plain assignments, so a repeated call just sets the same hooks again.
void SequenceElements_Install()
{
    g_LayerSequenceHooks.build = BuildElement;
    g_LayerSequenceHooks.release = ReleaseElement;
    g_LayerSequenceHooks.draw = Sequence_DrawElement;
    g_WorldNeighbours.Sequence_Update = Sequence_UpdateRoom;
    g_WorldNeighbours.Sequence_PerformEvent = Sequence_PerformEvent;
    g_WorldNeighbours.Sequence_DispatchSpriteMessages = Sequence_DispatchSpriteMessages;
}

void SequenceElements_ProvideBuiltins()
{
    // Only the name and callback are passed on. The argument count in each row is not, which is
    // why the functions check argc themselves before touching args.
    for (const BuiltinEntry& row : kRows) Layer_ProvideBuiltin(row.name, row.callback);
}
