// End to end: the engine binary runs written games whose layers carry a shader filter (the
// DXBC writer's invert filter, premultiplying its colour by alpha on single-layer passes, and
// its tint pair, whose "tint" uniform is given by the effect chunk's description), and the
// saved frame is read back. A single-layer filter on an assets layer changes only that
// layer's sprite, composited over the layers below; a whole-target filter on an effect layer
// (type 6) changes everything drawn before it and nothing drawn after it; what a filtered
// layer's instance draws in its Draw GUI event is not filtered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "layers/saved_frame.h"
#include "support/dxbc_writer.h"
#include "support/effect_chunk_writer.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/layer_room_parts.h"
#include "support/shader_chunk_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class EffectsGameTest : public EngineGameTest {
protected:
    EffectsGameTest() : EngineGameTest("/tmp/pw_effects_game_XXXXXX") {}
};

constexpr int W = 48, H = 32;

// A white 4 x 4 sprite, the tint pair as the filter "fx_tint"'s shader with its description
// (a four-float "tint" parameter whose defaults are (0.8, 0.4, 1, 1)), and the filter
// "fx_invert" with no parameters.
void Common(GameDataWriter& w) {
    w.header().majorVersion = 2;
    AddWhiteSprite(w);
    AddShaders(w, {TintShaderDef("fx_tint_shader"), InvertShaderDef("fx_invert_shader")});
    AddEffectDescriptions(
        w, {EffectEntryDef{"fx_tint", R"({"name": "fx_tint", "type": "filter", "parameters": [
            {"name": "tint", "type": "float", "elements": 4, "defaults": [0.8, 0.4, 1, 1]}]})"},
            EffectEntryDef{"fx_invert", R"({"name": "fx_invert", "type": "filter"})"}});
}

RoomLayerDef AssetsLayer(const char* name, int id, int depth, int x) {
    RoomLayerDef l = Layer(name, id, 3, depth);
    RoomLayerAssetDef a;
    a.name = "element";
    a.index = 0;
    a.x = x;
    a.y = 8;
    a.speed = 0;
    l.sprites = std::vector<RoomLayerAssetDef>{a};
    return l;
}

// A room of green background, the given layers and the painter's layer on top (with the
// tint filter when asked). The painter draws the sprite at (40, 2) in its Draw event and at
// (40, 20) in its Draw GUI event, saves the second frame as a.png and ends the game.
Bytes Game(std::vector<RoomLayerDef> layers, bool painterEffect = false) {
    GameDataWriter w;
    Common(w);
    LayerGameHeader(w, "effects", W, H);
    const std::string guiEnd =
        Increment("self.frame") + IfEquals("self.frame", 2, Call("screen_save", {PushText("a.png")}) + Call("game_end"));
    ObjectDef painter;
    painter.name = "painter";
    const std::string draw = Call("draw_sprite", {PushInt(0), PushInt(0), PushInt(40), PushInt(2)});
    const std::string gui = Call("draw_sprite", {PushInt(0), PushInt(0), PushInt(40), PushInt(20)});
    painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", Set("self.frame", 0) + End())},
                      {8, 0, w.AddCode("pwl_Object_painter_Draw_0", draw + End())},
                      {8, 64, w.AddCode("pwl_Object_painter_Draw_64", gui + End())},
                      {8, 75, w.AddCode("pwl_Object_painter_Draw_75", guiEnd + End())}};
    w.AddObject(painter);
    RoomDef room = LayerRoom(W, H, 2);
    RoomLayerDef painterLayer = InstanceLayer("Painter", 9, 50, {kLayerRoomInstanceId});
    if (painterEffect) painterLayer.effectType = "fx_tint";
    room.layers = {BackgroundLayer("Back", 1, 300, 0xFF00FF00u)};
    for (RoomLayerDef& l : layers) room.layers.push_back(l);
    room.layers.push_back(painterLayer);
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

struct Expect {
    int x, y, r, g, b;
};

void CheckFrame(const std::vector<uint8_t>& frame, const std::vector<Expect>& expect, const std::string& all) {
    for (const Expect& e : expect) {
        const uint8_t* p = &frame[static_cast<size_t>(e.y * W + e.x) * 4];
        EXPECT_NEAR(p[0], e.r, 1) << e.x << "," << e.y << "\n" << all;
        EXPECT_NEAR(p[1], e.g, 1) << e.x << "," << e.y;
        EXPECT_NEAR(p[2], e.b, 1) << e.x << "," << e.y;
    }
}

