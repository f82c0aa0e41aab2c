/*
 * Checks how an animation curve channel turns its points into samples and reads values back from
 * them. Type 0 is tested as straight lines, type 1 against a Catmull-Rom spline and type 2 against
 * a Bezier spline. For the two splines, GetSamples is compared sample by sample with a reference
 * computed here in double precision from the same points and density. The other tests cover
 * channels with too few points, densities beyond the sample limit, and when finished samples are
 * reused or rebuilt.
 */
#include <array>
#include <cmath>

#include "sequences/sequence_fixture.h"

namespace {

using Curves = SequenceTest;

TEST_F(Curves, LinearEvaluation)
{
    CAnimCurveChannel* ch = MakeChannel(0, 16, {{0, 0}, {1, 10}});
    // Positions outside the points hold the nearest end value: -3 gives 0 and 7 gives 10.
    const std::pair<float, float> cases[] = {{0.25f, 2.5f}, {-3, 0}, {7, 10}, {0, 0}, {1, 10}, {0.5f, 5}};
    for (auto [x, y] : cases) EXPECT_FLOAT_EQ(ch->Evaluate(x), y) << x;
    // Two points share x = 0.5, so the section between them has no width and a plain slope would
    // divide by zero. At 0.5 itself only a finite result is required.
    CAnimCurveChannel* step = MakeChannel(0, 16, {{0, 0}, {0.5f, 1}, {0.5f, 3}, {1, 3}});
    EXPECT_FLOAT_EQ(step->Evaluate(0.25f), 0.5f);
    EXPECT_TRUE(std::isfinite(step->Evaluate(0.5f)));
    EXPECT_FLOAT_EQ(step->Evaluate(0.75f), 3.0f);
}

TEST_F(Curves, FewerThanTwoSamples)
{
    EXPECT_EQ(MakeChannel(0, 16, {})->Evaluate(0.5f), 0.0f);
    EXPECT_EQ(MakeChannel(0, 16, {{0.3f, 7}})->Evaluate(0.9f), 7.0f);
    EXPECT_EQ(MakeChannel(2, 16, {{0.3f, 7}})->Evaluate(0.9f), 0.0f);  // a spline needs two points
    EXPECT_EQ(MakeChannel(1, 16, {{0.3f, 7}})->Evaluate(0.9f), 0.0f);
}

// Double-precision transcriptions of the two spline shapes.
struct DP {
    double x, y;
};
// A row holds x, y, the incoming handle's offset and the outgoing handle's offset; p must not be
// empty. A section gives 2 x iterations points and stops short of t = 1, because that point is the
// next section's t = 0, so only the very last point is added afterwards. Two points at 16
// iterations give 32 + 1 = 33.
std::vector<DP> BezierDouble(const std::vector<std::array<double, 6>>& p, int iterations)
{
    std::vector<DP> out;
    const int n = 2 * iterations;
    for (size_t s = 0; s + 1 < p.size(); ++s) {
        const auto &a = p[s], &b = p[s + 1];
        const DP p0{a[0], a[1]}, p1{a[0] + a[4], a[1] + a[5]}, p3{b[0], b[1]}, p2{b[0] + b[2], b[1] + b[3]};
        for (int j = 0; j < n; ++j) {
            const double t = double(j) / n, u = 1 - t;
            out.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                           u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
        }
    }
    out.push_back({p.back()[0], p.back()[1]});
    return out;
}
std::vector<DP> CatmullRomDouble(const std::vector<DP>& pts, int iterations)
{
    // mx starts just above zero, not at the lowest float, so for purely negative values the
    // maximum stays near 0: values -5, -3, -9, -4 give a range of about 9, not 6.
    double mx = 1.1754944e-38, mn = 3.4028235e38;
    for (auto p : pts) mx = std::max(mx, p.y), mn = std::min(mn, p.y);
    double range = mx - mn;
    // Keeps a flat curve from dividing by zero, and leaves ranges below 1 unscaled.
    if (!(range > 1)) range = 1;
    std::vector<DP> q{{pts[0].x, (pts[0].y - mn) / range}};
    for (auto p : pts) q.push_back({p.x, (p.y - mn) / range});
    q.push_back(q.back());
    // Knot spacing is the square root of the distance. The doubled end points have distance 0,
    // which becomes a spacing of 0.1 so that lerp does not divide by zero.
    auto d = [](DP a, DP b) {
        double s = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        return std::pow(s == 0 ? 0.0001 : s, 0.25);
    };
    auto lerp = [](double ta, double tb, double t, DP a, DP b) {
        return DP{((ta - t) * a.x + (t - tb) * b.x) / (ta - tb), ((ta - t) * a.y + (t - tb) * b.y) / (ta - tb)};
    };
    std::vector<DP> out;
    for (size_t s = 0; s + 2 <= pts.size(); ++s) {
        DP p0 = q[s], p1 = q[s + 1], p2 = q[s + 2], p3 = q[s + 3];
        double t0 = 0, t1 = d(p0, p1), t2 = t1 + d(p1, p2), t3 = t2 + d(p2, p3);
        double prev = p1.x;
        for (int i = 0; i < iterations; ++i) {
            double t = t1 + i * (t2 - t1) / iterations;
            DP a1 = lerp(t1, t0, t, p0, p1), a2 = lerp(t2, t1, t, p1, p2), a3 = lerp(t3, t2, t, p2, p3);
            DP b1 = lerp(t2, t0, t, a1, a2), b2 = lerp(t3, t1, t, a2, a3), c = lerp(t2, t1, t, b1, b2);
            // The spline can swing back in x; holding x between the previous sample and p2.x keeps
            // the samples in order.
            double x = std::max(c.x, prev);
            if (x < p2.x)
                prev = x;
            else
                x = prev = p2.x;
            out.push_back({x, c.y * range + mn});
        }
    }
    out.push_back(pts.back());
    return out;
}

TEST_F(Curves, BezierSamplesFollowTheDoubleTranscription)
{
    auto* ch = MakeChannel(2, 16, {{0, 0}, {1, 40}});
    ch->points[0]->handleOutX = 0.3f;
    ch->points[0]->handleOutY = 25;
    ch->points[1]->handleInX = -0.2f;
    ch->points[1]->handleInY = -30;
    int32_t n = 0;
    const CurveSample* s = ch->GetSamples(&n);
    ASSERT_EQ(n, 33);
    EXPECT_EQ(s[0].x, 0.0f);
    EXPECT_EQ(s[0].y, 0.0f);
    EXPECT_EQ(s[32].x, 1.0f);
    EXPECT_EQ(s[32].y, 40.0f);
    auto ref = BezierDouble({{0, 0, 0, 0, 0.3, 25}, {1, 40, -0.2, -30, 0, 0}}, 16);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(s[i].x, ref[i].x, 1e-5) << i;
        // Dividing by the curve's height makes the tolerance relative.
        EXPECT_NEAR(s[i].y / 40.0, ref[i].y / 40.0, 1e-5) << i;
    }
    // With no steps per section only the closing last point is left, hence one sample at x = 1.
    EXPECT_EQ(MakeChannel(2, 0, {{0, 0}, {1, 1}})->GetSamples(&n)[0].x, 1.0f);
    EXPECT_EQ(n, 1);
}

