// The precise collision tests of instances whose sprite is a skeleton: the skeleton module
// above this library installs them (unset: a skeleton instance keeps its sprite box and is
// tested by the box stages alone).
// Invariant: every hook takes instances that hold a skeleton state; none frees one.
// Main thread only.
#pragma once

#include <vector>

class CInstance;
class CSprite;

struct SkeletonCollisionHooks {
    // The box of the instance's bounding-box attachments {left, top, right, bottom}, posed
    // with the instance as the current one; false when the skeleton gives none.
    bool (*box)(CInstance* inst, float box[4]) = nullptr;
    bool (*point)(CInstance* inst, float px, float py) = nullptr;
    bool (*rectangle)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
    bool (*line)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
    bool (*ellipse)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
    // Against the other instance: its skeleton when it has one, else its mask sprite's frame.
    bool (*instance)(CInstance* inst, CInstance* other) = nullptr;
    // The bounding polygons posed as the tests above pose them, each as x, y pairs in the room
    // (none for a skeleton without any); false when there is no skeleton to pose. The long moves read them to vouch for steps.
    bool (*polygons)(CInstance* inst, std::vector<std::vector<float>>* out) = nullptr;
};
extern SkeletonCollisionHooks g_SkeletonCollisionHooks;

// Step 1 of the area tests: the instance's box from its skeleton (box no longer dirty, the
// instance precise) when it has a skeleton state and the skeleton gives a box.
void Instance_TakeSkeletonBox(CInstance* inst);
