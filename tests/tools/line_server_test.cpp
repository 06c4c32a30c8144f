// telvanor-cli serve on a station's SQLite store: what the API answers against what the store
// holds, the token on an address other than loopback, requests no browser sends, a thousand
// connections at once, and the store left as it was.
#include "LineServe.h"
#include "ProcessOwner.h"
#include "TestPool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs telvanor-cli serve against a SQLite pool that this fixture seeds with two lots and two port
// rows of one station, then checks the server only from outside, as a client. Each test starts its
// own CServeProcess on m_dir and talks to it through HttpGet, HttpExchange or raw sockets,
// comparing answers with what m_pool reads back from the same store. StoreDump snapshots the
// tables, so a test can show that serving, refused tokens and refused writes changed nothing.
class LineServer : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        m_url = m_store.Url();
        m_pool = m_store.Open();
        ASSERT_TRUE(m_pool);
        // The MAC range ends at 0x63, so L1 holds 100 units, numbered from 001 up to 100; none are
        // used, so L1 raises no lot_low alarm.
        ASSERT_TRUE(
            m_pool->CreateLot(TestLot("L1", "02:00:00:00:00:00", "02:00:00:00:00:63", "SN", "001", "100"))
                .Ok());
        // The range ends at 0x1d, giving L2 thirty units.
        ASSERT_TRUE(m_pool->CreateLot(TestLot("L2", "02:00:00:01:00:00", "02:00:00:01:00:1d")).Ok());
        PoolUnit unit;
        // Each unit is reserved and then committed, so it counts as burnt, not reserved; 29 of 30
        // used leaves 1 free, about 3.3 %.
        for (int i = 0; i < 29; ++i) { // L2: one unit of thirty left, under 5 %
            ASSERT_TRUE(m_pool->Reserve("L2", "p", unit).Ok());
            ASSERT_TRUE(m_pool->Commit(unit, {"p", unit.Id(), "", ""}).Ok());
        }
        // Port a is busy writing with no failures, which is why its last_failure reads null later.
        PortStatus a;
        a.station = "st1";
        a.port = "/dev/ttyUSB0";
        a.state = "writing";
        a.percent = 30;
        a.lot = "L1";
        a.unit = 4;
        a.mac = "02:00:00:00:00:04";
        a.good = 4;
        // Copied from a, so b shares station, lot, unit and MAC; only the port, counts and failure
        // differ, and its three failures in a row are what the failing_port alarm reports.
        PortStatus b = a;
        b.port = "/dev/ttyUSB1";
        b.state = "failed";
        b.good = 1;
        b.failed = 3;
        b.failedInRow = 3;
        b.lastReason = "write";
        b.lastMessage = "nand write failed";
        // Both rows are written in one call, so both heartbeats are fresh and every port reads
        // online until a test ages one.
        ASSERT_TRUE(m_pool->PutPorts({a, b}).Ok());
    }

    // Every table as it stands, but the heartbeat's time.
    std::string StoreDump() {
        // Each query has an ORDER BY, so two dumps of unchanged tables give the same text and can
        // be compared whole.
        return m_store.RawQuery("SELECT * FROM pool_units ORDER BY lot, idx") +
               m_store.RawQuery("SELECT * FROM pool_lots ORDER BY name") +
               m_store.RawQuery("SELECT * FROM pool_attempts ORDER BY attempt_id") +
               m_store.RawQuery(
                   "SELECT station, port, state, good, failed FROM pool_ports ORDER BY station, port") +
               m_store.RawQuery("SELECT * FROM telvanor_pool_schema");
    }

    CTestPool m_store{"sqlite"};
    // m_pool is declared after m_store, so it is destroyed first.
    CTempDir m_dir; // the server's outputs
    std::string m_url;
    std::unique_ptr<IIdentityPool> m_pool;
};

QJsonArray JsonArray(const std::string& body) {
    // A body that is not a JSON array yields an empty QJsonArray, so a bad answer fails the size
    // checks instead of crashing.
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).array();
}

} // namespace

