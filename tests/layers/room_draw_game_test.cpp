// End to end: games written with the test writer, run by the engine binary on the offscreen
// driver, draw in their Draw and Draw GUI events and save the screen; the PNG read back from
// the save area is compared with the picture computed here: the clear and axis-aligned
// filled rectangles exactly, lines, triangles and circles within a one-pixel band.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "saved_frame.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120;
constexpr int kRoomColour = 0x204060;  // blue 0x20, green 0x40, red 0x60

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb FromBgr(int c) { return {c & 255, (c >> 8) & 255, (c >> 16) & 255}; }
Rgb Blend(Rgb under, Rgb over, double alpha) {
    auto mix = [&](int u, int o) { return static_cast<int>(std::lround(o * alpha + u * (1 - alpha))); };
    return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b)};
}
std::string Hex(Rgb c) {
    std::ostringstream s;
    s << std::hex << "(" << c.r << "," << c.g << "," << c.b << ")";
    return s.str();
}

// The picture a test expects: for every pixel the colours it may have.
class Expected {
public:
    Expected() : px_(W * H, {Rgb{0, 0, 0}}) {}
    void Fill(Rgb c) {
        for (auto& p : px_) p = {c};
    }
    // A filled rectangle as draw_rectangle gives it: pixels x1..x2 and y1..y2.
    void Rect(int x1, int y1, int x2, int y2, Rgb c, double alpha = 1) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                for (Rgb& p : At(x, y)) p = Blend(p, c, alpha);
    }
    // A shape given by its signed distance (negative inside) in pixel units, measured at the
    // pixel centre: inside by more than a pixel it must be drawn, within a pixel of the edge
    // it may be.
    void Band(const std::function<double(double, double)>& distance, Rgb c) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double d = distance(x + 0.5, y + 0.5);
                std::vector<Rgb>& p = At(x, y);
                if (d < -1) {
                    p = {c};
                } else if (d <= 1 && std::find(p.begin(), p.end(), c) == p.end()) {
                    p.push_back(c);
                }
            }
    }
    std::vector<Rgb>& At(int x, int y) { return px_[static_cast<size_t>(y * W + x)]; }

    // The pixels of the image that are none of their allowed colours (2 per channel of
    // rounding allowed), as text; empty when the image matches.
    std::string Mismatches(const std::vector<uint8_t>& rgba) {
        std::string out;
        int count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* q = &rgba[static_cast<size_t>(y * W + x) * 4];
                const Rgb got{q[0], q[1], q[2]};
                bool ok = false;
                for (const Rgb& c : At(x, y))
                    ok = ok || (std::abs(c.r - got.r) <= 2 && std::abs(c.g - got.g) <= 2 && std::abs(c.b - got.b) <= 2);
                if (!ok && count++ < 12) out += std::to_string(x) + "," + std::to_string(y) + " " + Hex(got) + " not " +
                                                Hex(At(x, y)[0]) + "; ";
            }
        if (count) out += std::to_string(count) + " pixels";
        return out;
    }

private:
    std::vector<std::vector<Rgb>> px_;
};