TEST_F(EffectsGameTest, AFilterChangesOnlyWhatItsLayerCovers) {
    RoomLayerDef low = AssetsLayer("Low", 2, 200, 8);
    RoomLayerDef high = AssetsLayer("High", 3, 100, 24);
    RoomLayerDef whole = Layer("Whole", 4, 6, 150);
    whole.effectType = "fx_invert";
    RoomLayerDef singleHigh = high;
    singleHigh.effectType = "fx_invert";
    struct Case {
        const char* name;
        std::vector<RoomLayerDef> layers;
        std::vector<Expect> expect;
        bool painterEffect = false;
    };
    const Expect drawnWhite = {41, 3, 255, 255, 255}, guiWhite = {41, 21, 255, 255, 255};
    const Case cases[] = {
        // The high sprite alone is inverted; the low one and the background are untouched.
        // The layer's clear pixels, inverted to white of alpha 0, are premultiplied away.
        {"single layer", {low, singleHigh},
         {{9, 9, 255, 255, 255}, {11, 11, 255, 255, 255}, {25, 9, 0, 0, 0}, {27, 11, 0, 0, 0},
          {16, 9, 0, 255, 0}, {30, 20, 0, 255, 0}, {24, 7, 0, 255, 0}, {28, 12, 0, 255, 0}, drawnWhite, guiWhite}},
        // Everything drawn before the effect layer is inverted, the background too; the high
        // sprite, drawn after it, is not.
        {"whole target", {low, whole, high},
         {{9, 9, 0, 0, 0}, {11, 11, 0, 0, 0}, {25, 9, 255, 255, 255}, {27, 11, 255, 255, 255},
          {16, 9, 255, 0, 255}, {30, 20, 255, 0, 255}, drawnWhite, guiWhite}},
        // On the painter's own layer, tinted by its parameter: what its Draw event draws is
        // filtered, what its Draw GUI event draws is not.
        {"draw and gui", {low, high},
         {{9, 9, 255, 255, 255}, {25, 9, 255, 255, 255}, {41, 3, 204, 102, 255}, guiWhite, {30, 20, 0, 255, 0}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, Game(c.layers, c.painterEffect), {},
                                      EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
        const std::string all = run.all + run.errorConsole;
        ASSERT_EQ(run.status, 0) << all;
        const std::vector<uint8_t> frame = ReadSavedFrame(dir / "xdg" / "effects" / "a.png", W, H);
        ASSERT_FALSE(frame.empty()) << all;
        CheckFrame(frame, c.expect, all);
        fs::remove(dir / "xdg" / "effects" / "a.png");
    }
}

// A script effect: a layer named "effect_print" gets the struct the script "_effect_print"
// constructs, whose methods print. The controller shares that effect with a second layer in
// its Create event; the effect is stepped once a frame all the same, and its layer methods
// run around each of its layers in every draw pass with that pass's event.
TEST_F(EffectsGameTest, AScriptEffectsMethodsRunAtRoomStartEachStepEachDrawPassAndRoomEnd) {
    GameDataWriter w;
    w.header().majorVersion = 2;
    w.header().gameName = "scriptfx";
    w.header().lastInstanceId = 100100;
    auto script = [&](const std::string& name, const std::string& body) {
        return w.AddScript(name, w.AddCode("pwl_Script_" + name, body + PushInt(0) + "ret.v\n"));
    };
    const int step = script("fx_step", Say("step"));
    const int roomStart = script("fx_room_start", Say("room_start"));
    const int roomEnd = script("fx_room_end", Say("room_end"));
    const int begin = script("fx_layer_begin", SayWith("layer_begin ", PushVar("builtin.event_type")) +
                                                     SayWith("pass ", PushVar("builtin.event_number")));
    const int end = script("fx_layer_end", SayWith("layer_end ", PushVar("builtin.event_type")) +
                                                 SayWith("pass ", PushVar("builtin.event_number")));
    std::string ctor;
    const std::pair<const char*, int> methods[] = {
        {"step", step}, {"room_start", roomStart}, {"room_end", roomEnd}, {"layer_begin", begin}, {"layer_end", end}};
    for (const auto& [name, index] : methods)
        ctor += CallValue("method", {PushInt(-16), PushInt(100000 + index)}) + "pop.v.v self." + name + "\n";
    w.AddScript("_effect_print", w.AddCode("pwl_Script__effect_print", ctor + PushInt(0) + "ret.v\n"), true);
    ObjectDef ctl;
    ctl.name = "ctl";
    const std::string create =
        Set("self.frame", 0) +
        Call("layer_set_fx", {PushText("Second"), CallValue("layer_get_fx", {PushText("effect_print")})}) +
        SayWith("enabled ", CallValue("layer_fx_is_enabled", {PushText("Second")}));
    const std::string stepEvent = Increment("self.frame") + SayWith("frame ", PushVar("self.frame")) +
                                  IfEquals("self.frame", 2, Call("game_end"));
    ctl.events = {{0, 0, w.AddCode("pwl_Object_ctl_Create_0", create + End())},
                  {3, 0, w.AddCode("pwl_Object_ctl_Step_0", stepEvent + End())}};
    w.AddObject(ctl);
    RoomDef room = LayerRoom(W, H, 2);
    room.layers = {InstanceLayer("Second", 2, 200, {}), Layer("effect_print", 1, 6, 100),
                   InstanceLayer("Instances", 3, 0, {kLayerRoomInstanceId})};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                                  {"step", "room_", "layer_", "pass", "frame", "enabled"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    std::vector<std::string> draw;
    for (const char* layer : {"Second", "effect_print"}) {
        (void)layer;
        for (const char* line : {"layer_begin 8", "pass 0", "layer_end 8", "pass 0"}) draw.push_back(line);
    }
    std::vector<std::string> expected = {"enabled 1", "room_start", "room_start"};
    for (int frame = 1; frame <= 2; ++frame) {
        expected.push_back("step");
        expected.push_back("frame " + std::to_string(frame));
        if (frame == 1) expected.insert(expected.end(), draw.begin(), draw.end());
    }
    expected.push_back("room_end");
    expected.push_back("room_end");
    EXPECT_EQ(run.lines, expected) << all;
}

// A game whose controller runs `perFrame[n]` in its step event of frame n (the frames counted
// from 1, entry 0 unused) and ends the game in the last one. The script effect "_effect_clean" prints
// "cleanup" from its cleanup method; the filters of Common are there too.
EngineOutcome PlayFrames(const std::filesystem::path& dir, const std::vector<std::string>& perFrame) {
    GameDataWriter w;
    Common(w);
    w.header().gameName = "scriptfx";
    w.header().lastInstanceId = 100100;
    const int cleanup = w.AddScript("fx_cleanup", w.AddCode("pwl_Script_fx_cleanup", Say("cleanup") + PushInt(0) + "ret.v\n"));
    const std::string ctor = CallValue("method", {PushInt(-16), PushInt(100000 + cleanup)}) + "pop.v.v self.cleanup\n";
    w.AddScript("_effect_clean", w.AddCode("pwl_Script__effect_clean", ctor + PushInt(0) + "ret.v\n"), true);
    ObjectDef ctl;
    ctl.name = "ctl";
    std::string stepEvent = Increment("self.frame");
    for (size_t n = 1; n < perFrame.size(); ++n)
        if (!perFrame[n].empty()) stepEvent += IfEquals("self.frame", static_cast<int>(n), perFrame[n]);
    stepEvent += IfEquals("self.frame", static_cast<int>(perFrame.size()) - 1, Call("game_end"));
    ctl.events = {{0, 0, w.AddCode("pwl_Object_ctl_Create_0", Set("self.frame", 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_ctl_Step_0", stepEvent + End())}};
    w.AddObject(ctl);
    RoomDef room = LayerRoom(W, H, 2);
    room.layers = {InstanceLayer("Instances", 2, 0, {kLayerRoomInstanceId})};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"alive", "cleanup", "cleared", "frame", "set"},
                     EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
}

// The effect `name` made by fx_create, given to the instance layer and let go of at once.
std::string SetAndClearEffect(const std::string& name) {
    return Call("layer_set_fx", {PushText("Instances"), CallValue("fx_create", {PushText(name)})}) +
           SayWith("set ", CallValue("layer_fx_is_enabled", {PushText("Instances")})) +
           Call("layer_clear_fx", {PushText("Instances")}) + Say("cleared");
}

// A script effect's "cleanup" method runs once, through the struct's dispose member, when
// the collector frees the effect its layer let go of. (An effect the room list's layers were
// given lives as long as the room list does: this one is made by the script.)
TEST_F(EffectsGameTest, AScriptEffectsCleanupRunsWhenTheCollectorFreesIt) {
    const std::string say = SayWith("frame ", PushVar("self.frame"));
    std::vector<std::string> frames(5, say);
    frames[1] = say + SetAndClearEffect("_effect_clean") + Call("gc_collect");
    EngineOutcome run = PlayFrames(dir, frames);
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    const std::vector<std::string> expected = {"frame 1", "set 1", "cleared", "cleanup", "frame 2", "frame 3", "frame 4"};
    EXPECT_EQ(run.lines, expected) << all;
}

// Young collections run between the forced ones, and the effect's struct, once let go of, is
// found unreachable by the older ones only: its cleanup still runs once in sixty frames.
TEST_F(EffectsGameTest, AClearedEffectsCleanupRunsOnceOverSixtyFramesOfCollections) {
    std::vector<std::string> frames(61);
    frames[1] = SetAndClearEffect("_effect_clean");
    for (size_t n = 2; n < frames.size(); n += 3) frames[n] = Call("gc_collect");
    EngineOutcome run = PlayFrames(dir, frames);
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    const std::vector<std::string> expected = {"set 1", "cleared", "cleanup"};
    EXPECT_EQ(run.lines, expected) << all;
}

// A struct the forced collections promote, then dropped, is freed by the next ones (its weak
// reference reads it dead), whether a script effect or a filter effect was let go of before
// or no effect was made at all.
TEST_F(EffectsGameTest, AStructPromotedAndDroppedIsFreedAfterAClearedEffect) {
    struct Case {
        const char* effect;  // null: none
        std::vector<std::string> lines;
    };
    const Case cases[] = {{nullptr, {"alive 0"}},
                          {"_effect_clean", {"set 1", "cleared", "cleanup", "alive 0"}},
                          {"fx_invert", {"set 1", "cleared", "alive 0"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect ? c.effect : "no effect");
        std::vector<std::string> frames(12);
        frames[1] = (c.effect ? SetAndClearEffect(c.effect) : "") + "call.i @@NewObject@@ 0\npop.v.v global.kept\n" +
                    CallValue("weak_ref_create", {PushVar("global.kept")}) + "pop.v.v global.weak\n";
        // Forced collections on odd frames promote it; the even frames collect the young.
        for (size_t n = 1; n < frames.size(); n += 2) frames[n] += Call("gc_collect");
        frames[4] = Set("global.kept", 0);
        frames[11] = SayWith("alive ", CallValue("weak_ref_alive", {PushVar("global.weak")}));
        EngineOutcome run = PlayFrames(dir, frames);
        const std::string all = run.all + run.errorConsole;
        ASSERT_EQ(run.status, 0) << all;
        EXPECT_EQ(run.lines, c.lines) << all;
    }
}

// A filter whose pixel shader shows the effect uniforms as its colour: red and green the
// camera offset / 64, blue the surface width / 64, alpha the texel width x 48 (1 for a
// 48-pixel target).
ShaderDef UniformProbeShaderDef(const std::string& name) {
    ShaderDef d;
    d.name = name;
    d.vertex = ShaderBlob_Build(ShaderBlob_TintVertex(4));
    ShaderBlobDef p;
    p.buffers = {{"$Globals", 0, 48}};
    p.variables = {{"pw_pCamOffset", 0, 0, 8, 1, 2, 1, 0},
                   {"pw_pSurfaceDimensions", 0, 16, 8, 1, 2, 1, 0},
                   {"pw_pSurfaceTexelSize", 0, 32, 8, 1, 2, 1, 0}};
    DxbcCode c(false, 4);
    c.DclConstantBuffer(0, 3).DclOutput(0).DclTemps(1);
    c.Op(kDxMul, {DxDst(kDxTemp, 0, 0x3), DxCb(0, 0, "xyxx"), DxImm(1.0f / 64, 1.0f / 64, 0, 0)});
    c.Op(kDxMul, {DxDst(kDxTemp, 0, 0x4), DxCb(0, 1, "xxxx"), DxImm(1.0f / 64, 1.0f / 64, 1.0f / 64, 1.0f / 64)});
    c.Op(kDxMul, {DxDst(kDxTemp, 0, 0x8), DxCb(0, 2, "xxxx"), DxImm(48, 48, 48, 48)});
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)});
    c.Op(kDxRet, {});
    p.bytecode = Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                             {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
    d.pixel = ShaderBlob_Build(p);
    return d;
}

// A room of a single background colour, a whole-target filter layer "Filter" (type 6) running
// `effect` and the painter's layer on top. The painter saves frame k as "f<k>.png" for each k
// of `saveFrames` and ends the game after the last; `beginStep` is its Begin Step event
// (empty: none), `tweak` changes the room (its views).
Bytes FilterRoomGame(GameDataWriter& w, const std::string& effect, uint32_t back, const std::vector<int>& saveFrames,
                     const std::string& beginStep = {}, const std::function<void(RoomDef&)>& tweak = {}) {
    LayerGameHeader(w, "effects", W, H);
    std::string guiEnd = Increment("self.frame");
    for (int k : saveFrames) {
        std::string body = Call("screen_save", {PushText("f" + std::to_string(k) + ".png")});
        if (k == saveFrames.back()) body += Call("game_end");
        guiEnd += IfEquals("self.frame", k, body);
    }
    ObjectDef painter;
    painter.name = "painter";
    painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", Set("self.frame", 0) + End())},
                      {8, 75, w.AddCode("pwl_Object_painter_Draw_75", guiEnd + End())}};
    if (!beginStep.empty()) painter.events.push_back({3, 1, w.AddCode("pwl_Object_painter_Step_1", beginStep + End())});
    w.AddObject(painter);
    RoomDef room = LayerRoom(W, H, 2);
    RoomLayerDef filter = Layer("Filter", 2, 6, 100);
    filter.effectType = effect;
    room.layers = {BackgroundLayer("Back", 1, 300, back), filter, InstanceLayer("Painter", 3, 50, {kLayerRoomInstanceId})};
    if (tweak) tweak(room);
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

// Runs the game and reads back each saved frame (empty when one is missing).
std::vector<std::vector<uint8_t>> RunAndRead(const fs::path& dir, const Bytes& game, const std::vector<int>& saveFrames,
                                             EngineOutcome* run, const std::vector<std::string>& keep = {}) {
    *run = RunEngine(PW_ENGINE_BINARY, dir, game, keep,
                     EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    std::vector<std::vector<uint8_t>> frames;
    for (int k : saveFrames) {
        const fs::path file = dir / "xdg" / "effects" / ("f" + std::to_string(k) + ".png");
        frames.push_back(ReadSavedFrame(file, W, H));
        fs::remove(file);
    }
    return frames;
}

// The effect uniforms reach the shader: a whole-target filter on an effect layer, seen through
// a view whose camera stands at (16, 8), writes the camera offset and the target's size.
TEST_F(EffectsGameTest, TheEffectUniformsReachTheShader) {
    GameDataWriter w;
    AddShaders(w, {UniformProbeShaderDef("fx_probe_shader")});
    const Bytes game = FilterRoomGame(w, "fx_probe", 0xFF000000u, {2}, {}, [](RoomDef& room) {
        room.width = room.height = 200;
        room.flags |= 1u;
        RoomViewDef view;
        view.visible = 1;
        view.xview = 16;
        view.yview = 8;
        view.wview = view.wport = W;
        view.hview = view.hport = H;
        room.views[0] = view;
    });
    EngineOutcome run;
    const auto frames = RunAndRead(dir, game, {2}, &run);
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    ASSERT_FALSE(frames[0].empty()) << all;
    CheckFrame(frames[0], {{0, 0, 64, 32, 191}, {47, 31, 64, 32, 191}, {20, 10, 64, 32, 191}}, all);
}

// A filter that shows its sampler parameter "pattern" (t1/s1) over the target at twice the
// texture coordinates, so the right half of the target samples outside the texture; and a
// second sampler parameter, "absent", that the shader does not have.
ShaderDef PatternShaderDef(const std::string& name) {
    ShaderDef d;
    d.name = name;
    d.vertex = ShaderBlob_Build(ShaderBlob_TintVertex(4));
    ShaderBlobDef p;
    p.samplers = {{"pattern", 1}};
    DxbcCode c(false, 4);
    c.DclSampler(1).DclTexture2D(1).DclInputPs(2, 0x3).DclOutput(0).DclTemps(1);
    c.Op(kDxMul, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxImm(2, 2, 2, 2)});
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxTemp, 0, "xyxx"), DxTex(1), DxSmp(1)});
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)});
    c.Op(kDxRet, {});
    p.bytecode = Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                             {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
    d.pixel = ShaderBlob_Build(p);
    return d;
}

