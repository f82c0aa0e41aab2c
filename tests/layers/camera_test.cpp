// Camera records and the camera manager: following, scripts, matrices, slots, room start and
// end, and the saved-game section with its checks.
#include <cmath>
#include <cstring>
#include <random>

#include "camera_fixture.h"
#include "core/matrix.h"
#include "core/switches.h"
#include "script/gc.h"
#include "script/script_objects.h"
#include "script/instance.h"
#include "script/script_array.h"

namespace {

using namespace cameratest;
using namespace script_test;

CInstance* MakeTarget(int id, float x, float y) {
    CInstance* inst = CInstance::Create(x, y, id, 0, false);
    inst->instFlags &= ~INSTANCE_BBOX_DIRTY;
    Instance_Map().Insert(id, inst);
    return inst;
}

// Following a target: one update of a camera 200 x 100 at (0, 0) following an instance.
TEST_F(CameraTest, FollowingATarget) {
    struct Case {
        const char* what;
        float roomWidth;
        float width, border, speed;
        float targetX;
        bool updateScript;
        float expectX;
    };
    const Case cases[] = {
        // A camera made by camera_create has speed 0: it never moves.
        {"speed 0 holds the view", 1000, 200, 0, 0, 500, false, 0},
        {"speed -1 follows at once", 1000, 200, 0, -1, 500, false, 300},
        {"speed 30 moves 30", 1000, 200, 0, 30, 500, false, 30},
        // A border of at least half the width centres the target.
        {"border half the width centres", 1000, 200, 100, -1, 500, false, 400},
        // A view wider than the room ends up at room width - view width.
        {"view wider than the room", 300, 400, 0, -1, 500, false, -100},
        // An update script that is a script index replaces following.
        {"update script index never follows", 1000, 200, 0, -1, 500, true, 0},
    };
    CInstance* target = MakeTarget(100005, 0, 50);
    for (const Case& c : cases) {
        room.width = static_cast<int>(c.roomWidth);
        target->x = c.targetX;
        CCamera* cam = g_CameraManager.CreateCamera();
        cam->width = c.width;
        cam->height = 100;
        cam->borderX = c.border;
        cam->speedX = c.speed;
        cam->target = 100005;
        if (c.updateScript) {
            RValue script = Real(3);
            cam->SetUpdateScript(&script);
        }
        cam->Update();
        EXPECT_FLOAT_EQ(cam->x, c.expectX) << c.what;
        g_CameraManager.DestroyCamera(cam->id);
    }
}

TEST_F(CameraTest, AnUpdateScriptOfMinusOneStillFollowsAndFollowingRebuildsTheMatrices) {
    CInstance* target = MakeTarget(100006, 640, 480);
    (void)target;
    CCamera* cam = g_CameraManager.CreateCamera();
    cam->width = 320;
    cam->height = 240;
    cam->speedX = cam->speedY = -1;
    cam->borderX = 160;
    cam->borderY = 120;
    cam->target = 100006;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->x, 480);
    EXPECT_FLOAT_EQ(cam->y, 360);
    float pos[3];
    cam->GetPosition(pos);
    EXPECT_NEAR(pos[0], 640, 1e-3);
    EXPECT_NEAR(pos[1], 480, 1e-3);
    EXPECT_FALSE(cam->IsViewDirty());
}

// A script slot takes numbers, bools and function objects; anything else is refused and the
// slot keeps its old value.
TEST_F(CameraTest, ScriptSlotsRefuseWhatIsNoScript) {
    CCamera* cam = g_CameraManager.CreateCamera();
    RValue five = Real(5);
    cam->SetBeginScript(&five);
    RValue text = Str("no script");
    EXPECT_EQ(ErrorOf([&] { cam->SetBeginScript(&text); }), "camera_set_begin_script :: invalid script reference");
    EXPECT_EQ(ErrorOf([&] { cam->SetEndScript(&text); }), "camera_set_end_script :: invalid script reference");
    EXPECT_EQ(ErrorOf([&] { cam->SetUpdateScript(&text); }), "camera_set_update_script :: invalid script reference");
    RValue_Free(&text);
    EXPECT_EQ(cam->GetBeginScript()->val, 5);
    EXPECT_EQ(cam->proxy, nullptr);  // no object was stored
}

