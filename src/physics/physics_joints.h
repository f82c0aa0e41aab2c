// Joints between bodies of a world: the process-wide joint table by script id, with the
// records that keep what the library does not (the script's kind, a rope's length, a soft
// joint's frequency and damping ratio, a gear's two joints).
// Owns: the records; the library owns the joints.
// Invariant: a record's library joint is alive; a gear's record goes before either of its
// joints, and every record goes before a body it joins.
// Main thread only.
#pragma once

class CPhysicsWorld;
class b2Body;

// Deletes every joint record (and library joint) attached to the body, gears first.
void PhysicsJoints_DeleteForBody(CPhysicsWorld* world, b2Body* body);
// Forgets every record of the world (its library world is about to go).
void PhysicsJoints_DeleteForWorld(CPhysicsWorld* world);
// Sets the soft joints' stiffness and damping from the current masses.
void PhysicsJoints_BeforeStep(CPhysicsWorld* world);
int PhysicsJoints_Count();