TEST_F(LineServer, TheApiAnswersWhatTheStoreHolds) {
    CServeProcess serve(m_dir, {"--pool", m_url});
    ASSERT_NE(serve.Port(), 0);
    const HttpAnswer ports = HttpGet(serve.Port(), "/api/ports");
    ASSERT_EQ(ports.status, 200) << ports.headers;
    // The schema header is checked on the raw header text, so it must appear exactly as written.
    EXPECT_NE(ports.headers.find("Telvanor-Api-Schema: 1"), std::string::npos) << ports.headers;
    std::vector<PortStatus> stored;
    ASSERT_TRUE(m_pool->Ports(stored).Ok());
    const QJsonArray got = JsonArray(ports.body);
    // Rows are compared by index, so the API must list ports in the same order that Ports()
    // returns them; index 1 is therefore /dev/ttyUSB1.
    ASSERT_EQ(got.size(), qsizetype(stored.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const QJsonObject o = got[i].toObject();
        const PortStatus& s = stored[std::size_t(i)];
        EXPECT_EQ(o["station"].toString().toStdString(), s.station);
        EXPECT_EQ(o["port"].toString().toStdString(), s.port);
        EXPECT_EQ(o["state"].toString().toStdString(), s.state);
        EXPECT_EQ(o["unit"].toInteger(), s.unit);
        EXPECT_EQ(o["mac"].toString().toStdString(), s.mac);
        EXPECT_EQ(o["good"].toInt(), s.good);
        EXPECT_EQ(o["failed"].toInt(), s.failed);
        EXPECT_TRUE(o["online"].toBool());
    }
    EXPECT_EQ(got[1].toObject()["last_failure"].toObject()["reason"].toString(), "write");
    EXPECT_TRUE(got[0].toObject()["last_failure"].isNull());

    const QJsonArray lots = JsonArray(HttpGet(serve.Port(), "/api/lots").body);
    std::vector<LotStatus> status;
    ASSERT_TRUE(m_pool->Status("", status).Ok());
    ASSERT_EQ(lots.size(), qsizetype(status.size()));
    for (qsizetype i = 0; i < lots.size(); ++i) {
        const QJsonObject o = lots[i].toObject();
        const LotStatus& s = status[std::size_t(i)];
        EXPECT_EQ(o["lot"].toString().toStdString(), s.lot.name);
        EXPECT_EQ(o["free"].toInteger(), qint64(s.free));
        EXPECT_EQ(o["reserved"].toInteger(), qint64(s.reserved));
        EXPECT_EQ(o["burnt"].toInteger(), qint64(s.burnt));
        EXPECT_EQ(o["uncertain"].toInteger(), qint64(s.uncertain));
    }
    // The alarms: the port failing three in a row, the lot with one unit of twenty left.
    const QJsonArray alarms = JsonArray(HttpGet(serve.Port(), "/api/alarms").body);
    // A port alarm carries no lot and a lot alarm no port, so the key comes out as "kind port" or
    // "kind lot"; the set ignores the alarms' order.
    std::set<std::string> kinds;
    for (const QJsonValue& a : alarms)
        kinds.insert(a.toObject()["kind"].toString().toStdString() + " " +
                     a.toObject()["port"].toString().toStdString() +
                     a.toObject()["lot"].toString().toStdString());
    EXPECT_EQ(kinds, (std::set<std::string>{"failing_port /dev/ttyUSB1", "lot_low L2"}));

    // A station whose heartbeat stopped reads as offline, and raises its alarm.
    ASSERT_TRUE(m_store.RawExec(
        "UPDATE pool_ports SET heartbeat_ms = heartbeat_ms - 11000 WHERE port = '/dev/ttyUSB0'"));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(600)); // the server reads SQLite four times a second
    const QJsonArray aged = JsonArray(HttpGet(serve.Port(), "/api/ports").body);
    EXPECT_EQ(aged[0].toObject()["state"].toString(), "offline");
    EXPECT_FALSE(aged[0].toObject()["online"].toBool());
    EXPECT_NE(HttpGet(serve.Port(), "/api/alarms").body.find("station_offline"), std::string::npos);
}

