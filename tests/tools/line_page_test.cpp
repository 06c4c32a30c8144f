// The line's page end to end: a private PostgreSQL pool, two stations in two processes with four
// virtual boards (one that fails every board), the server, and headless Chromium loading the page.
// The page shows every port's state and counts as they change, the failing port's alarm and a
// killed station going offline within 12 s; the API answers what the store holds.
#include "LineServe.h"
#include "TestPool.h"
#include "TextTables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

struct tagShownPort {
    std::string state;
    int good = -1, failed = -1;
};

// The port rows of a dumped page, by "station port".
std::map<std::string, tagShownPort> ShownPorts(const std::string& dom) {
    std::map<std::string, tagShownPort> out;
    static const std::regex row("<tr class=\"port[^\"]*\" data-station=\"([^\"]*)\" data-port=\"([^\"]*)\" "
                                "data-state=\"([^\"]*)\" data-good=\"(\\d+)\" data-failed=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator(); ++it)
        out[(*it)[1].str() + " " + (*it)[2].str()] = {(*it)[3].str(), std::stoi((*it)[4].str()),
                                                      std::stoi((*it)[5].str())};
    return out;
}

QJsonArray ApiArray(int port, const std::string& path) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(port, path).body)).array();
}

QJsonObject ApiPort(int port, const std::string& station, const std::string& name) {
    for (const QJsonValue& v : ApiArray(port, "/api/ports"))
        if (v.toObject()["station"].toString().toStdString() == station &&
            v.toObject()["port"].toString().toStdString() == name)
            return v.toObject();
    return {};
}

