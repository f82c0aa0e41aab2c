// The sound chunks of the game data writer: SOND entries of 36 bytes, AGRP names, and AUDO
// entries that each hold a byte count and the bytes.
#include "support/game_data_writer.h"

namespace pwtest {

int GameDataWriter::AddSound(const SoundDef& sound)
{
    sounds_.push_back(sound);
    return static_cast<int>(sounds_.size()) - 1;
}

// Shares the list with AddSound, so an empty slot uses up an index and the sounds added later are
// numbered after it.
int GameDataWriter::AddEmptySoundSlot()
{
    sounds_.push_back(std::nullopt);
    return static_cast<int>(sounds_.size()) - 1;
}

// A nullopt takes an index too; WriteAudioData then gives it a table reference but no record.
int GameDataWriter::AddAudioData(const std::optional<Bytes>& data)
{
    audio_.push_back(data);
    return static_cast<int>(audio_.size()) - 1;
}

int GameDataWriter::AddAudioGroup(const std::string& name)
{
    audioGroups_.push_back(name);
    return static_cast<int>(audioGroups_.size()) - 1;
}

// Writes in two passes because the reference table stands before the records, whose places are
// known only once they are bound. Group and audio index go out as given, with no check that such
// entries exist.
void GameDataWriter::WriteSounds(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(sounds_.size()));
    std::vector<Label> records;
    for (const auto& s : sounds_) {
        records.push_back(s ? iff_.NewLabel() : Label{});
        c.Ref(records.back());
    }
    for (size_t i = 0; i < sounds_.size(); ++i) {
        if (!sounds_[i]) continue;
        const SoundDef& s = *sounds_[i];
        c.Bind(records[i]);
        c.StringRef(s.name);
        c.U32(s.kind);
        c.U32(0);
        c.StringRef(s.fileName);
        c.U32(0);
        c.F32(s.gain);
        c.F32(1.0f);
        c.U32(s.group);
        c.U32(s.audoIndex);
    }
}

// Groups have no empty form, so each name gets a label and a record, which is just one reference
// to the string.
void GameDataWriter::WriteAudioGroups(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(audioGroups_.size()));
    std::vector<Label> records;
    for (size_t i = 0; i < audioGroups_.size(); ++i) {
        records.push_back(iff_.NewLabel());
        c.Ref(records.back());
    }
    for (size_t i = 0; i < audioGroups_.size(); ++i) {
        c.Bind(records[i]);
        c.StringRef(audioGroups_[i]);
    }
}

void GameDataWriter::WriteAudioData(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(audio_.size()));
    std::vector<Label> records;
    for (const auto& a : audio_) {
        records.push_back(a ? iff_.NewLabel() : Label{});
        c.Ref(records.back());
    }
    for (size_t i = 0; i < audio_.size(); ++i) {
        if (!audio_[i]) continue;
        // Alignment comes before the bind so that the reference meets the byte count and not the
        // padding. An entry with 5 bytes of data takes 9 with its count, so 3 bytes of padding
        // precede the next.
        c.Align(4);
        c.Bind(records[i]);
        c.U32(static_cast<uint32_t>(audio_[i]->size()));
        c.Raw(*audio_[i]);
    }
}

} // namespace pwtest
