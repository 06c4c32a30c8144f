// telvanor-cli end to end against the virtual board: exit status, output and what reached the board.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "Version.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Opens the file in binary mode so the "\r\n" line ends reach the program unchanged, and writes
// the section header itself; the body must carry its own line ends. Each call replaces any earlier
// BurnConfig.ini in that folder.
void WriteIni(const CTempDir& dir, const std::string& body) {
    std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary) << "[BurnConfig]\r\n" << body;
}

// Boot arguments for the virtual board: the 1M boot partition puts the next one at offset
// 0x100000, the offset the one-board test expects in its nand write command.
const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

} // namespace

// Each argument list must fail as a usage error, with exit 64 and a usage line, before any port is
// used; "x" is not a real port, which is fine because parsing fails first.
TEST(CliTest, UsageErrorsExit64) {
    CTempDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"--mac", "00a1bbc344E5"},
                                                                  {"--port", "x", "--bogus"},
                                                                  {"--port", "x", "--id-number", "5"},
                                                                  {"--port", "x", "--rule", "sideways"},
                                                                  {"--port", "x", "--boards", "0"},
                                                                  {"--port", "x", "--boards", "2"},
                                                                  {"--port", "x", "--extra-string", "1=a"}}) {
        const CliResult r = RunCli(dir, args);
        // The last argument names the failing case in the message; the empty list prints nothing.
        EXPECT_EQ(r.exit, 64) << (args.empty() ? "" : args.back());
        EXPECT_TRUE(IsUsageErrorLine(r.err, "telvanor-cli"));
    }
    // An ID number given alone is refused with a message about its missing string part.
    EXPECT_NE(RunCli(dir, {"--port", "x", "--id-number", "5"}).err.find("string part"), std::string::npos);
    // Remove clears the entries after each board: more than one board needs increase or decrease.
    EXPECT_NE(
        RunCli(dir, {"--port", "x", "--rule", "remove", "--boards", "3"}).err.find("increase or decrease"),
        std::string::npos);
}

