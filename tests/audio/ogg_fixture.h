// Test fixture: Ogg Vorbis files made at test time with libvorbisenc (a sine per channel).
// Test code only.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pwtest {

// Encodes one sine per channel into a complete Ogg Vorbis file in memory. Frames enter the
// analysis in portions of up to 1024, its blocks become packets, the packets become pages, and the
// pages are appended to the returned bytes. If the encoder rejects the settings, the result is an
// empty vector.
inline std::vector<uint8_t> MakeOgg(int channels, int rate, int frames) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // A fixed serial number adds no variation between runs.
    ogg_stream_init(&os, 12345);
    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    // Vorbis requires these three packets first and in this order. The flush below closes their
    // page, so the audio starts on a fresh one.
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    auto put = [&](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    while (ogg_stream_flush(&os, &page) != 0) put(page);
    int done = 0;
    bool eos = false;
    while (!eos) {
        const int n = frames - done < 1024 ? frames - done : 1024;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer[c][i] = 0.5f * std::sin(static_cast<float>(done + i) * 0.03f * static_cast<float>(c + 1));
            vorbis_analysis_wrote(&vd, n);
            done += n;
        } else {
            // Writing zero frames marks the end of the input, which lets the encoder flag its last
            // packet.
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (!eos && ogg_stream_pageout(&os, &page) != 0) {
                    put(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        // Ends the loop even if no page carried the end flag, after writing out what is still
        // held.
        if (n <= 0 && !eos) {
            while (ogg_stream_flush(&os, &page) != 0) put(page);
            eos = true;
        }
    }
    // Cleared in reverse order of set-up: the block and the analysis state refer to vi, so it goes
    // last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

}  // namespace pwtest
