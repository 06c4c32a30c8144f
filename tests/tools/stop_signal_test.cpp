// Every program that burns boards under a stop signal that comes during a board's flash write: the
// typed command line, the command line on a lot with one port and with two, the window and the
// station window. A first signal lets each such board finish and be recorded and starts nothing new,
// then the program ends with 128 + the signal's number; a second stops at once and names the MAC
// that may be in the board.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "IdentityPool.h"
#include "TestPool.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";
const char kTypedMac[] = "00:1a:2b:3c:4d:5e";
const char* const kLotMacs[] = {"00:1a:2b:3c:00:00", "00:1a:2b:3c:00:01"};
constexpr int kHoldMs = 3000; // the first flash erase of each board is held this long
const std::string kFinishing = "is finished first, its flash write has begun";
const std::string kMayBeInTheBoard = "may already be in the board!";

enum class Face { TypedCli, LotCli, Window, StationWindow };

struct PathCase {
    const char* name;
    Face face;
    int ports;
};

struct SignalName {
    const char* name;
    int signal;
};

const PathCase kPaths[] = {{"TypedCli", Face::TypedCli, 1},
                           {"LotCliOnePort", Face::LotCli, 1},
                           {"LotCliTwoPorts", Face::LotCli, 2},
                           {"Window", Face::Window, 1},
                           {"StationWindow", Face::StationWindow, 2}};
const SignalName kSignals[] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}};

using SignalCase = std::tuple<PathCase, SignalName>;

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const SignalName& s, std::ostream* os) {
    *os << s.name;
}

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& i) {
    return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
}

template <typename Pred> bool WaitFor(Pred pred, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One program on held boards, its lot (for the lot faces) and its saved entries (for the window).
class CHeldRun {
public:
    explicit CHeldRun(const PathCase& c) : m_case(c) {
        EnsureQtApp();
        std::ofstream(m_dir.File("BurnConfig.ini"), std::ios::binary) << "[BurnConfig]\r\n";
        m_url = "sqlite:" + m_dir.File("pool.db");
        if (FromLot()) {
            PoolResult r;
            m_pool = OpenIdentityPool(m_url, m_dir.Path(), true, r);
            EXPECT_TRUE(m_pool) << r.message;
            if (m_pool) {
                EXPECT_TRUE(
                    m_pool->CreateLot(TestLot("L1", kLotMacs[0], "00:1a:2b:3c:00:63", "SN", "0001", "9999"))
                        .Ok());
            }
        }
        for (int i = 0; i < c.ports; ++i)
            m_boards.push_back(std::make_unique<CBoardProcess>(
                std::vector<std::string>{"--bootargs", kNandArgs, "--swap-boards", "--hold-on",
                                         "nand erase:1", "--hold-ms", std::to_string(kHoldMs)}));
        m_program = std::make_unique<CCliProcess>(
            Argv(), m_dir.Path(),
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + m_config.Path()});
    }

    bool FromLot() const { return m_case.face == Face::LotCli || m_case.face == Face::StationWindow; }
    bool SavesEntries() const { return m_case.face == Face::Window; }

    // Every board is in its held flash erase: its write has begun.
    bool WaitForHolds() {
        return WaitFor(
            [&] {
                for (const auto& b : m_boards)
                    if (!Contains(b->Trace(), "hold " + std::to_string(kHoldMs)))
                        return false;
                return true;
            },
            60);
    }
    std::string Err() const { return ReadFileBytes(m_dir.File("cli.err")); }
    bool WaitForErr(const std::string& part, int count) {
        return WaitFor([&] { return Count(Err(), part) >= count; }, 10);
    }

    std::set<std::string> Macs() const {
        if (!FromLot())
            return {kTypedMac};
        return std::set<std::string>(kLotMacs, kLotMacs + m_case.ports);
    }
    // The MAC at the start of each board's device info block.
    std::set<std::string> FlashMacs() {
        std::set<std::string> macs;
        for (const auto& b : m_boards) {
            const std::vector<std::uint8_t> flash = b->Flash();
            if (flash.size() >= 0x100000 + 17)
                macs.insert(std::string(flash.begin() + 0x100000, flash.begin() + 0x100000 + 17));
        }
        return macs;
    }
    std::string Records() const { return ReadFileBytes(m_dir.File("BurntMacandIDList.txt")); }
    LotStatus Lot() {
        std::vector<LotStatus> out;
        EXPECT_TRUE(m_pool && m_pool->Status("L1", out).Ok());
        return out.empty() ? LotStatus() : out[0];
    }
    QString SavedMac() const {
        QSettings saved(QString::fromStdString(m_config.File("Brisvane.conf")), QSettings::IniFormat);
        return saved.value(QStringLiteral("MacAddress")).toString();
    }

    CCliProcess& Program() { return *m_program; }
    std::vector<std::unique_ptr<CBoardProcess>>& Boards() { return m_boards; }

private:
    std::vector<std::string> Argv() const {
        std::vector<std::string> argv;
        switch (m_case.face) {
        case Face::TypedCli:
            argv = {TELVANOR_CLI_EXE, "burn", "--mac",  kTypedMac,  "--id-string", "SN",
                    "--id-number",    "0001", "--rule", "increase", "--boards",    "3"};
            break;
        case Face::LotCli:
            argv = {TELVANOR_CLI_EXE, "burn", "--lot", "L1", "--pool", m_url, "--boards", "10"};
            break;
#ifdef TELVANOR_EXE
        case Face::Window:
            argv = {TELVANOR_EXE, "--keep-entries", "--auto-burn", "3",
                    "--rule",     "increase",       "--mac",       kTypedMac};
            break;
        case Face::StationWindow:
            argv = {TELVANOR_EXE, "--station", "--lot", "L1", "--pool", m_url, "--auto-burn", "10"};
            break;
#else
        default:
            break;
#endif
        }
        argv.insert(argv.end(), {"--dir", m_dir.Path(), "--records"});
        for (const auto& b : m_boards)
            argv.insert(argv.end(), {"--port", b->PortPath()});
        return argv;
    }

    PathCase m_case;
    CTempDir m_dir, m_config;
    std::string m_url;
    std::unique_ptr<IIdentityPool> m_pool;
    std::vector<std::unique_ptr<CBoardProcess>> m_boards;
    std::unique_ptr<CCliProcess> m_program;
};

