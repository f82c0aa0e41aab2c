// Pixel quads of a tiled draw near a plane's horizon. Owns nothing; allocates nothing.
// Invariant: pixel quads share their corners exactly (each corner is one function of its
// screen position), so neighbouring quads meet without gap or overlap, and every pixel centre is
// half a pixel inside its quad.
#include "gfx/tiled_pixels.h"

#include <algorithm>
#include <cmath>

namespace {

// A pixel whose width spans more cells than this along either screen axis is laid by itself:
// below a pixel each pixel shows the one texel under its centre whatever lays it, and the tiles
// left are a pixel or larger, so those about the pixels hold within the draw's bound.
constexpr double kCellsAPixel = 1.0;
// Corners past the horizon (or within this fraction of a pixel of it) are moved onto the line
// this far from it, straight towards the eye: a pixel whose centre lies further in front keeps
// its centre inside its quad.
constexpr double kHorizonGap = 1.0 / 256;

struct Plane {
    const TiledPlaneMap& m;
    double a[3][3];  // the map's adjugate over its determinant
    double gx, gy;  // the change of the homogeneous c a pixel across and down
    explicit Plane(const TiledPlaneMap& map) : m(map)
    {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) a[r][k] = m.adj[r][k] / m.det;
        gx = a[0][2] * 2.0 / m.vw;
        gy = -a[1][2] * 2.0 / m.vh;
    }
    double U(double px) const { return 2.0 * (px - m.vx) / m.vw - 1; }
    double V(double py) const { return 1 - 2.0 * (py - m.vy) / m.vh; }
    double C(double px, double py) const { return U(px) * a[0][2] + V(py) * a[1][2] + a[2][2]; }
    // The plane's point at a screen position; false behind the eye or past any float.
    bool Back(double px, double py, double* x, double* y) const
    {
        const double u = U(px), v = V(py);
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = u * a[0][k] + v * a[1][k] + a[2][k];
        if (!(p[2] > 0)) return false;
        *x = p[0] / p[2];
        *y = p[1] / p[2];
        return std::isfinite(*x) && std::isfinite(*y) && std::fabs(*x) < 1e38 && std::fabs(*y) < 1e38;
    }
    // The most cells a pixel at (px, py) spans along a screen axis (+inf where it sees no plane).
    double Cells(const TiledGrid& g, double px, double py) const
    {
        double x[4], y[4];
        if (!Back(px - 0.5, py, &x[0], &y[0]) || !Back(px + 0.5, py, &x[1], &y[1]) ||
            !Back(px, py - 0.5, &x[2], &y[2]) || !Back(px, py + 0.5, &x[3], &y[3]))
            return HUGE_VAL;
        const double across = std::fabs(x[1] - x[0]) / g.tw + std::fabs(y[1] - y[0]) / g.th;
        const double down = std::fabs(x[3] - x[2]) / g.tw + std::fabs(y[3] - y[2]) / g.th;
        const double most = std::max(across, down);
        return std::isfinite(most) ? most : HUGE_VAL;
    }
    // A pixel corner's point on the plane: moved first, when it lies past the horizon or within
    // the gap of it, onto the line the gap in front of it.
    bool Corner(double px, double py, float* x, float* y) const
    {
        const double g2 = gx * gx + gy * gy, floor = std::sqrt(g2) * kHorizonGap, c = C(px, py);
        if (c < floor && g2 > 0) {
            const double k = (floor - c) / g2;
            px += k * gx, py += k * gy;
        }
        double dx, dy;
        if (!Back(px, py, &dx, &dy)) return false;
        *x = static_cast<float>(dx);
        *y = static_cast<float>(dy);
        return std::isfinite(*x) && std::isfinite(*y);
    }
};

void Cross(const double p[3], const double q[3], double out[3])
{
    out[0] = p[1] * q[2] - p[2] * q[1];
    out[1] = p[2] * q[0] - p[0] * q[2];
    out[2] = p[0] * q[1] - p[1] * q[0];
}

}  // namespace

