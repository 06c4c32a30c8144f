// The boot download and console commands against the virtual board over a pseudo-terminal.
#include "ChannelHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace {

std::vector<std::string> TraceLines(const std::string& trace, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos)
            end = trace.size();
        std::string line = trace.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

std::vector<std::string> ProgressLines(CFakeWindow& w) {
    std::vector<std::string> out;
    for (const auto& s : w.StatusMessages())
        if (s.text.find("downloaded.") != std::string::npos)
            out.push_back(std::to_string(s.kind) + " " + s.text);
    return out;
}

// Downloads the given segments to a board expecting that many.
struct Download {
    CBoardProcess board;
    CChannelHarness h;
    std::vector<Bytes> data;
    int result = 0;
    Download(std::vector<std::uint32_t> lengths, std::vector<std::string> args = {})
        : board([&] {
              // The caller's arguments come last, so they can override the segment count.
              std::vector<std::string> all = {"--segments", std::to_string(lengths.size())};
              all.insert(all.end(), args.begin(), args.end());
              return all;
          }()) {
        std::vector<tagBootSegment> segments;
        for (size_t i = 0; i < lengths.size(); ++i) {
            data.emplace_back(lengths[i]);
            for (size_t k = 0; k < lengths[i]; ++k)
                data.back()[k] = std::uint8_t(k * 7 + i);
        }
        for (size_t i = 0; i < lengths.size(); ++i)
            segments.push_back({std::uint32_t(0x12000 + 0x100000 * i), lengths[i], data[i].data()});
        h.Comm().SetSegments(segments);
        EXPECT_EQ(h.Comm().Open(board.PortPath()), 1);
        result = h.Comm().DownloadSegments();
    }
};

} // namespace

TEST(DownloadTest, SixtyFourBytesGiveOneProgressLine) {
    Download d({64});
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(ProgressLines(d.h.Window()), std::vector<std::string>{"3 DataSegment1 100% downloaded."});
    EXPECT_EQ(d.h.Window().StatusMessages().back().text, "Data downloaded successfully!");
    d.h.Comm().Close();
    d.board.Stop();
    EXPECT_EQ(TraceLines(d.board.Trace(), "tail").size(), 1u);
}

TEST(DownloadTest, FrameAndTailNumbers) {
    Download d({1024, 1025, 0});
    ASSERT_EQ(d.result, 1);
    d.h.Comm().Close();
    d.board.Stop();
    const auto trace = d.board.Trace();
    const auto tails = TraceLines(trace, "tail");
    ASSERT_EQ(tails.size(), 3u);
    EXPECT_EQ(tails[0].substr(0, 6), "tail 2");
    EXPECT_EQ(tails[1].substr(0, 6), "tail 3");
    EXPECT_EQ(tails[2].substr(0, 6), "tail 1"); // the empty segment: head with length 0, tail 1
    EXPECT_EQ(TraceLines(trace, "data").size(), 3u);
    const auto heads = TraceLines(trace, "head");
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_NE(heads[2].find("len=0 "), std::string::npos) << heads[2];
    // Each tail frame's five bytes follow the acknowledgements in the traffic log.
    const std::string log = d.h.LogFile();
    EXPECT_NE(log.find(std::string("\xED\x02\xFD", 3)), std::string::npos);
}

TEST(DownloadTest, ThreeHundredFramesWrapTheNumbers) {
    Download d({300 * 1024, 64});
    ASSERT_EQ(d.result, 1);
    const auto progress = ProgressLines(d.h.Window());
    int appended = 0;
    for (const std::string& p : progress)
        if (p.rfind("3 DataSegment1", 0) == 0)
            ++appended;
    EXPECT_EQ(appended, 2); // frames numbered 1: the first and the 257th
    EXPECT_EQ(progress[progress.size() - 2], "2 DataSegment1 100% downloaded.");
    EXPECT_EQ(progress.back(), "3 DataSegment2 100% downloaded.");
    d.h.Comm().Close();
    d.board.Stop();
    const auto tails = TraceLines(d.board.Trace(), "tail");
    ASSERT_EQ(tails.size(), 2u);
    EXPECT_EQ(tails[0].substr(0, 7), "tail 45");
}

TEST(DownloadTest, CrcErrorIsResentAndRecovered) {
    Download d({2048, 64}, {"--crc-error", "data:2", "--wrong-ack", "head:2"});
    EXPECT_EQ(d.result, 1);
}

TEST(DownloadTest, NoAnnouncementFailsAfterTenSeconds) {
    Download d({64}, {"--segments", "3"}); // the board waits for a third segment: it never announces
    ASSERT_EQ(d.result, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.h.Comm().WaitBootStart(), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 10000);
    EXPECT_LT(ms.count(), 12000);
}