// Two sprites on pages of their own: "spr_pattern", 2 x 2, red on the left and blue on the
// right; "spr_green", 2 x 2 green.
void AddPatternSprites(GameDataWriter& w) {
    const char* names[] = {"spr_pattern", "spr_green"};
    for (int k = 0; k < 2; ++k) {
        SpriteDef s;
        s.name = names[k];
        s.versioned = true;
        s.width = s.height = 2;
        s.bboxRight = s.bboxBottom = 1;
        PageEntryDef e;
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = 2;
        e.texture = static_cast<int16_t>(k);
        s.frames = {e};
        w.AddSprite(s);
    }
    AddTexturePageEntries(w, {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0}, {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 1}});
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u, green = 0xFF00FF00u;
    AddTexturePages(w, {{0, 0, PngPageImage(2, 2, {red, blue, red, blue})},
                        {0, 0, PngPageImage(2, 2, std::vector<uint32_t>(4, green))}});
}

// A sampler parameter binds its sprite's texture with the parameter's address mode: with the
// "repeat" option the right half of the target shows the pattern again, without it the
// texture's right edge is stretched over it. The "absent" parameter names a green sprite and
// is written after "pattern": the shader has no such sampler, so nothing is bound for it and
// no green shows.
TEST_F(EffectsGameTest, ASamplerParameterWrapsWithItsRepeatOptionAndClampsWithout) {
    struct Case {
        const char* options;
        int r, b;  // the pixel whose coordinate sampled 1.1875 across
    };
    const Case cases[] = {{"repeat", 255, 0}, {"", 0, 255}, {"filter|repeat", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        GameDataWriter w;
        AddPatternSprites(w);
        AddShaders(w, {PatternShaderDef("fx_pattern_shader")});
        const std::string text = std::string(R"({"name": "fx_pattern", "type": "filter", "parameters": [
            {"name": "pattern", "type": "sampler", "elements": 1, "default": "spr_pattern", "options": ")") +
                                 c.options + R"("},
            {"name": "absent", "type": "sampler", "elements": 1, "default": "spr_green"}]})";
        AddEffectDescriptions(w, {EffectEntryDef{"fx_pattern", text}});
        EngineOutcome run;
        const auto frames = RunAndRead(dir, FilterRoomGame(w, "fx_pattern", 0xFF000000u, {2}), {2}, &run);
        const std::string all = run.all + run.errorConsole;
        ASSERT_EQ(run.status, 0) << all;
        ASSERT_FALSE(frames[0].empty()) << all;
        if (c.r < 0) {
            // Linear filtering with repeat blends the two edge texels where the pattern
            // starts again: neither pure red nor pure blue.
            const uint8_t* p = &frames[0][static_cast<size_t>(16 * W + 24) * 4];
            EXPECT_GT(p[0], 40) << all;
            EXPECT_GT(p[2], 40) << all;
            EXPECT_EQ(p[1], 0) << all;
            continue;
        }
        // x = 4, 16, 28, 40: coordinates 0.19, 0.69, 1.19 and 1.69 across the texture.
        CheckFrame(frames[0],
                   {{4, 4, 255, 0, 0}, {16, 4, 0, 0, 255}, {28, 4, c.r, 0, c.b}, {40, 4, 0, 0, 255},
                    {4, 28, 255, 0, 0}, {28, 28, c.r, 0, c.b}},
                   all);
    }
}

