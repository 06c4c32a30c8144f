// The identity pool on both stores: units handed out once across processes, a killed holder's unit
// kept out until resolved, the give-back and uncertain rules, a used-up lot, the schema, the URL.
#include "TestPool.h"

#include "CliProcess.h"

#include "TextTables.h"
#include "Unprivileged.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace {

PoolLot Lot(const std::string& name, const char* macFirst, const char* macLast, const char* idFirst = "0001",
            const char* idLast = "9999") {
    return TestLot(name, macFirst, macLast, "TV-", idFirst, idLast);
}

LotStatus StatusOf(IIdentityPool& pool, const std::string& lot) {
    std::vector<LotStatus> out;
    const PoolResult r = pool.Status(lot, out);
    EXPECT_TRUE(r.Ok()) << r.message;
    return out.empty() ? LotStatus() : out.front();
}

PoolUnit Take(IIdentityPool& pool, const std::string& lot) {
    PoolUnit unit;
    const PoolResult r = pool.Reserve(lot, "ttyT0", unit);
    EXPECT_TRUE(r.Ok()) << r.message;
    return unit;
}

QProcess* StartWorker(const std::string& url, const std::vector<std::string>& args) {
    auto* p = new QProcess;
    QStringList list = {QString::fromStdString(url)};
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    p->start(QStringLiteral(TELVANOR_POOL_WORKER_EXE), list);
    return p;
}

// Waits for every worker to end well and gathers the lines they printed.
std::multiset<std::string> WorkerLines(const std::vector<std::unique_ptr<QProcess>>& workers) {
    std::multiset<std::string> lines;
    for (const auto& w : workers) {
        EXPECT_TRUE(w->waitForFinished(120000));
        EXPECT_EQ(w->exitCode(), 0) << w->readAllStandardError().toStdString();
        for (const QByteArray& line : w->readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                lines.insert(line.toStdString());
    }
    return lines;
}

class PoolStore : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ChooseStartLanguage(2);
        m_store = std::make_unique<CTestPool>(GetParam());
        REQUIRE_POOL_STORE(*m_store);
        m_pool = m_store->Open();
        ASSERT_TRUE(m_pool);
    }
    void TearDown() override {
        m_pool.reset();
        m_store.reset();
    }
    std::unique_ptr<CTestPool> m_store;
    std::unique_ptr<IIdentityPool> m_pool;
};

} // namespace

TEST_P(PoolStore, EightProcessesGetFourHundredDistinctUnits) {
    ASSERT_TRUE(m_pool->CreateLot(Lot("big", "02:00:00:00:00:00", "02:00:00:00:03:e7")).Ok()); // 1000 units
    ASSERT_TRUE(
        m_pool->CreateLot(Lot("other", "02:00:00:01:00:00", "02:00:00:01:00:09", "5000", "5009")).Ok());
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back(StartWorker(m_store->Url(), {"big", "burn", "50"}));
    const std::multiset<std::string> units = WorkerLines(workers);
    EXPECT_EQ(units.size(), 400u);
    EXPECT_EQ(std::set<std::string>(units.begin(), units.end()).size(), 400u);
    // The lowest free units: exactly 0 to 399, each burnt once with its own record.
    std::vector<UnitRecord> records;
    ASSERT_TRUE(m_pool->Export("big", records).Ok());
    ASSERT_EQ(records.size(), 400u);
    for (std::uint64_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].unit.index, k);
        EXPECT_EQ(records[k].state, UnitState::Burnt);
        EXPECT_EQ(records[k].record, "record " + records[k].unit.mac);
        EXPECT_EQ(records[k].id, records[k].unit.Id());
    }
    const LotStatus big = StatusOf(*m_pool, "big");
    EXPECT_EQ(big.burnt, 400u);
    EXPECT_EQ(big.free, 600u);
    EXPECT_EQ(big.reserved + big.uncertain + big.retired, 0u);
    ASSERT_TRUE(big.next);
    EXPECT_EQ(big.next->index, 400u);
    EXPECT_EQ(big.next->mac, "02:00:00:00:01:90");
    EXPECT_EQ(big.next->Id(), "TV-0401");
    const LotStatus other = StatusOf(*m_pool, "other");
    EXPECT_EQ(other.free, 10u);
    EXPECT_EQ(other.next->index, 0u);
}

