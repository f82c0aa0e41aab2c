/*
 * Turns stored or loose skeleton files into sprite data, and plays and draws that data through
 * per-object states. Loading fills a CSkeletonSprite; states are built from it, and those with an
 * owner are listed in it so that its destructor can delete them. Skeleton_PoseOwned converts a
 * frame number into a time step, raises the owner's events, and updates world transforms and
 * bounds; Skeleton_Render then draws slot by slot. Event handlers may delete the state being
 * posed, so a false result means it must not be touched again. Hook installers at the end connect
 * this to the rest of the program.
 */
#include "gfx/skeleton_sprite.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "assets/asset_draw.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_state.h"
#include "gfx/graphics_builtins.h"
#include "gfx/shaders.h"
#include "gfx/skeleton_clipper.h"
#include "gfx/skeleton_collision.h"
#include "gfx/skeleton_query.h"
#include "gfx/sprite_create.h"
#include "gfx/texture_registry.h"
#include "io/save_area.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"
#include "world/room.h"

// ---- the sprite object -------------------------------------------------------------------------

CSkeletonSprite::~CSkeletonSprite()
{
    // Every state built from this data goes first, and its owner forgets it: a pose in
    // progress sees that after the event that deleted or replaced the sprite, and the owner
    // makes a state of the new contents when it next needs one.
    std::vector<CSkeletonInstance*> states;
    states.swap(owned);
    for (CSkeletonInstance* in : states) {
        // With sprite and owner cleared before the deletion, ~CSkeletonInstance leaves the owned
        // list alone and does not reach back into this dying object.
        in->sprite = nullptr;
        if (in->owner && in->owner->skeleton == in) in->owner->skeleton = nullptr;
        in->owner = nullptr;
        delete in;
    }
    for (Page& p : pages)
        if (p.texture >= 0) Texture_Free(p.texture);
}

// Loads a page's texture on first use and returns -1 on failure. The tried flag allows one
// attempt, so a missing or damaged page is not read and reported again on each draw. Bytes already
// held, from the payload or from PageSizeOf, are used before the file.
int CSkeletonSprite::PageTexture(int page)
{
    if (page < 0 || pages.empty()) return -1;
    // An atlas naming more pages than were stored gets the last stored page's texture again.
    if (static_cast<size_t>(page) >= pages.size()) page = static_cast<int>(pages.size()) - 1;
    Page& p = pages[static_cast<size_t>(page)];
    if (p.texture >= 0 || p.tried) return p.texture;
    p.tried = true;
    if (p.bytes.empty() && !p.path.empty()) {
        int length = 0;
        char* bytes = LoadSave_ReadWholeFile(p.path.c_str(), &length);
        if (!bytes) {
            g_ErrorConsole->Output("Skeleton atlas page \"%s\" could not be read\n", p.path.c_str());
            return -1;
        }
        p.bytes.assign(bytes, bytes + length);
        MemoryManager::Free(bytes);
    }
    if (p.bytes.empty() || p.bytes.size() > 0x7FFFFFFFu) return -1;
    p.texture = Texture_CreateFromPixels(0, 0, p.bytes.data(), static_cast<int>(p.bytes.size()));
    if (p.texture < 0) g_ErrorConsole->Output("Skeleton atlas page %d could not be decoded\n", page);
    return p.texture;
}

namespace {
// Instances are made on the main thread; an owner's destructor may run on the collector's.
std::atomic<int> g_LiveInstances{0};
uint64_t g_LastSerial = 0;  // main thread only: states are made there
}  // namespace

// The serial is stepped before it is stored, so the first state has 1. It identifies a state even
// after its address may have been reused; see StillOwned.
CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* s) : sprite(s), serial(++g_LastSerial)
{
    g_LiveInstances.fetch_add(1);
}

CSkeletonInstance::~CSkeletonInstance()
{
    if (owner && sprite) {
        std::vector<CSkeletonInstance*>& list = sprite->owned;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    g_LiveInstances.fetch_sub(1);
}

// Ties a state to its owner once; a second owner is ignored. A state that is not adopted, such as
// a draw's temporary, is not in the sprite's list, so the sprite must outlive its use.
void Skeleton_Adopt(CSkeletonInstance* in, CInstance* owner)
{
    if (!in || !owner || in->owner) return;
    in->owner = owner;
    if (in->sprite) in->sprite->owned.push_back(in);
}

int Skeleton_LiveInstanceCount() { return g_LiveInstances.load(); }

// XORs the bytes with a generated stream, so running it twice over the same bytes restores them.
// The stream starts again on each call, which is why the json and atlas texts go through separate
// calls.
void Skeleton_Scramble(uint8_t* bytes, size_t length)
{
    uint32_t state = 0x7E5A3C19u;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] ^= static_cast<uint8_t>(state >> 24);
    }
}

// ---- loading -----------------------------------------------------------------------------------

