/*
 * Stores the input state of each step and puts it back later, in two independent ways that both
 * work on g_InputStep. The raw frame file, chosen on the command line, holds one fixed-size image
 * per step and is written straight to disk. CInputRecorder collects selected devices and keys in
 * memory behind a header with the random state, and saves the whole compressed. Its order is
 * StartRecording, RecordFrame per step and SaveRecording, then LoadPlayback, StartPlayback and
 * PlayFrame per step until the data runs out.
 */
#include "app/input_recording.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/input_files.h"
#include "app/input_state.h"
#include "core/console.h"
#include "core/global_objects.h"
#include "core/random.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"

CInputRecorder g_InputRecorder;

namespace {

FILE* g_RawFile = nullptr;
bool g_RawRecording = false;
bool g_RawPlayback = false;

constexpr size_t kRecordBufferStart = 1024;
// A recording never inflates beyond this; a larger one is not ours.
constexpr size_t kMaxRecordingBytes = size_t{1} << 30;

// Writes the lowest byte first whatever the machine's own order, so files can move between
// machines: 0x01020304 becomes 04 03 02 01.
void Put32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// Each byte is widened to unsigned 32 bits before the shift; shifting a promoted int by 24 could
// run into the sign bit.
int32_t Get32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The inflated size is not known beforehand, so the output grows chunk by chunk. Only Z_STREAM_END
// counts as success; on any other end out is left empty and never holds part of a recording.
bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    out->clear();
    if (in.empty()) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    uint8_t chunk[16384];
    while (r == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) break;
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out->size() > kMaxRecordingBytes) {
            r = Z_DATA_ERROR;
            break;
        }
        // Spare room in the chunk shows that inflate lacks input and not space. With a full chunk
        // the loop must go on even if no input is left, because zlib may still hold output.
        if (r == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            r = Z_DATA_ERROR;  // input ended before the stream did
            break;
        }
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) out->clear();
    return r == Z_STREAM_END;
}

void PostReplayStopped() {
    const DsMapPair pairs[] = {{"type", 0, "ReplayPlaybackStopped"}};
    Async_PostEvent(DsMap_CreateFromPairs(pairs, 1), kAsyncEventSystem);
}

void ResetRecorder() { g_InputRecorder.Reset(); }

}  // namespace

void InputRecording_RegisterGlobals() {
    GlobalObjects_Register(kGlobalOrder_InputRecording, "InputRecorder", ResetRecorder, ResetRecorder);
}

// ---------------------------------------------------------------------------------------
// Raw frame file

void InputRaw_EncodeFrame(uint8_t out[kRawFrameSize]) {
    // The order and widths here must match InputRaw_DecodeFrame and add up to kRawFrameSize: 1046
    // bytes plus 4 for each text entry. The steps are written as numbers, such as 40 for ten
    // 4-byte device values and 768 for three tables of 256 keys, so changing a count means
    // changing them too. The device positions and the any-key flags are not part of a frame.
    const InputStepState& s = g_InputStep;
    uint8_t* p = out;
    Put32(p, s.lastChar);
    p += 4;
    for (int32_t cp : s.text) {
        Put32(p, cp);
        p += 4;
    }
    Put32(p, s.lastKey);
    Put32(p + 4, s.currentKey);
    p += 8;
    std::memcpy(p, s.keyDown, 256);
    std::memcpy(p + 256, s.keyReleased, 256);
    std::memcpy(p + 512, s.keyPressed, 256);
    p += 768;
    for (int d = 0; d < kInputDeviceCount; ++d) Put32(p + 4 * d, s.lastButton[d]);
    p += 40;
    for (int d = 0; d < kInputDeviceCount; ++d) Put32(p + 4 * d, s.button[d]);
    p += 40;
    std::memcpy(p, s.buttonDown, 50);
    std::memcpy(p + 50, s.buttonReleased, 50);
    std::memcpy(p + 100, s.buttonPressed, 50);
    p += 150;
    std::memcpy(p, s.wheelUp, 10);
    std::memcpy(p + 10, s.wheelDown, 10);
    p += 20;
    Put32(p, s.screenX);
    Put32(p + 4, s.screenY);
    Put32(p + 8, s.mouseCopyX);
    Put32(p + 12, s.mouseCopyY);
}

