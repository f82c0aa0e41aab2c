/*
 * Turns the text of a texture atlas and of a JSON skeleton export into records that posing and
 * drawing can index directly. The atlas is parsed first, because region and mesh attachments keep
 * plain pointers to its regions; it must therefore stay alive and unmoved as long as the skeleton
 * data is in use. Bones, slots, skins, events and animations are read in that order, since the
 * later ones look up names in the earlier ones and store indices. Both parsers build their result
 * aside and hand it over only on success; otherwise the caller gets an error text. The remaining
 * functions look records up by name, ease between keys and derive an attachment's corners and
 * texture coordinates.
 */
#include "gfx/skeleton_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/json_tokener.h"
#include "data/json_value.h"

// ---- atlas ----------------------------------------------------------------------------------

const SkAtlasRegion* SkAtlas::FindRegion(const std::string& name) const
{
    // A linear search in which the first of several equally named regions wins. The pointer leads
    // into the regions vector, so growing or replacing that vector invalidates it.
    for (const SkAtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

namespace {

// Bounds each integer ParseInt accepts, in both directions, so the sum of a position and a size is
// at most 131072 and fits an int.
constexpr int kMaxAtlasSide = 65536;
constexpr size_t kMaxItems = 1u << 20;  // bones, slots, keys, vertices: far beyond real files
constexpr double kMaxMagnitude = 1e30;  // of any number read: well inside a float's range

// Strips '\r' as well as blanks, so lines that end in "\r\n" parse like those that end in "\n".
std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// "key: a, b, c" into key and up to four trimmed values; false when the line has no ':'.
bool SplitEntry(const std::string& line, std::string* key, std::vector<std::string>* values)
{
    // The first colon splits the line, so a value may hold further colons but a key cannot.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    *key = Trim(line.substr(0, colon));
    values->clear();
    std::string rest = line.substr(colon + 1);
    size_t start = 0;
    // Values past the eighth are dropped. At least one value is stored even when nothing follows
    // the colon, so after a true return the callers may read the first value without a size check.
    while (values->size() < 8) {
        const size_t comma = rest.find(',', start);
        values->push_back(Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// A number read as an integer of [lo, hi]: whole and inside the range before it is converted
// (converting a value the integer cannot hold is undefined behaviour). False for NaN too.
bool WholeIn(double v, int64_t lo, int64_t hi, int64_t* out)
{
    // The range test is written negated because comparisons with NaN are false, which makes NaN
    // fail here too. For the range 0 to 10, 3.0 passes while 3.5, -1 and 11 do not.
    if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)) || v != std::floor(v)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

bool ParseInt(const std::string& s, int* out)
{
    // strtol reads an empty text as 0 and leaves the end pointer on the terminator, so without
    // this check a missing value would pass as zero.
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The whole text must be used up, so "12px" fails. A number too large for long comes back from
    // strtol as its limit and falls to the same range check.
    if (*end != '\0' || v < -kMaxAtlasSide || v > kMaxAtlasSide) return false;
    *out = static_cast<int>(v);
    return true;
}

// Returns false so that a check can report and leave in one statement; a null error pointer just
// drops the text.
bool Fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

}  // namespace

// Works as a small state machine over lines: the first line after a blank one names a page, a line
// without a colon starts a region, and a "key: values" line belongs to the current region, or to
// the page while it has none. The output is emptied at the start and filled only at the end, so a
// failed parse leaves an empty atlas.
bool SkAtlas_Parse(const char* text, size_t length, SkAtlas* out, std::string* error, SkPageSizeFn pageSize, void* user)
{
    *out = SkAtlas();
    std::vector<std::string> lines;
    {
        size_t start = 0;
        // Runs one step past the last character so that a final line without '\n' is still
        // collected. A text that does end in '\n' yields one extra empty line, which only closes
        // the page.
        for (size_t i = 0; i <= length; ++i) {
            if (i == length || text[i] == '\n') {
                lines.push_back(std::string(text + start, i - start));
                start = i + 1;
            }
        }
    }
    SkAtlas atlas;
    bool inPage = false;
    SkAtlasRegion* region = nullptr;
    std::string key;
    std::vector<std::string> v;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& raw = lines[n];
        const std::string line = Trim(raw);
        const std::string where = "atlas line " + std::to_string(n + 1) + ": ";
        // A blank line ends the page, so the next line with text is taken as a page name even if
        // it holds a colon.
        if (line.empty()) {
            inPage = false;
            region = nullptr;
            continue;
        }
        if (!inPage) {
            if (atlas.pages.size() >= 4096) return Fail(error, where + "too many pages");
            SkAtlasPage page;
            page.name = line;
            atlas.pages.push_back(page);
            inPage = true;
            region = nullptr;
            continue;
        }
        // Reading the first character is valid here: the trimmed line is not empty, so the raw one
        // is not either.
        const bool indented = raw[0] == ' ' || raw[0] == '\t';
        const bool entry = SplitEntry(line, &key, &v);
        if (!entry) {
            if (atlas.regions.size() >= kMaxItems) return Fail(error, where + "too many regions");
            SkAtlasRegion r;
            r.name = line;
            r.page = static_cast<int>(atlas.pages.size()) - 1;
            // -1 marks an original size that was not given; the last loop replaces it with the
            // packed size. Zero would not do as the mark, because a file may state it.
            r.originalWidth = r.originalHeight = -1;
            atlas.regions.push_back(r);
            // push_back may move the regions, so the pointer is taken anew after each one and no
            // pointer to an earlier region is used again.
            region = &atlas.regions.back();
            continue;
        }
        // Needs at least `count` values and ignores any beyond them. The array may be partly
        // written on failure, which is harmless because the callers then leave the parse.
        auto ints = [&](size_t count, int* a) {
            if (v.size() < count) return false;
            for (size_t i = 0; i < count; ++i)
                if (!ParseInt(v[i], &a[i])) return false;
            return true;
        };
        int a[4] = {};
        // Until the page has its first region, entries describe the page, so "size" here is the
        // page's size and further down the region's.
        if (!region || (!indented && key == "size" && region == nullptr)) {
            SkAtlasPage& page = atlas.pages.back();
            if (key == "size") {
                if (!ints(2, a) || a[0] < 0 || a[1] < 0) return Fail(error, where + "bad page size");
                page.width = a[0];
                page.height = a[1];
            }
            // format, filter, repeat, pma and scale change nothing we draw.
            continue;
        }
        if (key == "rotate") {
            // Only "true" and "90" mark a region as rotated.
            region->rotate = v[0] == "true" || v[0] == "90";
        } else if (key == "xy") {
            if (!ints(2, a)) return Fail(error, where + "bad xy");
            region->x = a[0];
            region->y = a[1];
        } else if (key == "size") {
            if (!ints(2, a) || a[0] < 0 || a[1] < 0) return Fail(error, where + "bad size");
            region->width = a[0];
            region->height = a[1];
        } else if (key == "bounds") {
            // Carries in one line what "xy" and "size" carry in two; the position may come
            // negative here and is checked against the page after all lines are read.
            if (!ints(4, a) || a[2] < 0 || a[3] < 0) return Fail(error, where + "bad bounds");
            region->x = a[0];
            region->y = a[1];
            region->width = a[2];
            region->height = a[3];
        } else if (key == "orig") {
            if (!ints(2, a) || a[0] < 0 || a[1] < 0) return Fail(error, where + "bad orig");
            region->originalWidth = a[0];
            region->originalHeight = a[1];
        } else if (key == "offset") {
            if (!ints(2, a)) return Fail(error, where + "bad offset");
            region->offsetX = static_cast<float>(a[0]);
            region->offsetY = static_cast<float>(a[1]);
        } else if (key == "offsets") {
            // The two offsets come first and the original size after them, the same data as
            // "offset" and "orig" together.
            if (!ints(4, a) || a[2] < 0 || a[3] < 0) return Fail(error, where + "bad offsets");
            region->offsetX = static_cast<float>(a[0]);
            region->offsetY = static_cast<float>(a[1]);
            region->originalWidth = a[2];
            region->originalHeight = a[3];
        }
        // index, split, pad and other keys: not used here.
    }
    for (size_t p = 0; p < atlas.pages.size(); ++p) {
        SkAtlasPage& page = atlas.pages[p];
        // The callback is asked only for pages whose text gave no usable size. If it is absent or
        // returns false the page stays without one, which is no error.
        if ((page.width <= 0 || page.height <= 0) && pageSize) {
            int w = 0, h = 0;
            if (pageSize(user, static_cast<int>(p), &w, &h)) {
                page.width = w;
                page.height = h;
            }
        }
    }
    for (SkAtlasRegion& r : atlas.regions) {
        // The index is valid because a region line is only recognised inside a page.
        const SkAtlasPage& page = atlas.pages[static_cast<size_t>(r.page)];
        if (r.originalWidth < 0) r.originalWidth = r.width;
        if (r.originalHeight < 0) r.originalHeight = r.height;
        // The box the region takes up on the page. A rotated region lies on its side: one 30 wide
        // and 50 tall covers 50 by 30 pixels there.
        const int w = r.rotate ? r.height : r.width, h = r.rotate ? r.width : r.height;
        if (page.width <= 0 || page.height <= 0) continue;  // coordinates stay 0: nothing drawn
        // Checked with the page-side size, so the texture coordinates below stay within 0 to 1.
        if (r.x < 0 || r.y < 0 || int64_t(r.x) + w > page.width || int64_t(r.y) + h > page.height)
            return Fail(error, "atlas region \"" + r.name + "\" lies outside its page");
        // On a page 256 wide, a region at x 64 that covers 32 pixels gets u = 64 / 256 = 0.25 and
        // u2 = 96 / 256 = 0.375.
        r.u = static_cast<float>(r.x) / static_cast<float>(page.width);
        r.v = static_cast<float>(r.y) / static_cast<float>(page.height);
        r.u2 = static_cast<float>(r.x + w) / static_cast<float>(page.width);
        r.v2 = static_cast<float>(r.y + h) / static_cast<float>(page.height);
    }
    if (atlas.pages.empty()) return Fail(error, "atlas has no page");
    *out = std::move(atlas);
    return true;
}

// ---- skeleton data --------------------------------------------------------------------------

const SkAttachment* SkSkin::Find(int slot, const std::string& name) const
{
    // Both the slot and the name must match, as different slots may use the same attachment name.
    // The skin keeps ownership of the result.
    for (const Entry& e : entries)
        if (e.slot == slot && e.attachment->name == name) return e.attachment.get();
    return nullptr;
}

int SkSkeletonData::FindBone(const std::string& name) const
{
    // Gives an index rather than a pointer, so the result stays right while the vector grows.
    // ReadBones relies on seeing only the bones added so far.
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == name) return static_cast<int>(i);
    return -1;
}

int SkSkeletonData::FindSlot(const std::string& name) const
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].name == name) return static_cast<int>(i);
    return -1;
}

