// Where a pool is: "sqlite:PATH" or a PostgreSQL connection URI.
#include "SqlPool.h"

#include "StrUtil.h"
#include "TextTables.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

PoolResult Refuse(const std::string& url, const std::string& why) {
    return {PoolCode::Refused, tv::FormatRuntime(Txt(strPoolOpenFailed), url.c_str(), why.c_str())};
}

std::string Local(const QString& s) {
    return QDir::toNativeSeparators(s).toLocal8Bit().toStdString();
}

#ifdef Q_OS_UNIX
std::string UserName(uid_t uid) {
    const passwd* user = getpwuid(uid);
    return user && user->pw_name ? std::string(user->pw_name) : std::to_string(uid);
}

// Who may not do what with path, as the cause's first arguments: user, path, owner, mode.
bool Denied(const QString& path, int mode, std::string& user, std::string& owner, std::string& bits) {
    const QByteArray p = path.toLocal8Bit();
    struct stat st {};
    if (access(p.constData(), mode) == 0 || stat(p.constData(), &st) != 0)
        return false;
    user = UserName(geteuid());
    owner = UserName(st.st_uid);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", unsigned(st.st_mode & 07777));
    bits = octal;
    return true;
}
#endif

// Why SQLite could not use the file at path, with the fix; empty when nothing is in the way. Asked
// before SQLite opens the file: its own words ("unable to open database file") name neither the
// file nor the cause. SQLite in WAL mode writes beside the file, so its folder must take new files.
std::string SqliteFileProblem(const QString& path, bool mayCreate) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // The nearest part of the path that exists: a file there, or a folder that is not the pool's.
    for (QString d = folder;; d = QFileInfo(d).absolutePath()) {
        const QFileInfo part(d);
        if (part.exists() && !part.isDir())
            return tv::FormatRuntime(Txt(strPoolNotAFolder), Local(d).c_str(), Local(path).c_str());
        if (part.exists()) {
            if (d != folder)
                return tv::FormatRuntime(Txt(strPoolFolderMissing), Local(folder).c_str());
            break;
        }
        if (QDir(d).isRoot())
            break;
    }
    if (file.isDir())
        return tv::FormatRuntime(Txt(strPoolFileIsFolder), Local(path).c_str());
    if (!file.exists() && !mayCreate)
        return tv::FormatRuntime(Txt(strPoolNoFile), Local(path).c_str());
#ifdef Q_OS_UNIX
    std::string user, owner, bits;
    if (Denied(folder, W_OK | X_OK, user, owner, bits))
        return tv::FormatRuntime(Txt(strPoolFolderNotWritable), user.c_str(), Local(folder).c_str(),
                                 owner.c_str(), bits.c_str(), Local(path).c_str());
    if (file.exists() && Denied(path, R_OK | W_OK, user, owner, bits))
        return tv::FormatRuntime(Txt(strPoolFileNoAccess), user.c_str(), Local(path).c_str(), owner.c_str(),
                                 bits.c_str());
#endif
    return std::string();
}

} // namespace

std::unique_ptr<IIdentityPool> OpenIdentityPool(const std::string& url, const std::string& programDir,
                                                bool mayCreate, PoolResult& result) {
    std::unique_ptr<CSqlPool> pool;
    if (tv::StartsWithNoCase(url, "sqlite:")) {
        const QString given = QString::fromLocal8Bit(url.substr(7).c_str());
        if (given.isEmpty()) {
            result = Refuse(url, "sqlite:PATH names the pool's file");
            return nullptr;
        }
        const QString path = QFileInfo(QFileInfo(given).isAbsolute()
                                           ? given
                                           : QDir(QString::fromLocal8Bit(programDir.c_str())).filePath(given))
                                 .absoluteFilePath();
        // Only the pool commands' create makes a new file: a mistyped path is an error, not a new
        // empty pool.
        const std::string problem = SqliteFileProblem(path, mayCreate);
        if (!problem.empty()) {
            result = Refuse(url, problem);
            return nullptr;
        }
        pool = MakeSqlitePool(url, path.toLocal8Bit().toStdString());
        if (!pool->Start(result)) {
            // Whatever was not foreseen above still names the file.
            result.message =
                tv::FormatRuntime(Txt(strPoolStoreError), result.message.c_str(), Local(path).c_str());
            return nullptr;
        }
        return pool;
    } else if (tv::StartsWithNoCase(url, "postgresql://") || tv::StartsWithNoCase(url, "postgres://")) {
        const QUrl parsed(QString::fromLocal8Bit(url.c_str()));
        if (!parsed.isValid()) {
            result = Refuse(url, "not a valid connection URI");
            return nullptr;
        }
        if (!parsed.password().isEmpty() || QUrlQuery(parsed).hasQueryItem(QStringLiteral("password"))) {
            result =
                Refuse("postgresql://...", "a password does not belong in the URL (use PGPASSWORD or the "
                                           "password file ~/.pgpass)");
            return nullptr;
        }
        pool = MakePostgresPool(url);
    } else {
        result = Refuse(url, "a pool is sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE");
        return nullptr;
    }
    if (!pool->Start(result))
        return nullptr;
    return pool;
}