namespace {

// The width and height a PNG's header names, for atlas pages whose text gives no size.
bool PngSize(const std::vector<uint8_t>& b, int* w, int* h)
{
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // PNG puts the header chunk right after the 8-byte signature: 4 bytes of length and 4 of type,
    // so the width is at 16, the height at 20, and 24 bytes are enough.
    if (b.size() < 24 || std::memcmp(b.data(), kSig, 8) != 0) return false;
    // Big-endian: bytes 00 00 01 00 are 256. Widening before the shift keeps a high first byte out
    // of the sign bit of an int.
    auto be = [&](size_t o) { return (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) | (uint32_t(b[o + 2]) << 8) | b[o + 3]; };
    const uint32_t ww = be(16), hh = be(20);
    if (ww == 0 || hh == 0 || ww > 65536 || hh > 65536) return false;
    *w = static_cast<int>(ww);
    *h = static_cast<int>(hh);
    return true;
}

struct PageSizes {
    std::vector<CSkeletonSprite::Page>* pages;
};

// The size callback that Skeleton_Build gives to SkAtlas_Parse; user is the sprite's page vector.
// A stored size wins, and otherwise the page's bytes, read from its file if need be, are searched
// for a PNG header.
bool PageSizeOf(void* user, int page, int* w, int* h)
{
    auto* pages = static_cast<std::vector<CSkeletonSprite::Page>*>(user);
    if (pages->empty()) return false;
    // The pages are handed out in order; an atlas naming more pages than were stored gets
    // the last one again.
    CSkeletonSprite::Page& p = (*pages)[std::min(static_cast<size_t>(page), pages->size() - 1)];
    if (p.width > 0 && p.height > 0) {
        *w = p.width;
        *h = p.height;
        return true;
    }
    if (p.bytes.empty() && !p.path.empty()) {
        int length = 0;
        char* bytes = LoadSave_ReadWholeFile(p.path.c_str(), &length);
        if (bytes) {
            p.bytes.assign(bytes, bytes + length);
            MemoryManager::Free(bytes);
        }
    }
    return PngSize(p.bytes, w, h);
}

void ReportLoadFailure(const CSprite* sprite, const std::string& why)
{
    // The order matters: the bare reason is handed to the console first, read back as its error
    // text, and then replaced by the line that also names the sprite.
    Console_SkeletonError(why.c_str());
    char line[2048];
    std::snprintf(line, sizeof line, "Spine Error Detected: %s - %s\n", sprite && sprite->name ? sprite->name : "",
                  Console_SkeletonErrorText().c_str());
    Console_SetSkeletonErrorText(line);
    const std::string bang(77, '!');
    g_LogConsole->Output("%s\n%s\n%s%s\n%s\n", bang.c_str(), bang.c_str(), line, bang.c_str(), bang.c_str());
}

uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Parses the atlas, then the skeleton against it. An object comes back even on failure, with data
// null and the reason in its error field, so callers test data and not the pointer.
std::unique_ptr<CSkeletonSprite> Skeleton_Build(const char* json, size_t jsonLength, const char* atlasText,
                                                size_t atlasLength, std::vector<CSkeletonSprite::Page> pages,
                                                std::string* error)
{
    auto s = std::make_unique<CSkeletonSprite>();
    s->pages = std::move(pages);
    std::string why;
    // The callback gets the address of the vector inside the object, after the move, so page bytes
    // it reads stay with the finished sprite.
    if (!SkAtlas_Parse(atlasText, atlasLength, &s->atlas, &why, PageSizeOf, &s->pages)) {
        s->error = why;
        if (error) *error = why;
        return s;
    }
    // Stored pages are matched to the atlas's pages by order, the last one repeated.
    if (s->pages.empty()) {
        if (error) *error = "no atlas page";
        s->error = "no atlas page";
        return s;
    }
    std::string skipped;
    s->data = SkSkeletonData_Read(json, jsonLength, s->atlas, &why, &skipped);
    if (!s->data) {
        s->error = why;
        if (error) *error = why;
    } else if (!skipped.empty()) {
        g_LogConsole->Output("Skeleton data: skipped %s\n", skipped.c_str());
    }
    return s;
}

// Reads the payload in order: a header, the two scrambled texts, then the pages, each range being
// checked against size before it is read. Whatever the outcome, a non-null sprite ends with a new
// skeleton object, on failure one without data that carries the reason.
bool Skeleton_LoadPayload(CSprite* sprite, const uint8_t* image, size_t size, uint32_t offset)
{
    if (!sprite) return false;
    auto fail = [&](const std::string& why) {
        auto empty = std::make_unique<CSkeletonSprite>();
        empty->error = why;
        delete sprite->skeleton;
        sprite->skeleton = empty.release();
        ReportLoadFailure(sprite, why);
        return false;
    };
    // The sum is done in 64 bits, since an offset near the 32-bit limit plus 20 would otherwise
    // wrap round and pass the test.
    if (!image || uint64_t(offset) + 20 > size) return fail("the skeleton payload leaves the file");
    const uint8_t* head = image + offset;
    const int32_t version = static_cast<int32_t>(Word(head));
    const uint32_t jsonLength = Word(head + 8), atlasLength = Word(head + 12);
    if (version > 3) return fail("skeleton payload version " + std::to_string(version) + " cannot be read");
    // Before version 2 the header itself ends with the single page's width and height, at 20 and
    // 24; later versions give each page its own 12-byte block instead.
    const uint64_t headBytes = version < 2 ? 28 : 20;
    if (uint64_t(offset) + headBytes > size) return fail("the skeleton payload leaves the file");
    if (jsonLength > 0x7FFFFFFFu || atlasLength > 0x7FFFFFFFu) return fail("negative skeleton text length");
    uint64_t at = uint64_t(offset) + headBytes;
    // With offset 100, a 20-byte header, 500 bytes of json and 200 of atlas, the texts run from
    // 120 to 820, and size must be at least 820.
    if (at + jsonLength + atlasLength > size) return fail("the skeleton texts leave the file");
    std::string json(reinterpret_cast<const char*>(image + at), jsonLength);
    std::string atlas(reinterpret_cast<const char*>(image + at + jsonLength), atlasLength);
    at += uint64_t(jsonLength) + atlasLength;
    Skeleton_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    Skeleton_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());

    std::vector<CSkeletonSprite::Page> pages;
    // Takes one page at the running position and moves past it; on failure nothing is added and
    // the position stays.
    auto takePage = [&](uint32_t w, uint32_t h, uint32_t bytes) {
        if (w > 65536 || h > 65536) return false;
        if (at + bytes > size) return false;
        CSkeletonSprite::Page p;
        p.width = static_cast<int>(w);
        p.height = static_cast<int>(h);
        p.bytes.assign(image + at, image + at + bytes);
        at += bytes;
        pages.push_back(std::move(p));
        return true;
    };
    if (version < 2) {
        if (!takePage(Word(head + 20), Word(head + 24), Word(head + 16))) return fail("the atlas page leaves the file");
    } else {
        const uint32_t count = Word(head + 16);
        // Each page block is at least 12 bytes: a count beyond what is left is damage.
        if (count == 0 || count > (size - at) / 12) return fail("bad atlas page count");
        for (uint32_t i = 0; i < count; ++i) {
            if (at + 12 > size) return fail("atlas page " + std::to_string(i) + " leaves the file");
            const uint32_t w = Word(image + at), h = Word(image + at + 4), bytes = Word(image + at + 8);
            at += 12;
            if (!takePage(w, h, bytes)) return fail("atlas page " + std::to_string(i) + " leaves the file");
        }
    }
    std::string why;
    std::unique_ptr<CSkeletonSprite> s =
        Skeleton_Build(json.data(), json.size(), atlas.data(), atlas.size(), std::move(pages), &why);
    const bool ok = s->data != nullptr;
    // The replacement is built before the old object is deleted. The deletion also ends the
    // adopted states built from the old data, through ~CSkeletonSprite.
    delete sprite->skeleton;
    sprite->skeleton = s.release();
    if (!ok) ReportLoadFailure(sprite, why);
    return ok;
}

