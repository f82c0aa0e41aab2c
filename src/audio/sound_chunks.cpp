/*
 * Builds the sound and group records from the chunks of a game file and takes each audio group
 * through its four states. SOND makes one sound slot per entry, AGRP one group per entry, and AUDO
 * then points the sounds at bytes inside the loaded file, so that file must outlive them. SOND and
 * AGRP must both be read before AUDO, because Audio_WAVs walks the sound table and looks at the
 * group table. AudioGroup_BeginLoad and AudioGroup_BeginUnload only start a change of state;
 * AudioGroup_Update finishes it on a later frame.
 */
#include "audio/sound_chunks.h"

#include <cstdio>
#include <cstring>

#include "audio/al_interface.h"
#include "audio/sound_buffers.h"
#include "audio/sound_properties.h"
#include "audio/sound_voices.h"
#include "audio/sync_groups.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/save_area.h"

namespace {

// A reference, so pushing and clearing here changes the table that AudioGroup_Table hands out.
std::vector<CAudioGroup*>& g_groups = AudioGroup_Table();

// The entry table of a chunk: count, then count offsets, inside the chunk.
bool ReadCount(const ImageReader& image, uint32_t body, uint32_t size, const char* tag, uint32_t* count,
               std::string* error) {
    // The size is tested first so that size - 4 cannot wrap, and the division avoids a product
    // that could overflow. A chunk of 20 bytes has room for (20 - 4) / 4 = 4 offsets, so a count
    // of 5 is refused.
    if (size < 4 || !image.U32(body, count) || *count > (size - 4) / 4 || !image.Contains(body, size)) {
        *error = std::string(tag) + " count does not fit its chunk";
        return false;
    }
    return true;
}

}  // namespace

// A sound's id is its position in the chunk, so each entry adds exactly one slot, even an empty or
// damaged one. Replacing an earlier table goes through Audio_FreeSounds, which frees the groups
// too; AGRP therefore has to be read after SOND.
bool Audio_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error) {
    g_LogConsole->Output("Audio_Load()\n");
    uint32_t n = 0;
    if (!ReadCount(image, body, size, "SOND", &n, error)) return false;
    if (Audio_SoundCount() > 0) Audio_FreeSounds();  // a second table replaces the first
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0, nameAt = 0, kind = 0, fileAt = 0, group = 0, audo = 0;
        float gain = 1.0f;
        // ReadCount has already shown that the offsets lie in the image, so the result is not
        // tested. The sum is made in 64 bits: with body at 1000, entry 3 has its offset at 1000 +
        // 4 + 12 = 1016.
        image.U32(uint64_t(body) + 4 + 4ull * i, &entry);
        const char* name = nullptr;
        const char* file = nullptr;
        if (entry == 0) {
            Audio_AddSound(nullptr, nullptr);
            continue;
        }
        // The 36 bytes cover the last field read, four bytes at offset 32, which is why the field
        // reads further down go unchecked. The two texts lie elsewhere in the image and need their
        // own tests.
        if (!image.Contains(entry, 36) || !image.U32(entry, &nameAt) || !image.Text(nameAt, &name) ||
            !image.U32(uint64_t(entry) + 12, &fileAt) || !image.Text(fileAt, &file)) {
            g_ErrorConsole->Output("SOND entry %u is damaged: skipped\n", i);
            Audio_AddSound(nullptr, nullptr);
            continue;
        }
        image.U32(uint64_t(entry) + 4, &kind);
        image.F32(uint64_t(entry) + 20, &gain);
        image.U32(uint64_t(entry) + 28, &group);
        image.U32(uint64_t(entry) + 32, &audo);
        auto* s = new CSound;
        s->fileName = file ? file : "";
        s->gain = gain;
        s->pitch = 1.0f;
        // A value too large for int turns negative, such as 0xFFFFFFFF into -1, and Audio_WAVs
        // refuses negative indexes.
        s->audoIndex = static_cast<int>(audo);
        s->audioGroup = static_cast<int>(group);
        s->length = -1.0f;
        s->channels = 1;
        // The kind only sets flags. Kinds 1 to 100 give streamed and compressed, 102 compressed
        // alone, 103 decodeAtLoad; 0, 101 and anything above 103 leave all three as the
        // constructor set them.
        switch (kind) {
            case 100: s->streamed = s->compressed = 1; break;
            case 101: break;
            case 102: s->compressed = 1; break;
            case 103: s->decodeAtLoad = 1; break;
            default:
                if (kind > 0 && kind < 100) s->streamed = s->compressed = 1;
                break;
        }
        Audio_AddSound(s, name ? name : "");
    }
    return true;
}

