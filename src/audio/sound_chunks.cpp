#include "audio/sound_chunks.h"

#include "audio/sound_engine.h"
#include "audio/sound_properties.h"
#include "core/chunk_reader.h"
#include "core/console.h"

namespace {

std::vector<CAudioGroup*> g_groups;

// The entry table of a chunk: count, then count offsets, inside the chunk.
bool ReadCount(const ImageReader& image, uint32_t body, uint32_t size, const char* tag, uint32_t* count,
               std::string* error) {
    if (size < 4 || !image.U32(body, count) || *count > (size - 4) / 4 || !image.Contains(body, size)) {
        *error = std::string(tag) + " count does not fit its chunk";
        return false;
    }
    return true;
}

}  // namespace

bool Audio_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error) {
    g_DebugConsole->Output("Audio_Load()\n");
    uint32_t n = 0;
    if (!ReadCount(image, body, size, "SOND", &n, error)) return false;
    if (Audio_SoundCount() > 0) Audio_FreeSounds();  // a second table replaces the first
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0, nameAt = 0, kind = 0, fileAt = 0, group = 0, audo = 0;
        float gain = 1.0f;
        image.U32(uint64_t(body) + 4 + 4ull * i, &entry);
        const char* name = nullptr;
        const char* file = nullptr;
        if (entry == 0) {
            Audio_AddSound(nullptr, nullptr);
            continue;
        }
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
        s->audoIndex = static_cast<int>(audo);
        s->audioGroup = static_cast<int>(group);
        s->length = -1.0f;
        s->channels = 1;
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

bool AudioGroup_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error) {
    g_DebugConsole->Output("AudioGroup_Load()\n");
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

bool Audio_WAVs(const ImageReader& file, uint32_t body, uint32_t size, int group, std::string* error) {
    g_DebugConsole->Output("Audio_WAVs()\n");
    uint32_t n = 0;
    if (!ReadCount(file, body, size, "AUDO", &n, error)) return false;
    const int count = Audio_SoundCount();
    for (int i = 0; i < count; ++i) {
        CSound* s = Audio_GetSound(i);
        if (!s) continue;
        if (g_groups.empty()) s->audioGroup = 0;
        if (s->audioGroup != group) continue;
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
        s->audioBytesAvailable = file.size() - at;
    }
    return true;
}

int AudioGroup_Count() { return static_cast<int>(g_groups.size()); }

CAudioGroup* AudioGroup_Get(int index) {
    if (index < 0 || index >= static_cast<int>(g_groups.size())) return nullptr;
    return g_groups[static_cast<size_t>(index)];
}

void AudioGroup_Assign() {
    if (g_groups.empty()) return;
    for (CAudioGroup* g : g_groups) {
        g->soundCount = 0;
        g->listFill = 0;
        g->sounds.clear();
    }
    const int count = Audio_SoundCount();
    for (int i = 0; i < count; ++i)
        if (const CSound* s = Audio_GetSound(i))
            if (CAudioGroup* g = AudioGroup_Get(s->audioGroup)) g->soundCount++;
    for (CAudioGroup* g : g_groups) g->sounds.reserve(static_cast<size_t>(g->soundCount));
    for (int i = 0; i < count; ++i)
        if (CSound* s = Audio_GetSound(i))
            if (CAudioGroup* g = AudioGroup_Get(s->audioGroup)) {
                g->sounds.push_back(s);
                g->listFill++;
            }
}

bool AudioGroup_IsLoaded(int index) {
    if (index == 0) return true;
    const CAudioGroup* g = AudioGroup_Get(index);
    return g && g->state == kGroupLoaded;
}

float AudioGroup_GetProgress(int index) {
    if (index == 0) return 100.0f;
    const CAudioGroup* g = AudioGroup_Get(index);
    if (!g) return 0.0f;
    if (g->state == kGroupLoaded) return 100.0f;
    if (g->state == kGroupLoading) return static_cast<float>(g->progress);
    return 0.0f;
}

const char* AudioGroup_GetName(int index) {
    const CAudioGroup* g = AudioGroup_Get(index);
    return g ? g->name.c_str() : "<undefined>";
}

void AudioGroup_SetGain(int group, float gain, int milliseconds) {
    const int count = Audio_SoundCount();
    for (int i = 0; i < count; ++i)
        if (const CSound* s = Audio_GetSound(i))
            if (s->audioGroup == group) Audio_SetSoundGain(i, gain, milliseconds);
}

void AudioGroup_StopAll(int group) {
    for (CAudioVoice* v : Audio_Voices()) {
        if (!v->active) continue;
        const CSound* s = v->soundId >= 0 && v->soundId < Audio_SoundCount() ? Audio_GetSound(v->soundId) : nullptr;
        if (s && s->audioGroup == group) Audio_StopVoice(v, false);
    }
}

void AudioGroup_FreeAll() {
    for (CAudioGroup* g : g_groups) delete g;
    g_groups.clear();
}
