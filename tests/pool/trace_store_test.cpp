// The attempts in the pool's store: the upgrade of a store made at schema version 1, attempt numbers
// per unit and per MAC, what trace and report read back, and the report's figures.
#include "AttemptReport.h"
#include "SqlPool.h"
#include "TestPool.h"
#include "TextTables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The schema as version 1 made it, with a lot whose units stand in every state a station leaves.
const char* const kVersionOneStore[] = {
    "CREATE TABLE pool_lots (name TEXT PRIMARY KEY, mac_first BIGINT NOT NULL, mac_last BIGINT NOT NULL, "
    "step "
    "INTEGER NOT NULL, id_string TEXT NOT NULL, id_first TEXT NOT NULL, id_last TEXT NOT NULL, hex INTEGER "
    "NOT "
    "NULL, size BIGINT NOT NULL, next_index BIGINT NOT NULL, created TEXT NOT NULL)",
    "CREATE TABLE pool_units (lot TEXT NOT NULL REFERENCES pool_lots(name), idx BIGINT NOT NULL, mac TEXT "
    "NOT "
    "NULL, id TEXT NOT NULL, state TEXT NOT NULL, owner TEXT, owner_key BIGINT, host TEXT, port TEXT, "
    "reserved_at TEXT, burnt_at TEXT, burnt_id TEXT, items TEXT, record TEXT, note TEXT, PRIMARY KEY (lot, "
    "idx))",
    "CREATE INDEX pool_units_by_state ON pool_units (lot, state, idx)",
    "CREATE INDEX pool_units_reserved ON pool_units (state, owner)",
    "CREATE TABLE telvanor_pool_schema (version INTEGER NOT NULL)",
    "INSERT INTO telvanor_pool_schema (version) VALUES (1)",
    "INSERT INTO pool_lots VALUES ('old', 2199023255552, 2199023255561, 1, 'SN', '0001', '0010', 0, 10, 4, "
    "'2026-11-01T08:00:00Z')",
    "INSERT INTO pool_units VALUES ('old', 0, '02:00:00:00:00:00', 'SN0001', 'burnt', NULL, NULL, 'st1', "
    "'/dev/ttyUSB0', '2026-11-01T08:01:00Z', '2026-11-01T08:01:05Z', 'SN0001', 'SN=A', 'rec 0', NULL)",
    "INSERT INTO pool_units VALUES ('old', 1, '02:00:00:00:00:01', 'SN0002', 'reserved', 'st1:4242:x:c1', "
    "77, "
    "'st1', '/dev/ttyUSB1', '2026-11-01T08:02:00Z', NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO pool_units VALUES ('old', 2, '02:00:00:00:00:02', 'SN0003', 'uncertain', 'st1:4242:x:c1', "
    "77, "
    "'st1', '/dev/ttyUSB0', '2026-11-01T08:03:00Z', NULL, NULL, NULL, NULL, 'a job failed')",
    "INSERT INTO pool_units VALUES ('old', 3, '02:00:00:00:00:03', 'SN0004', 'free', NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL, NULL, 'resolved free')",
};

// The id string is "SN-" plus the attempt id so a filter by id finds one attempt; an empty lot
// with unit -1 is the form of a typed MAC rather than a lot's unit.
AttemptRecord Attempt(const std::string& id, const std::string& mac, const std::string& outcome,
                      const std::string& lot = "", std::int64_t unit = -1) {
    AttemptRecord a;
    a.attemptId = id;
    a.startedAt = "2026-12-01T08:00:00.000Z";
    a.endedAt = "2026-12-01T08:00:01.000Z";
    a.station = "st1";
    a.port = "/dev/ttyUSB0";
    a.mac = mac;
    a.id = "SN-" + id;
    a.items = "[]";
    a.messageArgs = "[]";
    a.outcome = outcome;
    a.lot = lot;
    a.unit = unit;
    return a;
}

class TraceStore : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ChooseStartLanguage(2);
        m_store = std::make_unique<CTestPool>(GetParam());
        REQUIRE_POOL_STORE(*m_store);
    }
    std::unique_ptr<CTestPool> m_store;
};

} // namespace

