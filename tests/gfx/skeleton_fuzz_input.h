// One input through the skeleton readers: byte 0 chooses the reader (0 the skeleton JSON read
// against the shared one-page atlas, 1 the atlas text with the shared skeleton read against
// it, 2 a scrambled SPRT payload through a sprite's loader; other values wrap), the rest is
// that reader's bytes. Whatever is read is checked against the records' promises and then
// posed, sampled, bounded and clipped the way drawing does. Shared by the libFuzzer target and
// the deterministic mutation test. Test code only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "gfx/skeleton_clipper.h"
#include "gfx/skeleton_data.h"
#include "gfx/skeleton_fixture.h"
#include "gfx/skeleton_pose.h"
#include "gfx/skeleton_sprite.h"

enum class SkeletonInputResult { Refused, Read, Broken };
enum class SkeletonInputReader : uint8_t { Json = 0, Atlas = 1, Payload = 2 };

// Whether the atlas keeps its promise: every region on one of its pages.
inline bool SkeletonAtlas_WithinCounts(const SkAtlas& a)
{
    for (const SkAtlasRegion& r : a.regions)
        if (r.page < 0 || size_t(r.page) >= a.pages.size()) return false;
    return true;
}

// Whether a read skeleton keeps the reader's promises: parents before their children, every
// bone, slot, region, event and triangle index inside its table, vertex lists of the sizes
// their counts give, keys sorted by time with one value row, curve and name per key, draw
// orders that are orders of the slots.
inline bool SkeletonData_WithinCounts(const SkSkeletonData& d, const SkAtlas& atlas)
{
    const size_t bones = d.bones.size(), slots = d.slots.size();
    if (bones == 0 || d.bones[0].parent != -1) return false;
    for (size_t i = 1; i < bones; ++i)
        if (d.bones[i].parent < 0 || size_t(d.bones[i].parent) >= i) return false;
    for (const SkSlotData& s : d.slots)
        if (s.bone < 0 || size_t(s.bone) >= bones) return false;
    auto inAtlas = [&](const SkAtlasRegion* r) {
        return r && !atlas.regions.empty() && r >= atlas.regions.data() && r < atlas.regions.data() + atlas.regions.size();
    };
    bool defaultFound = d.defaultSkin == nullptr;
    for (const auto& skin : d.skins) {
        if (!skin) return false;
        defaultFound = defaultFound || skin.get() == d.defaultSkin;
        for (const SkSkin::Entry& e : skin->entries) {
            const SkAttachment* a = e.attachment.get();
            if (!a || e.slot < 0 || size_t(e.slot) >= slots) return false;
            if ((a->type == SkAttachmentType::Region || a->type == SkAttachmentType::Mesh) && !inAtlas(a->region))
                return false;
            if (a->type == SkAttachmentType::Region) continue;
            if (a->worldCount < 6 || a->worldCount % 2) return false;
            const size_t points = size_t(a->worldCount) / 2;
            if (!a->weighted) {
                if (a->vertices.size() != size_t(a->worldCount)) return false;
            } else {
                // Per point a bone count, then that many bone indices; three floats per bone.
                size_t at = 0, refs = 0;
                for (size_t p = 0; p < points; ++p) {
                    if (at >= a->bones.size()) return false;
                    const int32_t count = a->bones[at++];
                    if (count < 1 || size_t(count) > a->bones.size() - at) return false;
                    for (int32_t k = 0; k < count; ++k, ++at, ++refs)
                        if (a->bones[at] < 0 || size_t(a->bones[at]) >= bones) return false;
                }
                if (at != a->bones.size() || a->vertices.size() != refs * 3) return false;
            }
            if (a->type == SkAttachmentType::Mesh) {
                if (a->uvs.size() != size_t(a->worldCount) || a->triangles.size() % 3) return false;
                for (uint16_t t : a->triangles)
                    if (t >= points) return false;
            }
            if (a->type == SkAttachmentType::Clipping && (a->endSlot < -1 || a->endSlot >= int64_t(slots))) return false;
        }
    }
    if (!defaultFound) return false;
    for (const SkAnimation& anim : d.animations)
        for (const SkTimeline& t : anim.timelines) {
            const size_t keys = t.times.size();
            for (size_t k = 0; k < keys; ++k)
                if (!(t.times[k] >= 0) || (k && t.times[k] < t.times[k - 1]) || t.times[k] > anim.duration) return false;
            if (t.curves.size() != keys || t.stride < 0 || t.values.size() != keys * size_t(t.stride)) return false;
            switch (t.type) {
            case SkTimelineType::Rotate:
            case SkTimelineType::Translate:
            case SkTimelineType::Scale:
            case SkTimelineType::Shear:
                if (t.target < 0 || size_t(t.target) >= bones) return false;
                break;
            case SkTimelineType::Attachment:
                if (t.names.size() != keys) return false;
                [[fallthrough]];
            case SkTimelineType::Colour:
            case SkTimelineType::TwoColour:
                if (t.target < 0 || size_t(t.target) >= slots) return false;
                break;
            case SkTimelineType::Event:
                if (t.events.size() != keys || t.eventInts.size() != keys || t.eventFloats.size() != keys ||
                    t.eventStrings.size() != keys)
                    return false;
                for (int e : t.events)
                    if (e < 0 || size_t(e) >= d.events.size()) return false;
                break;
            case SkTimelineType::DrawOrder:
                if (t.orders.size() != keys) return false;
                for (const std::vector<int>& order : t.orders) {
                    if (order.empty()) continue;
                    if (order.size() != slots) return false;
                    std::vector<bool> seen(slots, false);
                    for (int s : order) {
                        if (s < 0 || size_t(s) >= slots || seen[size_t(s)]) return false;
                        seen[size_t(s)] = true;
                    }
                }
                break;
            default: return false;
            }
        }
    return true;
}

