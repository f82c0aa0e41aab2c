// Surface ids, the render-target stack and its failures, and the display change, on the
// recording device.
#include "graphics_core_fixture.h"
#include "core/console.h"
#include "gfx/camera_hooks.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/runtime_error.h"

namespace {

// Carries the id of the eighteenth surface into a lambda that may capture nothing, because Report
// takes a plain function pointer.
int g_lastId = -1;

// Each test makes its own surfaces on the device that the base fixture starts, and TearDown undoes
// what a test left behind, even one that stopped early at a failed ASSERT.
class SurfacesTest : public NullCoreTest {
protected:
    // The target stack is unwound first, one level per reset, so no level still names a surface
    // when all of them are freed; the base fixture goes last, after everything made on top of it.
    void TearDown() override {
        while (Surface_StackDepth() > 0) Surface_ResetTarget();
        Surface_FreeAll();
        Texture_FreeAll();  // the registry slots the surfaces took
        NullCoreTest::TearDown();
    }
    // The report a call raises ("" when it returned instead).
    static std::string Report(bool (*call)(int), int arg) {
        // Only TWPWLException is turned into text; the bool of the call is dropped, so "" means
        // that nothing was thrown, not that the call succeeded.
        try {
            call(arg);
        } catch (const TWPWLException& e) {
            return e.what();
        }
        return "";
    }
};

// A surface made while surface depth is disabled has no depth buffer; one made after it is
// enabled again has one.
TEST_F(SurfacesTest, NewSurfacesGetADepthBufferOnlyWhileDepthIsEnabled) {
    // The third round shows that depth comes back after a round without it.
    for (bool depth : {true, false, true}) {
        g_SurfaceDepthEnabled = depth;
        // Calls of earlier rounds would match the same 16x8 prefix below.
        control.calls.clear();
        const int id = Surface_Create(16, 8, -1);
        ASSERT_GE(id, 0) << depth;
        // The device's texture is made when the surface is first a target.
        ASSERT_TRUE(Surface_SetTarget(0, id));
        Surface_ResetTarget();
        std::string made;
        // rfind with position 0 is a prefix test; if several calls match, the last one is kept.
        for (const std::string& call : control.calls)
            if (call.rfind("CreateTexture 16x8", 0) == 0) made = call;
        // With no matching call `made` stays empty and this line fails, so the round without depth
        // cannot pass just because nothing was created.
        EXPECT_NE(made.find(" target"), std::string::npos) << made;
        EXPECT_EQ(made.find(" depth") != std::string::npos, depth) << made;
    }
    g_SurfaceDepthEnabled = true;
}

TEST_F(SurfacesTest, NewIdsOnlyMoveForward) {
    const int first = Surface_Create(8, 8, -1);
    // An ASSERT, since the lines below reach these five surfaces as first + k.
    for (int i = 1; i < 5; ++i) ASSERT_EQ(Surface_Create(8, 8, -1), first + i);
    Surface_Free(first + 3, false);
    EXPECT_FALSE(Surface_Exists(first + 3));
    // Ids first to first + 4 were handed out and first + 3 is free again, yet the next id is first
    // + 5: the gap is not filled.
    EXPECT_EQ(Surface_Create(8, 8, -1), first + 5);
    // Asking for a living id keeps the id and gives it the new size, here 4 x 2 in place of 8 x 8.
    EXPECT_EQ(Surface_Create(4, 2, first + 1), first + 1) << "an existing id is reused";
    EXPECT_EQ(Surface_GetWidth(first + 1), 4);
    EXPECT_EQ(Surface_Create(4, 2, first + 3), -1) << "a freed id is not made again";
    EXPECT_EQ(Surface_GetWidth(-42), -1);
}

TEST_F(SurfacesTest, SettingTheSameTargetTwicePushesTwiceAndSwitchesOnce) {
    const int s = Surface_Create(16, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(g_Viewport.w, 16);
    EXPECT_EQ(g_ViewArea.h, 8);
    // The surface stack counts this second push, but the back end stays at one level because the
    // target is already bound.
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(Surface_StackDepth(), 2);
    EXPECT_EQ(GR_D3D_TargetLevel(), 1);
    EXPECT_EQ(GR_D3D_GetRenderTarget(0), Surface_GetRenderTexture(s));
    // The entry below names the same surface, so this pop leaves the back end's level alone; only
    // the second reset takes it to 0.
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTarget(), s);
    EXPECT_EQ(GR_D3D_TargetLevel(), 1);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(GR_D3D_TargetLevel(), 0);
    EXPECT_EQ(g_Viewport.w, 640) << "the saved viewport and view come back";
    EXPECT_EQ(g_ViewArea.h, 480);
}

TEST_F(SurfacesTest, AnExtraSlotPushesNothingAndTheNextResetRestoresIt) {
    const int a = Surface_Create(8, 8, -1), b = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    // Only slot 0 pushes an entry. The surface in slot 2 still counts as on the stack, and the
    // single reset below clears both slots.
    ASSERT_TRUE(Surface_SetTarget(2, b));
    EXPECT_EQ(Surface_StackDepth(), 1);
    EXPECT_EQ(Surface_GetTargetExt(2), b);
    EXPECT_TRUE(Surface_IsOnStack(b));
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTargetExt(2), -1);
    EXPECT_EQ(Surface_GetTargetExt(0), -1);
    // An index out of range reads as empty, and setting slot 4 is refused by the return value, not
    // by an exception.
    EXPECT_EQ(Surface_GetTargetExt(7), -1);
    EXPECT_FALSE(Surface_SetTarget(4, a));
}

