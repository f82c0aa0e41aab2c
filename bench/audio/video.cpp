// The video player's decode and conversion against a plain libavcodec decode with sws_scale
// to RGBA, over the same clip (frames per second, both sides); and the player's YUY2 to RGBA
// conversion alone against sws_scale from YUYV422 to RGBA, and its conversion of 4:2:0 planes
// against sws_scale from YUV420P to RGBA (frames per second). Argument 0 is a
// 64 x 48 clip, 1 a 1280 x 720 one: 1 s of H.264 at 24 frames per second made at start with
// libx264 (tests/audio/video_clips.h). The player side also reports its processor share of a
// 30 frames-a-second playback (processor time per frame x 30). VideoDrawUpload is video_draw's
// upload of a frame into its surface's texture on the offscreen GL driver (llvmpipe), with a
// finish of the GPU after each, reported on its own.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/video_clips.h"  // tests/audio
#include "audio/video_player.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"
#include "platform/media_decoder.h"

namespace {

// Empty bytes mean that the clip could not be made; width and height may be set even then. The
// path names a file that is gone by the time ClipFor returns, so readers must use bytes.
struct Clip {
    int width, height;
    std::string path;
    std::vector<uint8_t> bytes;
};

// Makes a clip on first use and keeps it for the whole process, so its encoding stays out of the
// timed loops. Only 0 and 1 are valid indices. A failed attempt leaves bytes empty, so the next
// call tries again.
const Clip& ClipFor(int which) {
    static Clip clips[2];
    Clip& c = clips[which];
    if (c.bytes.empty()) {
        pwtest::ClipSpec spec;
        spec.width = which ? 1280 : 64;
        spec.height = which ? 720 : 48;
        c.width = spec.width;
        c.height = spec.height;
        // mkdtemp writes the unique name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/pw_bench_video_XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir) return c;
        c.path = std::string(dir) + "/clip.mkv";
        // An empty result is taken as success; otherwise bytes stays empty and the callers skip
        // their benchmark.
        if (pwtest::WriteClip(c.path, spec).empty()) {
            std::ifstream in(c.path, std::ios::binary);
            c.bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove_all(dir);
    }
    return c;
}

// User plus system time of the whole process, so work done on decoder threads counts too. Seconds
// and microseconds are summed apart: 2 s + 1 s and 600000 us + 700000 us give 3 + 1.3 = 4.3. A
// failed query gives 0.
double ProcessorSeconds() {
    rusage use{};
    if (getrusage(RUSAGE_SELF, &use) != 0) return 0;
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// One iteration opens the clip from memory, decodes it to the end and converts each video frame
// into the same RGBA buffer. Opening the decoder is therefore part of the measured time, as it is
// on the plain side.
void PlayerDecodeConvert(benchmark::State& state) {
    const Clip& clip = ClipFor(static_cast<int>(state.range(0)));
    if (clip.bytes.empty()) return state.SkipWithError("no clip");
    std::vector<uint8_t> rgba(static_cast<size_t>(clip.width) * clip.height * 4);
    int64_t frames = 0;
    const double processorStart = ProcessorSeconds();
    for (auto _ : state) {
        auto decoder = MediaDecoder_Open(MediaReader_Memory(clip.bytes.data(), clip.bytes.size()), nullptr);
        if (!decoder) return state.SkipWithError("open failed");
        const MediaInfo& info = decoder->Info();
        // The row stride depends on the codec as well as the width. The decoder and
        // Video_ConvertFrame must be given the same value, and the decoder gets it before the
        // first Next call.
        const int stride = Video_Stride(info.width, info.videoIsH264);
        decoder->SetVideoStride(stride);
        MediaFrame f;
        MediaFrame::Kind kind;
        // The inner parentheses store the kind before it is compared. Audio frames keep the loop
        // going but are neither converted nor counted; a kind other than Video or Audio ends it.
        while ((kind = decoder->Next(&f)) == MediaFrame::Video || kind == MediaFrame::Audio) {
            if (kind != MediaFrame::Video) continue;
            Video_ConvertFrame(f, info.width, info.height, stride, rgba.data());
            ++frames;
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    // frames runs over all iterations, and kIsRate divides it by the measured time.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Seconds of processor time per frame, times 30 frames: 48 frames that cost 0.096 s take 0.002
    // s each, which gives 0.06, or 6 percent of one core. The test avoids a division by zero when
    // nothing was decoded.
    if (frames > 0) state.counters["cpu_share_30fps"] = (ProcessorSeconds() - processorStart) / static_cast<double>(frames) * 30.0;
}

// The plain side: libavformat over the file, libavcodec, sws_scale straight to RGBA.
void PlainDecodeSwsRgba(benchmark::State& state) {
    const Clip& clip = ClipFor(static_cast<int>(state.range(0)));
    if (clip.bytes.empty()) return state.SkipWithError("no clip");
    // The plain side reads the file the clip was made from again.
    const std::string path = "/tmp/pw_bench_video_plain.mkv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // libavformat opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(clip.bytes.data()), static_cast<std::streamsize>(clip.bytes.size()));
    std::vector<uint8_t> rgba(static_cast<size_t>(clip.width) * clip.height * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        // A null pointer makes avformat_open_input allocate the context itself;
        // avformat_close_input frees it and the next iteration starts over.
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return state.SkipWithError("open");
        avformat_find_stream_info(fmt, nullptr);
        const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[vi]->codecpar);
        // With one thread libavcodec decodes on the calling thread. This must be set before
        // avcodec_open2, which reads it.
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        // Takes out whatever frames are ready. Packets and frames don't pair up one to one, since
        // the decoder may hold frames back for reordering. The loop ends both when the decoder
        // wants more input and when it has reached the end.
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // Returns the same context while size and format stay unchanged, and builds a new
                // one otherwise. The null of the first call makes it build one, so there is
                // normally one setup per iteration.
                sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                           clip.width, clip.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                // RGBA is packed, so just the first plane and stride are used.
                uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
                int strides[4] = {clip.width * 4, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                ++frames;
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vi) {
                avcodec_send_packet(ctx, pkt);
                drain();
            }
            // Drops the packet's data before the next read fills it again, for packets of other
            // streams as well.
            av_packet_unref(pkt);
        }
        // A null packet tells the decoder that the input is over. Without it and the second drain,
        // the frames still held back would be missing from the count.
        avcodec_send_packet(ctx, nullptr);
        drain();
        // Accepts null, which is what sws still holds if no frame came out.
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        benchmark::DoNotOptimize(rgba.data());
    }
    std::remove(path.c_str());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// A YUY2 frame of varied values for the conversion sides.
std::vector<uint8_t> Yuy2(int width, int height) {
    // Two bytes per pixel: each pair of pixels shares its two chroma bytes.
    std::vector<uint8_t> f(static_cast<size_t>(width) * height * 2);
    // i * 131 alone would repeat every 256 bytes; the slowly growing i / 7 shifts the pattern
    // along.
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 131 + i / 7) & 255);
    return f;
}

// Returns the width and writes the height. The sizes match those in ClipFor, so conversion rates
// can be set beside the decode rates for the same argument.
int Side(benchmark::State& state, int* height) {
    *height = state.range(0) ? 720 : 48;
    return state.range(0) ? 1280 : 64;
}

void PartConversion(benchmark::State& state) {
    int h;
    const int w = Side(state, &h);
    const std::vector<uint8_t> in = Yuy2(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (auto _ : state) {
        // The rows are packed without padding, hence a pitch of w * 2 bytes: 2560 for the wide
        // frame.
        Video_ConvertYuy2(in.data(), in.size(), w, h, w * 2, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SwsYuyvToRgba(benchmark::State& state) {
    int h;
    const int w = Side(state, &h);
    const std::vector<uint8_t> in = Yuy2(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    // Built once outside the loop, so that the loop times sws_scale alone. Source and destination
    // have the same size, so the picture is not resized.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {w * 2, 0, 0, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The player's conversion of a 4:2:0 frame's planes (what decoders of 4:2:0 streams hand it)
// against sws_scale from YUV420P to RGBA, over the same varied planes.
struct Planes420 {
    // The planes array points into this object's own vectors. A copied object would still point
    // into the original, so build one in place and pass it by reference.
    std::vector<uint8_t> y, u, v;
    const uint8_t* planes[3];
    int pitches[3];
    // Members are initialized in the order of their declaration, so u already has its size when v
    // asks for it. The halves are integer divisions and need even sides: 1280 x 720 gives 921600
    // luma bytes and 640 x 360 = 230400 for each chroma plane.
    Planes420(int w, int h) : y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size()) {
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i * 131 + i / 7) & 255);
        // The comma joins both assignments into the loop body; u and v are equally long, so one
        // index serves both.
        for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>((i * 37 + i / 5) & 255), v[i] = static_cast<uint8_t>(i * 11 + 70);
        planes[0] = y.data(), planes[1] = u.data(), planes[2] = v.data();
        pitches[0] = w, pitches[1] = pitches[2] = w / 2;
    }
};

void PlanarConversion(benchmark::State& state) {
    int h;
    const int w = Side(state, &h);
    const Planes420 in(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (auto _ : state) {
        // The planes and the output buffer are made before the loop, so just the conversion is
        // timed.
        Video_ConvertPlanes(in.planes, in.pitches, 1, w, h, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SwsYuv420ToRgba(benchmark::State& state) {
    int h;
    const int w = Side(state, &h);
    const Planes420 in(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    // The chroma planes have half the width and height, so they must be scaled up even though the
    // frame size stays the same.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {in.planes[0], in.planes[1], in.planes[2], nullptr};
    int srcStride[4] = {in.pitches[0], in.pitches[1], in.pitches[2], 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// video_draw's upload: a whole frame written into a render-target texture the frame's size, as
// the surface's texture takes it, then the GPU finished.
void VideoDrawUpload(benchmark::State& state) {
    int h;
    const int w = Side(state, &h);
    // Runs once per process: the second size reuses the device, and a failure is remembered, so
    // later runs skip as well.
    static bool ready = [] {
        // Set before the device exists, because Mesa reads its environment while the driver
        // starts.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        // The platform must be installed before Platform_Get is used, and the window must exist
        // before the device is set up. The window can stay at 64 x 64, since the upload goes into
        // a texture of its own.
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 64, 64}, kWindowHidden)) return false;
        GR_D3D_InitDevice(64, 64, 0);
        return GR_D3D_DeviceReady();
    }();
    if (!ready) return state.SkipWithError("no GL device");
    GRTexture* texture = GR_D3D_CreateTexture(w, h, 0, kCreateRenderTarget, kGpuFormatRGBA8);
    if (!texture || !GR_D3D_EnsureTextureOnGPU(texture, true, -1)) return state.SkipWithError("no texture");
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    // The cast keeps the low 32 bits of the product, which scatters the colours. The OR sets the
    // top byte, alpha in little-endian RGBA8, to 255.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u) | 0xFF000000u;
    for (auto _ : state) {
        GR_D3D_WritePixels(frame.data(), texture, 0, 0, w, h);
        // Waits until the GPU has carried out the write; otherwise the loop could time little more
        // than the queueing of commands.
        GR_D3D_Device()->Finish();
    }
    GR_D3D_FreeTexture(texture);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // frame.size() counts pixels, hence the 4 bytes: a 1280 x 720 frame is 3.6864 MB, so 100
    // uploads a second show as 368.64 MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(frame.size()) * 4 / 1e6,
                                                benchmark::Counter::kIsRate);
}

}  // namespace

// The decode pairs report milliseconds because an iteration is a whole clip; the pairs below
// handle one frame per iteration and report microseconds.
BENCHMARK(PlayerDecodeConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainDecodeSwsRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PartConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SwsYuyvToRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlanarConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SwsYuv420ToRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoDrawUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