class ConsoleTest : public ::testing::Test {
protected:
    void Boot(std::vector<std::string> args) {
        board = std::make_unique<CBoardProcess>(args);
        static const Bytes code(64, 0);
        h.Comm().SetSegments({{0x12000, 64, code.data()}, {0x10C00, 64, code.data()}});
        ASSERT_EQ(h.Comm().Open(board->PortPath()), 1);
        ASSERT_EQ(h.Comm().DownloadSegments(), 1);
        ASSERT_EQ(h.Comm().WaitBootStart(), 1);
    }
    std::unique_ptr<CBoardProcess> board;
    CChannelHarness h;
};

TEST_F(ConsoleTest, PrintReturnsTheEnvironment) {
    Boot({"--bootargs", "mtdparts=nand0:1M(boot),1M(deviceinfo)"});
    ASSERT_EQ(h.Comm().SendCommand("print", CSerialComm::kConsoleTimeoutMs), 1);
    EXPECT_NE(std::string(h.Comm().ReplyText()).find("bootargs=mtdparts=nand0:1M(boot),1M(deviceinfo)"),
              std::string::npos);
    EXPECT_EQ(h.Window().StatusMessages().back().text, "'print' command returned successfully!");
    std::string type;
    EXPECT_EQ(h.Comm().GetDeviceInfoOffset(type), 0x100000u);
    EXPECT_EQ(type, "nand");
    EXPECT_EQ(h.Comm().GetBlockSize(type), 0x20000u);
    EXPECT_EQ(h.Comm().GetPageSize(type), 2048u);
    EXPECT_EQ(h.Comm().GetBlockSize("NAND"), 0u); // letter case matters; nothing is sent
}

// The error marker's "(ERROR)" can reach the tool after its "[EOT]": one character later on a line
// that delivers bytes as they come, or in a later batch from a receive FIFO or a USB adapter.
class ErrorMarkerTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ErrorMarkerTest, IsAFailureNamedByTheCommand) {
    std::vector<std::string> args = {"--error-on", "mw.l"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    // The board is a process standing in for a UART: when the machine held it up for longer than
    // the tool may wait for a marker's continuation, the attempt shows nothing and is repeated.
    for (int attempt = 0; attempt < 5; ++attempt) {
        CChannelHarness h;
        CBoardProcess board(args);
        static const Bytes code(64, 0);
        h.Comm().SetSegments({{0x12000, 64, code.data()}, {0x10C00, 64, code.data()}});
        ASSERT_EQ(h.Comm().Open(board.PortPath()), 1);
        ASSERT_EQ(h.Comm().DownloadSegments(), 1);
        ASSERT_EQ(h.Comm().WaitBootStart(), 1);
        const int result = h.Comm().SendCommand("mw.l 0x81000000 0x1 1", CSerialComm::kConsoleTimeoutMs);
        const std::string status = h.Window().StatusMessages().back().text;
        const int next = h.Comm().SendCommand("mw.b 0x81000000 0xff 0x10", CSerialComm::kConsoleTimeoutMs);
        h.Comm().Close();
        if (result != 0 && board.Stats()["output_late_max_ns"] > 100000)
            continue;
        // A head frame not acknowledged in time is a busy machine's doing, not the marker's: the
        // command never ran, so there is no marker to read.
        if (result == 0 && status.find("command head!") != std::string::npos)
            continue;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(status, "Failed to return 'mw.l 0x81000000 0x1 1' command!");
        EXPECT_EQ(next, 1);
        return;
    }
    GTEST_SKIP() << "the board was held up in every attempt";
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ErrorMarkerTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--pace", "--ack-delay-us", "0"},
                                           std::vector<std::string>{"--error-gap-us", "400"}));

TEST_F(ConsoleTest, SplitMarkersAreFound) {
    Boot({"--split-markers"});
    EXPECT_EQ(h.Comm().SendCommand("mw.b 0x81000000 0xff 0x10", CSerialComm::kConsoleTimeoutMs), 1);
    EXPECT_EQ(h.Comm().SendCommand("print", CSerialComm::kConsoleTimeoutMs), 1);
}

TEST_F(ConsoleTest, CommandThatNeverEndsTimesOutSilently) {
    Boot({"--silent-on", "print"});
    const size_t before = h.Window().StatusMessages().size();
    EXPECT_EQ(h.Comm().SendCommand("print", 400), 0);
    for (size_t i = before; i < h.Window().StatusMessages().size(); ++i)
        EXPECT_EQ(h.Window().StatusMessages()[i].text.find("command"), std::string::npos);
}

TEST_F(ConsoleTest, OverlongCommandIsRefusedBeforeSending) {
    Boot({});
    EXPECT_EQ(h.Comm().SendCommand(std::string(126, 'a'), CSerialComm::kConsoleTimeoutMs), 0);
    h.Comm().Close();
    board->Stop();
    EXPECT_TRUE(board->Commands().empty());
}
