// The trace's writer when its store fails: the attempt is kept in memory, told once, tried again
// and stored as soon as the store takes it; one still waiting at the end is told whole.
#include "AttemptTrace.h"
#include "BoardProcess.h"
#include "TestPool.h"
#include "TextTables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

namespace {

AttemptRecord Attempt(const std::string& mac) {
    AttemptRecord a;
    a.attemptId = NewAttemptId();
    a.startedAt = a.endedAt = AttemptTime(std::chrono::system_clock::now());
    a.port = "/dev/ttyUSB0";
    a.mac = mac;
    a.items = a.messageArgs = "[]";
    a.outcome = "burnt";
    return a;
}

struct Told {
    std::mutex mutex;
    std::vector<std::string> lines;
    void operator()(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(lines);
    }
};

} // namespace

TEST(AttemptTrace, AFailingStoreKeepsTellsOnceAndRetries) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    const std::string folder = dir.File("later");
    const std::string url = "sqlite:" + folder + "/" + kTraceFileName;
    auto told = std::make_shared<Told>();
    CAttemptTrace trace({"st", "op"});
    trace.SetRetryDelay(std::chrono::milliseconds(50));
    trace.SetTeller([told](const std::string& line) { (*told)(line); });
    EXPECT_EQ(CAttemptTrace::Current(), &trace);

    // The folder is missing: the store cannot be made, and both attempts wait, told once each.
    trace.Add(Attempt("00:00:00:00:00:01"), url, dir.Path());
    trace.Add(Attempt("00:00:00:00:00:02"), url, dir.Path());
    EXPECT_FALSE(trace.Flush(std::chrono::milliseconds(400)));
    EXPECT_EQ(trace.Waiting(), 2u);
    std::vector<std::string> lines = told->Take();
    ASSERT_EQ(lines.size(), 1u); // the second waits behind the first and is not tried yet
    EXPECT_NE(lines[0].find("00:00:00:00:00:01"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("kept in memory and tried again"), std::string::npos) << lines[0];

    // The store comes back: the next try takes both, in order, and nothing more is told.
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(trace.Flush(std::chrono::milliseconds(5000)));
    EXPECT_EQ(trace.Waiting(), 0u);
    EXPECT_TRUE(told->Take().empty());
    PoolResult r;
    std::unique_ptr<IIdentityPool> store = OpenIdentityPool(url, dir.Path(), false, r);
    ASSERT_TRUE(store) << r.message;
    std::vector<AttemptRecord> stored;
    ASSERT_TRUE(store->Attempts({}, stored).Ok());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].mac, "00:00:00:00:00:01");
    EXPECT_EQ(stored[0].station, "");
}

TEST(AttemptTrace, AnAttemptStillWaitingAtTheEndIsToldWhole) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    auto told = std::make_shared<Told>();
    AttemptRecord a = Attempt("00:00:00:00:00:03");
    {
        CAttemptTrace trace({"st", ""});
        trace.SetRetryDelay(std::chrono::milliseconds(50));
        trace.SetTeller([told](const std::string& line) { (*told)(line); });
        trace.Add(a, "sqlite:" + dir.File("none/x.db"), dir.Path());
    }
    EXPECT_EQ(CAttemptTrace::Current(), nullptr);
    const std::vector<std::string> lines = told->Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("lost as the program ends"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(a.attemptId), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("00:00:00:00:00:03"), std::string::npos) << lines[1];
}

// The steps of a label's check follow their attempt into the store, also when they come while the
// attempt still waits there; the attempt's outcome and the shift's figures stay as they were.
TEST(AttemptTrace, LabelCheckStepsAreStoredWithTheirAttempt) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTempDir dir;
    const std::string url = "sqlite:" + dir.File(kTraceFileName);
    CAttemptTrace trace({"st", "op"});
    const AttemptRecord a = Attempt("00:00:00:00:00:04");
    trace.Add(a, url, dir.Path());
    const std::string mismatch = LabelCheckEntry("mismatch", "00:00:00:00:00:05 \"x\"", a.mac, "SN4");
    const std::string skipped = LabelCheckEntry("skipped", {}, a.mac, "SN4", "sticker torn");
    EXPECT_EQ(mismatch, "{\"result\":\"mismatch\",\"scan\":\"00:00:00:00:00:05 \\\"x\\\"\","
                        "\"mac\":\"00:00:00:00:00:04\",\"id\":\"SN4\"}");
    EXPECT_EQ(skipped, "{\"result\":\"skipped\",\"reason\":\"sticker torn\",\"mac\":\"00:00:00:00:00:04\","
                       "\"id\":\"SN4\"}");
    EXPECT_TRUE(trace.NoteLabelCheck(a.attemptId, mismatch));
    EXPECT_TRUE(trace.Flush(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(trace.NoteLabelCheck(a.attemptId, skipped));
    EXPECT_FALSE(trace.NoteLabelCheck(NewAttemptId(), skipped)); // no attempt of this process
    EXPECT_FALSE(trace.NoteLabelCheck("", skipped));             // a board without a trace
    EXPECT_TRUE(trace.Flush(std::chrono::milliseconds(5000)));

    PoolResult r;
    std::unique_ptr<IIdentityPool> store = OpenIdentityPool(url, dir.Path(), false, r);
    ASSERT_TRUE(store) << r.message;
    std::vector<AttemptRecord> stored;
    ASSERT_TRUE(store->Attempts({}, stored).Ok());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].labelCheck, "[" + mismatch + "," + skipped + "]");
    EXPECT_EQ(stored[0].outcome, "burnt");
    const std::optional<tagShiftCounts> shift = ReadShiftCounts(*store, "");
    ASSERT_TRUE(shift);
    EXPECT_EQ(shift->good, 1);
    EXPECT_EQ(shift->failed, 0);
}

TEST(AttemptTrace, IdsSortInTheOrderTheyWereMade) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i)
        ids.push_back(NewAttemptId());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(ids[0].size(), 36u);
    EXPECT_EQ(ids[0][14], '7'); // version 7
}
