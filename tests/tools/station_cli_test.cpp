// telvanor-cli burn with several ports against virtual boards and a lot in a SQLite pool: usage, a
// whole run with its output and files, Ctrl-C.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "IdentityPool.h"
#include "JsonLinesReader.h"
#include "Station.h"
#include "TestPool.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

extern char** environ;

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

class StationCli : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        std::ofstream(m_dir.File("BurnConfig.ini"), std::ios::binary) << "[BurnConfig]\r\n";
        m_url = "sqlite:" + m_dir.File("pool.db");
        PoolResult r;
        m_pool = OpenIdentityPool(m_url, m_dir.Path(), true, r);
        ASSERT_TRUE(m_pool) << r.message;
        PoolLot lot;
        lot.name = "L1";
        lot.macFirst = ParseMacValue("00:1a:2b:3c:00:00").value();
        lot.macLast = ParseMacValue("00:1a:2b:3c:00:63").value();
        lot.idString = "SN";
        lot.idFirst = "0001";
        lot.idLast = "9999";
        ASSERT_TRUE(m_pool->CreateLot(lot).Ok());
    }

    LotStatus Status() {
        std::vector<LotStatus> out;
        EXPECT_TRUE(m_pool->Status("L1", out).Ok());
        return out.empty() ? LotStatus() : out[0];
    }

    std::vector<std::unique_ptr<CBoardProcess>> Boards(int n, const std::vector<std::string>& extra = {}) {
        std::vector<std::unique_ptr<CBoardProcess>> boards;
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> args = {"--bootargs", kNandArgs, "--swap-boards"};
            args.insert(args.end(), extra.begin(), extra.end());
            boards.push_back(std::make_unique<CBoardProcess>(args));
        }
        return boards;
    }

    CTempDir m_dir;
    std::string m_url;
    std::unique_ptr<IIdentityPool> m_pool;
};

} // namespace

TEST_F(StationCli, SeveralPortsWantALotAndNoTypedValues) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--port", "a", "--port", "b"},
             {"--port", "a", "--port", "b", "--lot", "L1", "--mac", "00:1a:2b:3c:4d:5e"},
             {"--port", "a", "--port", "b", "--lot", "L1", "--rule", "increase"},
             {"--port", "a", "--port", "b", "--lot", "L1", "--id-string", "X"},
             {"--port", "a", "--lot", "L1", "--mac", "00:1a:2b:3c:4d:5e"}}) {
        const CliResult r = RunCli(m_dir, args);
        EXPECT_EQ(r.exit, 64) << args.back();
        EXPECT_TRUE(IsUsageErrorLine(r.err, "telvanor-cli"));
    }
    EXPECT_NE(RunCli(m_dir, {"--port", "a", "--port", "b"}).err.find("--lot"), std::string::npos);
}

TEST_F(StationCli, ItemsForALotAreCheckedBeforeAnyPortOpens) {
    // The ports do not exist: a run that got past the checks would fail opening them (exit 1).
    std::ofstream(m_dir.File("BurnConfig.ini"), std::ios::binary) << "[BurnConfig]\r\nCfgName=sn\r\n";
    for (const auto& [option, item, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"--key-number", "sn=12x", "[sn] "}, {"--key-string", "sn=a\nb", "control character"}}) {
        const CliResult r =
            RunCli(m_dir, {"--port", "a", "--port", "b", "--lot", "L1", "--pool", m_url, option, item});
        EXPECT_EQ(r.exit, 2) << item << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // An item the configuration asks for and nobody typed would go empty into every board of the
    // run. A single typed board goes on without it, and fails only at the port that is not there.
    const CliResult empty = RunCli(m_dir, {"--port", "a", "--lot", "L1", "--pool", m_url});
    EXPECT_EQ(empty.exit, 2) << empty.err;
    EXPECT_NE(empty.err.find("[sn] is empty"), std::string::npos) << empty.err;
    EXPECT_EQ(RunCli(m_dir, {"--port", "a", "--mac", "00:1a:2b:3c:4d:5e"}).exit, 1);
    EXPECT_EQ(Status().reserved, 0u);
}

