/*
 * Reads and edits skeleton instances for callers that hold names, map handles and list handles.
 * Names are resolved through the shared skeleton data, and the result is read from or written to
 * the instance's own arrays. Operations that need geometry first bring the world transforms up to
 * date, because Skeleton_Pose can return early without doing so. One-off draws, and point tests
 * given no instance, work on a temporary one posed without an owner and dropped on return. Edits
 * of setup values and of the chosen animation set needsPose, which defeats the unchanged-pose
 * shortcut.
 */
#include "gfx/skeleton_query.h"

#include <cmath>
#include <memory>

#include "assets/asset_draw.h"
#include "core/console.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "gfx/primitives.h"
#include "gfx/texture_registry.h"
#include "script/value.h"

namespace {

constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;

// Gives a pointer into the instance's own bones array, so callers can recover the bone's index by
// subtracting bones.data(). Null for a missing instance or skeleton, a null name or an unknown
// bone.
SkBone* FindBone(CSkeletonInstance* in, const char* name)
{
    if (!in || !in->skeleton || !name) return nullptr;
    const int b = in->skeleton->data->FindBone(name);
    return b >= 0 ? &in->skeleton->bones[static_cast<size_t>(b)] : nullptr;
}

int FindSlotIndex(const CSkeletonInstance* in, const char* name)
{
    return in && in->skeleton && name ? in->skeleton->data->FindSlot(name) : -1;
}

// The map's value for a text key as a real; false when the key is absent (lock held).
bool MapReal(CDS_Map* map, const char* key, float* out)
{
    RValue k;
    RValue_InitString(&k, key);
    DsMapNode* node = map->FindEntry(&k);
    RValue_Free(&k);
    if (!node) return false;
    const double v = RValue_ToReal(&node->value);
    // Infinity and NaN count as absent, and the caller's float keeps its old value, which is what
    // lets the setters pass a bone's field directly as the output.
    if (!std::isfinite(v)) return false;
    *out = static_cast<float>(v);
    return true;
}

void AddSlotMap(int list, const std::string& name, const std::string& bone, const SkAttachment* attachment,
                const std::string& setupName)
{
    // A live attachment's name wins, then the setup name, then "(none)". The text is a named local
    // because the pair below holds only a pointer to it.
    const std::string shown = attachment ? attachment->name : (setupName.empty() ? "(none)" : setupName);
    const DsMapPair pairs[] = {{"name", 0, name.c_str()}, {"bone", 0, bone.c_str()}, {"attachment", 0, shown.c_str()}};
    const int map = DsMap_CreateFromPairs(pairs, 3);
    if (map >= 0) DsList_AddMap(list, map);
}

// The side of (px, py) to the edge (xa, ya)-(xb, yb).
float Side(float xa, float ya, float xb, float yb, float px, float py)
{
    // A cross product whose sign tells the side. For the edge (0,0)-(10,0) and the point (5,5) it
    // is 0*5 - 10*5 = -50; for (5,-5) it is 50, and on the line it is 0.
    return (yb - ya) * (px - xa) - (xb - xa) * (py - ya);
}

// World vertices go into the caller's buffer, so one vector serves a whole pass over the slots.
// The point must lie strictly on one side of the edges: a point on an edge is outside, and so is a
// NaN coordinate, because the comparisons are then false.
bool AttachmentContains(const SkSkeleton& sk, const SkSlot& slot, const SkAttachment& att, float px, float py,
                        std::vector<float>* world)
{
    SkAttachment_WorldVertices(sk, slot, att, world);
    const std::vector<float>& w = *world;
    switch (att.type) {
    case SkAttachmentType::Region: {
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            if (!(Side(w[2 * i], w[2 * i + 1], w[2 * j], w[2 * j + 1], px, py) < 0)) return false;
        }
        return true;
    }
    case SkAttachmentType::BoundingBox: {
        const size_t n = w.size() / 2;
        // Fewer than three points enclose no area; without this test an empty polygon would pass
        // the loop and contain any point.
        if (n < 3) return false;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            // Bounding polygons use the opposite sign to regions and mesh triangles, so the tests
            // cannot be merged without also flipping the comparison.
            if (!(Side(w[2 * i], w[2 * i + 1], w[2 * j], w[2 * j + 1], px, py) > 0)) return false;
        }
        return true;
    }
    case SkAttachmentType::Mesh: {
        for (size_t t = 0; t + 2 < att.triangles.size(); t += 3) {
            const size_t a = att.triangles[t], b = att.triangles[t + 1], c = att.triangles[t + 2];
            // Skips a triangle whose largest index has no vertex: index 7 reads w[14] and w[15],
            // so it needs at least 16 floats.
            if (2 * std::max({a, b, c}) + 1 >= w.size()) continue;
            if (Side(w[2 * a], w[2 * a + 1], w[2 * b], w[2 * b + 1], px, py) < 0 &&
                Side(w[2 * b], w[2 * b + 1], w[2 * c], w[2 * c + 1], px, py) < 0 &&
                Side(w[2 * c], w[2 * c + 1], w[2 * a], w[2 * a + 1], px, py) < 0)
                return true;
        }
        return false;
    }
    default: return false;
    }
}

}  // namespace

