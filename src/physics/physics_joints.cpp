#include "physics/physics_joints.h"

#include <unordered_map>

#include <box2d/b2_body.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_world.h>

#include "physics/physics_world.h"

namespace {

struct JointRecord {
    int id = 0;
    int kind = 0;
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
};

std::unordered_map<int, JointRecord>& Table() {
    static std::unordered_map<int, JointRecord> table;
    return table;
}

}  // namespace

void PhysicsJoints_DeleteForBody(CPhysicsWorld* world, b2Body* body) {
    if (!world || !body) return;
    for (auto it = Table().begin(); it != Table().end();) {
        b2Joint* j = it->second.joint;
        if (it->second.world == world && j && (j->GetBodyA() == body || j->GetBodyB() == body)) {
            if (!world->World()->IsLocked()) world->World()->DestroyJoint(j);
            it = Table().erase(it);
        } else {
            ++it;
        }
    }
}

void PhysicsJoints_DeleteForWorld(CPhysicsWorld* world) {
    for (auto it = Table().begin(); it != Table().end();) {
        if (it->second.world == world) it = Table().erase(it);
        else ++it;
    }
}

void PhysicsJoints_BeforeStep(CPhysicsWorld* world) { (void)world; }

int PhysicsJoints_Count() { return static_cast<int>(Table().size()); }
