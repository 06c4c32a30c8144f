// telvanor-cli burn --json: standard output holds nothing but JSON Lines that a line's tracking
// system can read, for good boards and for each way a run goes wrong; the messages for a person
// are on standard error.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "JsonLinesReader.h"
#include "TestPool.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

// The pool sqlite:pool.db in dir with the lot L1 of ten units.
void MakePool(const CTempDir& dir) {
    // Qt is set up in this test process before the pool is opened here, outside the tool.
    EnsureQtApp();
    PoolResult r;
    // The pool is named by a relative spec resolved against dir.Path(), the folder RunCli runs the
    // tool in, so a later "--pool sqlite:pool.db" there finds this same database.
    const std::unique_ptr<IIdentityPool> pool = OpenIdentityPool("sqlite:pool.db", dir.Path(), true, r);
    // ASSERT_* in a void helper returns from MakePool only; the calling test goes on and then
    // fails on the lot it cannot find.
    ASSERT_TRUE(pool) << r.message;
    // Ten units: MACs 00:1a:2b:00:00:00 to 00:00:09 and IDs SN0001 to SN0010.
    ASSERT_TRUE(
        pool->CreateLot(TestLot("L1", "00:1a:2b:00:00:00", "00:1a:2b:00:00:09", "SN", "0001", "0010")).Ok());
}

// The raw result stays beside the parsed events, so failed checks can still print standard error
// and the exit status.
struct JsonRun {
    CliResult result;
    std::vector<QJsonObject> events;
};

// Reads the output of a run with --json and checks what every line must carry.
JsonRun ReadRun(const CliResult& result, const std::string& port) {
    JsonRun run{result, {}};
    std::string problem;
    // ReadJsonLines reports a line it cannot read through problem; an empty problem is what every
    // run here must give.
    run.events = ReadJsonLines(run.result.out, problem);
    EXPECT_EQ(problem, "");
    // Milliseconds in UTC: a four-digit year, two-digit fields, exactly three decimals and a
    // trailing Z.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const QJsonObject& e : run.events) {
        EXPECT_TRUE(time.match(e.value("time").toString()).hasMatch())
            << e.value("time").toString().toStdString();
        // Every event names the port the run was given, also "/dev/telvanor-none" when no board
        // exists.
        EXPECT_EQ(e.value("port").toString().toStdString(), port);
        // Keys must be lower-case words joined by single underscores: "exit_status" passes, while
        // "exitStatus" or "_status" fail.
        for (const QString& key : e.keys())
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]+(_[a-z]+)*$")).match(key).hasMatch())
                << key.toStdString();
    }
    // Without this return, front() and back() below would be called on an empty vector.
    EXPECT_FALSE(run.events.empty());
    if (run.events.empty())
        return run;
    const QJsonObject& hello = run.events.front();
    EXPECT_EQ(hello.value("event").toString(), QStringLiteral("hello"));
    EXPECT_EQ(hello.value("schema").toInt(), 1);
    EXPECT_EQ(hello.value("program").toString(), QStringLiteral("telvanor-cli"));
    EXPECT_FALSE(hello.value("version").toString().isEmpty());
    const QJsonObject& last = run.events.back();
    EXPECT_EQ(last.value("event").toString(), QStringLiteral("run_finished"));
    // The -1 default keeps a missing exit_status from matching a run that exited with 0.
    EXPECT_EQ(last.value("exit_status").toInt(-1), run.result.exit);
    return run;
}

// Runs the command with --json.
JsonRun RunJson(const CTempDir& dir, std::vector<std::string> args, const std::string& port) {
    // args is taken by value, so adding "--json" leaves the caller's vector unchanged.
    args.push_back("--json");
    return ReadRun(RunCli(dir, args, 60), port);
}

// Keeps the order of the output, so index i of the result is the i-th such event.
std::vector<QJsonObject> Named(const JsonRun& run, const char* name) {
    std::vector<QJsonObject> found;
    for (const QJsonObject& e : run.events)
        if (e.value("event") == QLatin1String(name))
            found.push_back(e);
    return found;
}