void Skeleton_ChooseDrawAnimation(CSkeletonInstance* in, const char* animation, const char* skin)
{
    if (!in || !in->skeleton) return;
    if (animation) {
        if (Skeleton_GetTrackAnimation(in, 0) != animation) Skeleton_SetAnimation(in, animation);
    } else if (!in->skeleton->data->animations.empty()) {
        Skeleton_SetAnimation(in, nullptr);
    }
    Skeleton_SetSkin(in, skin);
    // Set even when nothing changed, so that the next Skeleton_Pose applies the animation again
    // rather than take its unchanged-pose exit.
    in->needsPose = true;
}

// ---- bones and slots ---------------------------------------------------------------------------

bool Skeleton_GetBoneData(CSkeletonInstance* in, const char* name, int map)
{
    SkBone* bone = FindBone(in, name);
    if (!bone) return false;
    const SkBoneData& d = *bone->data;
    // A root bone has parent -1 and is stored with an empty "parent", whereas
    // Skeleton_GetBoneState leaves that key out.
    const std::string parent = d.parent >= 0 ? in->skeleton->boneSetup[static_cast<size_t>(d.parent)].name : "";
    DsLockGuard lock;
    // The return value reports the bone, not the map: a dead handle still gives true, with nothing
    // written.
    if (!DsMap_Get(map)) return true;
    DsMap_Clear(map);
    DsMap_AddReal(map, "length", d.length);
    DsMap_AddReal(map, "x", d.x);
    DsMap_AddReal(map, "y", d.y);
    DsMap_AddReal(map, "angle", d.rotation);
    DsMap_AddReal(map, "xscale", d.scaleX);
    DsMap_AddReal(map, "yscale", d.scaleY);
    DsMap_AddString(map, "parent", parent.c_str());
    return true;
}

bool Skeleton_SetBoneData(CSkeletonInstance* in, const char* name, int map)
{
    SkBone* bone = FindBone(in, name);
    if (!bone) return false;
    // The setup array runs parallel to bones, so the pointer's offset is the index in both.
    SkBoneData& d = in->skeleton->boneSetup[static_cast<size_t>(bone - in->skeleton->bones.data())];
    DsLockGuard lock;
    CDS_Map* m = DsMap_Get(map);
    if (!m) return true;
    // Keys missing from the map leave their fields as they were, so a map holding only "angle"
    // changes only the rotation.
    MapReal(m, "length", &d.length);
    MapReal(m, "x", &d.x);
    MapReal(m, "y", &d.y);
    MapReal(m, "angle", &d.rotation);
    MapReal(m, "xscale", &d.scaleX);
    MapReal(m, "yscale", &d.scaleY);
    in->needsPose = true;
    return true;
}

