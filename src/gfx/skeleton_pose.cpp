/*
 * Samples animation timelines into local bone values and slot state, composes those into world
 * matrices, and derives attachment vertices, hit polygons and events from the result. In a normal
 * frame SkAnimationState::Update advances the track clocks and reports events, Apply writes the
 * pose, and UpdateWorldTransform turns it into matrices. SkBounds::Update and
 * SkAttachment_WorldVertices read those matrices, so called earlier they still see the previous
 * pose. Bones, slots and attachments refer to each other by index or raw pointer, so the skeleton
 * data has to outlive everything built on it.
 */
#include "gfx/skeleton_pose.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;
// Passes of a looping animation a single step reports events for: a larger step (a huge
// frame jump) reports the last ones only, so a step cannot loop without end.
constexpr int kMaxEventPasses = 64;

}  // namespace

// ---- skeleton -------------------------------------------------------------------------------

void SkBone::SetToSetup()
{
    x = data->x;
    y = data->y;
    rotation = data->rotation;
    scaleX = data->scaleX;
    scaleY = data->scaleY;
    shearX = data->shearX;
    shearY = data->shearY;
}

SkSkeleton::SkSkeleton(const SkSkeletonData* d) : data(d), boneSetup(d->bones)
{
    bones.resize(d->bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        // The pointer leads into boneSetup's own storage, so growing or reassigning that vector
        // later means setting these pointers again, as CopyPoseFrom does.
        bones[i].data = &boneSetup[i];
        bones[i].parent = d->bones[i].parent;
    }
    slots.resize(d->slots.size());
    for (size_t i = 0; i < slots.size(); ++i) slots[i].data = &d->slots[i];
    SetBonesToSetup();
    SetSlotsToSetup();
}

void SkSkeleton::CopyPoseFrom(const SkSkeleton& o)
{
    // Two skeletons match only when they share the same data object. Otherwise the bone counts and
    // slot indices copied below could disagree with this skeleton's slots.
    if (o.data != data) return;
    boneSetup = o.boneSetup;
    bones = o.bones;
    // The copied bones still point into the other skeleton's boneSetup. Without this step they
    // would follow that skeleton's setup changes and dangle once it is destroyed. Slots and skin
    // are not copied and keep their own values.
    for (size_t i = 0; i < bones.size(); ++i) bones[i].data = &boneSetup[i];
    drawOrder = o.drawOrder;
    x = o.x;
    y = o.y;
    scaleX = o.scaleX;
    scaleY = o.scaleY;
    colour = o.colour;
}

void SkSkeleton::SetBonesToSetup()
{
    for (SkBone& b : bones) b.SetToSetup();
}

void SkSkeleton::SetSlotsToSetup()
{
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        SkSlot& s = slots[i];
        drawOrder[i] = static_cast<int>(i);
        s.colour = s.data->colour;
        s.dark = s.data->dark;
        // An empty setup name means the slot starts with nothing attached. Other names are looked
        // up through the current skin, so calling this after SetSkin is what brings the new skin's
        // setup attachments in.
        s.attachment = s.data->attachment.empty() ? nullptr : GetAttachment(static_cast<int>(i), s.data->attachment);
    }
}

bool SkSkeleton::SetSkin(const std::string& name)
{
    const SkSkin* s = data->FindSkin(name);
    if (!s) return false;
    SetSkin(s);
    return true;
}

// Only the lookup changes here: slots keep the attachments they hold until SetSlotsToSetup runs or
// an attachment timeline resolves a name again.
void SkSkeleton::SetSkin(const SkSkin* s) { skin = s; }

const SkAttachment* SkSkeleton::GetAttachment(int slot, const std::string& name) const
{
    if (skin)
        if (const SkAttachment* a = skin->Find(slot, name)) return a;
    return data->defaultSkin ? data->defaultSkin->Find(slot, name) : nullptr;
}

