/*
 * Tests the keyframe store of a sequence track: ordered insertion, the search for the keyframe
 * covering a position, the search for the keyframes between two head positions, and the split of a
 * playback step into up to two such ranges. Fixed tables check known answers, while a seeded
 * generator builds stores of many shapes and compares both searches with plain reference versions
 * written here. Edits made through keyframe setters or the script-side "keyframes" property must
 * show up in the next search. Results are indices into the store's array, with -1 for none.
 */
#include <algorithm>
#include <limits>

#include "script/arg_readers.h"
#include "script/script_array.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_fixture.h"

namespace {

using Keyframes = SequenceTest;
using Store = CKeyFrameStore<CRealTrackKey>;

// Gives the keyframe a fresh channel map with one key in channel 0. The insertion has to succeed,
// because a refused map stays with the caller and would be lost here.
void Add(Store* s, float frame, float length, bool stretch = false)
{
    auto* map = new Keyframe<CRealTrackKey>::ChannelMap(1);
    map->Insert(0, new CRealTrackKey());
    ASSERT_TRUE(s->AddKeyframe(frame, length, stretch, false, map));
}

TEST_F(Keyframes, InsertionKeepsFrameOrderAndRefusesDuplicates)
{
    auto* s = new Store();
    Add(s, 10, 1);
    Add(s, 0, 1);
    Add(s, 5, 1);
    ASSERT_EQ(s->count, 3);
    EXPECT_EQ(s->keyframes[0]->frame, 0);
    EXPECT_EQ(s->keyframes[1]->frame, 5);
    EXPECT_EQ(s->keyframes[2]->frame, 10);
    auto* map = new Keyframe<CRealTrackKey>::ChannelMap(1);
    // The frame alone decides: 5 is taken, so the keyframe is refused although its length of 3
    // differs from the one stored.
    EXPECT_FALSE(s->AddKeyframe(5, 3, false, false, map));
    delete map;  // not taken over
    EXPECT_EQ(s->count, 3);
    EXPECT_GE(s->changeStamp, s->keyframes[2]->changeStamp);
}

TEST_F(Keyframes, CoveringKeyframe)
{
    struct Case {
        bool stretchFirst;
        float position;
        int expected;
    };
    // A span includes its start and excludes its end: length 10 at frame 0 covers 9.5 but not 10.
    // A stretched keyframe ignores its length and runs to the next keyframe's frame, so 15 and
    // 19.9 are covered up to 20.
    const Case cases[] = {
        {false, 0, 0}, {false, 9.5f, 0}, {false, 10, -1}, {false, 15, -1}, {false, 20, 1},
        {false, 24.9f, 1}, {false, 25, 1},  // ends exactly at the sequence length 25
        {true, 15, 0}, {true, 19.9f, 0}, {false, -1, -1},
    };
    for (const Case& c : cases) {
        auto* s = new Store();
        Add(s, 0, 10, c.stretchFirst);
        Add(s, 20, 5);
        EXPECT_EQ(s->FindKeyframeIndex(c.position, 25), c.expected) << c.position << " stretch " << c.stretchFirst;
    }
    // Edits after insertion are seen by the next search (the store's search arrays follow).
    auto* edited = new Store();
    Add(edited, 0, 10);
    Add(edited, 20, 5);
    EXPECT_EQ(edited->FindKeyframeIndex(12, 25), -1);
    // The span grows from 0..10 to 0..15, so position 12, just found uncovered, now belongs to
    // keyframe 0.
    edited->keyframes[0]->SetLength(15);
    EXPECT_EQ(edited->FindKeyframeIndex(12, 25), 0);
    edited->keyframes[1]->SetFrame(30);
    EXPECT_EQ(edited->FindKeyframeIndex(22, 35), -1);
    edited->keyframes[0]->SetStretch(true);
    EXPECT_EQ(edited->FindKeyframeIndex(22, 35), 0);
    int32_t from = -1, to = -1;
    EXPECT_TRUE(edited->GetKeyRange(29, 31, &from, &to, 1, false, 35));
    EXPECT_EQ(from, 1);  // 29 lies past keyframe 0's length end (15), so the range moves on
    EXPECT_EQ(to, 1);
    // With no keyframe after it, a stretched keyframe has no end, so it covers 45 until the one
    // added at 40 cuts it off.
    edited->keyframes[1]->SetStretch(true);
    EXPECT_EQ(edited->FindKeyframeIndex(45, 50), 1);
    Add(edited, 40, 1);  // a new keyframe ends the stretch of the one before
    EXPECT_EQ(edited->FindKeyframeIndex(45, 50), -1);
    EXPECT_EQ(edited->FindKeyframeIndex(39, 50), 1);
    Store empty;
    EXPECT_EQ(empty.FindKeyframeIndex(0, 10), -1);
    int32_t a = 0, b = 0;
    EXPECT_FALSE(empty.GetKeyRange(0, 10, &a, &b, 1, false, 10));
}

// The covering search as written: halving from the middle, returning the first keyframe met
// that covers the position.
int SpecCovering(const Store& s, float p, float length)
{
    // The last stretched keyframe gets the largest float as its span. A negative length makes a
    // span that covers nothing.
    auto span = [&](int i) {
        const auto* k = s.keyframes[i];
        if (!k->stretch) return k->length;
        return i + 1 < s.count ? s.keyframes[i + 1]->frame - k->frame : 3.4028235e38f;
    };
    auto covers = [&](int i) { return s.keyframes[i]->frame <= p && p < s.keyframes[i]->frame + span(i); };
    if (s.count == 0) return -1;
    int lo = 0, hi = s.count, mid = s.count / 2;
    while (mid != lo) {
        if (covers(mid)) return mid;
        // NaN fails this comparison as well as covers(), so the search walks down to index 0 and
        // ends with -1.
        if (p >= s.keyframes[mid]->frame)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    if (covers(mid)) return mid;
    // The one exception to the excluded end: a last keyframe that finishes exactly at the sequence
    // length also covers that position, as 20 + 5 does at 25. Without it the final head position
    // would show nothing.
    if (mid == s.count - 1 && p == length && s.keyframes[mid]->frame + span(mid) == length) return mid;
    return -1;
}

// The range search as written, for stores whose frames are in order.
bool SpecRange(const Store& s, float from, float to, int* first, int* last, float direction, bool atBoundary,
               float length)
{
    if (s.count == 0) return false;
    const float lo = std::min(from, to), hi = std::max(from, to);
    // The end the head leaves from is included and the end it arrives at is not, so two steps in a
    // row do not both count a keyframe at their shared position: forward over 0 to 5 and then 5 to
    // 10, frame 5 belongs to the second step. The arrival end is included only at the sequence's
    // own boundary, where no further step in that direction would pick it up.
    const bool loIncl = direction > 0 ? true : atBoundary && lo == 0;
    const bool hiIncl = direction > 0 ? atBoundary && hi == length : true;
    auto frame = [&](int i) { return s.keyframes[i]->frame; };
    auto end = [&](int i) { return s.keyframes[i]->frame + s.keyframes[i]->length; };
    if (frame(0) > hi || (!hiIncl && frame(0) == hi)) return false;
    const int n = s.count;
    // A stretched last keyframe is not rejected here, since it goes on past its length.
    if (!s.keyframes[n - 1]->stretch && (lo > end(n - 1) || (!loIncl && lo == end(n - 1)))) return false;
    // Index of the last keyframe at or below x, or strictly below x when incl is false; -1 if
    // there is none. Needs frames in ascending order.
    auto lastAtOrBelow = [&](float x, bool incl) {
        int a = 0, b = n;  // the answer lies in [a - 1, b - 1]
        while (a < b) {
            const int m = (a + b) / 2;
            if (incl ? frame(m) <= x : frame(m) < x)
                a = m + 1;
            else
                b = m;
        }
        return a - 1;
    };
    // The keyframe starting at or before lo may still reach into the range, so the search begins
    // with it; 0 stands in when lo precedes them all.
    int f = std::max(lastAtOrBelow(lo, true), 0);
    // Only the plain length counts here, even for a stretched keyframe. f can become n, which the
    // l < f test below then turns into "not found".
    if (lo > end(f) || (!loIncl && lo == end(f))) ++f;
    const int l = lastAtOrBelow(hi, hiIncl);
    // A range lying in a gap ends up here: for 2 to 4 with keyframes at 0 (length 1) and 5, f
    // moves on to 1 while l stays 0.
    if (l < f) return false;
    *first = from > to ? l : f;
    *last = from > to ? f : l;
    return true;
}

// Stores of every shape (overlapping spans, negative lengths, stretches, frames edited out of
// order; small and large) answer the covering search exactly as written, and stores in frame
// order the range search too.
TEST_F(Keyframes, CoveringSearchMatchesTheWrittenSearchOnEveryShape)
{
    uint32_t seed = 7;
    auto next = [&](int range) {
        // The fixed seed gives the same stores in each run, so a reported round can be repeated.
        // The shift drops the low bits, which repeat quickly in this kind of generator.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    for (int round = 0; round < 200; ++round) {
        auto* s = new Store();
        const bool large = round % 5 == 4;  // past the small stores' counting search
        // 13 to 32 keyframes four frames apart, none overlapping: the small stores' second
        // half of lanes (unless an edit puts one out of order).
        const bool spaced = round % 5 == 2;
        const int n = large ? 30 + next(40) : spaced ? 13 + next(20) : 1 + next(12);
        const int frames = large ? 160 : spaced ? 4 * n : 40;
        for (int i = 0; i < n; ++i) {
            auto* map = new Keyframe<CRealTrackKey>::ChannelMap(1);
            // A spaced keyframe starts at 4i or 4i + 1 and lasts at most 2, so it ends by 4i + 3,
            // before the next one starts. Every third of the other rounds allows lengths from -2
            // to 6.
            const float length = spaced ? float(next(3)) : round % 3 == 0 ? float(next(9)) - 2.0f : float(next(4));
            const float frame = spaced ? float(4 * i + next(2)) : float(next(frames));
            // Random frames often repeat; a refused keyframe leaves its map to be deleted here.
            if (!s->AddKeyframe(frame, length, next(5) == 0, false, map)) delete map;
        }
        const bool edited = round % 4 == 1;
        // next() divides by its argument, so the store must hold at least one keyframe; n is at
        // least 1 and the first frame cannot be a duplicate. The new frame may land anywhere,
        // which is how stores get out of order.
        if (edited) s->keyframes[next(s->count)]->SetFrame(float(next(frames)));
        // Every other spaced store ends the sequence where its last keyframe ends.
        const auto* tail = s->keyframes[s->count - 1];
        const float length = spaced && round % 2 == 0 && !tail->stretch ? tail->frame + tail->length
                                                                           : float(next(frames + 5));
        for (int q = 0; q < frames * 2 + 10; ++q) {
            const float p = float(q) * 0.5f - 2.0f;
            ASSERT_EQ(s->FindKeyframeIndex(p, length), SpecCovering(*s, p, length)) << "round " << round << " at " << p;
            // The reference range search halves by frame and means nothing on unordered stores, so
            // those are compared on the covering search only.
            bool sorted = true;
            for (int i = 1; i < s->count; ++i) sorted = sorted && s->keyframes[i - 1]->frame <= s->keyframes[i]->frame;
            if (!sorted) continue;
            for (const float dir : {1.0f, -1.0f}) {
                const float to = p + float(next(12)) - 4.0f;
                const bool atBoundary = next(2) == 0;
                // The outputs are compared only after a hit, since the reference leaves them
                // untouched on a miss.
                int a = -7, b = -7, ea = -7, eb = -7;
                const bool got = s->GetKeyRange(p, to, &a, &b, dir, atBoundary, length);
                ASSERT_EQ(got, SpecRange(*s, p, to, &ea, &eb, dir, atBoundary, length)) << "round " << round << " " << p;
                if (got) {
                    ASSERT_EQ(a, ea) << "round " << round << " at " << p << " to " << to;
                    ASSERT_EQ(b, eb) << "round " << round << " at " << p << " to " << to;
                }
            }
        }
        // The half-step positions above can stop short of the length, so the end of the sequence
        // is asked for separately.
        ASSERT_EQ(s->FindKeyframeIndex(length, length), SpecCovering(*s, length, length)) << "round " << round;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        ASSERT_EQ(s->FindKeyframeIndex(nan, length), SpecCovering(*s, nan, length)) << "round " << round;
        const float inf = std::numeric_limits<float>::infinity();
        for (const float p : {-inf, inf})
            ASSERT_EQ(s->FindKeyframeIndex(p, length), SpecCovering(*s, p, length)) << "round " << round << " at " << p;
    }
    // Overlapping spans: the search meets keyframe 1 first and never comes back to 0.
    auto* overlap = new Store();
    Add(overlap, 0, 10);
    Add(overlap, 5, 1);
    // The search starts at index 1, which covers 5 to 6 and not 7. Since 7 is past frame 5 it
    // moves upward, finds nothing more and gives up, although keyframe 0 spans 0 to 10.
    EXPECT_EQ(overlap->FindKeyframeIndex(7, 20), -1);
    EXPECT_EQ(overlap->FindKeyframeIndex(5.5f, 20), 1);
}

TEST_F(Keyframes, RangeBetweenHeadPositions)
{
    struct Case {
        float from, to, direction;
        bool atBoundary;
        bool found;
        int first, last;
    };
    // Forward from 1 still touches keyframe 0, which ends at 1, while backward to 1 does not,
    // because the arrival end is excluded. Backward results are listed in playing order, so 10 to
    // 0 gives 2 then 0.
    const Case cases[] = {
        {0, 10, 1, false, true, 0, 1},   {0, 10, 1, true, true, 0, 2},   {10, 0, -1, false, true, 2, 0},
        {1, 4, 1, false, true, 0, 0},    {4, 1, -1, false, false, 0, 0}, {2, 4, 1, false, false, 0, 0},
        {11.5f, 12, 1, false, false, 0, 0}, {4, 6, 1, false, true, 1, 1}, {5, 5.5f, 1, false, true, 1, 1},
    };
    auto* s = new Store();
    Add(s, 0, 1);
    Add(s, 5, 1);
    Add(s, 10, 1);
    for (const Case& c : cases) {
        int32_t first = -9, last = -9;
        const bool found = s->GetKeyRange(c.from, c.to, &first, &last, c.direction, c.atBoundary, 10);
        EXPECT_EQ(found, c.found) << c.from << " to " << c.to;
        if (found && c.found) {
            EXPECT_EQ(first, c.first) << c.from << " to " << c.to;
            EXPECT_EQ(last, c.last) << c.from << " to " << c.to;
        }
    }
}

// Message-style keyframes (length 0) at 0, 0.25, 5, 9.5 and 10 in a sequence of length 10.
TEST_F(Keyframes, KeysPassedByPlaybackMode)
{
    struct Case {
        const char* what;
        int mode;
        float lastHead, head, direction;
        bool wrapped;
        int first0, last0, first1, last1;
    };
    // A wrapped step becomes two ranges. Forward from 9.5 to 0.5 passes 9.5 to 10 (keys 3 and 4),
    // then 0 to 0.5 (keys 0 and 1). The ping-pong bounce from 0.5 to 0.3 goes down to 0 without
    // counting key 0, then up from 0 counting it, so the turning point is reported once. A range
    // without keys is written as -1, -1.
    const Case cases[] = {
        {"once up to the end", 0, 9, 10, 1, false, 3, 4, -1, -1},
        {"once from the start", 0, 0, 0.5f, 1, false, 0, 1, -1, -1},
        {"loop without wrap", 1, 2, 6, 1, false, 2, 2, -1, -1},
        {"loop wrapping forward", 1, 9.5f, 0.5f, 1, true, 3, 4, 0, 1},
        {"loop wrapping backward", 1, 0.5f, 9.5f, -1, true, 1, 0, 4, 4},
        {"loop from the very end", 1, 10, 0.2f, 1, true, -1, -1, 0, 0},
        {"ping-pong full step", 2, 4, 6, 1, false, 2, 2, -1, -1},
        {"ping-pong bounce at the start", 2, 0.5f, 0.3f, 1, true, 1, 1, 0, 1},
        {"ping-pong short step at the end", 2, 9.5f, 9.5f, -1, false, 3, 3, 4, 4},
        {"unknown mode", 3, 0, 10, 1, false, -1, -1, -1, -1},
    };
    auto* s = new Store();
    for (float f : {0.0f, 0.25f, 5.0f, 9.5f, 10.0f}) Add(s, f, 0);
    for (const Case& c : cases) {
        // Starting from -9 shows that unused ranges are really written as -1.
        int32_t first[2] = {-9, -9}, last[2] = {-9, -9};
        const bool any = s->GetKeysPassed(c.mode, 1.0f, 10, c.lastHead, c.head, c.direction, first, last, true, c.wrapped);
        EXPECT_EQ(any, c.first0 >= 0 || c.first1 >= 0) << c.what;
        EXPECT_EQ(first[0], c.first0) << c.what;
        EXPECT_EQ(last[0], c.last0) << c.what;
        EXPECT_EQ(first[1], c.first1) << c.what;
        EXPECT_EQ(last[1], c.last1) << c.what;
    }
    Store empty;
    int32_t first[2], last[2];
    EXPECT_FALSE(empty.GetKeysPassed(1, 1.0f, 10, 9, 1, 1, first, last, true, true));
    EXPECT_EQ(first[0], -1);
    EXPECT_EQ(last[1], -1);
}

// The store's own "keyframes" member: read whole or by index, replaced by an array of
// keyframes taken in its order; refusals change nothing.
TEST_F(Keyframes, KeyframesPropertyReadsAndReplaces)
{
    auto* s = new Store();
    Add(s, 0, 1);
    Add(s, 5, 1);
    Add(s, 10, 1);
    RValue* member = s->FindVarByName("keyframes");
    ASSERT_NE(member, nullptr);
    TWObjectBase* property = member->pObj;
    RValue out = script_test::Undefined();
    EXPECT_EQ(script_test::ErrorOf([&] { Property_Get(property, &out, s, ARRAY_INDEX_NO_INDEX); }), "");
    ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
    ASSERT_EQ(out.pArray->length, 3);
    EXPECT_EQ(out.pArray->elements[2].pObj, s->keyframes[2]);
    RValue one = script_test::Undefined();
    EXPECT_EQ(script_test::ErrorOf([&] { Property_Get(property, &one, s, 1); }), "");
    EXPECT_EQ(one.pObj, s->keyframes[1]);
    EXPECT_EQ(script_test::ErrorOf([&] { Property_Get(property, &one, s, 3); }),
              "trying to access index 3 from an array with 3 elements");

    // Reversed and shortened: kept in the array's order, not sorted; searches follow.
    Keyframe<CRealTrackKey>* k0 = s->keyframes[0];
    Keyframe<CRealTrackKey>* k2 = s->keyframes[2];
    out.pArray->elements[0].pObj = k2;
    out.pArray->elements[1].pObj = k0;
    // Shortening the array by hand drops its third entry, and the middle keyframe is no longer
    // listed either, as its place was taken by k0.
    out.pArray->length = 2;
    EXPECT_EQ(script_test::ErrorOf([&] { Property_Set(property, &out, s, ARRAY_INDEX_NO_INDEX); }), "");
    ASSERT_EQ(s->count, 2);
    EXPECT_EQ(s->keyframes[0], k2);
    EXPECT_EQ(s->keyframes[1], k0);
    EXPECT_EQ(s->FindKeyframeIndex(0.5f, 20), 1);  // keyframe 0 now sits in position 1

    struct Refusal {
        const char* what;
        int index;
        TWObjectBase* element;
        const char* error;
    };
    auto* textFrame = new Keyframe<CTextTrackKey>();
    const Refusal refusals[] = {
        {"an index", 0, k0, "Can't currently set an individual element of the keyframes property"},
        {"not a keyframe", ARRAY_INDEX_NO_INDEX, s, "Invalid value found in keyframe array passed to keyframes property"},
        {"another key class", ARRAY_INDEX_NO_INDEX, textFrame,
         "Invalid value found in keyframe array passed to keyframes property"},
    };
    for (const Refusal& r : refusals) {
        // Element 0 stays a valid keyframe while element 1 is wrong, so the whole array has to be
        // checked before the store changes; otherwise the store would be left half replaced.
        out.pArray->elements[1].pObj = r.element;
        EXPECT_EQ(script_test::ErrorOf([&] { Property_Set(property, &out, s, r.index); }), r.error) << r.what;
        EXPECT_EQ(s->count, 2) << r.what;
        EXPECT_EQ(s->keyframes[1], k0) << r.what;
    }
    out.pArray->elements[1].pObj = k0;
    RValue number = script_test::Real(3);
    EXPECT_EQ(script_test::ErrorOf([&] { Property_Set(property, &number, s, ARRAY_INDEX_NO_INDEX); }), "");
    EXPECT_EQ(s->count, 2);  // not an array: nothing changes
    out.pArray->length = 0;
    EXPECT_EQ(script_test::ErrorOf([&] { Property_Set(property, &out, s, ARRAY_INDEX_NO_INDEX); }), "");
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->FindKeyframeIndex(0, 20), -1);
    out.pArray->length = 2;  // the array still holds both; the collector frees it
    RValue_Free(&out);
    RValue_Free(&one);
}

}  // namespace