TEST_P(PoolStore, KilledHolderLeavesItsUnitUncertainUntilResolved) {
    ASSERT_TRUE(m_pool->CreateLot(Lot("k", "02:00:00:00:00:00", "02:00:00:00:00:09")).Ok());
    std::unique_ptr<QProcess> holder(StartWorker(m_store->Url(), {"k", "hold"}));
    ASSERT_TRUE(holder->waitForReadyRead(30000)) << holder->readAllStandardError().toStdString();
    EXPECT_EQ(holder->readLine().trimmed().toStdString(), "held 0");
    // While it lives its unit is reserved, and nobody else gets it.
    EXPECT_EQ(Take(*m_pool, "k").index, 1u);
    EXPECT_EQ(StatusOf(*m_pool, "k").reserved, 2u);
    EXPECT_EQ(m_pool->Resolve("k", "02:00:00:00:00:00", UnitState::Free).code, PoolCode::Refused);

    kill(pid_t(holder->processId()), SIGKILL);
    ASSERT_TRUE(holder->waitForFinished(10000));
    for (std::uint64_t expected : {2u, 3u})
        EXPECT_EQ(Take(*m_pool, "k").index, expected);
    LotStatus s = StatusOf(*m_pool, "k");
    EXPECT_EQ(s.uncertain, 1u);
    EXPECT_EQ(s.reserved, 3u);
    std::vector<UnitRecord> records;
    ASSERT_TRUE(m_pool->Export("k", records).Ok());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].unit.mac, "02:00:00:00:00:00");
    EXPECT_EQ(records[0].state, UnitState::Uncertain);

    // The operator found the board blank: the unit is the lowest free one again.
    EXPECT_EQ(m_pool->Resolve("k", "02:00:00:00:00:00", UnitState::Free).code, PoolCode::Ok);
    EXPECT_EQ(Take(*m_pool, "k").index, 0u);
}

