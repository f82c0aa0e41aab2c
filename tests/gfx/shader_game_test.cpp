// End to end: the engine binary runs written games whose SHDR chunk (made by the test writer
// from the DXBC writer's tint pair) is translated at load; a script sets the shader and its
// tint uniform, draws a sprite, resets and draws again, and reads the frame back. Shaders
// that cannot be used report shader_is_compiled 0 and their error text when set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layers/saved_frame.h"
#include "support/dxbc_writer.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/shader_chunk_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// Writes small games as bytecode text, runs them in the real engine process and judges them by
// printed lines, error console text and pixels. Common gives a game its sprite and shader table,
// Game wraps a script body in a single object, and PainterRoom lays out a room for the tests that
// save a frame. Those tests go on through ReadSavedFrame to ExpectFrame, which compares chosen
// pixels. Shader ids depend on the order of the definitions in Common, and the listings use those
// ids as plain numbers.
class ShaderGameTest : public EngineGameTest {
protected:
    ShaderGameTest() : EngineGameTest("/tmp/pw_shader_game_XXXXXX") {}
};

// Pushes a double and converts it to a variable, the form in which the calls here take fractional
// arguments. std::to_string writes six decimals, so 0.8 becomes 0.800000 and anything finer is
// lost.
std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

// A vertex shader using umul, which the translator gets wrong: refused at load.
Bytes UmulVertexBlob() {
    // Starts from the tint pair's vertex definition, so that everything but the bytecode and its
    // tables stays as in a shader that works.
    ShaderBlobDef d = ShaderBlob_TintVertex();
    DxbcCode c(true);
    c.DclOutput(0, 0xF, 1).DclTemps(1);
    // The high half of the product goes to the null register and the low half to temp 0, which the
    // next instruction copies to the output. The program is otherwise complete: it declares its
    // output, writes it and returns.
    c.Op(kDxUmul, {DxDst(kDxNull, 0), DxDst(kDxTemp, 0), DxImm(1, 1, 1, 1), DxImm(2, 2, 2, 2)});
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)}).Op(kDxRet, {});
    d.bytecode = Dxbc_Shader({}, {{"SV_Position", 0, 1, 3, 0, 0xF, 0}}, c);
    // The replacement bytecode declares no constant buffer, so the tint pair's buffer and variable
    // tables no longer describe it and are emptied before the blob is built.
    d.buffers.clear();
    d.variables.clear();
    return ShaderBlob_Build(d);
}

// Its pixel-stage twin: the vertex stage is the tint pair's, the pixel stage is refused.
Bytes UmulPixelBlob() {
    ShaderBlobDef d = ShaderBlob_TintPixel();
    DxbcCode c(false);
    // The signature below names position, colour and texture coordinate on registers 0 to 2, while
    // the code declares register 1 alone, because it reads no interpolated value to make its
    // result.
    c.DclInputPs(1).DclOutput(0).DclTemps(1);
    c.Op(kDxUmul, {DxDst(kDxNull, 0), DxDst(kDxTemp, 0), DxImm(1, 1, 1, 1), DxImm(2, 2, 2, 2)});
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)}).Op(kDxRet, {});
    d.bytecode = Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                             {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
    d.buffers.clear();
    d.variables.clear();
    // This code samples no texture, so the sampler table goes as well as the buffers and
    // variables.
    d.samplers.clear();
    return ShaderBlob_Build(d);
}

// A white 4 x 4 sprite, the tint pair (0), a shader whose vertex stage the device refuses (1),
// one the authoring tool could not compile (2, only its error text) and one whose pixel stage
// the device refuses (3).
void Common(GameDataWriter& w) {
    w.header().majorVersion = 2;
    AddWhiteSprite(w);
    // Both refused shaders begin as a full tint pair and have one stage replaced, so the stage
    // that gets blamed can be told from the one that was swapped.
    ShaderDef bad = TintShaderDef("shd_bad");
    bad.vertex = UmulVertexBlob();
    ShaderDef tool;
    tool.name = "shd_tool";
    // The text stands where the pixel stage's blob would be and the vertex stage is left empty,
    // which is why a failure of this shader is reported as a fragment one.
    tool.pixel = TextBytes("pixel stage: undeclared identifier");
    ShaderDef badPixel = TintShaderDef("shd_bad_pixel");
    badPixel.pixel = UmulPixelBlob();
    // The empty entry takes up a place in the table but no id. The definitions at places 0, 2, 3
    // and 4 therefore become shaders 0, 1, 2 and 3, the numbers the tests pass to shader_set.
    AddShaders(w, {TintShaderDef("shd_tint"), std::nullopt, bad, tool, badPixel});
}

