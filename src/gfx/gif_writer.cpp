/*
 * Builds animated GIFs in memory for the script functions and hands them out as a file or a
 * buffer. Opening takes a slot in g_gifs with a giflib record and an output buffer; each added
 * surface is read back, reduced to 256 colours and appended to the record as a frame. Colours come
 * either from a fixed palette or from one a small neural network learns for that frame. No bytes
 * are written until a save call encodes the whole record, which also empties the slot, so a handle
 * can be saved once.
 */
#include "gfx/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "io/buffer.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_misc.h"
#include "script/runtime_error.h"

namespace {

// GIF stores width and height in 16 bits.
constexpr int kMaxSide = 65535;
// The largest stride Learn can take; smaller frames are refused when a palette is to be learned,
// while the fixed palette takes any size.
constexpr int64_t kMinLearnPixels = 503;
// A frame of more pixels than an int counts is too large to work on: its raster and working
// copy (some 26 GB at 65535 x 65535) are given by the system when asked for and refused only
// when touched, which ends the process, so such a frame is dropped before either is taken.
constexpr int64_t kMaxFramePixels = INT32_MAX;

// A null file marks the slot as free. While the GIF is open the slot owns both the record and the
// buffer.
struct OpenGif {
    GifFileType* file = nullptr;
    int buffer = -1;
};

// The script's handle is the index here. The table grows but never shrinks, and emptied slots are
// used again.
std::vector<OpenGif> g_gifs;

// ---- fixed palette ----------------------------------------------------------------------------------
GifColorType FixedColour(int index) {
    // The index is laid out as three bits red, three green, two blue, and each level gives the
    // middle of its range. Index 0 is therefore (15, 15, 31) and index 255 is (239, 239, 223);
    // pure black and white are not in this palette.
    const int r = index >> 5, g = (index >> 2) & 7, b = index & 3;
    GifColorType c;
    c.Red = static_cast<GifByteType>(std::floor((r + 0.5) * 255 / 8));
    c.Green = static_cast<GifByteType>(std::floor((g + 0.5) * 255 / 8));
    c.Blue = static_cast<GifByteType>(std::floor((b + 0.5) * 255 / 4));
    return c;
}

// giflib copies the array, so a local one will do. The caller owns the map returned.
ColorMapObject* FixedMap() {
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = FixedColour(i);
    return GifMakeMapObject(256, colours);
}

// ---- NeuQuant ------------------------------------------------------------------------------------------
// Dekker's network with floating-point neurons and three reserved colours (black, white and
// the background, which is the first sampled pixel).
class NeuQuant {
public:
    static constexpr int kNet = 256, kReserved = 3, kBackground = 2, kMaxPos = 255;
    static constexpr int kSampling = 30, kCycles = 100;
    // The radius is kept multiplied by 64 so that it can shrink by less than a whole step: 2048
    // stands for 32, and the first decay gives 2048 - 68 = 1980, used as 30.
    static constexpr int kInitRadius = 32, kRadiusBiasShift = 6, kInitBiasRadius = kInitRadius << kRadiusBiasShift;
    static constexpr int kRadiusDec = 30, kInitAlpha = 1024;
    // Their product is 1, the bias a neuron loses each time it is the nearest.
    static constexpr double kBeta = 1.0 / 1024, kGamma = 1024.0, kBetaGamma = kBeta * kGamma;

    // Entries from 3 up start as a grey ramp from 0 to about 254, each with an equal share of
    // wins. Entry 0 stays black, and entry 2 is black until Learn writes the background into it.
    NeuQuant() {
        for (int i = 0; i < kNet; ++i) {
            const double grey = i >= kReserved ? (i - kReserved) * 255.0 / (kNet - kReserved) : 0.0;
            for (double& c : m_net[i]) c = grey;
            m_freq[i] = 1.0 / kNet;
            m_bias[i] = 0;
        }
        for (double& c : m_net[1]) c = 255;
    }

