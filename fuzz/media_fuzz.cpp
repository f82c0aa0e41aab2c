// libFuzzer target: the input as a media file read from memory through the media layer's own
// reader (no protocol, no nested opens), decoded for up to 64 frames with every video frame
// converted to RGBA as the player converts it (its planes or its YUY2 rows), then a seek back to
// the start.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/video_player.h"
#include "platform/media_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::unique_ptr<IMediaDecoder> decoder = MediaDecoder_Open(MediaReader_Memory(data, size), &error);
    if (!decoder) return 0;
    const MediaInfo& info = decoder->Info();
    // The layer admits frames up to 16,384 a side; the fuzzer's memory limit does not.
    if (static_cast<int64_t>(info.width) * info.height > 2048 * 2048) return 0;
    const int stride = Video_Stride(info.width, info.videoIsH264);
    decoder->SetVideoStride(stride);
    std::vector<uint8_t> rgba(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4);
    MediaFrame frame;
    for (int i = 0; i < 64; ++i) {
        const MediaFrame::Kind kind = decoder->Next(&frame);
        if (kind == MediaFrame::Video) {
            Video_ConvertFrame(frame, info.width, info.height, stride, rgba.data());
        } else if (kind != MediaFrame::Audio) {
            break;
        }
    }
    if (decoder->Seek(0)) decoder->Next(&frame);
    return 0;
}