TEST_P(TraceStore, UpgradeFromVersionOneKeepsEveryUnitAndReservation) {
    // The store is built by raw SQL before any Open and has no attempts table, so the pool first
    // meets it at version 1.
    for (const char* sql : kVersionOneStore)
        ASSERT_TRUE(m_store->RawExec(sql)) << sql;
    const std::string units = "SELECT * FROM pool_units ORDER BY idx";
    const std::string lots = "SELECT * FROM pool_lots";
    const std::string unitsBefore = m_store->RawQuery(units), lotsBefore = m_store->RawQuery(lots);
    // Rows read back as fields joined by '|'; the reserved unit's owner and owner key must be in
    // the snapshot, so the equality after the upgrade proves they survived it.
    ASSERT_NE(unitsBefore.find("reserved|st1:4242:x:c1|77"), std::string::npos) << unitsBefore;

    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    // The upgrade goes all the way to the current version in one Open, not only to version 2.
    EXPECT_EQ(m_store->RawQuery("SELECT max(version) FROM telvanor_pool_schema"),
              std::to_string(CSqlPool::kSchemaVersion) + "\n");
    // Equal text means every unit, reserved and uncertain ones with their owners and notes
    // included, stays as it was.
    EXPECT_EQ(m_store->RawQuery(units), unitsBefore);
    EXPECT_EQ(m_store->RawQuery(lots), lotsBefore);
    // The store held no attempts before, so the first one for unit 4 of lot 'old' is numbered 1.
    AttemptRecord a = Attempt("01", "02:00:00:00:00:04", "burnt", "old", 4);
    ASSERT_TRUE(pool->AddAttempt(a).Ok());
    EXPECT_EQ(a.attemptNo, 1);
    // Opened again at the new version, nothing is migrated twice.
    pool.reset();
    pool = m_store->Open();
    ASSERT_TRUE(pool);
    std::vector<AttemptRecord> all;
    ASSERT_TRUE(pool->Attempts({}, all).Ok());
    EXPECT_EQ(all.size(), 1u);
}

TEST_P(TraceStore, AttemptNumbersCountPerUnitFromALotAndPerMacWhenTyped) {
    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    struct Case {
        const char* id;
        const char* mac;
        const char* lot;
        std::int64_t unit;
        int expectedNo;
    };
    // Traced: 01 is the first on its MAC (1); 02 is that MAC without colons (2); 03 differs in the
    // last byte (1); 04 and 05 are unit 7 of L (1, 2); 06 is unit 7 of M, counted apart (1); 07
    // has 01's MAC but is L's unit 9, counted by unit (1); the repeated 02 keeps its number 2.
    const Case cases[] = {
        {"01", "00:1a:2b:3c:4d:5e", "", -1, 1},
        {"02", "001A2B3C4D5E", "", -1, 2}, // the same MAC in its other form
        {"03", "00:1a:2b:3c:4d:5f", "", -1, 1},
        {"04", "02:00:00:00:00:07", "L", 7, 1},
        {"05", "02:00:00:00:00:07", "L", 7, 2},
        {"06", "02:00:00:00:00:07", "M", 7, 1}, // another lot's unit 7
        {"07", "00:1a:2b:3c:4d:5e", "L", 9, 1}, // a unit of a lot: not the typed MAC's count
        {"02", "001A2B3C4D5E", "", -1, 2},      // a retried write of an attempt already stored
    };
    for (const Case& c : cases) {
        AttemptRecord a = Attempt(c.id, c.mac, "burnt", c.lot, c.unit);
        ASSERT_TRUE(pool->AddAttempt(a).Ok()) << c.id;
        EXPECT_EQ(a.attemptNo, c.expectedNo) << c.id;
    }
    std::vector<AttemptRecord> found;
    ASSERT_TRUE(pool->Attempts({}, found).Ok());
    // Seven, not eight: an attempt id written a second time is the same attempt.
    EXPECT_EQ(found.size(), 7u); // the retried one is not there twice
    AttemptFilter byMac;
    // Either form of a MAC matches; the three found are 01, 02 and 07, as the MAC filter ignores
    // whether the attempt came from a lot, and 02 comes back in the colon form.
    byMac.macOrId = "001A2B3C4D5E";
    ASSERT_TRUE(pool->Attempts(byMac, found).Ok());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].attemptId, "01"); // oldest first
    EXPECT_EQ(found[2].attemptId, "07");
    EXPECT_EQ(found[1].mac, "00:1a:2b:3c:4d:5e");
    AttemptFilter byId;
    // SN-05 is the second attempt on unit 7 of L, so its number is 2.
    byId.macOrId = "SN-05";
    ASSERT_TRUE(pool->Attempts(byId, found).Ok());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attemptNo, 2);
    AttemptFilter byLot;
    // L holds 04, 05 and 07; unit 7 of M is not counted.
    byLot.lot = "L";
    ASSERT_TRUE(pool->Attempts(byLot, found).Ok());
    EXPECT_EQ(found.size(), 3u);
}