bool Skeleton_GetBoneState(CSkeletonInstance* in, const char* name, int map)
{
    SkBone* bone = FindBone(in, name);
    if (!bone) return false;
    DsLockGuard lock;
    if (!DsMap_Get(map)) return true;
    DsMap_Clear(map);
    const SkBone& b = *bone;
    DsMap_AddReal(map, "x", b.x);
    DsMap_AddReal(map, "y", b.y);
    DsMap_AddReal(map, "angle", b.rotation);
    DsMap_AddReal(map, "xscale", b.scaleX);
    DsMap_AddReal(map, "yscale", b.scaleY);
    DsMap_AddReal(map, "worldX", b.worldX);
    DsMap_AddReal(map, "worldY", b.worldY);
    // The columns (a, c) and (b, d) are the bone's world x and y axes: their directions give the
    // angles and their lengths the scales. With a = 3 and c = 4 the x scale is 5 and the angle
    // about 53.13 degrees.
    DsMap_AddReal(map, "worldAngleX", std::atan2(b.c, b.a) * kRadDeg);
    DsMap_AddReal(map, "worldAngleY", std::atan2(b.d, b.b) * kRadDeg);
    DsMap_AddReal(map, "worldScaleX", std::sqrt(b.a * b.a + b.c * b.c));
    DsMap_AddReal(map, "worldScaleY", std::sqrt(b.b * b.b + b.d * b.d));
    DsMap_AddReal(map, "appliedAngle", b.rotation);
    if (b.parent >= 0) DsMap_AddString(map, "parent", in->skeleton->bones[static_cast<size_t>(b.parent)].data->name.c_str());
    return true;
}

bool Skeleton_SetBoneState(CSkeletonInstance* in, const char* name, int map)
{
    SkBone* bone = FindBone(in, name);
    if (!bone) return false;
    DsLockGuard lock;
    CDS_Map* m = DsMap_Get(map);
    if (!m) return true;
    // needsPose is left alone here, unlike in Skeleton_SetBoneData. An owner's animation update
    // event can therefore move bones, and Skeleton_PoseOwned goes straight on to the world
    // transforms with these values in place.
    MapReal(m, "angle", &bone->rotation);
    MapReal(m, "xscale", &bone->scaleX);
    MapReal(m, "yscale", &bone->scaleY);
    float wx = bone->worldX, wy = bone->worldY;
    MapReal(m, "worldX", &wx);
    MapReal(m, "worldY", &wy);
    // A map filled by Skeleton_GetBoneState holds local and world values together, so the two
    // cases must be told apart. If only "x" was edited, the world values still match and the local
    // one is taken; if "worldX" went from 100 to 120, the stale "x" is ignored. Absent world keys
    // read as no change.
    if (std::fabs(wx - bone->worldX) <= 0.01f && std::fabs(wy - bone->worldY) <= 0.01f) {
        MapReal(m, "x", &bone->x);
        MapReal(m, "y", &bone->y);
    } else {
        const int index = static_cast<int>(bone - in->skeleton->bones.data());
        float lx = bone->x, ly = bone->y;
        in->skeleton->WorldToParent(index, wx, wy, &lx, &ly);
        if (std::isfinite(lx) && std::isfinite(ly)) {
            bone->x = lx;
            bone->y = ly;
        }
    }
    return true;
}

bool Skeleton_GetSlotData(const CSkeletonSprite* s, int list)
{
    if (!Skeleton_IsValid(s) || !DsList_Get(list)) return false;
    const SkSkeletonData& d = *s->data;
    for (const SkSlotData& slot : d.slots)
        AddSlotMap(list, slot.name, d.bones[static_cast<size_t>(slot.bone)].name, nullptr, slot.attachment);
    return true;
}

bool Skeleton_GetSlotDataInstance(CSkeletonInstance* in, int list)
{
    if (!in || !in->skeleton || !DsList_Get(list)) return false;
    const SkSkeleton& sk = *in->skeleton;
    // The empty setup name makes a slot emptied at run time show "(none)" rather than its setup
    // attachment.
    for (const SkSlot& slot : sk.slots)
        AddSlotMap(list, slot.data->name, sk.data->bones[static_cast<size_t>(slot.data->bone)].name, slot.attachment, "");
    return true;
}

