// How the route finders and the steering write their results into a path: restarted as a
// straight open path, points added with their speed factor, reversed, measured.
// Owns nothing. Main thread only.
#pragma once

#include <algorithm>

#include "script/world_services.h"

namespace motion_path_out {

inline void Restart(CPath* path) { path->points.clear(); }
inline void Add(CPath* path, float x, float y) { path->points.push_back({x, y, 100.0f}); }
inline void Reverse(CPath* path) { std::reverse(path->points.begin(), path->points.end()); }
inline float Length(const CPath* path) { return path->GetLength(); }

}  // namespace motion_path_out
