// The stations' port rows in the pool's store: the upgrade of a store at schema version 2, rows
// replaced by station and port, the heartbeat's age by the store's clock, and PostgreSQL's
// announcement of a change to a reader that listens.
#include "SqlPool.h"
#include "TestPool.h"
#include "TextTables.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Builds a port row in which only station, port, state and counts vary; the MAC is given as twelve
// bare upper-case digits so a read-back can show the store rewriting it with colons and lower
// case.
PortStatus Row(const std::string& station, const std::string& port, const std::string& state, int good,
               int failed) {
    PortStatus p;
    p.station = station;
    p.port = port;
    p.state = state;
    p.good = good;
    p.failed = failed;
    p.mac = "001A2B3C4D5E";
    p.runStartedAt = "2026-12-01T08:00:00.000Z";
    return p;
}

// Each test runs once for every backend name that PoolBackends() returns; "sqlite" is one of them,
// as the third test checks.
class PortRows : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ChooseStartLanguage(2);
        m_store = std::make_unique<CTestPool>(GetParam());
        REQUIRE_POOL_STORE(*m_store);
    }
    std::unique_ptr<CTestPool> m_store;
};

} // namespace

TEST_P(PortRows, UpgradeFromVersionTwoKeepsLotsUnitsAndAttempts) {
    {
        std::unique_ptr<IIdentityPool> pool = m_store->Open();
        ASSERT_TRUE(pool);
        const PoolResult created =
            pool->CreateLot(TestLot("L", "02:00:00:00:00:00", "02:00:00:00:00:09", "SN", "01", "10"));
        ASSERT_TRUE(created.Ok()) << created.message;
        PoolUnit unit;
        ASSERT_TRUE(pool->Reserve("L", "/dev/ttyUSB0", unit).Ok());
        ASSERT_TRUE(pool->Commit(unit, {"/dev/ttyUSB0", unit.Id(), "", "rec"}).Ok());
        // The second reservation is left open, so the upgrade below runs with a unit still
        // reserved by a live connection, not only burnt ones.
        ASSERT_TRUE(pool->Reserve("L", "/dev/ttyUSB1", unit).Ok()); // held by this connection
        AttemptRecord a;
        a.attemptId = "0001";
        a.startedAt = a.endedAt = "2026-12-01T08:00:00.000Z";
        a.station = "st1";
        a.port = "/dev/ttyUSB0";
        a.mac = "02:00:00:00:00:00";
        a.outcome = "burnt";
        ASSERT_TRUE(pool->AddAttempt(a).Ok());
        // The store as version 2 left it: no port rows.
        ASSERT_TRUE(m_store->RawExec("DROP TABLE pool_ports"));
        ASSERT_TRUE(m_store->RawExec("UPDATE telvanor_pool_schema SET version = 2"));
        // Raw rows of units, lots and attempts; the upgraded store must give back exactly the same
        // text, so the step may add a table but must not touch an existing row.
        const std::string before = m_store->RawQuery("SELECT * FROM pool_units ORDER BY idx") +
                                   m_store->RawQuery("SELECT * FROM pool_lots") +
                                   m_store->RawQuery("SELECT * FROM pool_attempts");

        std::unique_ptr<IIdentityPool> upgraded = m_store->Open();
        ASSERT_TRUE(upgraded);
        EXPECT_EQ(m_store->RawQuery("SELECT max(version) FROM telvanor_pool_schema"), "3\n");
        EXPECT_EQ(m_store->RawQuery("SELECT * FROM pool_units ORDER BY idx") +
                      m_store->RawQuery("SELECT * FROM pool_lots") +
                      m_store->RawQuery("SELECT * FROM pool_attempts"),
                  before);
        // This succeeding shows the pool_ports table is there again after the upgrade.
        ASSERT_TRUE(upgraded->PutPorts({Row("st1", "/dev/ttyUSB0", "waiting", 1, 0)}).Ok());
    }
    // Opened again, nothing is migrated twice and the row is there.
    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    std::vector<PortStatus> rows;
    ASSERT_TRUE(pool->Ports(rows).Ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].good, 1);
}

TEST_P(PortRows, ARowIsReplacedByItsStationAndPortAndAgesByTheStoresClock) {
    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    // st1/p0 and st2/p0 share a port name, so three rows come back only if a row is keyed by
    // station and port together.
    ASSERT_TRUE(pool->PutPorts({Row("st1", "p0", "waiting", 0, 0), Row("st1", "p1", "writing", 2, 1),
                                Row("st2", "p0", "done", 5, 0)})
                    .Ok());
    PortStatus changed = Row("st1", "p1", "failed", 2, 2);
    changed.failedInRow = 2;
    changed.lastReason = "verify";
    changed.lastMessage = "校验失败 0x10"; // the operator's text, whatever its language
    changed.unit = 7;
    changed.lot = "L";
    // One row for st1/p1 replaces the stored one: the count stays at three and its fields take the
    // new values.
    ASSERT_TRUE(pool->PutPorts({changed}).Ok());
    // A station gone for 20 s: its heartbeat is that old.
    ASSERT_TRUE(
        m_store->RawExec("UPDATE pool_ports SET heartbeat_ms = heartbeat_ms - 20000 WHERE station = 'st2'"));

    std::vector<PortStatus> rows;
    ASSERT_TRUE(pool->Ports(rows).Ok());
    // The checks below expect st1/p0, st1/p1, st2/p0 in that order, that is by station and then
    // port.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].port, "p0");
    EXPECT_EQ(rows[1].state, "failed");
    EXPECT_EQ(rows[1].failed, 2);
    EXPECT_EQ(rows[1].failedInRow, 2);
    EXPECT_EQ(rows[1].lastMessage, "校验失败 0x10");
    EXPECT_EQ(rows[1].unit, 7);
    EXPECT_EQ(rows[1].mac, "00:1a:2b:3c:4d:5e"); // stored in the pool's one form
    // A row just put must have an age between -1000 and 5000 ms, a margin for a slow run and small
    // clock differences.
    EXPECT_LT(rows[1].ageMs, 5000);
    EXPECT_GE(rows[1].ageMs, -1000);
    EXPECT_EQ(rows[2].station, "st2");
    EXPECT_GT(rows[2].ageMs, kPortOfflineMs);
}

TEST_P(PortRows, PostgresAnnouncesAChangeToAReaderThatListens) {
    std::unique_ptr<IIdentityPool> reader = m_store->Open();
    std::unique_ptr<IIdentityPool> writer = m_store->Open();
    ASSERT_TRUE(reader && writer);
    int heard = 0;
    // WatchPorts reports whether this store can announce changes at all; the callback only counts
    // calls.
    const bool listens = reader->WatchPorts([&] { ++heard; });
    if (GetParam() == "sqlite") {
        EXPECT_FALSE(listens); // its reader looks again instead
        return;
    }
    ASSERT_TRUE(listens);
    ASSERT_TRUE(writer->PutPorts({Row("st1", "p0", "writing", 0, 0)}).Ok());
    QElapsedTimer t;
    t.start();
    // Qt events are pumped in slices of up to 20 ms for at most a second, as the announcement is
    // awaited on this thread's event loop.
    while (heard == 0 && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(heard, 1) << "no announcement within a second";
}

// Each instance is named after its backend, so a test shows as Stores/PortRows.Name/sqlite and so
// on.
INSTANTIATE_TEST_SUITE_P(Stores, PortRows, ::testing::ValuesIn(PoolBackends()),
                         [](const auto& info) { return info.param; });