bool TiledDraw_LayPixelQuads(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most, const TiledTexelAt& texel,
                             const TiledPixelQuad& quad, TiledPixelSplit* split)
{
    split->tiles = map;
    split->cut = false;
    if (map.vw <= 0 || map.vh <= 0 || map.sw <= 0 || map.sh <= 0 || !(grid.tw > 0) || !(grid.th > 0) ||
        !std::isfinite(grid.tw) || !std::isfinite(grid.th) || !std::isfinite(map.det) || map.det == 0)
        return true;
    const Plane plane(map);
    if (!std::isfinite(plane.gx) || !std::isfinite(plane.gy)) return true;
    // Lines run along the horizon: rows when it is nearer level, columns when nearer upright.
    // The far side (where c falls) holds the pixels laid by themselves.
    const bool rows = std::fabs(plane.gy) >= std::fabs(plane.gx);
    const double toward = rows ? plane.gy : plane.gx;  // c's change a line towards the eye
    const int first = rows ? map.sy : map.sx, count = rows ? map.sh : map.sw;
    const int across0 = rows ? map.sx : map.sy, acrossN = rows ? map.sw : map.sh;
    // Line k of the window, counted from its far edge.
    const auto line = [&](int k) { return toward >= 0 ? first + k : first + count - 1 - k; };
    const auto cells = [&](int at, double along) {
        return rows ? plane.Cells(grid, along, at + 0.5) : plane.Cells(grid, at + 0.5, along);
    };
    int band = 0;  // lines from the far edge laid by pixel
    for (int k = 0; k < count; ++k) {
        const int at = line(k);
        const double ends = std::max(cells(at, across0 + 0.5), cells(at, across0 + acrossN - 0.5));
        if (ends > kCellsAPixel) band = k + 1;
    }
    if (band == 0) return true;
    // The pixels' quads, the line nearest the eye first.
    int64_t laid = 0;
    for (int k = band - 1; k >= 0 && laid < most; --k) {
        const int at = line(k);
        for (int n = across0; n < across0 + acrossN && laid < most; ++n) {
            const int px = rows ? n : at, py = rows ? at : n;
            double cx, cy;
            if (!plane.Back(px + 0.5, py + 0.5, &cx, &cy)) continue;
            float u, v;
            if (!texel(cx, cy, &u, &v)) continue;
            float x[4], y[4];
            if (!plane.Corner(px, py, &x[0], &y[0]) || !plane.Corner(px + 1, py, &x[1], &y[1]) ||
                !plane.Corner(px + 1, py + 1, &x[2], &y[2]) || !plane.Corner(px, py + 1, &x[3], &y[3]))
                continue;
            if (!quad(x, y, u, v)) return false;
            ++laid;
        }
    }
    if (band >= count) {
        (rows ? split->tiles.sh : split->tiles.sw) = 0;
        return true;
    }
    // The tiles' pixels, and the plane's line under the edge between them and the quads'.
    const int edge = toward >= 0 ? first + band : first + count - band;  // a pixel edge
    if (toward >= 0) {
        (rows ? split->tiles.sy : split->tiles.sx) = edge;
    }
    (rows ? split->tiles.sh : split->tiles.sw) = count - band;
    // The screen line is (u or v) = e; on the plane it joins the point at infinity along the other
    // clip axis and the point over (0, e) or (e, 0). Along the map, line . p = (clip - e) K.
    double p[3], q[3], l[3];
    const double e = rows ? plane.V(edge) : plane.U(edge);
    const int along = rows ? 0 : 1, other = rows ? 1 : 0;
    for (int k = 0; k < 3; ++k) p[k] = plane.a[along][k], q[k] = e * plane.a[other][k] + plane.a[2][k];
    Cross(p, q, l);
    const double K = l[0] * plane.a[other][0] + l[1] * plane.a[other][1] + l[2] * plane.a[other][2];
    // The tiles lie where the clip coordinate is past e towards the eye: v falls down the
    // screen, u grows across it.
    const double tileSide = rows ? (toward >= 0 ? -1.0 : 1.0) : (toward >= 0 ? 1.0 : -1.0);
    const double scale = std::max({std::fabs(l[0]), std::fabs(l[1]), std::fabs(l[2])});
    if (!(scale > 0) || !std::isfinite(scale) || !(K != 0)) return true;
    const double sign = (K > 0 ? 1.0 : -1.0) * tileSide / scale;
    for (int k = 0; k < 3; ++k) split->line[k] = l[k] * sign;
    split->cut = true;
    return true;
}

int TiledDraw_KeepTile(const TiledPixelSplit& split, const double rect[4], double s[6], double t[6])
{
    const double cs[4] = {0, 1, 1, 0}, ct[4] = {0, 0, 1, 1};
    double side[4];
    int in = 0;
    for (int k = 0; k < 4; ++k) {
        const double x = rect[0] + cs[k] * (rect[2] - rect[0]), y = rect[1] + ct[k] * (rect[3] - rect[1]);
        side[k] = split.cut ? split.line[0] * x + split.line[1] * y + split.line[2] : 1;
        if (side[k] >= 0) ++in;
    }
    if (in == 4) {
        std::copy(cs, cs + 4, s);
        std::copy(ct, ct + 4, t);
        return 4;
    }
    if (in == 0) return 0;
    // The rectangle's edges kept to the line's side, each crossing where the side changes.
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        const int l = (k + 1) % 4;
        if (side[k] >= 0) s[n] = cs[k], t[n] = ct[k], ++n;
        if ((side[k] >= 0) != (side[l] >= 0)) {
            const double f = side[k] / (side[k] - side[l]);
            s[n] = cs[k] + f * (cs[l] - cs[k]);
            t[n] = ct[k] + f * (ct[l] - ct[k]);
            ++n;
        }
    }
    return n;
}