// Loads the .atlas and .json files of one name from the path's folder. Unlike
// Skeleton_LoadPayload, a failure leaves the sprite's present skeleton in place.
bool Skeleton_LoadFromFile(CSprite* sprite, const char* path)
{
    if (!sprite || !path) return false;
    const std::string p = path;
    const size_t sep = p.find_last_of("/\\");
    if (sep == std::string::npos) return false;
    const std::string folder = p.substr(0, sep + 1);
    // The extension given does not matter: "art/hero.json" and "art/hero.atlas" both give the
    // folder "art/" and the name "hero". Only the last dot counts, so "hero.v2.json" gives
    // "hero.v2".
    std::string name = p.substr(sep + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    int atlasLength = 0, jsonLength = 0;
    char* atlas = LoadSave_ReadWholeFile((folder + name + ".atlas").c_str(), &atlasLength);
    char* json = atlas ? LoadSave_ReadWholeFile((folder + name + ".json").c_str(), &jsonLength) : nullptr;
    if (!atlas || !json) {
        MemoryManager::Free(atlas);
        MemoryManager::Free(json);
        return false;
    }
    // Page files sit beside the atlas; page names are taken as plain file names only, so a
    // page cannot name a file outside that folder.
    SkAtlas probe;
    std::string why;
    std::vector<CSkeletonSprite::Page> pages;
    // This first parse only finds out the page names; Skeleton_Build parses the text again, with
    // the pages able to supply sizes. If it fails here, pages stays empty and the second parse is
    // left to report the reason.
    if (SkAtlas_Parse(atlas, static_cast<size_t>(atlasLength), &probe, &why)) {
        for (const SkAtlasPage& page : probe.pages) {
            // A refused name still gets an entry, with an empty path, because pages are matched by
            // order: dropping it would shift the later ones onto the wrong files.
            CSkeletonSprite::Page pg;
            if (page.name.find('/') == std::string::npos && page.name.find('\\') == std::string::npos &&
                page.name != "." && page.name != "..")
                pg.path = folder + page.name;
            else
                g_ErrorConsole->Output("Skeleton atlas page \"%s\" is not a file beside the atlas\n", page.name.c_str());
            pg.width = page.width;
            pg.height = page.height;
            pages.push_back(std::move(pg));
        }
    }
    std::unique_ptr<CSkeletonSprite> s = Skeleton_Build(json, static_cast<size_t>(jsonLength), atlas,
                                                        static_cast<size_t>(atlasLength), std::move(pages), &why);
    MemoryManager::Free(atlas);
    MemoryManager::Free(json);
    if (!s->data) {
        g_ErrorConsole->Output("Error: %s\n", why.c_str());
        return false;
    }
    if (!s->atlas.regions.empty())
        g_ErrorConsole->Output("First region name: %s, x: %d, y: %d\n", s->atlas.regions[0].name.c_str(),
                               s->atlas.regions[0].x, s->atlas.regions[0].y);
    g_ErrorConsole->Output("First page name: %s, size: %d, %d\n", s->atlas.pages[0].name.c_str(),
                           s->atlas.pages[0].width, s->atlas.pages[0].height);
    g_ErrorConsole->Output("Default skin name: %s\n",
                           s->data->defaultSkin ? s->data->defaultSkin->name.c_str() : "");
    delete sprite->skeleton;
    sprite->skeleton = s.release();
    return true;
}

CSkeletonSprite* Skeleton_Of(const CSprite* sprite)
{
    if (!sprite || sprite->kind != SPRITE_SKELETON) return nullptr;
    return dynamic_cast<CSkeletonSprite*>(sprite->skeleton);
}

// A failed load leaves an object without data, so a non-null pointer is not enough.
bool Skeleton_IsValid(const CSkeletonSprite* s) { return s && s->data; }
int Skeleton_GetPageCount(const CSkeletonSprite* s) { return s ? static_cast<int>(s->atlas.pages.size()) : 0; }

// Two fallbacks meet here. An index outside the atlas becomes page 0: with three atlas pages, page
// 5 gives 0. An index inside the atlas but past the stored pages is left to PageTexture, which
// repeats the last stored one.
int Skeleton_GetPageTexture(CSkeletonSprite* s, int page)
{
    if (!s || s->atlas.pages.empty()) return -1;
    if (page <= 0 || static_cast<size_t>(page) >= s->atlas.pages.size()) page = 0;
    return s->PageTexture(page);
}

bool Skeleton_IsPremultiplied(const CSkeletonSprite* s) { return s && s->premultiplied; }

// ---- instances ---------------------------------------------------------------------------------

CSkeletonInstance* Skeleton_InstanceCreate(CSkeletonSprite* sprite)
{
    auto* in = new CSkeletonInstance(sprite);
    // The result is never null: invalid data gives a bare state with no skeleton, which callers
    // test for.
    if (!sprite || !sprite->data) return in;
    const SkSkeletonData* d = sprite->data.get();
    in->skeleton = std::make_unique<SkSkeleton>(d);
    // Kept apart because Skeleton_PoseOwned overwrites the root bone's scale on each full pose and
    // multiplies these in anew.
    in->baseXScale = d->bones[0].scaleX;
    in->baseYScale = d->bones[0].scaleY;
    in->stateData = std::make_unique<SkStateData>(d);
    in->state = std::make_unique<SkAnimationState>(in->stateData.get());
    // The listener keeps a raw pointer to this state and gathers fired events, which
    // Skeleton_PoseOwned clears at its start and raises after applying the pose.
    in->state->listener = [in](const SkFiredEvent& e) { in->events.push_back(e); };
    if (!d->animations.empty()) Skeleton_SetAnimation(in, nullptr);
    Skeleton_SetSkin(in, nullptr);
    return in;
}

void Skeleton_InstanceFree(CSkeletonInstance* instance) { delete instance; }

// Starts from a freshly created state of the same sprite, then copies over mixes, tracks, skin,
// attachments and pose. The result has a serial of its own and no owner until it is adopted.
CSkeletonInstance* Skeleton_InstanceClone(const CSkeletonInstance* source)
{
    if (!source) return nullptr;
    CSkeletonInstance* in = Skeleton_InstanceCreate(source->sprite);
    if (!in->skeleton || !source->skeleton) return in;
    // Mixes first, so the animations set below fade as the source's would.
    in->stateData->mixes = source->stateData->mixes;
    in->stateData->defaultMix = source->stateData->defaultMix;
    in->state->tracks = source->state->tracks;
    in->currentAnimation = source->currentAnimation;
    // Both skeletons draw on the same sprite data, so comparing skin pointers is enough. The slots
    // are reset here, before the source's attachments are copied in below.
    if (source->skeleton->skin != in->skeleton->skin) {
        in->skeleton->SetSkin(source->skeleton->skin);
        in->skeleton->SetSlotsToSetup();
    }
    // The run-time attachments again, each with its own region; slots showing one of the
    // source's show the clone's.
    for (const CSkeletonInstance::Created& c : source->created) {
        CSkeletonInstance::Created copy;
        copy.region = std::make_unique<SkAtlasRegion>(*c.region);
        copy.attachment = std::make_unique<SkAttachment>();
        copy.attachment->name = c.attachment->name;
        copy.attachment->colour = c.attachment->colour;
        copy.attachment->x = c.attachment->x;
        copy.attachment->y = c.attachment->y;
        copy.attachment->rotation = c.attachment->rotation;
        copy.attachment->scaleX = c.attachment->scaleX;
        copy.attachment->scaleY = c.attachment->scaleY;
        copy.attachment->width = c.attachment->width;
        copy.attachment->height = c.attachment->height;
        copy.attachment->texture = c.attachment->texture;
        copy.attachment->region = copy.region.get();
        copy.attachment->UpdateRegion();
        in->created.push_back(std::move(copy));
    }
    for (size_t i = 0; i < in->skeleton->slots.size(); ++i) {
        const SkAttachment* shown = source->skeleton->slots[i].attachment;
        // The created lists run parallel, so a match at k in the source is entry k in the clone.
        // Attachments from the skins are shared data and stay as they are.
        for (size_t k = 0; k < source->created.size(); ++k)
            if (shown == source->created[k].attachment.get()) shown = in->created[k].attachment.get();
        in->skeleton->slots[i].attachment = shown;
        in->skeleton->slots[i].colour = source->skeleton->slots[i].colour;
        in->skeleton->slots[i].dark = source->skeleton->slots[i].dark;
    }
    in->drawCollision = source->drawCollision;
    // The same pose as the source, with the playback bookkeeping cleared.
    in->skeleton->CopyPoseFrom(*source->skeleton);
    in->lastFrame = source->lastFrame;
    in->lastX = source->lastX;
    in->lastY = source->lastY;
    in->lastSX = source->lastSX;
    in->lastSY = source->lastSY;
    in->lastFlipX = source->lastFlipX;
    in->lastFlipY = source->lastFlipY;
    in->lastAngle = source->lastAngle;
    in->posed = source->posed;
    in->bounds = source->bounds;
    // With the last pose arguments copied and needsPose false, an identical Skeleton_Pose keeps
    // this pose; a caller that changes the animation or skin must set needsPose.
    in->playDirection = 0;
    in->needsPose = false;
    return in;
}

// Returns whether a mix from the previous animation is under way, not whether the animation was
// found: a name found but set without a mix gives false too. A null name takes the first
// animation.
bool Skeleton_SetAnimation(CSkeletonInstance* in, const char* name)
{
    if (!in || !in->skeleton) return false;
    const SkSkeletonData* d = in->skeleton->data;
    const SkAnimation* a = name ? d->FindAnimation(name) : (d->animations.empty() ? nullptr : &d->animations[0]);
    if (!a) return false;
    SkTrackEntry* e = in->state->SetAnimation(0, a, true);
    in->currentAnimation = a;
    // Without a mix, frame counting restarts at 0, so the next pose steps from the animation's
    // start. With a mix, lastFrame stays and the next step is measured from it.
    if (!e || e->mixDuration == 0) {
        in->lastFrame = 0;
        return false;
    }
    return true;
}

// Track 0 goes through Skeleton_SetAnimation, which keeps currentAnimation and lastFrame in step;
// other tracks affect neither, need a name and give false even when set.
bool Skeleton_SetTrackAnimation(CSkeletonInstance* in, const char* name, int track)
{
    if (!in || !in->skeleton) return false;
    if (track == 0) return Skeleton_SetAnimation(in, name);
    if (!name) return false;
    const SkAnimation* a = in->skeleton->data->FindAnimation(name);
    if (a) in->state->SetAnimation(track, a, true);
    return false;
}

std::string Skeleton_GetTrackAnimation(CSkeletonInstance* in, int track)
{
    if (!in || !in->state) return "";
    SkTrackEntry* e = in->state->Track(track);
    return e ? e->animation->name : "";
}

void Skeleton_ClearTrack(CSkeletonInstance* in, int track)
{
    if (in && in->state && track >= 0 && static_cast<size_t>(track) < in->state->tracks.size())
        in->state->ClearTrack(track);
}

void Skeleton_SetMix(CSkeletonInstance* in, const char* from, const char* to, float seconds)
{
    if (!in || !in->skeleton || !from || !to) return;
    const SkAnimation* a = in->skeleton->data->FindAnimation(from);
    const SkAnimation* b = in->skeleton->data->FindAnimation(to);
    if (a && b) in->stateData->SetMix(a, b, seconds);
}

void Skeleton_SetSkin(CSkeletonInstance* in, const char* name)
{
    if (!in || !in->skeleton) return;
    const SkSkeletonData* d = in->skeleton->data;
    const std::string want = name ? name : (d->defaultSkin ? d->defaultSkin->name : "");
    // Returning early for the skin already in use also leaves attachments set at run time in their
    // slots, which SetSlotsToSetup below would otherwise reset.
    if (want.empty() || (in->skeleton->skin && in->skeleton->skin->name == want)) return;
    if (in->skeleton->SetSkin(want)) in->skeleton->SetSlotsToSetup();
}

std::string Skeleton_GetSkinName(CSkeletonInstance* in)
{
    return in && in->skeleton && in->skeleton->skin ? in->skeleton->skin->name : "";
}

// Without layers the room speed rules. With them, a playbackSpeedType other than 1 makes
// playbackSpeed the rate itself, and type 1 or a null sprite takes the rate from the world hook.
// 30 stands in when the room or hook is missing.
float Skeleton_FramesPerSecond(const CSprite* sprite)
{
    if (!g_LayersMode) return g_RunRoom ? static_cast<float>(g_RunRoom->speed) : 30.0f;
    if (sprite && sprite->playbackSpeedType != 1) return sprite->playbackSpeed;
    return g_WorldHooks.getFPS ? static_cast<float>(g_WorldHooks.getFPS()) : 30.0f;
}

float Skeleton_GetTrackFrame(CSkeletonInstance* in, int track, float fps)
{
    if (!in || !in->state || !(fps > 0)) return 0;
    SkTrackEntry* e = in->state->Track(track);
    if (!e) return 0;
    // 1.5 seconds into a 1-second animation at 30 fps is frame 45, wrapped into 30 frames as 15.
    return Sprite_WrapIndex(fps * e->trackTime, fps * e->animation->duration);
}

void Skeleton_SetTrackFrame(CSkeletonInstance* in, int track, float frame, float fps)
{
    if (!in || !in->state) return;
    SkTrackEntry* e = in->state->Track(track);
    // A rate of 0 or below (or not a number) leaves the track where it is rather than divide.
    if (!e || !(fps > 0) || !std::isfinite(frame)) return;
    e->trackTime = Sprite_WrapIndex(frame, fps * e->animation->duration) / fps;
    in->needsPose = true;
}

float Skeleton_GetAnimationFrames(CSkeletonInstance* in, int track, float fps)
{
    if (!in || !in->state) return 0;
    SkTrackEntry* e = in->state->Track(track);
    return e ? fps * e->animation->duration : 0.0f;
}

float Skeleton_FirstAnimationFrames(const CSprite* sprite)
{
    const CSkeletonSprite* s = Skeleton_Of(sprite);
    if (!Skeleton_IsValid(s)) return -1.0f;
    return s->data->animations.empty() ? 0.0f : Skeleton_FramesPerSecond(sprite) * s->data->animations[0].duration;
}

float Skeleton_GetAnimationDuration(CSkeletonInstance* in, const char* name)
{
    if (!in || !in->skeleton || !name) return 0;
    const SkAnimation* a = in->skeleton->data->FindAnimation(name);
    if (!a) {
        g_ErrorConsole->Output("WARNING: Could not find animation \"%s\"\n", name);
        return 0;
    }
    return a->duration;
}

int Skeleton_GetAnimationFrameCount(CSkeletonInstance* in, const char* name, float fps)
{
    if (!in || !in->skeleton || !name) return 0;
    const SkAnimation* a = in->skeleton->data->FindAnimation(name);
    if (!a) {
        g_ErrorConsole->Output("WARNING: Could not find animation \"%s\"\n", name);
        return 0;
    }
    // Half is added so that the cast rounds: 1.03 seconds at 24 fps is 24.72 frames and gives 25.
    // The range test comes before the cast, which would be undefined outside int; NaN fails it and
    // gives 0.
    const double frames = double(fps) * a->duration + 0.5;
    return frames > 0 && frames < 2147483647.0 ? static_cast<int>(frames) : 0;
}

namespace {

// The Other events a posed skeleton raises on its owner.
constexpr int kOtherAnimationUpdate = 58;  // posed: scripts may move bones
constexpr int kOtherAnimationEvent = 59;   // an event key was passed

// Whether the owner still holds the state made with `serial`: a handler may have freed it (a
// sprite change, a destroy, the sprite deleted or replaced) and a new state may sit at the
// same address.
bool StillOwned(CInstance* owner, uint64_t serial)
{
    const auto* now = static_cast<const CSkeletonInstance*>(owner->skeleton);
    return now && now->serial == serial;
}

// The owner's Other event 59 for each event key passed, with event_data a map of the event
// that is destroyed after the event unless the event destroyed it.
// False when a handler dropped the owner's state: the caller must not touch `in` again.
bool RaiseEvents(CSkeletonInstance* in, CInstance* owner)
{
    const uint64_t state = in->serial;
    // A copy: `in` may be gone after the first event.
    const std::vector<SkFiredEvent> events = in->events;
    for (const SkFiredEvent& e : events) {
        const std::string name = e.data ? e.data->name : "";
        const std::string text = !e.stringValue.empty() ? e.stringValue : (e.data ? e.data->stringValue : "");
        const DsMapPair pairs[] = {{"name", 0, name.c_str()},
                                   {"track", static_cast<double>(e.track), nullptr},
                                   {"integer", static_cast<double>(e.intValue), nullptr},
                                   {"float", static_cast<double>(e.floatValue), nullptr},
                                   {"string", 0, text.c_str()}};
        const int map = DsMap_CreateFromPairs(pairs, 5);
        const uint64_t serial = DsMap_Serial(map);
        // Saved so that an event raised inside another event's handler hands the outer data back.
        const int32_t saved = g_EventContext.eventData;
        g_EventContext.eventData = map;
        PerformEvent(owner, owner, owner->objectIndex, EVENT_OTHER, kOtherAnimationEvent);
        {
            DsLockGuard lock;
            // The event may have destroyed the map, and a map the game made since may hold
            // its number.
            DsMap_DestroyIfSerial(map, serial);
            // If the outer handle equals the number just destroyed, the outer map was already gone
            // and its number reused; -1 is then put back instead of a dead handle.
            g_EventContext.eventData = saved == map ? -1 : saved;
        }
        // Checked after the clean-up, so the map and the global are put right even when the state
        // is gone.
        if (!StillOwned(owner, state)) return false;
    }
    return true;
}

bool RaiseUpdate(CSkeletonInstance* in, CInstance* owner)
{
    // The handler may free the state, so only this saved serial is used afterwards.
    const uint64_t serial = in->serial;
    PerformEvent(owner, owner, owner->objectIndex, EVENT_OTHER, kOtherAnimationUpdate);
    return StillOwned(owner, serial);
}

}  // namespace

void Skeleton_Pose(CSkeletonInstance* in, float f, float x, float y, float xscale, float yscale, float angle, float fps)
{
    Skeleton_PoseOwned(in, f, x, y, xscale, yscale, angle, fps, nullptr);
}

// Advances the animation by the difference between the old and new frame, places the skeleton, and
// raises events between the pose and the world transforms. False means that a handler dropped the
// state: neither it nor anything reached through it may be used.
bool Skeleton_PoseOwned(CSkeletonInstance* in, float f, float x, float y, float xscale, float yscale, float angle,
                        float fps, CInstance* owner)
{
    if (!in || !in->skeleton) return true;
    // Only the owner's own state raises its events (a temporary one raises none).
    if (owner && owner->skeleton != in) owner = nullptr;
    // Only keys passed by this call are to be raised, so leftovers go first, even on the shortcut
    // below.
    in->events.clear();
    SkSkeleton& sk = *in->skeleton;
    // The sign and the size of the scale are split: the flip goes to the skeleton and the size to
    // the root bone. An xscale of -2 on a root scale of 1.5 gives flipX -1 and root scale 3.
    const float sx = xscale * in->baseXScale, sy = yscale * in->baseYScale;
    const float flipX = sx < 0 ? -1.0f : 1.0f, flipY = sy < 0 ? -1.0f : 1.0f;
    if (!in->needsPose && in->posed && f == in->lastFrame && x == in->lastX && y == in->lastY &&
        std::fabs(sx) == in->lastSX && std::fabs(sy) == in->lastSY && flipX == in->lastFlipX &&
        flipY == in->lastFlipY && angle == in->lastAngle) {
        // Nothing moved, but the owner's update event still runs and may move bones, so transforms
        // and bounds follow it. Without an owner both are left as they were.
        if (owner) {
            if (!RaiseUpdate(in, owner)) return false;
            sk.UpdateWorldTransform();
            in->bounds.Update(sk);
        }
        return true;
    }
    SkTrackEntry* e = in->state->Track(0);
    if (e && e->animation->duration > 0 && fps * e->animation->duration > 0) {
        // n is the loop's length in frames; k is the wanted frame and m the last one, both wrapped
        // into it.
        const float n = fps * e->animation->duration;
        float k = Sprite_WrapIndex(f, n), m = Sprite_WrapIndex(in->lastFrame, n);
        if (in->needsPose || k != m) {
            // A step shorter than half the loop says its own direction: 10 then 9 plays back one
            // frame. A longer one is a wrap, read in the direction the play had: at 1.5 frames a
            // step, 28.5 then 0 plays on 1.5 frames rather than back almost a whole loop. With no
            // direction yet, only a step of nearly a whole loop backwards counts as a forward
            // wrap (29 then 0).
            if (std::fabs(k - m) >= n / 2) {
                // One of the two is moved by a whole loop so that k - m is the real step. Playing
                // backwards through 30 frames from 1 to 29, m becomes 31 and the step is -2.
                if (in->playDirection >= 1 && m > k) k += n;
                else if (in->playDirection < 0 && m < k) m += n;
                else if (m - k >= n - 1) k += n;
            }
            if (k != m) in->playDirection = k > m ? 1 : -1;
            const float current = in->currentAnimation ? in->currentAnimation->duration : e->animation->duration;
            // The step is a fraction of the loop scaled by the current animation's duration: 3 of
            // 30 frames in a 2-second animation is 0.2 seconds. It is negative when playing
            // backwards.
            in->state->Update((k - m) / n * current);
        }
    }
    in->state->Apply(&sk);
    in->lastFrame = f;
    sk.x = x;
    sk.y = y;
    sk.scaleX = flipX;
    sk.scaleY = flipY;
    // Written after Apply, so that the caller's scale and angle replace whatever the animation
    // gave the root bone.
    sk.bones[0].scaleX = std::fabs(sx);
    sk.bones[0].scaleY = std::fabs(sy);
    sk.bones[0].rotation = angle;
    in->lastX = x;
    in->lastY = y;
    in->lastSX = std::fabs(sx);
    in->lastSY = std::fabs(sy);
    in->lastFlipX = flipX;
    in->lastFlipY = flipY;
    in->lastAngle = angle;
    in->posed = true;
    in->needsPose = false;
    // The order of the operands matters: when RaiseEvents reports the state gone, RaiseUpdate is
    // not reached with a dead pointer.
    if (owner && (!RaiseEvents(in, owner) || !RaiseUpdate(in, owner))) return false;
    // Runs after the update event, so bones moved by scripts are included in the transforms and
    // bounds.
    sk.UpdateWorldTransform();
    in->bounds.Update(sk);
    return true;
}

// ---- drawing -----------------------------------------------------------------------------------

namespace {

// The layout handed to the batch: 8 bytes of texture coordinates, 4 of colour and 12 of position
// make the 24 given to GR_D3D_AllocVertices. Reordering or adding a member breaks that match.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Truncates and clamps one colour channel: 127.5 gives 127, 300 gives 255, and negative numbers or
// NaN give 0.
uint32_t Channel(float v)
{
    const float t = std::trunc(v);
    return !(t > 0) ? 0u : t > 255 ? 255u : static_cast<uint32_t>(t);
}

std::vector<float>& Scratch()
{
    static std::vector<float> scratch;  // shared by every skeleton; only grows
    return scratch;
}

const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};

}  // namespace

