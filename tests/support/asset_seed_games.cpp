/*
 * Builds small game data images in memory. Each function describes assets as plain definition
 * structs, hands them to a GameDataWriter created afresh for the variant, and collects the bytes
 * that Build returns. A variant therefore shares nothing with the one before it, and header fields
 * are set before the assets are added. Populated entries sit next to empty slots and nearly blank
 * definitions, so a reader meets present, absent and default data in the same image.
 */
#include "support/asset_seed_games.h"

namespace pwtest {

std::vector<Bytes> SpriteAndBackgroundSeedGames()
{
    struct Variant {
        int majorVersion;  // 2: layer mode
        bool versioned;
        int version;
        int kind;
        bool zeroCountFirst;
    } variants[] = {
        {1, false, 1, 0, false}, {2, false, 1, 0, true}, {1, true, 1, 0, false}, {2, true, 1, 0, false},
        {2, true, 2, 0, false},  {2, true, 3, 0, false}, {2, true, 3, 1, false}, {2, true, 3, 2, false},
    };
    std::vector<Bytes> seeds;
    for (const Variant& v : variants) {
        GameDataWriter w;
        w.header().majorVersion = static_cast<uint8_t>(v.majorVersion);
        SpriteDef s;
        s.width = 9;
        s.height = 3;
        s.versioned = v.versioned;
        s.version = v.version;
        s.kind = v.kind;
        s.zeroCountFirst = v.zeroCountFirst;
        // Both conditions test for "or later", so the version 3 variants carry a sequence origin
        // as well as nine-slice settings, version 2 carries the origin alone, and unversioned
        // sprites carry neither.
        if (v.versioned && v.version >= 2) s.sequenceOrigin = std::make_pair(1, 2);
        if (v.versioned && v.version >= 3) s.nineSlice = NineSliceDef{};
        if (v.kind == 0) {
            s.frames = {PageEntryDef{}, std::nullopt, PageEntryDef{}};
            // One stored mask serves the three frames.
            s.masks = {std::vector<uint8_t>(27, 1)};
            // The mask has 27 entries because the sprite is 9 by 3. Clearing one entry keeps the
            // mask from being uniform; a new width or height needs a new mask length too.
            s.masks[0][4] = 0;
        } else if (v.kind == 1) {
            s.payload = Bytes{8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // a page-entry count of 1, offset 0
        } else {
            s.payload = Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        }
        w.AddSprite(s);
        w.AddEmptySpriteSlot();
        SpriteDef plain;
        plain.name = "spr_plain";
        plain.versioned = v.versioned;
        plain.frames = {PageEntryDef{}};
        w.AddSprite(plain);
        BackgroundDef b;
        b.page = PageEntryDef{};
        b.tileSetMarker = 2;
        b.tileCount = 2;
        b.framesPerTile = 2;
        // Two tiles with two frames each need four ids, so this list has to grow with tileCount
        // times framesPerTile.
        b.tileIds = {0, 1, 2, 3};
        w.AddBackground(b);
        w.AddEmptyBackgroundSlot();
        BackgroundDef bare;
        bare.name = "bg_bare";
        w.AddBackground(bare);
        seeds.push_back(w.Build());
    }
    return seeds;
}

std::vector<Bytes> PathSeedGames()
{
    std::vector<Bytes> seeds;
    for (int kind : {0, 1}) {
        GameDataWriter w;
        PathDef closed;
        closed.name = "pth_loop";
        closed.kind = kind;
        closed.points = {{0, 0, 100}, {64, 0, 50}, {64, 64, 100}, {0, 64, 200}};
        w.AddPath(closed);
        w.AddEmptyPathSlot();
        PathDef open = closed;
        open.name = "pth_open";
        open.closed = 0;
        // The copy keeps the points and kind of the closed path. Kind 0 stores precision 0, and
        // kind 1 stores 40, the oversized value.
        open.precision = kind ? 40 : 0;
        w.AddPath(open);
        PathDef bare;
        bare.name = "pth_bare";
        w.AddPath(bare);
        seeds.push_back(w.Build());
    }
    return seeds;
}

std::vector<Bytes> FontSeedGames()
{
    std::vector<Bytes> seeds;
    for (int version : {16, 17}) {
        GameDataWriter w;
        w.header().version = static_cast<uint8_t>(version);
        FontDef f;
        f.name = "fnt_seed";
        f.size = 11.5f;
        f.antialiasStored = 3;
        f.charset = 1;
        f.page = PageEntryDef{};
        FontGlyphDef a;
        a.ch = 'A';
        FontGlyphDef v = a;
        v.ch = 'V';
        v.x = 8;
        v.kerning = {{'A', -1}, {'T', -2}};
        // Copied from the first glyph and not from the second, so it has no kerning pairs.
        FontGlyphDef box = a;
        box.ch = 0x25AF;
        f.glyphs = {a, std::nullopt, v, box};
        w.AddFont(f);
        w.AddEmptyFontSlot();
        FontDef bare;
        bare.name = "fnt_bare";
        w.AddFont(bare);
        seeds.push_back(w.Build());
    }
    return seeds;
}

}  // namespace pwtest