TEST_P(PoolStore, GiveBackCommitUncertainAndClose) {
    ASSERT_TRUE(m_pool->CreateLot(Lot("r", "02:00:00:00:00:00", "02:00:00:00:00:09")).Ok());
    // Failed before the flash was touched: the same unit again.
    PoolUnit u = Take(*m_pool, "r");
    ASSERT_TRUE(m_pool->GiveBack(u).Ok());
    EXPECT_EQ(Take(*m_pool, "r").index, 0u);
    // Burnt: never again; a second commit or a give-back of it is refused.
    ASSERT_TRUE(m_pool->Commit(u, {"ttyT0", u.Id(), "HWVER=A1", "the record"}).Ok());
    EXPECT_EQ(m_pool->Commit(u, {"ttyT0", u.Id(), "", ""}).code, PoolCode::Refused);
    EXPECT_EQ(m_pool->GiveBack(u).code, PoolCode::Refused);
    // Uncertain: out of circulation; burnt once the operator has seen the board.
    PoolUnit v = Take(*m_pool, "r");
    EXPECT_EQ(v.index, 1u);
    ASSERT_TRUE(m_pool->MarkUncertain(v, "run ended").Ok());
    EXPECT_EQ(m_pool->GiveBack(v).code, PoolCode::Refused);
    EXPECT_EQ(Take(*m_pool, "r").index, 2u);
    EXPECT_EQ(m_pool->Resolve("r", v.mac, UnitState::Burnt).code, PoolCode::Ok);
    // A burnt unit may be retired (the board was scrapped) but never freed.
    EXPECT_EQ(m_pool->Resolve("r", u.mac, UnitState::Free).code, PoolCode::Refused);
    EXPECT_EQ(m_pool->Resolve("r", u.mac, UnitState::Retired).code, PoolCode::Ok);
    // A unit retired before it was handed out is skipped.
    EXPECT_EQ(m_pool->Resolve("r", "02:00:00:00:00:03", UnitState::Retired).code, PoolCode::Ok);
    EXPECT_EQ(Take(*m_pool, "r").index, 4u);
    EXPECT_EQ(m_pool->Resolve("r", "02:00:00:00:00:0a", UnitState::Retired).code, PoolCode::Refused);

    // A connection closed while it holds units: they may be in boards.
    m_pool.reset();
    m_pool = m_store->Open();
    const LotStatus s = StatusOf(*m_pool, "r");
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(s.uncertain, 2u); // units 2 and 4
    EXPECT_EQ(s.burnt, 1u);
    EXPECT_EQ(s.retired, 2u);
    EXPECT_EQ(s.free, 5u);
    EXPECT_EQ(s.next->index, 5u);

    // What a reservation says is left agrees with the lot's count whatever rows the lot holds: a
    // unit retired above the counter, one given back below it.
    EXPECT_EQ(m_pool->Resolve("r", "02:00:00:00:00:07", UnitState::Retired).code, PoolCode::Ok);
    std::uint64_t left = 0;
    PoolUnit w, x;
    ASSERT_TRUE(m_pool->Reserve("r", "ttyT0", w, &left).Ok());
    EXPECT_EQ(left, 3u); // 6, 8 and 9
    EXPECT_EQ(left, StatusOf(*m_pool, "r").free);
    ASSERT_TRUE(m_pool->Reserve("r", "ttyT0", x, &left).Ok());
    ASSERT_TRUE(m_pool->GiveBack(w).Ok());
    ASSERT_TRUE(m_pool->Reserve("r", "ttyT0", w, &left).Ok());
    EXPECT_EQ(w.index, 5u);
    EXPECT_EQ(left, 2u); // 8 and 9
    EXPECT_EQ(left, StatusOf(*m_pool, "r").free);
}

TEST_P(PoolStore, UsedUpLot) {
    ASSERT_TRUE(m_pool->CreateLot(Lot("small", "02:00:00:00:00:00", "02:00:00:00:00:09", "7", "9")).Ok());
    std::vector<PoolUnit> units;
    std::uint64_t left = 99;
    for (int i = 0; i < 3; ++i) {
        units.emplace_back();
        ASSERT_TRUE(m_pool->Reserve("small", "ttyT0", units.back(), &left).Ok());
        EXPECT_EQ(left, std::uint64_t(2 - i));
    }
    EXPECT_EQ(units.back().Id(), "TV-9");
    PoolUnit none;
    const PoolResult r = m_pool->Reserve("small", "ttyT0", none);
    EXPECT_EQ(r.code, PoolCode::UsedUp);
    EXPECT_EQ(r.message, "Lot 'small' is used up: no free unit is left.");
    EXPECT_FALSE(StatusOf(*m_pool, "small").next);
    ASSERT_TRUE(m_pool->GiveBack(units[1]).Ok());
    EXPECT_EQ(Take(*m_pool, "small").index, 1u);
    EXPECT_EQ(m_pool->Reserve("nosuch", "ttyT0", none).code, PoolCode::NoSuchLot);
}

