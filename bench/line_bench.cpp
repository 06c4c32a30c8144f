// The line server under a line's load: 8 stations x 8 ports reporting as stations do (simulated
// writers: a board every ~2 s per port through the stations' own row writer, an attempt per board),
// the server's CPU as a share of one core, and how long a port's change takes to reach the page's
// WebSocket (from the station's change to the message), median and 95th percentile.
// Needs TELVANOR_TEST_PG_URL (scripts/with-postgres.sh).
#include "AttemptTrace.h"
#include "IdentityPool.h"
#include "LineReport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn below, so the server starts with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads utime and stime from /proc/<pid>/stat and converts the clock ticks to seconds. Parsing
// starts after the last ')' so that a command name with spaces cannot shift the fields; the stream
// then begins at field 3. For example, 250 + 50 ticks at 100 ticks per second gives 3.0 s.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    // The counter i starts at 3 to match the field numbering of the whole line, so 14 and 15 are
    // utime and stime.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// One simulated station: its ports go through a board's states every ~2 s, as the row writer of a
// real station sees them, and each board leaves an attempt.
void Station(int s, const std::string& url, std::atomic<bool>& quit) {
    // Each station thread has its own report writer and its own pool connection. A null pool still
    // leaves the rows being written; only the attempts are skipped.
    CLineReport report("station-" + std::to_string(s));
    PoolResult r;
    std::unique_ptr<IIdentityPool> pool = OpenIdentityPool(url, ".", false, r);
    const char* states[] = {"waiting", "downloading", "writing", "verifying"};
    std::vector<int> good(8, 0);
    // Starting tick s staggers the stations, and the +p in phase staggers the ports, so boards do
    // not all finish on the same tick.
    int tick = s; // stations out of step with each other
    while (!quit) {
        for (int p = 0; p < 8; ++p) {
            // For example, tick 7 on port 3 gives phase 10, which is "writing" at percent 0. Phase
            // 19 is "done" at percent 100.
            const int phase = (tick + p) % 20; // 20 ticks of 100 ms: one board
            const std::string port = "/dev/ttyUSB" + std::to_string(p);
            // The good count is bumped before the row update below, so the row already shows the
            // board that just finished.
            if (phase == 19) {
                ++good[p];
                AttemptRecord a;
                a.attemptId = NewAttemptId();
                a.startedAt = a.endedAt = AttemptTime(std::chrono::system_clock::now());
                a.station = "station-" + std::to_string(s);
                a.port = port;
                a.lot = "L";
                // Station 2, port 3, fifth board gives 230005, which keeps units apart across
                // stations and ports while a port stays under 10000 boards.
                a.unit = s * 100000 + p * 10000 + good[p];
                a.mac = "02:00:00:00:00:01";
                a.outcome = "burnt";
                a.items = a.messageArgs = "[]";
                if (pool)
                    pool->AddAttempt(a);
            }
            report.Update(url, ".", port, [&](PortStatus& row) {
                row.state = phase == 19 ? "done" : states[std::min(3, phase / 5)];
                row.percent = (phase % 5) * 25;
                row.good = good[p];
                row.unit = s * 100000 + p * 10000 + good[p];
            });
        }
        ++tick;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Nearest rank by rounding q*(n-1). With 20 values and q 0.95, 18.05 + 0.5 gives index 18, the
// 19th smallest. An empty vector gives 0.
double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    const char* pg = std::getenv("TELVANOR_TEST_PG_URL");
    if (!pg || !*pg) {
        std::fprintf(stderr,
                     "line_bench: TELVANOR_TEST_PG_URL is not set (run under scripts/with-postgres.sh)\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const std::string url = pg;
    PoolResult r;
    {
        // Creates lot "L", which every simulated attempt names. The enclosing block destroys this
        // pool object before the server and stations start.
        std::unique_ptr<IIdentityPool> pool = OpenIdentityPool(url, ".", false, r);
        if (!pool) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        PoolLot lot;
        lot.name = "L";
        lot.macFirst = 0x020000000000ull;
        lot.macLast = 0x0200000FFFFFull;
        pool->CreateLot(lot);
    }
    // The server's stdout goes to this file, which is polled for its listening address.
    const std::string out = "/tmp/line_bench_serve.out";
    std::vector<std::string> args = {TELVANOR_CLI_EXE, "serve", "--pool", url, "--listen", "127.0.0.1:0"};
    std::vector<char*> argvServe;
    for (std::string& a : args)
        argvServe.push_back(a.data());
    argvServe.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncated on open, so an address left by an earlier run is not read as this one's.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t server = -1;
    posix_spawn(&server, TELVANOR_CLI_EXE, &actions, nullptr, argvServe.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(out);
        std::string line;
        if (std::getline(in, line) && line.back() == '/')
            port = std::atoi(line.c_str() + line.rfind(':') + 1);
    }
    if (port == 0) {
        std::fprintf(stderr, "line_bench: the server did not start\n");
        kill(server, SIGTERM);
        return 1;
    }

    // Shared by all station threads, and set only after the measured window ends.
    std::atomic<bool> quit{false};
    std::vector<std::thread> stations;
    for (int s = 0; s < 8; ++s)
        stations.emplace_back([&, s] { Station(s, url, quit); });

    // The probe: one more port whose unit counts up; its change is timed to the page's message.
    CLineReport probe("probe");
    // Maps each probe unit to the moment it was set. A message showing a unit also drops every
    // earlier unit still pending, so changes the page skipped are never timed against a later
    // message.
    std::map<qint64, Clock::time_point> sent;
    std::vector<double> latencies;
    qint64 seq = 0;
    QWebSocket ws;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const auto now = Clock::now();
        for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).object()["ports"].toArray()) {
            const QJsonObject o = v.toObject();
            if (o["station"].toString() != QLatin1String("probe"))
                continue;
            auto it = sent.find(o["unit"].toInteger());
            if (it != sent.end()) {
                latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
                sent.erase(sent.begin(), std::next(it));
            }
        }
    });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
    QTimer probeTimer;
    // The time is recorded before Update, so each latency covers the row write as well as the path
    // to the page.
    QObject::connect(&probeTimer, &QTimer::timeout, [&] {
        ++seq;
        sent[seq] = Clock::now();
        probe.Update(url, ".", "/dev/probe", [&](PortStatus& row) {
            row.state = "writing";
            row.unit = seq;
        });
    });
    // A settling time, then the measured window.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    // Probes start at 3 s, CPU and wall clock are sampled from 5 s, and the loop quits at 5 s plus
    // the requested seconds (30 by default).
    QTimer::singleShot(3000, [&] { probeTimer.start(500); });
    double cpuStart = 0;
    Clock::time_point wallStart;
    QTimer::singleShot(5000, [&] {
        cpuStart = CpuSeconds(server);
        wallStart = Clock::now();
    });
    QTimer::singleShot(5000 + seconds * 1000, [&] { app.quit(); });
    app.exec();
    // The stations keep writing until after this reading, so the server is under full load for the
    // whole window.
    const double cpu = CpuSeconds(server) - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    quit = true;
    for (std::thread& t : stations)
        t.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    std::printf(
        "Line server, 8 stations x 8 ports reporting (simulated writers, a board every 2 s per port), "
        "PostgreSQL with NOTIFY, %d s\n",
        seconds);
    // For example, 1.5 s of server CPU over a 30 s window prints 5.0 %.
    std::printf("  server CPU: %.1f %% of one core\n", 100.0 * cpu / wall);
    std::printf(
        "  page update latency (station's change to the WebSocket message), %zu changes: median %.0f ms, "
        "p95 %.0f ms, max %.0f ms\n",
        latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.95),
        latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    return 0;
}