    // Trains on about one pixel in 30, with strength and radius falling as it goes. Fewer than 30
    // pixels give no samples and leave the grey ramp as it was.
    void Learn(const uint32_t* pixels, int64_t n) {
        const int64_t samples = n / kSampling;
        // The decay period: at least 1 (small frames would otherwise divide by zero).
        const int64_t delta = std::max<int64_t>(1, samples / kCycles);
        int alpha = kInitAlpha;
        int biasRadius = kInitBiasRadius;
        int radius = biasRadius >> kRadiusBiasShift;
        if (radius <= 1) radius = 0;
        // The strides are primes, and one that does not divide n visits every position before
        // repeating, which spreads the samples over the frame. 503 is left for an n divisible by
        // 499, 491 and 487 alike.
        int64_t step = 503;
        if (n % 499 != 0) step = 499;
        else if (n % 491 != 0) step = 491;
        else if (n % 487 != 0) step = 487;
        int64_t pos = 0;
        for (int64_t i = 0; i < samples;) {
            const uint32_t p = pixels[pos];
            // Colour words are 0xAABBGGRR, so the order here, and in m_net and m_sorted, is blue,
            // green, red.
            const double px[3] = {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)};
            if (i == 0) std::copy(px, px + 3, m_net[kBackground]);
            // A colour that a reserved entry already holds exactly needs no training. The first
            // sample always ends here, having just become the background.
            bool reserved = false;
            for (int k = 0; k < kReserved; ++k)
                reserved = reserved || (m_net[k][0] == px[0] && m_net[k][1] == px[1] && m_net[k][2] == px[2]);
            if (!reserved) {
                const int j = Contest(px);
                const double a = alpha / double(kInitAlpha);
                // At the start a is 1, so the winning neuron lands right on the colour; later ones
                // move only part of the way.
                for (int c = 0; c < 3; ++c) m_net[j][c] -= (m_net[j][c] - px[c]) * a;
                if (radius > 0) MoveNeighbours(radius, j, px, a);
            }
            pos += step;
            while (pos >= n) pos -= n;
            ++i;
            // The divisor for alpha is 30 + 29 / 3 = 39, so 1024 goes to 998 after the first
            // period. Integer division stops the decay at 38, so the strength never reaches 0.
            if (i % delta == 0) {
                alpha -= alpha / (kSampling + (kSampling - 1) / 3);
                biasRadius -= biasRadius / kRadiusDec;
                radius = biasRadius >> kRadiusBiasShift;
                // MoveNeighbours excludes the far end of its range, so a radius of 1 would move
                // nothing.
                if (radius <= 1) radius = 0;
            }
        }
    }

    // Rounds and sorts the network by green, building the green index.
    void Finish(uint8_t rgb[256][3]) {
        int colour[kNet][3];  // b, g, r
        for (int i = 0; i < kNet; ++i)
            for (int c = 0; c < 3; ++c) colour[i][c] = std::clamp(static_cast<int>(m_net[i][c] + 0.5), 0, 255);
        // Selection sort by green, which also moves the reserved colours away from entries 0 to 2.
        // The index is filled in the same pass, as entries up to i are already in their final
        // place.
        int previous = 0, start = 0;
        for (int i = 0; i < kNet; ++i) {
            int smallest = i;
            for (int j = i + 1; j < kNet; ++j)
                if (colour[j][1] < colour[smallest][1]) smallest = j;
            if (smallest != i)
                for (int c = 0; c < 3; ++c) std::swap(colour[i][c], colour[smallest][c]);
            const int g = colour[i][1];
            if (g != previous) {
                // A green value that occurs points at the middle of its run; values skipped point
                // at the next entry above. Greens 0, 0, 0, 5 give m_index[0] = (0 + 3) / 2 = 1 and
                // m_index[1] to m_index[4] = 3.
                m_index[previous] = (start + i) / 2;
                for (int v = previous + 1; v < g; ++v) m_index[v] = i;
                previous = g;
                start = i;
            }
        }
        m_index[previous] = (start + kMaxPos) / 2;
        // Greens above the largest in the palette start from the last entry.
        for (int v = previous + 1; v < 256; ++v) m_index[v] = kMaxPos;
        for (int i = 0; i < kNet; ++i) {
            std::copy(colour[i], colour[i] + 3, m_sorted[i]);
            // The output palette is red, green, blue, while m_sorted stays blue first for Map.
            rgb[i][0] = static_cast<uint8_t>(colour[i][2]);
            rgb[i][1] = static_cast<uint8_t>(colour[i][1]);
            rgb[i][2] = static_cast<uint8_t>(colour[i][0]);
        }
    }

