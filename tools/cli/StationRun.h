// telvanor-cli burn with several --port: one chain of boards per port, identities from one lot,
// every status line printed with its port in front.
#pragma once

#include "RunSummary.h"
#include "Station.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct tagStationRun {
    std::vector<std::string> ports;
    long boards = 0; // good boards in all; 0: until the lot is used up
    unsigned timeoutMs = kBurnTimeoutMs;
    bool json = false;     // out carries JSON Lines only, each line naming its port
    bool quiet = false;    // -q: out carries one outcome line per board instead of the status lines
    bool verbose = false;  // -v: the traffic's own lines too, which the log does not keep
    bool progress = false; // err is a terminal: the seconds left while ports wait for their boards
    // The units left uncertain (the sources are watched by it) and the resolve command before
    // "--mac", for the summary on err; null: no pool to settle units in.
    CUncertainUnits* uncertain = nullptr;
    std::string resolve;
};

// Runs until the goal, the lot's end, every port's end or a stop signal (a first one lets each port
// finish and record a board whose flash write has begun, a second stops every port at once).
// Returns the exit status: 0 when the goal was reached without a failed board, 1 otherwise, 128 +
// the first stop signal's number after a stop signal. The run's summary ends err.
int RunStation(const tagStationRun& run, const BurnConfig& config, const CStation::SourceMaker& makeSource,
               const std::function<void(CLaneWindow&)>& fill, std::FILE* out, std::FILE* err);
