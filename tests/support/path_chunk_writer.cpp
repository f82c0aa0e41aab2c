// The PATH chunk of the game data writer: the offset list, then each record with its points.
#include "support/game_data_writer.h"

namespace pwtest {

int GameDataWriter::AddPath(const PathDef& path)
{
    paths_.push_back(path);
    return static_cast<int>(paths_.size()) - 1;
}

int GameDataWriter::AddEmptyPathSlot()
{
    // Takes up an index without a record, so that paths added later keep the number a script uses
    // for them.
    paths_.push_back(std::nullopt);
    return static_cast<int>(paths_.size()) - 1;
}

void GameDataWriter::WritePaths(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(paths_.size()));
    // The offset list comes first, before the records' places are known; each label is bound when
    // its record is written.
    std::vector<Label> records;
    for (const auto& p : paths_) {
        // An empty slot still pushes a label, which keeps records[i] in step with paths_[i].
        records.push_back(p ? iff_.NewLabel() : Label{});
        if (p) c.Ref(records.back());
        else c.U32(0);
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (!paths_[i]) continue;
        const PathDef& p = *paths_[i];
        c.Bind(records[i]);
        c.StringRef(p.name);
        c.I32(p.kind);
        c.I32(p.closed);
        c.I32(p.precision);
        c.U32(static_cast<uint32_t>(p.points.size()));
        for (const PathDef::Point& pt : p.points) {
            c.F32(pt.x);
            c.F32(pt.y);
            c.F32(pt.speed);
        }
    }
}

}  // namespace pwtest
