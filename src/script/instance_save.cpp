// The saved-game record of one instance, and the instance's debug dump.
// A record has no version and no length: the reader takes it field by field in the order
// the writer put it. A record is read whole into a staging copy before any field of the
// instance changes, so a truncated or corrupt one is refused without touching the game.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/console.h"
#include "script/arg_readers.h"
#include "script/builtin_variables.h"
#include "script/instance.h"
#include "script/struct_text.h"
#include "script/value_stream_io.h"
#include "script/variables.h"
#include "script/world_services.h"

namespace {

struct Cell {
    int id;
    RValue* value;
};

// Words of a record before its path part (31 fields, the alarms, the path flag) and of the
// path part.
constexpr int kRecordWords = 31 + INSTANCE_ALARM_COUNT + 1;
constexpr int kPathWords = 13;

int32_t AsI32(uint32_t w) { return static_cast<int32_t>(w); }

// Typed 4-byte float reads and writes take the float through a number value, which quiets a
// signalling NaN; words copied in runs are given the same treatment.
uint32_t QuietNaN(uint32_t w) {
    if ((w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0) w |= 0x00400000u;
    return w;
}

float AsF32(uint32_t w) {
    w = QuietNaN(w);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

uint32_t F32Word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return QuietNaN(w);
}

}  // namespace

bool CInstance::Serialise(IValueStream* b) {
    if (instFlags & INSTANCE_BBOX_DIRTY) ComputeBoundingBox(true);
    // The fixed part is words only, written in one run: fields, alarms, the path flag and
    // path words, the layer and the variable count.
    uint32_t w[kRecordWords + kPathWords + 2];
    int n = 0;
    auto I = [&w, &n](int32_t v) { w[n++] = static_cast<uint32_t>(v); };
    auto F = [&w, &n](float v) { w[n++] = F32Word(v); };
    I(id);
    w[n++] = instFlags;
    I(objectIndex);
    I(spriteIndex);
    for (float v : {imageIndex, imageSpeed, imageXScale, imageYScale, imageAngle, imageAlpha}) F(v);
    w[n++] = imageBlend;
    I(maskIndex);
    for (float v : {depth, x, y, xStart, yStart, xPrevious, yPrevious, direction, speed, friction, gravityDirection,
                    gravity, hspeed, vspeed, bbox[0], bbox[2], bbox[1], bbox[3]})
        F(v);
    I((instFlags & INSTANCE_PERSISTENT) ? 1 : 0);
    for (int32_t a : alarms) I(a);
    if (const PathTimelineState* p = pathTimeline) {
        I(1);
        I(p->pathIndex);
        for (float v : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation}) F(v);
        I(p->pathEndAction);
        F(p->pathStartX);
        F(p->pathStartY);
        I(p->timelineIndex);
        for (float v : {p->timelineValue, p->timelinePosition, p->timelineSpeed}) F(v);
    } else {
        I(0);
    }
    I(layerId);
    std::vector<Cell> cells;
    ForEachVariable([](void* user, int varId, RValue* cell) { static_cast<std::vector<Cell>*>(user)->push_back({varId, cell}); },
                    &cells);
    I(static_cast<int32_t>(cells.size()));
    if (!b->WriteWords(w, n)) return false;
    for (const Cell& c : cells) {
        const uint32_t idWord = static_cast<uint32_t>(c.id);
        if (!b->WriteWords(&idWord, 1) || !RValue_Serialise(c.value, b)) return false;
    }
    return true;
}

StagedVariables::~StagedVariables() {
    for (auto& v : items) RValue_Free(&v.second);
}