// Computes each bone's matrix in one forward pass, where world x is a * px + b * py + worldX and
// world y is c * px + d * py + worldY. A parent must come before its children in the bones vector,
// because a child reads the parent's matrix as finished in this same pass; in the other order it
// would use the one from the previous call.
void SkSkeleton::UpdateWorldTransform()
{
    // y-down: the root's y axis is flipped, so the data's y-up poses show upright on screen.
    const float sx = scaleX, sy = -scaleY;
    for (SkBone& bone : bones) {
        const float rx = (bone.rotation + bone.shearX) * kDegRad;
        const float ry = (bone.rotation + 90 + bone.shearY) * kDegRad;
        if (bone.parent < 0) {
            // The skeleton's scale enters at the root, sx on the x row and sy on the y row. With
            // no rotation and all scales 1 this gives a = 1 and d = -1, so the local point (10,
            // 20) lands at (10, -20) from the root's world position.
            bone.a = std::cos(rx) * bone.scaleX * sx;
            bone.b = std::cos(ry) * bone.scaleY * sx;
            bone.c = std::sin(rx) * bone.scaleX * sy;
            bone.d = std::sin(ry) * bone.scaleY * sy;
            bone.worldX = bone.x * sx + x;
            bone.worldY = bone.y * sy + y;
            continue;
        }
        const SkBone& p = bones[static_cast<size_t>(bone.parent)];
        float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
        // The position goes through the parent's full matrix in every transform mode; the modes
        // below differ only in what a, b, c and d inherit.
        bone.worldX = pa * bone.x + pb * bone.y + p.worldX;
        bone.worldY = pc * bone.x + pd * bone.y + p.worldY;
        float la, lb, lc, ld;
        switch (bone.data->transform) {
        case SkTransformMode::Normal:
            la = std::cos(rx) * bone.scaleX;
            lb = std::cos(ry) * bone.scaleY;
            lc = std::sin(rx) * bone.scaleX;
            ld = std::sin(ry) * bone.scaleY;
            bone.a = pa * la + pb * lc;
            bone.b = pa * lb + pb * ld;
            bone.c = pc * la + pd * lc;
            bone.d = pc * lb + pd * ld;
            continue;
        case SkTransformMode::OnlyTranslation:
            bone.a = std::cos(rx) * bone.scaleX;
            bone.b = std::cos(ry) * bone.scaleY;
            bone.c = std::sin(rx) * bone.scaleX;
            bone.d = std::sin(ry) * bone.scaleY;
            break;
        case SkTransformMode::NoRotationOrReflection: {
            float s = pa * pa + pc * pc, prx;
            if (s > 0.0001f) {
                // Rebuilds the parent as a matrix without reflection: its x axis is kept and its y
                // axis is made perpendicular, with length |determinant| / |x axis|. For an
                // unrotated parent scaled 2 by 3 under a skeleton scale of 1, s is 6 / 4 = 1.5, pa
                // stays 2 and pd becomes 2 * 1.5 = 3. The angle prx is then subtracted from the
                // bone's own rotation to cancel what the parent would add.
                s = std::fabs(pa * pd - pb * pc) / s;
                pa /= sx;
                pc /= sy;
                pb = pc * s;
                pd = pa * s;
                prx = std::atan2(pc, pa) * kRadDeg;
            } else {
                // s is the squared length of the parent's x axis, so below about 0.01 units that
                // axis has no usable direction and the angle is taken from the y axis instead.
                pa = 0;
                pc = 0;
                prx = 90 - std::atan2(pd, pb) * kRadDeg;
            }
            const float rx2 = (bone.rotation + bone.shearX - prx) * kDegRad;
            const float ry2 = (bone.rotation + bone.shearY - prx + 90) * kDegRad;
            la = std::cos(rx2) * bone.scaleX;
            lb = std::cos(ry2) * bone.scaleY;
            lc = std::sin(rx2) * bone.scaleX;
            ld = std::sin(ry2) * bone.scaleY;
            bone.a = pa * la - pb * lc;
            bone.b = pa * lb - pb * ld;
            bone.c = pc * la + pd * lc;
            bone.d = pc * lb + pd * ld;
            break;
        }
        case SkTransformMode::NoScale:
        case SkTransformMode::NoScaleOrReflection: {
            const float cs = std::cos(bone.rotation * kDegRad), sn = std::sin(bone.rotation * kDegRad);
            // Sends the bone's own direction through the parent and normalises it, so the parent's
            // rotation survives but its scale does not. The y axis is then built a quarter turn
            // further on, with length s. Too short a vector is not inverted, which avoids dividing
            // by almost zero.
            float za = (pa * cs + pb * sn) / sx;
            float zc = (pc * cs + pd * sn) / sy;
            float s = std::sqrt(za * za + zc * zc);
            if (s > 0.00001f) s = 1 / s;
            za *= s;
            zc *= s;
            s = std::sqrt(za * za + zc * zc);
            // A plain skeleton already has a negative determinant because of the flipped y axis,
            // so a reflection counts only when the sign differs from what sx and sy alone explain.
            // With skeleton scale 1 and a parent scaleX of -1 the determinant is positive, the
            // test holds and the y axis turns over.
            if (bone.data->transform == SkTransformMode::NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))
                s = -s;
            const float r = 3.14159265358979f / 2 + std::atan2(zc, za);
            const float zb = std::cos(r) * s, zd = std::sin(r) * s;
            // Only shear and scale are left to apply, since the rotation already went into za and
            // zc; adding it here would turn the bone twice.
            la = std::cos(bone.shearX * kDegRad) * bone.scaleX;
            lb = std::cos((90 + bone.shearY) * kDegRad) * bone.scaleY;
            lc = std::sin(bone.shearX * kDegRad) * bone.scaleX;
            ld = std::sin((90 + bone.shearY) * kDegRad) * bone.scaleY;
            bone.a = za * la + zb * lc;
            bone.b = za * lb + zb * ld;
            bone.c = zc * la + zd * lc;
            bone.d = zc * lb + zd * ld;
            break;
        }
        }
        // The modes that reach this point have built their matrix without the skeleton's scale, so
        // it is applied once here. Normal mode leaves with continue because its parent's matrix
        // already carries that scale.
        bone.a *= sx;
        bone.b *= sx;
        bone.c *= sy;
        bone.d *= sy;
    }
}