// The count is checked before the old groups are freed, so a refused chunk leaves the present
// groups in place. A group's index is its position in the table.
bool AudioGroup_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error) {
    g_LogConsole->Output("AudioGroup_Load()\n");
    uint32_t n = 0;
    if (!ReadCount(image, body, size, "AGRP", &n, error)) return false;
    AudioGroup_FreeAll();
    for (uint32_t i = 0; i < n; ++i) {
        auto* g = new CAudioGroup;
        g->index = static_cast<int>(i);
        uint32_t entry = 0, nameAt = 0;
        const char* name = nullptr;
        image.U32(uint64_t(body) + 4 + 4ull * i, &entry);
        if (entry == 0 || !image.U32(entry, &nameAt) || !image.Text(nameAt, &name)) {
            // The group stays (its index counts) without a name.
            g_ErrorConsole->Output("AGRP entry %u is damaged: its name is skipped\n", i);
        }
        g->name = name ? name : "";
        g_groups.push_back(g);
    }
    return true;
}

// Goes through the sounds rather than the entries, so two sounds with the same audoIndex share the
// same bytes. A sound with a bad index or offset is passed over and the result is still true;
// false means that the table itself did not fit.
bool Audio_WAVs(const ImageReader& file, uint32_t body, uint32_t size, int group, std::string* error) {
    g_LogConsole->Output("Audio_WAVs()\n");
    uint32_t n = 0;
    if (!ReadCount(file, body, size, "AUDO", &n, error)) return false;
    const int count = Audio_SoundCount();
    for (int i = 0; i < count; ++i) {
        CSound* s = Audio_GetSound(i);
        if (!s) continue;
        // Without group records every sound is moved to group 0 for good, so a call for group 0
        // then reaches them all.
        if (g_groups.empty()) s->audioGroup = 0;
        if (s->audioGroup != group) continue;
        // The sign is tested before the cast, since -1 as unsigned would be a huge index. With 10
        // entries, 0 to 9 pass.
        if (s->audoIndex < 0 || static_cast<uint32_t>(s->audoIndex) >= n) {
            g_ErrorConsole->Output("Sound %s: AUDO index %d is past the %u entries: skipped\n", s->fileName.c_str(),
                                   s->audoIndex, n);
            continue;
        }
        uint32_t at = 0;
        file.U32(uint64_t(body) + 4 + 4ull * static_cast<uint32_t>(s->audoIndex), &at);
        if (at == 0) {
            s->audioData = nullptr;
            s->audioBytesAvailable = 0;
            continue;
        }
        if (!file.Contains(at, 4)) {
            g_ErrorConsole->Output("Sound %s: its AUDO entry lies outside the file: skipped\n", s->fileName.c_str());
            continue;
        }
        s->audioData = file.base() + at;
        // This runs to the end of the file, not of the entry, so it is an upper limit for readers:
        // an entry at 600 in a file of 1000 bytes gets 400.
        s->audioBytesAvailable = file.size() - at;
    }
    return true;
}

