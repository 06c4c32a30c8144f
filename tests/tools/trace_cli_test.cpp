// The attempt trace through telvanor-cli against the virtual board: each board that answered leaves
// exactly one attempt with its outcome, stage and number, typed (TelvanorTrace.db) and from a lot
// (the pool's store, SQLite and PostgreSQL); trace and report read them back; a killed run leaves
// its attempts whole.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "TestPool.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The partition layout the virtual board reports: a 1 MiB boot part, a 1 MiB deviceinfo part from
// offset 0x100000, and rootfs for the rest of the flash.
const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";
// Both typed runs in a case burn this same MAC, so tracing it finds the failed attempt and the
// good one together.
const char kMac[] = "00:1a:2b:3c:4d:5e";

// Parses output that holds one JSON value per line, keeping only objects; blank lines and lines
// that are not JSON objects are dropped. A last line with no trailing newline is still read,
// because end falls back to the text's size. For example, "{\"a\":1}\n\nx\n{\"b\":2}" gives two
// objects.
std::vector<QJsonObject> JsonLines(const std::string& text) {
    std::vector<QJsonObject> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(from, end - from)));
        if (doc.isObject())
            lines.push_back(doc.object());
        // Steps past the newline; when end was the text's size, from goes one beyond it and the
        // loop ends.
        from = end + 1;
    }
    return lines;
}

// The attempt IDs of the run's board ends, in order.
std::vector<std::string> EndAttemptIds(const std::string& jsonOut) {
    // Any other event on the run's JSON output is skipped, so there is one ID per board that ended
    // and the vector is empty when none did.
    std::vector<std::string> ids;
    for (const QJsonObject& o : JsonLines(jsonOut))
        if (o["event"] == "board_burnt" || o["event"] == "board_failed")
            ids.push_back(o["attempt_id"].toString().toStdString());
    return ids;
}

// Every board reports a 16KB block and the shared layout; a case's fault flags go after these base
// arguments.
std::vector<std::string> BoardArgs(std::vector<std::string> faults) {
    std::vector<std::string> args = {"--bootargs", kNandArgs, "--getinfo-block", "Block: 16KB"};
    args.insert(args.end(), faults.begin(), faults.end());
    return args;
}

// The config gives the good attempt two items, the offset item and HWVER, and a station name that
// the trace must carry on every attempt.
void WriteConfig(const CTempDir& dir) {
    std::ofstream(dir.File("BurnConfig.ini")) << "[BurnConfig]\nCfgName=hwver:A1\nExtraInfo=0x4000:ITEM\n"
                                              << "[Station]\nName=line-3\n";
}

// boardFaults go only to the first board; cliArgs go to both runs. outcome, stage and command are
// what the trace must show for the failed attempt.
struct TypedCase {
    const char* name;
    std::vector<std::string> boardFaults, cliArgs;
    const char* outcome;
    const char* stage;
    const char* command; // how the failing command starts ("" when the job sent none yet)
};

class TypedTrace : public ::testing::TestWithParam<TypedCase> {};

} // namespace

