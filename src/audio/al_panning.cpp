/*
 * Works out how loud, and with what doppler ratio, one source is heard on each output channel.
 * ALC_InitPanning has to run first: it picks the layout for the device's format, lets the
 * configured text move speakers, and fills the table of speaker gains by direction.
 * ALu_CalcSourceParams then moves a source into listener space, derives distance, cone and doppler
 * factors there, and blends one table row with an even spread. Its index arithmetic is the inverse
 * of ALC_PanIndexAngle, so the two must change together.
 */
#include "audio/al_panning.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/al_interface.h"
#include "core/console.h"

namespace pwal {
namespace {

constexpr float kPi = 3.1415927f;

struct SpeakerName {
    int id;
    const char* shortName;
    const char* longName;
};
constexpr SpeakerName kSpeakerNames[] = {
    {kSpeakerFrontLeft, "fl", "front-left"},   {kSpeakerFrontRight, "fr", "front-right"},
    {kSpeakerFrontCenter, "fc", "front-center"}, {kSpeakerBackLeft, "bl", "back-left"},
    {kSpeakerBackRight, "br", "back-right"},   {kSpeakerBackCenter, "bc", "back-center"},
    {kSpeakerSideLeft, "sl", "side-left"},     {kSpeakerSideRight, "sr", "side-right"},
};

// `speakers` and `angles` hold `positioned` entries in rising angle order, in degrees with 0 ahead
// and positive to the right. `map` holds `channels` entries and turns an output channel into a
// speaker id. 5.1 has 6 channels but 5 positioned speakers, because the LFE has no direction and
// appears only in `map`.
struct Layout {
    int formats[3];
    int channels;
    int positioned;
    int speakers[8];
    int angles[8];
    int map[8];
};
constexpr Layout kLayouts[] = {
    {{AL_FORMAT_MONO8, AL_FORMAT_MONO16, AL_FORMAT_MONO_FLOAT32}, 1, 1, {2}, {0}, {2}},
    {{AL_FORMAT_STEREO8, AL_FORMAT_STEREO16, AL_FORMAT_STEREO_FLOAT32}, 2, 2, {0, 1}, {-90, 90}, {0, 1}},
    {{AL_FORMAT_QUAD8, AL_FORMAT_QUAD16, AL_FORMAT_QUAD32}, 4, 4, {4, 0, 1, 5}, {-135, -45, 45, 135}, {0, 1, 4, 5}},
    {{AL_FORMAT_51CHN8, AL_FORMAT_51CHN16, AL_FORMAT_51CHN32}, 6, 5, {4, 0, 2, 1, 5}, {-110, -30, 0, 30, 110},
     {0, 1, 2, 3, 4, 5}},
    {{AL_FORMAT_61CHN8, AL_FORMAT_61CHN16, AL_FORMAT_61CHN32}, 7, 6, {7, 0, 2, 1, 8, 6}, {-90, -30, 0, 30, 90, 180},
     {0, 1, 2, 3, 7, 8, 6}},
    {{AL_FORMAT_71CHN8, AL_FORMAT_71CHN16, AL_FORMAT_71CHN32}, 8, 7, {4, 7, 0, 2, 1, 8, 5},
     {-150, -90, -30, 0, 30, 90, 150}, {0, 1, 2, 3, 7, 8, 4, 5}},
};

// A zero vector stays zero instead of becoming NaN, which matters for a source whose direction was
// left at its default.
void Normalise(float v[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float Clamp(float d, float lo, float hi) { return std::fmin(std::fmax(d, lo), hi); }

}  // namespace

// Each quarter turn takes 128 indices, spaced by tangent rather than by equal angles. Index 64
// gives atan(64/64), 45 degrees; 128 gives 90; 256 gives -180; 384 gives -90. The result stays
// within -pi and pi, and no divisor reaches 0.
float ALC_PanIndexAngle(int i) {
    if (i < 128) return std::atan(static_cast<float>(i) / static_cast<float>(128 - i));
    if (i < 256) return std::atan(static_cast<float>(i - 128) / static_cast<float>(256 - i)) + kPi / 2;
    if (i < 384) return std::atan(static_cast<float>(i - 256) / static_cast<float>(384 - i)) - kPi;
    return std::atan(static_cast<float>(i - 384) / static_cast<float>(512 - i)) - kPi / 2;
}

// Reads items such as "fl=-40, fr=40". A bad item is logged and skipped, and the items after it
// still apply.
void ALC_ParseSpeakerLayout(const char* key, const char* layout, int* angles, int* speakers, int count) {
    if (layout && *layout) {
        const char* p = layout;
        while (*p) {
            while (*p == ' ' || *p == '\t' || *p == ',') ++p;
            if (!*p) break;
            const char* nameStart = p;
            while (*p && *p != '=' && *p != ',' && *p != ' ' && *p != '\t') ++p;
            char name[64];
            size_t len = static_cast<size_t>(p - nameStart);
            // A longer name is cut to 63 characters, still longer than the known names, so it ends
            // up reported as unknown.
            if (len >= sizeof name) len = sizeof name - 1;
            std::memcpy(name, nameStart, len);
            name[len] = 0;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p != '=') {
                // No angle: the item ends at the next comma.
                while (*p && *p != ',') ++p;
                g_ErrorConsole->Output("Unknown speaker for %s: \"%s\"\n", key, name);
                continue;
            }
            ++p;
            while (*p == ' ' || *p == '\t') ++p;
            char* end = nullptr;
            const long angle = std::strtol(p, &end, 10);
            p = end ? end : p;
            while (*p && *p != ',') ++p;
            int id = -1;
            for (const SpeakerName& s : kSpeakerNames)
                if (std::strcmp(name, s.shortName) == 0 || std::strcmp(name, s.longName) == 0) id = s.id;
            if (id < 0) {
                g_ErrorConsole->Output("Unknown speaker for %s: \"%s\"\n", key, name);
                continue;
            }
            if (angle < -180 || angle > 180) {
                g_ErrorConsole->Output("Invalid angle for speaker \"%s\": %ld\n", name, angle);
                continue;
            }
            // A known speaker that this layout lacks, such as "sl" on stereo, is passed over
            // without a message.
            for (int i = 0; i < count; ++i)
                if (speakers[i] == id) angles[i] = static_cast<int>(angle);
        }
    }
    // ALC_InitPanning searches neighbouring pairs for the one around a direction, so angles must
    // rise again after the text has moved them; both arrays swap together to keep each angle with
    // its speaker.
    for (int i = 0; i < count; ++i) {
        int min = i;
        for (int j = i + 1; j < count; ++j)
            if (angles[j] < angles[min]) min = j;
        if (min != i) {
            std::swap(angles[i], angles[min]);
            std::swap(speakers[i], speakers[min]);
        }
    }
}

void ALC_InitPanning(ALCdevice_struct* device) {
    const Layout* layout = nullptr;
    for (const Layout& l : kLayouts)
        for (int f : l.formats)
            if (f == device->format) layout = &l;
    std::memset(device->panning, 0, sizeof device->panning);
    // An unknown format leaves the table all zero and the channel count and map as they were.
    if (!layout) return;
    device->channels = layout->channels;
    std::memset(device->channelMap, 0, sizeof device->channelMap);
    for (int i = 0; i < layout->channels; ++i) device->channelMap[i] = layout->map[i];
    int speakers[8];
    int angles[8];
    const int count = layout->positioned;
    for (int i = 0; i < count; ++i) {
        speakers[i] = layout->speakers[i];
        angles[i] = layout->angles[i];
    }
    const char* text = ALC_GetConfigValue(nullptr, "layout", "");
    (void)ALC_GetConfigValueBool(nullptr, "stereodup", 0);
    (void)ALC_GetConfigValueBool(nullptr, "scalemix", 0);
    ALC_ParseSpeakerLayout("layout", text, angles, speakers, count);
    float rad[8];
    for (int i = 0; i < count; ++i) rad[i] = static_cast<float>(angles[i]) * kPi / 180.0f;
    for (int i = 0; i < kPanTableSize; ++i) {
        float* gains = device->panning[i];
        // One speaker takes every direction at full gain. The wrap-around branch below would write
        // the cosine and then the sine into the same slot.
        if (count == 1) {
            gains[speakers[0]] = 1.0f;
            continue;
        }
        float t = ALC_PanIndexAngle(i);
        int k = 0;
        // Two speakers at equal angles form an empty interval that never matches, so the division
        // below cannot be by zero.
        for (; k < count - 1; ++k)
            if (rad[k] <= t && t < rad[k + 1]) break;
        if (k < count - 1) {
            // Maps the gap between two speakers onto a quarter circle, so the squares of both
            // gains add up to 1. On stereo (-90, 90), straight ahead gives a = 45 degrees and
            // 0.707 for each side.
            const float a = (t - rad[k]) * (kPi / 2) / (rad[k + 1] - rad[k]);
            gains[speakers[k]] = std::cos(a);
            gains[speakers[k + 1]] = std::sin(a);
        } else {
            const int last = count - 1;
            // The gap from the last speaker round the back to the first crosses the jump from 180
            // to -180 degrees, so directions below the first angle are raised by a full turn.
            if (t < rad[0]) t += 2 * kPi;
            const float a = (t - rad[last]) * (kPi / 2) / (rad[0] + 2 * kPi - rad[last]);
            gains[speakers[last]] = std::cos(a);
            gains[speakers[0]] = std::sin(a);
        }
    }
}

// Gain by distance d, reference r, maximum m and rolloff f. With r = 1, f = 1 and d = 4, the
// inverse and exponent models both give 0.25. A model not listed here gives 1.
float ALu_DistanceAttenuation(int model, float d, float r, float m, float f) {
    const bool clamped = model == AL_INVERSE_DISTANCE_CLAMPED || model == AL_LINEAR_DISTANCE_CLAMPED ||
                         model == AL_EXPONENT_DISTANCE_CLAMPED;
    if (clamped) {
        if (r > m) return 1.0f;
        d = Clamp(d, r, m);
    }
    switch (model) {
        case AL_INVERSE_DISTANCE:
        case AL_INVERSE_DISTANCE_CLAMPED: {
            const float den = r + f * (d - r);
            return r > 0.0f && den > 0.0f ? r / den : 1.0f;
        }
        case AL_LINEAR_DISTANCE:
        case AL_LINEAR_DISTANCE_CLAMPED:
            // With r = 1, m = 11, f = 1 and d = 6 this is 1 - 5/10 = 0.5. A rolloff above 1 can
            // take it below 0; the caller's minimum gain then applies.
            return m == r ? 1.0f : 1.0f - f * (std::fmin(d, m) - r) / (m - r);
        case AL_EXPONENT_DISTANCE:
        case AL_EXPONENT_DISTANCE_CLAMPED:
            return d > 0.0f && r > 0.0f ? std::pow(d / r, -f) : 1.0f;
        case AL_INVERSE_DISTANCE_FADE: {
            if (!(r < m && r > 0.0f)) return 1.0f;
            const float c = Clamp(d, r, m);
            const float k = r + f * (c - r);
            if (!(k > 0.0f)) return 1.0f;
            // The power term is 1 at the reference distance and 0 at the maximum, so the sound
            // fades out fully there. With r = 1, m = 10, f = 1 and d = 5.5 the result is about
            // 0.124.
            return (r / k) * std::pow((m - c) / (m - r), c / m);
        }
        case AL_EXPONENT_DISTANCE_FADE: {
            if (!(r < m && r > 0.0f)) return 1.0f;
            const float c = Clamp(d, r, m);
            return std::pow((m - c) / (m - r), c / m) * std::pow(c / r, -f);
        }
        default: return 1.0f;
    }
}

// Uses the `gain` argument and does not read the source's own gain field. A relative source is
// already in listener space, so it skips the transform and hears no listener velocity.
void ALu_CalcSourceParams(const ALsource_struct* s, const ALCcontext_struct* c, const ALCdevice_struct* device,
                          float gain, SourceParams* out, bool pan) {
    float pos[3] = {s->position[0], s->position[1], s->position[2]};
    float vel[3] = {s->velocity[0], s->velocity[1], s->velocity[2]};
    float dir[3] = {s->direction[0], s->direction[1], s->direction[2]};
    float lvel[3] = {0, 0, 0};
    if (!s->relative) {
        float n[3] = {c->listenerAt[0], c->listenerAt[1], c->listenerAt[2]};
        float v[3] = {c->listenerUp[0], c->listenerUp[1], c->listenerUp[2]};
        Normalise(n);
        Normalise(v);
        // Forward cross up gives the listener's right: (0,0,-1) and (0,1,0) give (1,0,0). Ahead is
        // therefore negative z after the transform.
        float u[3] = {n[1] * v[2] - n[2] * v[1], n[2] * v[0] - n[0] * v[2], n[0] * v[1] - n[1] * v[0]};
        Normalise(u);
        const float minusN[3] = {-n[0], -n[1], -n[2]};
        // Only the position is shifted; velocities and the direction are just turned.
        for (int i = 0; i < 3; ++i) pos[i] -= c->listenerPosition[i];
        auto toListener = [&](float w[3]) {
            const float x = Dot(w, u), y = Dot(w, v), z = Dot(w, minusN);
            w[0] = x;
            w[1] = y;
            w[2] = z;
        };
        toListener(pos);
        toListener(vel);
        toListener(dir);
        lvel[0] = c->listenerVelocity[0];
        lvel[1] = c->listenerVelocity[1];
        lvel[2] = c->listenerVelocity[2];
        toListener(lvel);
    }
    const float d = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
    float toListener[3] = {0, 0, 0};
    if (d > 0.0f)
        for (int i = 0; i < 3; ++i) toListener[i] = -pos[i] / d;
    const float r = s->referenceDistance;
    const float attenuation = ALu_DistanceAttenuation(s->distanceModel, d, r, s->maxDistance, s->rolloff);

    Normalise(dir);
    float coneGain = 1.0f;
    // acos gives at most 180 degrees, so the default cone angles of 360 leave the gain at 1.
    const float angle = std::acos(Dot(dir, toListener)) * 180.0f / kPi;
    const float inner = s->coneInner, outer = s->coneOuter;
    if (angle >= inner && angle <= outer) {
        // With inner 60, outer 120, outer gain 0.2 and an angle of 90 this gives 0.6. The test
        // avoids 0/0 when both angles are equal.
        if (outer > inner) coneGain = 1.0f + (angle - inner) / (outer - inner) * (s->coneOuterGain - 1.0f);
    } else if (angle > outer) {
        coneGain = s->coneOuterGain;
    }

    // The source's limits apply before the listener's gain, so the listener's volume can still go
    // below the source's minimum.
    float g = std::fmin(attenuation * gain * coneGain, s->maxGain);
    g = std::fmax(g, s->minGain) * c->listenerGain;

    const int channels = device->channels;
    for (float& x : out->gains) x = 0.0f;
    // Distance, cone and limits still count here, since g already holds them; only panning and
    // doppler are left out.
    if (s->nonSpatial) {
        for (int j = 0; j < channels && j < kMaxOutputChannels; ++j) out->gains[j] = g;
        out->doppler = 1.0f;
        return;
    }

    const float df = s->dopplerFactor * c->dopplerFactor;
    if (df == 0.0f) {
        out->doppler = 1.0f;
    } else {
        const float ss = c->speedOfSound * c->dopplerVelocity;
        const float limit = ss / df;
        auto limitVelocity = [&](float v) {
            // At the limit the divisor below would be 0. Stepping back by 1 leaves it at df.
            if (v >= limit) return limit - 1.0f;
            if (v <= -limit) return 1.0f - limit;
            return v;
        };
        const float vs = limitVelocity(Dot(vel, toListener));
        const float vl = limitVelocity(Dot(lvel, toListener));
        // Positive vs means the source approaches. With ss = 343.3, df = 1, vs = 34.33 and a still
        // listener the ratio is about 1.11.
        out->doppler = (ss - df * vl) / (ss - df * vs);
    }

    float x = pos[0], z = pos[2];
    // Inside the reference distance the vector stays shorter than 1, which lets the spread below
    // take over as the source nears the listener.
    const float divisor = std::fmax(d, r);
    if (divisor > 0.0f) {
        x /= divisor;
        z /= divisor;
    }
    const float re = -z, im = x;
    int p = 0;
    if (re != 0.0f || im != 0.0f)
        p = static_cast<int>(128.0f * std::fabs(im) / (std::fabs(re) + std::fabs(im)) + 0.5f);
    // The two folds pick the quadrant: directly right is 128, behind is 256, left is 512 - 128 =
    // 384. A source barely left of ahead can give 512, which the next step wraps to 0.
    if (re < 0.0f) p = 256 - p;
    if (im < 0.0f) p = 512 - p;
    p = ((p % kPanTableSize) + kPanTableSize) % kPanTableSize;
    const float radius = std::sqrt(x * x + z * z);
    // A source at the listener or straight overhead has radius 0 and gets 1/sqrt(channels)
    // everywhere, 0.707 on stereo.
    const float spread = (1.0f - radius) / std::sqrt(static_cast<float>(channels));
    for (int j = 0; j < channels && j < kMaxOutputChannels; ++j) {
        const int speaker = j < 8 ? device->channelMap[j] : 0;
        if (pan && speaker != kSpeakerLFE)
            out->gains[j] = (radius * device->panning[p][speaker] + spread) * g;
        else
            out->gains[j] = g;
    }
}

}  // namespace pwal