// Mirrors InputRaw_EncodeFrame field by field. Flag bytes are copied as stored, without the
// reduction to 0 or 1 that PlayFrame does, and fields outside the frame keep their present values.
void InputRaw_DecodeFrame(const uint8_t in[kRawFrameSize]) {
    InputStepState& s = g_InputStep;
    const uint8_t* p = in;
    s.lastChar = Get32(p);
    p += 4;
    for (int32_t& cp : s.text) {
        cp = Get32(p);
        p += 4;
    }
    s.text[kInputTextCapacity - 1] = 0;  // readers rely on a terminated text
    s.lastKey = Get32(p);
    s.currentKey = Get32(p + 4);
    p += 8;
    std::memcpy(s.keyDown, p, 256);
    std::memcpy(s.keyReleased, p + 256, 256);
    std::memcpy(s.keyPressed, p + 512, 256);
    p += 768;
    for (int d = 0; d < kInputDeviceCount; ++d) s.lastButton[d] = Get32(p + 4 * d);
    p += 40;
    for (int d = 0; d < kInputDeviceCount; ++d) s.button[d] = Get32(p + 4 * d);
    p += 40;
    std::memcpy(s.buttonDown, p, 50);
    std::memcpy(s.buttonReleased, p + 50, 50);
    std::memcpy(s.buttonPressed, p + 100, 50);
    p += 150;
    std::memcpy(s.wheelUp, p, 10);
    std::memcpy(s.wheelDown, p + 10, 10);
    p += 20;
    s.screenX = Get32(p);
    s.screenY = Get32(p + 4);
    s.mouseCopyX = Get32(p + 8);
    s.mouseCopyY = Get32(p + 12);
}

// Playback wins if the command line asks for both. The mode flags are set before the file is
// opened and stay set if there is no file, so InputRaw_IsPlayback can be true while
// InputRaw_ReadFrame returns false. Recording opens with "w+b", which empties an existing file.
void InputRaw_Open() {
    InputRaw_Close();
    g_RawPlayback = g_CommandLine.playback;
    g_RawRecording = g_CommandLine.record && !g_RawPlayback;
    if (!(g_RawPlayback || g_RawRecording) || !g_CommandLine.inputFile || !*g_CommandLine.inputFile) return;
    g_RawFile = std::fopen(g_CommandLine.inputFile, g_RawPlayback ? "rb" : "w+b");
    // setvbuf has to come before any other operation on the stream. Without a buffer each frame
    // goes out as it is written.
    if (g_RawFile) std::setvbuf(g_RawFile, nullptr, _IONBF, 0);
}

void InputRaw_Close() {
    if (g_RawFile) std::fclose(g_RawFile);
    g_RawFile = nullptr;
    g_RawRecording = false;
    g_RawPlayback = false;
}

// Needs the open file too, unlike InputRaw_IsPlayback, which reports only the mode.
bool InputRaw_IsRecording() { return g_RawRecording && g_RawFile; }

bool InputRaw_IsPlayback() { return g_RawPlayback; }

bool InputRaw_ReadFrame() {
    if (!g_RawPlayback || !g_RawFile) return false;
    uint8_t frame[kRawFrameSize];
    // The frame is read into a local buffer first, so an incomplete last frame ends the playback
    // without half changing g_InputStep.
    if (std::fread(frame, 1, sizeof frame, g_RawFile) != sizeof frame) return false;
    InputRaw_DecodeFrame(frame);
    return true;
}

void InputRaw_WriteFrame() {
    if (!InputRaw_IsRecording()) return;
    uint8_t frame[kRawFrameSize];
    InputRaw_EncodeFrame(frame);
    std::fwrite(frame, 1, sizeof frame, g_RawFile);
    std::fflush(g_RawFile);
}

// ---------------------------------------------------------------------------------------
// Input recorder