namespace {

// Blend factors as the graphics core numbers them.
enum { kOne = 2, kInvSrcColour = 4, kSrcAlpha = 5, kInvSrcAlpha = 6, kDestColour = 9 };

// Premultiplied colour already contains its alpha, so the source factor is one rather than the
// source alpha. Multiply and Screen use the same factors either way.
void SlotBlend(SkBlendMode mode, bool premultiplied)
{
    switch (mode) {
        case SkBlendMode::Additive: GR_SetBlendMode(premultiplied ? kOne : kSrcAlpha, kOne); break;
        case SkBlendMode::Multiply: GR_SetBlendMode(kDestColour, kInvSrcAlpha); break;
        case SkBlendMode::Screen: GR_SetBlendMode(kOne, kInvSrcColour); break;
        case SkBlendMode::Normal: GR_SetBlendMode(premultiplied ? kOne : kSrcAlpha, kInvSrcAlpha); break;
        default: GR_SetBlendMode(kSrcAlpha, kInvSrcAlpha); break;
    }
}

// The tint cache: the shader seen last, its tint uniform (-1 without) and the value written.
struct TintCache {
    const Shader* shader = nullptr;
    int uniform = -1;
    bool written = false;
    float value[4] = {};
};
TintCache g_tint;
int g_tintWrites = 0;

// Emits a vertex list in batches. maxVerts is a multiple of 3, so no triangle is split: 9000
// vertices with a limit of 4095 go out as 4095, 4095 and 810. Without indices the points are taken
// in order.
void EmitTriangles(GRTexture* handle, uint32_t c, const float* points, const float* uvs, const uint16_t* indices,
                   int count, int maxVerts)
{
    for (int done = 0; done < count;) {
        const int n = std::min(maxVerts, count - done);
        auto* out = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, handle, 24, n));
        if (!out) return;
        for (int i = 0; i < n; ++i) {
            const size_t k = indices ? indices[done + i] : static_cast<size_t>(done + i);
            out[i] = {uvs[2 * k], uvs[2 * k + 1], c, points[2 * k], points[2 * k + 1], g_DrawDepth};
        }
        done += n;
    }
}

}  // namespace