double SegmentDistance(double px, double py, double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1, dy = y2 - y1;
    const double t = std::clamp(((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

// Shapes as the renderer places them: one pixel right and down of their coordinates.
std::function<double(double, double)> Line(double x1, double y1, double x2, double y2) {
    return [=](double x, double y) { return SegmentDistance(x, y, x1 + 1, y1 + 1, x2 + 1, y2 + 1) - 0.5; };
}
std::function<double(double, double)> Circle(double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx - 1, y - cy - 1) - r; };
}
std::function<double(double, double)> Triangle(double x1, double y1, double x2, double y2, double x3, double y3) {
    return [=](double x, double y) {
        const double ax = x1 + 1, ay = y1 + 1, bx = x2 + 1, by = y2 + 1, cx = x3 + 1, cy = y3 + 1;
        const double edge = std::min({SegmentDistance(x, y, ax, ay, bx, by), SegmentDistance(x, y, bx, by, cx, cy),
                                      SegmentDistance(x, y, cx, cy, ax, ay)});
        auto side = [&](double px, double py, double qx, double qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
        const double s1 = side(ax, ay, bx, by), s2 = side(bx, by, cx, cy), s3 = side(cx, cy, ax, ay);
        const bool inside = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
        return inside ? -edge : edge;
    };
}

std::string Real(double v) {
    std::ostringstream s;
    s << std::setprecision(17) << "push.d " << v << "\nconv.d.v\n";
    return s.str();
}
std::string Draw(const std::string& fn, const std::vector<double>& args) {
    std::vector<std::string> pushed;
    for (double a : args) pushed.push_back(Real(a));
    return Call(fn, pushed);
}
std::string Colour(int bgr) { return Draw("draw_set_colour", {static_cast<double>(bgr)}); }
std::string Alpha(double a) { return Draw("draw_set_alpha", {a}); }

class RoomDrawGameTest : public EngineGameTest {
protected:
    RoomDrawGameTest() : EngineGameTest("/tmp/pw_roomdraw_XXXXXX") {}

    // A 160 x 120 window, interpolation off, one room of the given size and colour.
    static void Game(GameDataWriter& w, int majorVersion) {
        w.header().majorVersion = majorVersion;
        w.header().windowWidth = W;
        w.header().windowHeight = H;
        w.header().gameName = "roomdraw";
        w.header().lastInstanceId = 100100;
    }
    EngineOutcome Run(GameDataWriter& w, const std::vector<std::string>& prefixes) {
        return RunEngine(PW_ENGINE_BINARY, dir, w.Build(), prefixes, {{}, {}, true, {}});
    }
    // The saved screen: RGBA bytes, top row first.
    std::vector<uint8_t> Shot(const std::string& name) { return ReadSavedFrame(dir / "xdg" / "roomdraw" / name, W, H); }
};

// The room, with one instance of the painter object (object 0) before its other instances,
// is the game's only room.
void AddRoomWithPainter(GameDataWriter& w, RoomDef room) {
    RoomInstanceDef inst;
    inst.object = 0;
    inst.id = 100001;
    room.instances.insert(room.instances.begin(), inst);
    w.AddRoom(room);
    w.header().roomOrder = {0};
}

int AddCode(GameDataWriter& w, const std::string& name, const std::string& body) {
    return w.AddCode(name, body + End());
}

// A 4 x 4 sprite (sprite 0) whose quadrants have their own colours, alone on an 8 x 8 page.
const Rgb kSpriteQuadrants[4] = {{255, 128, 0}, {0, 128, 255}, {128, 0, 255}, {255, 255, 255}};
Rgb SpriteTexel(int x, int y) { return kSpriteQuadrants[(y / 2) * 2 + x / 2]; }
void AddQuadrantSprite(GameDataWriter& w) {
    SpriteDef s;
    s.name = "spr_quadrants";
    // The milestone game has no layers: its sprites take the unversioned layout, as the
    // versioned one carries its frames only in layers mode.
    s.versioned = false;
    s.width = s.height = 4;
    s.bboxRight = s.bboxBottom = 3;
    PageEntryDef frame;
    frame.sourceWidth = frame.sourceHeight = frame.targetWidth = frame.targetHeight = frame.fullWidth =
        frame.fullHeight = 4;
    s.frames = {frame};
    w.AddSprite(s);
    std::vector<uint32_t> texels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const Rgb c = x < 4 && y < 4 ? SpriteTexel(x, y) : Rgb{0, 0, 0};
            texels.push_back(0xFF000000u | static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.g) << 8 |
                             static_cast<uint32_t>(c.r));
        }
    AddTexturePageEntries(w, {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(8, 8, texels)}});
}
// The sprite at unit scale with its origin at (x, y): exactly its texels.
void ExpectSprite(Expected& e, int x, int y) {
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) e.At(x + dx, y + dy) = {SpriteTexel(dx, dy)};
}