void CInputRecorder::Reset() {
    // An unsaved recording is lost here, and a running playback ends without the
    // ReplayPlaybackStopped event.
    m_name.clear();
    m_reserved = 0;
    m_hasRecordBuffer = false;
    m_record.clear();
    m_record.shrink_to_fit();
    m_recordUsed = 0;
    m_hasPlayBuffer = false;
    m_play.clear();
    m_play.shrink_to_fit();
    m_playPosition = 0;
    m_frameCount = 0;
    m_countOffset = 0;
    m_playLength = 0;
    m_flags = 0;
    m_framesDone = 0;
    m_playing = false;
    m_recording = false;
}

// Flag 2 selects all devices and wins over flag 1, which selects only the first; flag 4 adds the
// keyboard. Flags 5 therefore give one device plus the keyboard. The two constants must match what
// RecordFrame writes: 6 + 3 * kInputButtonCount values for a device and 5 + 3 * kInputKeyCount for
// the keyboard.
int CInputRecorder::RecordSize() const {
    int devices = (m_flags & 2) ? kInputDeviceCount : (m_flags & 1) ? 1 : 0;
    int values = devices * kRecordDeviceValues + ((m_flags & 4) ? kRecordKeyboardValues : 0);
    return values * 4;
}

// Doubles the buffer until four more bytes fit: with 1024 of 1024 used it grows to 2048. The
// buffer must not be empty, as doubling 0 would loop forever; StartRecording sees to that.
void CInputRecorder::Write32(int32_t value) {
    while (m_recordUsed + 4 > m_record.size()) m_record.resize(m_record.size() * 2);
    Put32(m_record.data() + m_recordUsed, value);
    m_recordUsed += 4;
}

void CInputRecorder::StartRecording(int flags) {
    if (m_playing) {
        g_DebugConsole->Output("Input already playing back, can't record\n");
        return;
    }
    if (m_recording) {
        g_DebugConsole->Output("Input already recording, can't record\n");
        return;
    }
    // A buffer without a running recording is one whose save failed. It has to be saved or dropped
    // by Reset before a new recording may take its place.
    if (m_hasRecordBuffer) {
        g_DebugConsole->Output("Record buffer already set, can't record\n");
        return;
    }
    m_record.assign(kRecordBufferStart, 0);
    m_recordUsed = 0;
    m_hasRecordBuffer = true;
    m_recording = true;
    m_flags = flags;
    // LoadPlayback reads this header back at fixed offsets, so both must change together. The
    // random state is stored so that a replay draws the same random numbers as the recorded run.
    Write32(kRecordingTag);
    Write32(static_cast<int32_t>(g_RandomState.seed));
    Write32(g_RandomState.index);
    for (uint32_t word : g_RandomState.state) Write32(static_cast<int32_t>(word));
    Write32(m_reserved);
    // The frame count is not known yet, so its place is remembered and filled in by SaveRecording.
    // After the tag, seed, index, 16 state words and reserved value, that place is byte 80.
    m_countOffset = m_recordUsed;
    m_frameCount = 0;
    Write32(0);
    Write32(m_flags);
    for (char c : m_name) {
        while (m_recordUsed + 1 > m_record.size()) m_record.resize(m_record.size() * 2);
        m_record[m_recordUsed++] = static_cast<uint8_t>(c);
    }
    while (m_recordUsed + 1 > m_record.size()) m_record.resize(m_record.size() * 2);
    // The zero is written even for an empty name, because LoadPlayback finds the first frame by
    // it.
    m_record[m_recordUsed++] = 0;
    m_framesDone = 0;
}