bool CInstance::ReadRecord(IValueStream* buffer, InstanceSaveRecord* out, StagedVariables* variables) {
    InstanceSaveRecord& s = *out;
    // The fixed part is words only: fields, alarms and the path flag, taken in one run.
    uint32_t w[kRecordWords + kPathWords + 2];
    if (!buffer->ReadWords(w, kRecordWords)) return false;
    s.id = AsI32(w[0]);
    s.flags = w[1];
    s.objectIndex = AsI32(w[2]);
    s.spriteIndex = AsI32(w[3]);
    // Fields 5 to 30 with the two integer ones (blend, mask) read in their places.
    for (int i = 0; i < 6; ++i) s.f5to30[i] = AsF32(w[4 + i]);
    s.blend = w[10];
    s.mask = AsI32(w[11]);
    for (int i = 6; i < 24; ++i) s.f5to30[i] = AsF32(w[6 + i]);
    s.persistent = AsI32(w[30]) >= 1;
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) s.alarms[i] = AsI32(w[31 + i]);
    s.hasPath = AsI32(w[kRecordWords - 1]) >= 1;
    // The path words when there are some, then the layer and the variable count.
    const int more = (s.hasPath ? kPathWords : 0) + 2;
    uint32_t* m = w + kRecordWords;
    if (!buffer->ReadWords(m, more)) return false;
    if (s.hasPath) {
        PathTimelineState& p = s.path;
        p.pathIndex = AsI32(m[0]);
        p.pathPosition = std::clamp(AsF32(m[1]), 0.0f, 1.0f);
        p.pathPositionPrevious = std::clamp(AsF32(m[2]), 0.0f, 1.0f);
        p.pathSpeed = AsF32(m[3]);
        p.pathScale = AsF32(m[4]);
        p.pathOrientation = AsF32(m[5]);
        p.pathEndAction = AsI32(m[6]);
        p.pathStartX = AsF32(m[7]);
        p.pathStartY = AsF32(m[8]);
        p.timelineIndex = AsI32(m[9]);
        p.timelineValue = AsF32(m[10]);
        p.timelinePosition = AsF32(m[11]);
        p.timelineSpeed = AsF32(m[12]);
        m += kPathWords;
    }
    s.layerId = AsI32(m[0]);
    const int32_t n = AsI32(m[1]);
    // Each variable takes at least its id and its value's kind word.
    if (n < 0 || n > buffer->BytesLeft() / 8) return false;
    auto& items = variables->items;
    const size_t first = items.size();
    // Grown geometrically: an exact reserve per record would copy the whole run each time.
    if (items.capacity() - first < static_cast<size_t>(n)) items.reserve(std::max(2 * items.capacity(), first + n));
    for (int32_t i = 0; i < n; ++i) {
        uint32_t idWord = 0;
        const bool idRead = buffer->ReadWords(&idWord, 1);
        const int32_t varId = AsI32(idWord);
        RValue v;
        RValue_SetUndefined(&v);
        if (!idRead || varId < 0 || !RValue_Deserialise(&v, buffer)) {
            for (size_t k = first; k < items.size(); ++k) RValue_Free(&items[k].second);
            items.resize(first);
            return false;
        }
        items.emplace_back(varId, v);
    }
    s.firstVariable = static_cast<uint32_t>(first);
    s.variableCount = static_cast<uint32_t>(n);
    return true;
}

void CInstance::ApplyRecord(const InstanceSaveRecord& s, StagedVariables* variables, bool addToObjectList) {
    // Layer filing and tree membership are this instance's own, whatever the saved word says.
    constexpr uint32_t kOwnFlags = INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE;
    // Neither the owning sequence instance nor its element is saved: an instance restored with
    // the sequence flags would be left to a track that no longer exists and never drawn.
    // (0x10000 marks an instance made by a sequence's instance track, which draws it.)
    constexpr uint32_t kSequenceFlags = 0x10000u | INSTANCE_IN_SEQUENCE;
    // An object change waits for the step's end, which files the instance as its new object's
    // and lets the mark go. A load files it so already, and no step list remembers it: restored,
    // the mark would never be let go and the instance would be left out of its object's count.
    constexpr uint32_t kStepFlags = INSTANCE_OBJECT_CHANGED;
    id = s.id;
    instFlags = (s.flags & ~kOwnFlags & ~kSequenceFlags & ~kStepFlags) | (instFlags & kOwnFlags);
    sequenceInstance = nullptr;
    SetObjectIndex(s.objectIndex, addToObjectList && !(s.flags & INSTANCE_DEACTIVATED));
    frameCountCache = -1.0f;
    spriteIndex = s.spriteIndex;
    imageIndex = s.f5to30[0];
    imageSpeed = s.f5to30[1];
    imageXScale = s.f5to30[2];
    imageYScale = s.f5to30[3];
    imageAngle = s.f5to30[4];
    imageAlpha = s.f5to30[5];
    imageBlend = s.blend;
    maskIndex = s.mask;
    float* fields[] = {&depth, &x, &y, &xStart, &yStart, &xPrevious, &yPrevious, &direction, &speed, &friction,
                       &gravityDirection, &gravity, &hspeed, &vspeed, &bbox[0], &bbox[2], &bbox[1], &bbox[3]};
    for (int i = 0; i < 18; ++i) *fields[i] = s.f5to30[6 + i];
    // The object assignment above sets flags of its own; the record's word is what was saved.
    instFlags = (s.flags & ~kOwnFlags & ~kSequenceFlags & ~kStepFlags) | (instFlags & kOwnFlags);
    if (s.persistent) instFlags |= INSTANCE_PERSISTENT;
    else instFlags &= ~INSTANCE_PERSISTENT;
    std::copy(s.alarms, s.alarms + INSTANCE_ALARM_COUNT, alarms);
    if (s.hasPath)
        if (PathTimelineState* p = PathState()) *p = s.path;
    layerId = s.layerId;
    std::pair<int32_t, RValue>* staged = variables->items.data() + s.firstVariable;
    ReserveVars(static_cast<int>(s.variableCount));
    GC_PushContainer(this);
    for (uint32_t i = 0; i < s.variableCount; ++i) {
        RValue* cell = GetOrAddSlot(staged[i].first);
        if (cell) RValue_Copy(cell, &staged[i].second);
    }
    GC_PopContainers(1);
    for (uint32_t i = 0; i < s.variableCount; ++i) {
        RValue_Free(&staged[i].second);
        RValue_SetUndefined(&staged[i].second);
    }
}

