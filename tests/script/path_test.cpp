// Paths: the computed polyline of both kinds, positions by fraction of the length, edits,
// storage growth and the geometric edits about the box centre.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script/path.h"

namespace {

struct Pt {
    float x, y, speed;
};

// The settings go in while the path is still empty, so a case states kind, closedness and
// precision itself instead of leaning on a new path's defaults.
void Fill(CPath* path, int kind, bool closed, int precision, const std::vector<Pt>& points)
{
    path->SetKind(kind);
    path->SetClosed(closed);
    path->SetPrecision(precision);
    for (const Pt& p : points) path->AddPoint(p.x, p.y, p.speed);
}

std::vector<Pt> Computed(const CPath& path)
{
    std::vector<Pt> out;
    for (int i = 0; i < path.GetComputedCount(); ++i) {
        const PathComputedPoint* c = path.GetComputedPoint(i);
        out.push_back({c->x, c->y, c->speed});
    }
    return out;
}

// The size check has to be fatal because the loop indexes want by got's size. ASSERT_EQ returns
// from this helper alone, so the calling test goes on with its next check.
void ExpectPoints(const std::vector<Pt>& got, const std::vector<Pt>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << what << " point " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << what << " point " << i;
        EXPECT_FLOAT_EQ(got[i].speed, want[i].speed) << what << " point " << i;
    }
}

Pt Mid(Pt a, Pt b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2}; }
// The middle (t = 1/2) of the quadratic Bezier curve from s to e with control point c, which is
// s/4 + c/2 + e/4. Speed is blended by the same weights as the position.
Pt Quarter(Pt s, Pt c, Pt e) { return {(s.x + 2 * c.x + e.x) / 4, (s.y + 2 * c.y + e.y) / 4, (s.speed + 2 * c.speed + e.speed) / 4}; }

// A right-angled path with legs of 6 and 8: 14 units by way of the corner and 10 straight from kA
// to kC, the two lengths the first table expects.
const Pt kA = {0, 0, 100}, kB = {6, 0, 50}, kC = {6, 8, 100};

TEST(CPathTest, ComputedPointsOfBothKinds)
{
    // The curve round kB runs from the middle of one leg to the middle of the next: (3, 0, 75) and
    // (6, 4, 75) with kB as control point give (5.25, 1, 62.5).
    const Pt corner = Quarter(Mid(kA, kB), kB, Mid(kB, kC));
    struct Case {
        const char* name;
        int kind;
        bool closed;
        int precision;
        std::vector<Pt> points;
        std::vector<Pt> computed;
        // A negative value means the length is not checked, as for the two rows that bend round
        // the corner.
        float length;
    } cases[] = {
        {"empty", 0, true, 4, {}, {}, 0},
        {"straight closed, one point", 0, true, 4, {{3, 4, 70}}, {{3, 4, 70}, {3, 4, 70}}, 0},
        {"straight closed square", 0, true, 4, {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}},
         {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}, {0, 0, 100}}, 40},
        {"straight open", 0, false, 4, {kA, kB, kC}, {kA, kB, kC}, 14},
        {"smooth open, one point", 1, false, 4, {kB}, {kB, kB}, 0},
        {"smooth open, two points", 1, false, 4, {kA, kB}, {kA, kB}, 6},
        // Half of each leg is at most 4 units: one point per corner whatever the precision.
        {"smooth open, short legs, precision 1", 1, false, 1, {kA, kB, kC}, {kA, corner, kC}, -1},
        {"smooth open, short legs, precision 8", 1, false, 8, {kA, kB, kC}, {kA, corner, kC}, -1},
        {"smooth open, precision 0", 1, false, 0, {kA, kB, kC}, {kA, kC}, 10},
        {"smooth closed, precision 0", 1, true, 0, {kA, kB, kC}, {}, 0},
        {"smooth closed, one point", 1, true, 3, {kB}, {kB, kB}, 0},
    };
    for (const Case& c : cases) {
        CPath path;
        Fill(&path, c.kind, c.closed, c.precision, c.points);
        ExpectPoints(Computed(path), c.computed, c.name);
        if (c.length >= 0) {
            EXPECT_FLOAT_EQ(path.GetLength(), c.length) << c.name;
        }
        EXPECT_EQ(path.GetNumber(), static_cast<int>(c.points.size())) << c.name;
    }
}