TEST(JsonOutput, ChainOfThreeBoards) {
    CTempDir dir;
    std::ofstream(dir.File("BurnConfig.ini")) << "[BurnConfig]\nCfgName=hwver:A1\nExtraInfo=0x4000:ITEM\n";
    CBoardProcess board({"--bootargs", kNandArgs, "--getinfo-block", "Block: 16KB", "--swap-boards"});
    // The MAC is given without separators, and "--rule increase" steps both the MAC and the ID
    // number once per board.
    const JsonRun run = RunJson(dir,
                                {"--port", board.PortPath(), "--mac", "00A1BBC344FE", "--id-string", "SN",
                                 "--id-number", "0099", "--rule", "increase", "--records", "--boards", "3"},
                                board.PortPath());
    EXPECT_EQ(run.result.exit, 0) << run.result.err;
    EXPECT_EQ(Named(run, "board_started").size(), 3u);
    EXPECT_TRUE(Named(run, "board_failed").empty());
    const std::vector<QJsonObject> burnt = Named(run, "board_burnt");
    ASSERT_EQ(burnt.size(), 3u);
    // The first MAC keeps the entered upper case, and the following ones are printed in lower
    // case. 44:FE + 1 gives 44:ff, and ff + 1 carries into 45:00. The numbers keep four digits
    // (0099, 0100, 0101), and the next board's entries on standard error go on to 00a1bbc34501 and
    // 0102.
    const char* const macs[] = {"00:A1:BB:C3:44:FE", "00:a1:bb:c3:44:ff", "00:a1:bb:c3:45:00"};
    const char* const ids[] = {"SN0099", "SN0100", "SN0101"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(burnt[i].value("mac").toString().toStdString(), macs[i]);
        EXPECT_EQ(burnt[i].value("id").toString().toStdString(), ids[i]);
        EXPECT_NE(
            burnt[i].value("record").toString().toStdString().find(std::string(macs[i]) + "   " + ids[i]),
            std::string::npos);
        EXPECT_GT(burnt[i].value("seconds").toDouble(), 0.0);
        const QJsonArray items = burnt[i].value("items").toArray();
        // Two items: the ExtraInfo item at 0x4000, and the CfgName entry "hwver:A1", reported with
        // its name in upper case.
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].toObject().value("offset").toInt(), 0x4000);
        EXPECT_EQ(items[0].toObject().value("value").toString(), QStringLiteral("ITEM"));
        EXPECT_EQ(items[1].toObject().value("name").toString(), QStringLiteral("HWVER"));
        EXPECT_EQ(items[1].toObject().value("value").toString(), QStringLiteral("A1"));
    }
    // Progress: known stages, percents within 0..100, the download reaching 100 for every board.
    int downloadsDone = 0;
    for (const QJsonObject& p : Named(run, "progress")) {
        const QString stage = p.value("stage").toString();
        EXPECT_TRUE(QStringList({"download", "layout", "block", "items", "verify"}).contains(stage));
        const int percent = p.value("percent").toInt(-1);
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
        // The bool adds 0 or 1, so this counts each event at 100 percent of the download.
        downloadsDone += stage == QLatin1String("download") && percent == 100;
    }
    // Exactly three: each of the three boards finishes its download once.
    EXPECT_EQ(downloadsDone, 3);
    // The log's lines with their kinds; the first is the prompt that starts the log afresh.
    const std::vector<QJsonObject> status = Named(run, "status");
    ASSERT_FALSE(status.empty());
    // A run starts by clearing the log with the connect prompt, not by appending to it.
    EXPECT_EQ(status.front().value("kind").toString(), QStringLiteral("replace_all"));
    EXPECT_EQ(status.front().value("text").toString(),
              QStringLiteral("Please connect, and power on the board!"));
    for (const QJsonObject& s : status)
        EXPECT_TRUE(
            QStringList({"replace_all", "replace_last", "append"}).contains(s.value("kind").toString()));
    const QJsonObject& last = run.events.back();
    EXPECT_EQ(last.value("good").toInt(), 3);
    EXPECT_EQ(last.value("failed").toInt(), 0);
    // No message: standard error holds only what a person needs for the next board.
    EXPECT_EQ(run.result.err, "Entries for the next board:\n  MAC: 00a1bbc34501\n  ID: [SN] [0102]\n"
                              "Summary: 3 good board(s), 0 failed board(s).\n");
}

