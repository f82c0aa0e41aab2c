/*
 * Turns animation curves, built from channels of control points, into tables of x/y samples, and
 * reads such curves from game data. A channel keeps its samples until one of its points carries a
 * newer change stamp; GetSamples then rebuilds them through Tessellate, which picks the method by
 * the channel's type. Stamps climb from points to channels to curves, so an edit to a point shows
 * at the top. AnimCurve_Load reads a whole chunk through AnimCurve_ReadBody before it places any
 * curve in the shared g_AnimCurveManager. Parents mark their children for the collector, and the
 * destructors free arrays and names but not the child objects.
 */
#include "sequences/anim_curve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/console.h"
#include "sequences/curve_builtins.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_managers.h"
#include "sequences/tracks.h"

namespace {

// One prototype slot per class, shared by its objects: each constructor passes the slot's address
// to Sequence_InitClass.
TWObjectBase* g_CurveProto = nullptr;
TWObjectBase* g_ChannelProto = nullptr;
TWObjectBase* g_PointProto = nullptr;

// Deletes a curve that never left its reader, with its channels and points.
void DeleteCurveTree(CAnimCurve* curve)
{
    if (!curve) return;
    for (int32_t c = 0; c < curve->channelCount; ++c) {
        CAnimCurveChannel* ch = curve->channels[c];
        // A slot can be null, so it is skipped rather than followed.
        if (!ch) continue;
        // The points go first because the channel's destructor frees only the array that holds
        // them.
        for (int32_t p = 0; p < ch->pointCount; ++p) delete ch->points[p];
        MemoryManager::Free(ch->points);
        // Cleared so that the destructor, which frees this array too, does not free it a second
        // time.
        ch->points = nullptr;
        ch->pointCount = 0;
        delete ch;
    }
    MemoryManager::Free(curve->channels);
    curve->channels = nullptr;
    curve->channelCount = 0;
    if (g_AnimCurveManager.Contains(curve)) g_AnimCurveManager.Forget(curve);
    delete curve;
}

// The most samples one channel holds (512 KB; spacing finer than a 1/65536 step of x changes
// nothing a game can see). A density a file or a script asks for beyond it (iterations in the
// millions, over many points) is lowered to fit, so the samples still span every point, the
// doubled Bezier count cannot overflow, and a damaged file cannot ask for gigabytes.
constexpr int64_t kMaxCurveSamples = int64_t{1} << 16;

// Samples per section for `sections` sections plus the closing point, at most the limit.
int32_t FitDensity(int64_t perSection, int64_t sections, const char* kind)
{
    // Zero or negative requests become 0, and no sections means no division below. With 0 the
    // callers add no section samples, just the closing point.
    if (perSection <= 0 || sections <= 0) return static_cast<int32_t>(std::max<int64_t>(perSection, 0));
    // One sample is set aside for the closing point. With 5 points there are 4 sections, so at
    // most 65535 / 4 = 16383 samples each, and 4 * 16383 + 1 = 65533 stays under 65536.
    const int64_t most = (kMaxCurveSamples - 1) / sections;
    if (perSection <= most) return static_cast<int32_t>(perSection);
    g_DebugConsole->Output("%s animation curve asks for %lld samples a section; %lld are taken\n", kind,
                           static_cast<long long>(perSection), static_cast<long long>(most));
    return static_cast<int32_t>(most);
}

}  // namespace

// ---- point ---------------------------------------------------------------------------------------
CCurvePoint::CCurvePoint()
{
    objectKind = kSeqKindPoint;
    int n = 0;
    const PropertyEntry* rows = CurvePoint_Properties(&n);
    Sequence_InitClass(this, &g_PointProto, "CurvePoint", "CurvePointPrototype", rows, n);
}

// ---- channel -------------------------------------------------------------------------------------
CAnimCurveChannel::CAnimCurveChannel()
{
    objectKind = kSeqKindChannel;
    int n = 0;
    const PropertyEntry* rows = AnimCurveChannel_Properties(&n);
    Sequence_InitClass(this, &g_ChannelProto, "AnimationCurveChannel", "AnimationCurveChannelPrototype", rows, n);
}