bool CInstance::Deserialise(IValueStream* buffer, bool addToObjectList) {
    InstanceSaveRecord record;
    StagedVariables variables;
    if (!ReadRecord(buffer, &record, &variables)) return false;
    ApplyRecord(record, &variables, addToObjectList);
    return true;
}

void CInstance::DebugDump(tagIConsole* c) {
    c->Output("i_id                   = %d\n", id);
    c->Output("i_spriteindex          = %d(%s)\n", spriteIndex, Sprite_GetName(spriteIndex));
    c->Output("i_imageindex           = %f\n", imageIndex);
    c->Output("i_imagespeed           = %f\n", imageSpeed);
    c->Output("i_imagescalex          = %f\n", imageXScale);
    c->Output("i_imagescaley          = %f\n", imageYScale);
    c->Output("i_imageangle           = %f\n", imageAngle);
    c->Output("i_imagealpha           = %f\n", imageAlpha);
    c->Output("i_imageblend           = %d\n", static_cast<int>(imageBlend));
    c->Output("i_maskindex            = %d\n", maskIndex);
    c->Output("i_depth                = %f\n", depth);
    c->Output("i_x                    = %f\n", x);
    c->Output("i_y                    = %f\n", y);
    c->Output("i_xstart               = %f\n", xStart);
    c->Output("i_ystart               = %f\n", yStart);
    c->Output("i_xprevious            = %f\n", xPrevious);
    c->Output("i_yprevious            = %f\n", yPrevious);
    c->Output("i_direction            = %f\n", direction);
    c->Output("i_speed                = %f\n", speed);
    c->Output("i_friction             = %f\n", friction);
    c->Output("i_gravitydir           = %f\n", gravityDirection);
    c->Output("i_gravity              = %f\n", gravity);
    c->Output("i_hspeed               = %f\n", hspeed);
    c->Output("i_vspeed               = %f\n", vspeed);
    c->Output("i_bbox.left            = %d\n", static_cast<int>(bbox[0]));
    c->Output("i_bbox.right           = %d\n", static_cast<int>(bbox[2]));
    c->Output("i_bbox.top             = %d\n", static_cast<int>(bbox[1]));
    c->Output("i_bbox.bottom          = %d\n", static_cast<int>(bbox[3]));
    c->Output("i_objindex             = %d\n", objectIndex);
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) c->Output("i_timer[%d]           = %d\n", i, alarms[i]);
    struct Ctx {
        tagIConsole* console;
    } ctx{c};
    // Variable ids here are already the name table's ids (100000 and up), so they name
    // their variables directly.
    ForEachVariable(
        [](void* user, int varId, RValue* cell) {
            if (RValue_Kind(cell) == VALUE_UNSET) return;
            tagIConsole* console = static_cast<Ctx*>(user)->console;
            console->Output("%s = ", Code_Variable_GetName(nullptr, 0, varId));
            Variable_DumpValue(console, cell);
            console->Output("\n");
        },
        &ctx);
}
