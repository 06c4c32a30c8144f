// Jobs that take their MAC and ID from a lot, on both stores: a job that fails before the flash is
// touched (a failed word store, a layout refusal) gives its unit back; one that fails after leaves it
// uncertain, and the next board takes a fresh unit.
#include "JobHarness.h"
#include "PoolSource.h"
#include "TestPool.h"

#include <gtest/gtest.h>

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

std::string FlashAt(const std::vector<std::uint8_t>& flash, size_t at, size_t n) {
    return flash.size() < at + n ? std::string()
                                 : std::string(flash.begin() + long(at), flash.begin() + long(at + n));
}

class LotJob : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        TestApp();
        m_store = std::make_unique<CTestPool>(GetParam());
        REQUIRE_POOL_STORE(*m_store);
        std::unique_ptr<IIdentityPool> pool = m_store->Open();
        ASSERT_TRUE(pool);
        ASSERT_TRUE(
            pool->CreateLot(TestLot("line1", "02:00:00:00:00:10", "02:00:00:00:00:1f", "SN", "0001", "0016"))
                .Ok());
    }

    void TearDown() override {
        if (m_harness)
            EndRun();
        m_harness.reset();
    }

    // The harness with the lot; Increase checked so that it stops the chain after good boards.
    CJobHarness& Harness(const CBoardProcess& board, const std::string& ini = std::string()) {
        m_harness = std::make_unique<CJobHarness>(ini);
        CJobHarness* h = m_harness.get();
        h->Config().m_strLot = "line1";
        m_source = std::make_unique<CLotSource>(m_store->Url(), h->Dir().Path(), "line1");
        h->Runner().SetIdentitySource(m_source.get());
        h->SelectRule(IDC_RULE_INCREASE);
        h->Window().Put(IDC_SERIAL_PORT, board.PortPath());
        h->Window().Put(IDC_MAC, "typed:is:ignored");
        return *h;
    }

    // As a face ends a run: the pool closes on the runner's thread; the notices of the units the
    // run left uncertain.
    std::vector<std::string> EndRun() {
        CJobRunner& runner = m_harness->Runner();
        std::vector<std::string> notices;
        runner.RunOnThread([&] {
            if (m_source)
                notices = m_source->TakeNotices();
            m_source.reset();
        });
        runner.WaitIdle();
        runner.SetIdentitySource(nullptr);
        return notices;
    }

    LotStatus Status() {
        std::unique_ptr<IIdentityPool> pool = m_store->Open();
        std::vector<LotStatus> out;
        EXPECT_TRUE(pool && pool->Status("line1", out).Ok());
        return out.empty() ? LotStatus() : out.front();
    }

    std::unique_ptr<CTestPool> m_store;
    std::unique_ptr<CLotSource> m_source;
    std::unique_ptr<CJobHarness> m_harness;
};

} // namespace

TEST_P(LotJob, FailureBeforeTheFlashGivesTheUnitBack) {
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs, "--error-on", "mw.l:3"});
    CJobHarness* h = &Harness(board);
    ASSERT_TRUE(h->Run());
    ASSERT_EQ(h->Window().Dialogs().size(), 1u);
    EXPECT_TRUE(EndRun().empty());
    const LotStatus s = Status();
    EXPECT_EQ(s.free, 16u);
    EXPECT_EQ(s.reserved + s.uncertain + s.burnt, 0u);
    EXPECT_EQ(s.next->index, 0u);
}

// An item past the partition's end is refused after the layout queries: nothing touched the flash.
TEST_P(LotJob, LayoutRefusalGivesTheUnitBack) {
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs});
    CJobHarness* h = &Harness(board, "ExtraInfo=0x100000:X\r\n");
    ASSERT_TRUE(h->Run());
    ASSERT_EQ(h->Window().Dialogs().size(), 1u);
    EXPECT_NE(h->Window().Dialogs()[0].find("lies outside the deviceinfo partition"), std::string::npos)
        << h->Window().Dialogs()[0];
    EXPECT_TRUE(EndRun().empty());
    const LotStatus s = Status();
    EXPECT_EQ(s.free, 16u);
    EXPECT_EQ(s.reserved + s.uncertain + s.burnt, 0u);
}

TEST_P(LotJob, FailureAfterTheFlashLeavesTheUnitUncertainAndTheNextBoardTakesAFreshOne) {
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs, "--error-on", "nand write:1"});
    CJobHarness* h = &Harness(board);
    ASSERT_TRUE(h->Run());
    ASSERT_EQ(h->Window().Dialogs().size(), 1u);
    bool reservedLine = false, toldUncertain = false;
    for (const auto& m : h->Window().StatusMessages()) {
        reservedLine =
            reservedLine ||
            m.text == "Unit 0 of lot 'line1' reserved: MAC 02:00:00:00:00:10, ID SN0001. 15 unit(s) left.";
        toldUncertain = toldUncertain || (m.text.find("02:00:00:00:00:10") != std::string::npos &&
                                          m.text.find("pool resolve") != std::string::npos);
    }
    EXPECT_TRUE(reservedLine);
    EXPECT_TRUE(toldUncertain);
    LotStatus s = Status();
    EXPECT_EQ(s.uncertain, 1u);
    EXPECT_EQ(s.reserved, 0u);
    // Restored after the failure, the MAC and ID cannot be edited, and the rule and step buttons do
    // nothing.
    for (int id : {IDC_MAC, IDC_ID_STRING, IDC_ID_NUMBER, IDC_RULE_CLEAR, IDC_RULE_INCREASE, IDC_DOUBLE_NET})
        EXPECT_FALSE(h->Window().Enabled(id)) << id;
    EXPECT_TRUE(h->Window().Enabled(IDOK));
    // The operator presses OK again: the next board takes the next unit, never the failed board's.
    ASSERT_TRUE(h->Run(1));
    EXPECT_EQ(h->SuccessCount(), 1);
    EXPECT_EQ(EndRun().size(), 1u);
    board.Stop();
    EXPECT_EQ(FlashAt(board.Flash(), 0x100000, 24), std::string("02:00:00:00:00:11\0SN0002", 24));
    s = Status();
    EXPECT_EQ(s.burnt, 1u);
    EXPECT_EQ(s.uncertain, 1u);
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(s.next->index, 2u);
}

INSTANTIATE_TEST_SUITE_P(Stores, LotJob, ::testing::ValuesIn(PoolBackends()),
                         [](const auto& info) { return info.param; });