// The points themselves are not deleted here; code that owns them, such as DeleteCurveTree, must
// do so before the array goes.
CAnimCurveChannel::~CAnimCurveChannel()
{
    MemoryManager::Free(name);
    MemoryManager::Free(samples);
    MemoryManager::Free(points);
    name = nullptr;
    samples = nullptr;
    points = nullptr;
}

// When the base class answers false the points are not visited; otherwise each point is marked,
// since the channel's array is what keeps them reachable.
bool CAnimCurveChannel::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    for (int32_t i = 0; i < pointCount; ++i) GC_MarkObject(points[i], false);
    return true;
}

void CAnimCurveChannel::RefreshChangeStamp()
{
    bool changed = false;
    // A copy taken before the scan, so that all points are compared with the same stamp.
    const int32_t mine = changeStamp;
    for (int32_t i = 0; i < pointCount && !changed; ++i) changed = points[i]->IsChangedSince(mine);
    if (!changed) return;
    // Rebuilding raises changeStamp to the newest point's. Raising the stamp alone would leave old
    // samples in place, because NeedsTessellation looks for points newer than that stamp and would
    // find none.
    Tessellate();
}

bool CAnimCurveChannel::NeedsTessellation()
{
    // A channel that yields no samples, such as a Bezier one with a single point, is therefore
    // tried again on each request.
    if (sampleCount == 0) return true;
    const int32_t now = Sequence_ChangeCounter();
    // If the counter has not moved since the last scan, no point can have been marked meanwhile,
    // so the walk over the points is skipped.
    if (refreshStamp >= now) return false;
    refreshStamp = now;
    for (int32_t i = 0; i < pointCount; ++i)
        if (points[i]->IsChangedSince(changeStamp)) return true;
    return false;
}

// Room doubles from 16, so a channel of 100 samples grows through 16, 32, 64 and 128. False means
// no memory: the sample is dropped, while the earlier ones and their buffer stay as they were.
bool CAnimCurveChannel::AppendSample(float x, float y)
{
    if (sampleCount == sampleCapacity) {
        const int32_t cap = sampleCapacity == 0 ? 16 : sampleCapacity * 2;
        auto* grown = static_cast<CurveSample*>(
            MemoryManager::ReAlloc(samples, static_cast<int>(sizeof(CurveSample)) * cap, __FILE__, __LINE__));
        if (!grown) return false;
        // Stored only after the null test, so a failed growth does not lose the old buffer.
        samples = grown;
        sampleCapacity = cap;
    }
    samples[sampleCount++] = CurveSample{x, y};
    return true;
}

// The points themselves serve as samples, so iterations has no effect here and the density limit
// does not apply.
void CAnimCurveChannel::TessellateLinear()
{
    for (int32_t i = 0; i < pointCount; ++i) AppendSample(points[i]->posx, points[i]->value);
}

