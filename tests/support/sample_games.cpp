/*
 * Builds a complete two-room game whose events print the stages of its run. Sprites, tile set,
 * path and objects go in before the rooms, and scripts and room instances refer to them by the
 * index that the order of adding gives. The guide object drives the room changes by a step
 * counter, while the other objects draw, move or report what happens to them. The picture comes
 * from the constants in the sample namespace and the two opacity functions, which a test can use
 * to work out the expected pixels.
 */
#include "support/sample_games.h"

#include "support/event_listings.h"
#include "support/texture_chunk_writer.h"

namespace pwtest {

namespace sample {

bool RockOpaque(int x, int y)
{
    // A rounded boulder: an ellipse wider than tall, flat at the bottom.
    const int dx = 2 * x - 15, dy = 2 * y - 17;
    // Coordinates are doubled to keep the centre, 7.5 across and 8.5 down, in whole numbers, and
    // each term is a percentage of the squared radius. On row 15 dy is 13, which gives 86, so x
    // runs from 5 to 10 there. The test on y cuts off row 2, which the ellipse would still reach.
    return y >= 3 && dx * dx * 100 / (15 * 15) + dy * dy * 100 / (14 * 14) <= 100;
}

bool WalkerOpaque(int x, int y)
{
    // A diamond.
    const int dx = x < 8 ? 7 - x : x - 8, dy = y < 8 ? 7 - y : y - 8;
    // Both distances count from the middle pair of pixels, 7 and 8, so the shape is symmetric: row
    // 0 has dy 7 and leaves just x 7 and 8 opaque.
    return dx + dy <= 7;
}

}  // namespace sample

namespace {

using namespace listing;
using namespace sample;

int Code(GameDataWriter& w, const std::string& name, const std::string& body)
{
    return w.AddCode(name, body + End());
}

uint32_t Abgr(Rgb c, uint32_t alpha = 0xFF)
{
    // Red ends up in the low byte, as in ScriptColour, with alpha on top: {70, 110, 200} becomes
    // 0xFFC86E46.
    return alpha << 24 | static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.r);
}
// The colour value scripts use (red in the low byte).
int ScriptColour(Rgb c) { return c.r | c.g << 8 | c.b << 16; }

// The texture page (64 x 32): the tile set's three tiles (empty, grass, soil) on the top row,
// the rock, the walker and the bird below them.
constexpr int kPageWidth = 64, kPageHeight = 32;

std::vector<uint32_t> PageTexels()
{
    std::vector<uint32_t> texels(kPageWidth * kPageHeight, 0);
    auto put = [&](int x, int y, uint32_t v) { texels[static_cast<size_t>(y * kPageWidth + x)] = v; };
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            put(kTile + x, y, Abgr(kGrass));
            put(2 * kTile + x, y, Abgr(kSoil));
            if (RockOpaque(x, y)) put(x, kTile + y, Abgr(kRock));
            if (WalkerOpaque(x, y)) put(kTile + x, kTile + y, Abgr(kWalker));
            // The bird: a wide V.
            const int wing = x < 8 ? 7 - x : x - 8;
            // The band is four texels high and moves down one row for every two columns from the
            // middle: columns 7 and 8 fill rows 4 to 7, column 0 (wing 7) fills rows 7 to 10.
            if (y >= 4 + wing / 2 && y <= 7 + wing / 2) put(2 * kTile + x, kTile + y, Abgr(kBird));
        }
    return texels;
}

int AddSampleSprite(GameDataWriter& w, const char* name, int pageX)
{
    SpriteDef s;
    s.name = name;
    s.width = s.height = kTile;
    // The box's right and bottom edges are inclusive, hence 15 for a 16 pixel sprite.
    s.bboxRight = s.bboxBottom = kTile - 1;
    s.xOrigin = s.yOrigin = kTile / 2;
    PageEntryDef frame;
    frame.sourceX = static_cast<int16_t>(pageX);
    frame.sourceY = kTile;
    s.frames = {frame};
    return w.AddSprite(s);
}