// The gain is passed to each sound of the group and nothing is kept on the group record.
void AudioGroup_SetGain(int group, float gain, int milliseconds) {
    const int count = Audio_SoundCount();
    for (int i = 0; i < count; ++i)
        if (const CSound* s = Audio_GetSound(i))
            if (s->audioGroup == group) Audio_SetSoundGain(i, gain, milliseconds);
}

// Passes false for a stop that is not hard, so voices can still be active on return;
// AudioGroup_Update waits for them before it frees the file.
void AudioGroup_StopAll(int group) {
    for (CAudioVoice* v : Audio_Voices()) {
        if (!v->active) continue;
        const CSound* s = v->soundId >= 0 && v->soundId < Audio_SoundCount() ? Audio_GetSound(v->soundId) : nullptr;
        if (s && s->audioGroup == group) Audio_StopVoice(v, false);
    }
}

void Audio_FreeSounds() {
    // Voices first: the sounds' buffers play from the file that is about to go.
    if (Audio_State().engineOn) {
        for (CAudioVoice* v : Audio_Voices()) Audio_StopVoice(v, true);
        // No player thread may read the file's Ogg data after this.
        Audio_StopOggPlayers();
    }
    // A load thread prepares the records in place: it must be gone before they are.
    AudioGroup_FreeAll();
    Audio_FreeSoundTable(&Audio_SoundTable());
    Audio_SoundNames().clear();
}

// The thread is joined before the file data is freed because PrepareGroup may still be reading it.
// The stop request is looked at between sounds, so the wait lasts until the sound in hand is
// prepared.
void AudioGroup_FreeAll() {
    for (CAudioGroup* g : g_groups) {
        if (g->thread) {
            // A group decoded at load can take seconds; the rest of its sounds is not needed.
            g->thread->RequestStop();
            g->thread->WaitForExit();
            delete g->thread;
        }
        if (g->fileData) MemoryManager::Free(g->fileData);
        delete g;
    }
    g_groups.clear();
}

namespace {

// Indexed by the state value, so the order must match the kGroup constants.
const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

void SetState(CAudioGroup* g, int state) {
    g->state = state;
    g_ErrorConsole->Output("Audio group %d -> %s\n", g->index, kStateNames[state]);
}

// Prepares the group's sounds one by one, counting them under the thread's mutex.
void PrepareGroup(CAudioGroup* g) {
    for (CSound* s : g->sounds) {
        if (g->thread && g->thread->IsStopRequested()) return;
        // Prepared outside the mutex, so a reader of the progress waits only for the short counter
        // update.
        Audio_PrepareSoundBuffer(s, g->index);
        if (g->thread) g->thread->GetMutex().Lock();
        g->loadedCount++;
        // A whole percentage, rounded down: 1 of 3 sounds gives 33, 3 of 3 gives 100. The test for
        // zero avoids a division by zero.
        g->progress = g->soundCount > 0 ? g->loadedCount * 100 / g->soundCount : 100;
        if (g->thread) g->thread->GetMutex().Unlock();
    }
}

int LoadThread(CThread* thread) {
    PrepareGroup(static_cast<CAudioGroup*>(thread->GetUserValue()));
    return 0;
}

bool GroupPlaying(int group) {
    for (const CAudioVoice* v : Audio_Voices()) {
        if (!v->active || v->soundId < 0 || v->soundId >= Audio_SoundCount()) continue;
        const CSound* s = Audio_GetSound(v->soundId);
        if (s && s->audioGroup == group) return true;
    }
    return false;
}

}  // namespace