// One way a run goes wrong, checked by its single board_failed event and by the run's exit status.
struct FailureCase {
    const char* name;
    std::vector<std::string> boardArgs; // empty: no board, the port cannot be opened
    std::vector<std::string> cliArgs;
    int exit;
    const char* reason;
    const char* message; // the start of the message
    bool recordFileUnwritable = false;
    const char* ini = ""; // BurnConfig.ini
    bool pool = false;    // sqlite:pool.db in the program folder holds the lot L1
};

// gtest finds this PrintTo by argument-dependent lookup and prints the case name in failure
// messages in place of the struct's raw bytes.
inline void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(JsonFailures, EndWithTheirReason) {
    const FailureCase& c = GetParam();
    CTempDir dir;
    std::unique_ptr<CBoardProcess> board;
    // No board creates this path, so a case without boardArgs fails when the port is opened.
    std::string port = "/dev/telvanor-none";
    if (!c.boardArgs.empty()) {
        board = std::make_unique<CBoardProcess>(c.boardArgs);
        port = board->PortPath();
    }
    if (c.recordFileUnwritable) // a link into a folder that is not there: the file cannot be created
        std::filesystem::create_symlink(dir.File("gone/records.txt"), dir.File("BurntMacandIDList.txt"));
    // An empty ini leaves the folder without BurnConfig.ini.
    if (*c.ini)
        std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary) << c.ini;
    if (c.pool)
        MakePool(dir);
    std::vector<std::string> args = {"--port", port};
    args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
    const JsonRun run = RunJson(dir, args, port);
    EXPECT_EQ(run.result.exit, c.exit) << run.result.err;
    const std::vector<QJsonObject> failed = Named(run, "board_failed");
    // Exactly one failed board, even for runs that end before any port opens.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value("reason").toString().toStdString(), c.reason);
    // rfind(prefix, 0) == 0 is a prefix test: only the start of the message is fixed, since paths
    // and details follow.
    EXPECT_EQ(failed[0].value("message").toString().toStdString().rfind(c.message, 0), 0u)
        << failed[0].value("message").toString().toStdString();
    EXPECT_TRUE(Named(run, "board_burnt").empty());
    // The -1 default keeps a missing "good" field from reading as the expected 0.
    EXPECT_EQ(run.events.back().value("good").toInt(-1), 0);
    EXPECT_EQ(run.events.back().value("failed").toInt(), 1);
    // The message is on standard error too, for the person.
    EXPECT_NE(run.result.err.find(c.message), std::string::npos);
}