int Skeleton_TintUniformWrites() { return g_tintWrites; }

void Skeleton_Render(CSkeletonSprite* s, const SkSkeleton& sk, int colour, float alpha)
{
    if (!s) return;
    const float cr = static_cast<float>(colour & 0xFF) / 255.0f, cg = static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                cb = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    std::vector<float>& world = Scratch();
    const int maxVerts = std::max(3, GR_D3D_GetMaxBatchVertices() / 3 * 3);
    const bool blends = g_SkeletonBlendModes;
    int saved[4] = {};
    const unsigned blendStates[4] = {6, 7, 34, 35};
    if (blends)
        for (int i = 0; i < 4; ++i) saved[i] = g_GPUState.GetRenderState(blendStates[i]);
    const Shader* shader = Shader_Current();
    // The uniform is looked up only when the shader changes, and a newly seen shader counts as
    // having no value written yet.
    if (shader != g_tint.shader) {
        g_tint.shader = shader;
        g_tint.uniform = shader ? GR_D3D_GetShaderUniform(shader, "pw_SpineTintBlackColour") : -1;
        g_tint.written = false;
    }
    if (!s->clipper) s->clipper = std::make_unique<SkClipper>();
    SkClipper& clipper = *s->clipper;
    for (int index : sk.drawOrder) {
        const SkSlot& slot = sk.slots[static_cast<size_t>(index)];
        const SkAttachment* att = slot.attachment;
        if (!att) {
            // Skipped slots still report their end, as a clip may be set to stop at this very
            // slot.
            clipper.ClipEndSlot(index);
            continue;
        }
        if (att->type == SkAttachmentType::Clipping) {
            clipper.ClipStart(sk, slot, *att);
            continue;
        }
        if ((att->type != SkAttachmentType::Region && att->type != SkAttachmentType::Mesh) || !att->region) {
            clipper.ClipEndSlot(index);
            continue;
        }
        // A run-time attachment brings its own texture; one from the atlas goes through its page,
        // which is loaded here on first use.
        const int texture = att->texture >= 0 ? att->texture : s->PageTexture(att->region->page);
        if (texture < 0) {
            clipper.ClipEndSlot(index);
            continue;
        }
        GRTexture* handle = Texture_GetHandle(texture);
        SkAttachment_WorldVertices(sk, slot, *att, &world);
        // Four factors multiply in each channel, from slot, skeleton, attachment and caller, and
        // are packed with red lowest and alpha highest. An alpha of 0.5 with the other factors at
        // 1 is 127.5 and is stored as 127.
        const uint32_t c = Channel(slot.colour.r * sk.colour.r * att->colour.r * cr * 255) |
                           (Channel(slot.colour.g * sk.colour.g * att->colour.g * cg * 255) << 8) |
                           (Channel(slot.colour.b * sk.colour.b * att->colour.b * cb * 255) << 16) |
                           (Channel(slot.colour.a * sk.colour.a * att->colour.a * alpha * 255) << 24);
        if (blends) SlotBlend(slot.data->blend, s->premultiplied);
        if (g_tint.uniform >= 0) {
            const bool dark = slot.data->hasDark;
            const float tint[4] = {dark ? slot.dark.r * cr : 0.0f, dark ? slot.dark.g * cg : 0.0f,
                                   dark ? slot.dark.b * cb : 0.0f, alpha};
            if (!g_tint.written || std::memcmp(tint, g_tint.value, sizeof tint) != 0) {
                // Vertices already queued belong to the old tint, so they must be drawn before the
                // uniform changes.
                GR_D3D_FlushVertices();
                GR_D3D_SetUniformFloats(g_tint.uniform, 4, tint);
                std::memcpy(g_tint.value, tint, sizeof tint);
                g_tint.written = true;
                ++g_tintWrites;
            }
        }
        const bool region = att->type == SkAttachmentType::Region;
        const uint16_t* indices = region ? kQuad : att->triangles.data();
        const int count = region ? 6 : static_cast<int>(att->triangles.size());
        const float* uvs = region ? att->uvs4 : att->uvs.data();
        if (clipper.IsClipping()) {
            clipper.ClipTriangles(world.data(), uvs, indices, count);
            EmitTriangles(handle, c, clipper.outPoints.data(), clipper.outUvs.data(), nullptr,
                          static_cast<int>(clipper.outPoints.size() / 2), maxVerts);
        } else {
            EmitTriangles(handle, c, world.data(), uvs, indices, count, maxVerts);
        }
        clipper.ClipEndSlot(index);
    }
    // Closes a clip whose end slot did not come up in the draw order, so it cannot reach the next
    // skeleton drawn with this clipper.
    clipper.ClipEnd();
    if (blends) {
        GR_SetBlendMode(saved[0], saved[1]);
        g_GPUState.SetRenderState(blendStates[2], saved[2]);
        g_GPUState.SetRenderState(blendStates[3], saved[3]);
    }
}