TEST_F(SurfacesTest, StackFailuresLeaveNoEntryBehind) {
    const int s = Surface_Create(8, 8, -1);
    // The back end cannot take another level: nothing is filed, every later frame balances.
    int pushed = 0;
    while (GR_D3D_PushTargetLevel()) ++pushed;
    EXPECT_EQ(pushed, 19) << "the 17 surface levels and the back end's own two";
    // The search is case-sensitive: this report starts with a small letter, while the surface
    // stack's own limit, in the next test, is reported with a capital, so the two refusals are
    // told apart.
    EXPECT_NE(Report([](int id) { return Surface_SetTarget(0, id); }, s).find("surface stack is full - ensure"),
              std::string::npos);
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
    // Gives back the levels taken by hand, so the cases below start from a balanced back end.
    for (int i = 0; i < pushed; ++i) GR_D3D_PopTargetLevel();
    struct Case {
        const char* what;
        bool (*call)(int);
        int arg;
        const char* report;
    } cases[] = {
        {"no such surface", [](int id) { return Surface_SetTarget(0, id); }, -99,
         "Trying to set a surface target that does not exist."},
        {"reset of an empty stack", [](int) { return Surface_ResetTarget(); }, 0,
         "Unbalanced surface stack. you are trying to pop a surface that has not been set."},
    };
    for (const Case& c : cases) EXPECT_NE(Report(c.call, c.arg).find(c.report), std::string::npos) << c.what;
    EXPECT_EQ(Surface_StackDepth(), 0);
}

TEST_F(SurfacesTest, SeventeenLevelsWorkAndTheEighteenthIsRefused) {
    int ids[18];
    // &id - ids is the index, so surface i is 4 + i wide (4 to 21) and the viewport width tells
    // which level is current.
    for (int& id : ids) id = Surface_Create(4 + (&id - ids), 4, -1);
    for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_TRUE(Surface_SetTarget(0, ids[i])) << i;
    EXPECT_EQ(GR_D3D_TargetLevel(), 17);
    // Indices 0 to 16 fill the stack; index 17 is the one too many.
    g_lastId = ids[17];
    EXPECT_NE(Report([](int) { return Surface_SetTarget(0, g_lastId); }, 0)
                  .find("Surface stack is full - ensure surface_reset_target() is called"),
              std::string::npos);
    EXPECT_EQ(Surface_StackDepth(), 17);
    // Unwinds from the top: at i = 16 the viewport is 20 wide, at i = 0 it is 4, which shows that
    // the refused push disturbed no saved level.
    for (int i = kSurfaceStackSize - 1; i >= 0; --i) {
        EXPECT_EQ(Surface_GetTarget(), ids[i]);
        EXPECT_EQ(g_Viewport.w, 4 + i);
        ASSERT_TRUE(Surface_ResetTarget());
    }
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(GR_D3D_TargetLevel(), 0);
}