    // Finds the entry with the smallest sum of channel differences, walking outwards from the
    // green index in both directions. Needs Finish to have run.
    int Map(uint32_t p) const {
        const int b = (p >> 16) & 255, g = (p >> 8) & 255, r = p & 255;
        // The largest possible distance is 765, so the first entry looked at always replaces 1000.
        int best = -1, bestDist = 1000;
        int i = m_index[g], j = i - 1;
        auto consider = [&](int k, int dist) {
            // Red is added only while green and blue together still beat the best. The absolute
            // value matters when g lies above every entry's green, as the upward gap is then
            // negative.
            dist = std::abs(dist) + std::abs(m_sorted[k][0] - b);
            if (dist >= bestDist) return;
            dist += std::abs(m_sorted[k][2] - r);
            if (dist < bestDist) {
                bestDist = dist;
                best = k;
            }
        };
        while (i < kNet || j >= 0) {
            if (i < kNet) {
                const int dist = m_sorted[i][1] - g;
                // Entries are sorted by green, so once the green gap alone reaches the best
                // distance nothing further on this side can win, and the side is closed.
                if (dist >= bestDist) i = kNet;
                else consider(i++, dist);
            }
            if (j >= 0) {
                const int dist = g - m_sorted[j][1];
                if (dist >= bestDist) j = -1;
                else consider(j--, dist);
            }
        }
        return best < 0 ? 0 : best;
    }

private:
    // Returns the neuron to train: the nearest after subtracting each one's bias, not simply the
    // nearest. Neurons that seldom win gain bias at every contest until they win, so the whole
    // palette gets used. Reserved entries never compete.
    int Contest(const double px[3]) {
        double bestDist = 1e30, bestBiasDist = 1e30;
        int best = kReserved, bestBias = kReserved;
        for (int i = kReserved; i < kNet; ++i) {
            const double dist = std::fabs(px[0] - m_net[i][0]) + std::fabs(px[1] - m_net[i][1]) + std::fabs(px[2] - m_net[i][2]);
            if (dist < bestDist) {
                bestDist = dist;
                best = i;
            }
            const double biasDist = dist - m_bias[i];
            if (biasDist < bestBiasDist) {
                bestBiasDist = biasDist;
                bestBias = i;
            }
            m_freq[i] -= m_freq[i] * kBeta;
            m_bias[i] += m_freq[i] * kBetaGamma;
        }
        // The true nearest pays for the win, even when another neuron is returned.
        m_freq[best] += kBeta;
        m_bias[best] -= kBetaGamma;
        return bestBias;
    }

    // Pulls the entries around j towards the colour, less with distance. Both limits are
    // exclusive, and lo is at least 2, so the reserved entries stay put.
    void MoveNeighbours(int radius, int j, const double px[3], double a) {
        const int hi = std::min(j + radius, kNet);
        const int lo = std::max(j - radius, kReserved - 1);
        const double r2 = double(radius) * radius;
        for (int d = 1;; ++d) {
            const int up = j + d, down = j - d;
            if (up >= hi && down <= lo) break;
            // The pull is the full a at distance 1 and falls off as a parabola: with radius 32,
            // distance 17 gets (1024 - 256) / 1024 = 0.75 of a.
            const double f = (r2 - double(d - 1) * (d - 1)) * a / r2;
            if (up < hi)
                for (int c = 0; c < 3; ++c) m_net[up][c] -= (m_net[up][c] - px[c]) * f;
            if (down > lo)
                for (int c = 0; c < 3; ++c) m_net[down][c] -= (m_net[down][c] - px[c]) * f;
        }
    }