// ---- bounds and events -------------------------------------------------------------------------

bool Skeleton_GetMinMax(CSkeletonInstance* in, float out[4])
{
    if (!in || !in->skeleton) return false;
    in->skeleton->UpdateWorldTransform();
    in->bounds.Update(*in->skeleton);
    if (in->bounds.polygons.empty()) return false;
    out[0] = in->bounds.minX;
    out[1] = in->bounds.minY;
    out[2] = in->bounds.maxX;
    out[3] = in->bounds.maxY;
    return true;
}

bool Skeleton_GetBounds(CSkeletonInstance* in, int index, std::string* name, std::vector<float>* points)
{
    if (!in || !in->skeleton) return false;
    in->skeleton->UpdateWorldTransform();
    in->bounds.Update(*in->skeleton);
    if (index < 0 || static_cast<size_t>(index) >= in->bounds.polygons.size()) return false;
    const SkBounds::Polygon& p = in->bounds.polygons[static_cast<size_t>(index)];
    *name = p.name;
    *points = p.points;
    return true;
}

std::vector<float> Skeleton_GetEventFrames(CSkeletonInstance* in, const char* animation, const char* event, float fps)
{
    std::vector<float> frames;
    if (!in || !in->skeleton || !animation || !event) return frames;
    const SkAnimation* a = in->skeleton->data->FindAnimation(animation);
    if (!a) {
        g_ErrorConsole->Output("WARNING: Could not find animation \"%s\"\n", animation);
        return frames;
    }
    if (a->timelines.empty()) {
        g_ErrorConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animation);
        return frames;
    }
    const SkTimeline* events = nullptr;
    for (const SkTimeline& t : a->timelines)
        if (t.type == SkTimelineType::Event) {
            events = &t;
            break;
        }
    if (!events) {
        g_ErrorConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animation);
        return frames;
    }
    const std::vector<SkEventData>& data = in->skeleton->data->events;
    // Times and event indices are parallel arrays, and the shorter one ends the walk. A key at 0.5
    // seconds gives frame 15 at 30 fps; the frames are neither rounded nor wrapped.
    for (size_t k = 0; k < events->times.size() && k < events->events.size(); ++k) {
        const int e = events->events[k];
        if (e >= 0 && static_cast<size_t>(e) < data.size() && data[static_cast<size_t>(e)].name == event)
            frames.push_back(fps * events->times[k]);
    }
    if (frames.empty())
        g_ErrorConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event, animation);
    return frames;
}

// ---- slots at a point ----------------------------------------------------------------------------

void Skeleton_FindSlotsAtPoint(CSkeletonSprite* s, CSkeletonInstance* in, const char* animation, const char* skin,
                               float frame, float x, float y, float xscale, float yscale, float angle, float fps,
                               float px, float py, int list)
{
    // Cleared before any return, so a failure below leaves an empty list and not the previous
    // answer.
    DsList_Clear(list);
    std::unique_ptr<CSkeletonInstance> temporary;
    if (in && in->skeleton) {
        // A given instance is changed by the query: the named animation and skin stay set after
        // the call.
        if (animation) Skeleton_SetAnimation(in, animation);
        if (skin) Skeleton_SetSkin(in, skin);
    } else {
        if (!Skeleton_IsValid(s)) return;
        temporary.reset(Skeleton_InstanceCreate(s));
        in = temporary.get();
        if (!in->skeleton) return;
        Skeleton_ChooseDrawAnimation(in, animation, skin);
    }
    Skeleton_Pose(in, frame, x, y, xscale, yscale, angle, fps);
    // Needed even after Skeleton_Pose, which returns before this step when the arguments and state
    // are unchanged and no owner is given.
    in->skeleton->UpdateWorldTransform();
    const SkSkeleton& sk = *in->skeleton;
    std::vector<float> world;
    std::vector<const std::string*> matched;
    for (int index : sk.drawOrder) {
        const SkSlot& slot = sk.slots[static_cast<size_t>(index)];
        if (slot.attachment && AttachmentContains(sk, slot, *slot.attachment, px, py, &world))
            matched.push_back(&slot.data->name);
    }
    CDS_List* l = DsList_Get(list);
    if (!l) return;
    DsLockGuard lock;
    // The draw order runs from back to front, so reading the matches in reverse puts the topmost
    // slot first.
    for (auto it = matched.rbegin(); it != matched.rend(); ++it) {
        RValue v;
        RValue_InitString(&v, (*it)->c_str());
        l->Add(&v);
        RValue_Free(&v);
    }
}