TEST_F(CameraTest, APerspectiveProjectionIsRebuiltAsOneAndShowsTheWholeRoom) {
    CCamera* cam = g_CameraManager.CreateCamera();
    cam->width = 320;
    cam->height = 240;
    float p[16];
    Matrix_BuildPerspective(p, 1, -0.75f, 1, 32000);
    cam->SetProjMat(p);
    EXPECT_FALSE(cam->Is2DProjection());
    cam->MarkViewDirty();
    rec.areas.clear();
    cam->Apply();
    float eye[3];
    cam->GetPosition(eye);
    EXPECT_NEAR(eye[2], -320, 1e-2);  // the perspective builder puts the eye at -width
    ASSERT_EQ(rec.areas.size(), 1u);
    EXPECT_EQ(rec.areas[0], (std::vector<float>{0, 0, 1000, 1000, 0}));
}

// An orthographic camera reports its own rectangle and angle as the current view area.
TEST_F(CameraTest, ApplyingAnOrthographicCameraReportsItsRectangle) {
    struct Case {
        float x, y, w, h, angle;
    };
    const Case cases[] = {{0, 0, 640, 480, 0}, {100, 50, 320, 240, 0}, {10, 20, 200, 100, 90}, {0, 0, 64, 64, 270}};
    for (const Case& c : cases) {
        CCamera* cam = g_CameraManager.CreateCamera();
        cam->x = c.x;
        cam->y = c.y;
        cam->width = c.w;
        cam->height = c.h;
        cam->angle = c.angle;
        cam->MarkViewDirty();
        rec.areas.clear();
        rec.viewAreas.clear();
        cam->Apply();
        ASSERT_EQ(rec.areas.size(), 1u);
        // Stored as the graphics core's current view area, which tile drawing reads.
        ASSERT_EQ(rec.viewAreas, rec.areas);
        const std::vector<float>& a = rec.areas[0];
        EXPECT_NEAR(a[0], c.x, 1e-2) << c.angle;
        EXPECT_NEAR(a[1], c.y, 1e-2) << c.angle;
        EXPECT_NEAR(a[2], c.w, 1e-2) << c.angle;
        EXPECT_NEAR(a[3], c.h, 1e-2) << c.angle;
        // The area's angle is read from the up direction, which turns the other way round.
        EXPECT_NEAR(std::fmod(a[4], 360.0f), std::fmod(360.0f - c.angle, 360.0f), 1e-2) << c.angle;
        g_CameraManager.DestroyCamera(cam->id);
    }
}

TEST_F(CameraTest, AMatrixThatCannotBeInvertedLeavesItsInverseAsCopied) {
    CCamera* cam = g_CameraManager.CreateCamera();
    float zero[16] = {};
    zero[0] = 2;
    cam->SetViewMat(zero);
    float inv[16];
    cam->GetInvViewMat(inv);
    EXPECT_EQ(std::memcmp(inv, zero, 64), 0);
}

TEST_F(CameraTest, SlotsIdsAndTheLookupCache) {
    CCamera* a = g_CameraManager.CreateCamera();
    CCamera* b = g_CameraManager.CreateCamera();
    CCamera* c = g_CameraManager.CreateCamera();
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(c->id, 2);
    EXPECT_EQ(g_CameraManager.Capacity(), 4);  // doubled from 1 to 2 to 4
    g_CameraManager.DestroyCamera(1);
    EXPECT_EQ(g_CameraManager.GetCamera(1), nullptr);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 1);  // the freed slot is taken again
    EXPECT_EQ(g_CameraManager.GetCamera(-1), nullptr);
    EXPECT_EQ(g_CameraManager.GetCameraIndex(-1), -1);
    g_CameraManager.SetActiveCamera(2);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), c);
    g_CameraManager.DestroyCamera(2);  // destroying the active camera leaves none
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
}

// Inserting at an id beyond the capacity grows to twice the capacity, or to id + 16.
TEST_F(CameraTest, InsertingBeyondTheCapacityGrowsTheArray) {
    struct Case {
        int capacityBefore;
        int id;
        int capacityAfter;
    };
    const Case cases[] = {{4, 5, 8}, {4, 8, 24}, {1, 1, 2}, {1, 40, 56}, {4, 3, 4}};
    for (const Case& c : cases) {
        g_CameraManager.Clear();
        g_CameraManager.cameras.assign(static_cast<size_t>(c.capacityBefore), nullptr);
        g_CameraManager.InsertCameraAt(new CCamera(), c.id);
        EXPECT_EQ(g_CameraManager.Capacity(), c.capacityAfter) << c.id;
        ASSERT_NE(g_CameraManager.GetCamera(c.id), nullptr);
        EXPECT_EQ(g_CameraManager.GetCamera(c.id)->id, c.id);
    }
}