TEST_P(TraceStore, EveryFieldComesBackAsWritten) {
    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    AttemptRecord a = Attempt("0a", "00:00:00:00:00:01", "write");
    a.operatorName = "李明";
    // The items text holds a '|' and escaped quotes, so it must be stored and read as one opaque
    // string.
    a.items = "[{\"offset\":2048,\"value\":\"CAL;42\"},{\"name\":\"SN\",\"value\":\"B|X\"}]";
    a.messageId = strBurnFailed;
    a.messageArgs = "[\"x\"]";
    a.message = "Burn failed!";
    a.stage = "items";
    a.command = "nand write 0x81000000 0x500000 0x800";
    // Five stage times, the last of them zero, and a total to come back unchanged.
    const double seconds[] = {0.25, 0.0125, 0.5, 0.0625, 0};
    std::copy(std::begin(seconds), std::end(seconds), a.stageSeconds);
    a.seconds = 0.825;
    a.verified = true;
    a.configSha256 = std::string(64, 'c');
    a.bootSha256 = std::string(64, 'b');
    a.version = "3.3";
    ASSERT_TRUE(pool->AddAttempt(a).Ok());
    std::vector<AttemptRecord> found;
    ASSERT_TRUE(pool->Attempts({}, found).Ok());
    ASSERT_EQ(found.size(), 1u);
    const AttemptRecord& b = found[0];
    EXPECT_EQ(b.operatorName, a.operatorName);
    EXPECT_EQ(b.items, a.items);
    EXPECT_EQ(b.messageId, a.messageId);
    EXPECT_EQ(b.messageArgs, a.messageArgs);
    EXPECT_EQ(b.command, a.command);
    EXPECT_EQ(b.stage, "items");
    for (int s = 0; s < 5; ++s)
        EXPECT_DOUBLE_EQ(b.stageSeconds[s], a.stageSeconds[s]) << s;
    EXPECT_DOUBLE_EQ(b.seconds, a.seconds);
    EXPECT_TRUE(b.verified);
    EXPECT_EQ(b.configSha256, a.configSha256);
    EXPECT_EQ(b.bootSha256, a.bootSha256);
    // No lot or unit was given, so Attempt's defaults come back: unit -1 and an empty lot.
    EXPECT_EQ(b.unit, -1);
    EXPECT_EQ(b.lot, "");
}