// ---- attachments ---------------------------------------------------------------------------------

bool Skeleton_FindAttachment(CSkeletonInstance* in, const char* slotName, const char* name)
{
    const int slot = FindSlotIndex(in, slotName);
    if (slot < 0 || !name) return false;
    for (const auto& skin : in->skeleton->data->skins)
        if (skin->Find(slot, name)) return true;
    // Created attachments belong to no slot, so a match by name counts whichever slot was asked
    // about; the slot must still exist.
    for (const CSkeletonInstance::Created& c : in->created)
        if (c.attachment->name == name) return true;
    return false;
}

void Skeleton_SetAttachment(CSkeletonInstance* in, const char* slotName, const char* name, bool createdOnly)
{
    if (!in || !in->skeleton) {
        g_ErrorConsole->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                               name ? name : "", slotName ? slotName : "");
        return;
    }
    SkSkeleton& sk = *in->skeleton;
    // A skin is required even to empty a slot or to use a created attachment.
    if (!sk.skin) {
        g_ErrorConsole->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                               name ? name : "", slotName ? slotName : "");
        return;
    }
    const int slot = FindSlotIndex(in, slotName);
    if (slot < 0) return;
    SkSlot& target = sk.slots[static_cast<size_t>(slot)];
    if (!name) {
        target.attachment = nullptr;
        return;
    }
    const SkAttachment* found = nullptr;
    if (!createdOnly) {
        found = sk.skin->Find(slot, name);
        // The remaining skins are tried in stored order; the current one is skipped because it has
        // just been searched.
        for (size_t k = 0; !found && k < sk.data->skins.size(); ++k)
            if (sk.data->skins[k].get() != sk.skin) found = sk.data->skins[k]->Find(slot, name);
    }
    for (size_t k = 0; !found && k < in->created.size(); ++k)
        if (in->created[k].attachment->name == name) found = in->created[k].attachment.get();
    if (found) target.attachment = found;
}

void Skeleton_CreateSpriteAttachment(CSkeletonInstance* in, const char* name, CSprite* sprite, int frame,
                                     float xOffset, float yOffset, float xscale, float yscale, float angle,
                                     int colour, float alpha)
{
    if (!in || !in->skeleton || !sprite || !name) return;
    const char* spriteName = sprite->name ? sprite->name : "";
    const size_t count = sprite->pageEntries.size();
    // Frame numbers past the end wrap: frame 7 of a five-frame sprite takes entry 2. A sprite
    // without entries gives null instead of a division by zero.
    const TPageEntry* e = count ? sprite->pageEntries[static_cast<size_t>(frame) % count] : nullptr;
    TextureEntry* texture = e ? Texture_GetEntry(e->texture) : nullptr;
    if (!e || !texture || texture->width <= 0 || texture->height <= 0) {
        g_DebugConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    if (e->w != sprite->width || e->h != sprite->height)
        g_ErrorConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", spriteName);
    const float tw = texture->width, th = texture->height;
    CSkeletonInstance::Created c;
    c.region = std::make_unique<SkAtlasRegion>();
    SkAtlasRegion& r = *c.region;
    r.name = spriteName;
    r.x = e->x;
    r.y = e->y;
    r.width = r.originalWidth = e->w;
    r.height = r.originalHeight = e->h;
    // Page pixels become fractions of the texture: x = 64 and w = 32 on a 256-wide page give u =
    // 0.25 and u2 = 0.375. tw and th are floats, so the division keeps its fraction.
    r.u = e->x / tw;
    r.v = e->y / th;
    r.u2 = (e->x + e->w) / tw;
    r.v2 = (e->y + e->h) / th;
    c.attachment = std::make_unique<SkAttachment>();
    SkAttachment& a = *c.attachment;
    a.name = name;
    // The attachment holds a bare pointer to the region. Both are separate heap objects kept in
    // one Created record, so the pointer stays good when the record is moved into the vector.
    a.region = c.region.get();
    a.texture = e->texture;
    a.width = e->w;
    a.height = e->h;
    a.x = xOffset - e->x_offset;
    a.y = yOffset - e->y_offset;
    a.scaleX = xscale;
    a.scaleY = yscale;
    a.rotation = angle;
    a.colour = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                static_cast<float>((colour >> 16) & 0xFF) / 255.0f, alpha};
    a.UpdateRegion();
    in->created.push_back(std::move(c));
}

