/*
 * Writes the chunk in two passes: a table of entry references, then the name and text references
 * of the entries present, each bound to its label from the first pass.
 */
#include "support/effect_chunk_writer.h"

namespace pwtest {

void AddEffectDescriptions(GameDataWriter& w, const std::vector<std::optional<EffectEntryDef>>& entries,
                           uint32_t version) {
    ChunkBuilder& c = w.AddChunk("FEDS");
    c.U32(version);
    c.U32(static_cast<uint32_t>(entries.size()));
    std::vector<Label> labels;
    for (const auto& e : entries) {
        // Absent entries get an empty label too, so labels[i] still belongs to entries[i].
        labels.push_back(e ? w.NewLabel() : Label{});
        c.Ref(labels.back());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) continue;
        c.Bind(labels[i]);
        if (entries[i]->name)
            c.StringRef(*entries[i]->name);
        else
            c.U32(0);
        if (entries[i]->text)
            c.StringRef(*entries[i]->text);
        else
            c.U32(0);
    }
}

}  // namespace pwtest