const SkSkin* SkSkeletonData::FindSkin(const std::string& name) const
{
    // Skins are held through owning pointers, so the returned address survives growth of the list;
    // defaultSkin depends on this.
    for (const auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}

const SkAnimation* SkSkeletonData::FindAnimation(const std::string& name) const
{
    // Unlike a skin, an animation is stored in the vector itself, so the pointer is invalid once
    // another animation is added.
    for (const SkAnimation& a : animations)
        if (a.name == name) return &a;
    return nullptr;
}

int SkSkeletonData::FindEvent(const std::string& name) const
{
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].name == name) return static_cast<int>(i);
    return -1;
}

// Maps the fraction t of the way between two keys to the fraction of the change to apply. Kind 1
// holds the first key until t reaches 1, kind 0 returns t unchanged and unclamped, and other kinds
// follow the cubic curve.
float SkCurve::Apply(float t) const
{
    if (kind == 1) return t >= 1.0f ? 1.0f : 0.0f;
    // The form !(t > 0) sends NaN to 0 along with zero and negative values, so the search below
    // only sees t between 0 and 1.
    if (kind == 0 || !(t > 0)) return kind == 0 ? t : 0.0f;
    if (t >= 1) return 1.0f;
    // x(s) of the cubic through (0,0), (cx1,cy1), (cx2,cy2), (1,1) is monotonic for control x
    // values in [0, 1]; find s with x(s) = t by bisection, then y(s).
    auto bez = [](float p1, float p2, float s) {
        // The cubic's end points are 0 and 1, so the first term vanishes and the last is s cubed.
        // With p1 = 0, p2 = 1 and s = 0.5 the terms are 0, 0.375 and 0.125, which add up to 0.5.
        const float u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    float lo = 0, hi = 1, s = t;
    // Each round halves the interval, so 24 of them narrow it to about 6e-8, close to what a float
    // can tell apart near 1.
    for (int i = 0; i < 24; ++i) {
        s = (lo + hi) * 0.5f;
        if (bez(cx1, cx2, s) < t) lo = s;
        else hi = s;
    }
    // The y controls are not limited to 0..1, so the result may go below 0 or above 1 and
    // overshoot the key.
    return bez(cy1, cy2, (lo + hi) * 0.5f);
}

// Computes the four corners relative to the bone, and their texture coordinates, from the size,
// scale, rotation, position and region. The results are stored, so a change to one of these inputs
// shows only after another call.
void SkAttachment::UpdateRegion()
{
    const SkAtlasRegion* r = region;
    // The attachment's size describes the untrimmed image, so scaling is measured against the
    // original size. Without a region, or with an original size of zero, the attachment's own size
    // stands in.
    const float ow = r && r->originalWidth > 0 ? static_cast<float>(r->originalWidth) : width;
    const float oh = r && r->originalHeight > 0 ? static_cast<float>(r->originalHeight) : height;
    const float rw = r ? static_cast<float>(r->width) : width, rh = r ? static_cast<float>(r->height) : height;
    // A zero size gives scale 0 instead of a division by zero. With width 100, original width 50
    // and scaleX 1 the scale is 2.
    const float regionScaleX = ow != 0 ? width / ow * scaleX : 0.0f;
    const float regionScaleY = oh != 0 ? height / oh * scaleY : 0.0f;
    const float offX = r ? r->offsetX : 0.0f, offY = r ? r->offsetY : 0.0f;
    // Starts from the corner of the untrimmed image centred on the origin, then moves in by the
    // trimmed margin. Continuing with width 100 and scale 2, an offset of 5 gives -50 + 10 = -40,
    // and a packed width of 40 puts the far side at -40 + 80 = 40.
    const float localX = -width / 2 * scaleX + offX * regionScaleX;
    const float localY = -height / 2 * scaleY + offY * regionScaleY;
    const float localX2 = localX + rw * regionScaleX;
    const float localY2 = localY + rh * regionScaleY;
    const float rad = rotation * 3.14159265358979f / 180.0f;
    const float c = std::cos(rad), s = std::sin(rad);
    // The corners run around the quad: low x and low y, low x and high y, high x and high y, high
    // x and low y. The texture coordinates below must keep the same order.
    const float xs[4] = {localX, localX, localX2, localX2}, ys[4] = {localY, localY2, localY2, localY};
    for (int i = 0; i < 4; ++i) {
        offset[2 * i] = xs[i] * c - ys[i] * s + x;
        offset[2 * i + 1] = xs[i] * s + ys[i] * c + y;
    }
    const float u = r ? r->u : 0, v = r ? r->v : 0, u2 = r ? r->u2 : 1, v2 = r ? r->v2 : 1;
    // The low-y corners take v2 because v grows downwards on the page while local y grows upwards.
    // For a rotated region the same four pairs move on by one corner, which turns the picture back
    // upright.
    if (r && r->rotate) {
        const float t[8] = {u2, v2, u, v2, u, v, u2, v};
        std::memcpy(uvs4, t, sizeof t);
    } else {
        const float t[8] = {u, v2, u, v, u2, v, u2, v2};
        std::memcpy(uvs4, t, sizeof t);
    }
}

namespace {

// Reading of one JSON tree into a staging record; the first failure wins and stops the read.
class Reader {
public:
    // Keeps the atlas by reference and the error by pointer, so both must outlive the reader. The
    // attachments it makes hold pointers into the same atlas.
    Reader(const SkAtlas& atlas, std::string* error) : atlas_(atlas), error_(error) {}

    std::unique_ptr<SkSkeletonData> Read(JsonValue* root);
    // Names, separated by commas, the kinds of content that were passed over; a kind met several
    // times is listed several times.
    std::string skipped;

private:
    // Later failures often follow from the first, so only the first text is kept. Once cleared,
    // ok_ is not set again, which stops the loops that test it.
    bool Fail(const std::string& text)
    {
        if (error_ && ok_) *error_ = text;
        ok_ = false;
        return false;
    }
    // Records content that is left out without failing the read.
    void Skip(const char* what)
    {
        if (!skipped.empty()) skipped += ", ";
        skipped += what;
    }
    static bool IsNumber(JsonValue* v) { return v && (v->type == JSON_TYPE_DOUBLE || v->type == JSON_TYPE_INT); }
    // A missing key yields the default. A wrong type or range also yields it but clears ok_, so
    // callers may read many fields in a row and test ok_ once afterwards.
    float Num(JsonValue* obj, const char* key, float def)
    {
        JsonValue* v = JSON_ObjectGet(obj, key);
        if (!v) return def;
        if (!IsNumber(v)) {
            Fail(std::string("\"") + key + "\" is not a number");
            return def;
        }
        const double d = JSON_GetDouble(v);
        if (!std::isfinite(d) || std::fabs(d) > kMaxMagnitude) {
            Fail(std::string("\"") + key + "\" is out of range");
            return def;
        }
        return static_cast<float>(d);
    }
    // An "int" field: a number an int32 holds (a fraction is cut, as the field's type says).
    bool Int32(JsonValue* obj, int32_t* out, int32_t def)
    {
        JsonValue* v = JSON_ObjectGet(obj, "int");
        if (!v) {
            *out = def;
            return true;
        }
        if (!IsNumber(v)) return Fail("\"int\" is not a number");
        const double d = JSON_GetDouble(v);
        // Both limits are exact in a double, so a value that passes can be converted. The negated
        // form refuses NaN, and 2.9 passes and becomes 2.
        if (!(d >= INT32_MIN && d <= INT32_MAX)) return Fail("\"int\" is out of range");
        *out = static_cast<int32_t>(d);
        return true;
    }
    // A missing key and a JSON null both give the default; an attachment key whose name is null
    // therefore reads as the empty name. The default must not be null.
    std::string Str(JsonValue* obj, const char* key, const char* def)
    {
        JsonValue* v = JSON_ObjectGet(obj, key);
        if (!v || v->type == JSON_TYPE_NULL) return def;
        if (v->type != JSON_TYPE_STRING) {
            Fail(std::string("\"") + key + "\" is not a text");
            return def;
        }
        return v->o.string;
    }
    // Takes two hexadecimal digits per channel, with alpha last, and ignores digits past those
    // needed. "ff8000ff" gives 1, 128 / 255 = about 0.502, 0 and 1. Without alpha the alpha
    // already in `out` is kept.
    bool Colour(const std::string& hex, SkColour* out, bool alpha)
    {
        const size_t need = alpha ? 8 : 6;
        if (hex.size() < need) return Fail("colour \"" + hex + "\" is too short");
        float c[4] = {1, 1, 1, 1};
        for (size_t i = 0; i < need / 2; ++i) {
            char part[3] = {hex[2 * i], hex[2 * i + 1], 0};
            char* end = nullptr;
            const long b = std::strtol(part, &end, 16);
            if (*end != 0) return Fail("colour \"" + hex + "\" is not hexadecimal");
            c[i] = static_cast<float>(b) / 255.0f;
        }
        *out = SkColour{c[0], c[1], c[2], alpha ? c[3] : out->a};
        return true;
    }
    bool Floats(JsonValue* arr, std::vector<float>* out)
    {
        const int32_t n = JSON_ArrayLength(arr);
        // Bounds the length before memory is set aside for it.
        if (n < 0 || static_cast<size_t>(n) > kMaxItems) return Fail("array too long");
        out->resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            JsonValue* e = JSON_ArrayGetItem(arr, i);
            if (!IsNumber(e) || !std::isfinite(JSON_GetDouble(e))) return Fail("array element is not a number");
            // Past a float's range the conversion is undefined: the bound of Num.
            if (std::fabs(JSON_GetDouble(e)) > kMaxMagnitude) return Fail("array element is out of range");
            (*out)[static_cast<size_t>(i)] = static_cast<float>(JSON_GetDouble(e));
        }
        return true;
    }
    bool ReadBones(JsonValue* arr, SkSkeletonData* d);
    bool ReadSlots(JsonValue* arr, SkSkeletonData* d);
    bool ReadSkins(JsonValue* skins, SkSkeletonData* d);
    bool ReadSkin(const std::string& name, JsonValue* attachments, SkSkeletonData* d);
    std::unique_ptr<SkAttachment> ReadAttachment(const std::string& key, JsonValue* a, SkSkeletonData* d);
    bool ReadVertices(JsonValue* a, int points, SkSkeletonData* d, SkAttachment* att);
    bool ReadEvents(JsonValue* obj, SkSkeletonData* d);
    bool ReadAnimation(const std::string& name, JsonValue* a, SkSkeletonData* d);
    bool ReadCurve(JsonValue* key, SkCurve* curve);
    bool ReadKeys(JsonValue* keys, SkTimeline* t, const char* const* fields, const float* defaults, int stride,
                  float* duration);

    const SkAtlas& atlas_;
    std::string* error_;
    // Turns false at the first failure. Num and Str report only through it, so the functions that
    // call them end by returning it or testing it.
    bool ok_ = true;
};

// Fills the bones so that a parent has a lower index than its children; walking the list from the
// front thus meets a bone's parent before the bone itself.
bool Reader::ReadBones(JsonValue* arr, SkSkeletonData* d)
{
    if (arr && arr->type != JSON_TYPE_ARRAY) return Fail("\"bones\" is not an array");
    const int32_t n = JSON_ArrayLength(arr);
    // A negative length becomes a huge number in this conversion and is refused as well.
    if (static_cast<size_t>(n) > kMaxItems) return Fail("too many bones");
    // The position in this table is cast to SkTransformMode, so its order must match the
    // enumeration.
    static const char* const kModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                         "noScaleOrReflection"};
    for (int32_t i = 0; i < n && ok_; ++i) {
        JsonValue* b = JSON_ArrayGetItem(arr, i);
        if (JSON_GetType(b) != JSON_TYPE_OBJECT) return Fail("bone " + std::to_string(i) + " is not an object");
        SkBoneData bone;
        bone.name = Str(b, "name", "");
        if (bone.name.empty()) return Fail("bone " + std::to_string(i) + " has no name");
        // Other records refer to bones by name and the lookup returns the first match, so a second
        // bone of the same name could never be reached.
        if (d->FindBone(bone.name) >= 0) return Fail("bone \"" + bone.name + "\" is named twice");
        const std::string parent = Str(b, "parent", "");
        if (!parent.empty()) {
            // The bone itself is not in the list yet, so it cannot name itself or a later bone,
            // and no cycle can form. The first bone cannot name a parent at all and is the single
            // root.
            bone.parent = d->FindBone(parent);
            if (bone.parent < 0) return Fail("bone \"" + bone.name + "\": unknown parent \"" + parent + "\"");
        } else if (i > 0) {
            return Fail("bone \"" + bone.name + "\" has no parent (only the first bone is the root)");
        }
        bone.length = Num(b, "length", 0);
        bone.x = Num(b, "x", 0);
        bone.y = Num(b, "y", 0);
        bone.rotation = Num(b, "rotation", 0);
        bone.scaleX = Num(b, "scaleX", 1);
        bone.scaleY = Num(b, "scaleY", 1);
        bone.shearX = Num(b, "shearX", 0);
        bone.shearY = Num(b, "shearY", 0);
        const std::string mode = Str(b, "transform", "normal");
        bool found = false;
        for (int m = 0; m < 5; ++m)
            if (mode == kModes[m]) bone.transform = static_cast<SkTransformMode>(m), found = true;
        if (!found) return Fail("bone \"" + bone.name + "\": unknown transform \"" + mode + "\"");
        d->bones.push_back(std::move(bone));
    }
    if (d->bones.empty() && ok_) return Fail("the skeleton has no bone");
    return ok_;
}

