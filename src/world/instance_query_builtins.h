// The game family's list queries and the instance built-ins that pick or copy one instance:
// the five "collision_*_list", "instance_position_list", "instance_place_list",
// "instance_find", "instance_copy" and "instance_id_get".
// A list query gathers its matches in a temporary list of its own, then appends their ids
// to the script's ds_list (never cleared first), in query order or by squared distance of
// their positions from the query's centre; its result is the number appended. A list index
// that names no list leaves the result undefined (the lookup reports it).
// Main thread only.
#pragma once

class CInstance;
struct RValue;

void F_CollisionPointList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionCircleList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionLineList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePositionList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePlaceList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceIdGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