// A density beyond what a channel can hold (a damaged file, a script's huge "iterations")
// is lowered to fit: the samples still run from the first point to the last, and the
// doubled count of a Bezier channel neither overflows nor grows without end.
TEST_F(Curves, AHugeDensityIsLoweredToFitAndStillSpansEveryPoint)
{
    struct Case {
        int32_t type, iterations;
        bool threePoints;
        int32_t expectedSamples;  // 0: any count within the limit
    };
    // The limit acts on the doubled step count: 32768 iterations would need 65536 steps plus the
    // last point, one too many, so 65535 steps remain and the count is 65536, an even number that
    // no whole iteration count would give.
    const Case cases[] = {
        {2, 2147483647, false, 1 << 16},
        {2, 1 << 30, true, 0},
        {1, 2147483647, true, 0},
        {2, (1 << 15) - 1, false, (1 << 16) - 1},  // just inside the limit: taken as asked
        {2, 1 << 15, false, 1 << 16},              // just beyond: lowered by one
    };
    for (const Case& c : cases) {
        CAnimCurveChannel* ch = c.threePoints ? MakeChannel(c.type, c.iterations, {{0, 0}, {0.5f, 4}, {1, 10}})
                                              : MakeChannel(c.type, c.iterations, {{0, 0}, {1, 10}});
        int32_t n = 0;
        const CurveSample* s = ch->GetSamples(&n);
        ASSERT_GT(n, 2) << c.type << " " << c.iterations;
        EXPECT_LE(n, 1 << 16);
        if (c.expectedSamples) {
            EXPECT_EQ(n, c.expectedSamples) << c.iterations;
        }
        EXPECT_EQ(s[0].x, 0.0f);
        EXPECT_EQ(s[n - 1].x, 1.0f);
        EXPECT_EQ(s[n - 1].y, 10.0f);
        const float mid = ch->Evaluate(0.5f);
        EXPECT_TRUE(mid > 0.0f && mid < 10.0f) << mid;
    }
}

