// Fixture templates: a shape in metres, the material values of a library fixture definition
// and the body settings a first binding uses; the process-wide table of them by script id.
// Owns: every template and its shape; ids count up from 1 and are never reused.
// Invariant: a template's definition shape is null or the template's own shape object, and a
// chain or polygon shape holds exactly the listed points once finalised.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <box2d/b2_fixture.h>
#include <box2d/b2_math.h>

class CInstance;

enum PhysicsShapeKind { PHYSICS_SHAPE_NONE = -1, PHYSICS_SHAPE_CIRCLE = 0, PHYSICS_SHAPE_EDGE = 1, PHYSICS_SHAPE_POLYGON = 2, PHYSICS_SHAPE_CHAIN = 3 };

class CPhysicsFixture {
public:
    CPhysicsFixture();
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    bool AddPoint(float x, float y);
    // Builds the library shape from the points; false when it cannot (reported as the
    // library would, or refused by a failed check).
    bool FinaliseShape(CInstance* target);
    PhysicsShapeKind Kind() const;
    bool HasPointList() const { return hasPointList; }
    bool IsBox() const { return isBox; }

    float linearDamping = 0;
    float angularDamping = 0;
    bool awake = true;
    bool kinematic = false;
    bool chainLoop = false;
    int id = 0;
    std::vector<b2Vec2> points;
    b2FixtureDef def;

private:
    void DeleteShape();
    bool hasPointList = false;
    bool isBox = false;
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int id);
bool PhysicsFixture_Delete(int id);
// Deletes every template (shut-down, tests); the id counter goes on.
void PhysicsFixture_DeleteAll();
int PhysicsFixture_Count();

// Moves the definition's shape by offset in place (circle centre, edge ends, polygon and
// chain vertices; a polygon's centroid stays).
void PhysicsShape_Translate(b2FixtureDef& def, const b2Vec2& offset);
