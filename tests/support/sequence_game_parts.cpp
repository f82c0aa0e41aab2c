/*
 * Supplies ready-made pieces of small games that draw sequences, save one frame and end, and the
 * checks on that frame's pixels. Sizes agree across functions: AddStripAndFontPages lays out the
 * texture that StripSprite's columns and BlockFont's glyph are cut from. The keyframe helpers all
 * go through SpanKeyframe, so a change there reaches every track built here. FrameMismatches and
 * FrameColourMap read a picture as RGBA bytes, row by row.
 */
#include "support/sequence_game_parts.h"

#include <string>
#include <utility>
#include <vector>

#include "support/event_listings.h"
#include "support/texture_chunk_writer.h"

namespace pwtest {

void AddFrameSavingController(GameDataWriter& w)
{
    using namespace listing;
    // Step counts before drawing, so the picture is saved in the third step and the game ends in
    // the fourth, after the save. LayerRoom's instance is of object 0, so the controller has to be
    // the first object added to run there.
    const std::string step = Increment("self.frame") + IfEquals("self.frame", 4, Call("game_end"));
    const std::string guiEnd = IfEquals("self.frame", 3, Call("screen_save", {PushText("a.png")}));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Set("self.frame", 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())},
                  {8, 75, w.AddCode("pwl_Object_obj_ctl_Draw_75", guiEnd + End())}};
    w.AddObject(ctl);
}

RoomLayerAssetDef SequenceElement(const std::string& name, int32_t index, int32_t x, int32_t y)
{
    RoomLayerAssetDef e;
    e.name = name;
    e.index = index;
    e.x = x;
    e.y = y;
    return e;
}

RoomLayerDef SequenceLayer(const std::string& name, int32_t id, int32_t depth, std::vector<RoomLayerAssetDef> elements)
{
    RoomLayerDef layer = Layer(name, id, 3, depth);
    layer.sequences = std::move(elements);
    return layer;
}

RoomDef SequenceGameRoom(int32_t width, int32_t height, uint32_t back, std::vector<RoomLayerDef> layers)
{
    RoomDef room = LayerRoom(width, height, 3);
    // Layer ids 1 and 2 and depths 300 and 100 are taken here, so the layers passed in need other
    // ids; one with a depth between them is drawn over the background and behind the instances.
    room.layers = {BackgroundLayer("Back", 1, 300, back), InstanceLayer("Inst", 2, 100, {kSequenceGameInstanceId})};
    for (RoomLayerDef& l : layers) room.layers.push_back(std::move(l));
    return room;
}

FontDef BlockFont(int32_t texturePage)
{
    FontDef font;
    font.name = "fnt_blocks";
    font.face = "Blocks";
    font.page = PageEntryDef{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(texturePage), {}};
    FontGlyphDef glyph;
    // The glyph box matches the white block of BlockFontPage: x 1 to 6, y 1 to 8. An advance of 8
    // leaves 2 empty pixels between letters.
    glyph.ch = 'A', glyph.x = 1, glyph.y = 1, glyph.w = 6, glyph.h = 8, glyph.advance = 8, glyph.offset = 0;
    font.glyphs = {glyph};
    return font;
}

std::vector<uint32_t> BlockFontPage()
{
    std::vector<uint32_t> page(16 * 16, 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 7; ++x) page[static_cast<size_t>(y * 16 + x)] = 0xFFFFFFFFu;
    return page;
}

SpriteDef StripSprite(const std::string& name, int32_t size, const std::vector<int>& columns)
{
    SpriteDef d;
    d.name = name;
    d.width = d.height = size;
    d.bboxRight = d.bboxBottom = size - 1;
    for (int column : columns) {
        PageEntryDef e;
        // Column 2 of a strip with 16 pixel squares starts at x 32; a column may be given twice to
        // show the same picture again.
        e.sourceX = static_cast<int16_t>(column * size);
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight =
            static_cast<int16_t>(size);
        d.frames.push_back(e);
    }
    return d;
}

SpriteDef WalkingSprite(int32_t size)
{
    SpriteDef spr = StripSprite("spr_walk", size, {0, 1, 2, 3});
    spr.version = 2;
    spr.speed = 0.5f;
    spr.speedType = 1;
    SequenceDef own;
    own.name = "spr_walk_sequence";
    own.loopmode = 1;
    // Four frames at 0.5 a game frame make a loop of 8 steps, with each picture shown for two. The
    // length, the number of image keyframes and the strip's columns have to change together.
    own.length = 4;
    own.speed = 0.5f;
    own.speedType = 1;
    KeyDef step;
    step.events = {std::string("step")};
    own.messages = {SpanKeyframe(2, 0, {step})};
    TrackDef frames;
    frames.type = "GMSpriteFramesTrack";
    frames.name = "frames";
    for (int k = 0; k < 4; ++k) {
        KeyDef image;
        image.i0 = k;
        frames.keyframes.push_back(SpanKeyframe(static_cast<float>(k), 1, {image}));
    }
    own.tracks = {frames};
    spr.sequence = own;
    return spr;
}