// A filter showing its time uniforms: red "pw_pTime" (pixel cb0[0].x), green "pw_vTime" (vertex
// cb0[20].x, passed on in TEXCOORD1), one unit of colour per 1/255 second.
ShaderDef TimeShaderDef(const std::string& name) {
    ShaderDef d;
    d.name = name;
    ShaderBlobDef v = ShaderBlob_TintVertex(4);
    v.buffers[0].size = 336;
    v.variables.push_back({"pw_vTime", 0, 320, 4, 0, 1, 1, 0});
    DxbcCode vc(true, 4);
    vc.DclConstantBuffer(0, 21).DclInput(0, 0x7).DclInput(1).DclInput(2, 0x3);
    vc.DclOutput(0, 0xF, 1).DclOutput(1).DclOutput(2, 0x3).DclOutput(3, 0x1).DclTemps(1);
    vc.Op(kDxMov, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 0, "xyzx")});
    vc.Op(kDxMov, {DxDst(kDxTemp, 0, 0x8), DxImm(1, 1, 1, 1)});
    for (uint32_t j = 0; j < 4; ++j) vc.Op(kDxDp4, {DxDst(kDxOutput, 0, 1u << j), DxSrc(kDxTemp, 0), DxCb(0, 16 + j)});
    vc.Op(kDxMov, {DxDst(kDxOutput, 1), DxSrc(kDxInput, 1)});
    vc.Op(kDxMov, {DxDst(kDxOutput, 2, 0x3), DxSrc(kDxInput, 2, "xyxx")});
    vc.Op(kDxMov, {DxDst(kDxOutput, 3, 0x1), DxCb(0, 20, "xxxx")});
    vc.Op(kDxRet, {});
    v.bytecode = Dxbc_Shader({{"POSITION", 0, 0, 3, 0, 0x7, 0x7}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                             {{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1, 0xF, 0},
                              {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x0C}, {"TEXCOORD", 1, 0, 3, 3, 0x1, 0x0E}},
                             vc);
    d.vertex = ShaderBlob_Build(v);
    ShaderBlobDef p;
    p.buffers = {{"$Globals", 0, 16}};
    p.variables = {{"pw_pTime", 0, 0, 4, 0, 1, 1, 0}};
    DxbcCode c(false, 4);
    c.DclConstantBuffer(0, 1).DclInputPs(3, 0x1).DclOutput(0).DclTemps(1);
    c.Op(kDxMov, {DxDst(kDxTemp, 0), DxImm(0, 0, 0, 1)});
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x1), DxCb(0, 0, "xxxx")});
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x2), DxSrc(kDxInput, 3, "xxxx")});
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)});
    c.Op(kDxRet, {});
    p.bytecode = Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0},
                              {"TEXCOORD", 1, 0, 3, 3, 0x1, 0x1}},
                             {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
    d.pixel = ShaderBlob_Build(p);
    return d;
}