// Needs the bones to be read already. A slot's place in the list is its index for skins and
// timelines and its place in the unchanged draw order.
bool Reader::ReadSlots(JsonValue* arr, SkSkeletonData* d)
{
    if (!arr) return true;
    if (arr->type != JSON_TYPE_ARRAY) return Fail("\"slots\" is not an array");
    const int32_t n = JSON_ArrayLength(arr);
    if (static_cast<size_t>(n) > kMaxItems) return Fail("too many slots");
    // The position in this table is cast to SkBlendMode, so the two orders must match.
    static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
    for (int32_t i = 0; i < n && ok_; ++i) {
        JsonValue* s = JSON_ArrayGetItem(arr, i);
        if (JSON_GetType(s) != JSON_TYPE_OBJECT) return Fail("slot " + std::to_string(i) + " is not an object");
        SkSlotData slot;
        slot.name = Str(s, "name", "");
        if (slot.name.empty()) return Fail("slot " + std::to_string(i) + " has no name");
        if (d->FindSlot(slot.name) >= 0) return Fail("slot \"" + slot.name + "\" is named twice");
        const std::string bone = Str(s, "bone", "");
        slot.bone = d->FindBone(bone);
        if (slot.bone < 0) return Fail("slot \"" + slot.name + "\": unknown bone \"" + bone + "\"");
        const std::string colour = Str(s, "color", "");
        if (!colour.empty() && !Colour(colour, &slot.colour, true)) return false;
        const std::string dark = Str(s, "dark", "");
        if (!dark.empty()) {
            if (!Colour(dark, &slot.dark, false)) return false;
            slot.hasDark = true;
        }
        // Only the name is kept here, because the skins are read later; Read checks it once they
        // are there.
        slot.attachment = Str(s, "attachment", "");
        const std::string blend = Str(s, "blend", "normal");
        bool found = false;
        for (int m = 0; m < 4; ++m)
            if (blend == kBlends[m]) slot.blend = static_cast<SkBlendMode>(m), found = true;
        if (!found) return Fail("slot \"" + slot.name + "\": unknown blend \"" + blend + "\"");
        d->slots.push_back(std::move(slot));
    }
    return ok_;
}

