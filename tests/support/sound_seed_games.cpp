// Seed games for the sound-chunk readers (asset_seed_games.h).
#include "support/asset_seed_games.h"

namespace pwtest {

// Builds the same game twice, without and with bit 2 of the option flags, so that both settings
// are read over identical sound chunks.
std::vector<Bytes> SoundSeedGames()
{
    Bytes wave = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                  1,   0,   1,   0,   0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};
    // The sizes in the header depend on this loop: 8 is the sample bytes, and 44 is those plus the
    // 36 header bytes after the RIFF size field.
    for (int i = 0; i < 8; ++i) wave.push_back(static_cast<uint8_t>(i * 31));
    std::vector<Bytes> seeds;
    for (bool audioOption : {false, true}) {
        GameDataWriter w;
        if (audioOption) w.options().flags |= 1u << 2;
        const uint32_t kinds[] = {100, 101, 102, 103, 7, 0};
        for (uint32_t i = 0; i < 6; ++i) {
            SoundDef d;
            d.name = "snd_" + std::to_string(i);
            d.kind = kinds[i];
            d.fileName = "sound" + std::to_string(i) + (kinds[i] == 101 ? ".wav" : ".ogg");
            d.gain = 0.5f + 0.1f * static_cast<float>(i);
            d.group = i % 2;
            // The six sounds cycle through the three audio entries added below, so sounds 1 and 4
            // name entry 1, the empty one.
            d.audoIndex = i % 3;
            w.AddSound(d);
        }
        w.AddEmptySoundSlot();
        w.AddAudioGroup("audiogroup_default");
        w.AddAudioGroup("audiogroup_level");
        w.AddAudioData(wave);
        w.AddAudioData(std::nullopt);
        w.AddAudioData(Bytes(12, 0x4F));
        seeds.push_back(w.Build());
    }
    return seeds;
}

}  // namespace pwtest
