// Skeleton data: the engine's own reader of the atlas text (pages and regions) and of the
// skeleton JSON text (bones, slots, skins with region, mesh, bounding-box and clipping
// attachments, events, animations with their timelines), and the immutable records both give.
//
// The subset read: the common skeleton export's field names, so users' files load. Bones
// ("name", "parent", "length", "x", "y", "rotation", "scaleX", "scaleY", "shearX", "shearY",
// "transform"), slots ("name", "bone", "color", "dark", "attachment", "blend"), skins (the
// object form {skin: {slot: {name: attachment}}} and the array form [{"name", "attachments"}]),
// attachments of the types "region" (default), "mesh" (weighted or not), "boundingbox" and
// "clipping", events ("int", "float", "string"), and per animation the bone timelines
// "rotate", "translate", "scale", "shear", the slot timelines "attachment", "color" and
// "twoColor", "events" and "drawOrder" (or "draworder"); curves "stepped", linear (absent) and
// Bezier (four numbers, as an array or as "curve", "c2", "c3", "c4"). Constraints, deform,
// path and point attachments are skipped with one log line per file.
//
// Invariant: a read record is complete and consistent: every parent, bone, slot, region,
// event and triangle index lies inside its table, parents come before their children, the
// keys of every timeline are sorted by time; bad input gives no record and an error text.
// Main thread only (records are immutable once read and may be shared by instances).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---- atlas ----------------------------------------------------------------------------------
struct SkAtlasPage {
    std::string name;
    int width = 0, height = 0;
};

struct SkAtlasRegion {
    std::string name;
    int page = 0;
    int x = 0, y = 0, width = 0, height = 0;           // packed rectangle (before rotation)
    int originalWidth = 0, originalHeight = 0;         // before whitespace was stripped
    float offsetX = 0, offsetY = 0;                    // stripped whitespace, bottom-left
    bool rotate = false;
    float u = 0, v = 0, u2 = 0, v2 = 0;                // texture coordinates of the rectangle
};

struct SkAtlas {
    std::vector<SkAtlasPage> pages;
    std::vector<SkAtlasRegion> regions;
    const SkAtlasRegion* FindRegion(const std::string& name) const;
};

// Reads the atlas text (pages separated by blank lines, each its file name, header lines and
// regions). A page without a size takes `pageSize(index, &w, &h)` when given (the size of its
// image). False with `error` set for a malformed text; `out` is then left empty.
using SkPageSizeFn = bool (*)(void* user, int page, int* width, int* height);
bool SkAtlas_Parse(const char* text, size_t length, SkAtlas* out, std::string* error, SkPageSizeFn pageSize = nullptr,
                   void* user = nullptr);

// ---- skeleton data --------------------------------------------------------------------------
enum class SkTransformMode : int32_t { Normal = 0, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class SkBlendMode : int32_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct SkColour {
    float r = 1, g = 1, b = 1, a = 1;
};

struct SkBoneData {
    std::string name;
    int parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    SkTransformMode transform = SkTransformMode::Normal;
};

struct SkSlotData {
    std::string name;
    int bone = 0;
    SkColour colour;
    bool hasDark = false;
    SkColour dark{0, 0, 0, 1};
    std::string attachment;  // setup attachment name, "" for none
    SkBlendMode blend = SkBlendMode::Normal;
};

enum class SkAttachmentType : int32_t { Region = 0, Mesh, BoundingBox, Clipping };

struct SkAttachment {
    std::string name;
    SkAttachmentType type = SkAttachmentType::Region;
    SkColour colour;
    // Region.
    const SkAtlasRegion* region = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    float offset[8] = {};  // corner positions in bone space: BL, UL, UR, BR
    float uvs4[8] = {};
    // Mesh, bounding box, clipping: vertices as stored (weighted: per vertex a count, then
    // count x {bone, x, y, weight}); `worldCount` floats of world vertices (2 per point).
    bool weighted = false;
    std::vector<int32_t> bones;
    std::vector<float> vertices;
    int worldCount = 0;
    std::vector<float> uvs;        // mesh: 2 per point, page space
    std::vector<uint16_t> triangles;
    int endSlot = -1;              // clipping: the slot where clipping ends
    int texture = -1;              // a region made at run time: its texture id (page unused)
    // Recomputes `offset` and `uvs4` of a region attachment from its fields.
    void UpdateRegion();
};

struct SkSkin {
    std::string name;
    struct Entry {
        int slot;
        std::unique_ptr<SkAttachment> attachment;
    };
    std::vector<Entry> entries;
    const SkAttachment* Find(int slot, const std::string& name) const;
};

struct SkEventData {
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

// A key's curve to the next key: 0 linear, 1 stepped, 2 Bezier with the four control values.
struct SkCurve {
    int kind = 0;
    float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
    // The eased fraction for a linear fraction t in [0, 1].
    float Apply(float t) const;
};

enum class SkTimelineType : int32_t {
    Rotate = 0, Translate, Scale, Shear, Attachment, Colour, TwoColour, Event, DrawOrder
};

struct SkTimeline {
    SkTimelineType type = SkTimelineType::Rotate;
    int target = 0;                     // bone or slot index
    std::vector<float> times;
    std::vector<float> values;          // stride values per key
    int stride = 0;
    std::vector<SkCurve> curves;        // one per key
    std::vector<std::string> names;     // attachment keys ("" clears)
    std::vector<int> events;            // event keys: event data index
    std::vector<std::vector<int>> orders;  // draw-order keys (empty = setup order)
    // Event keys' own values, which override the event data's.
    std::vector<int32_t> eventInts;
    std::vector<float> eventFloats;
    std::vector<std::string> eventStrings;
};

struct SkAnimation {
    std::string name;
    float duration = 0;
    std::vector<SkTimeline> timelines;
};

struct SkSkeletonData {
    std::vector<SkBoneData> bones;
    std::vector<SkSlotData> slots;
    std::vector<std::unique_ptr<SkSkin>> skins;
    const SkSkin* defaultSkin = nullptr;
    std::vector<SkEventData> events;
    std::vector<SkAnimation> animations;
    float width = 0, height = 0;

    int FindBone(const std::string& name) const;
    int FindSlot(const std::string& name) const;
    const SkSkin* FindSkin(const std::string& name) const;
    const SkAnimation* FindAnimation(const std::string& name) const;
    int FindEvent(const std::string& name) const;
};

// Reads the skeleton JSON text against the atlas (regions and meshes name atlas regions by
// "path" or their own name). Null with `error` set for bad input; `skipped` (when given)
// receives a line naming what the reader skipped, "" when nothing was.
std::unique_ptr<SkSkeletonData> SkSkeletonData_Read(const char* text, size_t length, const SkAtlas& atlas,
                                                    std::string* error, std::string* skipped = nullptr);
