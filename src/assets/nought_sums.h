// The walk over collapsed sums of nought: which rows and columns of a block of samples may hold
// a sample whose collapsed axes (see the precise tests' "axes a tiny scale collapses") all pass.
// A collapsed axis passes only where its sum is nought, and a float sum of two finite products
// is nought exactly where one product is the other's negative (subtraction never rounds a
// difference of two floats to nought). Along a strip the sum changes sign in every block it
// crosses, so the corners cannot drop a block even where no sample in it sums to nought; at
// turns whose cosine and sine are nearly alike (225 degrees) or nearly in a small ratio (18.43)
// such samples lie millions of rows apart. But on a grid one product follows the column alone
// and the other the row alone, each monotone: whether the two value sequences share a value
// is a walk over two sorted lists, each step a gallop to the first value not below the other
// list's, and a block whose lists share none holds no sample that passes the axis. The walk is
// exact; past a budget of looks it gives up and the block is halved as before, so one look at a
// block stays bounded while the strip is settled a block (not a sample) at a time.
// Invariant: a block is cut only by rows and columns that hold no sample passing every
// collapsed axis, and dropped (false) only where none of its samples does; the walk reads the
// products exactly as the float test forms them.
// Main thread (pure arithmetic).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nought_sums {

// Looks one walk may take before it gives up.
constexpr int kNoughtLooks = 192;

// A block of samples [i0, i1] x [j0, j1].
struct Block {
    int64_t i0, j0, i1, j1;
};

// A side's collapsed axes and turn, for the walk over its nought sums.
struct NoughtSide {
    bool u, v;
    float c, sn;
};

// The differences dx(side, i) and dy(side, j) that side `side` multiplies at column i and row
// j, read through `context`.
struct Differences {
    const void* context;
    float (*dx)(const void* context, int side, int64_t i);
    float (*dy)(const void* context, int side, int64_t j);
};

// Cuts a block to the rows and columns that may hold a sample passing every collapsed axis of
// the given sides at once; false when none does. dx(side, i) and dy(side, j) are the
// differences a side's map multiplies:
//   u's sum fl(dx * c) + fl(dy * sn) is nought where fl(dx * c) == -fl(dy * sn),
//   v's sum fl(dy * c) - fl(dx * sn) where fl(dy * c) == fl(dx * sn).
// Each side alone is walked first (its walk is shorter); then, with two, both together.
bool NoughtsMayLie(const NoughtSide* sides, size_t n, Block* block, const Differences& differences);

// The same over the callables dx(side, i) and dy(side, j) of the test at hand.
template <size_t N, class DX, class DY>
bool NoughtsMayLie(const std::array<NoughtSide, N>& sides, Block* block, const DX& dx, const DY& dy)
{
    struct Both {
        const DX* dx;
        const DY* dy;
    } both{&dx, &dy};
    const Differences d{&both,
                        [](const void* p, int side, int64_t i) { return (*static_cast<const Both*>(p)->dx)(side, i); },
                        [](const void* p, int side, int64_t j) { return (*static_cast<const Both*>(p)->dy)(side, j); }};
    return NoughtsMayLie(sides.data(), N, block, d);
}

}  // namespace nought_sums