TEST_F(StationCli, FourPortsBurnTwelveBoards) {
    auto boards = Boards(4);
    std::vector<std::string> args = {"--lot", "L1", "--pool", m_url, "--boards", "12", "--records"};
    for (const auto& b : boards)
        args.insert(args.end(), {"--port", b->PortPath()});
    const CliResult r = RunCli(m_dir, args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "Summary: 12 good board(s), 0 failed board(s).\n");

    // Every line starts with its port; each port says "Burn successfully!" for each of its boards.
    int burnt = 0;
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        const std::string line = r.out.substr(at, nl - at);
        at = nl == std::string::npos ? r.out.size() : nl + 1;
        bool prefixed = false;
        for (const auto& b : boards)
            prefixed = prefixed || line.rfind(b->PortPath() + ": ", 0) == 0;
        EXPECT_TRUE(prefixed) << line;
        burnt += line.size() > 18 && line.substr(line.size() - 18) == "Burn successfully!";
    }
    EXPECT_EQ(burnt, 12);
    const LotStatus status = Status();
    EXPECT_EQ(status.burnt, 12u);
    EXPECT_EQ(status.reserved + status.uncertain, 0u);
    EXPECT_EQ(ReadFileBytes(m_dir.File("BurntMacandIDList.txt")).size(), 12u * 50u); // CR LF, time, MAC, ID
    for (const auto& b : boards)
        EXPECT_NE(ReadFileBytes(m_dir.File(PortLogName(b->PortPath()))).find("start download process."),
                  std::string::npos);
    EXPECT_FALSE(std::ifstream(m_dir.File("Log.txt")).good());
}

TEST_F(StationCli, OnePortWithALotKeepsLogTxtAndPlainLines) {
    auto boards = Boards(1);
    const CliResult r =
        RunCli(m_dir, {"--port", boards[0]->PortPath(), "--lot", "L1", "--pool", m_url, "--boards", "3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Unit 0 of lot 'L1' reserved: MAC 00:1a:2b:3c:00:00, ID SN0001.", 0), 0u) << r.out;
    EXPECT_EQ(Status().burnt, 3u);
    EXPECT_NE(ReadFileBytes(m_dir.File("Log.txt")).find("start download process."), std::string::npos);
    EXPECT_FALSE(std::ifstream(m_dir.File(PortLogName(boards[0]->PortPath()))).good());
}

// Two ports' events interleave on one stream: each line says which port it is about, whole, and
// each port's boards end once each.
TEST_F(StationCli, TwoPortsWithJsonNameThePortOnEveryLine) {
    auto boards = Boards(2);
    std::vector<std::string> args = {"--lot", "L1", "--pool", m_url, "--boards", "4", "--json"};
    for (const auto& b : boards)
        args.insert(args.end(), {"--port", b->PortPath()});
    const CliResult r = RunCli(m_dir, args);
    EXPECT_EQ(r.exit, 0) << r.err;
    std::string problem;
    const std::vector<QJsonObject> events = ReadJsonLines(r.out, problem);
    EXPECT_EQ(problem, "");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().value("event").toString(), QStringLiteral("hello"));
    EXPECT_EQ(events.front().value("ports").toArray().size(), 2);
    EXPECT_EQ(events.back().value("event").toString(), QStringLiteral("run_finished"));
    EXPECT_EQ(events.back().value("good").toInt(), 4);
    EXPECT_EQ(events.back().value("exit_status").toInt(-1), 0);
    std::map<std::string, int> started, burnt;
    std::set<std::string> macs;
    for (const QJsonObject& e : events) {
        const std::string port = e.value("port").toString().toStdString();
        const QString name = e.value("event").toString();
        if (name == QLatin1String("hello") || name == QLatin1String("run_finished")) {
            EXPECT_EQ(port, ""); // the run's, not a port's
            continue;
        }
        EXPECT_TRUE(port == boards[0]->PortPath() || port == boards[1]->PortPath()) << port;
        started[port] += name == QLatin1String("board_started");
        if (name == QLatin1String("board_burnt")) {
            ++burnt[port];
            macs.insert(e.value("mac").toString().toStdString());
        }
        EXPECT_NE(name, QLatin1String("board_failed"));
    }
    EXPECT_EQ(burnt[boards[0]->PortPath()] + burnt[boards[1]->PortPath()], 4);
    for (const auto& b : boards)
        EXPECT_EQ(started[b->PortPath()], burnt[b->PortPath()]) << b->PortPath();
    EXPECT_EQ(macs.size(), 4u); // four units of the lot, none twice
}