// The length of the array tells the two layouts apart: exactly two numbers per point means plain x
// and y pairs. A weighted point takes at least five numbers, so a valid weighted list cannot be
// mistaken for a plain one.
bool Reader::ReadVertices(JsonValue* a, int points, SkSkeletonData* d, SkAttachment* att)
{
    std::vector<float> raw;
    JsonValue* vs = JSON_ObjectGet(a, "vertices");
    if (JSON_GetType(vs) != JSON_TYPE_ARRAY) return Fail("attachment \"" + att->name + "\" has no vertices");
    if (!Floats(vs, &raw)) return false;
    if (points < 0 || static_cast<size_t>(points) > kMaxItems / 2)
        return Fail("attachment \"" + att->name + "\": bad vertex count");
    // Two coordinates per point come out of posing, whatever the number of weights stored for it.
    att->worldCount = points * 2;
    if (raw.size() == static_cast<size_t>(points) * 2) {
        att->vertices = std::move(raw);
        return true;
    }
    // Weighted: per point a bone count, then that many {bone, x, y, weight}.
    att->weighted = true;
    size_t i = 0;
    for (int p = 0; p < points; ++p) {
        if (i >= raw.size()) return Fail("attachment \"" + att->name + "\": weighted vertices end early");
        // A point written 2, 0, 10, 0, 0.5, 1, -4, 0, 0.5 hangs on bones 0 and 1 with weight 0.5
        // each. It adds 2, 0, 1 to bones and 10, 0, 0.5, -4, 0, 0.5 to vertices.
        const float countF = raw[i++];
        int64_t count = 0;
        // The upper limit is the number of whole groups of four still left, so the inner loop
        // cannot read past the end. With fewer than four numbers left the limit is 0 and even a
        // count of 1 fails.
        if (!WholeIn(countF, 1, static_cast<int64_t>((raw.size() - i) / 4), &count))
            return Fail("attachment \"" + att->name + "\": bad bone count in weighted vertices");
        att->bones.push_back(static_cast<int>(count));
        for (int64_t k = 0; k < count; ++k) {
            int64_t bone = 0;
            // Checked here so that posing can index the bones with the stored value directly.
            if (!WholeIn(raw[i], 0, static_cast<int64_t>(d->bones.size()) - 1, &bone))
                return Fail("attachment \"" + att->name + "\": bone index past the bones");
            att->bones.push_back(static_cast<int>(bone));
            att->vertices.push_back(raw[i + 1]);
            att->vertices.push_back(raw[i + 2]);
            att->vertices.push_back(raw[i + 3]);
            i += 4;
        }
    }
    // Numbers left over mean that the point count and the array disagree.
    if (i != raw.size()) return Fail("attachment \"" + att->name + "\": weighted vertices do not match the count");
    return true;
}