// Waits until done() or limit has passed; true when done.
template <class F> bool WaitFor(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

TEST(LinePage, TwoStationsFourBoardsOneFailing) {
    EnsureQtApp();
    ChooseStartLanguage(2);
    CTestPool store("postgresql");
    REQUIRE_POOL_STORE(store);
    if (ChromiumPath().empty()) {
        if (PoolStoreRequired()) // scripts/test.sh runs scripts/setup.sh, which installs it
            FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    std::unique_ptr<IIdentityPool> pool = store.Open();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(
        pool->CreateLot(TestLot("L1", "02:00:00:00:00:00", "02:00:00:00:03:e7", "SN", "0001", "1000")).Ok());

    // Boards slow enough that a port is seen busy; B's second board fails every write.
    const std::vector<std::string> pace = {"--bootargs", kNandArgs,    "--swap-boards",
                                           "--pace",     "--delay-ms", "150"};
    auto board = [&](std::vector<std::string> extra = {}) {
        std::vector<std::string> args = pace;
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<CBoardProcess>(args);
    };
    auto a1 = board(), a2 = board(), b1 = board(), b2 = board({"--error-on", "nand write"});
    CTempDir dirA, dirB, dirServe;
    for (const CTempDir* d : {&dirA, &dirB})
        std::ofstream(d->File("BurnConfig.ini"), std::ios::binary) << "[BurnConfig]\r\n";
    CServeProcess serve(dirServe, {"--pool", store.Url()});
    ASSERT_NE(serve.Port(), 0) << ReadFileBytes(dirServe.File("cli.err")).size();
    const int http = serve.Port();
    auto station = [&](const CTempDir& dir, const char* name, const CBoardProcess& p, const CBoardProcess& q,
                       std::vector<std::string> extra) {
        std::vector<std::string> args = {"--lot",    "L1",         "--pool",         store.Url(),
                                         "--boards", "1000",       "--station-name", name,
                                         "--port",   p.PortPath(), "--port",         q.PortPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<CCliProcess>(dir, BurnArgs(dir, args));
    };
    auto stationA = station(dirA, "A", *a1, *a2, {});
    // B reads its writes back: a virtual board that the machine holds up between "[EOT]" and its
    // "(ERROR)" longer than the console's quiet guard would otherwise pass a failed write.
    auto stationB = station(dirB, "B", *b1, *b2, {"--verify"});

    // Every port reports itself.
    ASSERT_TRUE(WaitFor([&] { return ApiArray(http, "/api/ports").size() == 4; }, std::chrono::seconds(20)));
    const std::string first = ChromiumDom(serve.Url());
    std::map<std::string, tagShownPort> before = ShownPorts(first);
    ASSERT_EQ(before.size(), 4u) << first;

    // B's failing port stops after three failures in a row; A's ports go on burning.
    const std::string bad = "B " + b2->PortPath();
    ASSERT_TRUE(WaitFor([&] { return ApiPort(http, "B", b2->PortPath())["failed_in_row"].toInt() >= 3; },
                        std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor(
        [&] {
            const QJsonObject p = ApiPort(http, "A", a1->PortPath());
            return p["good"].toInt() >= before["A " + a1->PortPath()].good + 2;
        },
        std::chrono::seconds(60)));
    const std::string second = ChromiumDom(serve.Url());
    const std::map<std::string, tagShownPort> after = ShownPorts(second);
    ASSERT_EQ(after.size(), 4u) << second;
    EXPECT_GT(after.at("A " + a1->PortPath()).good, before["A " + a1->PortPath()].good);
    EXPECT_GT(after.at("A " + a2->PortPath()).good, before["A " + a2->PortPath()].good);
    EXPECT_EQ(after.at(bad).state, "failed");
    EXPECT_GE(after.at(bad).failed, 3);
    EXPECT_EQ(after.at(bad).good, 0);
    EXPECT_NE(
        second.find("data-kind=\"failing_port\" data-station=\"B\" data-port=\"" + b2->PortPath() + "\""),
        std::string::npos)
        << second;
    // What a running port showed over a few loads: its state with its board, never the same twice
    // in a row for long (boards come and go).
    std::map<std::string, std::set<std::string>> seen;
    std::vector<std::string> doms = {first, second};
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        doms.push_back(ChromiumDom(serve.Url(), 500));
    }
    // The page's WebSocket opened (on a loaded machine, perhaps not by the first load's end).
    bool live = false;
    for (const std::string& dom : doms)
        live = live || dom.find("<div id=\"link\" class=\"link\">Live</div>") != std::string::npos;
    EXPECT_TRUE(live) << "the page's WebSocket never opened";
    for (const std::string& dom : doms)
        for (const auto& [key, shown] : ShownPorts(dom))
            if (key.rfind("A ", 0) == 0)
                seen[key].insert(shown.state + " " + std::to_string(shown.good));
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [key, shown] : seen)
        EXPECT_GE(shown.size(), 3u) << key << ": the page never showed it change";

    // Screenshots of the running line with its failing port, in both languages, when asked for.
    if (const char* shots = std::getenv("TELVANOR_LINE_SCREENSHOTS")) {
        EXPECT_TRUE(
            ChromiumScreenshot(serve.Url() + "?lang=en", std::string(shots) + "/line-en.png", 1920, 1080));
        EXPECT_TRUE(
            ChromiumScreenshot(serve.Url() + "?lang=zh", std::string(shots) + "/line-zh.png", 1920, 1080));
        EXPECT_TRUE(
            ChromiumScreenshot(serve.Url() + "?lang=en", std::string(shots) + "/line-phone.png", 412, 915));
    }

    // Station B's PC dies: its ports read offline within 12 s, on the API and on the page.
    stationB->Signal(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return ApiPort(http, "B", b1->PortPath())["state"].toString() == "offline"; },
                        std::chrono::seconds(12)));
    const std::string third = ChromiumDom(serve.Url());
    EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(12));
    EXPECT_NE(third.find("data-station=\"B\" data-online=\"false\""), std::string::npos) << third;
    EXPECT_NE(third.find("data-kind=\"station_offline\" data-station=\"B\""), std::string::npos) << third;
    EXPECT_EQ(ShownPorts(third).at("B " + b1->PortPath()).state, "offline");

    // Station A stops: its rows say so (not offline), and the API answers what the store holds.
    stationA->Signal(SIGINT);
    // It finishes the boards it is writing first: paced boards on a busy machine take a while.
    const CliResult endA = stationA->Wait(120);
    ASSERT_EQ(endA.exit, 130) << endA.err;
    ASSERT_TRUE(WaitFor([&] { return ApiPort(http, "A", a1->PortPath())["state"].toString() == "stopped"; },
                        std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the server's slow figures catch up
    std::vector<PortStatus> rows;
    ASSERT_TRUE(pool->Ports(rows).Ok());
    const QJsonArray ports = ApiArray(http, "/api/ports");
    ASSERT_EQ(ports.size(), qsizetype(rows.size()));
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QJsonObject o = ports[i].toObject();
        const PortStatus& r = rows[std::size_t(i)];
        EXPECT_EQ(o["station"].toString().toStdString(), r.station);
        EXPECT_EQ(o["port"].toString().toStdString(), r.port);
        EXPECT_EQ(o["good"].toInt(), r.good);
        EXPECT_EQ(o["failed"].toInt(), r.failed);
        EXPECT_EQ(o["mac"].toString().toStdString(), r.mac);
        EXPECT_EQ(o["unit"].toInteger(), r.unit);
        EXPECT_EQ(o["online"].toBool(), r.station == "A");
    }
    std::vector<LotStatus> lots;
    ASSERT_TRUE(pool->Status("L1", lots).Ok());
    // The lots are read again within a second of a port's change, and every 5 s in any case (the
    // read above turned B's reservations uncertain: the server itself leaves them).
    WaitFor(
        [&] {
            const QJsonObject l = ApiArray(http, "/api/lots")[0].toObject();
            return l["free"].toInteger() == qint64(lots[0].free) &&
                   l["reserved"].toInteger() == qint64(lots[0].reserved) &&
                   l["uncertain"].toInteger() == qint64(lots[0].uncertain);
        },
        std::chrono::seconds(7));
    const QJsonObject lot = ApiArray(http, "/api/lots")[0].toObject();
    EXPECT_EQ(lot["burnt"].toInteger(), qint64(lots[0].burnt));
    EXPECT_EQ(lot["free"].toInteger(), qint64(lots[0].free));
    EXPECT_EQ(lot["reserved"].toInteger(), qint64(lots[0].reserved));
    EXPECT_EQ(lot["uncertain"].toInteger(), qint64(lots[0].uncertain));
    // The boards' attempts are in the lot's pool, with their lot: the hour's figures come from them.
    AttemptFilter fromA;
    fromA.station = "A";
    std::vector<AttemptRecord> attempts;
    ASSERT_TRUE(pool->Attempts(fromA, attempts).Ok());
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.front().lot, "L1");
    int good = 0;
    for (const QJsonValue& p : ports)
        good += p.toObject()["station"].toString() == "A" ? p.toObject()["good"].toInt() : 0;
    const QJsonArray stations = ApiArray(http, "/api/stations");
    EXPECT_EQ(stations[0].toObject()["station"].toString(), "A");
    EXPECT_EQ(stations[0].toObject()["units_last_hour"].toInt(), good);
}
