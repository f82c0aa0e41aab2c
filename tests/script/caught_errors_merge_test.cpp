// Kept shapes of a function whose deep stack changes at a join.
#include <gtest/gtest.h>

#include "script/caught_errors_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::caught;

class CaughtErrorsMergeGame : public CaughtErrorsGames {
protected:
    CaughtErrorsMergeGame() : CaughtErrorsGames("/tmp/pw_caught_merge_XXXXXX") {}
};

// Kept shapes built afresh per instruction grew by some 300 MB here.
constexpr long kMostGrownKilobytes = 16 * 1024;

// A join that changes an entry near the bottom of a deep stack makes every instruction after it
// take its shape again: each new shape shares only the entries below the change.
TEST_F(CaughtErrorsMergeGame, ShapesChangedAtAJoinBelowManyValuesStayBounded)
{
    // The value at the bottom of the held ones is one of two constants, chosen by a branch:
    // where the branches join, the entry is known on one path and another on the other.
    ExpectDeepShapesBounded("plain", 2000, Bottom::Constant, kMostGrownKilobytes);
    ExpectDeepShapesBounded("merged", 2000, Bottom::Joined, kMostGrownKilobytes);
}

}  // namespace