TEST_F(LineServer, ATokenGuardsAnAddressOtherThanLoopbackAndNothingChanges) {
    // Without a token, listening on every address is refused with the usage exit code 64, and the
    // message names --token.
    const CliResult refused = RunCliCommand(m_dir, {"serve", "--pool", m_url, "--listen", "0.0.0.0:0"});
    EXPECT_EQ(refused.exit, 64) << refused.err;
    EXPECT_NE(refused.err.find("--token"), std::string::npos) << refused.err;

    // A unit held by a process that is gone: a station would turn it uncertain, the server leaves
    // it as it is (it may connect as a read-only role).
    PoolUnit unit;
    // A reserved unit gets an owner whose pid is 999999999; StoreDump must still show it reserved
    // afterwards, proving the server never reclaimed it.
    ASSERT_TRUE(m_pool->Reserve("L1", "p", unit).Ok());
    ProcessIdentity gone = ThisProcess();
    gone.pid = 999999999;
    ASSERT_TRUE(m_store.RawExec("UPDATE pool_units SET owner = '" + OwnerText(gone, "c9") +
                                "' WHERE state = 'reserved'"));
    // The token file ends in a newline, yet the exact token is accepted below and its prefix
    // "s3cret-lin" is refused.
    std::ofstream(m_dir.File("token")) << "s3cret-line\n";
    const std::string before = StoreDump();
    ASSERT_NE(before.find("|reserved|"), std::string::npos) << before;
    // Port 0 lets the system pick a free port, which serve.Port() reports.
    CServeProcess serve(m_dir, {"--pool", m_url, "--token", m_dir.File("token")}, "0.0.0.0:0");
    ASSERT_NE(serve.Port(), 0);
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"/api/ports", {}, 401},
        {"/", {}, 401},
        {"/api/ports?token=wrong", {}, 401},
        {"/api/ports", {"Authorization: Bearer wrong"}, 401},
        {"/api/ports", {"Authorization: Bearer s3cret-lin"}, 401},
        {"/no/such/page", {}, 401}, // nothing is told without the token, not even what exists
        {"/api/ports?token=s3cret-line", {}, 200},
        {"/api/ports", {"Authorization: Bearer s3cret-line"}, 200},
        {"/?token=s3cret-line", {}, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpGet(serve.Port(), c.path, c.headers).status, c.status) << c.path;
    // A write is refused whatever it carries.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        // Written by hand because HttpGet only sends GET; even with the right token, each method
        // must get 405.
        const HttpAnswer a = ParseHttpAnswer(HttpExchange(
            serve.Port(), std::string(method) +
                              " /api/ports?token=s3cret-line HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                              "Content-Length: 2\r\n\r\n{}"));
        EXPECT_EQ(a.status, 405) << method;
    }
    // The dump taken before the server started must match exactly after all the requests above.
    EXPECT_EQ(StoreDump(), before);
}

TEST_F(LineServer, MalformedRequestsLongUrlsAndAThousandConnectionsLeaveItAnswering) {
    CServeProcess serve(m_dir, {"--pool", m_url});
    ASSERT_NE(serve.Port(), 0);
    const std::string garbage[] = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", // a TLS hello
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /api/ports HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "GET /api/ports HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /api/ports HTTP/1.1\r\nX-Long: " + std::string(200000, 'b') + "\r\n\r\n",
        std::string(5000, '\0'),
    };
    // Each payload is sent with a 1000 ms limit and its answer ignored; what matters is that a
    // fresh GET right after it still gets 200.
    for (const std::string& g : garbage) {
        HttpExchange(serve.Port(), g, 1000);
        ASSERT_EQ(HttpGet(serve.Port(), "/api/ports").status, 200) << "after " << g.substr(0, 40);
    }

    // Only the compiled-in files are served: a path out of anywhere finds nothing.
    EXPECT_EQ(HttpGet(serve.Port(), "/%00%ff%c0%af/../../etc/passwd").status, 404);
    EXPECT_EQ(HttpGet(serve.Port(), "/../../../../etc/passwd").status, 404);

    // A thousand connections at once, each asking for the ports; then one more is still answered.
    rlimit files{};
    // The soft file limit is raised to the hard limit because the test holds 1000 client sockets;
    // the 1100 floor leaves room for the process's other descriptors.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, 1100u) << "this system allows too few open files for the case";
    std::vector<int> fds;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(serve.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Every connection is opened before any request is sent, so the server must hold all 1000 at
    // once.
    for (int i = 0; i < 1000; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
        fds.push_back(fd);
    }
    const std::string get = "GET /api/ports HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a connection the server has closed fail the send, instead of raising
    // SIGPIPE and killing the test.
    for (int fd : fds)
        ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    int answered = 0;
    // One 30 s deadline covers all 1000 sockets, not each one, so slow answers early on leave less
    // time for later ones.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int fd : fds) {
        std::string got;
        char buf[4096];
        // Reading stops at the end of the headers, since only the status line is checked; poll
        // waits 100 ms at a time, and a closed or failed recv ends the loop.
        while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, std::size_t(n));
        }
        // A reply counts only if it begins with "HTTP/1.1 200"; a partial or missing answer counts
        // as unanswered.
        answered += got.rfind("HTTP/1.1 200", 0) == 0;
        close(fd);
    }
    EXPECT_EQ(answered, 1000);
    EXPECT_EQ(HttpGet(serve.Port(), "/api/ports").status, 200);
}