TEST_P(PoolStore, LotsThatWouldShareAnIdentityAreRefused) {
    ASSERT_TRUE(m_pool->CreateLot(Lot("a", "02:00:00:00:00:00", "02:00:00:00:00:ff")).Ok());
    PoolLot hex = Lot("g", "04:00:00:00:00:00", "04:00:00:00:00:ff", "0001", "0999");
    hex.hex = true;
    struct Case {
        PoolLot lot;
        PoolCode code;
        std::string message; // empty: not compared
    } cases[] = {
        {Lot("a", "06:00:00:00:00:00", "06:00:00:00:00:ff", "5000", "5999"), PoolCode::Refused, ""},
        {Lot("b", "02:00:00:00:00:ff", "02:00:00:00:01:ff", "5000", "5999"), PoolCode::Refused,
         "Lot 'b' overlaps lot 'a': both would hand out MAC 02:00:00:00:00:ff."},
        {Lot("c", "06:00:00:00:00:00", "06:00:00:00:00:ff", "0100", "0200"), PoolCode::Refused, ""},
        {Lot("d", "02:00:00:00:00:09", "02:00:00:00:00:00"), PoolCode::Refused, ""},
        {Lot("e", "06:00:00:00:00:00", "06:00:00:00:00:ff", "5000", "5999"), PoolCode::Ok, ""},
        // The same ID text from another split of string and number part, or another base.
        {TestLot("f", "04:00:00:00:00:00", "04:00:00:00:00:ff", "TV-0", "001", "999"), PoolCode::Refused,
         "Lot 'f' overlaps lot 'a': both would hand out ID TV-0001."},
        {hex, PoolCode::Refused, "Lot 'g' overlaps lot 'a': both would hand out ID TV-0001."},
        {Lot("h", "04:ff:ff:ff:ff:00", "05:00:00:00:00:ff"), PoolCode::Refused,
         "The MAC range holds the group (multicast or broadcast) address 05:00:00:00:00:00, which is never a "
         "device's own address."},
        {TestLot("i", "04:00:00:00:00:00", "04:00:00:00:00:ff", "TV\n", "0001", "0999"), PoolCode::Refused,
         "The ID string part must not hold a control character (such as a line break)."},
    };
    for (const Case& c : cases) {
        const PoolResult r = m_pool->CreateLot(c.lot);
        EXPECT_EQ(r.code, c.code) << c.lot.name;
        if (!c.message.empty()) {
            EXPECT_EQ(r.message, c.message);
        }
    }
    std::vector<LotStatus> all;
    ASSERT_TRUE(m_pool->Status("", all).Ok());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].lot.name, "e");
    EXPECT_EQ(all[1].lot.size, 256u);
}

// Processes that create lots on the same MACs at the same moment: the pool takes each range once.
TEST_P(PoolStore, ConcurrentCreatesTakeEachRangeOnce) {
    constexpr int kRounds = 40;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(
            StartWorker(m_store->Url(), {"w" + std::to_string(i), "create", std::to_string(kRounds)}));
    const std::multiset<std::string> created = WorkerLines(workers);
    EXPECT_EQ(created.size(), std::size_t(kRounds));
    EXPECT_EQ(std::set<std::string>(created.begin(), created.end()).size(), std::size_t(kRounds));
}