// A board that fails, then the same MAC burnt on a fresh board at the same port: two attempts, the
// failed one first with its reason, stage and command, the good one numbered 2.
TEST_P(TypedTrace, FailedThenRetriedBoardLeavesTwoNumberedAttempts) {
    // Each board lives only inside its own block, so the failing board's process is gone before
    // the good board starts, and both runs share one directory and thus one trace store.
    const TypedCase& c = GetParam();
    CTempDir dir;
    WriteConfig(dir);
    // These arguments follow the port in both runs; a case's extra options are appended after
    // them.
    std::vector<std::string> args = {"--mac", kMac, "--id-string", "SN1", "--json", "--operator", "ana"};
    args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
    std::vector<std::string> failedIds, goodIds;
    {
        CBoardProcess board(BoardArgs(c.boardFaults));
        std::vector<std::string> run = {"--port", board.PortPath()};
        run.insert(run.end(), args.begin(), args.end());
        const CliResult r = RunCli(dir, run, 60);
        EXPECT_EQ(r.exit, 1) << r.err;
        failedIds = EndAttemptIds(r.out);
    }
    {
        CBoardProcess board(BoardArgs({}));
        // Only the good run adds --verify, so its attempt is verified while the failed one stays
        // unverified (VerifyMismatch also has --verify in its own arguments).
        std::vector<std::string> run = {"--port", board.PortPath(), "--verify"};
        run.insert(run.end(), args.begin(), args.end());
        const CliResult r = RunCli(dir, run, 60);
        EXPECT_EQ(r.exit, 0) << r.err;
        goodIds = EndAttemptIds(r.out);
    }
    // The trace reads the store in the run directory and prints one JSON line per attempt for the
    // MAC, the failed attempt first.
    const CliResult t = RunCliCommand(dir, {"trace", kMac, "--dir", dir.Path(), "--json"});
    ASSERT_EQ(t.exit, 0) << t.err;
    const std::vector<QJsonObject> attempts = JsonLines(t.out);
    ASSERT_EQ(attempts.size(), 2u) << t.out;
    const QJsonObject& failed = attempts[0];
    EXPECT_EQ(failed["outcome"].toString(), c.outcome);
    EXPECT_EQ(failed["stage"].toString(), c.stage);
    EXPECT_EQ(failed["attempt_no"].toInt(), 1);
    EXPECT_TRUE(failed["command"].toString().startsWith(c.command))
        << failed["command"].toString().toStdString();
    EXPECT_FALSE(failed["verified"].toBool());
    EXPECT_EQ(failed["station"].toString(), "line-3");
    EXPECT_EQ(failed["operator"].toString(), "ana");
    EXPECT_EQ(failed["id"].toString(), "SN1");
    // A SHA-256 sum written as hex is 64 characters.
    EXPECT_EQ(failed["config_sha256"].toString().size(), 64);
    // The boot hash must not differ between the failing run and the good one.
    EXPECT_EQ(failed["boot_sha256"].toString(), attempts[1]["boot_sha256"].toString());
    EXPECT_EQ(failedIds, std::vector<std::string>{failed["attempt_id"].toString().toStdString()});
    const QJsonObject& good = attempts[1];
    EXPECT_EQ(good["outcome"].toString(), "burnt");
    EXPECT_EQ(good["attempt_no"].toInt(), 2);
    EXPECT_TRUE(good["verified"].toBool());
    EXPECT_EQ(good["items"].toArray().size(), 2); // the offset item and HWVER
    EXPECT_EQ(goodIds, std::vector<std::string>{good["attempt_id"].toString().toStdString()});
    // Attempt IDs compare as plain strings in the order they were started, so the failed attempt
    // sorts first.
    EXPECT_LT(failed["attempt_id"].toString(), good["attempt_id"].toString()); // time-ordered
    EXPECT_TRUE(good["started_at"].toString().endsWith("Z"));
}

// Each case names a board fault and what the failed attempt must record. The time-out case sets
// --timeout-ms 2500 so the silent write ends the run quickly. The mismatch corrupts offset
// 0x100004, 4 bytes into the deviceinfo part, which only the verify reads back. A command of ""
// passes for any command, since every string starts with it.
INSTANTIATE_TEST_SUITE_P(
    Faults, TypedTrace,
    ::testing::Values(
        TypedCase{"FailingWrite", {"--error-on", "nand write:1"}, {}, "write", "block", "nand write"},
        TypedCase{"TimeOut",
                  {"--silent-on", "nand write:1"},
                  {"--timeout-ms", "2500"},
                  "timeout",
                  "block",
                  "nand write"},
        TypedCase{"Unplugged", {"--disconnect-at", "cmd:nand write"}, {}, "port_lost", "block", "nand write"},
        TypedCase{"VerifyMismatch", {"--corrupt-flash", "0x100004"}, {"--verify"}, "verify", "verify", ""},
        TypedCase{"NoBurnAddress", {"--error-on", "print:1"}, {}, "layout", "layout", ""}),
    [](const ::testing::TestParamInfo<TypedCase>& i) { return std::string(i.param.name); });