TEST_F(SurfacesTest, ATargetCannotBeResizedAndADisplayChangeFreesEverySurface) {
    const int s = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_NE(Report([](int id) { return Surface_Resize(id, 16, 16); }, s).find("It can not be resized"),
              std::string::npos);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_TRUE(Surface_Resize(s, 16, 4));
    EXPECT_EQ(Surface_GetHeight(s), 4);
    g_ApplicationSurface = Surface_Create(2, 2, -1);
    // The application surface is remade under its own id, growing from 2 x 2 to 32 x 24.
    EXPECT_EQ(Surface_Create(32, 24, g_ApplicationSurface), g_ApplicationSurface);
    EXPECT_EQ(Surface_GetWidth(g_ApplicationSurface), 32);
    EXPECT_EQ(Surface_GetHeight(g_ApplicationSurface), 24);
    // Copied because the display change resets the global, and the old id is still needed to check
    // that the surface went.
    const int app = g_ApplicationSurface;
    Surface_Free(app, false);
    EXPECT_TRUE(Surface_Exists(app)) << "the application surface needs force";
    // The display change frees the application surface too, although the unforced free above left
    // it alone.
    ASSERT_TRUE(GR_ApplyDisplayMode());
    EXPECT_FALSE(Surface_Exists(s));
    EXPECT_FALSE(Surface_Exists(app));
    EXPECT_EQ(g_ApplicationSurface, kNoApplicationSurface);
}

TEST_F(SurfacesTest, PixelsOfNothingAreNull) {
    const int s = Surface_Create(8, 8, -1);
    // In turn: an unknown id, a negative width, a zero height, and a size whose product is 2^36
    // pixels, which would wrap to 0 in 32 bits.
    struct Case {
        int id, x, y, w, h;
    } cases[] = {{-99, 0, 0, 1, 1}, {s, 0, 0, -1, 4}, {s, 0, 0, 4, 0}, {s, 0, 0, 0x40000, 0x40000}};
    for (const Case& c : cases) EXPECT_EQ(Surface_GetPixels(c.id, c.x, c.y, c.w, c.h), nullptr) << c.w << "x" << c.h;
}

TEST_F(SurfacesTest, ASurfaceTextureIsARegisteredTextureUntilItsTargetGoes) {
    struct Case {
        const char* what;
        void (*release)(int id);
    } cases[] = {
        {"freed", [](int id) { Surface_Free(id, false); }},
        {"texture only", [](int id) { Surface_FreeTextureOnly(id); }},
        {"resized", [](int id) { Surface_Resize(id, 4, 4); }},
    };
    for (const Case& c : cases) {
        const int s = Surface_Create(16, 8, -1);
        const int texture = Surface_GetTexture(s);
        ASSERT_GE(texture, 0) << c.what;
        const TextureRef ref = TextureHandle_Resolve(texture);
        EXPECT_EQ(ref.kind, TextureRefKind::Texture) << c.what;
        EXPECT_EQ(Texture_GetHandle(texture), Surface_GetRenderTexture(s)) << c.what;
        EXPECT_EQ(Texture_GetEntry(texture)->width, 16) << c.what;
        c.release(s);
        // Covers the three outcomes: a surface that is gone or has lost its target must answer -1,
        // while one that has a target again must name a registration of that new target.
        if (Surface_Exists(s) && Surface_GetRenderTexture(s)) {
            EXPECT_EQ(Texture_GetHandle(Surface_GetTexture(s)), Surface_GetRenderTexture(s)) << c.what;
        }
        else
            EXPECT_EQ(Surface_GetTexture(s), -1) << c.what;
        // Forced, to clear whatever the release left. The old number is checked only afterwards,
        // since a resized surface may have taken the same number again.
        Surface_Free(s, true);
        EXPECT_FALSE(Texture_Exists(texture)) << c.what;
    }
}