void CAnimCurveChannel::TessellateBezier()
{
    if (pointCount < 2) {
        g_DebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    // Bezier sections take twice the iterations. The product is widened to 64 bits before
    // doubling, so a large value cannot overflow ahead of the limit.
    const int32_t n = FitDensity(2 * static_cast<int64_t>(iterations), pointCount - 1, "Bezier");
    // Guards the division; with no samples per section the channel holds just its last point and
    // is constant.
    if (n > 0) {
        const float step = 1.0f / static_cast<float>(n);
        for (int32_t s = 0; s + 1 < pointCount; ++s) {
            const CCurvePoint* a = points[s];
            const CCurvePoint* b = points[s + 1];
            const float p0x = a->posx, p0y = a->value;
            // Handles are offsets from their own point, not positions: a point at x 2 with
            // handleOutX 0.5 puts the control point at 2.5.
            const float p1x = p0x + a->handleOutX, p1y = p0y + a->handleOutY;
            const float p3x = b->posx, p3y = b->value;
            const float p2x = p3x + b->handleInX, p2y = p3y + b->handleInY;
            // Stops before t = 1, because that point is the next section's t = 0. Two points with
            // iterations 8 give n = 16, hence 16 samples plus the closing one, 17 in all.
            for (int32_t j = 0; j < n; ++j) {
                const float t = static_cast<float>(j) * step;
                const float u = 1.0f - t;
                // Cubic Bernstein weights, which sum to 1. At t = 0.5 they are 0.125, 0.375, 0.375
                // and 0.125.
                const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
                AppendSample(w0 * p0x + w1 * p1x + w2 * p2x + w3 * p3x, w0 * p0y + w1 * p1y + w2 * p2y + w3 * p3y);
            }
        }
    }
    // The sections leave out their own ends, so the last point is added once here.
    AppendSample(points[pointCount - 1]->posx, points[pointCount - 1]->value);
}

namespace {

struct P2 {
    float x, y;
};

// Knot distance is the square root of the distance between the points: points 4 apart are 2 knots
// apart. Coinciding points get 0.0001 as squared distance, giving a step of 0.1, so that
// neighbouring knots never meet and Lerp does not divide by zero.
double KnotStep(P2 a, P2 b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    double sq = static_cast<double>(dx * dx + dy * dy);
    if (sq == 0.0) sq = 0.0001;
    return std::pow(std::sqrt(sq), 0.5);
}

// ((ta - t) * A + (t - tb) * B) / (ta - tb), weights in double, rounded to f32.
P2 Lerp(double ta, double tb, double t, P2 a, P2 b)
{
    // The arguments run from the later knot to the earlier: t = tb gives a, and t = ta gives b.
    const double d = ta - tb;
    return P2{static_cast<float>(((ta - t) * a.x + (t - tb) * b.x) / d),
              static_cast<float>(((ta - t) * a.y + (t - tb) * b.y) / d)};
}

}  // namespace

void CAnimCurveChannel::TessellateCatmullRom()
{
    if (pointCount < 2) {
        g_DebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    float maxV = 1.1754944e-38f, minV = 3.4028235e38f;
    for (int32_t i = 0; i < pointCount; ++i) {
        maxV = std::max(maxV, points[i]->value);
        minV = std::min(minV, points[i]->value);
    }
    float range = maxV - minV;
    // Floors the range at 1, so a flat curve does not divide by zero and small differences are not
    // magnified.
    if (!(range > 1.0f)) range = 1.0f;
    const float inv = 1.0f / range;
    std::vector<P2> q(static_cast<size_t>(pointCount) + 2);
    // Values are scaled before knot distances are measured, so large values do not swamp x. With
    // values from 10 to 60, 35 becomes (35 - 10) / 50 = 0.5, and the sample below turns it back
    // with 0.5 * 50 + 10 = 35.
    for (int32_t i = 0; i < pointCount; ++i) q[i + 1] = P2{points[i]->posx, (points[i]->value - minV) * inv};
    // The end points are doubled to give the first and last sections their outer neighbours; four
    // points fill q[1] to q[4], with copies in q[0] and q[5].
    q[0] = q[1];
    q[pointCount + 1] = q[pointCount];
    const int32_t density = FitDensity(iterations, pointCount - 1, "Catmull-Rom");
    for (int32_t s = 0; s + 2 <= pointCount; ++s) {
        const P2 p0 = q[s], p1 = q[s + 1], p2 = q[s + 2], p3 = q[s + 3];
        const double t0 = 0.0;
        const double t1 = t0 + KnotStep(p0, p1);
        const double t2 = t1 + KnotStep(p1, p2);
        const double t3 = t2 + KnotStep(p2, p3);
        float prevX = p1.x;
        for (int32_t i = 0; i < density; ++i) {
            const double t = t1 + i * (t2 - t1) / density;
            // The pyramid of interpolations narrows four points to three, two and one. At t = t1
            // it comes out at p1, so each section starts on its own point.
            const P2 a1 = Lerp(t1, t0, t, p0, p1);
            const P2 a2 = Lerp(t2, t1, t, p1, p2);
            const P2 a3 = Lerp(t3, t2, t, p2, p3);
            const P2 b1 = Lerp(t2, t0, t, a1, a2);
            const P2 b2 = Lerp(t3, t1, t, a2, a3);
            const P2 c = Lerp(t2, t1, t, b1, b2);
            float x = c.x;
            // The spline can swing back in x. Each x is held between the previous sample's and the
            // section's end, so that x does not run backwards within a section whose points are in
            // order.
            if (x <= prevX) x = prevX;
            if (x < p2.x)
                prevX = x;
            else
                x = prevX = p2.x;
            AppendSample(x, c.y * range + minV);
        }
    }
    AppendSample(points[pointCount - 1]->posx, points[pointCount - 1]->value);
}

void CAnimCurveChannel::Tessellate()
{
    // Only the count is reset; the buffer is kept and refilled.
    sampleCount = 0;
    ++tessellations;
    switch (type) {
        case 1: TessellateCatmullRom(); break;
        case 2: TessellateBezier(); break;
        default: TessellateLinear(); break;
    }
    // Takes over the newest point stamp, so that the points just sampled no longer count as
    // changed.
    for (int32_t i = 0; i < pointCount; ++i) changeStamp = std::max(changeStamp, points[i]->changeStamp);
    samplesSorted = true;
    // Equal x values still count as sorted, as does a table of none or one. Bezier handles can
    // make x turn back, so order has to be checked rather than assumed.
    for (int32_t i = 1; i < sampleCount && samplesSorted; ++i) samplesSorted = samples[i - 1].x <= samples[i].x;
}

// The result is the channel's own buffer, not a copy. A later rebuild may overwrite or move it, so
// callers must not hold it across edits. It may be null when the count is 0.
const CurveSample* CAnimCurveChannel::GetSamples(int32_t* count)
{
    if (NeedsTessellation()) {
        Tessellate();
        // A fresh stamp (not the counter's current value, which the next MarkChanged would
        // hand to a point edited right after this): such an edit must count as newer.
        MarkChanged();
    }
    *count = sampleCount;
    return samples;
}

float CAnimCurveChannel::EvaluateChecked(float x)
{
    int32_t n = 0;
    // Called to bring the samples up to date; the table is then read through the member.
    GetSamples(&n);
    if (n == 0) return 0.0f;
    if (n == 1) return samples[0].y;
    return EvaluateSamples(x);
}

// Takes over newPoints, which must not be the present array, since that one is freed here.
void CAnimCurveChannel::SetPoints(CCurvePoint** newPoints, int32_t newCount)
{
    if (Sequence_OwnsChildren()) {
        for (int32_t i = 0; i < pointCount; ++i) {
            bool kept = false;
            // Points that appear in both lists must survive, so the old ones are looked up in the
            // new list before deletion.
            for (int32_t j = 0; j < newCount && !kept; ++j) kept = newPoints[j] == points[i];
            if (!kept) delete points[i];
        }
    }
    MemoryManager::Free(points);
    points = newPoints;
    pointCount = newCount;
    // Tells the collector of each new link from the channel to a point.
    for (int32_t i = 0; i < pointCount; ++i) GC_WriteBarrier(this, points[i]);
    DiscardSamples();
    MarkChanged();
}

// ---- curve ---------------------------------------------------------------------------------------
CAnimCurve::CAnimCurve()
{
    objectKind = kSeqKindCurve;
    int n = 0;
    const PropertyEntry* rows = AnimCurve_Properties(&n);
    Sequence_InitClass(this, &g_CurveProto, "AnimationCurve", "AnimationCurvePrototype", rows, n);
}

CAnimCurve::~CAnimCurve()
{
    if (Sequence_OwnsChildren() && g_AnimCurveManager.Contains(this)) g_AnimCurveManager.Forget(this);
    MemoryManager::Free(channels);
    MemoryManager::Free(name);
    channels = nullptr;
    name = nullptr;
}

bool CAnimCurve::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    for (int32_t i = 0; i < channelCount; ++i) GC_MarkObject(channels[i], false);
    return true;
}

void CAnimCurve::Free(bool keepMap)
{
    // Leaves the manager before the base class frees the curve, so no freed curve stays listed.
    // The Contains test lets Free, PreFree and the destructor each do this in whatever order they
    // come.
    if (g_AnimCurveManager.Contains(this)) g_AnimCurveManager.Forget(this);
    CSequenceBaseClass::Free(keepMap);
}

void CAnimCurve::FreeDeferred(bool keepMap, GCDeferList* deferList)
{
    // The collector thread: the manager was left in PreFree, on the main thread.
    CSequenceBaseClass::FreeDeferred(keepMap, deferList);
}

void CAnimCurve::PreFree()
{
    if (g_AnimCurveManager.Contains(this)) g_AnimCurveManager.Forget(this);
    TWObjectBase::PreFree();
}

void CAnimCurve::RefreshChangeStamp()
{
    // All channels are compared with the stamp held on entry while changeStamp climbs. From 5,
    // with channels at 9 and 7, it ends at 9, since the maximum keeps the 7 from lowering it.
    const int32_t mine = changeStamp;
    for (int32_t i = 0; i < channelCount; ++i)
        if (channels[i] && channels[i]->IsChangedSince(mine)) changeStamp = std::max(changeStamp, channels[i]->changeStamp);
}

void CAnimCurve::AppendChannelSamples(CSequenceParameterTrack* track, int32_t row, float a, float b, float c)
{
    if (channelCount <= 0 || !track) return;
    // Rows past the last channel reuse it: row 3 of a two-channel curve reads channel 1 but still
    // writes to row 3 of the track. The row must not be negative.
    CAnimCurveChannel* ch = channels[std::min(row, channelCount - 1)];
    if (!ch) return;
    int32_t n = 0;
    const CurveSample* s = ch->GetSamples(&n);
    for (int32_t i = 0; i < n; ++i) {
        CurveSample* out = track->AppendSample(row);
        if (!out) return;
        // Shifts and stretches x, but only scales y. With a = 10, b = 30 and c = 2, the sample
        // (0.5, 0.25) becomes (25, 0.5).
        out->x = b * s[i].x + a;
        out->y = c * s[i].y;
    }
}

// Takes over newChannels under the same rules as SetPoints: a different array from the present
// one, with channels found in both lists kept.
void CAnimCurve::SetChannels(CAnimCurveChannel** newChannels, int32_t newCount)
{
    if (Sequence_OwnsChildren()) {
        for (int32_t i = 0; i < channelCount; ++i) {
            bool kept = false;
            for (int32_t j = 0; j < newCount && !kept; ++j) kept = newChannels[j] == channels[i];
            if (!kept) delete channels[i];
        }
    }
    MemoryManager::Free(channels);
    channels = newChannels;
    channelCount = newCount;
    for (int32_t i = 0; i < channelCount; ++i) GC_WriteBarrier(this, channels[i]);
    IsChangedSince(changeStamp);
    MarkChanged();
}

// ---- reader --------------------------------------------------------------------------------------
CAnimCurve* AnimCurve_ReadBody(const ImageReader& image, uint64_t* cursor, const char* name, bool registered,
                               std::string* error)
{
    uint64_t at = *cursor + 4;  // the word the reader does not use
    uint32_t channelCount = 0;
    if (!image.U32(at, &channelCount)) return *error = "curve header leaves the file", nullptr;
    at += 4;
    // Every channel entry takes at least 16 bytes.
    if (channelCount > (image.size() - std::min<uint64_t>(at, image.size())) / 16)
        return *error = "channel count " + std::to_string(channelCount) + " does not fit the file", nullptr;
    auto* curve = new CAnimCurve();
    curve->name = Sequence_CopyText(name);
    curve->channelCount = 0;
    if (channelCount > 0) {
        curve->channels = static_cast<CAnimCurveChannel**>(
            MemoryManager::Alloc(static_cast<int>(sizeof(CAnimCurveChannel*) * channelCount), __FILE__, __LINE__, true));
        if (!curve->channels) {
            DeleteCurveTree(curve);
            return *error = "out of memory", nullptr;
        }
    }
    curve->MarkChanged();
    auto fail = [&](const std::string& why) -> CAnimCurve* {
        DeleteCurveTree(curve);
        *error = why;
        return nullptr;
    };
    for (uint32_t c = 0; c < channelCount; ++c) {
        uint32_t nameOff = 0, type = 0, iterations = 0, pointCount = 0;
        const char* chName = nullptr;
        if (!image.U32(at, &nameOff) || !image.U32(at + 4, &type) || !image.U32(at + 8, &iterations) ||
            !image.U32(at + 12, &pointCount))
            return fail("channel " + std::to_string(c) + " leaves the file");
        if (!image.Text(nameOff, &chName)) return fail("channel " + std::to_string(c) + " name leaves the file");
        at += 16;
        // The product is taken in 64 bits, so a huge point count cannot wrap and slip through. A
        // channel with 2 points takes 16 + 2 * 24 = 64 bytes.
        if (!image.Contains(at, 24ull * pointCount))
            return fail("channel " + std::to_string(c) + ": " + std::to_string(pointCount) + " points leave the file");
        auto* ch = new CAnimCurveChannel();
        curve->channels[c] = ch;
        // Raised as each slot is filled, so that on failure DeleteCurveTree walks only channels
        // that exist. The point count below follows the same rule.
        curve->channelCount = static_cast<int32_t>(c + 1);
        ch->name = Sequence_CopyText(chName);
        ch->type = static_cast<int32_t>(type);
        ch->iterations = static_cast<int32_t>(iterations);
        if (pointCount > 0) {
            ch->points = static_cast<CCurvePoint**>(
                MemoryManager::Alloc(static_cast<int>(sizeof(CCurvePoint*) * pointCount), __FILE__, __LINE__, true));
            if (!ch->points) return fail("out of memory");
        }
        ch->MarkChanged();
        for (uint32_t p = 0; p < pointCount; ++p) {
            auto* pt = new CCurvePoint();
            // These reads need no check of their own, because the Contains test above covered all
            // the points.
            image.F32(at, &pt->posx);
            image.F32(at + 4, &pt->value);
            image.F32(at + 8, &pt->handleInX);
            image.F32(at + 12, &pt->handleInY);
            image.F32(at + 16, &pt->handleOutX);
            image.F32(at + 20, &pt->handleOutY);
            at += 24;
            pt->MarkChanged();
            ch->points[p] = pt;
            ch->pointCount = static_cast<int32_t>(p + 1);
            GC_WriteBarrier(ch, pt);
        }
        GC_WriteBarrier(curve, ch);
    }
    // Registration comes last, so a curve that fails to read is never listed. The caller's cursor
    // moves only on success.
    if (registered && !g_AnimCurveManager.PlaceAt(curve, -1)) return fail("the curve manager is out of memory");
    *cursor = at;
    return curve;
}

bool AnimCurve_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // The size test must come first, or size - 8 would wrap. A 48-byte chunk holds at most (48 -
    // 8) / 4 = 10 entries.
    if (size < 8 || !image.U32(uint64_t(body) + 4, &n) || n > (size - 8) / 4)
        return *error = "curve count does not fit its chunk", false;
    std::vector<CAnimCurve*> staged(n, nullptr);
    auto fail = [&](uint32_t i, const std::string& why) {
        // Slots not yet read are null, which DeleteCurveTree accepts.
        for (CAnimCurve* c : staged) DeleteCurveTree(c);
        *error = "curve " + std::to_string(i) + ": " + why;
        return false;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        image.U32(uint64_t(body) + 8 + 4ull * i, &entry);
        if (entry == 0) {
            // No entry: an empty, unnamed curve keeps the position.
            staged[i] = new CAnimCurve();
            staged[i]->MarkChanged();
            continue;
        }
        uint32_t nameOff = 0;
        const char* name = nullptr;
        if (!image.U32(entry, &nameOff)) return fail(i, "entry leaves the file");
        if (!image.Text(nameOff, &name)) return fail(i, "name leaves the file");
        uint64_t cursor = uint64_t(entry) + 4;
        std::string why;
        CAnimCurve* curve = AnimCurve_ReadBody(image, &cursor, name, false, &why);
        if (!curve) return fail(i, why);
        staged[i] = curve;
    }
    // Placing starts only once all curves are read, and each takes its index in the chunk as its
    // position.
    for (uint32_t i = 0; i < n; ++i) {
        if (!g_AnimCurveManager.PlaceAt(staged[i], static_cast<int32_t>(i))) {
            // Curves already placed are freed through the manager; the one that failed and those
            // after it were never listed and are deleted directly.
            for (uint32_t j = 0; j < i; ++j) g_AnimCurveManager.FreeCurve(staged[j]);
            for (uint32_t j = i; j < n; ++j) DeleteCurveTree(staged[j]);
            return *error = "the curve manager is out of memory", false;
        }
        staged[i]->fromGameData = 1;
    }
    return true;
}