// The exit statuses split the cases: 2 for a refused input or configuration, 1 for a failure
// during the run.
INSTANTIATE_TEST_SUITE_P(
    Runs, JsonFailures,
    ::testing::Values(FailureCase{"Refusal",
                                  {"--bootargs", kNandArgs},
                                  {"--mac", "00:1a:2b"},
                                  2,
                                  "refused",
                                  "Invalid machine address!"},
                      // The folder's path follows: the message names the file's full path.
                      FailureCase{"CaBootFileMissing",
                                  {"--bootargs", kNandArgs},
                                  {"--mac", "00:1a:2b:3c:4d:5e"},
                                  2,
                                  "refused",
                                  "IsCA=1 in BurnConfig.ini boots the board from /",
                                  false,
                                  "[BurnConfig]\r\nIsCA=1\r\n"},
                      FailureCase{"TimeOut",
                                  {"--power-on-delay", "60000"},
                                  {"--timeout-ms", "1500"},
                                  1,
                                  "timeout",
                                  "Burn timeout!"},
                      FailureCase{"Unplugged",
                                  {"--bootargs", kNandArgs, "--disconnect-at", "cmd:mw.l:4"},
                                  {"--mac", "00:1a:2b:3c:4d:5e"},
                                  1,
                                  "port_lost",
                                  "The serial port"},
                      FailureCase{
                          "PortCannotBeOpened", {}, {}, 1, "port_open", "Failed to open /dev/telvanor-none"},
                      // The board holds its identity, but nothing says so in the record file.
                      FailureCase{"RecordNotWritten",
                                  {"--bootargs", kNandArgs},
                                  {"--mac", "00:1a:2b:3c:4d:5e", "--records"},
                                  1,
                                  "record",
                                  "Failed to write the burn record",
                                  true},
                      // Runs from a lot that end before any port opens once printed nothing, or no reason.
                      FailureCase{"LotEntriesRefused",
                                  {},
                                  {"--lot", "L1", "--pool", "sqlite:pool.db", "--key-number", "sn=12x"},
                                  2,
                                  "refused",
                                  "[sn] ",
                                  false,
                                  "[BurnConfig]\r\nCfgName=sn\r\n",
                                  true},
                      FailureCase{"MissingLot",
                                  {},
                                  {"--lot", "L2", "--pool", "sqlite:pool.db"},
                                  1,
                                  "pool",
                                  "There is no lot 'L2' in the identity pool.",
                                  false,
                                  "",
                                  true},
                      FailureCase{"PoolCannotBeOpened",
                                  {},
                                  {"--lot", "L1", "--pool", "sqlite:gone/pool.db"},
                                  1,
                                  "pool",
                                  "Cannot open the identity pool sqlite:gone/pool.db"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// The way the tool's standard output is broken, and what the run must then do.
struct OutputCase {
    const char* name;
    CCliProcess::Output output;
    bool lot;
    int exit;
    // The check below compares the presence of the full-disk message with this flag, so the
    // message must appear on a full disk and must not appear on a closed pipe.
    bool said; // standard error says that the output is lost
};

inline void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonOutputLost : public ::testing::TestWithParam<OutputCase> {};

// Every event lost to a full disk once ended as a silent exit 0; a reader that went away is no
// reason to stop the boards on the line.
TEST_P(JsonOutputLost, EndsWithAFailureOnAFullDiskOnly) {
    const OutputCase& c = GetParam();
    CTempDir dir;
    std::vector<std::string> args = {"--json"};
    if (c.lot) {
        MakePool(dir);
        args.insert(args.end(), {"--lot", "L1", "--pool", "sqlite:pool.db", "--boards", "1"});
    } else {
        args.insert(args.end(), {"--mac", "00:1a:2b:3c:4d:5e"});
    }
    CBoardProcess board({"--bootargs", kNandArgs});
    args.insert(args.end(), {"--port", board.PortPath()});
    // The process is built directly, not through RunCli, so that the mode of its standard output
    // can be chosen.
    CCliProcess cli(dir, BurnArgs(dir, args), c.output);
    const CliResult r = cli.Wait(60);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.err.find("the JSON output cannot be written (No space left on device)") != std::string::npos,
              c.said)
        << r.err;
    // The board is stopped before its statistics are read.
    board.Stop();
    // Exactly one power-on in every case: a lost output never stops the burn or makes the job
    // retry the board.
    EXPECT_EQ(board.Stats()["power_ons"], 1u); // the board was burnt all the same
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, JsonOutputLost,
    ::testing::Values(OutputCase{"FullDisk", CCliProcess::Output::FullDisk, false, 1, true},
                      OutputCase{"FullDiskFromALot", CCliProcess::Output::FullDisk, true, 1, true},
                      OutputCase{"ClosedPipe", CCliProcess::Output::ClosedPipe, false, 0, false},
                      OutputCase{"ClosedPipeFromALot", CCliProcess::Output::ClosedPipe, true, 0, false}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// A stop signal while the job waits for a board: the run ends with that board stopped.
TEST(JsonOutput, StopSignalEndsTheWaitingBoardAsStopped) {
    CTempDir dir;
    // The board waits so long to power on that the job is still waiting for it when the signal
    // arrives.
    CBoardProcess board({"--bootargs", kNandArgs, "--power-on-delay", "60000"});
    CCliProcess cli(dir, BurnArgs(dir, {"--port", board.PortPath(), "--mac", "00:1a:2b:3c:4d:5e", "--json"}));
    // The loop polls for up to 30 seconds for a first status event, which shows the tool is
    // running and waiting; after the deadline the signal is sent anyway.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFileBytes(dir.File("cli.out")).find("\"status\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGINT is sent as Ctrl-C would send it.
    cli.Signal(SIGINT);
    const JsonRun run = ReadRun(cli.Wait(30), board.PortPath());
    // 130 is the shell convention for a process ended by SIGINT: 128 plus signal 2.
    EXPECT_EQ(run.result.exit, 130) << run.result.err;
    const std::vector<QJsonObject> failed = Named(run, "board_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value("reason").toString(), QStringLiteral("stopped"));
    EXPECT_EQ(failed[0].value("message").toString(), QStringLiteral("Stopped: board 1 was not finished."));
    // No board_started event, because the board never announced itself before the stop.
    EXPECT_TRUE(Named(run, "board_started").empty());
}

} // namespace