TEST_P(PoolStore, SchemaIsKeptAndANewerOneRefused) {
    ASSERT_TRUE(m_pool->CreateLot(Lot("s", "02:00:00:00:00:00", "02:00:00:00:00:09")).Ok());
    Take(*m_pool, "s");
    m_pool.reset();
    m_pool = m_store->Open(); // opening again migrates nothing and keeps the units
    EXPECT_EQ(StatusOf(*m_pool, "s").uncertain, 1u);
    m_pool.reset();
    ASSERT_TRUE(m_store->RawExec("UPDATE telvanor_pool_schema SET version = 99"));
    PoolResult r;
    EXPECT_FALSE(OpenIdentityPool(m_store->Url(), m_store->Dir(), false, r));
    EXPECT_NE(r.message.find("schema 99"), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Stores, PoolStore, ::testing::ValuesIn(PoolBackends()),
                         [](const auto& info) { return info.param; });

namespace {

struct FileCase {
    const char* name;
    const char* url; // relative to the test's folder after "sqlite:"
    bool mayCreate;
    const char* made;  // what stands in the folder first: "file NAME", "dir NAME", "ro NAME", "pool NAME"
    const char* cause; // the cause, with @ for the test's folder
    const char* fix;
    bool byPermission; // the case rests on file permissions, which root passes
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class PoolFile : public ::testing::TestWithParam<FileCase> {};

} // namespace

// SQLite says "unable to open database file" and nothing more: the pool's own message names the
// whole path, why it cannot be used and what to do, before SQLite is asked.
TEST_P(PoolFile, ErrorNamesThePathTheCauseAndTheFix) {
    const FileCase& c = GetParam();
    if (c.byPermission && RunningAsRoot())
        GTEST_SKIP() << "root passes every permission; the command-line test runs this case as nobody";
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    const std::string made = c.made;
    const std::string name = made.substr(made.find(' ') + 1);
    if (made.rfind("file ", 0) == 0)
        std::ofstream(dir.File(name)) << "not a pool";
    else if (made.rfind("dir ", 0) == 0 || made.rfind("ro ", 0) == 0)
        std::filesystem::create_directory(dir.File(name));
    if (made.rfind("ro ", 0) == 0) {
        ASSERT_EQ(chmod(dir.File(name).c_str(), 0555), 0);
    }
    PoolResult r;
    if (made.rfind("pool ", 0) == 0) {
        ASSERT_TRUE(OpenIdentityPool("sqlite:" + name, dir.Path(), true, r)) << r.message;
        ASSERT_EQ(chmod(dir.File(name).c_str(), 0200), 0);
    }
    std::string cause = c.cause;
    for (std::size_t at; (at = cause.find('@')) != std::string::npos;)
        cause.replace(at, 1, dir.Path());
    EXPECT_FALSE(OpenIdentityPool(std::string("sqlite:") + c.url, dir.Path(), c.mayCreate, r));
    EXPECT_EQ(r.code, PoolCode::Refused);
    EXPECT_NE(r.message.find(cause), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(c.fix), std::string::npos) << r.message;
    if (name != "p.db") {
        EXPECT_FALSE(std::filesystem::exists(dir.File("p.db"))) << "a refused pool left a file";
    }
    if (made.rfind("ro ", 0) == 0)
        chmod(dir.File(name).c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PoolFile,
    ::testing::Values(
        FileCase{"UnderARegularFile", "plain/p.db", true, "file plain",
                 "@/plain is a file, not a folder, so @/plain/p.db", "--dir DIR or --pool sqlite:PATH",
                 false},
        FileCase{"MissingFolder", "gone/deeper/p.db", true, "", "the folder @/gone/deeper does not exist",
                 "Create it, or name another place with --dir DIR or --pool sqlite:PATH", false},
        FileCase{"FolderWhereTheFileShouldBe", "p.db", false, "dir p.db",
                 "@/p.db is a folder, not a pool file", "--pool sqlite:PATH", false},
        FileCase{"NoFileToOpen", "p.db", false, "", "there is no pool file @/p.db",
                 "telvanor-cli pool create", false},
        FileCase{"UnwritableFolder", "ro/p.db", true, "ro ro", "may not write in the folder @/ro (owner ",
                 "--dir DIR or --pool sqlite:PATH", true},
        FileCase{"UnreadableFile", "q.db", false, "pool q.db", "may not read and write the pool file @/q.db",
                 "--pool sqlite:PATH", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PoolUrl, WhereAPoolIs) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    PoolResult r;
    // A relative file is the program folder's; only create makes a new one.
    EXPECT_FALSE(OpenIdentityPool("sqlite:p.db", dir.Path(), false, r));
    EXPECT_EQ(r.code, PoolCode::Refused);
    EXPECT_TRUE(OpenIdentityPool("sqlite:p.db", dir.Path(), true, r)) << r.message;
    EXPECT_EQ(ReadFileBytes(dir.File("p.db")).substr(0, 15), "SQLite format 3");
    EXPECT_TRUE(OpenIdentityPool("sqlite:" + dir.File("p.db"), "/nonexistent", false, r)) << r.message;
    for (const char* url : {"postgresql://op:secret@localhost/pool", "postgresql:///pool?password=secret",
                            "mysql://localhost/pool", "sqlite:"}) {
        EXPECT_FALSE(OpenIdentityPool(url, dir.Path(), true, r)) << url;
        EXPECT_EQ(r.code, PoolCode::Refused) << url;
        EXPECT_EQ(r.message.find("secret"), std::string::npos) << r.message;
    }
}
