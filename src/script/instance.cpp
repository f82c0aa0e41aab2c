/*
 * Builds, retypes, copies, puts to sleep and deletes game instances, and resolves script targets
 * to them. Changes to the box or sprite set a dirty bit and report the instance as moved, while
 * changes of type or activation are queued in g_StepLists, so an instance can briefly be listed
 * under its old type. UpdateDepth settles a queued type change and files the instance again in its
 * room. Ids are looked up through one process-wide map that may hold several instances under one
 * id. On deletion, the records held by the main thread must be left before the memory goes.
 */
#include "script/instance.h"
#include "script/physics_hooks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"
#include "core/console.h"
#include "core/number_cast.h"
#include "script/gc.h"
#include "script/js_convert.h"
#include "script/js_object.h"
#include "script/script_objects.h"
#include "script/variables.h"
#include "script/activation_hook.h"
#include "script/world_services.h"

namespace {

// A node on its own points at itself, not at null, so next and prev can be followed from the
// start.
void SelfLink(InstanceListNode* node) {
    node->next = node;
    node->prev = node;
    node->owner = nullptr;
}

// Solid, visible and persistent flags, collision-tree membership and the sprite of a new
// object type: the steps object assignment and object change share.
void ApplyObjectType(CInstance* inst, const ObjectTypeFacts& obj) {
    if (obj.flags & OBJECT_TYPE_SOLID) {
        inst->instFlags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Collision_MarkInstanceMoved(inst);
    } else {
        inst->instFlags &= ~INSTANCE_SOLID;
        // An instance that is not solid leaves the tree unless the tree holds everything or the
        // type carries one of the two keep flags.
        if (!g_TreeHoldsAll && !(obj.flags & (OBJECT_TYPE_COLLISION_KEEP | OBJECT_TYPE_COLLISION_KEEP2)))
            Collision_RemoveInstance(inst);
    }
    if (obj.flags & OBJECT_TYPE_VISIBLE) inst->instFlags |= INSTANCE_VISIBLE;
    else inst->instFlags &= ~INSTANCE_VISIBLE;
    if (obj.flags & OBJECT_TYPE_PERSISTENT) inst->instFlags |= INSTANCE_PERSISTENT;
    else inst->instFlags &= ~INSTANCE_PERSISTENT;
    inst->SetSpriteIndex(obj.spriteIndex);
    // SetSpriteIndex returns early when the sprite is the same, but the callers have just written
    // maskIndex directly, so the box must be marked stale here in any case.
    inst->instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(inst);
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Removes the instance from everything the step, the collision tree and its object type
// hold it in.
void LeaveLists(CInstance* inst) {
    Run_RemoveFromDeferredLists(inst);
    Collision_RemoveInstance(inst);
    ObjectType_RemoveInstance(inst->object, inst);
    // Between ChangeObject and UpdateDepth the instance is still listed under its previous type,
    // so both types have to let go of it.
    ObjectType_RemoveInstance(inst->previousObject, inst);
}

}  // namespace

// Construction does not enter an instance here; SetId with reregister does. Entries are removed by
// id and pointer together, because twins can share an id.
CHash<CInstance>& Instance_Map() {
    static CHash<CInstance> map(512);
    return map;
}

TWObjectBase* Instance_Prototype() {
    // Shared by every instance for the life of the process.
    static LastingPrototype proto("[[Instance]]");
    return proto.Get();
}

// Pulls a value to the nearest whole number when it is closer than 0.0001, so rounding noise does
// not build up: 2.99995 becomes 3, while 2.999 stays as it is.
float Motion_Snap(float v) {
    const float n = std::nearbyint(v);
    return std::fabs(v - n) < 0.0001f ? n : v;
}

// ---- construction ---------------------------------------------------------------------------
CInstance::CInstance(float nx, float ny, int newId, int objIndex, bool addToObjectList)
    : TWObjectBase(0, VALUE_UNSET) {
    eventStamp = g_StepLists.eventPass;
    for (int32_t& a : alarms) a = -1;
    SelfLink(&collisionLink);
    SelfLink(&movedLink);
    SelfLink(&withLink);
    id = newId;
    // This already reports the instance to the collision code when the type exists, so the link
    // nodes above are set up first. The position follows by plain assignment, which relies on the
    // box having been left dirty.
    SetObjectIndex(objIndex, addToObjectList);
    x = nx;
    y = ny;
    xStart = xPrevious = nx;
    yStart = yPrevious = ny;
    // The image fields still hold their initial values and no setter has run, so the cached flag
    // has to be worked out once here.
    RecomputeUntransformed();
    objectKind = OBJECT_KIND_INSTANCE;
    GC_AdoptNewObject(this);
    prototype = Instance_Prototype();
}

// Returns null when memory runs out. The caller still has to enter the instance in the id map.
CInstance* CInstance::Create(float nx, float ny, int newId, int objIndex, bool addToObjectList) {
    return new (std::nothrow) CInstance(nx, ny, newId, objIndex, addToObjectList);
}

// Takes the instance out of everything the main thread holds it in.
void CInstance::LeaveMainThreadRecords() {
    // PreFree and the destructor both come here. The second call must do nothing, since by then it
    // may be on the collector thread, where the lists and the map must not be touched.
    if (unlinked) return;
    LeaveLists(this);
    Room_UnlinkInstance(g_RunRoom, this);
    // A map entry must never outlive its instance, whoever deletes it, even where another
    // instance shares the id and stands first.
    Instance_Map().RemoveValue(id, this);
    unlinked = true;
}

CInstance::~CInstance() {
    LeaveMainThreadRecords();
    delete pathTimeline;
    pathTimeline = nullptr;
    // Only forgets the pointer. PreFree and Instance_DeleteAll destroy the body beforehand, on the
    // main thread.
    physicsBody = nullptr;
    DropSkeleton();
    sequenceInstance = nullptr;
    object = nullptr;
}

bool CInstance::Mark(uint32_t* markBits, int bitCount) {
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    // The sequence object belongs to the collector, so this mark keeps it alive; the destructor
    // merely clears the pointer.
    GC_MarkObject(sequenceInstance, false);
    return true;
}

void CInstance::PreFree() {
    // Runs on the main thread; the destructor may follow on the collector thread.
    LeaveMainThreadRecords();
    Instance_DestroyPhysicsBody(this);
    // Clears the pointer as well, so the destructor's own call finds nothing left to release.
    DropSkeleton();
    TWObjectBase::PreFree();
}

// The variables go first, while the object is still whole. The pointer is dead once this returns.
void CInstance::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

// Only the variables are given the defer list; the instance itself is deleted at once.
void CInstance::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

// ---- identity and object type ------------------------------------------------------------------
void CInstance::SetObjectIndex(int objIndex, bool addToObjectList) {
    // The stored index turns -1 into 0, but the lookup below still uses the value passed in.
    objectIndex = objIndex == -1 ? 0 : objIndex;
    if (object) {
        ObjectType_RemoveInstance(object, this);
        object = nullptr;
    }
    CObject* obj = ObjectType_Find(objIndex);
    // With an unknown type the instance stays without an object and keeps its mask, depth and
    // sprite.
    if (!obj) return;
    object = obj;
    if (addToObjectList) ObjectType_AddInstance(obj, this);
    const ObjectTypeFacts facts = ObjectType_Facts(obj);
    maskIndex = facts.maskIndex;
    depth = static_cast<float>(facts.depth);
    ApplyObjectType(this, facts);
}

// The new type's facts apply at once, but its instance list does not change yet: UpdateDepth moves
// the entry later, and until then Instance_CollectTarget finds the instance through the
// objectChanged list.
void CInstance::ChangeObject(int objIndex) {
    StepList_Append(g_StepLists.objectChanged, this);
    instFlags |= INSTANCE_OBJECT_CHANGED;
    objectIndex = objIndex;
    // Only the first old type is kept. Going from A to B to C before the lists are settled must
    // leave A here, because A's list is the one that still holds the instance.
    if (!previousObject) previousObject = object;
    CObject* obj = ObjectType_Find(objIndex);
    if (!obj) {
        object = nullptr;
        return;
    }
    object = obj;
    const ObjectTypeFacts facts = ObjectType_Facts(obj);
    maskIndex = facts.maskIndex;
    // In layers mode a change of type leaves the depth alone, so no depth change is queued below
    // either.
    if (!g_LayersMode) depth = static_cast<float>(facts.depth);
    ApplyObjectType(this, facts);
    if (!g_LayersMode) StepList_Append(g_StepLists.depthChanged, this);
    Instance_DestroyPhysicsBody(this);
    // Comes after ApplyObjectType, because the fixture is refused unless the new sprite exists.
    if (facts.physicsEnabled) CreatePhysicsFixture(g_RunRoom);
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

void CInstance::CopyFrom(CInstance* src, bool addToObjectList) {
    if (!src || src == this) return;
    // Must run before the object pointer is overwritten, or the old type would keep an entry for
    // an instance that no longer belongs to it.
    ObjectType_RemoveInstance(object, this);
    object = nullptr;
    // Forgets the old sprite's frame count; otherwise UpdateImageCount would rescale the copied
    // image index by a ratio between unrelated sprites.
    frameCountCache = -1.0f;
    // Copies the number only; the id map is not touched here.
    id = src->id;
    spriteIndex = src->spriteIndex;
    sequenceHead = src->sequenceHead;
    sequenceMode = src->sequenceMode;
    sequenceSpeed = src->sequenceSpeed;
    imageIndex = src->imageIndex;
    imageSpeed = src->imageSpeed;
    imageXScale = src->imageXScale;
    imageYScale = src->imageYScale;
    imageAngle = src->imageAngle;
    imageAlpha = src->imageAlpha;
    imageBlend = src->imageBlend;
    maskIndex = src->maskIndex;
    depth = src->depth;
    x = src->x;
    y = src->y;
    xStart = src->xStart;
    yStart = src->yStart;
    xPrevious = src->xPrevious;
    yPrevious = src->yPrevious;
    direction = src->direction;
    speed = src->speed;
    friction = src->friction;
    gravityDirection = src->gravityDirection;
    gravity = src->gravity;
    hspeed = src->hspeed;
    vspeed = src->vspeed;
    // The box is copied as it stands, so if the source's box is stale the copy's is too, and it
    // has to be reported as moved.
    if (src->instFlags & INSTANCE_BBOX_DIRTY) {
        instFlags |= INSTANCE_BBOX_DIRTY;
        Collision_MarkInstanceMoved(this);
    } else {
        instFlags &= ~INSTANCE_BBOX_DIRTY;
    }
    std::copy(src->bbox, src->bbox + 4, bbox);
    objectIndex = src->objectIndex;
    object = src->object;
    if (addToObjectList) ObjectType_AddInstance(object, this);
    std::copy(src->alarms, src->alarms + INSTANCE_ALARM_COUNT, alarms);
    if (src->variables) CopyVarsFrom(src);
    // Tree membership is this instance's own: the tree's entry is for this address.
    instFlags = (src->instFlags & ~INSTANCE_IN_COLLISION_TREE) | (instFlags & INSTANCE_IN_COLLISION_TREE);
    if (const PathTimelineState* p = src->pathTimeline) {
        PathTimelineState* q = PathState();
        // If the path state cannot be allocated, the path and time-line fields are skipped and the
        // rest of the copy still goes ahead.
        if (q) {
            q->pathIndex = p->pathIndex;
            q->pathPosition = Clamp01(p->pathPosition);
            q->pathSpeed = p->pathSpeed;
            q->pathScale = p->pathScale;
            q->pathOrientation = p->pathOrientation;
            q->pathEndAction = p->pathEndAction;
            q->pathPositionPrevious = p->pathPositionPrevious;
            q->timelineIndex = p->timelineIndex;
            q->timelineValue = p->timelineValue;
            q->timelinePosition = p->timelinePosition;
            q->timelineSpeed = p->timelineSpeed;
        }
    }
    // The instance's own skeleton is released before the pointer is replaced. The source's is
    // cloned, not shared, since each instance releases its own.
    DropSkeleton();
    if (src->skeleton && g_SkeletonStateHooks.clone) skeleton = g_SkeletonStateHooks.clone(src->skeleton, this);
    layerId = src->layerId;
}

void CInstance::SetId(int newId, bool reregister) {
    if (reregister) {
        // The entry has to be removed while id still holds the old key. Without reregister only
        // the field changes, and the map is left to the caller.
        Instance_Map().RemoveValue(id, this);
        id = newId;
        Instance_Map().Insert(newId, this);
        return;
    }
    id = newId;
}

// While this is null, Instance_Find returns the map's first entry for a repeated id.
CInstance* (*g_InstanceTwinNamed)(int id, CInstance* first) = nullptr;

// Does not look at flags, so the result may be deactivated or marked destroyed;
// Instance_CollectTarget does its own filtering.
CInstance* Instance_Find(int findId) {
    if (findId < 0) return nullptr;
    const CHash<CInstance>& map = Instance_Map();
    CInstance* first = map.Find(findId);
    // The map's order among twins is the history of their entries, which a saved game does not
    // keep: the choice orders them by what a load rebuilds.
    if (!first || !g_InstanceTwinNamed || !map.Repeats(findId)) return first;
    return g_InstanceTwinNamed(findId, first);
}

// Works from a copied list, because each destructor removes its own map entry and would disturb a
// running iterator. The map is emptied before the deletes, so those removals find nothing.
void Instance_DeleteAll() {
    CHash<CInstance>& map = Instance_Map();
    std::vector<CInstance*> all;
    all.reserve(static_cast<size_t>(map.Count()));
    CHash<CInstance>::Iterator it(&map);
    for (CInstance* inst = nullptr; it.Next(&inst);) all.push_back(inst);
    map.Clear(eClear_NodesOnly);
    // Bodies die on the main thread, which this is: a world must not keep a deleted instance.
    for (CInstance* inst : all) {
        Instance_DestroyPhysicsBody(inst);
        delete inst;
    }
}

// ---- activation and depth ---------------------------------------------------------------------
namespace {
// A change of the deactivated flag marks the instance lists stale and moves the instance's
// layer element at once: walks over a layer stop at its first sleeping instance, so a layer
// must never hold an awake one behind a sleeping one, not even until the step files it.
void ActivationChanged(CInstance* inst, uint32_t before) {
    // The caller passes the flags as they were before its change. Waking an instance that is
    // already awake therefore marks nothing stale and calls no hook.
    if (inst->instFlags == before) return;
    g_StepLists.activationChangedA = g_StepLists.activationChangedB = true;
    if (((inst->instFlags ^ before) & INSTANCE_DEACTIVATED) && g_InstanceActivationChanged)
        g_InstanceActivationChanged(inst);
}
}  // namespace

void (*g_InstanceActivationChanged)(CInstance* inst) = nullptr;

void CInstance::Activate() {
    const uint32_t before = instFlags;
    // Two bits are at work: DEACTIVATED is the state asked for, FILED_DEACTIVATED the list the
    // instance was last filed in. Only a mismatch between them needs queueing: an instance put to
    // sleep and woken before being filed is still filed as awake, so waking it adds no entry.
    if (instFlags & INSTANCE_FILED_DEACTIVATED) StepList_Append(g_StepLists.activationChanged, this);
    // Tested before the bit is cleared, so only an instance that really was asleep is reported as
    // moved.
    if (instFlags & INSTANCE_DEACTIVATED) Collision_MarkInstanceMoved(this);
    instFlags &= ~INSTANCE_DEACTIVATED;
    ActivationChanged(this, before);
}

void CInstance::Deactivate() {
    const uint32_t before = instFlags;
    if (!(instFlags & INSTANCE_FILED_DEACTIVATED)) StepList_Append(g_StepLists.activationChanged, this);
    instFlags |= INSTANCE_DEACTIVATED;
    ActivationChanged(this, before);
}

// Unlike Activate and Deactivate, this does not queue the instance for refiling; it changes the
// flag, marks the lists stale and calls the hook.
void CInstance::SetDeactivated(bool deactivated) {
    const uint32_t before = instFlags;
    if (!deactivated && (instFlags & INSTANCE_DEACTIVATED)) Collision_MarkInstanceMoved(this);
    if (deactivated) instFlags |= INSTANCE_DEACTIVATED;
    else instFlags &= ~INSTANCE_DEACTIVATED;
    ActivationChanged(this, before);
}

// A lighter parting than LeaveMainThreadRecords: the room and the id map keep their entries, and
// unlinked stays false, so the full removal still runs on deletion.
void CInstance::ReleaseLinks() {
    Run_RemoveFromDeferredLists(this);
    Collision_RemoveInstance(this);
    ObjectType_RemoveInstance(object, this);
    object = nullptr;
}

void CInstance::UpdateDepth() {
    // An awake instance of a kept room left behind is filed again in that room, and joins its
    // new object's instances only when the room is entered again (as all its awake ones do).
    const bool awakeAway = inRoomList && filedRoom && filedRoom != g_RunRoom;
    // Completes a ChangeObject: the entry leaves the old type's list, and clearing previousObject
    // lets the next change record its own starting type.
    if (previousObject) {
        ObjectType_RemoveInstance(previousObject, this);
        previousObject = nullptr;
        if (!awakeAway) ObjectType_AddInstance(object, this);
    }
    CRoom* room = awakeAway ? filedRoom : g_RunRoom;
    // A sleeping instance must not enter the active list, so it is not filed here.
    if ((instFlags & INSTANCE_DEACTIVATED) || !room) return;
    // Taken out and inserted again, so that its place in the room follows its current state.
    Room_UnlinkInstance(room, this);
    Room_InsertActive(room, this);
}

// The old body goes first, even when the type no longer uses physics and nothing replaces it.
void CInstance::ResetPhysicsBody(CRoom* room) {
    Instance_DestroyPhysicsBody(this);
    if (ObjectType_Facts(object).physicsEnabled) CreatePhysicsFixture(room);
}

void CInstance::CreatePhysicsFixture(CRoom* room) {
    const ObjectTypeFacts facts = ObjectType_Facts(object);
    // Each of these cases ends quietly; only a physics type without shape points is reported on
    // the console.
    if (!object || !facts.physicsEnabled || !Sprite_Exists(spriteIndex) || !Room_HasPhysicsWorld(room)) return;
    if (!facts.hasPhysicsPoints) {
        g_DebugConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    if (g_PhysicsHooks.createFixture) g_PhysicsHooks.createFixture(this, room);
}

// ---- setters of cached fields ---------------------------------------------------------------------
void CInstance::SetPosition(float nx, float ny) {
    // An unchanged position is normally skipped to save collision work, but an instance with a
    // skeleton is marked every time.
    if (nx == x && ny == y && !skeleton) return;
    x = nx;
    y = ny;
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

// Caches whether the image is drawn plain. The comparisons are exact, so an angle of 360 counts as
// transformed. Code that writes one of these five fields directly must call this afterwards, or
// copy the flag along with them as CopyFrom does.
void CInstance::RecomputeUntransformed() {
    if (imageXScale == 1.0f && imageYScale == 1.0f && imageAngle == 0.0f && imageBlend == 0xFFFFFFu &&
        imageAlpha == 1.0f)
        instFlags |= INSTANCE_UNTRANSFORMED;
    else
        instFlags &= ~INSTANCE_UNTRANSFORMED;
}

void CInstance::SetImageXScale(float v) {
    if (v == imageXScale) return;
    imageXScale = v;
    RecomputeUntransformed();
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

void CInstance::SetImageYScale(float v) {
    if (v == imageYScale) return;
    imageYScale = v;
    RecomputeUntransformed();
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

void CInstance::SetImageAngle(float v) {
    if (v == imageAngle) return;
    imageAngle = v;
    RecomputeUntransformed();
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

// The mask is not one of the fields behind the untransformed flag, so only the box needs
// refreshing.
void CInstance::SetMaskIndex(int v) {
    if (v == maskIndex) return;
    maskIndex = v;
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

void CInstance::SetSpriteIndex(int index) {
    if (index == spriteIndex) return;
    // The image index must not be rescaled from the old sprite's length, so the cached count is
    // dropped.
    frameCountCache = -1.0f;
    spriteIndex = index;
    int frames = 0;
    if (CSprite* s = Sprite_Get(index)) {
        frames = s->frameCount;
        // The old skeleton must go first, because GetSkeletonAnimation builds one only when none
        // is held.
        DropSkeleton();
        GetSkeletonAnimation();
    }
    // Restarts the animation when the index lies past the new sprite's end. With 4 frames, 3.9
    // truncates to 3 and is kept, while 5.7 truncates to 5 and becomes 0. A missing sprite counts
    // 0 frames, so any index from 0 up is reset.
    if (Num_TruncI32(imageIndex) >= frames) {
        // A sprite whose frames are keyframes of its sequence starts at the first of them.
        const SpritePlaybackHooks& h = g_SpritePlaybackHooks;
        SpriteSequencePlay play;
        if (h.Describe && h.HeadOfFrame && h.Describe(index, &play) && play.frameKeys > 0)
            sequenceHead = h.HeadOfFrame(index, 0);
        imageIndex = 0;
    }
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

// Builds the skeleton on first request and keeps it for later calls. The result is null for other
// kinds of sprite or while no make hook is installed, and it stays owned by the instance.
void* CInstance::GetSkeletonAnimation() {
    if (!skeleton && g_SkeletonStateHooks.make) {
        CSprite* s = Sprite_Get(spriteIndex);
        if (s && s->kind == SPRITE_SKELETON) skeleton = g_SkeletonStateHooks.make(s, this);
    }
    return skeleton;
}

void CInstance::DropSkeleton() {
    if (skeleton && g_SkeletonStateHooks.release) g_SkeletonStateHooks.release(skeleton);
    skeleton = nullptr;
}

// Out of range reads as -1, the value the constructor gives each alarm. The index is unsigned, so
// a negative argument turns into a huge one and is refused too.
int CInstance::GetAlarm(unsigned index) const { return index < INSTANCE_ALARM_COUNT ? alarms[index] : -1; }

// Returns the value even when the index is out of range and nothing was stored.
int CInstance::SetAlarm(unsigned index, int value) {
    if (index < INSTANCE_ALARM_COUNT) alarms[index] = value;
    return value;
}

float CInstance::GetImageNumber() {
    CSprite* s = Sprite_Get(spriteIndex);
    if (s && s->kind == SPRITE_SKELETON && GetSkeletonAnimation() && g_SkeletonStateHooks.frames) {
        const float frames = g_SkeletonStateHooks.frames(skeleton, s);
        // A negative count from the hook means no answer, and the sprite's own frame count is used
        // instead.
        if (frames >= 0) return frames;
    }
    return s ? static_cast<float>(s->frameCount) : 0.0f;
}

float CInstance::UpdateImageCount() {
    if (objectKind != OBJECT_KIND_INSTANCE) return 0.0f;
    if (!Sprite_Get(spriteIndex)) return imageIndex;
    // A skeleton sprite counts its current animation's frames, so a change of animation (and
    // of length) rescales the index like a change of sprite.
    const float frames = GetImageNumber();
    if (frames > 0) {
        // Keeps the relative place in the animation when its length changes: with a cached count
        // of 4 and 8 frames now, the factor is 2 and index 2 becomes 4. A cache of -1, as left by
        // SetSpriteIndex, skips this and only records the new count.
        if (frameCountCache > 0 && frameCountCache != frames) {
            const float factor = frames / frameCountCache;
            imageIndex = imageIndex * factor;
            if (skeleton && g_SkeletonStateHooks.scaleFrame) g_SkeletonStateHooks.scaleFrame(skeleton, factor);
        }
        frameCountCache = frames;
    }
    return imageIndex;
}

float CInstance::GetDrawDepth(TWObjectBase* obj) {
    if (obj && obj->objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(obj)->depth;
    return 0.0f;
}

// ---- path and time-line fields ----------------------------------------------------------------------
PathTimelineState* CInstance::PathState() {
    // Allocated on first use, so instances without a path or time line carry none. Callers must
    // allow for null when memory runs out.
    if (!pathTimeline) pathTimeline = new (std::nothrow) PathTimelineState;
    return pathTimeline;
}

// Each setter takes the type of its field, and expr refers to the parameter v. If the state cannot
// be allocated, the value is dropped. The two position setters clamp, so 1.5 is stored as 1.
#define PATH_SETTER(Name, field, expr)          \
    void CInstance::Name(decltype(PathTimelineState::field) v) { \
        if (PathTimelineState* p = PathState()) p->field = (expr);  \
    }
PATH_SETTER(SetPathIndex, pathIndex, v)
PATH_SETTER(SetPathPosition, pathPosition, Clamp01(v))
PATH_SETTER(SetPathPositionPrevious, pathPositionPrevious, Clamp01(v))
PATH_SETTER(SetPathSpeed, pathSpeed, v)
PATH_SETTER(SetPathScale, pathScale, v)
PATH_SETTER(SetPathOrientation, pathOrientation, v)
PATH_SETTER(SetPathEndAction, pathEndAction, v)
PATH_SETTER(SetPathStartX, pathStartX, v)
PATH_SETTER(SetPathStartY, pathStartY, v)
PATH_SETTER(SetTimelineIndex, timelineIndex, v)
#undef PATH_SETTER

// ---- targets ------------------------------------------------------------------------------------------
int Instance_CollectTarget(int target, TWObjectBase* self, TWObjectBase* other, bool deactivatedById,
                           CInstance** out, int capacity) {
    // Counts every match, even those that no longer fit, so the result can exceed capacity and
    // callers must not read past the smaller of the two.
    int n = 0;
    auto usable = [](CInstance* inst) {
        return inst && !(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED));
    };
    auto add = [&](CInstance* inst) {
        // Duplicates are recognised only among the stored entries. Once the buffer is full, an
        // instance met twice can be counted twice.
        for (int i = 0; i < n && i < capacity; ++i)
            if (out[i] == inst) return;
        if (n < capacity) out[n] = inst;
        ++n;
    };
    auto asInstance = [](TWObjectBase* obj) -> CInstance* {
        return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(obj) : nullptr;
    };
    // Target -1 is self, -2 is other and -3 is every active instance of the running room. Values
    // from INSTANCE_ID_FIRST up are instance ids, and lower non-negative values are object types.
    if (target == -1 || target == -2) {
        CInstance* inst = asInstance(target == -1 ? self : other);
        if (usable(inst)) add(inst);
    } else if (target == -3) {
        for (CInstance* inst = Room_FirstActive(g_RunRoom); inst; inst = inst->roomNext)
            if (usable(inst)) add(inst);
    } else if (target >= INSTANCE_ID_FIRST) {
        CInstance* inst = Instance_Find(target);
        // With deactivatedById, an id can also reach a sleeping instance, but never a destroyed
        // one.
        if (usable(inst) || (deactivatedById && inst && !(inst->instFlags & INSTANCE_DESTROYED))) add(inst);
    } else if (target >= 0) {
        ObjectType_ForEachInstance(ObjectType_Find(target), [&](CInstance* inst) {
            if (usable(inst)) add(inst);
        });
        // Instances waiting in these lists may not be in their type's list yet, for example after
        // ChangeObject. Those already found above are dropped by add.
        for (const auto* list : {&g_StepLists.objectChanged, &g_StepLists.activationChanged})
            for (CInstance* inst : *list)
                if (usable(inst) && ObjectType_IsOrDescendsFrom(inst->object, target)) add(inst);
    }
    return n;
}

TWObjectBase* Instance_FirstOfTarget(int target, TWObjectBase* self, TWObjectBase* other) {
    // The global object is not an instance, so it is answered before the collecting, which knows
    // no -5.
    if (target == -5) return GlobalObject;
    CInstance* first = nullptr;
    // A buffer of one is enough, as only the first match is kept however many are counted.
    return Instance_CollectTarget(target, self, other, true, &first, 1) > 0 ? first : nullptr;
}
