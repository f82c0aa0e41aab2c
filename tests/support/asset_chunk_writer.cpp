// The asset chunks of the game data writer: SPRT, BGND and FONT, with the packed masks and
// glyphs their entries point at, and the TPAG chunk listing every page entry.
#include "support/game_data_writer.h"

namespace pwtest {

// The returned index is the sprite's position in the chunk's offset table. Empty slots take up an
// index too, so the numbers stay valid whatever is added later.
int GameDataWriter::AddSprite(const SpriteDef& sprite)
{
    sprites_.push_back(sprite);
    return static_cast<int>(sprites_.size()) - 1;
}
// The slot is written as a reference through an unset Label and has no entry of its own.
int GameDataWriter::AddEmptySpriteSlot()
{
    sprites_.push_back(std::nullopt);
    return static_cast<int>(sprites_.size()) - 1;
}
int GameDataWriter::AddBackground(const BackgroundDef& background)
{
    backgrounds_.push_back(background);
    return static_cast<int>(backgrounds_.size()) - 1;
}
int GameDataWriter::AddEmptyBackgroundSlot()
{
    backgrounds_.push_back(std::nullopt);
    return static_cast<int>(backgrounds_.size()) - 1;
}
int GameDataWriter::AddFont(const FontDef& font)
{
    fonts_.push_back(font);
    return static_cast<int>(fonts_.size()) - 1;
}
int GameDataWriter::AddEmptyFontSlot()
{
    fonts_.push_back(std::nullopt);
    return static_cast<int>(fonts_.size()) - 1;
}

// Hands out a label now and leaves the entry to be written by WritePageEntries, which binds it. An
// entry added after that call would never be bound.
Label GameDataWriter::AddPageEntry(const PageEntryDef& entry)
{
    Label l = iff_.NewLabel();
    pageEntries_.emplace_back(l, entry);
    return l;
}

// A missing page is written as 0. A page whose label is already valid is shared; otherwise each
// call registers a new entry, so the same definition used twice gives two entries.
void GameDataWriter::PageRef(ChunkBuilder& c, const std::optional<PageEntryDef>& page)
{
    if (!page)
        c.U32(0);
    else
        c.Ref(page->at.valid() ? page->at : AddPageEntry(*page));
}

// Writes the count, the offset table and then the entries. It has to run after the sprite,
// background and font writers, because their PageRef calls are still adding to pageEntries_.
void GameDataWriter::WritePageEntries(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(pageEntries_.size()));
    for (const auto& [label, e] : pageEntries_) c.Ref(label);
    for (const auto& [label, e] : pageEntries_) {
        c.Bind(label);
        for (int16_t v : {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY, e.targetWidth,
                          e.targetHeight, e.fullWidth, e.fullHeight, e.texture})
            c.U16(static_cast<uint16_t>(v));
        // Eleven 16-bit values take 22 bytes; padding to 24 keeps the next entry on a 4-byte
        // boundary.
        c.Align(4);
    }
}

namespace {

// Packs one bit per pixel, leftmost pixel in the high bit, with rows rounded up to whole bytes. At
// width 10 the stride is 17 / 8 = 2, and pixel 9 becomes bit 0x40 of the second byte. A mask
// shorter than the image is filled up with zeros.
void PackMask(ChunkBuilder& c, const std::vector<uint8_t>& mask, int width, int height)
{
    const int stride = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < stride; ++b) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = b * 8 + bit;
                const size_t i = static_cast<size_t>(y) * width + x;
                // Without the width test the padding bits at the end of a row would pick up pixels
                // of the next row.
                if (x < width && i < mask.size() && mask[i]) byte |= static_cast<uint8_t>(0x80 >> bit);
            }
            c.U8(byte);
        }
}

}  // namespace