// The label check is a column added to a store that lacks it, whatever its schema version says: the
// attempts already there are kept, and a check is set on a stored attempt without adding one.
TEST_P(TraceStore, LabelCheckColumnIsAddedAndSetOnAStoredAttempt) {
    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    AttemptRecord a = Attempt("0b", "00:00:00:00:00:02", "burnt");
    ASSERT_TRUE(pool->AddAttempt(a).Ok());
    pool.reset();
    // The column is removed while the schema version stays current, so the next Open must add it
    // by finding it missing.
    ASSERT_TRUE(m_store->RawExec("ALTER TABLE pool_attempts DROP COLUMN label_check"));
    const std::string before = m_store->RawQuery("SELECT * FROM pool_attempts");

    pool = m_store->Open();
    ASSERT_TRUE(pool);
    // Every row as it was, with an empty check after it.
    std::string kept = before;
    // The added column puts an empty field at the end of each row, so a '|' goes before every
    // newline; the search resumes at at + 2 to step past the '|' and the newline it pushed on.
    // Trace: "a|b\n" finds 3, becomes "a|b|\n", next search starts at 5.
    for (size_t at = kept.find('\n'); at != std::string::npos; at = kept.find('\n', at + 2))
        kept.insert(at, "|");
    EXPECT_EQ(m_store->RawQuery("SELECT * FROM pool_attempts"), kept);
    const std::string check = "[{\"result\":\"mismatch\",\"scan\":\"00:00:00:00:00:03\","
                              "\"mac\":\"00:00:00:00:00:02\",\"id\":\"SN-0b\"}]";
    EXPECT_TRUE(pool->SetLabelCheck("0b", check).Ok());
    // An attempt id never stored is Refused, not added as a new row.
    EXPECT_EQ(pool->SetLabelCheck("0c", check).code, PoolCode::Refused);
    std::vector<AttemptRecord> found;
    ASSERT_TRUE(pool->Attempts({}, found).Ok());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].labelCheck, check);
    // Setting the check leaves the outcome and the attempt number as they were.
    EXPECT_EQ(found[0].outcome, "burnt");
    EXPECT_EQ(found[0].attemptNo, 1);
}

TEST_P(TraceStore, FiltersByStationAndTime) {
    std::unique_ptr<IIdentityPool> pool = m_store->Open();
    ASSERT_TRUE(pool);
    // Starts lie one millisecond either side of both bounds: since counts and until does not, so
    // only t1 (at since) and t2 (just before until) fall in; stations alternate st1, st2, st1,
    // st2.
    const char* const starts[] = {"2026-12-01T05:59:59.999Z", "2026-12-01T06:00:00.000Z",
                                  "2026-12-01T13:59:59.999Z", "2026-12-01T14:00:00.000Z"};
    int n = 0;
    for (const char* start : starts) {
        AttemptRecord a = Attempt("t" + std::to_string(n), "00:00:00:00:01:0" + std::to_string(n), "burnt");
        a.startedAt = start;
        a.station = n % 2 ? "st2" : "st1";
        ++n;
        ASSERT_TRUE(pool->AddAttempt(a).Ok());
    }
    AttemptFilter shift;
    shift.since = "2026-12-01T06:00:00.000Z";
    shift.until = "2026-12-01T14:00:00.000Z";
    std::vector<AttemptRecord> found;
    ASSERT_TRUE(pool->Attempts(shift, found).Ok());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].attemptId, "t1");
    EXPECT_EQ(found[1].attemptId, "t2");
    // Adding a station narrows the same window: of t1 and t2 only t1 ran on st2.
    shift.station = "st2";
    ASSERT_TRUE(pool->Attempts(shift, found).Ok());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attemptId, "t1");
}

// Named by backend, as for PortRows.
INSTANTIATE_TEST_SUITE_P(Stores, TraceStore, ::testing::ValuesIn(PoolBackends()),
                         [](const auto& info) { return info.param; });