// Cloned view cameras of a room that is not persistent go at room end; those of a persistent
// room, and cameras made by scripts, stay.
TEST_F(CameraTest, RoomEndDestroysTheClonesOfARoomThatIsNotKept) {
    CCamera* templ = g_CameraManager.CreateCamera();
    g_CameraManager.firstDynamicSlot = g_CameraManager.lookupCache;
    for (bool persistent : {false, true}) {
        room.persistent = persistent;
        CCamera* clone = g_CameraManager.CloneCamera(templ->id);
        ASSERT_NE(clone, nullptr);
        EXPECT_TRUE(clone->roomCopy);
        const int cloneId = clone->id;
        const int scriptMade = g_CameraManager.CreateCamera()->id;
        room.views[0].camera = cloneId;
        g_CameraManager.OnRoomStart();
        EXPECT_EQ(g_CameraManager.viewCameras[1], clone);
        EXPECT_NE(g_CameraManager.scriptInstance, nullptr);
        for (const CRoomView& v : room.views)
            if (CCamera* c = g_CameraManager.GetCamera(v.camera)) c->keep = room.persistent;
        g_CameraManager.OnRoomEnd();
        EXPECT_EQ(g_CameraManager.GetCamera(cloneId) != nullptr, persistent);
        EXPECT_NE(g_CameraManager.GetCamera(scriptMade), nullptr);
        EXPECT_NE(g_CameraManager.GetCamera(templ->id), nullptr);
        EXPECT_EQ(g_CameraManager.scriptInstance, nullptr);
        for (CCamera* e : g_CameraManager.viewCameras) EXPECT_EQ(e, nullptr);
    }
}

// ---- saved games ----------------------------------------------------------------------------------

std::vector<uint8_t> Section() {
    std::vector<uint8_t> out;
    g_CameraManager.WriteToBuffer(&out);
    return out;
}

// The present records of a section, in slot order.
std::vector<std::vector<uint8_t>> RecordsOf(const std::vector<uint8_t>& section) {
    std::vector<std::vector<uint8_t>> out;
    int32_t n = 0;
    std::memcpy(&n, section.data(), 4);
    size_t at = 4;
    for (int32_t i = 0; i < n; ++i) {
        int32_t present = 0;
        std::memcpy(&present, section.data() + at, 4);
        at += 4;
        if (!present) continue;
        out.emplace_back(section.begin() + static_cast<long>(at), section.begin() + static_cast<long>(at + CCamera::kRecordBytes));
        at += CCamera::kRecordBytes;
    }
    return out;
}
std::vector<std::vector<uint8_t>> Records() { return RecordsOf(Section()); }

TEST_F(CameraTest, LoadingASectionRestoresExactlyTheSavedCamerasAtTheirIds) {
    CCamera* a = g_CameraManager.CreateCamera();
    CCamera* b = g_CameraManager.CreateCamera();
    a->x = 12;
    a->angle = 30;
    a->MarkViewDirty();
    b->width = 99;
    b->target = 100007;
    RValue five = Real(5);
    b->SetEndScript(&five);
    g_CameraManager.DestroyCamera(a->id);
    CCamera* c = g_CameraManager.CreateCamera();  // takes slot 0 again
    c->x = 12;
    const std::vector<uint8_t> saved = Section();
    ASSERT_EQ(saved.size(), 4u + 2 * (4 + CCamera::kRecordBytes));
    const int later = g_CameraManager.CreateCamera()->id;  // made after the save
    g_CameraManager.GetCamera(1)->width = 1;
    ASSERT_TRUE(g_CameraManager.ReadFromBuffer(saved.data(), saved.size()));
    EXPECT_EQ(g_CameraManager.GetCamera(later), nullptr);
    ASSERT_NE(g_CameraManager.GetCamera(0), nullptr);
    ASSERT_NE(g_CameraManager.GetCamera(1), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(0)->x, 12);
    EXPECT_EQ(g_CameraManager.GetCamera(1)->width, 99);
    EXPECT_EQ(g_CameraManager.GetCamera(1)->target, 100007);
    EXPECT_EQ(g_CameraManager.GetCamera(1)->GetEndScript()->val, 5);
    // Written again, the records are byte for byte the saved ones (the slot count may have
    // grown meanwhile: a load never shrinks the array).
    EXPECT_EQ(Records(), RecordsOf(saved));
}