namespace {

// Runs once per pool back end. SetUp creates lot L with MACs 02:00:00:00:10:00 to 10:ff, which is
// 256 addresses, matching IDs 0001 to 0256, so unit n gets MAC ending 10:0n and ID number n+1.
class LotTrace : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_store = std::make_unique<CTestPool>(GetParam());
        REQUIRE_POOL_STORE(*m_store);
        WriteConfig(m_dir);
        const CliResult r =
            RunCliCommand(m_dir, {"pool", "create", "--dir", m_dir.Path(), "--pool", m_store->Url(), "--lot",
                                  "L", "--mac-first", "02:00:00:00:10:00", "--mac-last", "02:00:00:00:10:ff",
                                  "--id-string", "SN", "--id-first", "0001", "--id-last", "0256"});
        ASSERT_EQ(r.exit, 0) << r.err;
    }
    // Every lot run names station st-9, which each traced attempt must carry.
    std::vector<std::string> LotArgs(const std::string& port, const std::string& boards) {
        return {"--port", port,     "--lot",          "L",   "--pool", m_store->Url(), "--boards",
                boards,   "--json", "--station-name", "st-9"};
    }
    std::vector<QJsonObject> Trace(const std::string& macOrId) {
        const CliResult t = RunCliCommand(
            m_dir, {"trace", macOrId, "--dir", m_dir.Path(), "--pool", m_store->Url(), "--json"});
        EXPECT_EQ(t.exit, 0) << t.err;
        return JsonLines(t.out);
    }
    // Returns an empty object unless the report printed exactly one JSON line, so the checks on
    // its fields then fail.
    QJsonObject Report() {
        const CliResult t =
            RunCliCommand(m_dir, {"report", "--dir", m_dir.Path(), "--pool", m_store->Url(), "--json"});
        EXPECT_EQ(t.exit, 0) << t.err;
        const std::vector<QJsonObject> lines = JsonLines(t.out);
        return lines.size() == 1 ? lines[0] : QJsonObject();
    }

    CTempDir m_dir;
    std::unique_ptr<CTestPool> m_store;
};

} // namespace

// A layout failure gives the unit back (its next attempt is number 2); a failed erase leaves it
// uncertain and the port's next board takes a fresh unit.
TEST_P(LotTrace, OneAttemptPerBoardWithItsUnitAndNumber) {
    // The first print fails, giving a layout failure, and the first erase fails. The expected
    // trace shows that the layout failure returned unit 0 for a second attempt, that the failed
    // erase left it aside, and that the next board took unit 1 and was burnt: three boards end in
    // this run.
    CBoardProcess board(BoardArgs({"--error-on", "print:1", "--error-on", "nand erase:1"}));
    const CliResult r = RunCli(m_dir, LotArgs(board.PortPath(), "1"), 90);
    EXPECT_EQ(r.exit, 1) << r.err; // two failed boards on the way
    const std::vector<std::string> ids = EndAttemptIds(r.out);
    ASSERT_EQ(ids.size(), 3u) << r.out;

    struct Expected {
        const char* mac;
        int unit, no;
        const char* outcome;
        const char* stage;
    };
    const Expected expected[] = {{"02:00:00:00:10:00", 0, 1, "layout", "layout"},
                                 {"02:00:00:00:10:00", 0, 2, "write", "block"},
                                 {"02:00:00:00:10:01", 1, 1, "burnt", "items"}};
    // The MAC finds unit 0's two attempts, and SN0002 finds unit 1's, because the IDs start at
    // 0001. The two lists are joined in that order to match the run's end events.
    std::vector<QJsonObject> all = Trace("02:00:00:00:10:00");
    const std::vector<QJsonObject> second = Trace("SN0002");
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const QJsonObject& a = all[i];
        EXPECT_EQ(a["attempt_id"].toString().toStdString(), ids[i]) << i;
        EXPECT_EQ(a["mac"].toString(), expected[i].mac) << i;
        EXPECT_EQ(a["unit"].toInt(), expected[i].unit) << i;
        EXPECT_EQ(a["lot"].toString(), "L") << i;
        EXPECT_EQ(a["attempt_no"].toInt(), expected[i].no) << i;
        EXPECT_EQ(a["outcome"].toString(), expected[i].outcome) << i;
        EXPECT_EQ(a["stage"].toString(), expected[i].stage) << i;
        EXPECT_EQ(a["station"].toString(), "st-9") << i;
        EXPECT_EQ(a["port"].toString().toStdString(), board.PortPath()) << i;
    }
    // The second attempt failed on the erase, so its recorded command begins there.
    EXPECT_TRUE(all[1]["command"].toString().startsWith("nand erase"));

    // Board totals count units: unit 0 failed and unit 1 was good, so the first-pass yield is 1 of
    // 2, or 0.5. by_reason counts both failed attempts, and by_port counts all three on the one
    // port.
    const QJsonObject report = Report();
    EXPECT_EQ(report["boards"].toInt(), 2);
    EXPECT_EQ(report["good"].toInt(), 1);
    EXPECT_EQ(report["failed"].toInt(), 1);
    EXPECT_DOUBLE_EQ(report["first_pass_yield"].toDouble(), 0.5);
    EXPECT_EQ(report["by_reason"].toObject(), (QJsonObject{{"layout", 1}, {"write", 1}}));
    const QJsonObject port =
        report["by_port"].toObject()[QString::fromStdString(board.PortPath())].toObject();
    EXPECT_EQ(port, (QJsonObject{{"good", 1}, {"failed", 2}}));
}

