/*
 * Serves a read-only view of the identity pool over HTTP and WebSockets. CLineServer keeps one
 * snapshot, m_data, refreshed by three timers and by the store's port announcements. Refresh reads
 * the ports on every tick, but reads lots, the last hour's attempts and recent failures only on
 * slow ticks or when port counts change. It then pushes the new JSON body to every WebSocket
 * client if it differs from the last one sent. handleRequest checks the token, allows only GET and
 * answers each path from the snapshot, except /api/report, which queries the store on each
 * request. RunServeCommand parses the options, opens the store read-only, starts listening and
 * runs the Qt event loop until a stop signal.
 */
#include "LineServer.h"

#include "AttemptReport.h"
#include "AttemptTrace.h"
#include "OptionTable.h"
#include "StopSignals.h"
#include "StrUtil.h"
#include "TextTables.h"
#include "TraceCommands.h"
#include "Version.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>

namespace {

using Status = QHttpServerResponder::StatusCode;

const char kServeUsage[] =
    "Usage: telvanor-cli serve --pool URL [--listen ADDR:PORT] [--token FILE] [--dir DIR]\n"
    "\n"
    "Serves the line's page and its JSON API over HTTP, read from the pool's store that the line's\n"
    "stations report their ports into: every station's ports with their state and counts, the lots,\n"
    "units per hour, the last failures and the alarms, updated live in the browser. Read-only: the\n"
    "server changes nothing in the store, so URL's user may be a read-only role.\n"
    "\n"
    "--listen ADDR:PORT  the address to listen on (default 127.0.0.1:8080; [::1]:8080 for IPv6; port\n"
    "                    0 takes a free one). An address other than loopback needs --token.\n"
    "--token FILE        each request must carry the text of FILE, as \"Authorization: Bearer TEXT\"\n"
    "                    or ?token=TEXT (the page passes on the token of its own address); 401 without.\n"
    "--dir DIR           the folder of a relative SQLite path (default: the current folder).\n"
    "\n"
    "The first line on standard output names the address served. A stop signal ends the server.\n"
    "Exit status: 0 stopped by a signal; 1 the store cannot be read or the address cannot be taken;\n"
    "64 a usage error.\n";

// Both pages' texts, by the key the page's script uses.
const std::pair<const char*, TextId> kPageTexts[] = {
    {"title", strWebTitle},
    {"lots", strWebLots},
    {"free", strWebFree},
    {"reserved", strWebReserved},
    {"burnt", strWebBurnt},
    {"uncertain", strWebUncertain},
    {"runOut", strWebRunOut},
    {"noRate", strWebNoRate},
    {"stations", strWebStations},
    {"port", strWebPort},
    {"state", strWebState},
    {"unit", strWebUnit},
    {"good", strWebGood},
    {"failed", strWebFailed},
    {"yield", strWebYield},
    {"lastFailure", strWebLastFailure},
    {"perHour", strWebPerHour},
    {"line", strWebLine},
    {"failures", strWebFailures},
    {"time", strWebTime},
    {"station", strWebStation},
    {"reason", strWebReason},
    {"alarms", strWebAlarms},
    {"noAlarm", strWebNoAlarm},
    {"alarmInRow", strWebAlarmInRow},
    {"alarmOffline", strWebAlarmOffline},
    {"alarmLotLow", strWebAlarmLotLow},
    {"live", strWebLive},
    {"lost", strWebLost},
    {"waiting", strWebWaiting},
    {"downloading", strWebDownloading},
    {"writing", strWebWriting},
    {"verifying", strWebVerifying},
    {"done", strWebDone},
    {"failedState", strWebFailedState},
    {"stopped", strWebStopped},
    {"offline", strWebOffline},
    {"none", strWebNone},
};

// Each text is looked up in the chosen table and converted from local 8-bit to UTF-8 for the JSON
// object.
QJsonObject TextsJson(const TextTable& table) {
    QJsonObject o;
    for (const auto& [key, id] : kPageTexts)
        o.insert(QLatin1String(key), QString::fromStdString(tv::LocalToUtf8(table[id])));
    return o;
}

// QJsonDocument takes only an array or an object, so any value that is not an array is sent as an
// object.
QByteArray Json(const QJsonValue& v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

void Send(QHttpServerResponder& r, Status status, const QByteArray& type, const QByteArray& body) {
    // Every answer carries no-store, so browsers refetch the live figures, plus nosniff and the
    // API schema number for clients to check.
    r.write(body,
            {{"Content-Type", type},
             {"Cache-Control", "no-store"},
             {"X-Content-Type-Options", "nosniff"},
             {"Telvanor-Api-Schema", QByteArray::number(kLineApiSchema)}},
            status);
}

void SendError(QHttpServerResponder& r, Status status, const char* error) {
    Send(r, status, "application/json", Json(QJsonObject{{"error", QLatin1String(error)}}));
}

// Reads a Qt resource and gives an empty body if it cannot be opened.
QByteArray Resource(const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

CLineServer::CLineServer(std::unique_ptr<IIdentityPool> store, std::string token)
    : m_store(std::move(store)), m_token(std::move(token)) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &CLineServer::TakeWebSockets);
    // m_poll gives the regular fast read, m_slow forces the full read every 5 s, and the
    // single-shot m_soon turns a burst of store announcements into one read.
    connect(&m_poll, &QTimer::timeout, this, [this] { Refresh(false); });
    connect(&m_slow, &QTimer::timeout, this, [this] { Refresh(true); });
    m_soon.setSingleShot(true);
    connect(&m_soon, &QTimer::timeout, this, [this] { Refresh(false); });
}

CLineServer::~CLineServer() {
    for (QWebSocket* c : m_clients)
        delete c;
}

quint16 CLineServer::Start(const QHostAddress& address, quint16 port) {
    // A station's announcement reads the rows again after a moment (others come with it); without
    // announcements (SQLite) the rows are read four times a second.
    m_listens = m_store->WatchPorts([this] {
        // Announcements that arrive while m_soon is running are absorbed, so several stations
        // reporting within 50 ms cause a single Refresh.
        if (!m_soon.isActive())
            m_soon.start(50);
    });
    // One full read before listening, so the first request and the first WebSocket client already
    // get data.
    Refresh(true);
    m_poll.start(m_listens ? 1000 : 250);
    m_slow.start(5000);
    // Each connection is a file; a wall screen, phones and a thousand at once need more than the
    // usual first limit.
    rlimit files{};
    // The soft limit is raised to the hard one, and only when it is lower. A failing setrlimit
    // leaves the old limit in place.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // A long queue of connections not yet taken: with the usual 50, a burst of clients waits for
    // the system's retries (seconds) instead of for the server.
    auto* tcp = new QTcpServer(this);
    tcp->setListenBacklogSize(1024);
    tcp->setMaxPendingConnections(1024);
    // Start returns 0 when the address cannot be taken. With port 0 the system picks one and
    // serverPort reports which.
    if (!tcp->listen(address, port))
        return 0;
    // bind hands the listening socket to the HTTP server, which from then on calls handleRequest
    // for its connections.
    bind(tcp);
    return tcp->serverPort();
}

bool CLineServer::TokenMatches(const QString& given) const {
    // Compared as hashes: the time taken tells nothing of how much of the token was right.
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    // Both sides are hashed with SHA-256, so the compared arrays are always 32 bytes long.
    const QByteArray b =
        QCryptographicHash::hash(QByteArray::fromStdString(m_token), QCryptographicHash::Sha256);
    return a == b;
}

bool CLineServer::Authorised(const QHttpServerRequest& request) const {
    // With no token configured every request is allowed.
    if (m_token.empty())
        return true;
    const QByteArray header = request.value("Authorization");
    // "Bearer " is 7 bytes, so mid(7) is the token, trimmed of surrounding spaces. If the header
    // does not match, the query item is tried next.
    if (header.startsWith("Bearer ") && TokenMatches(QString::fromUtf8(header.mid(7).trimmed())))
        return true;
    const QUrlQuery query(request.url());
    return query.hasQueryItem(QStringLiteral("token")) &&
           TokenMatches(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
}

void CLineServer::Refresh(bool slow) {
    std::vector<PortStatus> ports;
    PoolResult r = m_store->Ports(ports);
    if (r.Ok()) {
        m_data.ports = std::move(ports);
        // A board that ended or a port that started or stopped (a unit given back) moves the lots.
        std::string counts;
        // The per-port string of good, failed, unit and stopped serves as a cheap signature of
        // everything that moves the lots and the hour's figures.
        for (const PortStatus& p : m_data.ports)
            counts +=
                tv::Format("%d %d %lld %d;", p.good, p.failed, (long long)p.unit, int(p.state == "stopped"));
        // A board that ended moves the lots and the hour's figures: read them soon, not on every
        // percent of a download.
        const auto now = std::chrono::steady_clock::now();
        // m_countsSeen is updated only on a slow read, so a change held back by the 500 ms gap
        // stays pending. For example, a board that ends 200 ms after a slow read is picked up on
        // the next poll tick, once the gap has passed.
        if (counts != m_countsSeen && now - m_lastSlow >= std::chrono::milliseconds(500))
            slow = true;
        if (slow)
            m_countsSeen = counts;
    }
    if (r.Ok() && slow) {
        m_lastSlow = std::chrono::steady_clock::now();
        std::vector<LotStatus> lots;
        std::vector<AttemptRecord> hour, failures;
        AttemptFilter lastHour;
        lastHour.since = AttemptTime(std::chrono::system_clock::now() - std::chrono::hours(1));
        AttemptFilter newest;
        newest.failedOnly = true;
        newest.newest = int(kRecentFailures);
        r = m_store->Status("", lots);
        if (r.Ok())
            r = m_store->Attempts(lastHour, hour);
        if (r.Ok())
            r = m_store->Attempts(newest, failures);
        // The three slow results replace the snapshot only when all reads succeed, so lots, hour
        // and failures always come from the same round. The ports may still be newer.
        if (r.Ok()) {
            m_data.lots = std::move(lots);
            m_data.lastHour = std::move(hour);
            m_data.failures = std::move(failures);
        }
    }
    // r is the last read tried, so a failure in the ports read or in any slow read is reported to
    // the page.
    m_readFailed = !r.Ok();
    m_readError = r.message;
    const QByteArray body = LineBody();
    // Because the body includes store_error, a change in the store's state alone is also pushed.
    // An identical body sends nothing.
    if (body == m_lastSent)
        return;
    m_lastSent = body;
    const QString text = QString::fromUtf8(body);
    for (QWebSocket* c : m_clients)
        c->sendTextMessage(text);
}

QByteArray CLineServer::LineBody() const {
    QJsonObject o = LineJson(m_data);
    // The page says so when what it shows may be old.
    o.insert("store_error",
             m_readFailed ? QJsonValue(QString::fromStdString(tv::LocalToUtf8(m_readError))) : QJsonValue());
    return Json(o);
}

void CLineServer::TakeWebSockets() {
    while (hasPendingWebSocketConnections()) {
        // release() moves ownership into m_clients, which the destructor deletes.
        QWebSocket* c = nextPendingWebSocketConnection().release();
        // With no token configured, a connection is accepted outright on the /api/live path.
        // Otherwise the token from the query or from an Authorization header decides.
        bool ok = m_token.empty() && c->requestUrl().path() == QLatin1String("/api/live");
        if (!ok) {
            const QUrlQuery query(c->requestUrl());
            ok = query.hasQueryItem(QStringLiteral("token")) &&
                 TokenMatches(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
            const QByteArray header = c->request().rawHeader("Authorization");
            ok = ok ||
                 (header.startsWith("Bearer ") && TokenMatches(QString::fromUtf8(header.mid(7).trimmed())));
        }
        if (!ok) {
            // A refused socket is closed with the policy code and deleted later, after Qt has
            // finished with it.
            c->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("token"));
            c->deleteLater();
            continue;
        }
        m_clients.push_back(c);
        connect(c, &QWebSocket::disconnected, this, [this, c] {
            // deleteLater rather than delete, because this runs inside the socket's own
            // disconnected signal.
            std::erase(m_clients, c);
            c->deleteLater();
        });
        // A new client gets the last body at once instead of waiting for the next change.
        c->sendTextMessage(QString::fromUtf8(m_lastSent));
    }
}

bool CLineServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A WebSocket's opening request gets no answer here: Qt takes the connection over after this
    // returns (TakeWebSockets checks its path and token).
    for (const auto& [name, value] : request.headers())
        if (name.compare("upgrade", Qt::CaseInsensitive) == 0 &&
            value.compare("websocket", Qt::CaseInsensitive) == 0)
            return true;
    QHttpServerResponder r = makeResponder(request, socket);
    // Authorization is checked before the method, so a request without a token learns nothing but
    // the 401.
    if (!Authorised(request)) {
        r.write(Json(QJsonObject{{"error", "a token is needed"}}),
                {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}}, Status::Unauthorized);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        SendError(r, Status::MethodNotAllowed, "read-only: GET only");
        return true;
    }
    const QString path = request.url().path();
    const QUrlQuery query(request.url());
    if (path == QLatin1String("/") || path == QLatin1String("/index.html")) {
        Send(r, Status::Ok, "text/html; charset=utf-8", Resource(":/web/index.html"));
    } else if (path == QLatin1String("/line.css")) {
        Send(r, Status::Ok, "text/css; charset=utf-8", Resource(":/web/line.css"));
    } else if (path == QLatin1String("/line.js")) {
        Send(r, Status::Ok, "text/javascript; charset=utf-8", Resource(":/web/line.js"));
    } else if (path == QLatin1String("/api") || path == QLatin1String("/api/")) {
        Send(r, Status::Ok, "application/json",
             Json(QJsonObject{{"schema", kLineApiSchema},
                              {"program", "telvanor-cli"},
                              {"version", QLatin1String(kProgramVersion)},
                              {"endpoints", QJsonArray{"/api/line", "/api/ports", "/api/lots",
                                                       "/api/stations", "/api/failures", "/api/alarms",
                                                       "/api/report", "/api/texts", "/api/live"}}}));
    } else if (path == QLatin1String("/api/line")) {
        Send(r, Status::Ok, "application/json", LineBody());
    } else if (path == QLatin1String("/api/ports")) {
        Send(r, Status::Ok, "application/json", Json(PortsJson(m_data)));
    } else if (path == QLatin1String("/api/lots")) {
        Send(r, Status::Ok, "application/json", Json(LotsJson(m_data)));
    } else if (path == QLatin1String("/api/stations")) {
        Send(r, Status::Ok, "application/json", Json(StationsJson(m_data)));
    } else if (path == QLatin1String("/api/failures")) {
        Send(r, Status::Ok, "application/json", Json(FailuresJson(m_data.failures)));
    } else if (path == QLatin1String("/api/alarms")) {
        Send(r, Status::Ok, "application/json", Json(AlarmsJson(m_data)));
    } else if (path == QLatin1String("/api/texts")) {
        // Any lang other than zh, or none at all, gets the English texts.
        const bool zh = query.queryItemValue(QStringLiteral("lang")) == QLatin1String("zh");
        Send(r, Status::Ok, "application/json", Json(TextsJson(zh ? g_TextChinese : g_TextEnglish)));
    } else if (path == QLatin1String("/api/report")) {
        AttemptFilter filter;
        filter.lot = query.queryItemValue(QStringLiteral("lot"), QUrl::FullyDecoded).toStdString();
        filter.station = query.queryItemValue(QStringLiteral("station"), QUrl::FullyDecoded).toStdString();
        // since and until are each optional. A value that StoreTime cannot parse comes back empty
        // and ends the request with 400 before the store is read.
        for (auto [key, target] : {std::pair{"since", &filter.since}, {"until", &filter.until}}) {
            const QString given = query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
            if (given.isEmpty())
                continue;
            *target = StoreTime(given.toStdString());
            if (target->empty()) {
                SendError(r, Status::BadRequest, "since and until take ISO 8601 times");
                return true;
            }
        }
        std::vector<AttemptRecord> attempts;
        // Reports read the store directly with the request's filter instead of the snapshot, so a
        // store failure here gives 503.
        const PoolResult read = m_store->Attempts(filter, attempts);
        if (!read.Ok())
            SendError(r, Status::ServiceUnavailable, "the store cannot be read");
        else
            Send(r, Status::Ok, "application/json", Json(ReportJson(ComputeReport(attempts))));
    } else {
        SendError(r, Status::NotFound, "no such page");
    }
    return true;
}

void CLineServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder r = makeResponder(request, socket);
    // Paths the HTTP server itself does not route get the same JSON 404 as handleRequest.
    SendError(r, Status::NotFound, "no such page");
}

int RunServeCommand(int argc, char** argv) {
    const char* program = "telvanor-cli serve";
    std::optional<std::string> pool, dir, tokenFile;
    std::string listenText = "127.0.0.1:8080";
    const std::vector<tagOption> table = {NameOption("--pool", "URL", pool), TextOption("--dir", "DIR", dir),
                                          NameOption("--token", "FILE", tokenFile),
                                          NameOption("--listen", "ADDR:PORT", listenText)};
    const tagOptionsRead read = ReadOptions(table, ArgumentList(argc, argv), 2);
    if (read.result == OptionsRead::Help) {
        std::fputs(kServeUsage, stdout);
        return 0;
    }
    if (read.result == OptionsRead::Version)
        return ShowVersion("telvanor-cli");
    if (read.result == OptionsRead::UsageError)
        return UsageError(program, read.error);
    if (!pool)
        return UsageError(program, "--pool URL names the store to show");
    // The last colon splits host from port, so the colons of an IPv6 address stay in the host:
    // "[::1]:8080" gives host "[::1]", then "::1", and port "8080".
    const std::size_t colon = listenText.rfind(':');
    long long port = -1;
    QString host =
        colon == std::string::npos ? QString() : QString::fromStdString(listenText.substr(0, colon));
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    // QHostAddress accepts only numeric addresses, so a host name gives a null address and a usage
    // error. Port 0 is allowed and means any free port.
    if (colon == std::string::npos || address.isNull() ||
        !ReadWholeNumber(listenText.substr(colon + 1), 0, 65535, port))
        return UsageError(program, "--listen takes ADDR:PORT with a numeric address, such as 0.0.0.0:8080");
    std::string token;
    if (tokenFile) {
        std::ifstream in(*tokenFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        token = text.str();
        // Trailing whitespace is dropped, so a token file that ends with a line break still
        // matches the bare text.
        while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
            token.pop_back();
        if (!in || token.empty())
            return UsageError(program, "--token names a file that cannot be read or is empty: " + *tokenFile);
    }
    if (!address.isLoopback() && token.empty())
        return UsageError(program, "an address other than loopback is served only with --token FILE");

    // Qt is given only the program name, so it never sees the serve options.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    PoolResult result;
    std::unique_ptr<IIdentityPool> store = OpenIdentityPool(*pool, dir.value_or("."), false, result);
    if (!store) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    store->SetReadOnly();
    CLineServer server(std::move(store), token);
    const quint16 taken = server.Start(address, quint16(port));
    if (taken == 0) {
        std::fprintf(stderr, "telvanor-cli serve: cannot listen on %s\n", listenText.c_str());
        return 1;
    }
    // An IPv6 address is put in brackets so that the printed address forms a valid URL.
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                              : address.toString();
    std::printf("Serving the line's page at http://%s:%u/\n", shown.toUtf8().constData(), unsigned(taken));
    // Flushed at once, so a process reading standard output gets the address before the server
    // starts waiting for requests.
    std::fflush(stdout);
    CStopSignals stops(
        [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
    app.exec();
    return 0;
}
