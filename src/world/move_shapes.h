// Where the pair test of two instances is sure of its answer, as axis-aligned rectangles of
// room offsets from an instance's position: inside a solid rectangle every sample the test
// takes reads solid on that instance's side, inside an empty one every sample reads empty.
// The long contact and outside moves take the steps these vouch for untested.
// Owns: a per-move list of each sprite's pixel rectangles; the rectangles themselves are kept
// on the sprite (CSprite::derivedFromMasks) with what they were derived from, so a mask is
// decomposed once until its masks, box, precise flag or the box rules change.
// Invariant: every pixel of a rectangle (a join of two included) is one the side reads so;
// every point of a skeleton's rectangle is inside its polygons by the float error of their test;
// a rectangle is shrunk by the float error of the test's mapping into the sprite,
// and by the whole-pixel sampling of the inclusive rules under those rules.
// Main thread (reads sprites and instances).
#pragma once

#include <vector>

class CInstance;
class CSprite;

struct MoveRect {
    double l, t, r, b;
};

// How the pair test maps a room sample (X, Y) into a turned instance's own frame, each step a
// float: u = ((X - x) c + (Y - y) s) / xs + xo, v = ((Y - y) c - (X - x) s) / ys + yo; and
// where there it reads empty: the frame rectangles of `empty` ([l, r) x [t, b), those past the
// window reaching without end). The window a sample must fall in is [wl, wr) x [wt, wb).
struct FrameMap {
    float x, y, c, s, xs, ys, xo, yo;
    float wl = 0, wt = 0, wr = 0, wb = 0;
    std::vector<MoveRect> empty;
    void Map(float X, float Y, float* u, float* v) const
    {
        *u = ((X - x) * c + (Y - y) * s) / xs + xo;
        *v = ((Y - y) * c - (X - x) * s) / ys + yo;
    }
};

// A convex polygon as its edges' half-planes nx x + ny y >= c (unit normals, room
// coordinates): a point `slack` inside every one reads inside to the even-odd test as posed.
struct MoveConvex {
    std::vector<double> nx, ny, c;
    double slack;
};

class MoveShapes {
public:
    // False when no rectangle can vouch for the instance's side (a skeleton whose polygons hold
    // none, a scale that is zero or no number, a mask too large to copy, a test installed in
    // place of the sprites' own); otherwise `out` holds offsets from (inst->x,
    // inst->y). A sprite that collides as a turned rectangle keeps its rectangles inside it (a
    // sliced one inside its sliced box, which its mask's rectangles may pass); the turned rectangles'
    // own test asks its float slack of the caller (see TurnedBoxes). The
    // rounding of room coordinates is the caller's to allow for (a sample and a position
    // rounded at the reach there move the sample along a room axis).
    // `readsMask` asks for the pixels a test that reads the mask whether or not the sprite is
    // precise takes (a skeleton's polygons met by a sprite); a skeleton with a mask collides as
    // that sprite does with every sprite.
    bool Solid(const CInstance* inst, std::vector<MoveRect>* out, bool readsMask = false);
    bool Empty(const CInstance* inst, std::vector<MoveRect>* out);
    // For a turned instance whose pair test reads its frame (not a skeleton), its map and the
    // frame rectangles it reads empty: a turned edge vouches along its whole length, where the
    // room rectangles inside it hold only a stretch as long as they are far from it. False when
    // it is not turned or a number of its map is not finite.
    bool FrameEmpty(const CInstance* inst, FrameMap* out);
    // For an unsliced sprite instance whose side reads its mask, turned or not: rectangles of
    // room offsets from its position that together hold every sample its side may read solid,
    // under either rules (the pixels some frame holds solid, turned as its test turns them,
    // widened by the map's roundings and the inclusive rules' truncation, flipped position and
    // rounded position). Where its box reaches further, only these can meet anything. False for
    // any other instance, or a mask that needs more rectangles than a walk's check takes.
    // Kept for the instance last asked about until ForgetCover: a walk asks for it at every
    // stretch and forgets it wherever game code may have changed the instance or its sprite.
    bool Cover(const CInstance* inst, std::vector<MoveRect>* out);
    void ForgetCover();
    // Whether the pair test of a and b first asks their turned rectangles (either sprite
    // collides as one).
    static bool TurnedBoxes(const CInstance* a, const CInstance* b);
    // Whether the instance collides by its skeleton's posed polygons (a skeleton without a
    // mask). Solid then gives rectangles inside its polygons (the even-odd test takes every
    // point there), for the pose at the instance's place.
    static bool SkeletonShape(const CInstance* inst);
    // Such an instance's polygons' boxes in the room, widened by the float slack of the pose
    // and of the test's crossings: outside all of them no point is inside and no edge crosses.
    // False when a polygon has a point that is no number or no finite one, or there is no
    // skeleton to pose (none for a skeleton without polygons: its tests take nothing).
    static bool SkeletonBoxes(const CInstance* inst, std::vector<MoveRect>* out);
    // The posed polygons of any instance with a skeleton (a mask or not), as two skeletons'
    // test reads them: room rectangles inside them (every point there is inside for the
    // even-odd test as posed) and the points of every polygon (the ends of the edges that
    // test asks about). False as SkeletonBoxes.
    // `polygons`, when given, receives the posed polygons themselves (room coordinates).
    static bool SkeletonParts(const CInstance* inst, std::vector<MoveRect>* inside, std::vector<MoveRect>* corners,
                              std::vector<std::vector<float>>* polygons = nullptr);
    // The float slack of the even-odd test of a posed polygon: a point no edge comes within
    // that far of (on either axis) reads as the count worked exactly.
    static double Slack(const std::vector<float>& v);
    // Which side of the polygon (any: concave or crossing too) every point of r lies on to the
    // even-odd test as posed, where no edge meets r grown by `margin` on every side (which must
    // hold the polygon's Slack): the test answers alike over it as at its centre, 1 inside and
    // 0 outside; -1 where an edge comes that near. A convex polygon is better asked through
    // Convex (its half-planes cost less and reach a turned edge closer).
    static int SideOf(const std::vector<float>& v, const MoveRect& r, double margin);
    // A polygon that is convex and winds once, as the half-planes the even-odd test takes
    // its inside to be; false for any other polygon (concave, crossing, wound twice, flat).
    static bool Convex(const std::vector<float>& v, MoveConvex* out);

private:
    struct Pixels {
        const CSprite* sprite;
        bool solid;
        bool readsMask;
        bool usable;
        std::vector<MoveRect> rects;  // in mask pixels, [l, r) x [t, b)
    };
    const Pixels& PixelsOf(CSprite* s, bool solid, bool readsMask = false);
    void Decompose(CSprite* s, bool solid, bool readsMask, Pixels* out);
    bool ComputeCover(const CInstance* inst, std::vector<MoveRect>* out);
    std::vector<Pixels> cache_;
    const CInstance* coverOf_ = nullptr;  // the instance cover_ was computed for
    bool coverKept_ = false;
    std::vector<MoveRect> cover_;
};