// Entries the program refuses must give exit 2 and their message, and the board must never be
// started; one board serves all six cases.
TEST(CliTest, RefusedEntriesExit2WithoutOpeningThePort) {
    CBoardProcess board;
    struct Case {
        std::vector<std::string> args;
        std::string message;  // "DIR" stands for the program folder
        std::string ini = {}; // BurnConfig.ini's keys, when it has any
    };
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value, so it tests the
    // range check rather than the digit check.
    for (const Case& c : std::vector<Case>{
             {{"--mac", "00-a1-bb-c3-44-e5"},
              "Error: Invalid machine address!\nAccepted forms: 12 hexadecimal digits (00a1bbc344E5), or six "
              "pairs of them separated by colons (00:a1:bb:c3:44:E5).\n"},
             {{"--rule", "increase", "--id-number", "12a"},
              "[Default ID] is invalid: Invalid ID(Invalid decimal value)!"},
             {{"--rule", "increase", "--hex", "--id-number", "0x1F"},
              "[Default ID] is invalid: Invalid ID(Invalid hex value)!"},
             {{"--rule", "increase", "--id-number", "18446744073709551616"}, "The ID num is Out of range"},
             {{"--id-string", std::string(1100, 'x')}, "more than the 1024 bytes"},
             // A CA board without its boot file could never boot: said before any board is powered on.
             {{"--mac", "00:1a:2b:3c:4d:5e"},
              "Error: IsCA=1 in BurnConfig.ini boots the board from DIR/ProgrammerforCA.bin, which does not "
              "exist! Put the CA boot program there, or set IsCA=0 to boot from the built-in boot program.\n",
              "IsCA=1\r\n"}}) {
        CTempDir dir;
        // Only the CA case writes BurnConfig.ini; the other cases run with no configuration file
        // at all.
        if (!c.ini.empty())
            WriteIni(dir, c.ini);
        std::string message = c.message;
        // Each case gets a fresh temporary folder, so the expected text cannot hold its path; only
        // the first "DIR" is replaced.
        if (const std::size_t at = message.find("DIR"); at != std::string::npos)
            message.replace(at, 3, dir.Path());
        std::vector<std::string> args = {"--port", board.PortPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(dir, args);
        EXPECT_EQ(r.exit, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // Stop comes before Trace so the trace is complete; no "start" across all six runs proves that
    // none of them reached the board.
    board.Stop();
    EXPECT_EQ(board.Trace().find("start"), std::string::npos);
}

TEST(CliTest, BurnsOneBoardAndPrintsTheLog) {
    CTempDir dir;
    WriteIni(dir, "CfgName=hwver:A1\r\n");
    CBoardProcess board({"--bootargs", kNandArgs});
    const CliResult r = RunCli(dir, {"--port", board.PortPath(), "--mac", "00:1a:2b:3c:4d:5e", "--id-string",
                                     "SN0001", "--records"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "Summary: 1 good board(s), 0 failed board(s).\n");
    // rfind with position 0 only matches at the start, so this checks that the log begins with the
    // prompt.
    EXPECT_EQ(r.out.rfind("Please connect, and power on the board!\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("DataSegment1 100% downloaded.\n"), std::string::npos);
    EXPECT_NE(r.out.find("'nand write 0x81000000 0x100000 0x20000' command returned successfully!\n"),
              std::string::npos);
    // "Burn successfully!\n" is 19 bytes, so the log must end with exactly that line.
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "Burn successfully!\n");
    const std::string records = ReadFileBytes(dir.File("BurntMacandIDList.txt"));
    // Each record begins with "\r\n"; the entry is compared from byte 21, skipping those 2 bytes
    // and the 19 bytes that come before the MAC and the ID.
    EXPECT_EQ(records.substr(0, 2), "\r\n");
    EXPECT_EQ(records.substr(21), "   00:1a:2b:3c:4d:5e   SN0001");
    board.Stop();
    // The nand write is the last command the board received, so nothing was sent after the burn.
    EXPECT_EQ(board.Commands().back(), "nand write 0x81000000 0x100000 0x20000");
}

// Under increase each board takes the next MAC and the next ID: 44:FE goes to 44:FF and then
// carries into 45:00, and ID 0099 goes to 0100 and 0101 at the same width.
TEST(CliTest, ChainsThreeBoardsUnderIncrease) {
    CTempDir dir;
    CBoardProcess board({"--bootargs", kNandArgs, "--swap-boards"});
    const CliResult r =
        RunCli(dir, {"--port", board.PortPath(), "--mac", "00A1BBC344FE", "--id-string", "SN", "--id-number",
                     "0099", "--rule", "increase", "--records", "--boards", "3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::string records = ReadFileBytes(dir.File("BurntMacandIDList.txt"));
    std::vector<std::string> fields;
    // Each field runs from 21 bytes past a "\r\n" to the next one. For the last record, find
    // returns npos and the length wraps to a huge value, so substr takes the rest of the file.
    for (size_t at = 0; (at = records.find("\r\n", at)) != std::string::npos; at += 2)
        fields.push_back(records.substr(at + 2 + 19, records.find("\r\n", at + 2) - at - 2 - 19));
    // The first MAC keeps the case it was given; the incremented ones are written in lower case.
    EXPECT_EQ(fields,
              (std::vector<std::string>{"   00:A1:BB:C3:44:FE   SN0099", "   00:a1:bb:c3:44:ff   SN0100",
                                        "   00:a1:bb:c3:45:00   SN0101"}));
    board.Stop();
    EXPECT_EQ(board.Stats()["power_ons"], 3u); // the fourth job was stopped before it sent anything
}

TEST(CliTest, TimeOutWithoutBoard) {
    CTempDir dir;
    // A 60000 ms power-on delay is far longer than the 1500 ms timeout, so the board never
    // answers.
    CBoardProcess board({"--power-on-delay", "60000"});
    const CliResult r = RunCli(dir, {"--port", board.PortPath(), "--timeout-ms", "1500", "--records"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err,
              "Error: Burn timeout! Please try again.\nSummary: 0 good board(s), 1 failed board(s).\n");
    // With no board burnt, the records file must not even be created.
    EXPECT_FALSE(std::ifstream(dir.File("BurntMacandIDList.txt")).good());
}

TEST(CliTest, PortThatCannotBeOpened) {
    CTempDir dir;
    // The path does not exist, so opening it fails with the system's "No such file or directory".
    const CliResult r = RunCli(dir, {"--port", "/dev/telvanor-none"});
    EXPECT_EQ(r.exit, 1);
    const std::string advice = "There is no serial port /dev/telvanor-none: list the serial ports with "
                               "\"telvanor-cli ports\" (is the adapter plugged in?) and choose one of them.";
    // Standard error carries the short error and the advice, then the summary; standard output
    // also carries the system's reason.
    EXPECT_EQ(r.err, "Error: Failed to open /dev/telvanor-none! " + advice + "\n" + SummaryLine(0, 1));
    EXPECT_EQ(r.out, "Please connect, and power on the board!\nFailed to open /dev/telvanor-none!\n"
                     "Reason given by the system: No such file or directory. " +
                         advice + "\n");
}

TEST(CliTest, ChineseOutput) {
    CTempDir dir;
    CBoardProcess board({"--bootargs", kNandArgs});
    const CliResult r = RunCli(dir, {"--port", board.PortPath(), "--lang", "zh"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.rfind("请连接后给单板上电!\n", 0), 0u);
    EXPECT_NE(r.out.find("烧写成功!\n"), std::string::npos);
}

namespace {

// One case for the output test: the extra flags, whether the board answers, and the exact expected
// streams.
struct OutputCase {
    const char* name;
    std::vector<std::string> args; // after --port and the MAC
    bool answers;                  // the board answers (else the run times out)
    const char* out;               // all of standard output; nullptr: the default's status log
    const char* err;               // all of standard error
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class RunOutput : public ::testing::TestWithParam<OutputCase> {};

const char kGoodSummary[] = "Summary: 1 good board(s), 0 failed board(s).\n";
const char kTimeoutErr[] =
    "Error: Burn timeout! Please try again.\nSummary: 0 good board(s), 1 failed board(s).\n";

} // namespace

// What a person reads: the status log by default (its bytes as ever), one outcome line per board
// under -q, the traffic's own lines too under -v, and one summary line on standard error always.
TEST_P(RunOutput, PrintsTheLogOrTheOutcomesAndEndsWithTheSummary) {
    const OutputCase& c = GetParam();
    CTempDir dir;
    // A board that answers, or one that powers on far too late so the run times out.
    const std::vector<std::string> board =
        c.answers ? std::vector<std::string>{"--bootargs", kNandArgs, "--swap-boards"}
                  : std::vector<std::string>{"--power-on-delay", "60000"};
    CBoardProcess plain(board);
    std::vector<std::string> base = {"--port",      plain.PortPath(), "--mac",        "00:1a:2b:3c:4d:5e",
                                     "--id-string", "SN0001",         "--timeout-ms", "1500"};
    // The reference run uses only the base flags; the case's flags are then added for the run
    // under test, on the same board and folder.
    const CliResult byDefault = RunCli(dir, base);
    base.insert(base.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(dir, base);
    EXPECT_EQ(r.exit, c.answers ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.out) {
        EXPECT_EQ(r.out, c.out);
    } else {
        // -v: the default's bytes, with the traffic's own lines among them.
        std::string withoutTraffic = r.out;
        // Each traffic line must appear under -v but never by default; once every copy is removed,
        // the verbose log must equal the default log byte for byte.
        for (const std::string line :
             {"Start frame sent successfully!\n", "Head frame sent successfully!\n"}) {
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            EXPECT_EQ(byDefault.out.find(line), std::string::npos) << byDefault.out;
            for (std::size_t at; (at = withoutTraffic.find(line)) != std::string::npos;)
                withoutTraffic.erase(at, line.size());
        }
        EXPECT_EQ(withoutTraffic, byDefault.out);
    }
}

// The lambda names each instance after its case, for example Cases/RunOutput.Quiet.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOutput,
    ::testing::Values(
        OutputCase{"Quiet", {"-q"}, true, "OK: MAC 00:1a:2b:3c:4d:5e, ID SN0001\n", kGoodSummary},
        OutputCase{"QuietTimeout",
                   {"--quiet"},
                   false,
                   "FAILED: The board did not answer in time (Burn timeout! Please try again.), MAC "
                   "00:1a:2b:3c:4d:5e\n",
                   kTimeoutErr},
        OutputCase{"Verbose", {"-v"}, true, nullptr, kGoodSummary},
        OutputCase{"DefaultTimeout", {}, false, "Please connect, and power on the board!\n", kTimeoutErr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliTest, QuietAndVerboseDoNotGoTogether) {
    CTempDir dir;
    // The port check never runs: the conflict between the flags is a usage error on its own.
    const CliResult r = RunCli(dir, {"--port", "x", "-q", "-v"});
    EXPECT_EQ(r.exit, 64);
    EXPECT_EQ(r.err, "telvanor-cli: -q and -v do not go together; see telvanor-cli --help\n");
}

// Every program says its name and version and ends; the usage is for --help only.
TEST(CliTest, VersionAndOneLineUsageErrors) {
    CTempDir dir;
    // The expected output is the program name, one space, the version and a newline.
    const std::string version = std::string(" ") + kProgramVersion + "\n";
    // --version wins over everything else on the line: a burn with a dummy port and subcommands
    // such as pool status only print the version.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"},
                                               {"burn", "--port", "x", "--version"},
                                               {"check-config", "--version"},
                                               {"pool", "status", "--version"}}) {
        const CliResult r = RunCliCommand(dir, args);
        EXPECT_EQ(r.exit, 0) << args[0];
        EXPECT_EQ(r.out, "telvanor-cli" + version) << args[0];
    }
    const CliResult bad = RunCliCommand(dir, {"burn", "--port", "x", "--foo"});
    EXPECT_EQ(bad.exit, 64);
    EXPECT_EQ(bad.err, "telvanor-cli: unknown option '--foo'; see telvanor-cli --help\n");
    const CliResult help = RunCliCommand(dir, {"burn", "--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out.rfind("Usage: telvanor-cli burn", 0), 0u);
    // A missing value for --dir is a one-line usage error that names the subcommand.
    EXPECT_TRUE(
        IsUsageErrorLine(RunCliCommand(dir, {"check-config", "--dir"}).err, "telvanor-cli check-config"));
}

// The countdown is for a terminal: on one, the seconds left are rewritten in place and the line is
// cleared before the next text; a file or a pipe gets none of it (the tests above).
TEST(CliTest, CountdownOnATerminalOnly) {
    CTempDir dir;
    CBoardProcess board({"--power-on-delay", "60000"});
    // Runs the program on a terminal; a 2500 ms timeout against a board that powers on after 60 s
    // forces a timeout.
    const CliResult r = RunOnTerminal(
        {TELVANOR_CLI_EXE, "burn", "--dir", dir.Path(), "--port", board.PortPath(), "--timeout-ms", "2500"},
        dir.Path());
    const std::string& err = r.err;
    EXPECT_EQ(r.exit, 1);
    // "\r" returns to the line start and "\033[K" erases to its end, so each count overwrites the
    // last one and the line is wiped before the error.
    for (const char* part :
         {"\rWaiting for the board: 3 s left\033[K", "\rWaiting for the board: 1 s left\033[K",
          "\r\033[KError: Burn timeout! Please try again."})
        EXPECT_NE(err.find(part), std::string::npos) << part << " in " << ::testing::PrintToString(err);
    // The countdown goes only to standard error; standard output still holds just the prompt.
    EXPECT_EQ(r.out, "Please connect, and power on the board!\n");
}
