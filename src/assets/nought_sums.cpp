// The walk over collapsed sums of nought (see nought_sums.h).
#include "assets/nought_sums.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace nought_sums {

namespace {

// The first t of (from, n) where past(t) holds, or n; past is false at `from` and stays true
// once true. Steps double and then halve; each look is counted.
template <class Past>
int64_t Gallop(int64_t from, int64_t n, const Past& past, int* looks)
{
    int64_t fails = from, holds = n;
    for (int64_t step = 1; fails < n - 1; step = step < INT64_MAX / 4 ? step * 2 : step) {
        const int64_t probe = step < n - 1 - fails ? fails + step : n - 1;
        ++*looks;
        if (past(probe)) {
            holds = probe;
            break;
        }
        fails = probe;
    }
    while (holds - fails > 1) {
        const int64_t mid = fails + (holds - fails) / 2;
        ++*looks;
        if (past(mid)) holds = mid;
        else fails = mid;
    }
    return holds;
}

// Whether row(j) == col(i) for some sample of the block, where row(j, e) and col(i, e) give
// component e < m of a vector, each component monotone in its index: false when none is. With
// every component made to rise along the rows (a component may be negated on both sides) and
// the columns read the way theirs then rise, each list is a chain: where the row's vector is
// below the column's in some component, no later column equals it, and the rows up to the
// first whose every component reaches the column's are passed at once (and the same the other
// way), so the walk skips nothing that could be equal. Rows and columns passed hold no such
// sample, so when the walk stops at its budget the block is cut to those it has not passed.
// Where an end is not finite, or the columns' components do not all run one way, nothing is
// known.
template <class Row, class Col>
bool ShareAPoint(int m, Block* block, const Row& row, const Col& col)
{
    const int64_t j0 = block->j0, j1 = block->j1, i0 = block->i0, i1 = block->i1;
    float sign[4];
    int way = 0;  // the columns' common direction: 1 rising, -1 falling, 0 flat so far
    for (int e = 0; e < m; ++e) {
        const float r0 = row(j0, e), r1 = row(j1, e), c0 = col(i0, e), c1 = col(i1, e);
        if (!(std::isfinite(r0) && std::isfinite(r1) && std::isfinite(c0) && std::isfinite(c1))) return true;
        sign[e] = r1 < r0 ? -1.0f : 1.0f;
        const float d0 = sign[e] * c0, d1 = sign[e] * c1;
        const int w = d0 < d1 ? 1 : d1 < d0 ? -1 : 0;
        if (w != 0 && way != 0 && w != way) return true;
        if (w != 0) way = w;
    }
    const int64_t na = j1 - j0 + 1, nb = i1 - i0 + 1;
    auto a = [&](int64_t t, int e) { return sign[e] * row(j0 + t, e); };
    auto b = [&](int64_t t, int e) { return sign[e] * col(way < 0 ? i1 - t : i0 + t, e); };
    std::array<float, 4> va{}, vb{};
    auto read = [&](const auto& f, int64_t t, std::array<float, 4>* v) {
        for (int e = 0; e < m; ++e) (*v)[static_cast<size_t>(e)] = f(t, e);
    };
    // Whether f(t) reaches `to` in every component.
    auto reaches = [&](const auto& f, const std::array<float, 4>& to) {
        return [&, to](int64_t t) {
            for (int e = 0; e < m; ++e)
                if (f(t, e) < to[static_cast<size_t>(e)]) return false;
            return true;
        };
    };
    int64_t s = 0, t = 0;
    int looks = 2;
    read(a, 0, &va);
    read(b, 0, &vb);
    for (;;) {
        bool same = true, below = false;
        for (int e = 0; e < m; ++e) {
            const size_t k = static_cast<size_t>(e);
            same = same && va[k] == vb[k];
            below = below || va[k] < vb[k];
        }
        if (same || looks >= kNoughtLooks) break;
        if (below) {
            s = Gallop(s, na, reaches(a, vb), &looks);
            if (s == na) return false;
            read(a, s, &va);
        } else {
            t = Gallop(t, nb, reaches(b, va), &looks);
            if (t == nb) return false;
            read(b, t, &vb);
        }
        ++looks;
    }
    block->j0 = j0 + s;
    if (way < 0) block->i1 = i1 - t;
    else block->i0 = i0 + t;
    return true;
}

}  // namespace

bool NoughtsMayLie(const NoughtSide* sides, size_t n, Block* block, const Differences& differences)
{
    auto dx = [&](int side, int64_t i) { return differences.dx(differences.context, side, i); };
    auto dy = [&](int side, int64_t j) { return differences.dy(differences.context, side, j); };
    struct Term {
        int side;
        bool v;
    };
    auto walk = [&](const Term* terms, int m) {
        auto row = [&](int64_t j, int e) {
            const NoughtSide& d = sides[static_cast<size_t>(terms[e].side)];
            const float y = dy(terms[e].side, j);
            return terms[e].v ? y * d.c : -(y * d.sn);
        };
        auto col = [&](int64_t i, int e) {
            const NoughtSide& d = sides[static_cast<size_t>(terms[e].side)];
            const float x = dx(terms[e].side, i);
            return terms[e].v ? x * d.sn : x * d.c;
        };
        return ShareAPoint(m, block, row, col);
    };
    Term all[4];
    int m = 0, folded = 0;
    for (size_t k = 0; k < n; ++k) {
        const NoughtSide& f = sides[k];
        const int from = m;
        if (f.u) all[m++] = {static_cast<int>(k), false};
        if (f.v) all[m++] = {static_cast<int>(k), true};
        if (m > from) {
            ++folded;
            if (!walk(all + from, m - from)) return false;
        }
    }
    return folded < 2 || walk(all, m);
}

}  // namespace nought_sums
