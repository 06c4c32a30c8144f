// What a stop step does to the jobs of one runner: the same rule for the command line, each port of
// a station and the window.
#pragma once

#include "StopSignals.h"

#include <string>

class CJobRunner;

// Finish: a board whose flash write has begun is finished and recorded first, and no job of the
// runner begins a write afterwards (no successor follows); any other job stops at once. Now: the
// running job stops at once. board is the number of the board the runner is on. Returns the
// operator's line: the board being finished, the board not finished, or the MAC that may already
// be in the board; empty when there is nothing to say (no job ran, or no write under Now).
std::string ApplyStopStep(CJobRunner& runner, StopStep step, int board);