// SIGKILL while the third board's erase is held (two erases a board): the two boards before it are there,
// whole, and the store opens and reads as ever.
TEST_P(LotTrace, KilledRunLeavesItsAttemptsWhole) {
    // Two erases a board, so the fifth erase is the third board's first. It is held for 30 s, far
    // longer than the kill takes.
    CBoardProcess board(BoardArgs({"--swap-boards", "--hold-on", "nand erase:5", "--hold-ms", "30000"}));
    // Five boards are asked for, so the run is still going when it is killed.
    CCliProcess cli(m_dir, BurnArgs(m_dir, LotArgs(board.PortPath(), "5")));
    // Polls for up to 60 seconds until the board's trace shows the hold has begun.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (board.Trace().find("hold 30000") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(board.Trace().find("hold 30000"), std::string::npos) << board.Trace();
    // SIGKILL cannot be caught, so the program does nothing as it ends, and only what it had
    // already stored remains.
    cli.Signal(SIGKILL);
    cli.Wait(10);
    // Only the first two boards' attempts are stored; the third one's, cut off in its erase, is
    // not there.
    EXPECT_EQ(m_store->RawQuery("SELECT count(*) FROM pool_attempts"), "2\n");
    const CliResult csv =
        RunCliCommand(m_dir, {"report", "--dir", m_dir.Path(), "--pool", m_store->Url(), "--csv"});
    ASSERT_EQ(csv.exit, 0) << csv.err;
    std::vector<std::string> rows;
    for (size_t from = 0, end; from < csv.out.size(); from = end + 1) {
        end = csv.out.find('\n', from);
        rows.push_back(csv.out.substr(from, end - from));
    }
    // A header line and one row for each of the two stored attempts.
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        EXPECT_NE(row.find(",burnt,"), std::string::npos) << row;
        // The row's last columns are there whole: both SHA-256 sums, then the version.
        const size_t version = row.rfind(','), boot = row.rfind(',', version - 1),
                     config = row.rfind(',', boot - 1);
        EXPECT_EQ(version - boot - 1, 64u) << row;
        EXPECT_EQ(boot - config - 1, 64u) << row;
        EXPECT_GT(row.size(), version + 1) << row;
    }
    // The JSON report must agree with the CSV: two boards, both good.
    const QJsonObject report = Report();
    EXPECT_EQ(report["good"].toInt(), 2);
    EXPECT_EQ(report["boards"].toInt(), 2);
}

// One instantiation per back end that PoolBackends gives, named after it.
INSTANTIATE_TEST_SUITE_P(Stores, LotTrace, ::testing::ValuesIn(PoolBackends()),
                         [](const auto& info) { return info.param; });

