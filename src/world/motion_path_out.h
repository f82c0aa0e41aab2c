// How the route finders and the steering write their results into a path: restarted as a
// straight open path, points added with the speed factor 100, reversed, measured.
// Owns nothing. Main thread only.
#pragma once

#include "script/path.h"

namespace motion_path_out {

inline void Restart(CPath* path)
{
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
}
inline void Add(CPath* path, float x, float y) { path->AddPoint(x, y, 100.0f); }
inline void Reverse(CPath* path) { path->Reverse(); }

}  // namespace motion_path_out