// The milestone picture: the room's colour, shapes and a sprite of the Draw event in several
// colours and alphas, an instance without a Draw event shown by its sprite, a rectangle of
// the Draw GUI event in window space.
TEST_F(RoomDrawGameTest, ALegacyRoomShowsItsColourItsInstancesDrawingAndItsGUI) {
    GameDataWriter w;
    Game(w, 1);
    const std::string draw = Alpha(1) + Colour(0x0000FF) + Draw("draw_rectangle", {10, 10, 40, 30, 0}) +
                             Colour(0x00FF00) + Alpha(0.5) + Draw("draw_rectangle", {30, 20, 60, 45, 0}) + Alpha(1) +
                             Colour(0xFF0000) + Draw("draw_rectangle", {70, 10, 100, 40, 1}) + Colour(0x00FFFF) +
                             Draw("draw_line", {110, 10, 150, 40}) + Colour(0xFFFF00) +
                             Draw("draw_triangle", {10, 60, 60, 60, 10, 110, 0}) + Colour(0xFF00FF) +
                             Draw("draw_circle", {100, 85, 15, 0}) + Colour(0xFFFFFF) +
                             Draw("draw_point", {150, 110}) + Draw("draw_sprite", {0, 0, 130, 70});
    const std::string gui = Colour(0x808080) + Draw("draw_rectangle", {130, 50, 150, 60, 0});
    const std::string guiEnd = Increment("self.frame") +
                               IfEquals("self.frame", 3,
                                        Call("screen_save", {PushText("shot.png")}) + Call("game_end"));
    ObjectDef o;
    o.name = "painter";
    o.events = {{0, 0, AddCode(w, "pwl_Object_painter_Create_0", Set("self.frame", 0))},
                {8, 0, AddCode(w, "pwl_Object_painter_Draw_0", draw)},
                {8, 64, AddCode(w, "pwl_Object_painter_Draw_64", gui)},
                {8, 75, AddCode(w, "pwl_Object_painter_Draw_75", guiEnd)}};
    w.AddObject(o);
    ObjectDef statue;
    statue.name = "statue";
    statue.spriteWord = 0;
    w.AddObject(statue);
    AddQuadrantSprite(w);
    RoomDef room;
    room.width = W;
    room.height = H;
    room.colour = kRoomColour;
    RoomInstanceDef shown;
    shown.object = 1;
    shown.id = 100002;
    shown.x = 140;
    shown.y = 90;
    room.instances = {shown};
    AddRoomWithPainter(w, room);
    const EngineOutcome run = Run(w, {"###game_end"});
    ASSERT_EQ(run.status, 0) << run.all;
    const std::vector<uint8_t> shot = Shot("shot.png");
    ASSERT_FALSE(shot.empty()) << run.all;

    Expected e;
    const Rgb background = FromBgr(kRoomColour);
    e.Fill(background);
    e.Rect(10, 10, 40, 30, FromBgr(0x0000FF));
    e.Rect(30, 20, 60, 45, FromBgr(0x00FF00), 0.5);
    // The outline runs through the centres of its corner pixels (70, 10) and (101, 41).
    for (auto [x1, y1, x2, y2] : {std::array<double, 4>{70, 10, 101, 10}, {101, 10, 101, 41}, {101, 41, 70, 41},
                                  {70, 41, 70, 10}})
        e.Band(Line(x1 - 0.5, y1 - 0.5, x2 - 0.5, y2 - 0.5), FromBgr(0xFF0000));
    e.Band(Line(110, 10, 150, 40), FromBgr(0x00FFFF));
    e.Band(Triangle(10, 60, 60, 60, 10, 110), FromBgr(0xFFFF00));
    e.Band(Circle(100, 85, 15), FromBgr(0xFF00FF));
    // Points on pixel edges may light the pixel below (the GL tie rule).
    for (int y : {110, 111}) e.At(150, y).push_back({255, 255, 255});
    e.Rect(130, 50, 150, 60, FromBgr(0x808080));
    ExpectSprite(e, 130, 70);
    ExpectSprite(e, 140, 90);
    EXPECT_EQ(e.Mismatches(shot), "");

    // The outline's corners and the line are really there (the band alone would let them go).
    auto pixel = [&](int x, int y) {
        const uint8_t* q = &shot[static_cast<size_t>(y * W + x) * 4];
        return Rgb{q[0], q[1], q[2]};
    };
    for (auto [x, y] : {std::pair{70, 10}, {101, 10}, {101, 41}, {70, 41}})
        EXPECT_EQ(pixel(x, y), FromBgr(0xFF0000)) << x << "," << y;
    int lineColumns = 0;
    for (int x = 112; x <= 150; ++x)
        for (int y = 0; y < H; ++y)
            if (pixel(x, y) == FromBgr(0x00FFFF)) {
                ++lineColumns;
                break;
            }
    EXPECT_EQ(lineColumns, 39);
    EXPECT_TRUE(pixel(150, 110) == (Rgb{255, 255, 255}) || pixel(150, 111) == (Rgb{255, 255, 255}));
}

// Rectangles of a 320 x 240 room, filled, in the room's colours.
struct RoomRect {
    int x1, y1, x2, y2, bgr;
};
const RoomRect kRoomRects[] = {{0, 0, 39, 29, 0x0000FF},
                               {40, 30, 79, 59, 0x00FF00},
                               {100, 20, 139, 59, 0xFF0000},
                               {200, 150, 279, 219, 0xFFFFFF}};