void AddStripAndFontPages(GameDataWriter& w, int32_t size, const std::vector<uint32_t>& colours)
{
    const int16_t width = static_cast<int16_t>(size * static_cast<int32_t>(colours.size())),
                  height = static_cast<int16_t>(size);
    // The last field of each entry is its texture page, so 0 for the strip and 1 for the font must
    // follow the order in the AddTexturePages call below.
    AddTexturePageEntries(w, {{0, 0, width, height, 0, 0, width, height, width, height, 0},
                              {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 1}});
    std::vector<uint32_t> strip(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The division x / size picks the colour: with size 16, x 35 falls in the third square.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) strip[static_cast<size_t>(y * width + x)] = colours[static_cast<size_t>(x / size)];
    AddTexturePages(w, {{0, 0, PngPageImage(width, height, strip)}, {0, 0, PngPageImage(16, 16, BlockFontPage())}});
}

KeyDef IndexKey(int32_t index)
{
    KeyDef d;
    d.i0 = index;
    return d;
}

SequenceDef LoopingSequence(const std::string& name, float length)
{
    SequenceDef s;
    s.name = name;
    s.loopmode = 1;
    s.speed = 1;
    s.speedType = 1;
    s.length = length;
    return s;
}

TrackDef GraphicTrack(const std::string& name, int32_t sprite)
{
    TrackDef t;
    t.type = "GMGraphicTrack";
    t.name = name;
    t.keyframes = {WholeKeyframe({IndexKey(sprite)})};
    return t;
}

KeyframeDef SpanKeyframe(float frame, float length, std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.channels = std::move(keys);
    return k;
}

KeyframeDef InstantKeyframe(float frame, KeyDef key) { return SpanKeyframe(frame, 0, {std::move(key)}); }

// The span of 20 frames covers sequences up to that length; a longer one has no key from frame 20
// on.
KeyframeDef WholeKeyframe(std::vector<KeyDef> keys) { return SpanKeyframe(0, 20, std::move(keys)); }

KeyframeDef PairKeyframe(float frame, float length, float a, float b)
{
    // Channel 0 carries the first value and channel 1 the second, such as x and y or width and
    // height.
    KeyDef ka, kb;
    ka.channel = 0;
    ka.value = a;
    kb.channel = 1;
    kb.value = b;
    return SpanKeyframe(frame, length, {ka, kb});
}

namespace {

TrackDef PairTrack(const char* name, int32_t parameter, float a, float b)
{
    TrackDef t;
    t.type = "GMRealTrack";
    t.name = name;
    t.builtinName = parameter;
    t.keyframes = {PairKeyframe(0, 20, a, b)};
    return t;
}

}  // namespace

TrackDef PositionTrack(float x, float y) { return PairTrack("position", 14, x, y); }

TrackDef FrameSizeTrack(float width, float height) { return PairTrack("frameSize", 20, width, height); }

TrackDef ScaleTrack(float sx, float sy) { return PairTrack("scale", 15, sx, sy); }

TrackDef ClippedTextTrack(const std::string& name, const std::string& text)
{
    TrackDef t;
    t.type = "GMTextTrack";
    t.name = name;
    KeyDef key;
    key.text = text;
    key.i1 = 1;  // the wrap word: the clip flag
    key.i2 = 0;  // left, top
    key.fontIndex = 0;
    t.keyframes = {WholeKeyframe({key})};
    return t;
}

std::string FrameMismatches(const std::vector<uint8_t>& rgba, int width, int height,
                            const std::function<bool(int x, int y, const uint8_t* rgb)>& ok)
{
    std::string out;
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* q = &rgba[static_cast<size_t>(y * width + x) * 4];
            if (ok(x, y, q)) continue;
            // Counting goes on past the eight pixels that are spelled out, so 10 failures give
            // eight entries and then "10 pixels"; an empty result means that every pixel passed.
            if (count++ < 8)
                out += std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(q[0]) + "," +
                       std::to_string(q[1]) + "," + std::to_string(q[2]) + "); ";
        }
    return count ? out + std::to_string(count) + " pixels" : out;
}

std::string FrameColourMap(const std::vector<uint8_t>& rgba, int width, int height)
{
    std::string map;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* q = &rgba[static_cast<size_t>(y * width + x) * 4];
            const int rgb = q[0] << 16 | q[1] << 8 | q[2];
            // Just exact colours get a letter, and alpha is ignored; a blended edge shows as '?'.
            map += rgb == 0x604020 ? '.' : rgb == 0xFF0000 ? 'r' : rgb == 0x00FF00 ? 'g' : rgb == 0x0000FF ? 'u'
                 : rgb == 0xFFFFFF ? 'w' : '?';
        }
        map += '\n';
    }
    return map;
}

}  // namespace pwtest