// Labels are made for the table first and bound as the entries follow. From major version 2 on,
// versioned sprites also carry playback speed and, depending on their own version, references to a
// sequence and a nine-slice block.
void GameDataWriter::WriteSprites(ChunkBuilder& c)
{
    const bool layers = header_.majorVersion >= 2;
    c.U32(static_cast<uint32_t>(sprites_.size()));
    std::vector<Label> entries;
    for (const auto& s : sprites_) {
        entries.push_back(s ? iff_.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    for (size_t i = 0; i < sprites_.size(); ++i) {
        if (!sprites_[i]) continue;
        const SpriteDef& s = *sprites_[i];
        c.Bind(entries[i]);
        if (s.name) c.StringRef(*s.name);
        else c.U32(0);
        for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop, s.transparent, s.smooth,
                          s.preload, s.bboxMode, s.collisionKind, s.xOrigin, s.yOrigin})
            c.I32(v);
        Label sequence, nine;
        bool framesRead = true;
        if (s.versioned) {
            // The -1 stands where the other layout has its frame count, which lets a reader tell
            // the two apart.
            c.I32(-1);
            c.I32(s.version);
            c.I32(s.kind);
            if (layers) {
                c.F32(s.speed);
                c.I32(s.speedType);
                if (s.version >= 2) {
                    // The label is made only when there is something to bind later; otherwise the
                    // field refers to nothing. The same holds for the nine-slice label below.
                    if (s.sequenceOrigin || s.sequence) sequence = iff_.NewLabel();
                    c.Ref(sequence);
                }
                if (s.version >= 3) {
                    if (s.nineSlice) nine = iff_.NewLabel();
                    c.Ref(nine);
                }
                // Only the bitmap kind reads a frame count here; the other kinds' data follows.
                if (s.kind == 0) c.I32(static_cast<int32_t>(s.frames.size()));
            } else {
                framesRead = false;  // the versioned layout has frames only in layer mode
            }
        } else {
            // With zeroCountFirst the real count comes second, after a leading 0.
            c.I32(s.zeroCountFirst ? 0 : static_cast<int32_t>(s.frames.size()));
            if (s.zeroCountFirst) c.I32(static_cast<int32_t>(s.frames.size()));
        }
        if (s.kind == 0) {
            if (framesRead)
                for (const auto& f : s.frames) PageRef(c, f);
            c.I32(static_cast<int32_t>(s.masks.size()));
            for (const auto& m : s.masks) PackMask(c, m, s.width, s.height);
            c.Align(4);
        } else {
            c.Raw(s.payload);
            c.Align(4);
        }
        // A full sequence record takes precedence; sequenceOrigin alone gets a minimal record
        // built here. Both start with a 1 ahead of the record.
        if (sequence.valid() && s.sequence) {
            c.Bind(sequence);
            c.U32(1);
            WriteSequenceRecord(c, *s.sequence);
            c.Align(4);
        } else if (sequence.valid()) {
            c.Bind(sequence);
            c.U32(1);
            // Reads the name without testing it, so a sprite with only a sequenceOrigin must have
            // one.
            c.StringRef(*s.name + "_sequence");
            c.I32(0);
            c.F32(s.speed);
            c.I32(s.speedType);
            // The record's length is the frame count, so a sprite of 4 frames writes 4.0.
            c.F32(static_cast<float>(s.frames.size()));
            c.I32(s.sequenceOrigin->first);
            c.I32(s.sequenceOrigin->second);
            c.F32(1.0f);
            c.I32(0);  // message keyframes
            c.I32(0);  // tracks
            c.I32(0);  // event bindings
            c.I32(0);  // moment keyframes
        }
        if (nine.valid()) {
            c.Bind(nine);
            const NineSliceDef& n = *s.nineSlice;
            for (int32_t v : {n.left, n.top, n.right, n.bottom, n.enabled}) c.I32(v);
            for (int32_t m : n.tileModes) c.I32(m);
        }
    }
}

