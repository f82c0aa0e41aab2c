// Panning tables, the speaker-layout text and the per-source parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "audio/al_panning.h"
#include "audio_fixture.h"
#include "core/console.h"

namespace pwtest {
namespace {

using namespace pwal;

// Checks the panning code at three levels: the table that ALC_InitPanning fills from a device's
// format, the layout-text parser and distance attenuation as plain functions, and the gains and
// Doppler ratio that ALu_CalcSourceParams writes into a SourceParams. The table and parser tests
// bring their own device records and arrays, while the AlSourceParams tests take a context and a
// device from AudioContextTest. Those source tests change one source step by step, so a check
// depends on the fields left by the checks before it.
constexpr float kPi = 3.1415927f;

// Catches the error console's lines for a test.
struct ConsoleCatcher : tagIConsole {
    std::string text;
    // Member initializers run before the constructor body, so this still reads the console that
    // was in place; the destructor puts it back. Catchers that overlap must end in reverse order
    // of their creation.
    tagIConsole* saved = g_ErrorConsole;
    ConsoleCatcher() { g_ErrorConsole = this; }
    ~ConsoleCatcher() override { g_ErrorConsole = saved; }
    void Output(const char* format, ...) override {
        // vsnprintf cuts a line at 511 characters plus the terminator, so an expected log line has
        // to be shorter than that.
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
};

TEST(AlPanning, IndexAngles) {
    EXPECT_FLOAT_EQ(ALC_PanIndexAngle(0), 0.0f);
    EXPECT_FLOAT_EQ(ALC_PanIndexAngle(128), kPi / 2);
    // Behind comes out as -pi, not +pi: from here the angles count up towards 0, which makes index
    // 384 -pi/2.
    EXPECT_FLOAT_EQ(ALC_PanIndexAngle(256), -kPi);
    EXPECT_FLOAT_EQ(ALC_PanIndexAngle(384), -kPi / 2);
    EXPECT_FLOAT_EQ(ALC_PanIndexAngle(64), std::atan(1.0f));
}

TEST(AlPanning, EveryLayoutsChannelsMapAndGains) {
    struct Case {
        int format;
        int channels;
        // The speaker that each channel feeds, in channel order. Quad's third channel, for
        // example, feeds speaker 4 and not 2. Entries past `channels` are zero filling and are not
        // compared.
        int map[8];
        // Expected gains at four indices: ahead (0), right (128), behind (256), left (384).
        struct Probe {
            int index;
            int speaker;
            float gain;
        } probes[4];
    };
    // The gain of both speakers when a direction lies halfway between them, about 0.7071, so that
    // the two squares sum to 1.
    const float h = std::cos(kPi / 4);
    // The 5.1 row's sin(pi/8): left is -90 degrees, 20 of the 80 degrees on the way from back left
    // (-110) to front left (-30). That quarter of the way is a quarter of pi/2 in the crossfade.
    const Case cases[] = {
        {AL_FORMAT_MONO16, 1, {2}, {{0, 2, 1.0f}, {128, 2, 1.0f}, {256, 2, 1.0f}, {384, 2, 1.0f}}},
        {AL_FORMAT_STEREO_FLOAT32, 2, {0, 1}, {{0, 0, h}, {128, 1, 1.0f}, {256, 1, h}, {384, 0, 1.0f}}},
        {AL_FORMAT_QUAD16, 4, {0, 1, 4, 5}, {{0, 0, h}, {128, 1, h}, {256, 5, h}, {384, 4, h}}},
        {AL_FORMAT_51CHN32, 6, {0, 1, 2, 3, 4, 5}, {{0, 2, 1.0f}, {0, 1, 0.0f}, {256, 4, h}, {384, 0, std::sin(kPi / 8)}}},
        {AL_FORMAT_61CHN16, 7, {0, 1, 2, 3, 7, 8, 6}, {{0, 2, 1.0f}, {128, 8, 1.0f}, {256, 6, 1.0f}, {384, 7, 1.0f}}},
        {AL_FORMAT_71CHN32, 8, {0, 1, 2, 3, 7, 8, 4, 5}, {{0, 2, 1.0f}, {128, 8, 1.0f}, {384, 7, 1.0f}, {0, 3, 0.0f}}},
    };
    for (const Case& c : cases) {
        ALCdevice_struct device;
        device.format = c.format;
        ALC_InitPanning(&device);
        EXPECT_EQ(device.channels, c.channels) << std::hex << c.format;
        for (int j = 0; j < c.channels; ++j) EXPECT_EQ(device.channelMap[j], c.map[j]) << j;
        for (const auto& p : c.probes)
            EXPECT_NEAR(device.panning[p.index][p.speaker], p.gain, 1e-6f) << std::hex << c.format << " " << std::dec << p.index;
        // Every row's power sums to 1 between two speakers (cos^2 + sin^2); LFE stays 0.
        for (int i = 0; i < kPanTableSize; ++i) {
            float power = 0;
            // Sums over all output speakers and not just the format's own, so a stray gain on a
            // speaker the format lacks would show as well.
            for (int s = 0; s < kMaxOutputChannels; ++s) power += device.panning[i][s] * device.panning[i][s];
            EXPECT_NEAR(power, 1.0f, 1e-5f) << i;
            EXPECT_EQ(device.panning[i][kSpeakerLFE], 0.0f);
        }
    }
    // 5.1's wrap pair: behind (index 256, -pi) lies between back right (110) and back left (-110).
    ALCdevice_struct five;
    five.format = AL_FORMAT_51CHN16;
    ALC_InitPanning(&five);
    // Through the rear the pair spans 140 degrees, from 110 to 250 (-110 + 360). Behind, at 180,
    // is 70 degrees in, exactly half, hence pi/4 for both gains.
    EXPECT_NEAR(five.panning[256][kSpeakerBackRight], std::cos(kPi / 4), 1e-5f);
    EXPECT_NEAR(five.panning[256][kSpeakerBackLeft], std::sin(kPi / 4), 1e-5f);
    // A format outside the table keeps the count and map and leaves the table zero.
    ALCdevice_struct loki;
    loki.format = AL_FORMAT_QUAD16_LOKI;
    loki.channels = 2;
    ALC_InitPanning(&loki);
    EXPECT_EQ(loki.channels, 2);
    EXPECT_EQ(loki.panning[0][0], 0.0f);
}

TEST(AlPanning, SpeakerLayoutText) {
    struct Case {
        const char* text;
        // Angles and speakers are parallel and come back in ascending order of angle. With
        // front-left=120, speaker 0 moves behind speaker 1 at 90, so both arrays swap their
        // entries.
        int angles[2];
        int speakers[2];
        // An unknown name and an angle out of range each log a line. "bl" is a known speaker that
        // this two-speaker layout lacks, so it changes nothing and logs nothing.
        const char* log;
    } cases[] = {
        {"", {-90, 90}, {0, 1}, ""},
        {"fl=-30, fr = 30", {-30, 30}, {0, 1}, ""},
        {"front-left=120", {90, 120}, {1, 0}, ""},
        {"xx=10", {-90, 90}, {0, 1}, "Unknown speaker for layout: \"xx\"\n"},
        {"fr=181,fl=-10", {-10, 181 - 91}, {0, 1}, "Invalid angle for speaker \"fr\": 181\n"},
        {"bl=10", {-90, 90}, {0, 1}, ""},
    };
    for (const Case& c : cases) {
        ConsoleCatcher console;
        // Set anew for each case because the parser works in place, and a speaker the text does
        // not name keeps its angle. With "fr=181,fl=-10" the bad entry is skipped, fr stays at 90
        // and the entry after it still applies.
        int angles[2] = {-90, 90};
        int speakers[2] = {0, 1};
        ALC_ParseSpeakerLayout("layout", c.text, angles, speakers, 2);
        EXPECT_EQ(angles[0], c.angles[0]) << c.text;
        EXPECT_EQ(angles[1], c.angles[1]) << c.text;
        EXPECT_EQ(speakers[0], c.speakers[0]) << c.text;
        EXPECT_EQ(speakers[1], c.speakers[1]) << c.text;
        EXPECT_EQ(console.text, c.log) << c.text;
    }
    // The configuration lookups give their defaults.
    EXPECT_STREQ(ALC_GetConfigValue(nullptr, "layout", ""), "");
    EXPECT_EQ(ALC_GetConfigValueBool(nullptr, "stereodup", 0), 0);
    EXPECT_EQ(ALC_GetConfigValueFloat(nullptr, "x", 2.5f), 2.5f);
}

// The published formulas, written out in double precision.
double Published(int model, double d, double r, double m, double f) {
    // The upper limit is applied last, so r > m would give m. The grid below keeps each r under
    // each m.
    auto clampd = [&](double x) { return std::min(std::max(x, r), m); };
    switch (model) {
        case AL_INVERSE_DISTANCE: return r / (r + f * (d - r));
        case AL_INVERSE_DISTANCE_CLAMPED: return r / (r + f * (clampd(d) - r));
        // Even without clamping, d is capped at m, so the gain stops falling there. It is not cut
        // at 0: f = 2 at d >= m gives -1. Below r it rises above 1.
        case AL_LINEAR_DISTANCE: return 1 - f * (std::min(d, m) - r) / (m - r);
        case AL_LINEAR_DISTANCE_CLAMPED: return 1 - f * (clampd(d) - r) / (m - r);
        case AL_EXPONENT_DISTANCE: return std::pow(d / r, -f);
        case AL_EXPONENT_DISTANCE_CLAMPED: return std::pow(clampd(d) / r, -f);
        case AL_INVERSE_DISTANCE_FADE: {
            const double c = clampd(d);
            // The second factor is the fade: 1 at c = r, and 0 at c = m, where the base becomes 0.
            return (r / (r + f * (c - r))) * std::pow((m - c) / (m - r), c / m);
        }
        case AL_EXPONENT_DISTANCE_FADE: {
            const double c = clampd(d);
            return std::pow((m - c) / (m - r), c / m) * std::pow(c / r, -f);
        }
        default: return 1;
    }
}

TEST(AlPanning, DistanceModelsFollowThePublishedFormulas) {
    const float rs[] = {0.5f, 1.0f, 3.0f};
    const float ms[] = {4.0f, 10.0f, 100.0f};
    const float fs[] = {0.0f, 0.5f, 1.0f, 2.0f};
    const float ds[] = {0.25f, 1.0f, 2.0f, 5.0f, 10.0f, 50.0f};
    // Counts through the integers between the two constants; a value without a case in Published
    // expects a gain of 1.
    for (int model = AL_INVERSE_DISTANCE; model <= AL_EXPONENT_DISTANCE_FADE; ++model)
        for (float r : rs)
            for (float m : ms)
                for (float f : fs)
                    for (float d : ds) {
                        const double expected = Published(model, d, r, m, f);
                        const float got = ALu_DistanceAttenuation(model, d, r, m, f);
                        // Closer than r the divisor can reach zero or less: r = 0.5, f = 2, d =
                        // 0.25 gives 0.5 - 0.5 = 0. The formula yields no usable gain there, so
                        // only the comparison is skipped.
                        if (model == AL_INVERSE_DISTANCE && !(r + f * (d - r) > 0)) continue;
                        // The tolerance is absolute up to 1 and relative above it, since the
                        // unclamped exponent model grows large near the source: r = 3, d = 0.25, f
                        // = 2 gives 12^2 = 144.
                        EXPECT_NEAR(got, expected, 1e-5 * std::max(1.0, std::fabs(expected)))
                            << std::hex << model << std::dec << " r=" << r << " m=" << m << " f=" << f << " d=" << d;
                    }
    // Values worked by hand: d = 4, r = 1, f = 1 gives 1 / (1 + 3) = 0.25, and m = 2 caps the
    // distance at 2 for 0.5. The degenerate rows and the unknown model number must give 1.
    struct Case {
        int model;
        float d, r, m, f;
        float expected;
    } cases[] = {
        {AL_INVERSE_DISTANCE_CLAMPED, 4, 1, 3.4028235e38f, 1, 0.25f},
        {AL_INVERSE_DISTANCE_CLAMPED, 4, 1, 2, 1, 0.5f},
        {AL_INVERSE_DISTANCE_FADE, 10, 1, 10, 1, 0.0f},
        {AL_INVERSE_DISTANCE_CLAMPED, 4, 5, 2, 1, 1.0f},  // r > m
        {AL_LINEAR_DISTANCE, 4, 2, 2, 1, 1.0f},           // m == r
        {AL_EXPONENT_DISTANCE, 0, 1, 10, 1, 1.0f},         // d == 0
        {AL_INVERSE_DISTANCE, 4, 0, 10, 1, 1.0f},          // r == 0
        {AL_INVERSE_DISTANCE_FADE, 4, 10, 2, 1, 1.0f},     // r >= m
        {AL_NONE, 40, 1, 10, 1, 1.0f},
        {0x1234, 40, 1, 10, 1, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ALu_DistanceAttenuation(c.model, c.d, c.r, c.m, c.f), c.expected) << std::hex << c.model;
}

using AlSourceParams = AudioContextTest;

TEST_F(AlSourceParams, EdgeCases) {
    ALsource_struct s;
    s.relative = 1;
    SourceParams p;
    s.position[0] = 1;
    ALu_CalcSourceParams(&s, context, device, 0.8f, &p, true);
    EXPECT_FLOAT_EQ(p.gains[0], 0.0f);
    EXPECT_FLOAT_EQ(p.gains[1], 0.8f);
    // The device is stereo, so entries from the third on stay 0.
    EXPECT_EQ(p.gains[2], 0.0f);
    s.position[0] = 0;
    s.position[2] = -1;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_NEAR(p.gains[0], 0.7071f, 1e-4f);
    EXPECT_NEAR(p.gains[1], 0.7071f, 1e-4f);
    EXPECT_EQ(p.doppler, 1.0f);  // no motion, factor 1: exactly 1
    // A source on the listener has no direction to take an angle from; the expected gains are
    // those of a source straight ahead.
    s.position[2] = 0;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_FLOAT_EQ(p.gains[0], 1.0f / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(p.gains[1], 1.0f / std::sqrt(2.0f));
    // Without pan every channel gets the gain.
    s.position[0] = 1;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, false);
    EXPECT_EQ(p.gains[0], 1.0f);
}

TEST_F(AlSourceParams, ConeGainLimitsListenerGainAndNonSpatial) {
    ALsource_struct s;
    s.relative = 1;
    s.position[2] = -2;  // ahead, distance 2; the listener is behind the source along +z
    s.direction[2] = -1;  // facing away from the listener: angle 180
    // Without a distance model the distance of 2 leaves the gain alone, so the cone is the only
    // thing that changes it.
    s.distanceModel = AL_NONE;
    s.coneInner = 90;
    s.coneOuter = 270;
    s.coneOuterGain = 0.2f;
    SourceParams p;
    // Non-spatial skips the panning but not the cone: both channels get the whole gain, where
    // panning straight ahead would give each 0.7071 of it.
    s.nonSpatial = 1;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    // angle 180 inside [90, 270]: 1 + 90/180 x (0.2 - 1) = 0.6
    EXPECT_FLOAT_EQ(p.gains[0], 0.6f);
    EXPECT_FLOAT_EQ(p.gains[1], 0.6f);
    s.coneOuter = 120;  // beyond the outer angle: the outer gain
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_FLOAT_EQ(p.gains[0], 0.2f);
    s.minGain = 0.5f;
    // The listener gain makes the order visible: applying the minimum after it would give 0.5 and
    // not 0.25.
    context->listenerGain = 0.5f;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_FLOAT_EQ(p.gains[0], 0.25f);  // max(0.2, min gain 0.5) x listener 0.5
    s.maxGain = 0.1f;
    s.minGain = 0.0f;
    context->listenerGain = 1.0f;
    // Angle 180 now lies inside the inner cone, whose gain is 1, so only maxGain lowers the
    // result.
    s.coneInner = s.coneOuter = 360;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_FLOAT_EQ(p.gains[0], 0.1f);
}

TEST_F(AlSourceParams, DopplerAndListenerSpace) {
    ALsource_struct s;
    s.position[2] = -10;          // ahead of the listener
    // A tenth of the 343.3 used as the speed of sound below, so the ratio is 1 / 0.9, about 1.111.
    s.velocity[2] = 34.33f;       // moving towards the listener (+z)
    s.distanceModel = AL_NONE;
    SourceParams p;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_NEAR(p.doppler, 343.3f / (343.3f - 34.33f), 1e-5f);
    s.dopplerFactor = 0;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_EQ(p.doppler, 1.0f);
    // Faster than sound: the velocity is limited to L - 1.
    s.dopplerFactor = 1;
    s.velocity[2] = 1000;
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    // The divisor is only 1, left from two numbers near 343, so float rounding is magnified some
    // 343 times; hence the wide tolerance.
    EXPECT_NEAR(p.doppler, 343.3f / (343.3f - 342.3f), 1e-2f);
    // A listener turned to face +x hears a source at +x ahead: both channels equal.
    s.velocity[2] = 0;
    s.position[2] = 0;
    s.position[0] = 5;
    // The first three values are the direction faced, the last three the up vector. Unturned, the
    // listener would hear this source hard right.
    const float facing[6] = {1, 0, 0, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, facing);
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_NEAR(p.gains[0], p.gains[1], 1e-5f);
    // The listener's position is subtracted.
    alListener3f(AL_POSITION, 5, 0, 0);
    // Source and listener are now both at x = 5, so the offset is zero and the gains are the
    // centred ones.
    ALu_CalcSourceParams(&s, context, device, 1.0f, &p, true);
    EXPECT_FLOAT_EQ(p.gains[0], 1.0f / std::sqrt(2.0f));
}

TEST_F(AlSourceParams, LfeGetsTheFullGainOnFivePointOne) {
    // SetUp has already opened a stereo device, and Open overwrites both pointers without freeing,
    // so Close has to come first. TearDown closes the new pair.
    Close();
    Open(AL_FORMAT_51CHN16, 48000);
    ALsource_struct s;
    s.relative = 1;
    s.position[0] = 1;
    SourceParams p;
    ALu_CalcSourceParams(&s, context, device, 0.5f, &p, true);
    // The panning table holds 0 for the LFE speaker, so this gain cannot come from the table: it
    // is the full 0.5 whatever the direction.
    EXPECT_EQ(p.gains[3], 0.5f);
    EXPECT_EQ(p.gains[6], 0.0f);
    EXPECT_GT(p.gains[1], 0.0f);
}

}  // namespace
}  // namespace pwtest