// True means that the load has begun, not that it is done. Group 0, an empty group and a group in
// any state but unloaded are refused, so a second call during a load does nothing.
bool AudioGroup_BeginLoad(int index) {
    if (index <= 0) return false;
    CAudioGroup* g = AudioGroup_Get(index);
    if (!g || g->soundCount == 0 || g->state != kGroupUnloaded) return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", index);
    int length = 0;
    char* data = LoadSave_ReadBundleFile(name, &length);
    if (!data) {
        g_ErrorConsole->Output("Failed to load %s\n", name);
        return false;
    }
    const ImageReader file(reinterpret_cast<uint8_t*>(data), static_cast<size_t>(length));
    uint32_t size = 0;
    std::string error;
    // The length test comes first so that the comparison stays inside the data. The tag sits at
    // byte 8, the chunk size at 12 and the body starts at 16.
    const bool tagged = length >= 16 && std::memcmp(data + 8, "AUDO", 4) == 0 && file.U32(12, &size) && size > 0 &&
                        file.Contains(16, size);
    if (!tagged) {
        g_ErrorConsole->Output("Format error loading %s\n", name);
        MemoryManager::Free(data);
        return false;
    }
    // The entry table must fit before anything is attached.
    uint32_t count = 0;
    if (!ReadCount(file, 16, size, "AUDO", &count, &error)) {
        g_ErrorConsole->Output("Format error loading %s\n", name);
        MemoryManager::Free(data);
        return false;
    }
    // The group owns the file from here on; before this point each failing path has to free it.
    g->fileData = reinterpret_cast<uint8_t*>(data);
    g->fileSize = length;
    SetState(g, kGroupLoading);
    g->loadedCount = 0;
    g->progress = 0;
    // The sounds must have their data before the thread starts, as the thread prepares them from
    // it.
    Audio_WAVs(file, 16, size, index, &error);
    // The thread object is kept after a load and used again by the next one; AudioGroup_FreeAll
    // deletes it.
    if (!g->thread) g->thread = new CThread;
    if (!g->thread->Start(LoadThread, g, "Audio group load thread", kThreadPriorityNormal)) {
        // Without its thread the group is prepared here, so that "Loaded" means prepared.
        PrepareGroup(g);
    }
    return true;
}

// A group still loading is refused, so no load thread is at work on the sounds when their data
// goes.
bool AudioGroup_BeginUnload(int index) {
    if (index <= 0) return false;
    CAudioGroup* g = AudioGroup_Get(index);
    if (!g || g->state != kGroupLoaded) return false;
    SetState(g, kGroupUnloading);
    AudioGroup_StopAll(index);
    SyncGroups_StopAudioGroup(index);
    return true;
}

void AudioGroup_Update() {
    for (size_t i = 1; i < g_groups.size(); ++i) {
        CAudioGroup* g = g_groups[i];
        if (g->state == kGroupUnloading) {
            // Sync groups decode their sounds without voices, straight from the group's file.
            if (GroupPlaying(g->index) || SyncGroups_StopAudioGroup(g->index)) continue;
            for (CSound* s : g->sounds) {
                // OpenAL refuses to delete a buffer that is attached to a source, one more reason
                // to wait until the group's voices have ended.
                if (s->alBuffer > 0 && pwal::alIsBuffer(static_cast<uint32_t>(s->alBuffer))) {
                    const uint32_t b = static_cast<uint32_t>(s->alBuffer);
                    pwal::alDeleteBuffers(1, &b);
                }
                s->alBuffer = -1;
                // The data lived in the group file, which goes now.
                s->audioData = nullptr;
                s->audioBytesAvailable = 0;
                s->compressedData = nullptr;
                s->compressedSize = 0;
            }
            if (g->fileData) MemoryManager::Free(g->fileData);
            g->fileData = nullptr;
            g->fileSize = 0;
            SetState(g, kGroupUnloaded);
        } else if (g->state == kGroupLoading) {
            // After a failed start the thread is not running either, so a group prepared on the
            // calling thread is also reported here, with the same event.
            if (!g->thread || g->thread->IsRunning()) continue;
            SetState(g, kGroupLoaded);
            g->thread->WaitForExit();
            const DsMapPair pairs[] = {{"type", 0.0, "audiogroup_load"}, {"group_id", static_cast<double>(g->index), nullptr}};
            Async_PostEvent(DsMap_CreateFromPairs(pairs, 2), 72);
        }
    }
}