TEST(CPathTest, SmoothCornersSplitWhileALegIsLongerThanFourUnits)
{
    // Legs of 8 (half 4: not split), 8.2 (half 4.1: split) and a long one bounded by the precision.
    struct Case {
        float side;
        int precision;
        // Computed points a corner adds. Halving down to depth p gives at most 2^p - 1 of them: 7
        // for 3 and 255 for 8. At 8.2 the halves left by the first split are too short to split
        // again, so 1 + 2 = 3 come out although the precision allows 255.
        int perCorner;
    } cases[] = {
        {8.0f, 8, 1},
        {8.2f, 8, 3},
        {1000.0f, 1, 1},
        {1000.0f, 3, 7},
        {1000000.0f, 8, 255},
    };
    for (const Case& c : cases) {
        CPath path;
        Fill(&path, 1, false, c.precision, {{0, 0, 100}, {c.side, 0, 100}, {c.side, c.side, 100}});
        EXPECT_EQ(path.GetComputedCount(), 2 + c.perCorner) << c.side << " at " << c.precision;
        // The curve's points keep their order along it: distances never fall.
        for (int i = 1; i < path.GetComputedCount(); ++i)
            EXPECT_GE(path.GetComputedPoint(i)->distance, path.GetComputedPoint(i - 1)->distance);
    }
    // A closed path has a corner at every point and ends on a copy of its first computed point.
    CPath closed;
    Fill(&closed, 1, true, 2, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}});
    // Depth 2 gives 3 points a corner; the last of the 13, at index 12, is the closing copy.
    ASSERT_EQ(closed.GetComputedCount(), 4 * 3 + 1);
    EXPECT_FLOAT_EQ(closed.GetComputedPoint(12)->x, closed.GetComputedPoint(0)->x);
    EXPECT_FLOAT_EQ(closed.GetComputedPoint(12)->y, closed.GetComputedPoint(0)->y);
    // The corner at control point 0 would give an x of 12.5 here, so the computed points do not
    // begin with that corner.
    EXPECT_FLOAT_EQ(closed.GetComputedPoint(1)->x, 100 - 12.5f);  // (50 + 200 + 100) / 4 at depth 2's middle
}

