// Writer of the debug side file that sits beside a game data file: per code entry a
// debug record (code offset to source position pairs) and a source text, and the raw
// instance table the debugger link reads.
// Invariant: the DBGI slot table has one entry per code entry; an entry without a record
// holds slot -1, one with a record the index of its offset in the record table.
// Test code only; one thread at a time; Build() is called once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/chunk_builder.h"

namespace pwtest {

struct DebugEntry {
    int32_t codeOffset;
    int32_t sourcePosition;
};

class DebugFileWriter {
public:
    explicit DebugFileWriter(std::string formTag = "FORM") : iff_(std::move(formTag)) {}

    void SetDebugInfo(int codeIndex, std::vector<DebugEntry> entries) { info_[codeIndex] = std::move(entries); }
    void SetSource(int codeIndex, std::string text) { sources_[codeIndex] = std::move(text); }
    // INST: the count, then the table exactly as given.
    void SetInstances(uint32_t count, Bytes table) { instances_ = std::make_pair(count, std::move(table)); }
    // Number of code entries the tables cover (default: the highest index used + 1).
    void SetCodeCount(int count) { codeCount_ = count; }

    ChunkBuilder& Chunk(const std::string& tag) { return iff_.Chunk(tag); }
    IffBuilder& iff() { return iff_; }

    // Chunks DBGI, SCPT and (when set) INST. Texts are stored as the game file stores
    // strings: a u32 length, the characters (where the reference points), a 0 byte.
    Bytes Build();

private:
    IffBuilder iff_;
    std::map<int, std::vector<DebugEntry>> info_;
    std::map<int, std::string> sources_;
    std::optional<std::pair<uint32_t, Bytes>> instances_;
    std::optional<int> codeCount_;
};

} // namespace pwtest
