// What a burn run of the command line says for a person besides its status log: one outcome line
// per board (-q), and at the end one summary line on standard error with, for a run from a lot,
// the exact command that settles each unit left uncertain.
#pragma once

#include "BurnEvents.h"
#include "IdentitySource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// "OK: MAC m, ID i" or "FAILED: reason (the job's message)", in the current language.
std::string OutcomeLine(const tagBoardBurnt& board);
std::string OutcomeLine(const tagBoardFailed& failure);

// Hands each board's outcome line to print (which puts a port's name in front with several).
class COutcomeLines : public IBurnListener {
public:
    explicit COutcomeLines(std::function<void(const std::string&)> print) : m_print(std::move(print)) {}
    void BoardBurnt(const tagBoardBurnt& board) override { m_print(OutcomeLine(board)); }
    void BoardFailed(const tagBoardFailed& failure) override { m_print(OutcomeLine(failure)); }

private:
    std::function<void(const std::string&)> m_print;
};

// The units a run marked uncertain (a failed or stopped board that may hold its unit), from every
// port's source.
class CUncertainUnits {
public:
    // Wraps a port's source: its MarkUncertain calls are noted here.
    std::unique_ptr<IIdentitySource> Watch(std::unique_ptr<IIdentitySource> inner);
    std::vector<tagIdentity> Units();
    void Add(const tagIdentity& unit);

private:
    std::mutex m_mutex;
    std::vector<tagIdentity> m_units;
};

// The summary: one line, then for each uncertain unit resolve + " --mac MAC burnt", with a comment
// for the other choice. resolve: the pool resolve command that names the run's folder, pool and lot.
std::string SummaryText(int good, int failed, const std::vector<tagIdentity>& uncertain,
                        const std::string& resolve);