void SkSkeleton::WorldToParent(int index, float wx, float wy, float* lx, float* ly) const
{
    const SkBone& bone = bones[static_cast<size_t>(index)];
    if (bone.parent < 0) {
        const float sy = -scaleY;
        *lx = scaleX != 0 ? (wx - x) / scaleX : 0.0f;
        *ly = sy != 0 ? (wy - y) / sy : 0.0f;
        return;
    }
    const SkBone& p = bones[static_cast<size_t>(bone.parent)];
    // Inverts the parent's 2x2 matrix, so the parent's world values must be up to date. For a = 2,
    // d = -2, b = c = 0 and a parent at (10, 20), the world point (14, 12) gives dx = 4, dy = -8
    // and det = -4, hence the local point (2, 4). A parent flattened to zero area has no inverse
    // and yields (0, 0).
    const float det = p.a * p.d - p.b * p.c;
    if (det == 0) {
        *lx = *ly = 0;
        return;
    }
    const float inv = 1 / det, dx = wx - p.worldX, dy = wy - p.worldY;
    *lx = dx * p.d * inv - dy * p.b * inv;
    *ly = dy * p.a * inv - dx * p.c * inv;
}

void SkAttachment_WorldVertices(const SkSkeleton& sk, const SkSlot& slot, const SkAttachment& att,
                                std::vector<float>* out)
{
    const SkBone& bone = sk.bones[static_cast<size_t>(slot.data->bone)];
    if (att.type == SkAttachmentType::Region) {
        out->resize(8);
        for (int i = 0; i < 4; ++i) {
            const float ox = att.offset[2 * i], oy = att.offset[2 * i + 1];
            (*out)[static_cast<size_t>(2 * i)] = ox * bone.a + oy * bone.b + bone.worldX;
            (*out)[static_cast<size_t>(2 * i + 1)] = ox * bone.c + oy * bone.d + bone.worldY;
        }
        return;
    }
    out->assign(static_cast<size_t>(att.worldCount), 0.0f);
    if (!att.weighted) {
        for (int i = 0; i + 1 < att.worldCount; i += 2) {
            const float vx = att.vertices[static_cast<size_t>(i)], vy = att.vertices[static_cast<size_t>(i + 1)];
            (*out)[static_cast<size_t>(i)] = vx * bone.a + vy * bone.b + bone.worldX;
            (*out)[static_cast<size_t>(i + 1)] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // The two streams advance separately: att.bones holds an influence count followed by that many
    // bone indices, while att.vertices holds x, y and weight per influence. A point with bones 5
    // and 7 takes the three integers 2, 5, 7 and six floats. Each x, y is local to its own bone,
    // so the slot's bone plays no part. Weights are used as stored, and a point whose weights do
    // not add up to 1 is pulled towards or away from the world origin.
    size_t b = 0, v = 0;
    for (int i = 0; i + 1 < att.worldCount; i += 2) {
        const int count = att.bones[b++];
        float wx = 0, wy = 0;
        for (int k = 0; k < count; ++k, v += 3) {
            const SkBone& bn = sk.bones[static_cast<size_t>(att.bones[b++])];
            const float vx = att.vertices[v], vy = att.vertices[v + 1], w = att.vertices[v + 2];
            wx += (vx * bn.a + vy * bn.b + bn.worldX) * w;
            wy += (vx * bn.c + vy * bn.d + bn.worldY) * w;
        }
        (*out)[static_cast<size_t>(i)] = wx;
        (*out)[static_cast<size_t>(i + 1)] = wy;
    }
}

// ---- timelines ------------------------------------------------------------------------------

namespace {

float WrapTime(float time, float duration, bool loop)
{
    // Written as a negated test so that a NaN duration also gives 0.
    if (!(duration > 0)) return 0;
    if (!loop) return std::min(std::max(time, 0.0f), duration);
    float t = std::fmod(time, duration);
    // fmod keeps the sign of its first argument, so backward playback needs this shift: time -0.5
    // with duration 2 gives -0.5, then 1.5. A looping time equal to the duration becomes 0, while
    // a non-looping one stays on the end.
    if (t < 0) t += duration;
    return t;
}

// The key at or before t (-1 before the first key).
int KeyAt(const SkTimeline& tl, float t)
{
    // The search relies on ascending key times. When keys share a time the last of them wins: for
    // times 0, 1, 1, 2 and t = 1 the result is index 2.
    const auto it = std::upper_bound(tl.times.begin(), tl.times.end(), t);
    return static_cast<int>(it - tl.times.begin()) - 1;
}

// The timeline's stride values at t (false before the first key).
bool Sample(const SkTimeline& tl, float t, float* out)
{
    const int k = KeyAt(tl, t);
    if (k < 0) return false;
    const size_t s = static_cast<size_t>(tl.stride);
    const float* a = &tl.values[static_cast<size_t>(k) * s];
    // After the last key there is nothing to interpolate towards, so its values are held.
    if (static_cast<size_t>(k) + 1 >= tl.times.size()) {
        std::copy(a, a + s, out);
        return true;
    }
    const float* b = a + s;
    const float t0 = tl.times[static_cast<size_t>(k)], t1 = tl.times[static_cast<size_t>(k) + 1];
    const float f = t1 > t0 ? tl.curves[static_cast<size_t>(k)].Apply((t - t0) / (t1 - t0)) : 0.0f;
    for (size_t i = 0; i < s; ++i) {
        float d = b[i] - a[i];
        // Reduces the difference to at most half a turn. From 350 to 10 the raw difference is
        // -340, which becomes 20, so the value runs up to 370 instead of back through 180. Results
        // may therefore leave the 0 to 360 range.
        if (tl.type == SkTimelineType::Rotate) d -= 360.0f * std::round(d / 360.0f);
        out[i] = a[i] + d * f;
    }
    return true;
}

float Mix(float from, float to, float alpha) { return from + (to - from) * alpha; }

float MixAngle(float from, float to, float alpha)
{
    float d = to - from;
    // An exact half turn also follows std::round, which rounds halves away from zero: from 0 to
    // 180 the difference becomes -180, so an alpha of 0.5 gives -90.
    d -= 360.0f * std::round(d / 360.0f);
    return from + d * alpha;
}

}  // namespace

// Mixes into whatever pose the skeleton already holds, so the order of calls matters, and bones or
// slots without a timeline are left untouched.
void SkAnimation_Apply(const SkAnimation& anim, SkSkeleton* sk, float time, bool loop, float alpha)
{
    const float t = WrapTime(time, anim.duration, loop);
    // Sample writes a timeline's whole stride here without a bounds check. Seven floats cover the
    // largest case read below, four for the colour and three for the dark colour.
    float v[7];
    for (const SkTimeline& tl : anim.timelines) {
        switch (tl.type) {
        case SkTimelineType::Rotate:
        case SkTimelineType::Translate:
        case SkTimelineType::Scale:
        case SkTimelineType::Shear: {
            SkBone& bone = sk->bones[static_cast<size_t>(tl.target)];
            const SkBoneData& d = *bone.data;
            // Bone keys are relative to the setup pose: rotation, position and shear are added,
            // scale is multiplied. The fallbacks 0 and 1 are therefore neutral and give the setup
            // value itself. With a setup scaleX of 2, a key of 1.5 and a current value of 2, an
            // alpha of 0.5 mixes from 2 towards 3 and gives 2.5.
            const bool keyed = Sample(tl, t, v);
            if (tl.type == SkTimelineType::Rotate) {
                bone.rotation = MixAngle(bone.rotation, d.rotation + (keyed ? v[0] : 0), alpha);
            } else if (tl.type == SkTimelineType::Translate) {
                bone.x = Mix(bone.x, d.x + (keyed ? v[0] : 0), alpha);
                bone.y = Mix(bone.y, d.y + (keyed ? v[1] : 0), alpha);
            } else if (tl.type == SkTimelineType::Scale) {
                bone.scaleX = Mix(bone.scaleX, d.scaleX * (keyed ? v[0] : 1), alpha);
                bone.scaleY = Mix(bone.scaleY, d.scaleY * (keyed ? v[1] : 1), alpha);
            } else {
                bone.shearX = Mix(bone.shearX, d.shearX + (keyed ? v[0] : 0), alpha);
                bone.shearY = Mix(bone.shearY, d.shearY + (keyed ? v[1] : 0), alpha);
            }
            break;
        }
        case SkTimelineType::Attachment: {
            // An attachment cannot be blended, so it switches at half weight. During a cross-fade
            // the outgoing animation's choice stands until the incoming one reaches 0.5.
            if (alpha < 0.5f) break;
            SkSlot& slot = sk->slots[static_cast<size_t>(tl.target)];
            const int k = KeyAt(tl, t);
            const std::string& name = k < 0 ? slot.data->attachment : tl.names[static_cast<size_t>(k)];
            slot.attachment = name.empty() ? nullptr : sk->GetAttachment(tl.target, name);
            break;
        }
        case SkTimelineType::Colour:
        case SkTimelineType::TwoColour: {
            SkSlot& slot = sk->slots[static_cast<size_t>(tl.target)];
            const SkSlotData& d = *slot.data;
            // Unlike bone keys, colour keys are absolute values that replace the setup colour, so
            // the fallback has to load the setup colours in full.
            if (!Sample(tl, t, v)) {
                v[0] = d.colour.r, v[1] = d.colour.g, v[2] = d.colour.b, v[3] = d.colour.a;
                v[4] = d.dark.r, v[5] = d.dark.g, v[6] = d.dark.b;
            }
            slot.colour = {Mix(slot.colour.r, v[0], alpha), Mix(slot.colour.g, v[1], alpha),
                           Mix(slot.colour.b, v[2], alpha), Mix(slot.colour.a, v[3], alpha)};
            if (tl.type == SkTimelineType::TwoColour)
                slot.dark = {Mix(slot.dark.r, v[4], alpha), Mix(slot.dark.g, v[5], alpha), Mix(slot.dark.b, v[6], alpha),
                             1.0f};
            break;
        }
        case SkTimelineType::DrawOrder: {
            if (alpha < 0.5f) break;
            const int k = KeyAt(tl, t);
            const std::vector<int>* order = k < 0 ? nullptr : &tl.orders[static_cast<size_t>(k)];
            // A missing or empty order means the slots' own order. A filled one is read by
            // position for every slot, so it must hold at least as many entries as drawOrder.
            for (size_t i = 0; i < sk->drawOrder.size(); ++i)
                sk->drawOrder[i] = order && !order->empty() ? (*order)[i] : static_cast<int>(i);
            break;
        }
        case SkTimelineType::Event: break;
        }
    }
}

void SkAnimation_Events(const SkAnimation& anim, float lastTime, float time, bool loop, int track,
                        std::vector<SkFiredEvent>* out)
{
    if (!(time > lastTime)) return;
    const SkTimeline* tl = nullptr;
    // The loop does not stop at a match, so with several event timelines the last one is used.
    for (const SkTimeline& t : anim.timelines)
        if (t.type == SkTimelineType::Event) tl = &t;
    if (!tl) return;
    const float d = anim.duration;
    auto fire = [&](float lo, bool loInclusive, float hi) {
        for (size_t k = 0; k < tl->times.size(); ++k) {
            const float kt = tl->times[k];
            if ((kt > lo || (loInclusive && kt == lo)) && kt <= hi) {
                SkFiredEvent e;
                e.track = track;
                e.intValue = tl->eventInts[k];
                e.floatValue = tl->eventFloats[k];
                e.stringValue = tl->eventStrings[k];
                e.time = kt;
                e.eventIndex = tl->events[k];
                out->push_back(e);
            }
        }
    };
    if (!loop || !(d > 0)) {
        // Clamping both ends to the duration makes the window empty once the animation has
        // finished, so a key at the very end fires only on the step that reaches it.
        fire(std::min(lastTime, d), false, std::min(time, d));
        return;
    }
    // Splits the step into passes, counted in double so that long-running track times keep their
    // precision. With d = 2, going from 1.5 to 4.5 covers passes 0 to 2 and the windows 1.5 to 2,
    // 0 to 2, and 0 to 0.5.
    const double first = std::floor(double(lastTime) / d), last = std::floor(double(time) / d);
    // When the limit takes effect the loop begins after first, so its opening pass counts as a
    // wrapped one and runs from 0 inclusive instead of from lastTime.
    double pass = std::max(first, last - kMaxEventPasses);
    for (; pass <= last; pass += 1) {
        const bool start = pass == first;
        const float lo = start ? static_cast<float>(lastTime - pass * d) : 0.0f;
        const float hi = pass == last ? static_cast<float>(time - pass * d) : d;
        // A pass after a wrap starts at 0 inclusive; a key at the very end belongs to the pass
        // it ends, so a key at 0 of the next pass is not the same key twice.
        fire(lo, !start, hi);
    }
}

// ---- state data and animation state ----------------------------------------------------------

void SkStateData::SetMix(const SkAnimation* from, const SkAnimation* to, float duration)
{
    // Pairs are directional, so a mix from one animation to another says nothing about the way
    // back. Replacing an existing pair keeps it unique, which lets GetMix stop at the first match.
    for (Mix& m : mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    mixes.push_back({from, to, duration});
}

float SkStateData::GetMix(const SkAnimation* from, const SkAnimation* to) const
{
    for (const Mix& m : mixes)
        if (m.from == from && m.to == to) return m.duration;
    return defaultMix;
}

SkTrackEntry* SkAnimationState::Track(int track)
{
    if (track < 0 || static_cast<size_t>(track) >= tracks.size()) return nullptr;
    SkTrackEntry* e = &tracks[static_cast<size_t>(track)];
    return e->animation ? e : nullptr;
}

SkTrackEntry* SkAnimationState::SetAnimation(int track, const SkAnimation* animation, bool loop)
{
    if (track < 0 || track > 1000 || !animation) return nullptr;
    // Growing the vector can move its entries, so pointers returned earlier by Track or
    // SetAnimation must not be kept across this call.
    if (static_cast<size_t>(track) >= tracks.size()) tracks.resize(static_cast<size_t>(track) + 1);
    SkTrackEntry& e = tracks[static_cast<size_t>(track)];
    SkTrackEntry next;
    next.animation = animation;
    next.loop = loop;
    if (e.animation) {
        next.mixDuration = data->GetMix(e.animation, animation);
        if (next.mixDuration > 0) {
            // Only one outgoing animation is kept. If a fade from A to B is interrupted by C, the
            // new fade starts from B at full weight and A drops out at once.
            next.mixingFrom = e.animation;
            next.fromTime = e.trackTime;
            next.fromLoop = e.loop;
        }
    }
    e = next;
    return &e;
}

void SkAnimationState::ClearTrack(int track)
{
    if (track >= 0 && static_cast<size_t>(track) < tracks.size()) tracks[static_cast<size_t>(track)] = SkTrackEntry();
}

void SkAnimationState::Update(float delta)
{
    // A NaN or infinite step would stay in trackTime for good, so it is ignored as a whole.
    if (!std::isfinite(delta)) return;
    std::vector<SkFiredEvent> fired;
    for (size_t i = 0; i < tracks.size(); ++i) {
        SkTrackEntry& e = tracks[i];
        if (!e.animation) continue;
        e.lastTime = e.trackTime;
        e.trackTime += delta;
        // The outgoing animation keeps playing while it fades, but only the incoming one reports
        // events. The fade clock takes the step's size without its sign, so a fade also completes
        // during backward playback.
        if (e.mixingFrom) {
            e.fromTime += delta;
            e.mixTime += std::fabs(delta);
            if (e.mixTime >= e.mixDuration) e.mixingFrom = nullptr;
        }
        if (delta > 0 && listener) SkAnimation_Events(*e.animation, e.lastTime, e.trackTime, e.loop, static_cast<int>(i), &fired);
    }
    // Listeners run only after all tracks have advanced. One that calls SetAnimation may resize
    // tracks, which would invalidate the entry reference if it ran inside the loop above.
    for (SkFiredEvent& f : fired) {
        f.data = &data->data->events[static_cast<size_t>(f.eventIndex)];
        listener(f);
    }
}

void SkAnimationState::Apply(SkSkeleton* sk) const
{
    // Timelines mix from the current values, so without this reset last frame's pose would leak
    // into this one. Slots are not reset: colours, attachments and draw order persist until a
    // timeline or SetSlotsToSetup changes them.
    sk->SetBonesToSetup();
    for (const SkTrackEntry& e : tracks) {
        if (!e.animation) continue;
        if (e.mixingFrom && e.mixDuration > 0) {
            // The outgoing pose is laid down at full weight and the incoming one is mixed over it.
            // At mixTime 0.1 of 0.4 alpha is 0.25, so a rotation of 40 fading to 80 shows 50.
            // Later tracks then mix over this result in the same way.
            SkAnimation_Apply(*e.mixingFrom, sk, e.fromTime, e.fromLoop, 1.0f);
            SkAnimation_Apply(*e.animation, sk, e.trackTime, e.loop, std::min(1.0f, e.mixTime / e.mixDuration));
        } else {
            SkAnimation_Apply(*e.animation, sk, e.trackTime, e.loop, 1.0f);
        }
    }
}

// ---- bounds ---------------------------------------------------------------------------------

void SkBounds::Update(const SkSkeleton& sk)
{
    polygons.clear();
    // The limits start inverted so that the first point sets all four. When no polygon is found
    // they are set to 0 at the end, so the extreme values do not escape.
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (const SkSlot& s : sk.slots) {
        if (!s.attachment || s.attachment->type != SkAttachmentType::BoundingBox) continue;
        Polygon p;
        p.name = s.attachment->name;
        SkAttachment_WorldVertices(sk, s, *s.attachment, &p.points);
        for (size_t i = 0; i + 1 < p.points.size(); i += 2) {
            minX = std::min(minX, p.points[i]);
            maxX = std::max(maxX, p.points[i]);
            minY = std::min(minY, p.points[i + 1]);
            maxY = std::max(maxY, p.points[i + 1]);
        }
        polygons.push_back(std::move(p));
    }
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

namespace {

bool PolygonContains(const std::vector<float>& v, float x, float y)
{
    const size_t n = v.size() / 2;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
        // Counts the edges crossed to the left of the point; an odd count means inside. In a
        // square from (0, 0) to (4, 4), point (2, 1) passes only the left edge, while (6, 1)
        // passes two. The half-open y test counts a shared vertex for one of two stacked edges,
        // and it skips level edges, so yj - yi is never zero in the division.
        if (((yi < y && yj >= y) || (yj < y && yi >= y)) && (xi + (y - yi) / (yj - yi) * (xj - xi) < x))
            inside = !inside;
    }
    return inside;
}

bool SegmentsCross(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy)
{
    auto cross = [](float ox, float oy, float px, float py, float qx, float qy) {
        return (px - ox) * (qy - oy) - (py - oy) * (qx - ox);
    };
    const float d1 = cross(cx, cy, dx, dy, ax, ay), d2 = cross(cx, cy, dx, dy, bx, by);
    const float d3 = cross(ax, ay, bx, by, cx, cy), d4 = cross(ax, ay, bx, by, dx, dy);
    // Each segment's ends must lie on different sides of the other, and a zero, meaning an end on
    // the line, counts as touching. When all four are zero the segments share a line and their
    // ranges must overlap too: (0, 0) to (1, 0) and (2, 0) to (3, 0) do not cross.
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) &&
           !(d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0 &&
             (std::max(ax, bx) < std::min(cx, dx) || std::max(cx, dx) < std::min(ax, bx) ||
              std::max(ay, by) < std::min(cy, dy) || std::max(cy, dy) < std::min(ay, by)));
}

}  // namespace

bool SkBounds::ContainsPoint(float x, float y) const
{
    // Works on the polygons stored by the last Update. The even-odd count is kept per polygon, so
    // overlapping polygons do not cancel each other out.
    for (const Polygon& p : polygons)
        if (p.points.size() >= 6 && PolygonContains(p.points, x, y)) return true;
    return false;
}

bool SkBounds::PolygonContainsPoint(size_t index, float x, float y) const
{
    if (index >= polygons.size()) return false;
    const Polygon& p = polygons[index];
    return p.points.size() >= 6 && PolygonContains(p.points, x, y);
}

bool SkBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    for (const Polygon& p : polygons) {
        const size_t n = p.points.size() / 2;
        if (n < 3) continue;
        // A segment lying wholly inside a polygon crosses no edge, so the edge tests alone would
        // miss it.
        if (PolygonContains(p.points, x1, y1) || PolygonContains(p.points, x2, y2)) return true;
        for (size_t i = 0, j = n - 1; i < n; j = i++)
            if (SegmentsCross(x1, y1, x2, y2, p.points[2 * j], p.points[2 * j + 1], p.points[2 * i], p.points[2 * i + 1]))
                return true;
    }
    return false;
}