void Skeleton_DrawAnimation(CSprite* sprite, const char* animation, const char* skin, float frame, float x, float y,
                            float xscale, float yscale, float angle, int colour, float alpha)
{
    CSkeletonSprite* s = Skeleton_Of(sprite);
    if (!Skeleton_IsValid(s)) return;
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(s));
    if (!in->skeleton) return;
    // Creation has already put the first animation on track 0, so a matching name is not set
    // again, and a null name keeps it.
    if (animation && Skeleton_GetTrackAnimation(in.get(), 0) != animation) Skeleton_SetAnimation(in.get(), animation);
    Skeleton_SetSkin(in.get(), skin);
    in->needsPose = true;
    Skeleton_Pose(in.get(), frame, x, y, xscale, yscale, angle, Skeleton_FramesPerSecond(sprite));
    Skeleton_Render(s, *in->skeleton, colour, alpha);
}

void Skeleton_DrawSprite(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                         int colour, float alpha)
{
    CInstance* owner = g_CurrentDrawInstance;
    auto* state = owner ? static_cast<CSkeletonInstance*>(owner->GetSkeletonAnimation()) : nullptr;
    if (state && state->skeleton) {
        // False means an event handler freed the state, and the draw must end here without reading
        // it.
        if (!Skeleton_PoseOwned(state, frame, x, y, xscale, yscale, angle, Skeleton_FramesPerSecond(sprite), owner))
            return;
        Skeleton_Render(state->sprite, *state->skeleton, colour, alpha);
        if (state->drawCollision) Skeleton_DrawBounds(state->bounds);
        return;
    }
    Skeleton_DrawAnimation(sprite, nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha);
}