    double m_net[kNet][3];
    double m_freq[kNet];
    double m_bias[kNet];
    // Filled by Finish, as is m_index, which maps a green value to the place in m_sorted where Map
    // starts.
    int m_sorted[kNet][3];
    int m_index[256] = {};
};

// ---- the table ----------------------------------------------------------------------------------------
OpenGif* Find(int handle) {
    // The pointer goes into the table, so it must not be held across TakeSlot, which may move the
    // slots.
    if (handle < 0 || handle >= static_cast<int>(g_gifs.size()) || !g_gifs[handle].file) return nullptr;
    return &g_gifs[handle];
}

// The slot is not marked as taken: it counts as free until F_GifOpen stores a file in it, so a
// failed open has nothing to undo here.
int TakeSlot() {
    for (size_t i = 0; i < g_gifs.size(); ++i)
        if (!g_gifs[i].file) return static_cast<int>(i);
    const size_t old = g_gifs.size();
    // Sizes run 1, 2, 4, 8, and the first new index is returned.
    g_gifs.resize(old == 0 ? 1 : old * 2);
    return static_cast<int>(old);
}

// giflib's output callback. It takes any count other than length as a failed write, so 0 reports
// an error.
int WriteToBuffer(GifFileType* file, const GifByteType* bytes, int length) {
    if (!file->UserData) return 0;
    const int buffer = *static_cast<const int*>(file->UserData);
    return Buffer_WriteBytes(buffer, bytes, length) >= 0 ? length : 0;
}

// Encodes the whole GIF into its buffer (giflib closes and frees the record); the slot is
// empty afterwards. The buffer index, or -1 when encoding failed (the buffer is freed).
int Encode(int handle) {
    OpenGif* gif = Find(handle);
    if (!gif) return -1;
    const int buffer = gif->buffer;
    GifFileType* file = gif->file;
    // The slot is emptied before encoding, so the handle is gone whether or not that succeeds.
    gif->file = nullptr;
    gif->buffer = -1;
    // A local is enough, as giflib calls the writer only while EGifSpew runs.
    int target = buffer;
    file->UserData = &target;
    // giflib's whole-file writer closes and frees the record but not its frames, and the
    // screen description it writes replaces the record's colour map with a copy: both stay
    // ours to free once the file is written.
    SavedImage* frames = file->SavedImages;
    const int frameCount = file->ImageCount;
    ColorMapObject* screenMap = file->SColorMap;
    if (EGifSpew(file) == GIF_ERROR) {
        Buffer_Free(buffer);
        return -1;
    }
    // A blank record that carries just the frames, so that giflib can free their palettes, pixels
    // and extension blocks after the real one is gone.
    GifFileType written{};
    written.SavedImages = frames;
    written.ImageCount = frameCount;
    GifFreeSavedImages(&written);
    GifFreeMapObject(screenMap);
    return buffer;
}

// ---- built-ins ---------------------------------------------------------------------------------------
void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so each early return below answers -1.
    Builtin_SetReal(result, -1);
    if (argc < 2) {
        Code_RuntimeError("gif_open: must specify dimensions for gif");
        return;
    }
    const int width = TWGI32(args, 0), height = TWGI32(args, 1);
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return;
    const int slot = TakeSlot();
    const int buffer = Buffer_Create(16384, 1, 1);
    if (buffer < 0) return;
    int error = 0;
    // Nothing is written before the GIF is encoded; Encode points UserData at the buffer
    // index then (the slot table may move as it grows).
    GifFileType* file = EGifOpen(nullptr, WriteToBuffer, &error);
    if (!file) {
        Buffer_Free(buffer);
        return;
    }
    file->SWidth = width;
    file->SHeight = height;
    file->SColorResolution = 8;
    file->SBackGroundColor = 0;
    if (argc >= 3) {
        const uint32_t colour = static_cast<uint32_t>(TWGI32(args, 2));
        // The script's colour has red in its lowest byte. Without this argument the background is
        // index 0.
        file->SBackGroundColor = Gif_FixedPaletteIndex(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255);
    }
    file->SColorMap = FixedMap();
    g_gifs[slot].file = file;
    g_gifs[slot].buffer = buffer;
    Builtin_SetReal(result, slot);
}