// The time uniforms are the seconds since the filter's first step: 0 in the first frame; in the
// second, whose Begin Step event waits 0.3 s after the first's, the time the script waited.
TEST_F(EffectsGameTest, TheTimeUniformsCountSecondsFromTheFiltersFirstStep) {
    GameDataWriter w;
    AddShaders(w, {TimeShaderDef("fx_time_shader")});
    AddEffectDescriptions(w, {EffectEntryDef{"fx_time", R"({"name": "fx_time", "type": "filter"})"}});
    // Frame 1 (self.frame 0): t0 := get_timer(). Frame 2: wait until 300,000 us have passed,
    // then print how many did.
    const std::string waited = CallValue("get_timer") + PushVar("self.t0") + "sub.v.v\n";
    const std::string beginStep =
        IfEquals("self.frame", 0, CallValue("get_timer") + "pop.v.v self.t0\n") +
        IfEquals("self.frame", 1,
                 "spin:\n" + waited + "push.d 300000\nconv.d.v\nset.v.v lt\nbt spin\n" + waited +
                     "pop.v.v self.waited\n" + SayWith("waited ", PushVar("self.waited")));
    EngineOutcome run;
    const auto frames = RunAndRead(dir, FilterRoomGame(w, "fx_time", 0xFF000000u, {1, 2}, beginStep), {1, 2}, &run,
                                   {"waited"});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    ASSERT_EQ(run.lines.size(), 1u) << all;
    const double seconds = std::stod(run.lines[0].substr(7)) / 1e6;
    ASSERT_GE(seconds, 0.3) << all;
    ASSERT_FALSE(frames[0].empty()) << all;
    ASSERT_FALSE(frames[1].empty()) << all;
    const int units = static_cast<int>(std::lround(std::min(seconds, 1.0) * 255));
    CheckFrame(frames[0], {{4, 4, 0, 0, 0}, {40, 28, 0, 0, 0}}, all);
    // The script's clock and the filter's are read a few calls apart in each frame: 8 units
    // (31 ms) of slack for a loaded machine. Both uniforms carry one value.
    for (const Expect& e : std::vector<Expect>{{4, 4, units, units, 0}, {40, 28, units, units, 0}}) {
        const uint8_t* p = &frames[1][static_cast<size_t>(e.y * W + e.x) * 4];
        EXPECT_NEAR(p[0], e.r, 8) << all;
        EXPECT_NEAR(p[1], p[0], 1) << all;
        EXPECT_EQ(p[2], 0) << all;
    }
}

}  // namespace