void Skeleton_InstallHooks()
{
    g_SpriteDrawHooks.drawSkeleton = Skeleton_DrawSprite;
    g_SpriteDrawHooks.instanceSkeletonFrames = [](const CInstance* instance) -> float {
        auto* state = static_cast<CSkeletonInstance*>(instance ? instance->skeleton : nullptr);
        if (!state || !state->skeleton) return -1.0f;
        return Skeleton_GetAnimationFrames(state, 0, Skeleton_FramesPerSecond(Sprite_Get(instance->spriteIndex)));
    };
    Skeleton_InstallStateHooks();
    g_SpriteDrawHooks.skeletonFrames = Skeleton_FirstAnimationFrames;
    g_SpriteFileHooks.loadSkeleton = Skeleton_LoadFromFile;
    SkeletonPageSource source;
    // The sprite is looked up by index on each call, so a replaced or deleted sprite is seen as it
    // now is.
    source.pageCount = [](int sprite) { return Skeleton_GetPageCount(Skeleton_Of(Sprite_Get(sprite))); };
    source.pageTexture = [](int sprite, int page) { return Skeleton_GetPageTexture(Skeleton_Of(Sprite_Get(sprite)), page); };
    TextureGroup_SetSkeletonSource(source);
    Skeleton_InstallCollisionHooks();
}