TEST_F(Curves, CatmullRomSamplesFollowTheDoubleTranscription)
{
    struct Case {
        std::vector<DP> points;
        int iterations;
    };
    const Case cases[] = {
        {{{0, 0}, {0.5, 1}, {1, 0}}, 4},
        {{{0, -5}, {0.2, -3}, {0.7, -9}, {1, -4}}, 8},
        {{{0, 0}, {0.1, 50}, {0.15, 10}, {0.9, 80}, {1, 0}}, 16},
    };
    for (const Case& c : cases) {
        auto* ch = new CAnimCurveChannel();
        ch->type = 1;
        ch->iterations = c.iterations;
        auto** arr = static_cast<CCurvePoint**>(MemoryManager::Alloc(int(sizeof(void*) * c.points.size()), __FILE__, __LINE__, true));
        for (size_t i = 0; i < c.points.size(); ++i) {
            arr[i] = new CCurvePoint();
            arr[i]->posx = float(c.points[i].x);
            arr[i]->value = float(c.points[i].y);
        }
        ch->SetPoints(arr, int(c.points.size()));
        int32_t n = 0;
        const CurveSample* s = ch->GetSamples(&n);
        auto ref = CatmullRomDouble(c.points, c.iterations);
        ASSERT_EQ(n, int(ref.size()));
        ASSERT_EQ(n, int(c.points.size() - 1) * c.iterations + 1);
        double scale = 1;
        for (auto p : c.points) scale = std::max(scale, std::fabs(p.y));
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(s[i].x, ref[i].x, 1e-5) << i;
            EXPECT_NEAR(s[i].y / scale, ref[i].y / scale, 1e-5) << i;
            if (i > 0) {
                EXPECT_GE(s[i].x, s[i - 1].x) << i;
            }
        }
    }
}

TEST_F(Curves, TessellationIsLazyAndSeesEveryEdit)
{
    CAnimCurveChannel* ch = MakeChannel(1, 4, {{0, 0}, {0.5f, 1}, {1, 0}});
    ch->Evaluate(0.3f);
    ch->Evaluate(0.6f);
    EXPECT_EQ(ch->tessellations, 1);
    // A point edited right after an evaluation, no other stamp taken in between.
    ch->points[1]->value = 5;
    // Writing value directly leaves no trace; this call is what makes the next evaluation rebuild
    // the samples.
    ch->points[1]->MarkChanged();
    EXPECT_NEAR(ch->Evaluate(0.5f), 5.0f, 1e-4);
    EXPECT_EQ(ch->tessellations, 2);
    ch->type = 2;
    ch->DiscardSamples();
    ch->Evaluate(0.5f);
    EXPECT_EQ(ch->tessellations, 3);
    int32_t n = 0;
    ch->GetSamples(&n);
    EXPECT_EQ(n, 2 * (2 * 4) + 1);  // two sections of 2 x iterations, then the last point
    (new CCurvePoint())->MarkChanged();  // an unrelated stamp
    // The count staying at 3 covers both the GetSamples call and this evaluation: a newer stamp on
    // a foreign point must not cause a rebuild.
    ch->Evaluate(0.1f);
    EXPECT_EQ(ch->tessellations, 3);
}

}  // namespace