// ---- drawing -------------------------------------------------------------------------------------

void Skeleton_DrawBounds(const SkBounds& b)
{
    GR_DrawLine(b.minX, b.minY, b.minX, b.maxY);
    GR_DrawLine(b.minX, b.maxY, b.maxX, b.maxY);
    GR_DrawLine(b.maxX, b.maxY, b.maxX, b.minY);
    GR_DrawLine(b.maxX, b.minY, b.minX, b.minY);
    for (const SkBounds::Polygon& p : b.polygons) {
        const size_t n = p.points.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            GR_DrawLine(p.points[2 * i], p.points[2 * i + 1], p.points[2 * j], p.points[2 * j + 1]);
        }
    }
}

void Skeleton_DrawInstance(CSkeletonInstance* source, const char* animation, const char* skin, float frame, float x,
                           float y, float xscale, float yscale, float angle, int colour, float alpha, float fps)
{
    if (!source || !source->skeleton) return;
    std::unique_ptr<CSkeletonInstance> clone(Skeleton_InstanceClone(source));
    if (!clone || !clone->skeleton) return;
    if (animation && Skeleton_SetAnimation(clone.get(), animation)) clone->needsPose = true;
    Skeleton_SetSkin(clone.get(), skin);
    // The clone starts with needsPose false and the source's last pose arguments, so without this
    // an identical draw would keep the old pose despite a new animation or skin.
    clone->needsPose = true;
    Skeleton_Pose(clone.get(), frame, x, y, xscale, yscale, angle, fps);
    // Setting the skin and posing may have changed what the slots show. Empty slots of the source
    // are emptied again; a run-time attachment is found by name among the clone's own copies, and
    // a name not found there leaves the slot as posed.
    for (size_t i = 0; i < source->skeleton->slots.size(); ++i) {
        const SkSlot& from = source->skeleton->slots[i];
        const char* slotName = from.data->name.c_str();
        if (!from.attachment)
            Skeleton_SetAttachment(clone.get(), slotName, nullptr, true);
        else
            Skeleton_SetAttachment(clone.get(), slotName, from.attachment->name.c_str(), true);
    }
    Skeleton_Render(clone->sprite, *clone->skeleton, colour, alpha);
}

void Skeleton_DrawCollision(CSprite* sprite, const char* animation, float frame, float x, float y, float xscale,
                            float yscale, float angle)
{
    CSkeletonSprite* s = Skeleton_Of(sprite);
    if (!Skeleton_IsValid(s)) return;
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(s));
    if (!in->skeleton) return;
    Skeleton_ChooseDrawAnimation(in.get(), animation, nullptr);
    Skeleton_Pose(in.get(), frame, x, y, xscale, yscale, angle, Skeleton_FramesPerSecond(sprite));
    Skeleton_DrawBounds(in->bounds);
}