TEST_F(SurfacesTest, FreeingEveryTextureEmptiesTheSurfaces) {
    const int s = Surface_Create(16, 8, -1);
    ASSERT_TRUE(Surface_Exists(s));
    // Frees from the registry's side, without a call to the surface table.
    Texture_FreeAll();
    EXPECT_FALSE(Surface_Exists(s)) << "no surface is left naming a freed texture";
}

// In layer mode the stack keeps the active camera's view and matrices, and a reset gives them
// back to that camera through the installed table (room drawing's cameras are one user).
TEST_F(SurfacesTest, ResettingInLayerModeGivesTheCameraItsViewBack) {
    struct Record {
        std::vector<std::string> calls;
        float view[16] = {}, projection[16] = {};
    };
    // Static, so that the hooks below can reach it without capturing; it outlives the test, hence
    // the reset on the next line.
    static Record rec;
    rec = Record{};
    const CameraHooks saved = g_CameraHooks;
    const bool savedMode = g_LayersMode;
    g_LayersMode = true;
    // Starts from a value-initialised table, so no hook installed earlier takes part.
    g_CameraHooks = CameraHooks{};
    g_CameraHooks.activeCamera = [] { return 4; };
    g_CameraHooks.getCameraView = [](int camera, float* x, float* y, float* w, float* h, float* angle) {
        *x = 10, *y = 20, *w = 300, *h = 200, *angle = 15;
        // Only camera 4, the active one, has a view.
        return camera == 4;
    };
    g_CameraHooks.getCameraMatrices = [](int, float* view, float* projection) {
        // View holds 0 to 15 and projection 100 to 115, so swapped or shifted matrices would show
        // in the checks of view[13] and projection[0].
        for (int i = 0; i < 16; ++i) view[i] = static_cast<float>(i), projection[i] = static_cast<float>(100 + i);
        return true;
    };
    g_CameraHooks.setDefaultCameraView = [](float x, float y, float w, float h, float) {
        rec.calls.push_back("default " + std::to_string(int(x)) + " " + std::to_string(int(y)) + " " +
                            std::to_string(int(w)) + " " + std::to_string(int(h)));
    };
    g_CameraHooks.setupViewCamera = [](int camera, float x, float y, float w, float h, float angle) {
        rec.calls.push_back("setup " + std::to_string(camera) + " " + std::to_string(int(x)) + " " +
                            std::to_string(int(y)) + " " + std::to_string(int(w)) + " " + std::to_string(int(h)) +
                            " " + std::to_string(int(angle)));
    };
    g_CameraHooks.setCameraMatricesAndApply = [](int camera, const float* view, const float* projection) {
        rec.calls.push_back("apply " + std::to_string(camera));
        // Copies all 16 floats, as the checks run after the hook has returned.
        std::memcpy(rec.view, view, sizeof rec.view);
        std::memcpy(rec.projection, projection, sizeof rec.projection);
    };
    const int s = Surface_Create(32, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    ASSERT_TRUE(Surface_ResetTarget());
    // The order counts: a default view of the surface's size, then camera 4's saved view with its
    // angle, then its matrices.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"default 0 0 32 16", "setup 4 10 20 300 200 15", "apply 4"}));
    EXPECT_EQ(rec.view[13], 13.0f);
    EXPECT_EQ(rec.projection[0], 100.0f);
    EXPECT_EQ(g_Viewport.w, 640) << "the viewport comes back as well";
    // The hooks and the mode are globals, so both are put back for the tests that follow.
    g_CameraHooks = saved;
    g_LayersMode = savedMode;
}

}  // namespace