TEST_F(StationCli, CtrlCEndsEveryPortAndSettlesEveryUnit) {
    auto boards = Boards(2, {"--delay-ms", "5"});
    std::vector<std::string> args = {TELVANOR_CLI_EXE, "burn", "--dir",  m_dir.Path(),
                                     "--lot",          "L1",   "--pool", m_url};
    for (const auto& b : boards)
        args.insert(args.end(), {"--port", b->PortPath()});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TELVANOR_CLI_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status().burnt < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(Status().burnt, 3u);
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << "still running 10 s after Ctrl-C";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const LotStatus after = Status();
    EXPECT_EQ(after.reserved, 0u); // back to free, or uncertain when it may be in a board
    EXPECT_LE(after.uncertain, 2u);
}

namespace {

// The JSON events of a run, by name.
int CountEvents(const std::vector<QJsonObject>& events, const char* name, const char* reason = nullptr) {
    int n = 0;
    for (const QJsonObject& e : events)
        n += e.value("event").toString() == QLatin1String(name) &&
             (!reason || e.value("reason").toString() == QLatin1String(reason));
    return n;
}

struct LotRunCase {
    const char* name;
    int ports;
};

class LotRunEnds : public StationCli, public ::testing::WithParamInterface<LotRunCase> {
protected:
    std::vector<std::string> Args(const std::vector<std::unique_ptr<CBoardProcess>>& boards,
                                  std::vector<std::string> args) {
        args.insert(args.end(), {"--lot", "L1", "--pool", m_url, "--json"});
        for (const auto& b : boards)
            args.insert(args.end(), {"--port", b->PortPath()});
        return args;
    }
};

} // namespace

// A board that fails after its flash write began may hold its unit: the unit turns uncertain and
// the next board on that port takes a fresh unit, so no unit goes into two boards.
TEST_P(LotRunEnds, FailedBoardsLeaveTheirUnitsUncertain) {
    auto boards = Boards(GetParam().ports, {"--error-on", "nand write"});
    const CliResult r = RunCli(m_dir, Args(boards, {"--boards", "5"}));
    EXPECT_EQ(r.exit, 1) << r.err;
    std::string problem;
    const std::vector<QJsonObject> events = ReadJsonLines(r.out, problem);
    EXPECT_EQ(problem, "");
    const int failures = 3 * GetParam().ports; // each port gives up after three in a row
    EXPECT_EQ(CountEvents(events, "board_failed", "write"), failures);
    std::set<std::string> macs;
    for (const QJsonObject& e : events)
        if (e.value("event").toString() == QLatin1String("board_failed"))
            macs.insert(e.value("mac").toString().toStdString());
    EXPECT_EQ(int(macs.size()), failures);
    const LotStatus status = Status();
    EXPECT_EQ(int(status.uncertain), failures);
    EXPECT_EQ(status.reserved + status.burnt, 0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("failed").toInt(), failures);
    EXPECT_EQ(events.back().value("exit_status").toInt(), 1);

    // Standard error names each port that stopped retrying, then the summary with each uncertain
    // unit's resolve command; run as printed, one settles its unit.
    for (const auto& b : boards)
        EXPECT_NE(
            r.err.find("Port " + b->PortPath() +
                       " stops after 3 failed boards in a row (the last: A write to the board failed).\n"),
            std::string::npos)
            << r.err;
    const std::string summary = "Summary: 0 good board(s), " + std::to_string(failures) +
                                " failed board(s), " + std::to_string(failures) + " uncertain unit(s).";
    const std::size_t at = r.err.find(summary);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::vector<std::string> commands;
    for (std::size_t line = r.err.find('\n', at) + 1; line < r.err.size(); line = r.err.find('\n', line) + 1)
        commands.push_back(r.err.substr(line, r.err.find('\n', line) - line));
    ASSERT_EQ(int(commands.size()), failures) << r.err;
    for (const std::string& mac : macs)
        EXPECT_NE(std::find(commands.begin(), commands.end(),
                            "  telvanor-cli pool resolve --dir " + m_dir.Path() + " --pool " + m_url +
                                " --lot L1 --mac " + mac + " burnt   # or free"),
                  commands.end())
            << mac << " in " << r.err;
    std::vector<std::string> words;
    for (std::size_t w = 2; w < commands[0].find("   #");) {
        const std::size_t end = commands[0].find(' ', w);
        words.push_back(commands[0].substr(w, end - w));
        w = end + 1;
    }
    ASSERT_EQ(words.front(), "telvanor-cli");
    const CliResult settled = RunCliCommand(m_dir, std::vector<std::string>(words.begin() + 1, words.end()));
    EXPECT_EQ(settled.exit, 0) << settled.err;
    EXPECT_EQ(int(Status().uncertain), failures - 1);
    EXPECT_EQ(Status().burnt, 1u);
}