// Returns null both for a failure and for a kind that is passed over; only ok_ tells the two
// apart, so the caller must test it first.
std::unique_ptr<SkAttachment> Reader::ReadAttachment(const std::string& key, JsonValue* a, SkSkeletonData* d)
{
    auto att = std::make_unique<SkAttachment>();
    att->name = Str(a, "name", key.c_str());
    const std::string type = Str(a, "type", "region");
    const std::string colour = Str(a, "color", "");
    if (!colour.empty() && !Colour(colour, &att->colour, true)) return nullptr;
    // The path falls back to the "name" field and that to the skin's key. It is resolved here,
    // before ReadSkin replaces the name with the key.
    const std::string path = Str(a, "path", att->name.c_str());
    if (type == "region") {
        att->type = SkAttachmentType::Region;
        // The pointer leads into the atlas's own region list; nothing is copied.
        att->region = atlas_.FindRegion(path);
        if (!att->region) return Fail("region attachment \"" + att->name + "\": no atlas region \"" + path + "\""), nullptr;
        att->x = Num(a, "x", 0);
        att->y = Num(a, "y", 0);
        att->rotation = Num(a, "rotation", 0);
        att->scaleX = Num(a, "scaleX", 1);
        att->scaleY = Num(a, "scaleY", 1);
        att->width = Num(a, "width", 32);
        att->height = Num(a, "height", 32);
        // Must come after the fields above are set, since the corners are computed from them.
        att->UpdateRegion();
    } else if (type == "mesh") {
        att->type = SkAttachmentType::Mesh;
        att->region = atlas_.FindRegion(path);
        if (!att->region) return Fail("mesh attachment \"" + att->name + "\": no atlas region \"" + path + "\""), nullptr;
        std::vector<float> uvs;
        JsonValue* u = JSON_ObjectGet(a, "uvs");
        // Six values are three points, the least that form a triangle. If Floats has already
        // reported a cause, its text stays and this one is dropped.
        if (JSON_GetType(u) != JSON_TYPE_ARRAY || !Floats(u, &uvs) || uvs.size() % 2 != 0 || uvs.size() < 6)
            return Fail("mesh attachment \"" + att->name + "\": bad uvs"), nullptr;
        const int points = static_cast<int>(uvs.size() / 2);
        // Triangles store their indices in 16 bits, and the largest index is one less than the
        // number of points.
        if (points > 65535) return Fail("mesh attachment \"" + att->name + "\": too many vertices"), nullptr;
        if (!ReadVertices(a, points, d, att.get())) return nullptr;
        std::vector<float> tris;
        JsonValue* t = JSON_ObjectGet(a, "triangles");
        if (JSON_GetType(t) != JSON_TYPE_ARRAY || !Floats(t, &tris) || tris.size() % 3 != 0)
            return Fail("mesh attachment \"" + att->name + "\": bad triangles"), nullptr;
        for (float f : tris) {
            int64_t idx = 0;
            // The indices arrive as floats, which hold whole numbers of this size exactly.
            // Refusing those past the last point keeps later vertex lookups in range.
            if (!WholeIn(f, 0, points - 1, &idx))
                return Fail("mesh attachment \"" + att->name + "\": triangle index past the vertices"), nullptr;
            att->triangles.push_back(static_cast<uint16_t>(idx));
        }
        // Mesh coordinates are relative to the region; map them onto the page.
        const SkAtlasRegion* r = att->region;
        att->uvs.resize(uvs.size());
        for (size_t i = 0; i < uvs.size(); i += 2) {
            // For a region lying on its side, the mesh's vertical coordinate runs along the page's
            // u and the horizontal one backwards along v. The mesh point (0, 0) lands on (u, v2)
            // and (1, 0) on (u, v), as in UpdateRegion.
            if (r->rotate) {
                att->uvs[i] = r->u + uvs[i + 1] * (r->u2 - r->u);
                att->uvs[i + 1] = r->v + (1 - uvs[i]) * (r->v2 - r->v);
            } else {
                att->uvs[i] = r->u + uvs[i] * (r->u2 - r->u);
                att->uvs[i + 1] = r->v + uvs[i + 1] * (r->v2 - r->v);
            }
        }
    } else if (type == "boundingbox" || type == "clipping") {
        att->type = type == "clipping" ? SkAttachmentType::Clipping : SkAttachmentType::BoundingBox;
        // The default of -1 makes a missing count fail the check below.
        const float count = Num(a, "vertexCount", -1);
        if (count < 3 || count > 65535 || count != std::floor(count))
            return Fail("attachment \"" + att->name + "\": bad vertexCount"), nullptr;
        if (!ReadVertices(a, static_cast<int>(count), d, att.get())) return nullptr;
        if (att->type == SkAttachmentType::Clipping) {
            const std::string end = Str(a, "end", "");
            // -1 stands for a clipping attachment that names no end slot. A name that is given
            // must match a slot, so the slots have to be read before the skins.
            att->endSlot = end.empty() ? -1 : d->FindSlot(end);
            if (!end.empty() && att->endSlot < 0)
                return Fail("clipping attachment \"" + att->name + "\": unknown end slot \"" + end + "\""), nullptr;
        }
    } else if (type == "linkedmesh" || type == "path" || type == "point") {
        Skip("path, point and linked-mesh attachments");
        return nullptr;
    } else {
        return Fail("attachment \"" + att->name + "\": unknown type \"" + type + "\""), nullptr;
    }
    // A bad number in one of the Num calls above has only cleared ok_; here it becomes a null
    // result.
    return ok_ ? std::move(att) : nullptr;
}

