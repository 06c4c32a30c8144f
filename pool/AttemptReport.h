// The figures of a line's report over a set of attempts. Pure arithmetic, no storage.
#pragma once

#include "IdentityPool.h"

#include <map>
#include <string>
#include <vector>

struct tagStageTime {
    int count = 0; // good attempts that spent time in the stage
    double mean = 0, p95 = 0;
};

struct AttemptReport {
    int attempts = 0;
    // A board is a unit of a lot, or a MAC for typed entries: what attempt_no counts.
    int boards = 0;
    int good = 0;                                      // boards with a burnt attempt
    int failed = 0;                                    // boards without one
    int firstPass = 0;                                 // boards burnt at their first attempt
    double firstPassYield = 0;                         // firstPass / boards, 0 to 1 (0 without boards)
    int hours = 0;                                     // clock hours (UTC) in which an attempt began
    double unitsPerHour = 0;                           // good / hours
    std::map<std::string, int> byReason;               // failed attempts by reason code
    std::map<std::string, std::pair<int, int>> byPort; // attempts by port: good, failed
    tagStageTime stages[5];                            // download ... verify, over good attempts
    tagStageTime total;                                // the whole cycle of good attempts
};

// The 95th percentile by nearest rank: the smallest value with at least 95 % of the values at or
// below it.
double NearestRankP95(std::vector<double> values);

AttemptReport ComputeReport(const std::vector<AttemptRecord>& attempts);
