// telvanor-cli serve: the line's page and its JSON API over HTTP, and its live updates over a
// WebSocket, read from the pool's store. Read-only: nothing here writes to the store.
#pragma once

#include "IdentityPool.h"
#include "LineSnapshot.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CLineServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // token empty: every request is served (loopback only, as the command enforces).
    CLineServer(std::unique_ptr<IIdentityPool> store, std::string token);
    ~CLineServer() override;

    // Reads the store at once and then as it changes; the address's port, 0 when it cannot listen.
    quint16 Start(const QHostAddress& address, quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    bool Authorised(const QHttpServerRequest& request) const;
    bool TokenMatches(const QString& given) const;
    // Reads the store again: the ports always, the rest when slow. Sends the page's clients what
    // changed.
    void Refresh(bool slow);
    void TakeWebSockets();
    QByteArray LineBody() const;

    std::unique_ptr<IIdentityPool> m_store;
    std::string m_token;
    tagLineData m_data;
    bool m_readFailed = false;
    std::string m_readError;
    QByteArray m_lastSent;
    std::vector<QWebSocket*> m_clients;
    QTimer m_poll, m_slow, m_soon;
    bool m_listens = false; // the store announces changes: the poll only ages the rows
    std::chrono::steady_clock::time_point m_lastSlow{};
    std::string m_countsSeen; // the ports' counts, units and stops as last read
};

// The command: `serve` (argv[1]). 0 after a stop signal; 1 when the store or the address fails;
// 64 on a usage error.
int RunServeCommand(int argc, char** argv);
