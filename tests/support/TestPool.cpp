/*
 * Supports tests of identity pools on SQLite or PostgreSQL. CTestPool picks a store URL when it is
 * built: a file in its own temporary folder, or a new database on the server named by
 * TELVANOR_TEST_PG_URL, which the destructor drops. When no store can be had, Missing holds the
 * reason and the URL stays empty. Open goes through the pool code under test, while RawExec and
 * RawQuery use short-lived Qt SQL connections straight on the store.
 */
#include "TestPool.h"

#include "SqlPool.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <random>

std::vector<std::string> PoolBackends() {
    return {"sqlite", "postgresql"};
}

PoolLot TestLot(const std::string& name, const char* macFirst, const char* macLast,
                const std::string& idString, const char* idFirst, const char* idLast) {
    PoolLot lot;
    lot.name = name;
    // A MAC that does not parse becomes 0.
    lot.macFirst = ParseMacValue(macFirst).value_or(0);
    lot.macLast = ParseMacValue(macLast).value_or(0);
    lot.idString = idString;
    lot.idFirst = idFirst;
    lot.idLast = idLast;
    return lot;
}

// Builds the application once, as a static; argc and argv are static too, because QCoreApplication
// keeps references to them for its lifetime.
void EnsureQtApp() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "pool_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool PoolStoreRequired() {
    const char* v = std::getenv("TELVANOR_REQUIRE_PG");
    return v && std::string(v) == "1";
}

namespace {

// The serial gives each connection its own name. The inner scope ends the QSqlDatabase handle
// before removeDatabase, which Qt requires.
bool AdminExec(const std::string& adminUrl, const std::string& sql, std::string& error) {
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("test-admin-%1").arg(++serial);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        ApplyPostgresUrl(db, adminUrl);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QString::fromStdString(sql));
            if (!ok)
                error = q.lastError().text().toStdString();
        } else {
            error = db.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

CTestPool::CTestPool(const std::string& backend) : m_backend(backend) {
    EnsureQtApp();
    if (backend == "sqlite") {
        m_url = "sqlite:" + m_dir.File("pool.db");
        return;
    }
    const char* admin = std::getenv("TELVANOR_TEST_PG_URL");
    if (!admin || !*admin) {
        m_missing = "no PostgreSQL server for the tests (TELVANOR_TEST_PG_URL is not set; scripts/test.sh "
                    "starts one)";
        return;
    }
    std::random_device rd;
    // The name is made only of lowercase letters, underscores and digits, because it goes unquoted
    // into the SQL statements below and in the destructor.
    m_database = "telvanor_test_" + std::to_string(rd()) + std::to_string(rd() % 1000);
    std::string error;
    if (!AdminExec(admin, "CREATE DATABASE " + m_database, error)) {
        m_missing = "cannot make a test database on " + std::string(admin) + ": " + error;
        m_database.clear();
        return;
    }
    // The same server and credentials as the admin URL, with the path replaced by the new
    // database.
    QUrl url(QString::fromStdString(admin));
    url.setPath(QString::fromStdString("/" + m_database));
    m_url = url.toString().toStdString();
}

// A database is dropped only when this pool created one.
CTestPool::~CTestPool() {
    if (m_database.empty())
        return;
    std::string error;
    // WITH (FORCE) drops the database even while connections opened by the test are still open.
    AdminExec(std::getenv("TELVANOR_TEST_PG_URL"), "DROP DATABASE " + m_database + " WITH (FORCE)", error);
}

std::unique_ptr<IIdentityPool> CTestPool::Open() {
    PoolResult r;
    // A failure to open is recorded as a test failure with the pool's message, and null is
    // returned.
    std::unique_ptr<IIdentityPool> pool = OpenIdentityPool(m_url, m_dir.Path(), true, r);
    EXPECT_TRUE(pool) << r.message;
    return pool;
}

// On PostgreSQL, a statement runs on the test's own database, not the admin one. For SQLite,
// substr(7) strips "sqlite:" to leave the file path.
bool CTestPool::RawExec(const std::string& sql) {
    if (m_backend != "sqlite") {
        std::string error;
        return AdminExec(m_url, sql, error);
    }
    const QString name = QStringLiteral("test-raw");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(m_url.substr(7)));
        ok = db.open() && QSqlQuery(db).exec(QString::fromStdString(sql));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// For example, rows (1, NULL) and (2, "a") give "1|NULL\n2|a\n". A failed statement gives "error:
// " and the message, and a failed open gives an empty string.
std::string CTestPool::RawQuery(const std::string& sql) {
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("test-query-%1").arg(++serial);
    std::string rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            m_backend == "sqlite" ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
        if (m_backend == "sqlite")
            db.setDatabaseName(QString::fromStdString(m_url.substr(7)));
        else
            ApplyPostgresUrl(db, m_url);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QString::fromStdString(sql)))
                while (q.next()) {
                    for (int i = 0; i < q.record().count(); ++i)
                        rows += (i ? "|" : "") + (q.value(i).isNull() ? std::string("NULL")
                                                                      : q.value(i).toString().toStdString());
                    rows += "\n";
                }
            else
                rows = "error: " + q.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}