// A trace that cannot be written stops no board: the board is burnt and recorded, and standard
// error tells of the attempt that was not stored, with its MAC.
TEST(TraceCli, AStoreThatFailsStopsNoBoardAndIsTold) {
    CTempDir dir;
    WriteConfig(dir);
    // A directory at the store's path makes opening the SQLite file there fail.
    std::filesystem::create_directory(dir.File("TelvanorTrace.db")); // no SQLite file can be there
    CBoardProcess board(BoardArgs({}));
    const CliResult r =
        RunCli(dir, {"--port", board.PortPath(), "--mac", kMac, "--id-string", "SN1", "--records"}, 60);
    // The burn still succeeds and writes its records file, and the lost attempt is reported only
    // on standard error.
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(std::ifstream(dir.File("BurntMacandIDList.txt")).good());
    EXPECT_NE(r.err.find("The attempt for MAC " + std::string(kMac)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lost as the program ends"), std::string::npos) << r.err;
}

// The report's filters as a script gives them, and its usage errors.
TEST(TraceCli, ReportTakesTimesInEveryIsoFormAndRefusesWhatItCannotRead) {
    // The store is opened inside the test process, so the Qt application is needed first.
    EnsureQtApp();
    CTempDir dir;
    {
        PoolResult r;
        std::unique_ptr<IIdentityPool> store =
            OpenIdentityPool("sqlite:" + dir.File("TelvanorTrace.db"), dir.Path(), true, r);
        ASSERT_TRUE(store) << r.message;
        // Each start is a millisecond on one side of 06:00Z or 14:00Z, so the filter cases below
        // show whether each bound is inclusive.
        const char* const starts[] = {"2026-12-01T05:59:59.999Z", "2026-12-01T06:00:00.000Z",
                                      "2026-12-01T13:59:59.999Z", "2026-12-01T14:00:00.000Z"};
        int n = 0;
        for (const char* start : starts) {
            AttemptRecord a;
            a.attemptId = "a" + std::to_string(n);
            a.startedAt = a.endedAt = start;
            a.station = "st";
            a.port = "p";
            // IDs a0 to a3 and MACs ending 00 to 03 follow the start times in order.
            a.mac = "00:00:00:00:00:0" + std::to_string(n++);
            a.items = a.messageArgs = "[]";
            a.outcome = "burnt";
            ASSERT_TRUE(store->AddAttempt(a).Ok());
        }
        // Only a0 gets a label check, so the trace of MAC ...:00 below must show it.
        ASSERT_TRUE(store->SetLabelCheck("a0", "[{\"result\":\"skipped\",\"reason\":\"torn\"}]").Ok());
    }
    // The label check, when there is one, is part of the trace's JSON; it counts no board.
    {
        const CliResult r = RunCliCommand(dir, {"trace", "00:00:00:00:00:00", "--dir", dir.Path(), "--json"});
        ASSERT_EQ(r.exit, 0) << r.err;
        const std::vector<QJsonObject> lines = JsonLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        const QJsonArray check = lines[0]["label_check"].toArray();
        ASSERT_EQ(check.size(), 1) << r.out;
        EXPECT_EQ(check[0].toObject()["reason"].toString(), QStringLiteral("torn"));
    }
    struct Case {
        std::vector<std::string> filters;
        int boards;
    };
    // The second case keeps 06:00:00.000 and 13:59:59.999, so since includes its bound, until
    // excludes its own, and the zoneless time must read as 06:00Z. 07:00+01:00 is 06:00Z, giving
    // 3. A bare date means its start, so until it gives 0.
    const Case cases[] = {
        {{}, 4},
        {{"--since", "2026-12-01T06:00", "--until", "2026-12-01T14:00Z"}, 2},
        {{"--since", "2026-12-01T07:00:00+01:00"}, 3},
        {{"--until", "2026-12-01"}, 0},
        {{"--since", "2026-12-01", "--station", "st"}, 4},
        {{"--station", "other"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"report", "--dir", dir.Path(), "--json"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        const CliResult r = RunCliCommand(dir, args);
        ASSERT_EQ(r.exit, 0) << r.err;
        const std::vector<QJsonObject> lines = JsonLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0]["boards"].toInt(), c.boards) << r.out;
    }
    // Each of these is a usage error: a time that cannot be read, two output formats, two stores,
    // an extra argument, a trace with nothing to find, and --lot without a pool.
    const std::vector<std::vector<std::string>> refused = {
        {"report", "--since", "yesterday"},
        {"report", "--csv", "--json"},
        {"report", "--pool", "sqlite:a.db", "--trace", "b.db"},
        {"report", "extra"},
        {"trace"},
        {"trace", "00:00:00:00:00:01", "--lot", "L"},
    };
    for (std::vector<std::string> args : refused) {
        // --dir goes just after the subcommand, so each command runs against the test directory.
        args.insert(args.begin() + 1, {"--dir", dir.Path()});
        EXPECT_EQ(RunCliCommand(dir, args).exit, 64) << args[0] << " " << args.back();
    }
    // A store that is not there is a failure, not an empty report.
    EXPECT_EQ(RunCliCommand(dir, {"report", "--trace", dir.File("none.db")}).exit, 1);
}