// Appends one record of RecordSize() bytes. PlayFrame reads the values back in exactly this order,
// and each flag takes a full four bytes.
void CInputRecorder::RecordFrame() {
    if (!m_recording) {
        g_DebugConsole->Output("Not recording, can't record frame\n");
        return;
    }
    if (!m_hasRecordBuffer) {
        g_DebugConsole->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++m_frameCount;
    ++m_framesDone;
    const InputStepState& s = g_InputStep;
    int devices = (m_flags & 2) ? kInputDeviceCount : (m_flags & 1) ? 1 : 0;
    for (int d = 0; d < devices; ++d) {
        Write32(s.deviceX[d]);
        Write32(s.deviceY[d]);
        Write32(s.lastButton[d]);
        Write32(s.button[d]);
        for (int b = 0; b < kInputButtonCount; ++b) {
            // The tables hold all buttons of device 0, then all of device 1 and so on, so button 1
            // of device 2 is at 2 * kInputButtonCount + 1.
            int slot = d * kInputButtonCount + b;
            Write32(s.buttonDown[slot] ? 1 : 0);
            Write32(s.buttonReleased[slot] ? 1 : 0);
            Write32(s.buttonPressed[slot] ? 1 : 0);
        }
        Write32(s.wheelUp[d] ? 1 : 0);
        Write32(s.wheelDown[d] ? 1 : 0);
    }
    if (m_flags & 4) {
        Write32(s.lastKey);
        Write32(s.currentKey);
        for (int k = 0; k < kInputKeyCount; ++k) {
            Write32(s.keyDown[k] ? 1 : 0);
            Write32(s.keyReleased[k] ? 1 : 0);
            Write32(s.keyPressed[k] ? 1 : 0);
        }
        Write32(s.anyKeyPressed ? 1 : 0);
        Write32(s.anyKeyReleased ? 1 : 0);
        Write32(s.anyKeyHeld ? 1 : 0);
    }
}

// Recording stops even if the save then fails. After a failed compression or write the buffer is
// kept, so the call can be repeated, for example with another name.
void CInputRecorder::SaveRecording(const char* file) {
    m_recording = false;
    if (!m_hasRecordBuffer) {
        g_DebugConsole->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    Put32(m_record.data() + m_countOffset, m_frameCount);
    // Only the bytes written: the rest of the grown buffer is not part of the recording.
    uLongf bound = compressBound(static_cast<uLong>(m_recordUsed));
    std::vector<uint8_t> packed(bound);
    // bound goes in as the room in packed and comes out as the compressed size, which is why the
    // write below uses it and not packed.size().
    if (compress2(packed.data(), &bound, m_record.data(), static_cast<uLong>(m_recordUsed), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        g_DebugConsole->Output("Unable to Compress buffer\n");
        return;
    }
    if (!InputFiles_WriteSave(file, packed.data(), bound)) {
        g_DebugConsole->Output("Unable to save recording %s\n", file ? file : "");
        return;
    }
    m_hasRecordBuffer = false;
    m_record.clear();
    m_record.shrink_to_fit();
    m_recordUsed = 0;
}

// The tag and the header are checked before the random state or the recorder's fields are taken
// from the file. Apart from a wrong tag, a refused file leaves an earlier loaded playback as it
// was.
void CInputRecorder::LoadPlayback(const char* file) {
    std::vector<uint8_t> packed, image;
    // A file that does not inflate is no recording: it is treated like a missing one.
    if (!InputFiles_ReadGameFirst(file, &packed) || !Inflate(packed, &image)) {
        g_DebugConsole->Output("Unable to load file unable to playback input %s\n", file ? file : "");
        return;
    }
    if (image.size() < 4 || Get32(image.data()) != kRecordingTag) {
        g_DebugConsole->Output("Version mismatch in input playback %d to %d \n", image.size() >= 4 ? Get32(image.data()) : 0,
                              kRecordingTag);
        m_hasPlayBuffer = false;
        m_play.clear();
        return;
    }
    // These are 22 values of four bytes, 88 in all: tag, seed, index, 16 state words, reserved,
    // frame count and flags. The name follows them.
    constexpr size_t kFixedHeader = 4 * (1 + 1 + 1 + 16 + 1 + 1 + 1);
    // The minimum keeps the pointer inside a short image. A zero is searched for only behind the
    // header, so finding one also proves that the whole header is there for the reads below.
    const uint8_t* nameStart = image.data() + std::min(image.size(), kFixedHeader);
    const void* nul = image.size() > kFixedHeader ? std::memchr(nameStart, 0, image.size() - kFixedHeader) : nullptr;
    if (!nul) {
        g_DebugConsole->Output("Unable to load file unable to playback input %s\n", file ? file : "");
        return;
    }
    const uint8_t* p = image.data() + 4;
    g_RandomState.seed = static_cast<uint32_t>(Get32(p));
    // Only the low four bits index the 16-word state; a recording never reaches outside it.
    g_RandomState.index = Get32(p + 4) & 15;
    p += 8;
    for (uint32_t& word : g_RandomState.state) {
        word = static_cast<uint32_t>(Get32(p));
        p += 4;
    }
    p += 4;  // reserved
    m_frameCount = Get32(p);
    m_flags = Get32(p + 4);
    m_name.assign(reinterpret_cast<const char*>(nameStart));
    m_play = std::move(image);
    // Moving a vector hands over its storage, so nul still points into the bytes that m_play now
    // owns. With an empty name the zero is at 88 and the first frame starts at 89.
    m_playPosition = static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_play.data()) + 1;
    m_playLength = static_cast<int32_t>(m_play.size());
    m_hasPlayBuffer = true;
    m_framesDone = 0;
    g_DebugConsole->Output("Found input playback of %d frames \n", m_frameCount);
}

// Only switches the state on: it neither loads nor rewinds, so LoadPlayback has to come first.
void CInputRecorder::StartPlayback() {
    if (m_playing) {
        g_DebugConsole->Output("Input already playing back\n");
        return;
    }
    if (m_recording) {
        g_DebugConsole->Output("Input already recording, can't playback\n");
        return;
    }
    m_playing = true;
}

void CInputRecorder::PlayFrame() {
    if (m_recording) {
        g_DebugConsole->Output("Recording, can't playback frame\n");
        return;
    }
    if (!m_hasPlayBuffer) {
        g_DebugConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // The size follows from the flags in the loaded file, so a recording plays back with the
    // devices and keys it was made with.
    size_t size = static_cast<size_t>(RecordSize());
    // Ends at the stored count or when the bytes left do not hold a whole record, whichever comes
    // first. With a count of 3, calls one to three play frames and the fourth drops the buffer and
    // posts the event, leaving the third frame's state in g_InputStep.
    if (m_framesDone >= m_frameCount || m_playPosition + size > m_play.size()) {
        g_DebugConsole->Output("Ending playback as we have reached the end of the buffer %d\n", m_playLength);
        m_playing = false;
        m_hasPlayBuffer = false;
        m_play.clear();
        m_play.shrink_to_fit();
        PostReplayStopped();
        return;
    }
    ++m_framesDone;
    const uint8_t* p = m_play.data() + m_playPosition;
    m_playPosition += size;
    auto next = [&p]() {
        int32_t v = Get32(p);
        p += 4;
        return v;
    };
    // Reduces a stored value to 0 or 1; a negative one counts as 0.
    auto flag = [&next]() { return static_cast<uint8_t>(next() > 0 ? 1 : 0); };
    InputStepState& s = g_InputStep;
    int devices = (m_flags & 2) ? kInputDeviceCount : (m_flags & 1) ? 1 : 0;
    // Each value is read in a statement of its own because next() moves the pointer. Devices the
    // flags leave out are not touched and keep their current input.
    for (int d = 0; d < devices; ++d) {
        s.deviceX[d] = next();
        s.deviceY[d] = next();
        s.lastButton[d] = next();
        s.button[d] = next();
        for (int b = 0; b < kInputButtonCount; ++b) {
            int slot = d * kInputButtonCount + b;
            s.buttonDown[slot] = flag();
            s.buttonReleased[slot] = flag();
            s.buttonPressed[slot] = flag();
        }
        s.wheelUp[d] = flag();
        s.wheelDown[d] = flag();
    }
    // Without flag 4 the keyboard state stays as it is, so the keys of the current step remain in
    // effect during such a replay.
    if (m_flags & 4) {
        s.lastKey = next();
        s.currentKey = next();
        for (int k = 0; k < kInputKeyCount; ++k) {
            s.keyDown[k] = flag();
            s.keyReleased[k] = flag();
            s.keyPressed[k] = flag();
        }
        s.anyKeyPressed = flag();
        s.anyKeyReleased = flag();
        s.anyKeyHeld = flag();
    }
}