Rgb RoomColourAt(double x, double y) {
    Rgb c = FromBgr(kRoomColour);
    for (const RoomRect& r : kRoomRects)
        if (x >= r.x1 && x < r.x2 + 1 && y >= r.y1 && y < r.y2 + 1) c = FromBgr(r.bgr);
    return c;
}

// View 0 shows 80 x 60 of the room from (xview, 0) at twice the size on the whole window;
// view 1 shows the whole room an eighth of its size in the corner port (120, 90, 40, 30).
Expected ViewsPicture(double xview) {
    Expected e;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) e.At(x, y) = {RoomColourAt(xview + (x + 0.5) / 2, (y + 0.5) / 2)};
    for (int y = 90; y < 120; ++y)
        for (int x = 120; x < 160; ++x) {
            // A port pixel covers 8 x 8 room pixels: any colour under it (or its neighbours'
            // edges) may be the one drawn.
            std::vector<Rgb> may;
            for (int dy = -2; dy <= 10; dy += 2)
                for (int dx = -2; dx <= 10; dx += 2) {
                    const Rgb c = RoomColourAt((x - 120) * 8 + dx, (y - 90) * 8 + dy);
                    if (std::find(may.begin(), may.end(), c) == may.end()) may.push_back(c);
                }
            e.At(x, y) = may;
        }
    return e;
}

struct ViewsGame {
    int majorVersion;
    std::string step;         // moves view 0 by 8 a frame
    std::string create = "";  // more of the Create event
    std::string drawBegin = "";
};

// Draws the room rectangles; the GUI End event saves frames 1 and 3 (and prints what
// draw_getpixel reads at a few places), and ends the game at frame 3.
void WriteViewsGame(GameDataWriter& w, const ViewsGame& g) {
    std::string draw = Alpha(1);
    for (const RoomRect& r : kRoomRects)
        draw += Colour(r.bgr) + Draw("draw_rectangle", {static_cast<double>(r.x1), static_cast<double>(r.y1),
                                                        static_cast<double>(r.x2), static_cast<double>(r.y2), 0});
    std::string probes;
    for (auto [x, y] : {std::pair{5, 5}, {100, 40}, {130, 100}, {150, 115}}) {
        probes += PushText("pixel " + std::to_string(x) + " " + std::to_string(y) + " ") + Real(y) + Real(x) +
                  "call.i draw_getpixel 2\ncall.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" + Real(y) +
                  Real(x) + "call.i draw_getpixel_ext 2\ncall.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
    }
    const std::string guiEnd =
        IfEquals("self.frame", 1, Call("screen_save", {PushText("frame1.png")}) + probes) +
        IfEquals("self.frame", 3, Call("screen_save", {PushText("frame3.png")}) + Call("game_end"));
    ObjectDef o;
    o.name = "painter";
    o.events = {{0, 0, AddCode(w, "pwl_Object_painter_Create_0", Set("self.frame", 0) + g.create)},
                {3, 0, AddCode(w, "pwl_Object_painter_Step_0", Increment("self.frame") + g.step)},
                {8, 0, AddCode(w, "pwl_Object_painter_Draw_0", draw)},
                {8, 75, AddCode(w, "pwl_Object_painter_Draw_75", guiEnd)}};
    if (!g.drawBegin.empty()) o.events.push_back({8, 72, AddCode(w, "pwl_Object_painter_Draw_72", g.drawBegin)});
    w.AddObject(o);
    RoomDef room;
    room.width = 320;
    room.height = 240;
    room.colour = kRoomColour;
    room.flags = 1;
    room.views[0].visible = 1;
    room.views[0].wview = 80;
    room.views[0].hview = 60;
    room.views[0].wport = 160;
    room.views[0].hport = 120;
    room.views[1].visible = 1;
    room.views[1].wview = 320;
    room.views[1].hview = 240;
    room.views[1].xport = 120;
    room.views[1].yport = 90;
    room.views[1].wport = 40;
    room.views[1].hport = 30;
    AddRoomWithPainter(w, room);
}