// The raster must come from malloc, because giflib later releases it with free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct TwFreeDeleter {
    void operator()(uint32_t* p) const { tw_free(p); }
};

// Attaches three blocks to a frame: the looping application block, its data, and the control block
// with the delay, which GIF counts in hundredths of a second. The order matters, as the loop data
// continues the application block.
bool AddExtensions(SavedImage* image, int delay) {
    static const char kNetscape[] = "NETSCAPE2.0";
    // Sub-block id 1, then a 16-bit repeat count, low byte first; 0 means loop forever.
    static const GifByteType kLoop[3] = {0x01, 0x00, 0x00};
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType control[4];
    EGifGCBToExtension(&gcb, control);
    // The application block is 11 bytes long, so the string's terminating zero is left out.
    return GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                                reinterpret_cast<unsigned char*>(const_cast<char*>(kNetscape))) == GIF_OK &&
           GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                                const_cast<GifByteType*>(kLoop)) == GIF_OK &&
           GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4,
                                control) == GIF_OK;
}

// Copies the part of the surface whose top-left corner is (x, y) into a frame of the GIF's full
// size. Answers 0 when the frame is added and also when the surface has no pixels to read; a bad
// handle, a bad surface or a failed allocation gives -1.
void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Builtin_SetReal(result, -1);
    const int handle = TWGI32(args, 0), surfaceId = TWGI32(args, 1), delay = TWGI32(args, 2);
    // The offset counts only when both parts are given. With x = 10 the frame's column 0 shows
    // surface column 10; with x = -5 the surface starts at frame column 5.
    const int x = argc >= 5 ? TWGI32(args, 3) : 0;
    const int y = argc >= 5 ? TWGI32(args, 4) : 0;
    int quality = 10;
    if (argc >= 6) {
        const int q = TWGI32(args, 5);
        // 0 selects the fixed palette; every other value, the default included, has one learned.
        quality = q == 1 ? 30 : q == 2 ? 10 : q == 3 ? 1 : q == 0 ? 0 : 10;
    }
    OpenGif* gif = Find(handle);
    const Surface* surface = Surface_Find(surfaceId);
    if (!gif || !surface) return;
    GifFileType* file = gif->file;
    const int64_t width = file->SWidth, height = file->SHeight;
    // 64-bit, as 65535 x 65535 is more than an int holds.
    const int64_t pixels = width * height;
    if (pixels > kMaxFramePixels) return;
    std::unique_ptr<GifByteType, FreeDeleter> raster(static_cast<GifByteType*>(std::malloc(static_cast<size_t>(pixels))));
    if (!raster) return;
    // Fixed-palette frames keep this background index wherever the surface does not reach.
    std::memset(raster.get(), file->SBackGroundColor, static_cast<size_t>(pixels));

    const int sw = surface->width, sh = surface->height;
    std::unique_ptr<uint32_t, TwFreeDeleter> block;
    if (GR_D3D_Device() && surface->target && sw > 0 && sh > 0) block.reset(GR_D3D_ReadPixels(surface->target, 0, 0, sw, sh));
    if (!block) {
        Builtin_SetReal(result, 0);  // nothing to read: the frame is dropped
        return;
    }
    // Taken in 64 bits, so a large script offset plus a column cannot overflow.
    auto inside = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < sw && sy < sh; };
    ColorMapObject* map = nullptr;
    if (quality == 0) {
        for (int64_t i = 0; i < height; ++i)
            for (int64_t j = 0; j < width; ++j) {
                if (!inside(x + j, y + i)) continue;
                const uint32_t p = block.get()[(y + i) * sw + (x + j)];
                raster.get()[i * width + j] =
                    static_cast<GifByteType>(Gif_FixedPaletteIndex(p & 255, (p >> 8) & 255, (p >> 16) & 255));
            }
        map = FixedMap();
    } else {
        if (pixels < kMinLearnPixels) {
            raster.reset();
            block.reset();
            Code_RuntimeError("Gif too small");
            return;
        }
        // Places outside the surface stay 0, which is learned and mapped as black.
        std::vector<uint32_t> window(static_cast<size_t>(pixels), 0u);
        for (int64_t i = 0; i < height; ++i)
            for (int64_t j = 0; j < width; ++j)
                if (inside(x + j, y + i)) window[i * width + j] = block.get()[(y + i) * sw + (x + j)];
        // Freed before learning, so the read-back copy does not add to the memory that step needs.
        block.reset();
        GifLearnedPalette learned;
        Gif_LearnPalette(window.data(), pixels, &learned);
        GifColorType colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = {learned.rgb[i][0], learned.rgb[i][1], learned.rgb[i][2]};
        map = GifMakeMapObject(256, colours);
        std::memcpy(raster.get(), learned.indices.data(), static_cast<size_t>(pixels));
    }
    if (!map) return;
    // Appends an empty image to the record. The map belongs to nobody yet, so it is freed here if
    // that fails; once stored in the image it goes with the frames.
    SavedImage* image = GifMakeSavedImage(file, nullptr);
    if (!image) {
        GifFreeMapObject(map);
        return;
    }
    image->ImageDesc.Left = 0;
    image->ImageDesc.Top = 0;
    image->ImageDesc.Width = static_cast<int>(width);
    image->ImageDesc.Height = static_cast<int>(height);
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = map;
    image->RasterBits = raster.release();  // giflib frees it with the record
    AddExtensions(image, delay);
    Builtin_SetReal(result, 0);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Builtin_SetReal(result, -1);
    // The GIF is used up at this point, so a save that fails afterwards cannot be repeated with
    // the same handle.
    const int buffer = Encode(TWGI32(args, 0));
    if (buffer < 0) return;
    // The name's toString may run the game's code, which may free this index and make another
    // buffer there: the pin keeps the encoded one, and only it is freed.
    BufferPin b(Buffer_Get(buffer));
    const char* name = TWGS(args, 1);
    const bool saved = b && b->Save(name, 0, -1);
    if (b && Buffer_Get(buffer) == b.get()) Buffer_Free(buffer);
    if (saved) Builtin_SetReal(result, 0);
}

