/*
 * Computes a line's report from stored attempts. Each board is counted once by its key, giving
 * good boards, first-pass boards and yield, units per clock hour, failures by reason and attempts
 * by port. Good attempts also give each stage's time as a mean and a nearest-rank 95th percentile.
 */
#include "AttemptReport.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// No values gives count 0 with mean and p95 left at 0.
tagStageTime TimeOf(const std::vector<double>& values) {
    tagStageTime t;
    t.count = int(values.size());
    if (values.empty())
        return t;
    double sum = 0;
    for (double v : values)
        sum += v;
    t.mean = sum / double(values.size());
    t.p95 = NearestRankP95(values);
    return t;
}

} // namespace

double NearestRankP95(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // ceil(0.95 n) in whole numbers, so that 20 values give the 19th, not a rounding's neighbour.
    const std::size_t rank = (values.size() * 95 + 99) / 100;
    return values[std::max<std::size_t>(rank, 1) - 1];
}

AttemptReport ComputeReport(const std::vector<AttemptRecord>& attempts) {
    AttemptReport r;
    r.attempts = int(attempts.size());
    // A board's key: its lot and unit, or its MAC for typed entries.
    auto key = [](const AttemptRecord& a) {
        // The line break keeps lot "a1" unit 2 apart from lot "a" unit 12.
        return a.lot.empty() || a.unit < 0 ? "mac " + a.mac : "unit " + a.lot + "\n" + std::to_string(a.unit);
    };
    std::set<std::string> boards, good, firstPass, hours;
    std::vector<double> stageValues[5], totals;
    for (const AttemptRecord& a : attempts) {
        const std::string k = key(a);
        boards.insert(k);
        // The first 13 characters are the date and hour, so attempts in one clock hour share an
        // entry.
        hours.insert(a.startedAt.substr(0, 13)); // YYYY-MM-DDTHH
        const bool burnt = a.outcome == "burnt";
        auto& port = r.byPort[a.port];
        // Port counts are per attempt: a board burnt twice adds 2 to its port's good count but 1
        // to good.
        if (burnt) {
            good.insert(k);
            ++port.first;
            if (a.attemptNo == 1)
                firstPass.insert(k);
            for (int s = 0; s < 5; ++s)
                if (a.stageSeconds[s] > 0)
                    stageValues[s].push_back(a.stageSeconds[s]);
            totals.push_back(a.seconds);
        } else {
            ++port.second;
            ++r.byReason[a.outcome];
        }
    }
    r.boards = int(boards.size());
    r.good = int(good.size());
    // A board that failed and later burnt counts as good, not failed.
    r.failed = r.boards - r.good;
    r.firstPass = int(firstPass.size());
    r.firstPassYield = r.boards > 0 ? double(r.firstPass) / double(r.boards) : 0;
    r.hours = int(hours.size());
    // Hours counts distinct clock hours with an attempt, not the time elapsed between them.
    r.unitsPerHour = r.hours > 0 ? double(r.good) / double(r.hours) : 0;
    for (int s = 0; s < 5; ++s)
        r.stages[s] = TimeOf(stageValues[s]);
    r.total = TimeOf(totals);
    return r;
}