// The pixel lines the game printed agree with the saved frame: draw_getpixel gives the
// colour (red in the low byte), draw_getpixel_ext adds the alpha byte.
void ExpectProbesMatch(const std::vector<std::string>& lines, const std::vector<uint8_t>& shot) {
    int seen = 0;
    for (const std::string& line : lines) {
        int x = 0, y = 0;
        double colour = 0, ext = 0;
        if (std::sscanf(line.c_str(), "pixel %d %d %lf %lf", &x, &y, &colour, &ext) != 4) continue;
        ++seen;
        const uint8_t* q = &shot[static_cast<size_t>(y * W + x) * 4];
        const uint32_t expected = q[0] | (q[1] << 8) | (q[2] << 16);
        EXPECT_EQ(static_cast<uint32_t>(colour), expected) << line;
        EXPECT_EQ(static_cast<uint32_t>(ext), expected | 0xFF000000u) << line;
    }
    EXPECT_EQ(seen, 4);
}

TEST_F(RoomDrawGameTest, ViewsMapTheRoomOntoTheirPortsAsView0Moves) {
    struct Case {
        const char* name;
        ViewsGame game;
    };
    const std::string moveCamera =
        Call("camera_set_view_pos", {"push.i 0\nconv.i.v\ncall.i view_get_camera 1\n",
                                     PushVar("self.frame") + PushInt(8) + "mul.v.v\n", PushInt(0)});
    const Case cases[] = {
        {"views of a room without layers", {1, PushVar("self.frame") + PushInt(8) +
                                                   "mul.v.v\npush.i 0\npop.v.v builtin.view_xview[]\n"}},
        {"cameras of the views in layers mode", {2, moveCamera}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDataWriter w;
        Game(w, c.game.majorVersion);
        WriteViewsGame(w, c.game);
        const EngineOutcome run = Run(w, {"pixel", "###game_end"});
        ASSERT_EQ(run.status, 0) << run.all;
        const std::vector<uint8_t> first = Shot("frame1.png"), third = Shot("frame3.png");
        ASSERT_FALSE(first.empty() || third.empty()) << run.all;
        EXPECT_EQ(ViewsPicture(8).Mismatches(first), "") << "frame 1";
        EXPECT_EQ(ViewsPicture(24).Mismatches(third), "") << "frame 3";
        ExpectProbesMatch(run.lines, first);
        fs::remove_all(dir / "xdg");
    }
}

// Layers mode: a camera made by the game and set on view 0 moves the picture, and its begin
// script runs before the view is drawn.
TEST_F(RoomDrawGameTest, ACameraSetOnAViewMovesItsPictureAndRunsItsBeginScriptFirst) {
    GameDataWriter w;
    Game(w, 2);
    const int script = w.AddScript("begin_view", AddCode(w, "pwl_Script_begin_view",
                                                         SayWith("begin script in view ", PushVar("builtin.view_current"))));
    ViewsGame g;
    g.majorVersion = 2;
    // A camera on (40, 30), 80 x 60, for view 0 from the start.
    g.create = Call("camera_create_view", {PushInt(40), PushInt(30), PushInt(80), PushInt(60)});
    g.create.replace(g.create.rfind("popz.v\n"), 7, "pop.v.v self.cam\n");
    g.create += Call("view_set_camera", {PushInt(0), PushVar("self.cam")}) +
                Call("camera_set_begin_script", {PushVar("self.cam"), PushInt(script)});
    g.step = "";
    g.drawBegin = IfEquals("self.frame", 1, SayWith("draw begin in view ", PushVar("builtin.view_current")));
    WriteViewsGame(w, g);
    const EngineOutcome run = Run(w, {"begin script", "draw begin", "###game_end"});
    ASSERT_EQ(run.status, 0) << run.all;
    ASSERT_GE(run.lines.size(), 3u) << run.all;
    EXPECT_EQ(run.lines[0], "begin script in view 0") << run.all;
    EXPECT_EQ(run.lines[1], "draw begin in view 0") << run.all;
    const std::vector<uint8_t> third = Shot("frame3.png");
    ASSERT_FALSE(third.empty());
    Expected e = ViewsPicture(0);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < W; ++x) e.At(x, y) = {RoomColourAt(40 + (x + 0.5) / 2, 30 + (y + 0.5) / 2)};
    for (int y = 90; y < H; ++y)
        for (int x = 0; x < 120; ++x) e.At(x, y) = {RoomColourAt(40 + (x + 0.5) / 2, 30 + (y + 0.5) / 2)};
    EXPECT_EQ(e.Mismatches(third), "");
}

}  // namespace