// -q: standard output carries one outcome line per board, each with its port; no status line.
TEST_F(StationCli, QuietPrintsOneOutcomeLinePerBoard) {
    auto boards = Boards(2);
    std::vector<std::string> args = {"--lot", "L1", "--pool", m_url, "--boards", "4", "-q"};
    for (const auto& b : boards)
        args.insert(args.end(), {"--port", b->PortPath()});
    const CliResult r = RunCli(m_dir, args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "Summary: 4 good board(s), 0 failed board(s).\n");
    int lines = 0;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1, ++lines) {
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        const bool ok = line.rfind(boards[0]->PortPath() + ": OK: MAC 00:1a:2b:3c:00:0", 0) == 0 ||
                        line.rfind(boards[1]->PortPath() + ": OK: MAC 00:1a:2b:3c:00:0", 0) == 0;
        EXPECT_TRUE(ok) << line;
        EXPECT_NE(line.find(", ID SN000"), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 4) << r.out;
}

// A record file that cannot be written (another program holds it) ends the run after that board
// with exit 1, and the run counts the board as failed, as a typed run does.
TEST_P(LotRunEnds, RecordFailureEndsTheRunAsFailed) {
    const std::string records = m_dir.File("BurntMacandIDList.txt");
    std::ofstream(records, std::ios::binary).flush();
    const int fd = ::open(records.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto boards = Boards(GetParam().ports);
    const CliResult r = RunCli(m_dir, Args(boards, {"--boards", "10", "--records"}));
    ::close(fd);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to write the burn record"), std::string::npos) << r.err;
    std::string problem;
    const std::vector<QJsonObject> events = ReadJsonLines(r.out, problem);
    EXPECT_EQ(problem, "");
    const int unrecorded = CountEvents(events, "board_failed", "record");
    EXPECT_GE(unrecorded, 1);
    EXPECT_LE(unrecorded, GetParam().ports); // only boards already writing are finished
    EXPECT_EQ(CountEvents(events, "board_burnt"), 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("event").toString(), QStringLiteral("run_finished"));
    EXPECT_EQ(events.back().value("good").toInt(-1), 0);
    EXPECT_EQ(events.back().value("failed").toInt(), CountEvents(events, "board_failed"));
    EXPECT_EQ(events.back().value("exit_status").toInt(), 1);
    // The store took each board's unit: none goes out again.
    const LotStatus status = Status();
    EXPECT_EQ(int(status.burnt), unrecorded);
    EXPECT_EQ(status.reserved, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, LotRunEnds,
                         ::testing::Values(LotRunCase{"OnePort", 1}, LotRunCase{"TwoPorts", 2}),
                         [](const auto& info) { return std::string(info.param.name); });
// One device under two names once ran two chains on one line, each reading the other's answers.
TEST_F(StationCli, TwoNamesOfOnePortAreAUsageError) {
    auto boards = Boards(1);
    const std::string pty = boards[0]->PortPath();
    const std::string link = m_dir.File("board-link");
    std::filesystem::create_symlink(pty, link);
    const std::string spelt = "/dev/./" + pty.substr(5); // /dev/./pts/N
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {pty, link}, {pty, spelt}, {pty, pty}, {"ttyNONE9", "/dev/ttyNONE9"}}) {
        const CliResult r =
            RunCli(m_dir, {"--port", a, "--port", b, "--lot", "L1", "--pool", m_url, "--boards", "1"}, 60);
        EXPECT_EQ(r.exit, 64) << a << " " << b << ": " << r.err;
        EXPECT_NE(r.err.find(a + " and " + b + " are the same serial port"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Status().burnt, 0u);
}

// A FIFO as one port's traffic log once held that port, and with it the whole run, for ever.
TEST_F(StationCli, AnUnusableTrafficLogRefusesItsPortOnly) {
    auto boards = Boards(2);
    const std::string log = m_dir.File(PortLogName(boards[0]->PortPath()));
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    std::vector<std::string> args = {"--lot", "L1", "--pool", m_url, "--boards", "2", "--json"};
    for (const auto& b : boards)
        args.insert(args.end(), {"--port", b->PortPath()});
    const CliResult r = RunCli(m_dir, args, 60);
    EXPECT_EQ(r.exit, 1) << r.err; // -1: still running after 60 s
    std::string problem;
    const std::vector<QJsonObject> events = ReadJsonLines(r.out, problem);
    EXPECT_EQ(problem, "");
    int refused = 0, burnt = 0;
    for (const QJsonObject& e : events) {
        const std::string port = e.value("port").toString().toStdString();
        if (e.value("event") == QLatin1String("board_failed")) {
            EXPECT_EQ(port, boards[0]->PortPath());
            EXPECT_EQ(e.value("reason").toString(), QStringLiteral("refused"));
            EXPECT_EQ(e.value("message").toString().toStdString(),
                      "File " + log +
                          " cannot be written: it is not a regular file! Nothing was sent to the board.");
            ++refused;
        }
        burnt += e.value("event") == QLatin1String("board_burnt");
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(burnt, 2);
    boards[0]->Stop();
    EXPECT_EQ(boards[0]->Trace().find("start"), std::string::npos);
    const LotStatus status = Status();
    EXPECT_EQ(status.burnt, 2u);
    EXPECT_EQ(status.reserved + status.uncertain, 0u);
}

// A lot run counts down on a terminal too: each waiting port's seconds on one line, cleared before
// the next text; the ports that never get a board stop, each saying so.
TEST_F(StationCli, CountdownOnATerminalNamesEachWaitingPort) {
    CBoardProcess a({"--power-on-delay", "60000"}), b({"--power-on-delay", "60000"});
    const CliResult r =
        RunOnTerminal({TELVANOR_CLI_EXE, "burn", "--dir", m_dir.Path(), "--lot", "L1", "--pool", m_url,
                       "--timeout-ms", "1500", "--port", a.PortPath(), "--port", b.PortPath()},
                      m_dir.Path());
    EXPECT_EQ(r.exit, 1) << r.err;
    for (const std::string& part :
         {"\r" + a.PortPath() + ": Waiting for the board: ",
          "; " + b.PortPath() + ": Waiting for the board: ",
          " s left\033[K\r\033[K" + a.PortPath() + ": Error: Burn timeout!",
          "Port " + a.PortPath() + " stops after 3 failed", "Port " + b.PortPath() + " stops after 3 failed"})
        EXPECT_NE(r.err.find(part), std::string::npos)
            << ::testing::PrintToString(part) << " in " << ::testing::PrintToString(r.err);
    const std::string summary =
        "\r\nSummary: 0 good board(s), 6 failed board(s).\r\n"; // the terminal's line ends
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), summary.size())), summary);
    EXPECT_EQ(Status().free, 100u); // nothing was written: every unit went back
}
