// Skeleton queries and edits on a posed skeleton instance: bone setup data and bone state
// through maps, slot data into lists of maps, the bounds' box and polygons, an animation's
// event frames, the slots under a point, attachments set by name and region attachments made
// from sprite frames at run time, the bounding outlines and the instance and collision draws.
// Invariant: every operation on an instance or sprite object without a skeleton is a no-op
// with a neutral result; map and list handles are data-structure handles read and written
// under the data-structure lock; a created attachment lives as long as its instance.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "gfx/skeleton_sprite.h"

// ---- bones and slots ---------------------------------------------------------------------------
// Clears the map, then "length", "x", "y", "angle", "xscale", "yscale", "parent" of the bone's
// setup values (this instance's own copy); false for a missing bone.
bool Skeleton_GetBoneData(CSkeletonInstance* in, const char* bone, int map);
// Copies those of the six values the map holds into the bone's setup values.
bool Skeleton_SetBoneData(CSkeletonInstance* in, const char* bone, int map);
// Clears the map, then the posed bone's local and world values and, for a child, "parent".
bool Skeleton_GetBoneState(CSkeletonInstance* in, const char* bone, int map);
// Sets "angle", "xscale", "yscale" when present; "worldX"/"worldY" that differ from the world
// position by more than 0.01 are taken into the parent's space as the local position, else
// "x"/"y" are read as local values.
bool Skeleton_SetBoneState(CSkeletonInstance* in, const char* bone, int map);
// One new map per slot ("name", "bone", "attachment": its name or "(none)") added to the list:
// the setup slots of the sprite object, or the instance's current slots.
bool Skeleton_GetSlotData(const CSkeletonSprite* s, int list);
bool Skeleton_GetSlotDataInstance(CSkeletonInstance* in, int list);

// ---- bounds and events -------------------------------------------------------------------------
// Updates the world transforms and bounds; false without polygons; else min x, min y, max x,
// max y.
bool Skeleton_GetMinMax(CSkeletonInstance* in, float out[4]);
// Updates; false for a bad index; else the polygon's attachment name and its coordinates.
bool Skeleton_GetBounds(CSkeletonInstance* in, int index, std::string* name, std::vector<float>* points);
// Frames (fps x key time) of every key of the event in the animation's first event timeline;
// empty with a warning on the error console when there are none.
std::vector<float> Skeleton_GetEventFrames(CSkeletonInstance* in, const char* animation, const char* event,
                                           float fps);

// ---- slots at a point ----------------------------------------------------------------------------
// Clears the list and fills it with the names of the slots whose attachments contain the
// point, topmost first. Uses the instance's state when given (animation and skin set when
// named), else a temporary one; posed with the pose arguments.
void Skeleton_FindSlotsAtPoint(CSkeletonSprite* s, CSkeletonInstance* in, const char* animation, const char* skin,
                               float frame, float x, float y, float xscale, float yscale, float angle, float fps,
                               float px, float py, int list);

// ---- attachments ---------------------------------------------------------------------------------
// Whether the slot has an attachment of that name in any skin, else among the created ones.
bool Skeleton_FindAttachment(CSkeletonInstance* in, const char* slot, const char* name);
// Sets the slot's attachment by name (null removes it): the current skin's, else another
// skin's, else (and only, when createdOnly) a created one; nothing found leaves it.
void Skeleton_SetAttachment(CSkeletonInstance* in, const char* slot, const char* name, bool createdOnly);
// A region attachment made from a bitmap sprite's frame, appended to the instance's created
// attachments.
void Skeleton_CreateSpriteAttachment(CSkeletonInstance* in, const char* name, CSprite* sprite, int frame,
                                     float xOffset, float yOffset, float xscale, float yscale, float angle,
                                     int colour, float alpha);

// ---- drawing -------------------------------------------------------------------------------------
// The animation and skin of a draw, on a temporary state or a drawn instance's own: a named
// animation is set on track 0 when it is not already there; with no name the first animation
// is set again on every call. The skin (null: the default) is set when it differs. The state
// is then posed afresh.
void Skeleton_ChooseDrawAnimation(CSkeletonInstance* in, const char* animation, const char* skin);
// The bounds' box, then every polygon's edges, in the current draw colour.
void Skeleton_DrawBounds(const SkBounds& bounds);
// A temporary clone of the source posed with the named animation and skin and rendered,
// with the source's slot attachments.
void Skeleton_DrawInstance(CSkeletonInstance* source, const char* animation, const char* skin, float frame, float x,
                           float y, float xscale, float yscale, float angle, int colour, float alpha, float fps);
// A temporary instance posed with the animation (null: the first) and its outlines drawn.
void Skeleton_DrawCollision(CSprite* sprite, const char* animation, float frame, float x, float y, float xscale,
                            float yscale, float angle);