class StopSignal : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override {
#ifndef TELVANOR_EXE
        const Face face = std::get<0>(GetParam()).face;
        if (face == Face::Window || face == Face::StationWindow)
            GTEST_SKIP() << "the window program is not built";
#endif
    }
};

} // namespace

// Each path but the typed command line's once lost the board being written: killed with it, or
// stopped in the middle of it, or it ignored the signal and went on burning.
TEST_P(StopSignal, FirstFinishesAndRecordsTheBoardBeingWrittenAndStartsNoOther) {
    const auto& [c, signal] = GetParam();
    CHeldRun run(c);
    ASSERT_TRUE(run.WaitForHolds());
    run.Program().Signal(signal.signal);
    const CliResult r = run.Program().Wait(60);
    EXPECT_EQ(r.exit, 128 + signal.signal) << r.err;
    EXPECT_EQ(Count(r.err, kFinishing), c.ports) << r.err;
    const std::string records = run.Records();
    EXPECT_EQ(Count(records, "\r\n"), c.ports) << records;
    for (const std::string& mac : run.Macs())
        EXPECT_TRUE(Contains(records, mac)) << mac << " not in " << records;
    EXPECT_EQ(run.FlashMacs(), run.Macs());
    for (const auto& b : run.Boards())
        EXPECT_EQ(b->Stats()["power_ons"], 1u); // no next board was begun
    if (run.FromLot()) {
        const LotStatus lot = run.Lot();
        EXPECT_EQ(lot.burnt, std::uint64_t(c.ports));
        EXPECT_EQ(lot.reserved + lot.uncertain, 0u);
    }
    if (run.SavesEntries()) {
        EXPECT_EQ(run.SavedMac(), QStringLiteral("00:1a:2b:3c:4d:5f")); // the next board's
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, StopSignal,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kSignals)),
                         CaseName);

namespace {

class SecondStopSignal : public StopSignal {};

} // namespace

TEST_P(SecondStopSignal, StopsAtOnceNamingTheMacThatMayBeInTheBoard) {
    const auto& [c, signal] = GetParam();
    CHeldRun run(c);
    ASSERT_TRUE(run.WaitForHolds());
    const auto held = std::chrono::steady_clock::now();
    run.Program().Signal(SIGTERM);
    ASSERT_TRUE(run.WaitForErr(kFinishing, c.ports)) << run.Err();
    run.Program().Signal(signal.signal);
    const CliResult r = run.Program().Wait(60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - held).count();
    EXPECT_EQ(r.exit, 143) << r.err;            // the first signal names the exit
    EXPECT_LT(seconds, kHoldMs / 1000.0 - 0.5); // did not wait for the held erase
    EXPECT_EQ(Count(r.err, kMayBeInTheBoard), c.ports) << r.err;
    for (const std::string& mac : run.Macs())
        EXPECT_TRUE(Contains(r.err, "MAC " + mac + " " + kMayBeInTheBoard)) << r.err;
    EXPECT_EQ(run.Records(), "");
    if (run.FromLot()) {
        const LotStatus lot = run.Lot();
        EXPECT_EQ(lot.uncertain, std::uint64_t(c.ports)); // never offered again
        EXPECT_EQ(lot.burnt + lot.reserved, 0u);
    }
    if (run.SavesEntries()) {
        EXPECT_EQ(run.SavedMac(), QString::fromLatin1(kTypedMac)); // saved, not yet stepped
    }
}

// The first signal is SIGTERM, the second each of the three on some path.
INSTANTIATE_TEST_SUITE_P(Paths, SecondStopSignal,
                         ::testing::Values(SignalCase{kPaths[1], kSignals[2]},
                                           SignalCase{kPaths[2], kSignals[0]},
                                           SignalCase{kPaths[3], kSignals[0]},
                                           SignalCase{kPaths[4], kSignals[1]}),
                         CaseName);