// A fixed set of attempts and its figures, worked out by hand.
TEST(AttemptReport, FiguresOfAFixedSet) {
    struct Row {
        const char* mac;
        int no;
        const char* outcome;
        const char* port;
        const char* start;
        double download, block, total;
    };
    // Boards: A (good at once), B (timeout, then good: not first pass), C (write, verify: never
    // good), D..F good at once on the second port, in the next hour and in a third hour.
    const Row rows[] = {
        {"A", 1, "burnt", "p1", "2026-12-01T08:10:00.000Z", 0.20, 0.10, 0.40},
        {"B", 1, "timeout", "p1", "2026-12-01T08:20:00.000Z", 0, 0, 0},
        {"B", 2, "burnt", "p1", "2026-12-01T08:30:00.000Z", 0.22, 0.12, 0.44},
        {"C", 1, "write", "p2", "2026-12-01T09:00:00.000Z", 0.21, 0, 0},
        {"C", 2, "verify", "p2", "2026-12-01T09:05:00.000Z", 0.21, 0.1, 0},
        {"D", 1, "burnt", "p2", "2026-12-01T09:10:00.000Z", 0.24, 0.14, 0.48},
        {"E", 1, "burnt", "p2", "2026-12-01T09:20:00.000Z", 0.26, 0.16, 0.52},
        {"F", 1, "burnt", "p2", "2026-12-01T11:00:00.000Z", 0.30, 0.20, 0.60},
    };
    std::vector<AttemptRecord> attempts;
    for (const Row& r : rows) {
        AttemptRecord a;
        a.mac = r.mac;
        a.attemptNo = r.no;
        a.outcome = r.outcome;
        a.port = r.port;
        a.startedAt = r.start;
        a.stageSeconds[0] = r.download;
        a.stageSeconds[2] = r.block;
        a.seconds = r.total;
        attempts.push_back(a);
    }
    // Boards are counted by MAC: six. Good are boards with a burnt attempt (A, B, D, E, F); C
    // never is, so failed is 1; first pass are those good on attempt 1 (A, D, E, F).
    const AttemptReport r = ComputeReport(attempts);
    EXPECT_EQ(r.attempts, 8);
    EXPECT_EQ(r.boards, 6);
    EXPECT_EQ(r.good, 5);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.firstPass, 4);
    // First-pass yield is first-pass boards over all boards, 4 of 6.
    EXPECT_DOUBLE_EQ(r.firstPassYield, 4.0 / 6.0);
    EXPECT_EQ(r.hours, 3); // 08, 09 and 11: the empty hour 10 does not count
    // Good boards over hours that had any attempt: 5 over 3.
    EXPECT_DOUBLE_EQ(r.unitsPerHour, 5.0 / 3.0);
    EXPECT_EQ(r.byReason, (std::map<std::string, int>{{"timeout", 1}, {"verify", 1}, {"write", 1}}));
    // Each pair is good boards and failed attempts on that port: p1 has A and B good and B's
    // timeout; p2 has D, E, F good and C's two failures.
    EXPECT_EQ(r.byPort.at("p1"), std::make_pair(2, 1));
    EXPECT_EQ(r.byPort.at("p2"), std::make_pair(3, 2));
    EXPECT_EQ(r.total.count, 5);
    // Times come only from the five burnt attempts; C's download times in failed attempts are left
    // out of stage 0's mean.
    EXPECT_NEAR(r.total.mean, (0.40 + 0.44 + 0.48 + 0.52 + 0.60) / 5, 1e-12);
    // Nearest rank of five values is rank 0.95 × 5 rounded up, 5, the largest: 0.60.
    EXPECT_DOUBLE_EQ(r.total.p95, 0.60);
    EXPECT_NEAR(r.stages[0].mean, (0.20 + 0.22 + 0.24 + 0.26 + 0.30) / 5, 1e-12);
    // Only stages 0 and 2 are set above; stage 1 is left as it was made.
    EXPECT_EQ(r.stages[1].count, 0); // no layout time given
    // With no attempts the yield is 0, not a division by zero.
    EXPECT_EQ(ComputeReport({}).firstPassYield, 0);
}

TEST(AttemptReport, NinetyFifthPercentileByNearestRank) {
    struct Case {
        std::vector<double> values;
        double p95;
    };
    std::vector<double> twenty, hundredOne;
    for (int i = 1; i <= 20; ++i)
        twenty.push_back(i);
    for (int i = 1; i <= 101; ++i)
        hundredOne.push_back(i);
    // The rank is 0.95 × n rounded up, counted from 1 in sorted order: 20 values give rank 19, 101
    // give 95.95 up to 96, two give 2; the unsorted five show sorting first; an empty set gives 0.
    const Case cases[] = {
        {{}, 0}, {{3}, 3}, {{2, 1}, 2}, {twenty, 19}, {hundredOne, 96}, {{5, 1, 4, 2, 3}, 5},
    };
    // The sizes 0, 1, 2, 20, 101 and 5 all differ, so printing the size names the failing case.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NearestRankP95(c.values), c.p95) << c.values.size();
}