// The script receives the buffer's index and from then on has to free it.
void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Builtin_SetReal(result, Encode(TWGI32(args, 0)));
}

}  // namespace

// The inverse of FixedColour for channels from 0 to 255: (200, 100, 50) gives 6 * 32 + 3 * 4 + 0 =
// 204, which shows as (207, 111, 31). A channel of 256 would spill into the next field or past
// 255.
int Gif_FixedPaletteIndex(int red, int green, int blue) { return (red * 8 / 256) * 32 + (green * 8 / 256) * 4 + blue * 4 / 256; }

// The order is fixed: Learn trains, Finish sorts and indexes, and Map relies on both. The indices
// refer to the sorted palette in out->rgb.
void Gif_LearnPalette(const uint32_t* pixels, int64_t count, GifLearnedPalette* out) {
    auto net = std::make_unique<NeuQuant>();
    net->Learn(pixels, count);
    net->Finish(out->rgb);
    out->indices.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out->indices[i] = static_cast<uint8_t>(net->Map(pixels[i]));
}

// The handlers have internal linkage, so scripts reach them only through these names.
void GifWriter_ProvideBuiltins() {
    Misc_ProvideBuiltin("gif_open", F_GifOpen);
    Misc_ProvideBuiltin("gif_add_surface", F_GifAddSurface);
    Misc_ProvideBuiltin("gif_save", F_GifSave);
    Misc_ProvideBuiltin("gif_save_buffer", F_GifSaveBuffer);
}
