// The residency rows of the resource family on the offscreen GL driver: texture_prefetch,
// texture_flush and texture_is_ready over a texture id and a texture group's name, and the
// lines the texture debug level 1 and 2 makes the back end write when it uploads or drops a
// texture (a group's texture from level 1, one without a group only from level 2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "gfx/resource_builtins.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "support/texture_chunk_writer.h"
#include "world/object_type.h"

namespace {

class TextureResidencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedState = g_GPUState;
        savedLayers = g_LayersMode;
        g_LayersMode = true;
        g_RuntimeFormatLevel = 800;
        StartOffscreenCore(16, 16);
        Code_Function_Free();
        Resource_RegisterFunctions();
    }
    void TearDown() override
    {
        Code_Function_Free();
        TextureGroup_FreeAll();
        g_TextureDebugLevel = 0;
        StopOffscreenCore(savedState);
        g_LayersMode = savedLayers;
        g_RuntimeFormatLevel = 0;
    }
    int Texture(uint32_t colour)
    {
        std::vector<uint32_t> p(8 * 8, colour);
        return Texture_CreateFromPixels(8, 8, p.data(), static_cast<int>(p.size() * 4));
    }
    // The group "grp" holding texture `id` (the chunk's texture 0).
    void Group(int id)
    {
        pwtest::GameDataWriter w;
        pwtest::AddTextureGroups(w, {{"grp", {0}, {}, {}, {}, {}}});
        file = w.Build();
        const uint64_t body = w.ChunkBodyOffset("TGIN");
        uint32_t size;
        std::memcpy(&size, file.data() + body - 4, 4);
        ImageReader image(file.data(), file.size());
        std::string error;
        ASSERT_TRUE(TGIN_Load(image, body, size, &error)) << error;
        TextureGroup_ResolveTextures(&id, 1);
    }
    double Call(const char* name, RValue arg)
    {
        RValue result = script_test::Undefined();
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, 1, &arg)) << name;
        RValue_Free(&arg);
        const double v = RValue_Kind(&result) == VALUE_UNDEFINED ? -12345 : result.val;
        RValue_Free(&result);
        return v;
    }
    double Call(const char* name, double arg) { return Call(name, script_test::Real(arg)); }
    double Call(const char* name, const char* group) { return Call(name, script_test::Str(group)); }

    GPUState savedState;
    bool savedLayers = false;
    pwtest::Bytes file;
};

TEST_F(TextureResidencyTest, PrefetchFlushAndReadinessWithTheirLogLines)
{
    const int grouped = Texture(0xFF0000FFu), alone = Texture(0xFF00FF00u);
    ASSERT_GE(grouped, 0);
    ASSERT_GE(alone, 0);
    Group(grouped);
    ConsoleCapture log(g_DebugConsole);
    // Level 0: nothing is written. Both start off the device.
    EXPECT_EQ(Call("texture_flush", double(grouped)), -1);
    EXPECT_EQ(Call("texture_flush", double(alone)), -1);
    EXPECT_EQ(Call("texture_is_ready", double(grouped)), 0);
    EXPECT_EQ(Call("texture_is_ready", "grp"), 0);
    EXPECT_EQ(Call("texture_prefetch", double(grouped)), -1);
    EXPECT_EQ(Call("texture_is_ready", double(grouped)), 1);
    EXPECT_EQ(Call("texture_flush", double(grouped)), -1);
    EXPECT_EQ(log.Text(), "");

    auto line = [](const char* what, const std::string& group, int id) {
        return std::string("Texture ") + what + " - Group: " + group + ", Texture ID: " + std::to_string(id) +
               ", Width: 8, Height 8\n";
    };
    EXPECT_EQ(Call("texture_debug_messages", 1), -1);
    struct Step {
        const char* row;
        double level;
        bool byGroup;
        int texture;
        double readyAfter;
        std::string text;
    } steps[] = {
        {"texture_prefetch", 1, false, grouped, 1, line("unpacked", "\"grp\"", grouped)},
        {"texture_prefetch", 1, false, alone, 1, ""},  // no group: only from level 2
        {"texture_flush", 1, true, grouped, 0, line("flushed", "\"grp\"", grouped)},
        {"texture_flush", 1, false, alone, 0, ""},
        {"texture_prefetch", 2, false, alone, 1, line("unpacked", "None", alone)},
        {"texture_prefetch", 2, true, grouped, 1, line("unpacked", "\"grp\"", grouped)},
        {"texture_flush", 2, false, alone, 0, line("flushed", "None", alone)},
        {"texture_flush", 0, true, grouped, 0, ""},
    };
    for (const Step& s : steps) {
        Call("texture_debug_messages", s.level);
        const size_t before = log.Text().size();
        const double answer = s.byGroup ? Call(s.row, "grp") : Call(s.row, double(s.texture));
        EXPECT_EQ(answer, -1) << s.row;
        EXPECT_EQ(log.Text().substr(before), s.text) << s.row << " " << s.texture << " at " << s.level;
        EXPECT_EQ(Call("texture_is_ready", double(s.texture)), s.readyAfter) << s.row << " " << s.texture;
        if (s.texture == grouped) {
            EXPECT_EQ(Call("texture_is_ready", "grp"), s.readyAfter) << s.row;
        }
    }
    // A flush of a texture that is not on the device writes nothing, whatever the level.
    Call("texture_debug_messages", 2);
    const size_t before = log.Text().size();
    Call("texture_flush", double(alone));
    EXPECT_EQ(log.Text().substr(before), "");
    // Unknown names: their line on the error console, not ready.
    ConsoleCapture errors(g_ErrorConsole);
    EXPECT_EQ(Call("texture_is_ready", "nowhere"), 0);
    EXPECT_EQ(Call("texture_flush", "nowhere"), -1);
    EXPECT_EQ(errors.Text(),
              "texture_is_ready(): Texture group nowhere not found\ntexture_flush(): Texture group nowhere not found\n");
}

}  // namespace
