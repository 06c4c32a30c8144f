#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>

#include <memory>

namespace {

QString CurrentUser() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return user;
}

constexpr int kConnectMs = 1000;

} // namespace

CSingleInstance::CSingleInstance(const QString& programDir, QObject* parent)
    : QObject(parent), m_strName(NameFor(CurrentUser(), programDir)) {}

QString CSingleInstance::NameFor(const QString& user, const QString& programDir) {
    const QString dir = QDir(programDir).canonicalPath().isEmpty() ? QDir(programDir).absolutePath()
                                                                   : QDir(programDir).canonicalPath();
    const QByteArray key = (user + QLatin1Char('\n') + dir).toUtf8();
    return QStringLiteral("telvanor-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(20));
}

bool CSingleInstance::Claim(const QString& ignored) {
    // Two copies started at the same moment must not both take the name: the check and the listen
    // happen under a lock file, which a crashed holder does not keep (its process is gone).
    QLockFile lock(QDir(QDir::tempPath()).filePath(m_strName + QStringLiteral(".lock")));
    lock.tryLock(5000);

    QLocalSocket socket;
    socket.connectToServer(m_strName);
    if (socket.waitForConnected(kConnectMs)) {
        // One line: "raise", or "raise " and the options that were not applied.
        QByteArray request = "raise";
        if (!ignored.isEmpty())
            request += ' ' + ignored.toUtf8().replace('\n', ' ');
        socket.write(request + '\n');
        socket.waitForBytesWritten(kConnectMs);
        socket.disconnectFromServer();
        return false;
    }
    // Nobody answers: a name left by a copy that crashed is removed, so it cannot block us.
    QLocalServer::removeServer(m_strName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_strName); // without the server this copy still runs; it just cannot be raised
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server.nextPendingConnection()) {
            // The request line may arrive in pieces.
            auto request = std::make_shared<QByteArray>();
            auto readRequest = [this, peer, request] {
                *request += peer->readAll();
                for (qsizetype end; (end = request->indexOf('\n')) >= 0; request->remove(0, end + 1)) {
                    const QByteArray line = request->left(end);
                    if (line == "raise" || line.startsWith("raise "))
                        emit activationRequested(QString::fromUtf8(line.mid(6)));
                }
            };
            connect(peer, &QLocalSocket::readyRead, this, readRequest);
            if (peer->bytesAvailable() > 0)
                readRequest();
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}
