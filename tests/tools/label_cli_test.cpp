// telvanor-cli and labels: a printer that hangs never holds up the boards, its labels are queued and
// said so in the JSON output, and label reprint empties the queue.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "FakePrinter.h"
#include "JsonLinesReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

size_t QueueSize(const CTempDir& dir) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("LabelQueue")))
        n += entry.path().extension() == ".label";
    return n;
}

} // namespace

TEST(LabelCli, HangingPrinterQueuesWhileBoardsGoOnThenReprintEmptiesTheQueue) {
    CTempDir dir;
    std::ofstream(dir.File("BurnConfig.ini")) << "[BurnConfig]\nCfgName=hwver:A1\n[Label]\nCopies=1\n";
    CBoardProcess board({"--bootargs", kNandArgs, "--getinfo-block", "Block: 16KB", "--swap-boards"});
    CFakePrinter hanging(CFakePrinter::Mode::Hang);
    const CliResult result = RunCli(dir, {"--port", board.PortPath(), "--mac", "00A1BBC344FE", "--id-string",
                                          "SN", "--id-number", "0099", "--rule", "increase", "--boards", "3",
                                          "--json", "--label-printer", hanging.Target()});
    EXPECT_EQ(result.exit, 0) << result.err;
    std::string problem;
    const std::vector<QJsonObject> events = ReadJsonLines(result.out, problem);
    ASSERT_EQ(problem, "");
    const std::vector<std::string> names = EventNames(events);
    // Every board burnt before the first label gave up: the printer held up none of them.
    std::vector<size_t> burnt, labels;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "board_burnt")
            burnt.push_back(i);
        if (names[i] == "label")
            labels.push_back(i);
    }
    ASSERT_EQ(burnt.size(), 3u);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_LT(burnt.back(), labels.front());
    EXPECT_EQ(names.back(), "run_finished");
    for (size_t i : labels) {
        EXPECT_EQ(events[i].value("status").toString(), QStringLiteral("queued"));
        EXPECT_NE(events[i].value("reason").toString().toStdString().find("did not answer"),
                  std::string::npos);
    }
    EXPECT_EQ(events[labels[1]].value("mac").toString(), QStringLiteral("00:a1:bb:c3:44:ff"));
    EXPECT_EQ(QueueSize(dir), 3u);

    CFakePrinter printer;
    const CliResult one = RunCliCommand(dir, {"label", "reprint", "00-A1-BB-C3-44-FF", "--dir", dir.Path(),
                                              "--label-printer", printer.Target()});
    EXPECT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(QueueSize(dir), 2u);
    const CliResult all = RunCliCommand(
        dir, {"label", "reprint", "--queued", "--dir", dir.Path(), "--label-printer", printer.Target()});
    EXPECT_EQ(all.exit, 0) << all.err;
    EXPECT_EQ(QueueSize(dir), 0u);
    ASSERT_EQ(printer.Jobs().size(), 3u);
    EXPECT_NE(printer.Jobs()[0].find("^FD00a1bbc344ff^FS"), std::string::npos) << printer.Jobs()[0];

    // Nothing for a MAC that never got a label; a usage error without MAC or --queued.
    EXPECT_EQ(RunCliCommand(dir, {"label", "reprint", "00:00:00:00:00:01", "--dir", dir.Path(),
                                  "--label-printer", printer.Target()})
                  .exit,
              1);
    const CliResult usage = RunCliCommand(dir, {"label", "reprint", "--dir", dir.Path()});
    EXPECT_EQ(usage.exit, 64);
}