// Uses the same table and label scheme as the sprites.
void GameDataWriter::WriteBackgrounds(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(backgrounds_.size()));
    std::vector<Label> entries;
    for (const auto& b : backgrounds_) {
        entries.push_back(b ? iff_.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    for (size_t i = 0; i < backgrounds_.size(); ++i) {
        if (!backgrounds_[i]) continue;
        const BackgroundDef& b = *backgrounds_[i];
        c.Bind(entries[i]);
        if (b.name) c.StringRef(*b.name);
        else c.U32(0);
        c.I32(b.transparent);
        c.I32(b.smooth);
        c.I32(b.preload);
        PageRef(c, b.page);
        c.I32(b.tileSetMarker);
        for (int32_t v : {b.tileWidth, b.tileHeight, b.borderX, b.borderY, b.columns, b.framesPerTile, b.tileCount})
            c.I32(v);
        c.U32(0);
        c.I64(b.frameTime);
        // The ids follow without a count of their own. The columns, framesPerTile and tileCount
        // written above come straight from the definition, so a test has to keep them in step with
        // tileIds.
        for (uint32_t id : b.tileIds) c.U32(id);
    }
}

// From version 17 the size is a float and two ascender fields are added. Before that the size is
// cut to a whole number, so 12.7 is stored as 12.
void GameDataWriter::WriteFonts(ChunkBuilder& c)
{
    const bool newLayout = header_.version >= 17;
    c.U32(static_cast<uint32_t>(fonts_.size()));
    std::vector<Label> entries;
    for (const auto& f : fonts_) {
        entries.push_back(f ? iff_.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    for (size_t i = 0; i < fonts_.size(); ++i) {
        if (!fonts_[i]) continue;
        const FontDef& f = *fonts_[i];
        c.Bind(entries[i]);
        if (f.name) c.StringRef(*f.name);
        else c.U32(0);
        c.StringRef(f.face);
        if (newLayout) c.F32(f.size);
        else c.I32(static_cast<int32_t>(f.size));
        c.I32(f.bold);
        c.I32(f.italic);
        // Three values share one word: the first character in the low 16 bits, then charset and
        // the antialias value with 8 bits each. First 32, charset 1 and antialias 2 give
        // 0x02010020. A charset above 255 would spill into the antialias bits.
        c.U32(uint32_t(f.first) | (uint32_t(f.charset) << 16) | (uint32_t(f.antialiasStored) << 24));
        c.U32(f.last);
        PageRef(c, f.page);
        c.F32(f.xScale);
        c.F32(f.yScale);
        if (newLayout) {
            c.I32(f.ascenderOffset);
            c.I32(f.ascender);
        }
        c.U32(static_cast<uint32_t>(f.glyphs.size()));
        // Each font has its own glyph offset table, and empty glyphs keep their place in it as
        // empty sprite slots do.
        std::vector<Label> glyphs;
        for (const auto& g : f.glyphs) {
            glyphs.push_back(g ? iff_.NewLabel() : Label{});
            c.Ref(glyphs.back());
        }
        for (size_t j = 0; j < f.glyphs.size(); ++j) {
            if (!f.glyphs[j]) continue;
            const FontGlyphDef& g = *f.glyphs[j];
            c.Bind(glyphs[j]);
            c.U16(g.ch);
            // The kerning count is the last of these fields, directly ahead of the pairs it
            // counts.
            for (int16_t v : {g.x, g.y, g.w, g.h, g.advance, g.offset, static_cast<int16_t>(g.kerning.size())})
                c.U16(static_cast<uint16_t>(v));
            for (const auto& [other, amount] : g.kerning) {
                c.U16(static_cast<uint16_t>(other));
                c.U16(static_cast<uint16_t>(amount));
            }
        }
        // Kerning pairs are 4 bytes but a glyph's fixed part is 16, all in 16-bit units; aligning
        // once after the glyphs restores the boundary for the next font.
        c.Align(4);
    }
}

}  // namespace pwtest