// A damaged section is refused whole: the cameras stay exactly as they were.
TEST_F(CameraTest, ADamagedSectionChangesNothing) {
    CCamera* a = g_CameraManager.CreateCamera();
    a->x = 7;
    g_CameraManager.CreateCamera()->y = 9;
    const std::vector<uint8_t> good = Section();
    auto withInt = [&](size_t at, int32_t v) {
        std::vector<uint8_t> s = good;
        std::memcpy(s.data() + at, &v, 4);
        return s;
    };
    const size_t firstRecord = 8, secondId = 8 + CCamera::kRecordBytes + 4;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"count only half there", {2, 0}},
        {"slot count beyond the bytes left", withInt(0, 1000000)},
        {"negative slot count", withInt(0, -1)},
        {"record cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"id far beyond the slots", withInt(secondId, 1000000)},
        {"negative id other than -1", withInt(firstRecord, -5)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(g_CameraManager.ReadFromBuffer(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(Section(), good) << c.what;
    }
    // An id of -1 takes the first free slot.
    const std::vector<uint8_t> free = withInt(firstRecord, -1);
    ASSERT_TRUE(g_CameraManager.ReadFromBuffer(free.data(), free.size()));
    EXPECT_NE(g_CameraManager.GetCamera(0), nullptr);
}

// Bounded mutations of a real section: each either loads or leaves the cameras unchanged.
TEST_F(CameraTest, MutatedSectionsLoadOrChangeNothing) {
    for (int i = 0; i < 3; ++i) g_CameraManager.CreateCamera()->x = static_cast<float>(i);
    g_CameraManager.DestroyCamera(1);
    const std::vector<uint8_t> good = Section();
    std::mt19937 rng(1234);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        // Put the known state back before each mutation.
        g_CameraManager.Clear();
        g_CameraManager.cameras.assign(4, nullptr);
        ASSERT_TRUE(g_CameraManager.ReadFromBuffer(good.data(), good.size()));
        const std::vector<uint8_t> before = Section();
        std::vector<uint8_t> s = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                case 0:
                    if (!s.empty()) s[rng() % s.size()] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    s.resize(rng() % (s.size() + 1));
                    break;
                default: {
                    // Small integers at word positions: counts, flags and ids.
                    if (s.size() < 4) break;
                    const size_t at = (rng() % (s.size() / 4)) * 4;
                    const int32_t v = static_cast<int32_t>(rng() % 64) - 2;
                    std::memcpy(s.data() + at, &v, 4);
                }
            }
        }
        if (!g_CameraManager.ReadFromBuffer(s.data(), s.size())) {
            ++refused;
            EXPECT_EQ(Section(), before) << "round " << round;
        } else {
            // Ids are bounded by the section's own slot count and the capacity before it.
            EXPECT_LE(g_CameraManager.Capacity(), static_cast<int>(2 * (s.size() / 4 + 4) + 40)) << "round " << round;
        }
    }
    EXPECT_GT(refused, 100);
}

}  // namespace

namespace {

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

// A method object stored only in a camera's script slot survives collections through the
// camera's proxy; once the camera is gone the collector takes both. A saved game keeps -1 in
// its place.
TEST_F(CameraTest, AMethodInAScriptSlotLivesAsLongAsItsCamera) {
    StartCollectorOnThisThread();
    CCamera* cam = g_CameraManager.CreateCamera();
    {
        RValue method = Object(ScriptRef_CreateNative(&Nothing, "camera_method"));
        cam->SetUpdateScript(&method);
    }
    TWObjectBase* fn = cam->GetUpdateScript()->pObj;
    ASSERT_NE(cam->proxy, nullptr);
    Camera_GCProxy* proxy = cam->proxy;
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_TRUE(GC_Holds(fn));
    EXPECT_TRUE(GC_Holds(proxy));
    EXPECT_EQ(RValue_Kind(cam->GetUpdateScript()), VALUE_OBJECT);

    std::vector<uint8_t> saved;
    g_CameraManager.WriteToBuffer(&saved);
    ASSERT_TRUE(g_CameraManager.ReadFromBuffer(saved.data(), saved.size()));
    cam = g_CameraManager.GetCamera(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(RValue_Kind(cam->GetUpdateScript()), VALUE_REAL);
    EXPECT_EQ(cam->GetUpdateScript()->val, -1);
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    EXPECT_FALSE(GC_Holds(fn));
    EXPECT_FALSE(GC_Holds(proxy));
}

}  // namespace