bool Reader::ReadSkin(const std::string& name, JsonValue* attachments, SkSkeletonData* d)
{
    if (d->FindSkin(name)) return Fail("skin \"" + name + "\" is named twice");
    auto skin = std::make_unique<SkSkin>();
    skin->name = name;
    if (attachments && attachments->type != JSON_TYPE_OBJECT) return Fail("skin \"" + name + "\" is not an object");
    if (JsonTable* slots = JSON_GetObjectTable(attachments)) {
        for (JsonTableEntry* e = slots->head; e && ok_; e = e->next) {
            const std::string slotName = static_cast<const char*>(e->key);
            // Skins refer to slots by name; storing the index lets Find compare numbers.
            const int slot = d->FindSlot(slotName);
            if (slot < 0) return Fail("skin \"" + name + "\": unknown slot \"" + slotName + "\"");
            JsonValue* atts = static_cast<JsonValue*>(const_cast<void*>(e->value));
            JsonTable* table = JSON_GetObjectTable(atts);
            if (!table) return Fail("skin \"" + name + "\": slot \"" + slotName + "\" is not an object");
            for (JsonTableEntry* ae = table->head; ae && ok_; ae = ae->next) {
                JsonValue* a = static_cast<JsonValue*>(const_cast<void*>(ae->value));
                if (JSON_GetType(a) != JSON_TYPE_OBJECT) return Fail("skin \"" + name + "\": attachment is not an object");
                std::unique_ptr<SkAttachment> att = ReadAttachment(static_cast<const char*>(ae->key), a, d);
                // Comes before the null test, because a null attachment with ok_ still true means
                // only that its kind is passed over.
                if (!ok_) return false;
                if (!att) continue;  // skipped kind
                // Keyed by the skin's entry name, as slots and timelines name it.
                att->name = static_cast<const char*>(ae->key);
                if (skin->entries.size() >= kMaxItems) return Fail("too many attachments");
                skin->entries.push_back({slot, std::move(att)});
            }
        }
    }
    d->skins.push_back(std::move(skin));
    return ok_;
}

// Accepts both layouts of the skins: an array of objects that carry a name, and an object whose
// keys are the names.
bool Reader::ReadSkins(JsonValue* skins, SkSkeletonData* d)
{
    if (!skins) return true;
    if (skins->type == JSON_TYPE_ARRAY) {
        for (int32_t i = 0; i < JSON_ArrayLength(skins) && ok_; ++i) {
            JsonValue* s = JSON_ArrayGetItem(skins, i);
            if (JSON_GetType(s) != JSON_TYPE_OBJECT) return Fail("skin " + std::to_string(i) + " is not an object");
            // Only the constraints are passed over; the skin's attachments are still read.
            if (JSON_ObjectGet(s, "bones") || JSON_ObjectGet(s, "ik") || JSON_ObjectGet(s, "transform") ||
                JSON_ObjectGet(s, "path"))
                Skip("skin constraints");
            if (!ReadSkin(Str(s, "name", ""), JSON_ObjectGet(s, "attachments"), d)) return false;
        }
    } else if (JsonTable* t = JSON_GetObjectTable(skins)) {
        for (JsonTableEntry* e = t->head; e && ok_; e = e->next)
            if (!ReadSkin(static_cast<const char*>(e->key), static_cast<JsonValue*>(const_cast<void*>(e->value)), d))
                return false;
    } else {
        return Fail("\"skins\" is neither an array nor an object");
    }
    // Stays null when no skin bears this name, so users of defaultSkin must test it.
    d->defaultSkin = d->FindSkin("default");
    return ok_;
}

bool Reader::ReadEvents(JsonValue* obj, SkSkeletonData* d)
{
    if (!obj) return true;
    JsonTable* t = JSON_GetObjectTable(obj);
    if (!t) return Fail("\"events\" is not an object");
    for (JsonTableEntry* e = t->head; e && ok_; e = e->next) {
        JsonValue* v = static_cast<JsonValue*>(const_cast<void*>(e->value));
        if (JSON_GetType(v) != JSON_TYPE_OBJECT) return Fail("event is not an object");
        SkEventData ev;
        ev.name = static_cast<const char*>(e->key);
        // These values serve as defaults for the animation keys that fire the event, so events
        // must be read before animations.
        if (!Int32(v, &ev.intValue, 0)) return false;
        ev.floatValue = Num(v, "float", 0);
        ev.stringValue = Str(v, "string", "");
        d->events.push_back(std::move(ev));
    }
    return ok_;
}

// Understands four forms: no curve, a name, an array of numbers, and a number with c2 to c4 beside
// it. With none or "linear" the curve stays as constructed.
bool Reader::ReadCurve(JsonValue* key, SkCurve* curve)
{
    JsonValue* c = JSON_ObjectGet(key, "curve");
    if (!c) return true;
    if (c->type == JSON_TYPE_STRING) {
        if (std::strcmp(c->o.string, "stepped") == 0) curve->kind = 1;
        else if (std::strcmp(c->o.string, "linear") != 0) return Fail(std::string("unknown curve \"") + c->o.string + "\"");
        return true;
    }
    float v[4];
    if (c->type == JSON_TYPE_ARRAY) {
        std::vector<float> f;
        if (!Floats(c, &f) || f.size() < 4) return Fail("a curve array needs four numbers");
        for (int i = 0; i < 4; ++i) v[i] = f[static_cast<size_t>(i)];
    } else if (IsNumber(c)) {
        // Absent companions default to 0, 1 and 1, so "curve": 0.25 alone gives the control points
        // (0.25, 0) and (1, 1).
        v[0] = Num(key, "curve", 0);
        if (!ok_) return false;
        v[1] = Num(key, "c2", 0);
        v[2] = Num(key, "c3", 1);
        v[3] = Num(key, "c4", 1);
    } else {
        return Fail("bad curve");
    }
    // SkCurve::Apply finds its point by halving, which needs x to rise along the curve, and x
    // controls within 0..1 ensure that. The y controls need only be finite.
    if (!(v[0] >= 0 && v[0] <= 1 && v[2] >= 0 && v[2] <= 1) || !std::isfinite(v[1]) || !std::isfinite(v[3]))
        return Fail("curve control x values must lie in 0..1");
    curve->kind = 2;
    curve->cx1 = v[0];
    curve->cy1 = v[1];
    curve->cx2 = v[2];
    curve->cy2 = v[3];
    return true;
}

// Keys with a "time" (default 0) each, sorted; `fields` read as numbers with `defaults`.
bool Reader::ReadKeys(JsonValue* keys, SkTimeline* t, const char* const* fields, const float* defaults, int stride,
                      float* duration)
{
    // Fills times, values and curves side by side: key i has times[i], curves[i] and the `stride`
    // values from i * stride on. Callers with other data pass stride 0 and null fields and append
    // their own lists, which must keep one entry per key. `duration` only grows, so one variable
    // can gather the maximum over several timelines.
    if (JSON_GetType(keys) != JSON_TYPE_ARRAY) return Fail("a timeline is not an array");
    const int32_t n = JSON_ArrayLength(keys);
    if (static_cast<size_t>(n) > kMaxItems) return Fail("too many keys");
    t->stride = stride;
    for (int32_t i = 0; i < n && ok_; ++i) {
        JsonValue* k = JSON_ArrayGetItem(keys, i);
        if (JSON_GetType(k) != JSON_TYPE_OBJECT) return Fail("a key is not an object");
        const float time = Num(k, "time", 0);
        if (time < 0) return Fail("a key has a negative time");
        // Equal times are allowed; only a step backwards fails, so the keys can be searched in
        // order of time.
        if (!t->times.empty() && time < t->times.back()) return Fail("keys are not sorted by time");
        t->times.push_back(time);
        *duration = std::max(*duration, time);
        for (int s = 0; s < stride; ++s) t->values.push_back(Num(k, fields[s], defaults[s]));
        SkCurve curve;
        if (!ReadCurve(k, &curve)) return false;
        t->curves.push_back(curve);
    }
    return ok_;
}