// Runs the body in the Step event, guarded by a counter, and not in Create. The body is executed
// when the counter reaches 1, so further steps taken before the game has ended do not print or
// draw it again.
Bytes Game(const std::string& body) {
    GameDataWriter w;
    Common(w);
    ObjectDef o;
    o.name = "obj_shade";
    const std::string steps = "self.steps";
    // Create has to set the counter to 0 first, since Step increments it before comparing: 0
    // becomes 1 in the first step and the body runs then.
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_shade_Create_0", Set(steps, 0) + End())},
                {3, 0, w.AddCode("pwl_Object_obj_shade_Step_0", Increment(steps) + IfEquals(steps, 1, body) + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

// A W x H room holding the painter's instance (100001) on its own layer above a black
// background layer, with `between` in between.
RoomDef PainterRoom(int width, int height, std::vector<RoomLayerDef> between) {
    // Layers are listed from the greatest depth to the least: background 300, the caller's layers,
    // painter 50. Layers passed in should have depths between those two and ids other than 1 and
    // 4, which are taken here.
    RoomDef room;
    room.width = width;
    room.height = height;
    room.flags = 2u << 16;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    // The instance appears twice, as a record in the room and by its id in the painter layer's
    // list below; the two ids have to agree.
    room.instances = {i};
    RoomLayerDef back;
    back.name = "Back";
    back.id = 1;
    back.type = 1;
    back.depth = 300;
    // Opaque black, so that a pixel nothing was drawn on reads 0, 0, 0 in the frame checks.
    back.bgColour = 0xFF000000u;
    RoomLayerDef painterLayer;
    painterLayer.name = "Painter";
    painterLayer.id = 4;
    painterLayer.depth = 50;
    painterLayer.instances = {100001};
    room.layers = {back};
    room.layers.insert(room.layers.end(), between.begin(), between.end());
    room.layers.push_back(painterLayer);
    return room;
}

// Each expected pixel of a w-wide frame read back, within 1.
struct Expect {
    // A pixel position counted from the top left of the frame, and its red, green and blue as 0 to
    // 255.
    int x, y, r, g, b;
};
// Positions are not checked against the frame's size, so callers first assert that the frame is
// not empty and pass points inside it. Alpha is not compared.
void ExpectFrame(const std::vector<uint8_t>& frame, int width, const std::vector<Expect>& expect) {
    for (const Expect& e : expect) {
        // Four bytes a pixel, row after row: in a frame 48 wide, pixel (9, 9) starts at (9 * 48 +
        // 9) * 4 = 1764.
        const uint8_t* p = &frame[static_cast<size_t>(e.y * width + e.x) * 4];
        EXPECT_NEAR(p[0], e.r, 1) << e.x << "," << e.y;
        EXPECT_NEAR(p[1], e.g, 1) << e.x << "," << e.y;
        EXPECT_NEAR(p[2], e.b, 1) << e.x << "," << e.y;
    }
}

TEST_F(ShaderGameTest, ATintUniformColoursOnlyTheSpriteDrawnWithTheShader) {
    const std::string u = "self.u";
    // The order matters. The clear makes untouched pixels 0, the uniform handle is stored before
    // it is used, and the tint is written while shader 0 is current because the setter names no
    // shader. One sprite is drawn at x 10 before the reset and one at x 20 after it. Pixels 11 and
    // 21 then fall inside the two sprites, and 15 falls in the gap between them.
    const std::string body =
        Call("draw_clear", {PushInt(0)}) +
        SayWith("count tint ", CallValue("shader_get_name", {PushInt(0)})) +
        SayWith("index ", CallValue("asset_get_index", {PushText("shd_bad")})) +
        SayWith("compiled ", CallValue("shader_is_compiled", {PushInt(0)})) +
        SayWith("compiled bad ", CallValue("shader_is_compiled", {PushInt(1)})) +
        SayWith("compiled tool ", CallValue("shader_is_compiled", {PushInt(2)})) +
        CallValue("shader_get_uniform", {PushInt(0), PushText("tint")}) + "pop.v.v " + u + "\n" +
        SayWith("uniform ", PushVar(u)) +
        SayWith("sampler ", CallValue("shader_get_sampler_index", {PushInt(0), PushText("pw_BaseTexture")})) +
        Call("shader_set", {PushInt(0)}) + SayWith("current ", CallValue("shader_current")) +
        Call("shader_set_uniform_f", {PushVar(u), Num(0.8), Num(0.4), Num(1), Num(1)}) +
        Call("draw_sprite", {PushInt(0), PushInt(0), PushInt(10), PushInt(10)}) +
        Call("shader_reset", {PushInt(0)}) + SayWith("after reset ", CallValue("shader_current")) +
        Call("draw_sprite", {PushInt(0), PushInt(0), PushInt(20), PushInt(10)}) +
        SayWith("tinted ", CallValue("draw_getpixel", {PushInt(11), PushInt(11)})) +
        SayWith("plain ", CallValue("draw_getpixel", {PushInt(21), PushInt(11)})) +
        SayWith("outside ", CallValue("draw_getpixel", {PushInt(15), PushInt(11)})) + Call("game_end");
    // The error console is captured apart from the normal output, so that the refusal text can be
    // looked for there alone, while failure messages still show both.
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(body),
                                  {"count", "index", "compiled", "uniform", "sampler", "current", "after", "tinted",
                                   "plain", "outside"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    // (204, 102, 255) as the pixel reader answers it: red + green * 256 + blue * 65536.
    const std::vector<std::string> expected = {
        "count tint shd_tint", "index 1",     "compiled 1",  "compiled bad 0",  "compiled tool 0",
        "uniform 1",           "sampler 0",   "current 0",   "after reset -1",  "tinted 16737996",
        "plain 16777215",      "outside 0"};
    EXPECT_EQ(run.lines, expected) << all;
    // The refused shader's reason is on the error console.
    EXPECT_NE(run.errorConsole.find("Shader \"shd_bad\" vertex stage: instruction 81"), std::string::npos) << all;
}

TEST_F(ShaderGameTest, SettingAShaderThatFailedReportsItsStageAndText) {
    struct Case {
        int id;
        const char* header;
        const char* text;
    };
    // Shaders 1 and 3 report a general sentence about the device, whereas shader 2 reports the
    // text that was stored in its entry. Each header also carries the shader's name, which ties
    // the report to the right entry.
    const Case cases[] = {
        {1, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shd_bad", "Vertex shader not compatible with this device"},
        {2, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shd_tool", "pixel stage: undeclared identifier"},
        {3, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shd_bad_pixel", "Pixel shader not compatible with this device"},
    };
    // Every case gets a run of its own, because the error raised by shader_set stops the script
    // that called it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string body = Say("before") + Call("shader_set", {PushInt(c.id)}) + Say("after") + Call("game_end");
        EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(body), {"before", "after"},
                                      EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
        const std::string all = run.all + run.errorConsole;
        // "after" must be missing: it shows that the event did not carry on past the failing call,
        // so game_end was not reached either.
        EXPECT_EQ(run.lines, std::vector<std::string>{"before"}) << all;
        // Header and text are searched for in both outputs joined together, so the check does not
        // depend on which of them carries the report.
        EXPECT_NE(all.find(c.header), std::string::npos) << all;
        EXPECT_NE(all.find(c.text), std::string::npos) << all;
    }
}

// A layer naming the shader draws its sprite through it (the tint set once in the Create
// event stays in the shader's constants); the layer below it and the background are drawn
// without it. The frame is saved and read back.
TEST_F(ShaderGameTest, ALayerNamingTheShaderTintsOnlyItsOwnElements) {
    constexpr int W = 48, H = 32;
    GameDataWriter w;
    Common(w);
    // The window has the room's size, so one room pixel is one pixel of the saved frame and the
    // coordinates below can be used directly.
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    // The game's name is also the folder the picture is saved in, so it has to match the path read
    // back below.
    w.header().gameName = "shaderlayers";
    w.header().lastInstanceId = 100100;
    const std::string u = "self.u";
    // The tint can be set only while the shader is current, hence shader_set before and
    // shader_reset after it. With the shader reset, anything tinted later must have got it from
    // its layer. The layer is looked up by name, so "Tinted" has to match the name given to the
    // room's layer below.
    const std::string create =
        Set("self.frame", 0) + Call("shader_set", {PushInt(0)}) +
        CallValue("shader_get_uniform", {PushInt(0), PushText("tint")}) + "pop.v.v " + u + "\n" +
        Call("shader_set_uniform_f", {PushVar(u), Num(0.8), Num(0.4), Num(1), Num(1)}) +
        Call("shader_reset", {PushInt(0)}) +
        Call("layer_shader", {CallValue("layer_get_id", {PushText("Tinted")}), PushInt(0)}) +
        SayWith("layer shader ", CallValue("layer_get_shader", {CallValue("layer_get_id", {PushText("Tinted")})}));
    // Counts its own calls and saves at the second one, then ends the game, so the picture is
    // taken once an earlier frame has gone through completely.
    const std::string guiEnd =
        Increment("self.frame") + IfEquals("self.frame", 2, Call("screen_save", {PushText("a.png")}) + Call("game_end"));
    ObjectDef painter;
    painter.name = "painter";
    painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", create + End())},
                      {8, 75, w.AddCode("pwl_Object_painter_Draw_75", guiEnd + End())}};
    w.AddObject(painter);
    // Makes a layer with one element showing sprite 0 at y 8. Its speed of 0 keeps the element
    // from animating.
    auto assets = [](const char* name, int id, int depth, int x) {
        RoomLayerDef l;
        l.name = name;
        l.id = id;
        l.type = 3;
        l.depth = depth;
        RoomLayerAssetDef a;
        a.name = "element";
        a.index = 0;
        a.x = x;
        a.y = 8;
        a.speed = 0;
        l.sprites = std::vector<RoomLayerAssetDef>{a};
        return l;
    };
    // The 4 x 4 elements cover x 8 to 11 on the plain layer and 24 to 27 on the tinted one, both
    // at y 8 to 11. They do not touch, so the tint of one cannot hide an error in the other.
    w.AddRoom(PainterRoom(W, H, {assets("Plain", 2, 200, 8), assets("Tinted", 3, 100, 24)}));
    w.header().roomOrder = {0};
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"layer"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"layer shader 0"}) << all;
    const std::vector<uint8_t> frame = ReadSavedFrame(dir / "xdg" / "shaderlayers" / "a.png", W, H);
    ASSERT_FALSE(frame.empty()) << all;
    // Two opposite inner corners of each element are read, then one point between the elements and
    // one far from both, which have to stay black.
    ExpectFrame(frame, W,
                {{9, 9, 255, 255, 255}, {11, 11, 255, 255, 255}, {25, 9, 204, 102, 255}, {27, 11, 204, 102, 255},
                 {16, 9, 0, 0, 0}, {40, 20, 0, 0, 0}});
}

// Vertex buffers without a colour element drawn through the game's own shaders: a position +
// texture coordinate buffer and a 3-D position + normal + texture coordinate one (its normal
// drawn as the colour), both textured with a white surface. The frame is saved and read back.
TEST_F(ShaderGameTest, BuffersWithoutColourAreDrawnThroughTheGamesShaders) {
    constexpr int W = 48, H = 32;
    GameDataWriter w;
    w.header().majorVersion = 2;
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    w.header().gameName = "uncoloured";
    w.header().lastInstanceId = 100100;
    // The order gives the ids: shd_flat is 0 and shd_lit, which takes the normal as its colour, is
    // 1.
    AddShaders(w, {UncolouredShaderDef("shd_flat", false), UncolouredShaderDef("shd_lit", true)});
    // Relies on a naming rule: the format of the buffer held in a variable is held in that
    // variable's name plus "_format". The format lambda has to have filled it before this code
    // runs.
    auto fill = [](const std::string& vb, int x0, bool normal) {
        // Two triangles make an 8 x 8 square from (x0, 8) to (x0 + 8, 16): corners top left, top
        // right, bottom left, then top right, bottom right, bottom left.
        const int xs[6] = {x0, x0 + 8, x0, x0 + 8, x0 + 8, x0}, ys[6] = {8, 8, 16, 8, 16, 16};
        std::string code = Call("vertex_begin", {PushVar(vb), PushVar(vb + "_format")});
        for (int i = 0; i < 6; ++i) {
            // The writes follow the order in which the format's elements were added: position,
            // then normal if there is one, then texture coordinate. A change to one has to be made
            // in the other.
            if (normal)
                code += Call("vertex_position_3d", {PushVar(vb), PushInt(xs[i]), PushInt(ys[i]), PushInt(0)}) +
                        Call("vertex_normal", {PushVar(vb), Num(0.2), Num(0.4), Num(1)});
            else
                code += Call("vertex_position", {PushVar(vb), PushInt(xs[i]), PushInt(ys[i])});
            // Every vertex points at the middle of the texture, so the whole square samples the
            // same place and texture filtering at the edges plays no part.
            code += Call("vertex_texcoord", {PushVar(vb), Num(0.5), Num(0.5)});
        }
        return code + Call("vertex_end", {PushVar(vb)});
    };
    auto format = [](const std::string& var, const std::vector<std::string>& adds) {
        std::string code = Call("vertex_format_begin");
        for (const std::string& a : adds) code += Call(a);
        return code + CallValue("vertex_format_end") + "pop.v.v " + var + "\n";
    };
    // Each shader's tint is white, so the texel and the vertex colour decide.
    std::string whiteTint;
    // The handle belongs to one shader and the setter writes to the current one, so each shader is
    // made current before its own tint is set.
    for (int id : {0, 1})
        whiteTint += Call("shader_set", {PushInt(id)}) +
                     Call("shader_set_uniform_f", {CallValue("shader_get_uniform", {PushInt(id), PushText("tint")}),
                                                   Num(1), Num(1), Num(1), Num(1)});
    // Formats come before the buffers are filled, because vertex_begin reads the format's
    // variable. The surface, formats and buffers are made once here and used again by each Draw
    // event.
    const std::string create =
        Set("self.frame", 0) + CallValue("surface_create", {PushInt(4), PushInt(4)}) + "pop.v.v self.s\n" +
        format("self.flat_format", {"vertex_format_add_position", "vertex_format_add_texcoord"}) +
        format("self.lit_format",
               {"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_texcoord"}) +
        CallValue("vertex_create_buffer") + "pop.v.v self.flat\n" + CallValue("vertex_create_buffer") +
        "pop.v.v self.lit\n" + fill("self.flat", 8, false) + fill("self.lit", 24, true) + whiteTint +
        Call("shader_reset", {PushInt(0)});
    const std::string texture = CallValue("surface_get_texture", {PushVar("self.s")});
    // The surface is filled with white in each Draw event. The target is reset before the submits,
    // so that the squares land on the screen and not on the surface they sample.
    const std::string draw =
        Call("surface_set_target", {PushVar("self.s")}) + Call("draw_clear", {PushInt(0xFFFFFF)}) +
        Call("surface_reset_target") + Call("shader_set", {PushInt(0)}) +
        Call("vertex_submit", {PushVar("self.flat"), PushInt(4), texture}) + Call("shader_set", {PushInt(1)}) +
        Call("vertex_submit", {PushVar("self.lit"), PushInt(4), texture}) + Call("shader_reset", {PushInt(0)});
    const std::string guiEnd =
        Increment("self.frame") + IfEquals("self.frame", 2, Say("saved") + Call("screen_save", {PushText("a.png")}) + Call("game_end"));
    ObjectDef painter;
    painter.name = "painter";
    painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", create + End())},
                      {8, 0, w.AddCode("pwl_Object_painter_Draw_0", draw + End())},
                      {8, 75, w.AddCode("pwl_Object_painter_Draw_75", guiEnd + End())}};
    w.AddObject(painter);
    // With no layers in between, whatever is not black in the frame comes from the painter's Draw
    // event.
    w.AddRoom(PainterRoom(W, H, {}));
    w.header().roomOrder = {0};
    // "vertex_submit" is listed beside "saved" so that a refusal message starting with that name
    // would turn up as an extra line and fail the comparison below.
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"saved", "vertex_submit"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"saved"}) << all;
    const std::vector<uint8_t> frame = ReadSavedFrame(dir / "xdg" / "uncoloured" / "a.png", W, H);
    ASSERT_FALSE(frame.empty()) << all;
    // The flat square is plain white. In the lit one the normal 0.2, 0.4, 1 times 255 gives 51,
    // 102 and 255. The points at (20, 11) and (40, 24) lie outside both squares.
    ExpectFrame(frame, W,
                {{9, 9, 255, 255, 255}, {14, 14, 255, 255, 255}, {25, 9, 51, 102, 255}, {30, 14, 51, 102, 255},
                 {20, 11, 0, 0, 0}, {40, 24, 0, 0, 0}});
}

}  // namespace
