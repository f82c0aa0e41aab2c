// Input recording and playback: the raw frame file of "-record" / "-playback" (one fixed
// 5,146-byte frame of the step state per step, no header) and the input recorder that
// scripts drive (pointer devices and, on request, the keyboard, with the random generator's
// state, saved compressed in the save area).
// Owns: the raw file and the one process-wide CInputRecorder with its record and play
// buffers.
// Invariant: the recorder is never recording and playing at once; a recording's header
// always carries the random state it started from, and its frame-count field the frames
// recorded once saved; a replay ends after the recorded frame count or where the data
// ends, whichever comes first.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kRawFrameSize = 5146;
inline constexpr int32_t kRecordingTag = 20817;
inline constexpr int kRecordDeviceValues = 21;
inline constexpr int kRecordKeyboardValues = 773;

// Raw frame file.
void InputRaw_Open();   // from IO_Init, following the command line
void InputRaw_Close();  // from IO_Quit
bool InputRaw_IsRecording();  // "-record" with the file open
bool InputRaw_IsPlayback();   // "-playback", whether or not the file opened
// Reads one frame into the step state when the file is open and a whole frame remains.
bool InputRaw_ReadFrame();
// Appends one frame of the step state and flushes.
void InputRaw_WriteFrame();
// The frame layout, for tests and tools.
void InputRaw_EncodeFrame(uint8_t out[kRawFrameSize]);
void InputRaw_DecodeFrame(const uint8_t in[kRawFrameSize]);

class CInputRecorder {
public:
    // flags: bit 0 pointer device 0, bit 1 all ten devices (wins over bit 0), bit 2 keyboard.
    void StartRecording(int flags);
    void RecordFrame();
    void SaveRecording(const char* file);
    void LoadPlayback(const char* file);
    void StartPlayback();
    void PlayFrame();

    bool IsRecording() const { return m_recording; }
    bool IsPlaying() const { return m_playing; }
    int FrameCount() const { return m_frameCount; }
    int FramesDone() const { return m_framesDone; }
    const std::string& Name() const { return m_name; }
    void SetName(const char* name) { m_name = name ? name : ""; }
    bool HasRecordBuffer() const { return m_hasRecordBuffer; }
    bool HasPlayBuffer() const { return m_hasPlayBuffer; }
    // Back to the state at program start.
    void Reset();

private:
    int RecordSize() const;
    void Write32(int32_t value);

    std::string m_name;
    int32_t m_reserved = 0;
    bool m_hasRecordBuffer = false;
    std::vector<uint8_t> m_record;  // grows by doubling from 1,024 bytes
    size_t m_recordUsed = 0;
    bool m_hasPlayBuffer = false;
    std::vector<uint8_t> m_play;
    size_t m_playPosition = 0;
    int32_t m_frameCount = 0;
    size_t m_countOffset = 0;
    int32_t m_playLength = 0;
    int32_t m_flags = 0;
    int32_t m_framesDone = 0;
    bool m_playing = false;
    bool m_recording = false;
};

extern CInputRecorder g_InputRecorder;

// Registers the recorder's global-object step (empty at construction and at exit).
void InputRecording_RegisterGlobals();
