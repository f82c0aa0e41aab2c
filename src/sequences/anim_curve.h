// Animation curves: CAnimCurve (named channels, a slot in the curve manager or embedded in a
// key), CAnimCurveChannel (points read as a polyline, a centripetal Catmull-Rom spline or
// cubic Bezier sections, tessellated lazily into sorted samples) and CCurvePoint; the
// evaluation of a channel, the samples a parameter track takes from a channel, and the
// reader of curve records (the ACRV chunk and the curves inside sequence data).
// Invariants: a channel's samples were built from its points as they were at its
// changeStamp; any point, type or iterations change after that makes the next evaluation
// re-tessellate. Main thread only (the collector thread runs destructors).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/chunk_reader.h"
#include "sequences/sequence_object.h"

class CSequenceParameterTrack;

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    float posx = 0, value = 0, handleInX = 0, handleInY = 0, handleOutX = 0, handleOutY = 0;
};

struct CurveSample {
    float x, y;
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    void RefreshChangeStamp() override;

    bool NeedsTessellation();
    void Tessellate();
    // Current samples (tessellated first when needed); *count receives their number.
    const CurveSample* GetSamples(int32_t* count);
    // The channel's value at x (clamped to 0..1): linear between the two samples around it.
    // Inline while the samples are current (nothing changed since they were checked): the
    // evaluation is the inner loop of parameter tracks.
    float Evaluate(float x)
    {
        if (sampleCount > 1 && refreshStamp >= Sequence_ChangeCounter()) return EvaluateSamples(x);
        return EvaluateChecked(x);
    }
    // Drops the samples, so the next evaluation tessellates (type or iterations changed).
    void DiscardSamples() { sampleCount = 0; }
    // Replaces the point list (takes the array); with the collector off deletes points
    // that are not in the new list.
    void SetPoints(CCurvePoint** newPoints, int32_t newCount);

    char* name = nullptr;
    int32_t type = 0;
    int32_t iterations = 16;
    int32_t pointCount = 0;
    CCurvePoint** points = nullptr;
    int32_t sampleCount = 0;
    int32_t sampleCapacity = 0;
    CurveSample* samples = nullptr;
    int64_t tessellations = 0;  // how often the samples were rebuilt (for tests and benchmarks)
    // Whether the samples' x never decrease (set by each tessellation): the evaluation may then
    // find its interval with any search, as all agree on sorted samples.
    bool samplesSorted = false;

private:
    float EvaluateChecked(float x);
    float EvaluateSamples(float x) const
    {
        const CurveSample* s = samples;
        const int32_t n = sampleCount;
        if (x < 0.0f) x = 0.0f;
        if (x > 1.0f) x = 1.0f;
        int32_t mid = 0;
        if (samplesSorted && x == x) {
            // On sorted samples the halving search below ends at the last sample whose x is
            // <= x, kept within 0 .. n - 2: the standard upper bound finds the same one faster.
            const CurveSample* above =
                std::upper_bound(s, s + n, x, [](float v, const CurveSample& c) { return v < c.x; });
            mid = std::clamp(static_cast<int32_t>(above - s) - 1, 0, n - 2);
        } else {
            int32_t lo = 0, hi = n - 1;
            mid = hi / 2;
            while (mid != lo) {
                if (s[mid].x <= x)
                    lo = mid;
                else
                    hi = mid;
                mid = (lo + hi) / 2;
            }
        }
        const CurveSample a = s[mid], b = s[mid + 1];
        if (a.x == b.x) return a.y;
        return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
    }
    bool AppendSample(float x, float y);
    void TessellateLinear();
    void TessellateBezier();
    void TessellateCatmullRom();
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve();
    ~CAnimCurve() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;
    void PreFree() override;
    void RefreshChangeStamp() override;

    // Appends the samples of channel min(row, channelCount - 1) to the track's row:
    // position b*x + a, value c*y.
    void AppendChannelSamples(CSequenceParameterTrack* track, int32_t row, float a, float b, float c);
    void SetChannels(CAnimCurveChannel** newChannels, int32_t newCount);

    int32_t index = -1;
    char* name = nullptr;
    int32_t channelCount = 0;
    CAnimCurveChannel** channels = nullptr;
    uint8_t fromGameData = 0;
};

// Reads one curve record body (channel count, channels) at *cursor, advancing it past the
// record; `registered` places the curve in the curve manager. The name (when not null) is
// copied. Null with *error set on damaged input (nothing is left in the manager then).
CAnimCurve* AnimCurve_ReadBody(const ImageReader& image, uint64_t* cursor, const char* name, bool registered,
                               std::string* error);
// Reads the ACRV chunk body at `body` (size bytes). Curves take the slots of their chunk
// positions; curves already in those slots move to free slots. False with *error naming
// the failing entry; a refused chunk leaves none of its curves behind.
bool AnimCurve_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