void AddTileSet(GameDataWriter& w)
{
    BackgroundDef set;
    set.name = "ts_ground";
    PageEntryDef page;
    page.sourceWidth = page.targetWidth = page.fullWidth = 3 * kTile;
    page.sourceHeight = page.targetHeight = page.fullHeight = kTile;
    set.page = page;
    set.tileSetMarker = 2;
    set.tileWidth = set.tileHeight = kTile;
    set.columns = 3;
    set.framesPerTile = 1;
    set.tileCount = 3;
    set.tileIds = {0, 1, 2};
    w.AddBackground(set);
}

// A filled rectangle draw_rectangle(x1, y1, x2, y2, false) in a colour.
std::string Rectangle(Rgb c, int x1, int y1, int x2, int y2)
{
    return Call("draw_set_colour", {PushInt(ScriptColour(c))}) +
           Call("draw_rectangle", {PushInt(x1), PushInt(y1), PushInt(x2), PushInt(y2), PushInt(0)});
}

}  // namespace

Bytes BuildSampleGame()
{
    GameDataWriter w;
    w.header().gameName = "SampleGame";
    w.header().lastInstanceId = 100100;
    w.header().majorVersion = 2;
    w.header().windowWidth = kWindowWidth;
    w.header().windowHeight = kWindowHeight;

    const int rockSprite = AddSampleSprite(w, "spr_rock", 0);
    const int walkerSprite = AddSampleSprite(w, "spr_walker", kTile);
    const int birdSprite = AddSampleSprite(w, "spr_bird", 2 * kTile);
    AddTileSet(w);
    AddTexturePageEntries(w, {{0, 0, kPageWidth, kPageHeight, 0, 0, kPageWidth, kPageHeight, kPageWidth, kPageHeight, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(kPageWidth, kPageHeight, PageTexels())}});

    PathDef loop;
    loop.name = "path_loop";
    // Closed, so the four corners make a loop of 440 pixels: the last leg runs from the bottom
    // left back to the first point.
    loop.closed = 1;
    loop.points = {{kPathLeft, kPathTop, 100},
                   {kPathRight, kPathTop, 100},
                   {kPathRight, kPathBottom, 100},
                   {kPathLeft, kPathBottom, 100}};
    w.AddPath(loop);

    // The guide walks the rooms: next room, back to the first (kept: it is persistent), a
    // restart of that room, a restart of the game, and after the second tour the end. Each
    // stage lasts half a second. It writes the title in the GUI layer and, in the first game,
    // saves the first room's frame.
    const std::string t = "self.t";
    // The count of games is kept in score because it has to outlive game_restart, while self.t
    // begins again with the new guide instance.
    const std::string games = "builtin.score";
    ObjectDef guide;
    guide.name = "obj_guide";
    guide.persistent = true;
    // Each entry holds the event type, its subtype and the code index. At 60 steps a second the
    // stages fall on t 30, 60, 90 and 120; t runs on through the room changes because the guide is
    // persistent. Create, run again after game_restart, sets t to 0 and games to 2, so the second
    // game ends at its own step 120. Begin step (3, 1) raises t before drawing, so the Draw GUI
    // event (8, 64) sees 20 in the twentieth step.
    guide.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_guide_Create_0",
              Increment(games) + SayWith("guide: game start number ", PushVar(games)) + Set(t, 0))},
        {3, 1,
         Code(w, "pwl_Object_obj_guide_Step_1",
              Increment(t) + IfEquals(t, 30, Say("guide: room_goto_next") + Call("room_goto_next")) +
                  IfEquals(t, 60, Say("guide: room_goto(rm_start)") + Call("room_goto", {PushInt(0)})) +
                  IfEquals(t, 90, Say("guide: room_restart") + Call("room_restart")) +
                  IfEquals(t, 120,
                           IfEquals(games, 2, Say("guide: game_end") + Call("game_end")) +
                               IfEquals(games, 1, Say("guide: game_restart") + Call("game_restart"))))},
        {7, 4, Code(w, "pwl_Object_obj_guide_Other_4", SayWith("guide: entered room ", PushVar("builtin.room")))},
        {8, 64,
         Code(w, "pwl_Object_obj_guide_Draw_64",
              Call("draw_set_colour", {PushInt(ScriptColour(kText))}) +
                  Call("draw_text", {PushInt(8), PushInt(8), PushText(kTitle)}) +
                  IfEquals(games, 1,
                           IfEquals(t, kFrameStep,
                                    Call("screen_save", {PushText("sample.png")}) +
                                        Say("guide: saved the frame as sample.png"))))},
    };
    w.AddObject(guide);

    ObjectDef rock;
    rock.name = "obj_rock";
    rock.spriteWord = static_cast<uint32_t>(rockSprite);
    // Create sets steps and room start prints it, so the line shows whether the instance was kept:
    // after the return from rm_middle, the persistent rm_start gives back the earlier count
    // instead of 0.
    rock.events = {
        {0, 0, Code(w, "pwl_Object_obj_rock_Create_0", Say("rock: created") + Set("self.steps", 0))},
        {3, 0, Code(w, "pwl_Object_obj_rock_Step_0", Increment("self.steps"))},
        {7, 4,
         Code(w, "pwl_Object_obj_rock_Other_4", SayWith("rock: room start after steps ", PushVar("self.steps")))},
        {7, 5, Code(w, "pwl_Object_obj_rock_Other_5", Say("rock: room end"))},
    };
    w.AddObject(rock);

    ObjectDef bird;
    bird.name = "obj_bird";
    bird.spriteWord = static_cast<uint32_t>(birdSprite);
    bird.events = {
        {0, 0, Code(w, "pwl_Object_obj_bird_Create_0", Say("bird: created"))},
        {3, 0, Code(w, "pwl_Object_obj_bird_Step_0", PushVar("self.x") + PushInt(3) + "add.v.v\npop.v.v self.x\n")},
        {7, 4, Code(w, "pwl_Object_obj_bird_Other_4", Say("bird: room start"))},
        {7, 5, Code(w, "pwl_Object_obj_bird_Other_5", Say("bird: room end"))},
    };
    w.AddObject(bird);

    // The walker loops around path_loop at 2 pixels a step.
    ObjectDef walker;
    walker.name = "obj_walker";
    walker.spriteWord = static_cast<uint32_t>(walkerSprite);
    // The arguments of path_start are the path's index (path_loop is 0), the speed, 1 to go round
    // again at the end, and 1 for the path's absolute position.
    walker.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_walker_Create_0",
              Say("walker: following path_loop") +
                  Call("path_start", {PushInt(0), PushInt(2), PushInt(1), PushInt(1)}))},
    };
    w.AddObject(walker);

    // The painter draws the shapes in the room and scrolls view 0 from the room's left edge.
    const std::string vx = "self.vx";
    ObjectDef painter;
    painter.name = "obj_painter";
    // Room start sets vx to 0 before the first step adds to it, and sends the view back when the
    // room is entered again. After 20 steps vx is 40, so the saved frame shows x 40 to 359: the
    // rock, drawn from 328 to 343, has come into view and the flag, which ends at 27, has left it.
    painter.events = {
        {3, 0,
         Code(w, "pwl_Object_obj_painter_Step_0",
              PushVar(vx) + PushInt(kScrollPerStep) + "add.v.v\npop.v.v " + vx + "\n" +
                  Call("camera_set_view_pos", {CallValue("view_get_camera", {PushInt(0)}), PushVar(vx), PushInt(0)}))},
        {7, 4,
         Code(w, "pwl_Object_obj_painter_Other_4",
              Set(vx, 0) + Say("painter: shapes drawn, the view scrolls") +
                  Call("camera_set_view_pos", {CallValue("view_get_camera", {PushInt(0)}), PushInt(0), PushInt(0)}))},
        {8, 0,
         Code(w, "pwl_Object_obj_painter_Draw_0",
              Rectangle(kRectangle, kRectLeft, kRectTop, kRectRight, kRectBottom) +
                  Rectangle(kFlag, kFlagLeft, kFlagTop, kFlagRight, kFlagBottom) +
                  Call("draw_set_colour", {PushInt(ScriptColour(kCircle))}) +
                  Call("draw_circle", {PushInt(kCircleX), PushInt(kCircleY), PushInt(kCircleRadius), PushInt(0)}) +
                  Call("draw_set_colour", {PushInt(ScriptColour(kTriangle))}) +
                  Call("draw_triangle", {PushInt(kTriangleX[0]), PushInt(kTriangleY[0]), PushInt(kTriangleX[1]),
                                         PushInt(kTriangleY[1]), PushInt(kTriangleX[2]), PushInt(kTriangleY[2]),
                                         PushInt(0)}))},
    };
    w.AddObject(painter);

    // The first room: 640 x 240 seen through view 0 (the window's size), a background colour,
    // the ground as a tilemap (a row of grass over soil), the instances above it.
    RoomDef start;
    start.name = "rm_start";
    start.speed = 60;
    start.persistent = true;
    start.width = kRoomWidth;
    start.height = kWindowHeight;
    start.flags = 2u << 16 | 1;  // a layer list; views on
    RoomViewDef& view = start.views[0];
    view.visible = 1;
    view.wview = view.wport = kWindowWidth;
    view.hview = view.hport = kWindowHeight;
    // Object numbers follow the order of the AddObject calls: guide 0, rock 1, bird 2, walker 3,
    // painter 4. Adding one in between shifts them. Each id is also listed on a layer below.
    RoomInstanceDef g;
    g.object = 0;
    g.id = 100001;
    RoomInstanceDef r;
    r.object = 1;
    r.id = 100002;
    r.x = kRockX;
    r.y = kRockY;
    RoomInstanceDef walk;
    walk.object = 3;
    walk.id = 100004;
    walk.x = kPathLeft;
    walk.y = kPathTop;
    RoomInstanceDef paint;
    paint.object = 4;
    paint.id = 100005;
    start.instances = {g, r, walk, paint};
    RoomLayerDef instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.depth = 0;
    instances.instances = {100001, 100002, 100004, 100005};
    RoomLayerDef ground;
    ground.name = "Ground";
    ground.id = 2;
    ground.type = 4;
    ground.depth = 100;
    ground.tileSet = 0;
    ground.mapWidth = kRoomWidth / kTile;
    ground.mapHeight = kWindowHeight / kTile;
    // Cells go row by row, 40 columns by 15 rows. Rows 0 to 11 are empty, row 12 (y 192) is grass,
    // rows 13 and 14 are soil; grass appears only if kGrassTop is a multiple of kTile. The rock's
    // centre at y 184 rests its bottom edge on that row.
    for (int row = 0; row < ground.mapHeight; ++row)
        for (int column = 0; column < ground.mapWidth; ++column)
            ground.cells.push_back(row * kTile < kGrassTop ? 0u : row * kTile == kGrassTop ? 1u : 2u);
    RoomLayerDef back;
    back.name = "Background";
    back.id = 3;
    back.type = 1;
    back.depth = 200;
    back.bgColour = Abgr(kBackground);
    start.layers = {instances, ground, back};
    w.AddRoom(start);

    RoomDef middle;
    middle.name = "rm_middle";
    middle.speed = 60;
    middle.width = kWindowWidth;
    middle.height = kWindowHeight;
    middle.flags = 2u << 16;
    RoomInstanceDef b;
    b.object = 2;
    b.id = 100003;
    b.x = 40;
    b.y = 80;
    middle.instances = {b};
    RoomLayerDef birds;
    birds.name = "Instances";
    birds.id = 1;
    birds.instances = {100003};
    // The copy keeps the type, name and depth of the first room's background; id and colour are
    // replaced.
    RoomLayerDef sky = back;
    sky.id = 2;
    sky.bgColour = Abgr({70, 110, 200});
    middle.layers = {birds, sky};
    w.AddRoom(middle);
    w.header().roomOrder = {0, 1};
    return w.Build();
}

}  // namespace pwtest