void Skeleton_InstallStateHooks()
{
    // States cross this boundary as void pointers that the other hooks cast back to
    // CSkeletonInstance, so a pointer given to release, clone, scaleFrame or frames must come from
    // make or clone.
    g_SkeletonStateHooks.make = [](CSprite* sprite, CInstance* owner) -> void* {
        CSkeletonSprite* s = Skeleton_Of(sprite);
        if (!Skeleton_IsValid(s)) return nullptr;
        CSkeletonInstance* in = Skeleton_InstanceCreate(s);
        Skeleton_Adopt(in, owner);
        return in;
    };
    g_SkeletonStateHooks.release = [](void* state) { Skeleton_InstanceFree(static_cast<CSkeletonInstance*>(state)); };
    g_SkeletonStateHooks.clone = [](void* state, CInstance* owner) -> void* {
        CSkeletonInstance* in = Skeleton_InstanceClone(static_cast<CSkeletonInstance*>(state));
        Skeleton_Adopt(in, owner);
        return in;
    };
    g_SkeletonStateHooks.scaleFrame = [](void* state, float factor) {
        auto* in = static_cast<CSkeletonInstance*>(state);
        // The scaled frame loses its fraction: 13 at a factor of 0.5 becomes 6.
        if (in) in->lastFrame = std::trunc(in->lastFrame * factor);
    };
    g_SkeletonStateHooks.frames = [](void* state, CSprite* sprite) -> float {
        auto* in = static_cast<CSkeletonInstance*>(state);
        return in && in->skeleton ? Skeleton_GetAnimationFrames(in, 0, Skeleton_FramesPerSecond(sprite)) : -1.0f;
    };
}