// Everything a read skeleton allows: every animation set (crossfading from the one before),
// stepped both ways with events and applied, world transforms, world vertices of every skin's
// attachments, bounds and their tests, and the drawing walk in draw order with clipping.
inline void SkeletonData_Exercise(const SkSkeletonData& d)
{
    SkSkeleton sk(&d);
    SkStateData mixes(&d);
    mixes.defaultMix = 0.25f;
    SkAnimationState state(&mixes);
    int events = 0;
    state.listener = [&](const SkFiredEvent&) { ++events; };
    for (const SkAnimation& a : d.animations) {
        state.SetAnimation(0, &a, true);
        for (float step : {0.3f, 0.7f, -0.2f, 5.0f}) {
            state.Update(step);
            state.Apply(&sk);
            sk.UpdateWorldTransform();
        }
    }
    std::vector<float> world;
    for (const auto& skin : d.skins) {
        sk.SetSkin(skin.get());
        sk.SetSlotsToSetup();
        for (const SkSkin::Entry& e : skin->entries)
            SkAttachment_WorldVertices(sk, sk.slots[size_t(e.slot)], *e.attachment, &world);
    }
    SkBounds b;
    b.Update(sk);
    (void)b.ContainsPoint(1, 1);
    (void)b.IntersectsSegment(0, 0, 10, 10);
    // What drawing does with each slot's current attachment.
    SkClipper clipper;
    static const uint16_t kQuad[] = {0, 1, 2, 2, 3, 0};
    for (int index : sk.drawOrder) {
        const SkSlot& slot = sk.slots[size_t(index)];
        if (const SkAttachment* a = slot.attachment) {
            if (a->type == SkAttachmentType::Clipping) {
                clipper.ClipStart(sk, slot, *a);
            } else if (a->type == SkAttachmentType::Region || a->type == SkAttachmentType::Mesh) {
                SkAttachment_WorldVertices(sk, slot, *a, &world);
                const bool region = a->type == SkAttachmentType::Region;
                if (clipper.IsClipping())
                    clipper.ClipTriangles(world.data(), region ? a->uvs4 : a->uvs.data(), region ? kQuad : a->triangles.data(),
                                          region ? 6 : int(a->triangles.size()));
            }
        }
        clipper.ClipEndSlot(index);
    }
    clipper.ClipEnd();
}

// The reader's answer for the input: a refusal must say why, a read record must keep its
// promises, a sprite's loader must agree with what it kept.
inline SkeletonInputResult Skeleton_RunInput(const uint8_t* data, size_t size)
{
    if (!data || size == 0) return SkeletonInputResult::Refused;
    const auto reader = static_cast<SkeletonInputReader>(data[0] % 3);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    std::string why;
    if (reader == SkeletonInputReader::Json || reader == SkeletonInputReader::Atlas) {
        SkAtlas atlas;
        const char* atlasText = reader == SkeletonInputReader::Atlas ? text : kAtlas;
        const size_t atlasLength = reader == SkeletonInputReader::Atlas ? length : std::strlen(kAtlas);
        if (!SkAtlas_Parse(atlasText, atlasLength, &atlas, &why)) {
            if (reader == SkeletonInputReader::Json) return SkeletonInputResult::Broken;  // the shared atlas
            return why.empty() ? SkeletonInputResult::Broken : SkeletonInputResult::Refused;
        }
        if (!SkeletonAtlas_WithinCounts(atlas)) return SkeletonInputResult::Broken;
        const char* json = reader == SkeletonInputReader::Json ? text : kJson;
        const size_t jsonLength = reader == SkeletonInputReader::Json ? length : std::strlen(kJson);
        why.clear();
        std::unique_ptr<SkSkeletonData> d = SkSkeletonData_Read(json, jsonLength, atlas, &why);
        if (!d) return why.empty() ? SkeletonInputResult::Broken : SkeletonInputResult::Refused;
        if (!SkeletonData_WithinCounts(*d, atlas)) return SkeletonInputResult::Broken;
        SkeletonData_Exercise(*d);
        return SkeletonInputResult::Read;
    }
    CSprite sprite;
    sprite.kind = SPRITE_SKELETON;
    const bool loaded = Skeleton_LoadPayload(&sprite, data + 1, length, 0);
    CSkeletonSprite* s = Skeleton_Of(&sprite);
    if (!s || loaded != Skeleton_IsValid(s)) return SkeletonInputResult::Broken;
    if (!loaded) return s->error.empty() ? SkeletonInputResult::Broken : SkeletonInputResult::Refused;
    if (!SkeletonAtlas_WithinCounts(s->atlas) || !SkeletonData_WithinCounts(*s->data, s->atlas) ||
        Skeleton_GetPageCount(s) < 1)
        return SkeletonInputResult::Broken;
    SkeletonData_Exercise(*s->data);
    return SkeletonInputResult::Read;
}
