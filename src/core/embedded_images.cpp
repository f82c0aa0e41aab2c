/*
 * Draws eighteen pictures in code, packs them into one block of memory and serves images out of
 * such a block by index. BuildTable draws shapes, font and splashes on a Canvas, encodes them as
 * raw pixels or PNG, and lays them out behind a directory of sizes and offsets. Building does not
 * put the table to use: EmbeddedImages_Init must first accept it, or another table, and the
 * lookups then read the directory it checked. Two sets of file-wide state stay apart: the table in
 * use, which is borrowed, and the built-in block, which is owned here.
 */
#include "core/embedded_images.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/memory_manager.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kPi = std::numbers::pi;

// The table in use is not copied, so its memory must stay in place until another table is set.
// Pointer, count and extent change together; a null pointer goes with a count of 0.
const uint8_t* g_Table = nullptr;
int g_Count = 0;
uint64_t g_Extent = 0;  // bytes from the table start to the end of its furthest image

// Owned block from MemoryManager, null until BuildTable has fully succeeded.
uint8_t* g_BuiltIn = nullptr;
size_t g_BuiltInSize = 0;

EmbeddedTextureLoader g_Loader = nullptr;

// Assembles the word byte by byte, so p needs no alignment and the result does not depend on the
// machine's byte order.
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void PutLE(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// PNG stores its lengths, dimensions and checksums most significant byte first, unlike the table
// around it.
void PutBE(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- drawing ----

struct Canvas {
    int width, height;
    std::vector<uint8_t> rgba;
    // The zero fill makes every pixel transparent black until Set replaces it; Set overwrites and
    // does not blend.
    Canvas(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Deterministic value noise, so the table is the same in every build.
double Hash(int x, int y, int seed) {
    // The arithmetic is unsigned because it is meant to wrap; negative grid coordinates convert to
    // well-defined values too.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Keeps 16 bits and scales them, so the result runs from 0 to 1 with both ends included.
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double Noise(double x, double y, int seed) {
    // Floor, not truncation: x = -0.25 belongs to cell -1 with fx = 0.75, whereas a plain cast
    // would give cell 0 and a negative fraction.
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    double fx = x - ix, fy = y - iy;
    // Smoothstep flattens the blend at the cell borders, so no creases show along the grid; 0.25
    // becomes 0.15625, while 0, 0.5 and 1 stay as they are.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    double c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Distance from point p to the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    // t is the projection of p onto the line, clamped so that points beyond an end measure to that
    // end. The segment must have a length above zero, or this divides by zero.
    double t = Clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
    double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Alpha of a soft edge: 1 inside distance d0, falling to 0 over the width w.
double Edge(double d, double d0, double w) { return Clamp01((d0 - d) / w + 0.5); }

// The particle shapes: white pixels whose alpha draws the shape, over coordinates -1..1.
double ShapeAlpha(int shape, double x, double y) {
    const double r = std::sqrt(x * x + y * y);
    const double angle = std::atan2(y, x);
    const double px = 1.0 / 32;  // one pixel
    switch (shape) {
        case 0: return 1;                                                   // plain
        // Pixel centres lie at odd multiples of px / 2, so four on each side of the axis pass and
        // the block is 8 x 8 pixels.
        case 1: return (std::fabs(x) < 4 * px && std::fabs(y) < 4 * px);   // pixel
        case 2: return Edge(r, 0.9, px);                                    // disk
        case 3: return (std::fabs(x) < 0.85 && std::fabs(y) < 0.85);       // square
        case 4: return Edge(std::fabs(y), 3 * px, px) * Edge(std::fabs(x), 0.95, px);  // line
        case 5: {                                                           // star
            // The absolute cosine peaks every 72 degrees, which gives five points; the shift by
            // kPi / 2 puts one of them straight up. The outline radius then swings between 0.35
            // and 0.9.
            double spoke = std::fabs(std::cos(2.5 * (angle + kPi / 2)));
            return Edge(r, 0.35 + 0.55 * std::pow(spoke, 3), 2 * px);
        }
        case 6: return Edge(std::fabs(r - 0.85), 2 * px, px);               // circle
        case 7: return Clamp01(1 - std::fabs(r - 0.65) / 0.25);             // ring
        case 8: return Clamp01(1 - r);                                      // sphere
        case 9: {                                                           // flare
            double glow = std::pow(Clamp01(1 - r), 3);
            double streaks = Clamp01(1 - std::fabs(x) * 20) * Clamp01(1 - std::fabs(y)) +
                             Clamp01(1 - std::fabs(y) * 20) * Clamp01(1 - std::fabs(x));
            return Clamp01(glow + 0.6 * streaks);
        }
        case 10: {                                                          // spark
            // The high power leaves four thin rays along the axes. The second term below adds a
            // round core that ends at r = 0.25.
            double spoke = std::pow(std::fabs(std::cos(2 * angle)), 24);
            return Clamp01(spoke * (1 - r) * 1.5 + std::pow(Clamp01(1 - r * 4), 2));
        }
        case 11: {                                                          // explosion
            // Sampling the noise along a circle, not by the angle itself, makes the ragged outline
            // close without a jump where atan2 wraps from kPi to -kPi.
            double edge = 0.6 + 0.3 * Noise(std::cos(angle) * 3 + 5, std::sin(angle) * 3 + 5, 11);
            return Clamp01((edge - r) * 4) * (0.6 + 0.4 * Noise(x * 6 + 9, y * 6 + 9, 12));
        }
        case 12: {                                                          // cloud
            const double puffs[4][3] = {{-0.35, 0.15, 0.45}, {0.3, 0.2, 0.5}, {0.0, -0.2, 0.5}, {0.05, 0.35, 0.4}};
            double a = 0;
            for (const auto& p : puffs) {
                double d = std::sqrt((x - p[0]) * (x - p[0]) + (y - p[1]) * (y - p[1]));
                // Taking the maximum merges the overlapping puffs without bright seams. The factor
                // 1.6 afterwards makes everything from a = 0.625 up fully opaque.
                a = std::max(a, Clamp01(1 - d / p[2]));
            }
            return Clamp01(a * 1.6);
        }
        case 13: return Clamp01(1 - r) * (0.4 + 0.6 * Noise(x * 4 + 20, y * 4 + 20, 13));  // smoke
        case 14: {                                                          // snow
            double best = 1e9;
            for (int arm = 0; arm < 6; ++arm) {
                double a = arm * kPi / 3;
                double ex = std::cos(a) * 0.85, ey = std::sin(a) * 0.85;
                // The smallest distance to any stroke draws the union of them all, so crossings
                // are no more opaque than single lines.
                best = std::min(best, SegmentDistance(x, y, 0, 0, ex, ey));
                for (double s : {-1.0, 1.0}) {  // a small branch on each side of every arm
                    double bx = std::cos(a) * 0.5, by = std::sin(a) * 0.5;
                    double ba = a + s * kPi / 4;
                    best = std::min(best, SegmentDistance(x, y, bx, by, bx + std::cos(ba) * 0.25, by + std::sin(ba) * 0.25));
                }
            }
            return Edge(best, 1.5 * px, px);
        }
    }
    return 0;
}

Canvas DrawShape(int shape) {
    Canvas c(kEmbeddedShapeSize, kEmbeddedShapeSize);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // Samples at pixel centres: x = 0 gives -0.984375 and x = 63 gives 0.984375. The 32 is
            // half of kEmbeddedShapeSize and must change with it.
            double fx = (x + 0.5) / 32 - 1, fy = (y + 0.5) / 32 - 1;
            // Colour stays white even where alpha is 0, so interpolating between neighbouring
            // pixels changes only the alpha.
            c.Set(x, y, 255, 255, 255, static_cast<uint8_t>(std::lround(255 * Clamp01(ShapeAlpha(shape, fx, fy)))));
        }
    return c;
}

// A 3 x 5 font: five rows per glyph, each a digit whose bits 4, 2, 1 are the left, middle
// and right pixel. Codes 32 to 95 and 123 to 126; lower case shares the capitals.
constexpr const char* kGlyphs[] = {
    "00000", "22202", "55000", "57575", "36736", "51245", "25276", "22000",  //  !"#$%&'
    "24442", "42224", "05250", "02720", "00024", "00700", "00002", "11244",  // ()*+,-./
    "75557", "26227", "71747", "71317", "55711", "74717", "74757", "71122",  // 01234567
    "75757", "75711", "02020", "02024", "12421", "07070", "42124", "71302",  // 89:;<=>?
    "75647", "25755", "65656", "34443", "65556", "74647", "74644", "34553",  // @ABCDEFG
    "55755", "72227", "11153", "55655", "44447", "57755", "65555", "25552",  // HIJKLMNO
    "65644", "25563", "65655", "34216", "72222", "55557", "55552", "55775",  // PQRSTUVW
    "55255", "55222", "71247", "64446", "44211", "32223", "25000", "00007",  // XYZ[\]^_
};
constexpr const char* kGlyphsHigh[] = {"32623", "22222", "62326", "03600"};  // {|}~

const char* GlyphFor(int code) {
    // Code 96 falls in the gap between the two glyph tables, so it has its own pattern here.
    if (code == '`') return "42000";
    if (code >= 'a' && code <= 'z') code -= 32;
    if (code >= 32 && code < 96) return kGlyphs[code - 32];
    if (code >= 123 && code <= 126) return kGlyphsHigh[code - 123];
    // Control codes and 127 have no glyph; DrawFont leaves their cells transparent.
    return nullptr;
}

Canvas DrawFont() {
    Canvas c(kEmbeddedFontWidth, kEmbeddedFontHeight);
    for (int code = 0; code < 128; ++code) {
        const char* glyph = GlyphFor(code);
        if (!glyph) continue;
        // Glyphs are drawn at double size, 6 x 10 pixels, and these offsets centre them in the 16
        // x 16 cell. 'A' (65) is in column 1, row 4, so it starts at (21, 67).
        int cellX = (code % 16) * 16 + 5, cellY = (code / 16) * 16 + 3;
        for (int row = 0; row < 5; ++row) {
            int bits = glyph[row] - '0';
            for (int col = 0; col < 3; ++col) {
                // Column 0 tests bit 4, column 1 bit 2 and column 2 bit 1; the digit 5 therefore
                // lights the left and right pixels.
                if (!(bits & (4 >> col))) continue;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) c.Set(cellX + col * 2 + dx, cellY + row * 2 + dy, 255, 255, 255, 255);
            }
        }
    }
    return c;
}

// Two splash pictures: a night-blue and a dawn gradient, each with a run of pipe segments
// and joints across the middle.
Canvas DrawSplash(int variant) {
    Canvas c(kEmbeddedSplashWidth, kEmbeddedSplashHeight);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // Dividing by height - 1 makes t exactly 1 on the last row. Both gradients below stay
            // within a byte for t from 0 to 1.
            double t = static_cast<double>(y) / (c.height - 1);
            uint8_t r, g, b;
            if (variant == 0) {
                r = static_cast<uint8_t>(10 + 20 * t), g = static_cast<uint8_t>(20 + 40 * t), b = static_cast<uint8_t>(60 + 90 * t);
            } else {
                r = static_cast<uint8_t>(250 - 60 * t), g = static_cast<uint8_t>(200 - 80 * t), b = static_cast<uint8_t>(150 + 60 * t);
            }
            bool pipe = y >= 56 && y < 72 && x >= 24 && x < 232;
            // Joints start at x = 24, 76, 128, 180 and 232; the last one caps the pipe's end,
            // hence the limit of 240. The test x >= 24 is needed because the remainder is negative
            // further left and would pass as < 8.
            bool joint = y >= 50 && y < 78 && ((x - 24) % 52) < 8 && x >= 24 && x < 240;
            if (pipe || joint) {
                // A joint hides the pipe where they overlap. The pipe brightens from 150 on its
                // top row to 210 on its bottom row.
                uint8_t shade = static_cast<uint8_t>(joint ? 200 : 150 + (y - 56) * 4);
                r = g = b = shade;
                if (variant == 0) b = 255; else r = 255;
            }
            c.Set(x, y, r, g, b, 255);
        }
    return c;
}

// ---- encoding ----

Bytes EncodeRaw(const Canvas& c) {
    Bytes out = {'R', 'A', 'W', ' '};
    PutLE(out, static_cast<uint32_t>(c.width));
    PutLE(out, static_cast<uint32_t>(c.height));
    PutLE(out, 0);
    out.insert(out.end(), c.rgba.begin(), c.rgba.end());
    return out;
}

void PngChunk(Bytes& out, const char* tag, const Bytes& body) {
    PutBE(out, static_cast<uint32_t>(body.size()));
    // The length just written counts the body alone, while the checksum covers tag and body; start
    // therefore lies after the length.
    size_t start = out.size();
    out.insert(out.end(), tag, tag + 4);
    out.insert(out.end(), body.begin(), body.end());
    uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutBE(out, static_cast<uint32_t>(crc));
}

// An 8-bit RGBA PNG, every row with filter 0. Empty when compression failed.
Bytes EncodePng(const Canvas& c) {
    Bytes raw;
    raw.reserve(static_cast<size_t>(c.height) * (1 + 4 * c.width));
    for (int y = 0; y < c.height; ++y) {
        // Each PNG row begins with its filter type, so a row takes 1 + 4 * width bytes.
        raw.push_back(0);
        const uint8_t* row = &c.rgba[static_cast<size_t>(y) * c.width * 4];
        raw.insert(raw.end(), row, row + 4 * c.width);
    }
    // packedSize goes into compress2 as the buffer's capacity and comes back as the bytes used.
    // compressBound covers the worst case, and the resize below drops the unused tail.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
    packed.resize(packedSize);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBE(header, static_cast<uint32_t>(c.width));
    PutBE(header, static_cast<uint32_t>(c.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

bool BuildTable() {
    std::vector<Bytes> images;
    for (int shape = 0; shape < 15; ++shape) images.push_back(EncodeRaw(DrawShape(shape)));
    images.push_back(EncodeRaw(DrawFont()));
    for (int variant = 0; variant < 2; ++variant) {
        images.push_back(EncodePng(DrawSplash(variant)));
        if (images.back().empty()) return false;
    }
    // The directory takes 4 + 8 * 18 = 148 bytes, so image 0 starts at offset 148 and image 1 at
    // 148 + 16400 = 16548.
    size_t total = 4 + 8 * images.size();
    for (const Bytes& image : images) total += image.size();
    auto* table = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(total), __FILE__, __LINE__, false));
    if (!table) return false;
    Bytes head;
    PutLE(head, static_cast<uint32_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(4 + 8 * images.size());
    for (const Bytes& image : images) {
        PutLE(head, static_cast<uint32_t>(image.size()));
        PutLE(head, offset);
        offset += static_cast<uint32_t>(image.size());
    }
    std::memcpy(table, head.data(), head.size());
    size_t at = head.size();
    // Must visit the images in the same order as the directory loop, or the stored offsets point
    // at the wrong data.
    for (const Bytes& image : images) {
        std::memcpy(table + at, image.data(), image.size());
        at += image.size();
    }
    // Set only after everything is in place, so a failed build leaves the pointer null and the
    // next request tries again.
    g_BuiltIn = table;
    g_BuiltInSize = total;
    return true;
}

}  // namespace

void EmbeddedImages_SetTextureLoader(EmbeddedTextureLoader loader) { g_Loader = loader; }

const uint8_t* EmbeddedImages_BuiltInTable(size_t* size) {
    if (!g_BuiltIn && !BuildTable()) {
        if (size) *size = 0;
        return nullptr;
    }
    if (size) *size = g_BuiltInSize;
    return g_BuiltIn;
}

void EmbeddedImages_FreeBuiltIn() {
    // The table in use may be this very block, and its view must be dropped before the memory
    // goes. Pointers handed out by EmbeddedImages_Image from this block become invalid as well.
    if (g_Table && g_Table == g_BuiltIn) {
        g_Table = nullptr;
        g_Count = 0;
        g_Extent = 0;
    }
    MemoryManager::Free(g_BuiltIn);
    g_BuiltIn = nullptr;
    g_BuiltInSize = 0;
}

bool EmbeddedImages_Init(const void* table, size_t size) {
    // Cleared before any check, so a rejected table also ends the use of the previous one.
    g_Table = nullptr;
    g_Count = 0;
    g_Extent = 0;
    const auto* bytes = static_cast<const uint8_t*>(table);
    if (!bytes || size < 4) return false;
    // Held in 64 bits so the size arithmetic cannot wrap: a count of 0x20000000 needs 4294967300
    // bytes, which would look like 4 in 32 bits.
    uint64_t count = Get32(bytes);
    if (4 + 8 * count > size) return false;
    uint64_t extent = 4 + 8 * count;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t imageSize = Get32(bytes + 4 + 8 * i);
        uint64_t offset = Get32(bytes + 8 + 8 * i);
        if (offset + imageSize > size) return false;
        // Images need not be stored in directory order, so the furthest end is tracked across all
        // entries. An empty table keeps the 4 bytes of its count as extent.
        extent = std::max(extent, offset + imageSize);
    }
    g_Table = bytes;
    g_Count = static_cast<int>(count);
    g_Extent = extent;
    return true;
}

int EmbeddedImages_Count() { return g_Count; }

const uint8_t* EmbeddedImages_Image(int index, uint32_t* size) {
    if (!g_Table || index < 0 || index >= g_Count) {
        if (size) *size = 0;
        return nullptr;
    }
    // Entry 15, for example, has its size at byte 124 and its offset at byte 128. No bounds test
    // is needed here because EmbeddedImages_Init checked every entry.
    if (size) *size = Get32(g_Table + 4 + 8 * index);
    return g_Table + Get32(g_Table + 8 + 8 * index);
}

void* EmbeddedImages_CreateTexture(int index) {
    if (!g_Loader) return nullptr;
    uint32_t size = 0;
    const uint8_t* data = EmbeddedImages_Image(index, &size);
    // Receives what the loader reports about the picture; the values are dropped on return.
    int info[4] = {0, 0, 0, 0};
    return g_Loader(data, data ? static_cast<int>(size) : 0, info, 0, 1);
}

bool EmbeddedImages_Contains(const void* pointer) {
    if (!g_Table || !pointer) return false;
    auto p = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(g_Table);
    // Compares integers because ordering pointers into unrelated blocks is not defined by the
    // language. Testing p >= start first keeps the subtraction from wrapping.
    return p >= start && p - start < g_Extent;
}