// Turns each bone, slot, event and draw-order track into one timeline that refers to its target by
// index. The animation joins the list only after all its tracks have been read.
bool Reader::ReadAnimation(const std::string& name, JsonValue* a, SkSkeletonData* d)
{
    if (JSON_GetType(a) != JSON_TYPE_OBJECT) return Fail("animation \"" + name + "\" is not an object");
    if (d->FindAnimation(name)) return Fail("animation \"" + name + "\" is named twice");
    SkAnimation anim;
    anim.name = name;
    float duration = 0;
    if (JsonTable* bones = JSON_GetObjectTable(JSON_ObjectGet(a, "bones"))) {
        for (JsonTableEntry* e = bones->head; e && ok_; e = e->next) {
            const std::string boneName = static_cast<const char*>(e->key);
            const int bone = d->FindBone(boneName);
            if (bone < 0) return Fail("animation \"" + name + "\": unknown bone \"" + boneName + "\"");
            JsonTable* tls = JSON_GetObjectTable(static_cast<JsonValue*>(const_cast<void*>(e->value)));
            if (!tls) return Fail("animation \"" + name + "\": bone timelines are not an object");
            for (JsonTableEntry* te = tls->head; te && ok_; te = te->next) {
                const std::string kind = static_cast<const char*>(te->key);
                JsonValue* keys = static_cast<JsonValue*>(const_cast<void*>(te->value));
                SkTimeline t;
                t.target = bone;
                static const char* const kAngle[] = {"angle"};
                static const char* const kXY[] = {"x", "y"};
                static const float kZero[] = {0, 0}, kOne[] = {1, 1};
                if (kind == "rotate") {
                    t.type = SkTimelineType::Rotate;
                    // Newer exports name the angle "value".
                    JsonValue* first = JSON_ArrayGetItem(keys, 0);
                    static const char* const kValue[] = {"value"};
                    // The first key alone decides which field name is used for the whole timeline;
                    // if it has neither field, the angle is read under its older name and defaults
                    // to 0.
                    const bool value = first && JSON_ObjectGet(first, "value") && !JSON_ObjectGet(first, "angle");
                    if (!ReadKeys(keys, &t, value ? kValue : kAngle, kZero, 1, &duration)) return false;
                } else if (kind == "translate" || kind == "scale" || kind == "shear") {
                    t.type = kind == "translate" ? SkTimelineType::Translate
                             : kind == "scale"   ? SkTimelineType::Scale
                                                 : SkTimelineType::Shear;
                    // A missing scale factor means unscaled and so defaults to 1, while a missing
                    // shift or shear defaults to 0.
                    if (!ReadKeys(keys, &t, kXY, kind == "scale" ? kOne : kZero, 2, &duration)) return false;
                } else {
                    Skip("bone timelines of other kinds");
                    continue;
                }
                anim.timelines.push_back(std::move(t));
            }
        }
    }
    if (JsonTable* slots = JSON_GetObjectTable(JSON_ObjectGet(a, "slots"))) {
        for (JsonTableEntry* e = slots->head; e && ok_; e = e->next) {
            const std::string slotName = static_cast<const char*>(e->key);
            const int slot = d->FindSlot(slotName);
            if (slot < 0) return Fail("animation \"" + name + "\": unknown slot \"" + slotName + "\"");
            JsonTable* tls = JSON_GetObjectTable(static_cast<JsonValue*>(const_cast<void*>(e->value)));
            if (!tls) return Fail("animation \"" + name + "\": slot timelines are not an object");
            for (JsonTableEntry* te = tls->head; te && ok_; te = te->next) {
                const std::string kind = static_cast<const char*>(te->key);
                JsonValue* keys = static_cast<JsonValue*>(const_cast<void*>(te->value));
                SkTimeline t;
                t.target = slot;
                if (kind == "attachment") {
                    t.type = SkTimelineType::Attachment;
                    if (!ReadKeys(keys, &t, nullptr, nullptr, 0, &duration)) return false;
                    // ReadKeys has already made sure that each element is an object. The names run
                    // parallel to the times, and an empty one means the slot shows nothing.
                    for (int32_t i = 0; i < JSON_ArrayLength(keys); ++i)
                        t.names.push_back(Str(JSON_ArrayGetItem(keys, i), "name", ""));
                } else if (kind == "color" || kind == "twoColor") {
                    const bool two = kind == "twoColor";
                    t.type = two ? SkTimelineType::TwoColour : SkTimelineType::Colour;
                    if (!ReadKeys(keys, &t, nullptr, nullptr, 0, &duration)) return false;
                    // Set only after ReadKeys, which wrote the stride 0 it was called with. A
                    // two-colour key holds r, g, b, a and then the dark r, g, b, so key 2 starts
                    // at value 14.
                    t.stride = two ? 7 : 4;
                    for (int32_t i = 0; i < JSON_ArrayLength(keys) && ok_; ++i) {
                        JsonValue* k = JSON_ArrayGetItem(keys, i);
                        SkColour c, dk{0, 0, 0, 1};
                        // An absent colour reads as opaque white and an absent dark colour as
                        // black.
                        if (!Colour(Str(k, two ? "light" : "color", "ffffffff"), &c, true)) return false;
                        t.values.insert(t.values.end(), {c.r, c.g, c.b, c.a});
                        if (two) {
                            if (!Colour(Str(k, "dark", "000000"), &dk, false)) return false;
                            t.values.insert(t.values.end(), {dk.r, dk.g, dk.b});
                        }
                    }
                } else {
                    Skip("slot timelines of other kinds");
                    continue;
                }
                anim.timelines.push_back(std::move(t));
            }
        }
    }
    if (JsonValue* events = JSON_ObjectGet(a, "events")) {
        SkTimeline t;
        t.type = SkTimelineType::Event;
        if (!ReadKeys(events, &t, nullptr, nullptr, 0, &duration)) return false;
        for (int32_t i = 0; i < JSON_ArrayLength(events); ++i) {
            JsonValue* k = JSON_ArrayGetItem(events, i);
            const std::string ev = Str(k, "name", "");
            const int index = d->FindEvent(ev);
            if (index < 0) return Fail("animation \"" + name + "\": unknown event \"" + ev + "\"");
            // The key's own numbers and text override the event's; what the key leaves out is
            // taken from this record.
            const SkEventData& data = d->events[static_cast<size_t>(index)];
            t.events.push_back(index);
            int32_t value = 0;
            if (!Int32(k, &value, data.intValue)) return false;
            t.eventInts.push_back(value);
            t.eventFloats.push_back(Num(k, "float", data.floatValue));
            t.eventStrings.push_back(Str(k, "string", data.stringValue.c_str()));
        }
        // An event track without keys is dropped here.
        if (!t.times.empty()) anim.timelines.push_back(std::move(t));
    }
    JsonValue* order = JSON_ObjectGet(a, "drawOrder");
    // Both spellings of the key are accepted; the second is tried only if the first is absent.
    if (!order) order = JSON_ObjectGet(a, "draworder");
    if (order) {
        SkTimeline t;
        t.type = SkTimelineType::DrawOrder;
        if (!ReadKeys(order, &t, nullptr, nullptr, 0, &duration)) return false;
        const int slotCount = static_cast<int>(d->slots.size());
        for (int32_t i = 0; i < JSON_ArrayLength(order) && ok_; ++i) {
            JsonValue* offsets = JSON_ObjectGet(JSON_ArrayGetItem(order, i), "offsets");
            // Holds for each draw position the slot drawn there. A key without offsets leaves it
            // empty, which is how the unchanged order is told apart from a listed one.
            std::vector<int> result;
            if (offsets) {
                if (offsets->type != JSON_TYPE_ARRAY) return Fail("draw-order offsets are not an array");
                result.assign(static_cast<size_t>(slotCount), -1);
                std::vector<int> unchanged;
                int original = 0;
                for (int32_t k = 0; k < JSON_ArrayLength(offsets); ++k) {
                    JsonValue* o = JSON_ArrayGetItem(offsets, k);
                    const int slot = d->FindSlot(Str(o, "slot", ""));
                    if (slot < 0) return Fail("draw order names an unknown slot");
                    // `original` stands one past the last slot handled, so this also refuses a
                    // slot that is listed twice.
                    if (slot < original) return Fail("draw-order offsets are not in slot order");
                    while (original != slot) unchanged.push_back(original++);
                    int64_t to = 0;
                    // The range keeps the target between 0 and the last position. ok_ is tested
                    // too, because a malformed offset comes back from Num as 0 and would pass the
                    // range.
                    if (!WholeIn(Num(o, "offset", 0), -original, slotCount - 1 - original, &to) || !ok_)
                        return Fail("draw-order offset moves a slot outside the order");
                    to += original;
                    if (result[static_cast<size_t>(to)] != -1) return Fail("draw-order offset moves a slot outside the order");
                    // With four slots and slot 0 moved by 2, position 2 gets slot 0 and slots 1, 2
                    // and 3 are left as unchanged.
                    result[static_cast<size_t>(to)] = original++;
                }
                while (original < slotCount) unchanged.push_back(original++);
                // Fills the free positions from the back with the unchanged slots, which keeps
                // their relative order. In the case of four slots, 3 goes to position 3, 2 to
                // position 1 and 1 to position 0, giving 1, 2, 0, 3.
                for (int k = slotCount - 1; k >= 0; --k)
                    if (result[static_cast<size_t>(k)] == -1) {
                        if (unchanged.empty()) return Fail("draw-order offsets do not form an order");
                        result[static_cast<size_t>(k)] = unchanged.back();
                        unchanged.pop_back();
                    }
            }
            t.orders.push_back(std::move(result));
        }
        anim.timelines.push_back(std::move(t));
    }
    for (const char* other : {"ik", "transform", "path", "deform", "attachments", "physics"})
        if (JSON_ObjectGet(a, other)) Skip("constraint, deform and path timelines");
    // The time of the last key among the timelines read; tracks that are passed over do not
    // lengthen it.
    anim.duration = duration;
    d->animations.push_back(std::move(anim));
    return ok_;
}

