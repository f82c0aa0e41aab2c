/*
 * Lays out the debug file from the maps the setters filled. DBGI and SCPT each get a table with
 * one slot per code index, then the data those slots lead to, joined by labels bound when the data
 * is reached. One count sizes both tables, so an index means the same code entry in each.
 */
#include "support/debug_file_writer.h"

#include <algorithm>

namespace pwtest {

Bytes DebugFileWriter::Build()
{
    // The maps are sorted, so the last key is the highest: records up to 3 and sources up to 5
    // give n = 6. An explicit count replaces this even when smaller, dropping the entries beyond
    // it.
    int n = 0;
    if (!info_.empty()) n = std::max(n, info_.rbegin()->first + 1);
    if (!sources_.empty()) n = std::max(n, sources_.rbegin()->first + 1);
    if (codeCount_) n = *codeCount_;

    ChunkBuilder& dbgi = iff_.Chunk("DBGI");
    dbgi.U32(static_cast<uint32_t>(n));
    std::vector<std::pair<int, Label>> records;  // slot order = code index order
    for (int i = 0; i < n; ++i) {
        if (info_.count(i)) {
            // The size before the push is the new record's index: records for codes 0 and 2 of
            // three give slots 0, -1, 1.
            dbgi.I32(static_cast<int32_t>(records.size()));
            records.push_back({i, iff_.NewLabel()});
        } else {
            dbgi.I32(-1);
        }
    }
    dbgi.U32(static_cast<uint32_t>(records.size()));
    for (const auto& r : records) dbgi.Ref(r.second);
    for (const auto& r : records) {
        const std::vector<DebugEntry>& entries = info_[r.first];
        dbgi.Bind(r.second);
        // Counts values, not pairs: three entries write 6.
        dbgi.U32(static_cast<uint32_t>(entries.size() * 2));
        for (const DebugEntry& e : entries) {
            dbgi.I32(e.codeOffset);
            dbgi.I32(e.sourcePosition);
        }
    }

    ChunkBuilder& scpt = iff_.Chunk("SCPT");
    scpt.U32(static_cast<uint32_t>(n));
    std::vector<std::pair<int, Label>> texts;
    for (int i = 0; i < n; ++i) {
        if (sources_.count(i)) {
            texts.push_back({i, iff_.NewLabel()});
            scpt.Ref(texts.back().second);
        } else {
            scpt.U32(0);
        }
    }
    for (const auto& t : texts) {
        const std::string& text = sources_[t.first];
        scpt.Bind(t.second);
        Label chars = iff_.NewLabel();
        scpt.Ref(chars);
        scpt.U32(static_cast<uint32_t>(text.size()));
        scpt.Bind(chars);
        scpt.Raw(text.data(), text.size());
        scpt.U8(0);
        scpt.Align(4);
    }

    if (instances_) {
        ChunkBuilder& inst = iff_.Chunk("INST");
        inst.U32(instances_->first);
        inst.Raw(instances_->second);
    }
    return iff_.Build();
}

} // namespace pwtest
