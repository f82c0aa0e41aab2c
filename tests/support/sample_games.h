// Games built with the test writer whose event code prints what it does: the sample game
// that scripts/run plays, and the stories the engine-binary tests run.
// Test code only.
#pragma once

#include "support/game_data_writer.h"

namespace pwtest {

// Two rooms and a persistent controller that walks through them, restarts the game once and
// ends it with status 0; every event says what happens.
Bytes BuildSampleGame();

}  // namespace pwtest