// Reads the parts in the order their references need, then checks the attachment names that could
// not be resolved earlier. On failure the partly filled record is freed and null returned.
std::unique_ptr<SkSkeletonData> Reader::Read(JsonValue* root)
{
    if (JSON_GetType(root) != JSON_TYPE_OBJECT) return Fail("the skeleton text is not a JSON object"), nullptr;
    auto d = std::make_unique<SkSkeletonData>();
    if (JsonValue* sk = JSON_ObjectGet(root, "skeleton")) {
        d->width = Num(sk, "width", 0);
        d->height = Num(sk, "height", 0);
    }
    if (!ReadBones(JSON_ObjectGet(root, "bones"), d.get()) || !ReadSlots(JSON_ObjectGet(root, "slots"), d.get()))
        return nullptr;
    for (const char* c : {"ik", "transform", "path", "physics"})
        if (JSON_ObjectGet(root, c)) Skip("constraints");
    if (!ReadSkins(JSON_ObjectGet(root, "skins"), d.get()) || !ReadEvents(JSON_ObjectGet(root, "events"), d.get()))
        return nullptr;
    // The slot's index is its distance from the start of the vector. The default skin is tried
    // first, but an attachment found only in another skin is accepted too, as it can appear once
    // that skin is used.
    for (const SkSlotData& s : d->slots)
        if (!s.attachment.empty() && !(d->defaultSkin && d->defaultSkin->Find(&s - d->slots.data(), s.attachment))) {
            bool anywhere = false;
            for (const auto& skin : d->skins) anywhere = anywhere || skin->Find(static_cast<int>(&s - d->slots.data()), s.attachment);
            if (!anywhere) return Fail("slot \"" + s.name + "\": unknown attachment \"" + s.attachment + "\""), nullptr;
        }
    if (JsonValue* anims = JSON_ObjectGet(root, "animations")) {
        JsonTable* t = JSON_GetObjectTable(anims);
        if (!t) return Fail("\"animations\" is not an object"), nullptr;
        for (JsonTableEntry* e = t->head; e && ok_; e = e->next)
            if (!ReadAnimation(static_cast<const char*>(e->key), static_cast<JsonValue*>(const_cast<void*>(e->value)),
                               d.get()))
                return nullptr;
    }
    // Attachment keys must name something some skin holds for that slot.
    for (const SkAnimation& a : d->animations)
        for (const SkTimeline& t : a.timelines) {
            if (t.type != SkTimelineType::Attachment) continue;
            for (const std::string& n : t.names) {
                // An empty name hides the slot's attachment, so there is nothing to look up.
                if (n.empty()) continue;
                bool found = false;
                for (const auto& skin : d->skins) found = found || skin->Find(t.target, n);
                if (!found) return Fail("animation \"" + a.name + "\": unknown attachment \"" + n + "\""), nullptr;
            }
        }
    // Catches failures that only cleared ok_ without an early return.
    return ok_ ? std::move(d) : nullptr;
}

}  // namespace

std::unique_ptr<SkSkeletonData> SkSkeletonData_Read(const char* text, size_t length, const SkAtlas& atlas,
                                                    std::string* error, std::string* skipped)
{
    if (skipped) skipped->clear();
    // The parser takes a zero-terminated string, which the caller's buffer need not be; a null
    // text becomes an empty one.
    const std::string copy(text ? text : "", text ? length : 0);
    // The parser is given no length and would stop at an inner zero byte, leaving the rest of the
    // text unread without notice.
    if (std::strlen(copy.c_str()) != copy.size()) return Fail(error, "the skeleton text holds a zero byte"), nullptr;
    JsonValue* root = nullptr;
    int offset = 0;
    const int code = JSON_Parse(copy.c_str(), &root, &offset);
    if (code != JSON_TOKENER_SUCCESS) {
        if (error) *error = std::string("JSON error at byte ") + std::to_string(offset) + ": " + JSON_TokenerErrorText(code);
        return nullptr;
    }
    Reader reader(atlas, error);
    std::unique_ptr<SkSkeletonData> d = reader.Read(root);
    // The tree can go now, since names and texts were taken out of it as string copies.
    JSON_Release(root);
    // Filled only on success; after a failure it stays empty, as cleared at the start.
    if (skipped && d) *skipped = reader.skipped;
    return d;
}