TEST(CPathTest, PositionsByFractionOfTheLength)
{
    CPath square;
    // Four legs of 10 make a length of 40: 0.125 is 5 units in, half way along the first leg,
    // where the speed is (100 + 50) / 2 = 75. Fractions below 0 and NAN give the start, those
    // above 1 the end, which on a closed path is the first point again.
    Fill(&square, 0, true, 4, {{0, 0, 100}, {10, 0, 50}, {10, 10, 100}, {0, 10, 100}});
    CPath repeated;  // a zero-length leg: its first point stands for it
    // At fraction 0 the first of the two coinciding points wins, so the speed is 100 and not 20.
    // Half way, 5 of the 10 units lie on the second leg, which blends 20 and 60 into 40.
    Fill(&repeated, 0, false, 4, {{0, 0, 100}, {0, 0, 20}, {10, 0, 60}});
    CPath single;
    Fill(&single, 0, true, 4, {{3, 4, 70}});
    CPath empty;
    struct Case {
        const CPath* path;
        float t;
        Pt at;
    } cases[] = {
        {&square, 0.25f, {10, 0, 50}},   {&square, 0.5f, {10, 10, 100}}, {&square, 0.125f, {5, 0, 75}},
        {&square, -3.0f, {0, 0, 100}},   {&square, 7.0f, {0, 0, 100}},   {&square, 0.875f, {0, 5, 100}},
        {&square, NAN, {0, 0, 100}},     {&repeated, 0.0f, {0, 0, 100}}, {&repeated, 0.5f, {5, 0, 40}},
        {&repeated, 1.0f, {10, 0, 60}},  {&single, 0.0f, {3, 4, 70}},    {&single, 0.7f, {3, 4, 70}},
        {&single, 1.0f, {3, 4, 70}},     {&empty, 0.5f, {0, 0, 100}},    {&empty, 1.0f, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        // None of the expected values is -1, so an output left unwritten shows up as a failure.
        float x = -1, y = -1, speed = -1;
        c.path->GetPosition(c.t, &x, &y, &speed);
        EXPECT_FLOAT_EQ(x, c.at.x) << c.t;
        EXPECT_FLOAT_EQ(y, c.at.y) << c.t;
        EXPECT_FLOAT_EQ(speed, c.at.speed) << c.t;
        EXPECT_FLOAT_EQ(c.path->GetX(c.t), c.at.x);
        EXPECT_FLOAT_EQ(c.path->GetY(c.t), c.at.y);
        EXPECT_FLOAT_EQ(c.path->GetSpeed(c.t), c.at.speed);
    }
    // Distances: the square root of the float sum, in double precision.
    CPath diagonal;
    // Distance is cumulative from the start: 5 for the 3-4-5 leg, then 0.5 more, so the last point
    // stands at the full length of 5.5.
    Fill(&diagonal, 0, false, 4, {{0, 0, 100}, {3, 4, 100}, {3, 4.5f, 100}});
    EXPECT_FLOAT_EQ(diagonal.GetComputedPoint(1)->distance, 5.0f);
    EXPECT_FLOAT_EQ(diagonal.GetLength(), 5.5f);
}

TEST(CPathTest, EditsAndSettings)
{
    CPath path;
    path.SetClosed(false);
    EXPECT_EQ(path.GetKind(), 0);
    EXPECT_EQ(path.GetPrecision(), 4);
    EXPECT_EQ(path.AddPoint(0, 0, 100), 0);
    EXPECT_EQ(path.AddPoint(10, 0, 100), 1);
    struct Edit {
        const char* name;
        void (*apply)(CPath*);
        // State after this edit and the ones above it: the rows share one path and run in order,
        // so adding or moving a row changes what later ones must expect. For the mirror the box
        // spans 6 to 21, centre 13.5, so x becomes 27 - x; the rescale then takes 6 to 13.5 - 2 *
        // 7.5 = -1.5.
        std::vector<float> xs;  // control points' x afterwards
    } edits[] = {
        {"insert at count appends", [](CPath* p) { p->InsertPoint(2, 20, 0, 100); }, {0, 10, 20}},
        {"insert past count does nothing", [](CPath* p) { p->InsertPoint(4, 30, 0, 100); }, {0, 10, 20}},
        {"insert at -1 does nothing", [](CPath* p) { p->InsertPoint(-1, 30, 0, 100); }, {0, 10, 20}},
        {"insert at 0", [](CPath* p) { p->InsertPoint(0, -10, 0, 100); }, {-10, 0, 10, 20}},
        {"change", [](CPath* p) { p->ChangePoint(1, 5, 0, 100); }, {-10, 5, 10, 20}},
        {"change outside", [](CPath* p) { p->ChangePoint(4, 5, 0, 100); }, {-10, 5, 10, 20}},
        {"delete", [](CPath* p) { p->DeletePoint(0); }, {5, 10, 20}},
        {"delete outside", [](CPath* p) { p->DeletePoint(3); }, {5, 10, 20}},
        {"reverse", [](CPath* p) { p->Reverse(); }, {20, 10, 5}},
        {"shift", [](CPath* p) { p->Shift(1, 2); }, {21, 11, 6}},
        {"mirror about the box centre", [](CPath* p) { p->Mirror(); }, {6, 16, 21}},
        {"rescale about the box centre", [](CPath* p) { p->Rescale(2, 1); }, {-1.5f, 18.5f, 28.5f}},
    };
    for (const Edit& e : edits) {
        e.apply(&path);
        ASSERT_EQ(path.GetNumber(), static_cast<int>(e.xs.size())) << e.name;
        for (int i = 0; i < path.GetNumber(); ++i) EXPECT_FLOAT_EQ(path.GetPoint(i)->x, e.xs[size_t(i)]) << e.name;
        // Every edit leaves the computed polyline matching the control points (straight, open).
        ASSERT_EQ(path.GetComputedCount(), path.GetNumber()) << e.name;
        EXPECT_FLOAT_EQ(path.GetComputedPoint(0)->x, path.GetPoint(0)->x) << e.name;
    }
    EXPECT_FLOAT_EQ(path.GetLength(), 30);

    // An index outside the path gives a zero point, not null, and the same one at both ends of the
    // range.
    const PathPoint* none = path.GetPoint(-1);
    EXPECT_EQ(none->x, 0.0f);
    EXPECT_EQ(none->y, 0.0f);
    EXPECT_EQ(none->speed, 0.0f);
    EXPECT_EQ(path.GetPoint(3), none);

    struct Setting {
        int kind, storedKind, precision, storedPrecision;
    } settings[] = {{1, 1, 12, 8}, {2, 0, -3, 0}, {-1, 0, 5, 5}, {0, 0, 8, 8}};
    // Precision is clamped to 0..8, so 12 becomes 8 and -3 becomes 0; the kinds tried other than 1
    // are stored as 0.
    for (const Setting& s : settings) {
        path.SetKind(s.kind);
        path.SetPrecision(s.precision);
        EXPECT_EQ(path.GetKind(), s.storedKind) << s.kind;
        EXPECT_EQ(path.GetPrecision(), s.storedPrecision) << s.precision;
    }
    // No point is touched here, so the larger count shows that changing a setting recomputes the
    // polyline by itself.
    path.SetKind(1);
    path.SetClosed(true);
    EXPECT_TRUE(path.IsClosed());
    EXPECT_GT(path.GetComputedCount(), 3);  // a closed smooth curve now
}

TEST(CPathTest, GeometricEditsTurnAboutTheBoxCentre)
{
    // Box from (0, 0) to (10, 20): centre (5, 10).
    struct Case {
        const char* name;
        void (*apply)(CPath*);
        // Turning by 90 takes an offset (dx, dy) from the centre to (dy, -dx): (0, 0) has (-5,
        // -10), which becomes (-10, 5) and lands on (-5, 15). Rescaling by 3 and 0.5 makes the
        // same offset (-15, -5), which lands on (-10, 5).
        std::vector<Pt> after;
    } cases[] = {
        {"rotate 90: counter-clockwise on screen", [](CPath* p) { p->Rotate(90); },
         {{-5, 15, 100}, {-5, 5, 50}, {15, 5, 20}}},
        {"flip", [](CPath* p) { p->Flip(); }, {{0, 20, 100}, {10, 20, 50}, {10, 0, 20}}},
        {"mirror", [](CPath* p) { p->Mirror(); }, {{10, 0, 100}, {0, 0, 50}, {0, 20, 20}}},
        {"rescale", [](CPath* p) { p->Rescale(3, 0.5f); }, {{-10, 5, 100}, {20, 5, 50}, {20, 15, 20}}},
        {"reverse moves the speeds along", [](CPath* p) { p->Reverse(); },
         {{10, 20, 20}, {10, 0, 50}, {0, 0, 100}}},
    };
    for (const Case& c : cases) {
        CPath path;
        Fill(&path, 0, false, 4, {{0, 0, 100}, {10, 0, 50}, {10, 20, 20}});
        c.apply(&path);
        std::vector<Pt> got;
        for (int i = 0; i < path.GetNumber(); ++i) got.push_back({path.GetPoint(i)->x, path.GetPoint(i)->y, path.GetPoint(i)->speed});
        for (size_t i = 0; i < got.size(); ++i) {
            // Turning by 90 degrees in floating point can leave small remainders, hence the
            // tolerance; speeds are carried along unchanged and compare exactly.
            EXPECT_NEAR(got[i].x, c.after[i].x, 1e-4) << c.name << " " << i;
            EXPECT_NEAR(got[i].y, c.after[i].y, 1e-4) << c.name << " " << i;
            EXPECT_EQ(got[i].speed, c.after[i].speed) << c.name << " " << i;
        }
        EXPECT_NEAR(path.GetComputedPoint(0)->x, c.after[0].x, 1e-4) << c.name;  // recomputed
    }
    // An empty path's centre is (0, 0); a one-point path's is its point.
    CPath one;
    one.AddPoint(4, 6, 100);
    one.Rotate(90);
    EXPECT_FLOAT_EQ(one.GetPoint(0)->x, 4);
    EXPECT_FLOAT_EQ(one.GetPoint(0)->y, 6);
    CPath none;
    none.Rotate(45);
    none.Flip();
    EXPECT_EQ(none.GetNumber(), 0);
}

TEST(CPathTest, StorageGrowsInStepsAndCopiesAreExact)
{
    CPath path;
    path.SetClosed(false);
    struct Step {
        // Control points get room in steps of 6 and computed points in steps of 11. The open
        // straight path with 12 control points has 12 computed ones, which is the first count that
        // needs 22.
        int points, pointCapacity, computedCapacity;
    } steps[] = {{1, 6, 11}, {6, 6, 11}, {7, 12, 11}, {12, 12, 22}, {13, 18, 22}};
    for (const Step& s : steps) {
        while (path.GetNumber() < s.points) path.AddPoint(float(path.GetNumber()), 0, 100);
        EXPECT_EQ(path.GetPointCapacity(), s.pointCapacity) << s.points;
        EXPECT_EQ(path.GetComputedCapacity(), s.computedCapacity) << s.points;
    }

    CPath copy;
    copy.Assign(&path);
    // A copy is allocated to fit: 13, not the 18 of its source.
    EXPECT_EQ(copy.GetPointCapacity(), 13);
    EXPECT_FALSE(copy.IsClosed());
    EXPECT_FLOAT_EQ(copy.GetLength(), 12);
    copy.SetKind(1);
    copy.SetPrecision(2);
    copy.Assign(&path);  // kind, closedness and precision come along
    EXPECT_EQ(copy.GetKind(), 0);
    EXPECT_EQ(copy.GetPrecision(), 4);

    CPath target;
    target.SetKind(1);
    target.AddPoint(-5, 0, 100);
    target.Append(&path);
    EXPECT_EQ(target.GetNumber(), 14);
    EXPECT_EQ(target.GetPointCapacity(), 14);  // grown to exactly the total
    EXPECT_EQ(target.GetKind(), 1);            // keeps its own settings
    EXPECT_TRUE(target.IsClosed());
    // Source and destination are the same path: the 14 points present before the call are the ones
    // to copy, so index 14 repeats index 0.
    target.Append(&target);
    EXPECT_EQ(target.GetNumber(), 28);
    EXPECT_FLOAT_EQ(target.GetPoint(14)->x, -5);
    target.Append(nullptr);
    EXPECT_EQ(target.GetNumber(), 28);

    // Clear gives both blocks back, capacities included, but leaves the settings, so the kind is
    // still 1.
    target.Clear();
    EXPECT_EQ(target.GetNumber(), 0);
    EXPECT_EQ(target.GetPointCapacity(), 0);
    EXPECT_EQ(target.GetComputedCount(), 0);
    EXPECT_EQ(target.GetComputedCapacity(), 0);
    EXPECT_EQ(target.GetLength(), 0.0f);
    EXPECT_EQ(target.GetKind(), 1);
}

}  // namespace
