// A station's port rows for the line's page: changes reach the store, a running port's heartbeat
// keeps its row fresh, the end marks every row stopped; a store that fails never holds the caller,
// is told once and takes the rows as soon as it can.
#include "AttemptTrace.h"
#include "BoardProcess.h"
#include "LineReport.h"
#include "TestPool.h"
#include "TextTables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace {

std::vector<PortStatus> Rows(const std::string& url, const std::string& dir) {
    PoolResult result;
    std::unique_ptr<IIdentityPool> pool = OpenIdentityPool(url, dir, false, result);
    std::vector<PortStatus> rows;
    if (pool)
        pool->Ports(rows);
    return rows;
}

} // namespace

TEST(LineReport, ChangesHeartbeatAndTheStoppedEnd) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    const std::string url = "sqlite:" + dir.File(kTraceFileName);
    PoolResult made;
    ASSERT_TRUE(OpenIdentityPool(url, dir.Path(), true, made)) << made.message;
    {
        CLineReport report("st1");
        report.Update(url, dir.Path(), "p0", [](PortStatus& p) { p.state = "waiting"; });
        report.Update(url, dir.Path(), "p1", [](PortStatus& p) {
            p.state = "failed";
            p.failed = 1;
            p.lastReason = "verify";
        });
        report.Update(url, dir.Path(), "p0", [](PortStatus& p) {
            p.state = "downloading";
            p.percent = 40;
        });
        ASSERT_TRUE(report.Flush(std::chrono::seconds(5)));
        std::vector<PortStatus> rows = Rows(url, dir.Path());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].station, "st1");
        EXPECT_EQ(rows[0].state, "downloading");
        EXPECT_EQ(rows[0].percent, 40);
        EXPECT_FALSE(rows[0].runStartedAt.empty());
        EXPECT_EQ(rows[1].lastReason, "verify");
        // Unchanged for longer than the heartbeat's period, a running port's row is still fresh.
        std::this_thread::sleep_for(CLineReport::kHeartbeat * 2 + std::chrono::milliseconds(500));
        rows = Rows(url, dir.Path());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_LT(rows[0].ageMs, 2000);
        EXPECT_LT(rows[1].ageMs, 2000);
    }
    for (const PortStatus& p : Rows(url, dir.Path()))
        EXPECT_EQ(p.state, "stopped") << p.port;
}

TEST(LineReport, AFailingStoreNeverHoldsTheCallerAndIsToldOnce) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    const std::string url = "postgresql:///x?host=" + dir.File("no-server") + "&port=1";
    std::mutex mutex;
    std::vector<std::string> told;
    CLineReport report("st1");
    report.SetTeller([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(line);
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        report.Update(url, dir.Path(), "p0", [i](PortStatus& p) {
            p.state = "writing";
            p.percent = i % 101;
        });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(report.Flush(std::chrono::milliseconds(2500))); // tried three times meanwhile
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(told.size(), 1u) << "told once per outage";
    EXPECT_NE(told[0].find(url), std::string::npos) << told[0];
}

// The local trace file is the trace's to make (with the first board that answers): until it is
// there the rows wait, quietly, and then go in with their last change.
TEST(LineReport, RowsWaitForTheLocalTraceFile) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    const std::string url = "sqlite:" + dir.File(kTraceFileName);
    std::vector<std::string> told;
    CLineReport report("st1");
    report.SetTeller([&](const std::string& line) { told.push_back(line); });
    for (int i = 0; i < 50; ++i)
        report.Update(url, dir.Path(), "p0", [i](PortStatus& p) {
            p.state = "waiting";
            p.percent = i;
        });
    EXPECT_FALSE(report.Flush(std::chrono::milliseconds(1500)));
    EXPECT_FALSE(std::filesystem::exists(dir.File(kTraceFileName)));
    PoolResult r;
    ASSERT_TRUE(OpenIdentityPool(url, dir.Path(), true, r)) << r.message; // the trace's first attempt
    ASSERT_TRUE(report.Flush(std::chrono::seconds(5)));
    const std::vector<PortStatus> rows = Rows(url, dir.Path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].percent, 49);
    EXPECT_TRUE(told.empty());
}
