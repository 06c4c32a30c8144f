/*
 * The SQL store behind the identity pool, shared by driver subclasses such as the PostgreSQL one,
 * which supply the dialect hooks: the write BEGIN, the free-row lock suffix, the turn locks, the
 * server clock, the port notices and owner liveness. Start connects and brings the schema up to
 * kSchemaVersion. After that, each public operation runs its statements inside InTransaction,
 * which takes the writer turn for writes and commits or rolls back. A lot's units get rows in
 * pool_units only once handed out or decided on; its next_index counter yields fresh indexes, and
 * free rows are reused first. Reservations carry this connection's owner text and key, so Sweep
 * can turn a dead owner's holdings to uncertain.
 */
#include "SqlPool.h"

#include "StrUtil.h"
#include "TextTables.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <map>

namespace {

// Converts through the local 8-bit encoding with an explicit length, so the whole std::string is
// taken and not cut at an embedded NUL; S is its inverse.
QString Q(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
}

std::string S(const QVariant& v) {
    const QByteArray b = v.toString().toLocal8Bit();
    return std::string(b.constData(), size_t(b.size()));
}

// Stores unsigned values as signed 64-bit, the type the BIGINT columns take; 48-bit MACs and unit
// indexes fit without changing sign.
QVariant N(std::uint64_t v) {
    return QVariant(qlonglong(v));
}

std::string Count(std::uint64_t v) {
    return std::to_string(v);
}

// Version 1: the lots, and a row for every unit that was ever handed out or decided on; a unit
// without a row is free. Every unit below a lot's counter has a row.
const char* const kSchemaV1[] = {
    "CREATE TABLE pool_lots ("
    " name TEXT PRIMARY KEY,"
    " mac_first BIGINT NOT NULL, mac_last BIGINT NOT NULL, step INTEGER NOT NULL,"
    " id_string TEXT NOT NULL, id_first TEXT NOT NULL, id_last TEXT NOT NULL, hex INTEGER NOT NULL,"
    " size BIGINT NOT NULL, next_index BIGINT NOT NULL, created TEXT NOT NULL)",
    "CREATE TABLE pool_units ("
    " lot TEXT NOT NULL REFERENCES pool_lots(name),"
    " idx BIGINT NOT NULL,"
    " mac TEXT NOT NULL, id TEXT NOT NULL, state TEXT NOT NULL,"
    " owner TEXT, owner_key BIGINT, host TEXT, port TEXT, reserved_at TEXT,"
    " burnt_at TEXT, burnt_id TEXT, items TEXT, record TEXT, note TEXT,"
    " PRIMARY KEY (lot, idx))",
    "CREATE INDEX pool_units_by_state ON pool_units (lot, state, idx)",
    "CREATE INDEX pool_units_reserved ON pool_units (state, owner)",
};

// Version 2: every attempt at a board, written once when its job ends.
const char* const kSchemaV2[] = {
    "CREATE TABLE pool_attempts ("
    " attempt_id TEXT PRIMARY KEY, attempt_no INTEGER NOT NULL,"
    " started_at TEXT NOT NULL, ended_at TEXT NOT NULL,"
    " station TEXT NOT NULL, port TEXT NOT NULL, operator TEXT NOT NULL,"
    " lot TEXT NOT NULL, unit BIGINT NOT NULL, mac TEXT NOT NULL, id TEXT NOT NULL, items TEXT NOT NULL,"
    " outcome TEXT NOT NULL, message_id INTEGER NOT NULL, message_args TEXT NOT NULL, message TEXT NOT NULL,"
    " stage TEXT NOT NULL, command TEXT NOT NULL,"
    " download_s DOUBLE PRECISION NOT NULL, layout_s DOUBLE PRECISION NOT NULL,"
    " block_s DOUBLE PRECISION NOT NULL, items_s DOUBLE PRECISION NOT NULL,"
    " verify_s DOUBLE PRECISION NOT NULL, seconds DOUBLE PRECISION NOT NULL,"
    " verified INTEGER NOT NULL, config_sha256 TEXT NOT NULL, boot_sha256 TEXT NOT NULL,"
    " version TEXT NOT NULL)",
    "CREATE INDEX pool_attempts_by_mac ON pool_attempts (mac)",
    "CREATE INDEX pool_attempts_by_id ON pool_attempts (id)",
    "CREATE INDEX pool_attempts_by_unit ON pool_attempts (lot, unit)",
    "CREATE INDEX pool_attempts_by_start ON pool_attempts (started_at)",
};

// Version 3: each station's ports as the station last reported them, one row a port.
const char* const kSchemaV3[] = {
    "CREATE TABLE pool_ports ("
    " station TEXT NOT NULL, port TEXT NOT NULL, state TEXT NOT NULL, percent INTEGER NOT NULL,"
    " lot TEXT NOT NULL, unit BIGINT NOT NULL, mac TEXT NOT NULL, id TEXT NOT NULL,"
    " good INTEGER NOT NULL, failed INTEGER NOT NULL, failed_in_row INTEGER NOT NULL,"
    " last_reason TEXT NOT NULL, last_message TEXT NOT NULL, last_failure_at TEXT NOT NULL,"
    " run_started_at TEXT NOT NULL, heartbeat_ms BIGINT NOT NULL,"
    " PRIMARY KEY (station, port))",
};

// The order here is the order PutPorts binds and Ports reads by position; heartbeat_ms is not in
// the list because both add it as a server-side expression.
const char* const kPortColumns = "station, port, state, percent, lot, unit, mac, id, good, failed, "
                                 "failed_in_row, last_reason, last_message, last_failure_at, run_started_at";

// PutPorts and Ports are not the only position-bound users: AddAttempt binds and Attempts reads
// these columns in this exact order. label_check is last because AddLabelCheckColumn adds it, not
// kSchemaV2.
const char* const kAttemptColumns =
    "attempt_id, attempt_no, started_at, ended_at, station, port, operator, lot, unit, mac, id, items, "
    "outcome, message_id, message_args, message, stage, command, download_s, layout_s, block_s, items_s, "
    "verify_s, seconds, verified, config_sha256, boot_sha256, version, label_check";

// The MAC as the store keeps it: colon form, lower case (a text that is no MAC as it is).
std::string StoredMac(const std::string& mac) {
    // Text that ParseMacValue accepts is rewritten to one form, so attempts stored and searched by
    // MAC match however the MAC was typed; anything else is kept as given.
    const std::optional<std::uint64_t> value = ParseMacValue(mac);
    return value ? FormatMacValue(*value) : mac;
}

// LotFromRow reads these by position. The tenth, next_index, is left unread by LotFromRow, and
// CreateLot supplies it as the literal 0.
const char* const kLotColumns =
    "name, mac_first, mac_last, step, id_string, id_first, id_last, hex, size, next_index";

// Takes a query already positioned on a row selected with kLotColumns; the BIGINT values come back
// signed and are cast back to unsigned.
PoolLot LotFromRow(const QSqlQuery& q) {
    PoolLot lot;
    lot.name = S(q.value(0));
    lot.macFirst = std::uint64_t(q.value(1).toLongLong());
    lot.macLast = std::uint64_t(q.value(2).toLongLong());
    lot.step = unsigned(q.value(3).toInt());
    lot.idString = S(q.value(4));
    lot.idFirst = S(q.value(5));
    lot.idLast = S(q.value(6));
    lot.hex = q.value(7).toInt() != 0;
    lot.size = std::uint64_t(q.value(8).toLongLong());
    return lot;
}

} // namespace

// The path after "sqlite:" is relative, and OpenIdentityPool resolves it against the program
// folder.
const char* const kDefaultPoolUrl = "sqlite:TelvanorPool.db";

// The names are the exact texts stored in pool_units.state and used literally in this file's SQL;
// a value outside the enum falls back to "free".
const char* UnitStateName(UnitState state) {
    switch (state) {
    case UnitState::Free:
        return "free";
    case UnitState::Reserved:
        return "reserved";
    case UnitState::Burnt:
        return "burnt";
    case UnitState::Uncertain:
        return "uncertain";
    case UnitState::Retired:
        return "retired";
    }
    return "free";
}

// Exact, case-sensitive match against UnitStateName; unknown text yields nothing, which CountLot
// skips and Export and Resolve treat as uncertain.
std::optional<UnitState> UnitStateFromName(const std::string& name) {
    for (UnitState s :
         {UnitState::Free, UnitState::Reserved, UnitState::Burnt, UnitState::Uncertain, UnitState::Retired})
        if (name == UnitStateName(s))
            return s;
    return std::nullopt;
}

// The atomic counter gives every CSqlPool its own Qt connection name even when created from
// several threads; a repeated name would make addDatabase replace an existing connection.
QString NewConnectionName() {
    static std::atomic<int> serial{0};
    return QStringLiteral("telvanor-pool-%1").arg(++serial);
}

// ISO form in UTC, the text written to created, reserved_at, burnt_at and resolve notes.
std::string NowUtcText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

CSqlPool::CSqlPool(std::string url, QSqlDatabase db)
    : m_url(std::move(url)), m_db(std::move(db)), m_connectionName(m_db.connectionName()) {
    // The host and owner text identify this process and connection in the unit rows it reserves;
    // Commit, GiveBack and MarkUncertain only touch rows whose owner matches.
    const ProcessIdentity self = ThisProcess();
    m_host = self.host;
    m_owner = OwnerText(self, m_connectionName.toStdString());
    // A positive key for PostgreSQL's advisory lock that marks this connection as alive.
    m_ownerKey = qint64(QRandomGenerator::system()->generate64() & 0x3FFFFFFFFFFFFFFFull) + 1;
}

// Reservations still held are marked uncertain before the connection closes, so they are not left
// looking live.
CSqlPool::~CSqlPool() {
    if (m_db.isOpen())
        ReleaseHeld();
    // The cached QSqlQuery objects are dropped first, and the handle is emptied before
    // removeDatabase, which Qt expects to run with no query or database object still using the
    // connection.
    m_prepared.clear(); // before the connection they belong to
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Connection errors and Failed results are wrapped with the URL; a Refused result, such as a
// schema newer than this program, keeps its own message. The label check column is added only
// after a successful migration.
bool CSqlPool::Start(PoolResult& result) {
    QString error;
    if (!Connect(error)) {
        result = {PoolCode::Failed,
                  tv::FormatRuntime(Txt(strPoolOpenFailed), m_url.c_str(), error.toLocal8Bit().constData())};
        return false;
    }
    result = Migrate();
    if (result.Ok())
        result = AddLabelCheckColumn();
    if (result.code == PoolCode::Failed)
        result.message = tv::FormatRuntime(Txt(strPoolOpenFailed), m_url.c_str(), result.message.c_str());
    return result.Ok();
}

// Statements without arguments are executed directly and never cached. With arguments, a prepared
// query is taken out of m_prepared by its SQL text, so two live statements never share one
// QSqlQuery, and it is prepared anew only when none is waiting. Arguments bind by position in the
// order given.
bool CSqlPool::CStatement::Run(const QString& sql, std::initializer_list<QVariant> args, QString& error) {
    Release();
    bool ok;
    if (args.size() == 0) {
        // Transaction control and schema statements cannot be prepared on every driver.
        m_q.emplace(m_pool.m_db);
        ok = m_q->exec(sql);
    } else {
        m_sql = sql;
        auto kept = m_pool.m_prepared.extract(sql);
        if (kept) {
            m_q.emplace(std::move(kept.mapped()));
            ok = true;
        } else {
            m_q.emplace(m_pool.m_db);
            ok = m_q->prepare(sql);
        }
        if (ok) {
            int at = 0;
            for (const QVariant& a : args)
                m_q->bindValue(at++, a);
            ok = m_q->exec();
        }
    }
    if (!ok)
        error = m_q->lastError().text();
    return ok;
}

// finish() drops the result set before the query goes back to the cache for the next statement
// with the same text; a statement that ran without arguments has an empty m_sql and is simply
// destroyed.
void CSqlPool::CStatement::Release() {
    if (m_q && !m_sql.isEmpty()) {
        m_q->finish();
        // A second statement of the same text, run while this one was busy, is dropped.
        m_pool.m_prepared.try_emplace(m_sql, std::move(*m_q));
    }
    m_q.reset();
    m_sql.clear();
}

// For statements whose results are not read: the temporary CStatement releases its query when this
// returns.
bool CSqlPool::Exec(const QString& sql, std::initializer_list<QVariant> args, QString& error) {
    CStatement q(*this);
    return q.Run(sql, args, error);
}

PoolResult CSqlPool::Failure(const QString& error) const {
    return {PoolCode::Failed, tv::FormatRuntime(Txt(strPoolFailed), error.toLocal8Bit().constData())};
}

// For a write, the writer turn is held from BEGIN through COMMIT or ROLLBACK. A body that returns
// Failed with an empty message gets the driver's error text. A failed COMMIT is rolled back and
// reported. Any result that is not Ok, Refused included, rolls back everything the body did.
// Errors from ROLLBACK itself are not reported.
PoolResult CSqlPool::InTransaction(bool write, const std::function<PoolResult(QString& error)>& body) {
    QString error;
    std::unique_lock<std::mutex> turn;
    if (write)
        turn = WriterTurn();
    if (!Exec(QString::fromLatin1(write ? BeginWrite() : "BEGIN"), {}, error))
        return Failure(error);
    PoolResult r = body(error);
    if (r.code == PoolCode::Failed && r.message.empty())
        r = Failure(error);
    if (r.Ok()) {
        if (!Exec(QStringLiteral("COMMIT"), {}, error)) {
            QString ignored;
            Exec(QStringLiteral("ROLLBACK"), {}, ignored);
            return Failure(error);
        }
        return r;
    }
    QString ignored;
    Exec(QStringLiteral("ROLLBACK"), {}, ignored);
    return r;
}

PoolResult CSqlPool::Migrate() {
    // A schema already at this version needs no write lock: eight ports opening the pool together
    // would otherwise queue for it (and, on SQLite, for a synced commit each) before their first board.
    {
        // When this read fails, for example because the version table does not exist yet, the code
        // goes on to the locked migration below.
        CStatement q(*this);
        QString ignored;
        if (q.Run(QStringLiteral("SELECT max(version) FROM telvanor_pool_schema"), {}, ignored) &&
            q->next() && !q->value(0).isNull() && q->value(0).toInt() == kSchemaVersion)
            return {};
    }
    return InTransaction(true, [this](QString& error) -> PoolResult {
        // The schema turn makes processes migrating together take turns, and the version is read
        // again under it, since another process may have finished the migration meanwhile.
        if (!LockTurn(Turn::Schema, error) ||
            !Exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS telvanor_pool_schema (version INTEGER NOT NULL)"),
                {}, error))
            return {PoolCode::Failed, {}};
        CStatement q(*this);
        if (!Exec(q, QStringLiteral("SELECT max(version) FROM telvanor_pool_schema"), {}, error))
            return {PoolCode::Failed, {}};
        // An empty table or a NULL maximum counts as version 0: a new store that gets every step.
        const int version = q->next() && !q->value(0).isNull() ? q->value(0).toInt() : 0;
        q.Release();
        if (version > kSchemaVersion)
            return {PoolCode::Refused,
                    tv::FormatRuntime(Txt(strPoolNewerSchema), std::to_string(version).c_str(),
                                      std::to_string(kSchemaVersion).c_str())};
        // The steps are cumulative and each runs only below its version: a store at version 2 runs
        // kSchemaV3 alone, and a new one runs all three in order.
        if (version < 1)
            for (const char* sql : kSchemaV1)
                if (!Exec(QString::fromLatin1(sql), {}, error))
                    return {PoolCode::Failed, {}};
        // Later versions add their steps here, each from the version before.
        if (version < 2)
            for (const char* sql : kSchemaV2)
                if (!Exec(QString::fromLatin1(sql), {}, error))
                    return {PoolCode::Failed, {}};
        if (version < 3)
            for (const char* sql : kSchemaV3)
                if (!Exec(QString::fromLatin1(sql), {}, error))
                    return {PoolCode::Failed, {}};
        // The table keeps one row; it is replaced only when the version changed, so a store
        // already current writes nothing here.
        if (version != kSchemaVersion &&
            (!Exec(QStringLiteral("DELETE FROM telvanor_pool_schema"), {}, error) ||
             !Exec(QStringLiteral("INSERT INTO telvanor_pool_schema (version) VALUES (?)"), {kSchemaVersion},
                   error)))
            return {PoolCode::Failed, {}};
        return {};
    });
}

// The label check came after version 2 as a column of its own, added by whichever process opens the
// pool first; it depends on no version number, so it goes with any later step of the schema.
PoolResult CSqlPool::AddLabelCheckColumn() {
    // Asks the driver for the table's current columns, not a cached record, so the check after
    // taking the turn sees another process's change.
    auto present = [this] {
        return m_db.record(QStringLiteral("pool_attempts")).contains(QStringLiteral("label_check"));
    };
    if (present())
        return {};
    return InTransaction(true, [&](QString& error) -> PoolResult {
        if (!LockTurn(Turn::Schema, error))
            return {PoolCode::Failed, {}};
        if (present()) // another process added it while this one waited
            return {};
        if (!Exec(QStringLiteral("ALTER TABLE pool_attempts ADD COLUMN label_check TEXT NOT NULL DEFAULT ''"),
                  {}, error))
            return {PoolCode::Failed, {}};
        return {};
    });
}

// found false with a true return means the query worked and no lot has that name; lot is then left
// as the caller gave it.
bool CSqlPool::LoadLot(const std::string& name, PoolLot& lot, QString& error, bool& found) {
    CStatement q(*this);
    if (!Exec(q, QStringLiteral("SELECT %1 FROM pool_lots WHERE name = ?").arg(QLatin1String(kLotColumns)),
              {Q(name)}, error))
        return false;
    found = q->next();
    if (found)
        lot = LotFromRow(*q);
    return true;
}

bool CSqlPool::LoadLots(std::vector<PoolLot>& lots, QString& error) {
    CStatement q(*this);
    if (!Exec(q, QStringLiteral("SELECT %1 FROM pool_lots ORDER BY name").arg(QLatin1String(kLotColumns)), {},
              error))
        return false;
    while (q->next())
        lots.push_back(LotFromRow(*q));
    return true;
}

// Only reservations by other owners are checked; this connection's own are never swept here. A
// read-only pool skips the sweep entirely.
bool CSqlPool::Sweep(QString& error) {
    if (m_readOnly)
        return true;
    CStatement q(*this);
    if (!Exec(q,
              QStringLiteral(
                  "SELECT DISTINCT owner, owner_key FROM pool_units WHERE state = 'reserved' AND owner <> ?"),
              {Q(m_owner)}, error))
        return false;
    // The map keeps one key per owner text; if rows of one owner carry several keys, the last row
    // read decides.
    std::map<std::string, qint64> owners;
    while (q->next())
        owners[S(q->value(0))] = q->value(1).toLongLong();
    q.Release();
    for (const auto& [owner, key] : owners) {
        // Alive and Unknown owners are left alone; only an owner known to be gone loses its
        // reservations.
        if (OwnerLiveness(owner, key) != Liveness::Gone)
            continue;
        // One statement: a unit the owner gave back or committed meanwhile is left alone.
        if (!ExecWrite(
                q,
                QStringLiteral("UPDATE pool_units SET state = 'uncertain', note = ? WHERE state = 'reserved' "
                               "AND owner = ?"),
                {Q("the reserving process ended while holding it (" + owner + ")"), Q(owner)}, error))
            return false;
    }
    return true;
}

// Finds the index a new reservation would get from the counter: the first index at or above
// next_index without a row. Example: next_index 5 and rows at 5, 6 and 8 give 7. A lot missing
// from the table leaves index unchanged; reaching size gives nothing.
bool CSqlPool::FirstUntouched(const PoolLot& lot, std::optional<std::uint64_t>& index, QString& error) {
    CStatement q(*this);
    if (!Exec(q, QStringLiteral("SELECT next_index FROM pool_lots WHERE name = ?"), {Q(lot.name)}, error))
        return false;
    if (!q->next())
        return true;
    std::uint64_t k = std::uint64_t(q->value(0).toLongLong());
    q.Release();
    // Rows at or above the counter come only from units retired before they were handed out.
    if (!Exec(q, QStringLiteral("SELECT idx FROM pool_units WHERE lot = ? AND idx >= ? ORDER BY idx"),
              {Q(lot.name), N(k)}, error))
        return false;
    // The rows come in index order, so the loop stops at the first gap.
    while (q->next() && std::uint64_t(q->value(0).toLongLong()) == k)
        ++k;
    index = k < lot.size ? std::optional<std::uint64_t>(k) : std::nullopt;
    return true;
}

// free is the size less every row in a known, non-free state, so units without a row count as
// free. next follows Reserve's own order: the lowest free row, otherwise the first untouched
// index.
bool CSqlPool::CountLot(const PoolLot& lot, LotStatus& status, QString& error) {
    status = LotStatus();
    status.lot = lot;
    CStatement q(*this);
    if (!Exec(q, QStringLiteral("SELECT state, count(*) FROM pool_units WHERE lot = ? GROUP BY state"),
              {Q(lot.name)}, error))
        return false;
    std::uint64_t taken = 0;
    while (q->next()) {
        const std::uint64_t n = std::uint64_t(q->value(1).toLongLong());
        const std::optional<UnitState> s = UnitStateFromName(S(q->value(0)));
        // Rows with an unknown state name are skipped here, so they are counted among the free
        // units.
        if (!s || *s == UnitState::Free)
            continue;
        taken += n;
        (*s == UnitState::Reserved    ? status.reserved
         : *s == UnitState::Burnt     ? status.burnt
         : *s == UnitState::Uncertain ? status.uncertain
                                      : status.retired) += n;
    }
    q.Release();
    status.free = lot.size - taken;
    if (!Exec(q, QStringLiteral("SELECT min(idx) FROM pool_units WHERE lot = ? AND state = 'free'"),
              {Q(lot.name)}, error))
        return false;
    std::optional<std::uint64_t> next;
    if (q->next() && !q->value(0).isNull())
        next = std::uint64_t(q->value(0).toLongLong());
    q.Release();
    if (!next && !FirstUntouched(lot, next, error))
        return false;
    if (next)
        status.next = UnitOf(lot, *next);
    return true;
}

// CheckLot runs before the transaction and fills lot.size. Under the lots turn, every stored lot
// is loaded so a duplicate name or an overlapping MAC or ID range is refused before the insert;
// the counter starts at 0.
PoolResult CSqlPool::CreateLot(PoolLot lot) {
    const std::string problem = CheckLot(lot);
    if (!problem.empty())
        return {PoolCode::Refused, problem};
    return InTransaction(true, [&](QString& error) -> PoolResult {
        // Two creates that each saw the other's lot missing would both pass the overlap check.
        std::vector<PoolLot> lots;
        if (!LockTurn(Turn::Lots, error) || !LoadLots(lots, error))
            return {PoolCode::Failed, {}};
        for (const PoolLot& other : lots) {
            if (other.name == lot.name)
                return {PoolCode::Refused, tv::FormatRuntime(Txt(strPoolLotExists), lot.name.c_str())};
            std::string what;
            if (LotsOverlap(lot, other, what))
                return {PoolCode::Refused, tv::FormatRuntime(Txt(strPoolLotOverlaps), lot.name.c_str(),
                                                             other.name.c_str(), what.c_str())};
        }
        if (!Exec(
                QStringLiteral("INSERT INTO pool_lots (%1, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)")
                    .arg(QLatin1String(kLotColumns)),
                {Q(lot.name), N(lot.macFirst), N(lot.macLast), int(lot.step), Q(lot.idString), Q(lot.idFirst),
                 Q(lot.idLast), int(lot.hex), N(lot.size), Q(NowUtcText())},
                error))
            return {PoolCode::Failed, {}};
        return {PoolCode::Ok,
                tv::FormatRuntime(Txt(strPoolCreated), lot.name.c_str(), Count(lot.size).c_str(),
                                  FormatMacValue(lot.macFirst).c_str(),
                                  FormatMacValue(lot.macFirst + (lot.size - 1) * lot.step).c_str())};
    });
}

// Sweeps first, outside the transaction, so units held by dead owners become uncertain rather than
// staying reserved. The lowest free row is preferred; otherwise the counter hands out the next
// index. left, when given, receives how many units remain after this one.
PoolResult CSqlPool::Reserve(const std::string& lotName, const std::string& port, PoolUnit& unit,
                             std::uint64_t* left) {
    QString error;
    if (!Sweep(error))
        return Failure(error);
    return InTransaction(true, [&](QString& error) -> PoolResult {
        PoolLot lot;
        bool found = false;
        if (!LoadLot(lotName, lot, error, found))
            return {PoolCode::Failed, {}};
        if (!found)
            return {PoolCode::NoSuchLot, tv::FormatRuntime(Txt(strPoolNoLot), lotName.c_str())};
        const QString now = Q(NowUtcText());
        CStatement q(*this);
        // The driver's suffix is appended to the SELECT; on PostgreSQL it skips rows other
        // reservers have locked, so concurrent stations take different free rows.
        if (!Exec(q,
                  QStringLiteral(
                      "SELECT idx FROM pool_units WHERE lot = ? AND state = 'free' ORDER BY idx LIMIT 1") +
                      QLatin1String(LockFreeRow()),
                  {Q(lot.name)}, error))
            return {PoolCode::Failed, {}};
        if (q->next()) {
            unit = UnitOf(lot, std::uint64_t(q->value(0).toLongLong()));
            q.Release();
            if (!Exec(QStringLiteral(
                          "UPDATE pool_units SET state = 'reserved', owner = ?, owner_key = ?, host = ?, "
                          "port = ?, reserved_at = ?, note = NULL WHERE lot = ? AND idx = ?"),
                      {Q(m_owner), m_ownerKey, Q(m_host), Q(port), now, Q(lot.name), N(unit.index)}, error))
                return {PoolCode::Failed, {}};
        } else {
            q.Release();
            // RETURNING next_index - 1 gives the index this update claimed, and no row comes back
            // once next_index has reached size, which is the used-up case. Example: size 10,
            // next_index 3, with row 3 already retired: the first pass claims 3, the insert
            // affects no row, and the second pass claims 4.
            for (;;) {
                // The counter's row lock makes concurrent reservers take turns for this one step.
                if (!Exec(
                        q,
                        QStringLiteral("UPDATE pool_lots SET next_index = next_index + 1 WHERE name = ? AND "
                                       "next_index < size RETURNING next_index - 1"),
                        {Q(lot.name)}, error))
                    return {PoolCode::Failed, {}};
                if (!q->next())
                    return {PoolCode::UsedUp, tv::FormatRuntime(Txt(strPoolUsedUp), lot.name.c_str())};
                unit = UnitOf(lot, std::uint64_t(q->value(0).toLongLong()));
                q.Release();
                CStatement insert(*this);
                if (!Exec(insert,
                          QStringLiteral(
                              "INSERT INTO pool_units (lot, idx, mac, id, state, owner, owner_key, host, "
                              "port, reserved_at) VALUES (?, ?, ?, ?, 'reserved', ?, ?, ?, ?, ?) "
                              "ON CONFLICT (lot, idx) DO NOTHING"),
                          {Q(lot.name), N(unit.index), Q(unit.mac), Q(unit.Id()), Q(m_owner), m_ownerKey,
                           Q(m_host), Q(port), now},
                          error))
                    return {PoolCode::Failed, {}};
                // ON CONFLICT DO NOTHING leaves zero rows affected when the index already has a
                // row, which only a unit retired before it was handed out can have.
                if (insert->numRowsAffected() == 1)
                    break;
                // A unit retired before it was handed out: take the next one.
            }
        }
        if (left) {
            // Counted from the counter and the few rows around it, not from every unit handed out:
            // a lot with a hundred thousand boards behind it made each reservation scan them all
            // while it held the write lock. Every unit below the counter has a row; what is left
            // is the free rows and the units at or above the counter without one (retired early).
            if (!Exec(
                    q,
                    QStringLiteral("SELECT l.next_index, "
                                   "(SELECT count(*) FROM pool_units WHERE lot = l.name AND state = 'free'), "
                                   "(SELECT count(*) FROM pool_units WHERE lot = l.name AND idx >= "
                                   "l.next_index) FROM pool_lots l WHERE l.name = ?"),
                    {Q(lot.name)}, error) ||
                !q->next())
                return {PoolCode::Failed, {}};
            // Example: size 100, next_index 40, two rows at or above 40 and three free rows leave
            // 100 - 40 - 2 + 3 = 61 units.
            const std::uint64_t next = std::uint64_t(q->value(0).toLongLong());
            const std::uint64_t freeRows = std::uint64_t(q->value(1).toLongLong());
            const std::uint64_t above = std::uint64_t(q->value(2).toLongLong());
            *left = lot.size - next - above + freeRows;
        }
        return {};
    });
}

// Only a row this owner still holds, reserved or swept to uncertain, is changed. A unit resolved
// meanwhile by an operator, or held by another owner, affects no row and is refused as not held.
// Clearing the owner ends the reservation.
PoolResult CSqlPool::Commit(const PoolUnit& unit, const BurntInfo& info) {
    CStatement q(*this);
    QString error;
    // A unit swept to uncertain while this station still held it is recorded as what it is: burnt.
    if (!ExecWrite(
            q,
            QStringLiteral(
                "UPDATE pool_units SET state = 'burnt', burnt_at = ?, host = ?, port = ?, burnt_id = ?, "
                "items = ?, record = ?, owner = NULL, owner_key = NULL WHERE lot = ? AND idx = ? AND "
                "owner = ? AND state IN ('reserved', 'uncertain')"),
            {Q(NowUtcText()), Q(m_host), Q(info.port), Q(info.id), Q(info.items), Q(info.record), Q(unit.lot),
             N(unit.index), Q(m_owner)},
            error))
        return Failure(error);
    if (q->numRowsAffected() != 1)
        return {PoolCode::Refused,
                tv::FormatRuntime(Txt(strPoolNotHeld), unit.mac.c_str(), unit.lot.c_str())};
    return {};
}

// The row stays with state free, so the next Reserve finds it by its first query and takes it
// before the counter's next index; the note is kept.
PoolResult CSqlPool::GiveBack(const PoolUnit& unit) {
    CStatement q(*this);
    QString error;
    if (!ExecWrite(q,
                   QStringLiteral(
                       "UPDATE pool_units SET state = 'free', owner = NULL, owner_key = NULL, host = NULL, "
                       "port = NULL, reserved_at = NULL WHERE lot = ? AND idx = ? AND owner = ? AND "
                       "state = 'reserved'"),
                   {Q(unit.lot), N(unit.index), Q(m_owner)}, error))
        return Failure(error);
    if (q->numRowsAffected() != 1)
        return {PoolCode::Refused,
                tv::FormatRuntime(Txt(strPoolNotHeld), unit.mac.c_str(), unit.lot.c_str())};
    return {};
}

// Keeps the owner on the row, so Commit can still record the unit as burnt later.
PoolResult CSqlPool::MarkUncertain(const PoolUnit& unit, const std::string& note) {
    CStatement q(*this);
    QString error;
    if (!ExecWrite(q,
                   QStringLiteral(
                       "UPDATE pool_units SET state = 'uncertain', note = ? WHERE lot = ? AND idx = ? AND "
                       "owner = ? AND state = 'reserved'"),
                   {Q(note), Q(unit.lot), N(unit.index), Q(m_owner)}, error))
        return Failure(error);
    if (q->numRowsAffected() != 1)
        return {PoolCode::Refused,
                tv::FormatRuntime(Txt(strPoolNotHeld), unit.mac.c_str(), unit.lot.c_str())};
    return {};
}

// Errors are ignored: it runs from the destructor, where nothing could report them.
void CSqlPool::ReleaseHeld() {
    QString error;
    Exec(QStringLiteral(
             "UPDATE pool_units SET state = 'uncertain', note = ? WHERE state = 'reserved' AND owner = ?"),
         {Q("the station closed its pool while holding it"), Q(m_owner)}, error);
}

// An empty lot name lists every lot by name. All counts are read within one read transaction after
// a sweep, so they reflect the same state of the store.
PoolResult CSqlPool::Status(const std::string& lotName, std::vector<LotStatus>& out) {
    out.clear();
    QString error;
    if (!Sweep(error))
        return Failure(error);
    return InTransaction(false, [&](QString& error) -> PoolResult {
        std::vector<PoolLot> lots;
        if (lotName.empty()) {
            if (!LoadLots(lots, error))
                return {PoolCode::Failed, {}};
        } else {
            bool found = false;
            lots.emplace_back();
            if (!LoadLot(lotName, lots.back(), error, found))
                return {PoolCode::Failed, {}};
            if (!found)
                return {PoolCode::NoSuchLot, tv::FormatRuntime(Txt(strPoolNoLot), lotName.c_str())};
        }
        for (const PoolLot& lot : lots) {
            out.emplace_back();
            if (!CountLot(lot, out.back(), error))
                return {PoolCode::Failed, {}};
        }
        return {};
    });
}

// Only units with a recorded or doubtful burn are exported, in index order; the time is the burn
// time, or the reservation time for a unit that never committed.
PoolResult CSqlPool::Export(const std::string& lotName, std::vector<UnitRecord>& out) {
    out.clear();
    QString error;
    if (!Sweep(error))
        return Failure(error);
    return InTransaction(false, [&](QString& error) -> PoolResult {
        PoolLot lot;
        bool found = false;
        if (!LoadLot(lotName, lot, error, found))
            return {PoolCode::Failed, {}};
        if (!found)
            return {PoolCode::NoSuchLot, tv::FormatRuntime(Txt(strPoolNoLot), lotName.c_str())};
        CStatement q(*this);
        if (!Exec(q,
                  QStringLiteral(
                      "SELECT idx, state, burnt_at, reserved_at, host, port, burnt_id, items, record, note "
                      "FROM pool_units WHERE lot = ? AND state IN ('burnt', 'uncertain') ORDER BY idx"),
                  {Q(lot.name)}, error))
            return {PoolCode::Failed, {}};
        while (q->next()) {
            UnitRecord r;
            r.unit = UnitOf(lot, std::uint64_t(q->value(0).toLongLong()));
            r.state = UnitStateFromName(S(q->value(1))).value_or(UnitState::Uncertain);
            r.time = S(q->value(2).isNull() ? q->value(3) : q->value(2));
            r.host = S(q->value(4));
            r.port = S(q->value(5));
            r.id = S(q->value(6));
            r.items = S(q->value(7));
            r.record = S(q->value(8));
            r.note = S(q->value(9));
            out.push_back(std::move(r));
        }
        return {};
    });
}

// The unit is found by MAC through the lot's range and step, and may have no row yet. Retiring is
// allowed from any state except reserved and retired. Free or burnt are allowed only from
// uncertain. Each change leaves a note naming the old and new state.
PoolResult CSqlPool::Resolve(const std::string& lotName, const std::string& mac, UnitState target) {
    QString error;
    if (!Sweep(error))
        return Failure(error);
    return InTransaction(true, [&](QString& error) -> PoolResult {
        PoolLot lot;
        bool found = false;
        if (!LoadLot(lotName, lot, error, found))
            return {PoolCode::Failed, {}};
        if (!found)
            return {PoolCode::NoSuchLot, tv::FormatRuntime(Txt(strPoolNoLot), lotName.c_str())};
        const std::optional<std::uint64_t> index = IndexOfMac(lot, mac);
        if (!index)
            return {PoolCode::Refused, tv::FormatRuntime(Txt(strPoolNoUnit), mac.c_str(), lot.name.c_str())};
        const PoolUnit unit = UnitOf(lot, *index);
        CStatement q(*this);
        if (!Exec(q, QStringLiteral("SELECT state FROM pool_units WHERE lot = ? AND idx = ?"),
                  {Q(lot.name), N(*index)}, error))
            return {PoolCode::Failed, {}};
        const bool hasRow = q->next();
        // A unit without a row has never been handed out, so it counts as free; only Retired
        // passes the check below in that case, which is why the insert writes 'retired'.
        const UnitState current =
            hasRow ? UnitStateFromName(S(q->value(0))).value_or(UnitState::Uncertain) : UnitState::Free;
        q.Release();
        // Free and burnt only for a unit an operator has looked at; a running job's unit is its own.
        const bool allowed = target == UnitState::Retired
                                 ? current != UnitState::Reserved && current != UnitState::Retired
                                 : (target == UnitState::Free || target == UnitState::Burnt) &&
                                       current == UnitState::Uncertain;
        if (!allowed)
            return {PoolCode::Refused, tv::FormatRuntime(Txt(strPoolResolveRefused), unit.mac.c_str(),
                                                         UnitStateName(current), UnitStateName(target))};
        const QString note = Q(std::string("resolved ") + UnitStateName(target) + " at " + NowUtcText() +
                               " (was " + UnitStateName(current) + ")");
        bool ok;
        // The insert's 'retired' state is fixed in the SQL, not bound from target.
        if (!hasRow)
            ok = Exec(
                QStringLiteral("INSERT INTO pool_units (lot, idx, mac, id, state, note) VALUES (?, ?, ?, ?, "
                               "'retired', ?)"),
                {Q(lot.name), N(*index), Q(unit.mac), Q(unit.Id()), note}, error);
        else if (target == UnitState::Free)
            ok = Exec(
                QStringLiteral("UPDATE pool_units SET state = 'free', owner = NULL, owner_key = NULL, host = "
                               "NULL, port = NULL, reserved_at = NULL, note = ? WHERE lot = ? AND idx = ?"),
                {note, Q(lot.name), N(*index)}, error);
        else
            ok = Exec(
                QStringLiteral("UPDATE pool_units SET state = ?, burnt_at = COALESCE(burnt_at, ?), note = ? "
                               "WHERE lot = ? AND idx = ?"),
                {QString::fromLatin1(UnitStateName(target)),
                 target == UnitState::Burnt ? Q(NowUtcText()) : QVariant(QMetaType(QMetaType::QString)), note,
                 Q(lot.name), N(*index)},
                error);
        // For Retired a null time is bound, so COALESCE keeps any existing burnt_at; for Burnt an
        // earlier burn time is kept over the new one.
        if (!ok)
            return {PoolCode::Failed, {}};
        return {PoolCode::Ok, tv::FormatRuntime(Txt(strPoolResolved), unit.mac.c_str(), lot.name.c_str(),
                                                UnitStateName(target))};
    });
}

// The MAC is stored normalized before the insert. Storing is idempotent by attempt_id: a retry of
// an attempt already stored returns Ok and reports the number stored then, without a second row.
PoolResult CSqlPool::AddAttempt(AttemptRecord& a) {
    a.mac = StoredMac(a.mac);
    return InTransaction(true, [&](QString& error) -> PoolResult {
        CStatement q(*this);
        if (!Exec(q, QStringLiteral("SELECT attempt_no FROM pool_attempts WHERE attempt_id = ?"),
                  {Q(a.attemptId)}, error))
            return {PoolCode::Failed, {}};
        if (q->next()) { // stored by an earlier try whose answer was lost
            a.attemptNo = q->value(0).toInt();
            return {};
        }
        q.Release();
        // Counted per unit from a lot, per MAC for typed entries.
        const bool fromLot = !a.lot.empty() && a.unit >= 0;
        // A lot unit is identified by lot and a non-negative unit; other entries count among rows
        // with an empty lot by MAC. Example: two stored attempts for one unit make this one number
        // 3.
        const bool counted =
            fromLot ? Exec(q, QStringLiteral("SELECT count(*) FROM pool_attempts WHERE lot = ? AND unit = ?"),
                           {Q(a.lot), qlonglong(a.unit)}, error)
                    : Exec(q, QStringLiteral("SELECT count(*) FROM pool_attempts WHERE lot = '' AND mac = ?"),
                           {Q(a.mac)}, error);
        if (!counted || !q->next())
            return {PoolCode::Failed, {}};
        a.attemptNo = q->value(0).toInt() + 1;
        q.Release();
        const QString sql =
            QStringLiteral("INSERT INTO pool_attempts (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(QLatin1String(kAttemptColumns));
        if (!Exec(sql, {Q(a.attemptId),    a.attemptNo,       Q(a.startedAt),    Q(a.endedAt),
                        Q(a.station),      Q(a.port),         Q(a.operatorName), Q(a.lot),
                        qlonglong(a.unit), Q(a.mac),          Q(a.id),           Q(a.items),
                        Q(a.outcome),      a.messageId,       Q(a.messageArgs),  Q(a.message),
                        Q(a.stage),        Q(a.command),      a.stageSeconds[0], a.stageSeconds[1],
                        a.stageSeconds[2], a.stageSeconds[3], a.stageSeconds[4], a.seconds,
                        int(a.verified),   Q(a.configSha256), Q(a.bootSha256),   Q(a.version),
                        Q(a.labelCheck)},
                  error))
            return {PoolCode::Failed, {}};
        return {};
    });
}

// Conditions are added only for filter fields that are set, each with its placeholder, and values
// bind in the order added. With newest above 0, only that many rows are returned, latest
// attempt_id first; otherwise all rows ascending.
PoolResult CSqlPool::Attempts(const AttemptFilter& filter, std::vector<AttemptRecord>& out) {
    out.clear();
    return InTransaction(false, [&](QString& error) -> PoolResult {
        QString where;
        QList<QVariant> args;
        auto add = [&](const char* condition, const std::string& value) {
            where += QLatin1String(where.isEmpty() ? " WHERE " : " AND ") + QLatin1String(condition);
            args.push_back(Q(value));
        };
        if (!filter.lot.empty())
            add("lot = ?", filter.lot);
        if (!filter.station.empty())
            add("station = ?", filter.station);
        if (!filter.since.empty())
            add("started_at >= ?", filter.since);
        if (!filter.until.empty())
            add("started_at < ?", filter.until);
        if (!filter.macOrId.empty()) {
            // One condition, two placeholders: the MAC side binds the normalized form, and the
            // line below binds the text as typed for the ID side.
            add("(mac = ? OR id = ?)", StoredMac(filter.macOrId));
            args.push_back(Q(filter.macOrId));
        }
        if (filter.failedOnly)
            add("outcome <> ?", "burnt");
        const QString order = filter.newest > 0
                                  ? QStringLiteral(" ORDER BY attempt_id DESC LIMIT %1").arg(filter.newest)
                                  : QStringLiteral(" ORDER BY attempt_id");
        // The filters vary, so the statement is prepared here rather than kept.
        QSqlQuery q(Db());
        // A plain QSqlQuery is used because the SQL changes with the filter and would fill the
        // statement cache with one entry per combination.
        if (!q.prepare(QStringLiteral("SELECT %1 FROM pool_attempts%2%3")
                           .arg(QLatin1String(kAttemptColumns), where, order))) {
            error = q.lastError().text();
            return {PoolCode::Failed, {}};
        }
        for (int i = 0; i < args.size(); ++i)
            q.bindValue(i, args[i]);
        if (!q.exec()) {
            error = q.lastError().text();
            return {PoolCode::Failed, {}};
        }
        while (q.next()) {
            AttemptRecord a;
            int c = 0;
            a.attemptId = S(q.value(c++));
            a.attemptNo = q.value(c++).toInt();
            a.startedAt = S(q.value(c++));
            a.endedAt = S(q.value(c++));
            a.station = S(q.value(c++));
            a.port = S(q.value(c++));
            a.operatorName = S(q.value(c++));
            a.lot = S(q.value(c++));
            a.unit = q.value(c++).toLongLong();
            a.mac = S(q.value(c++));
            a.id = S(q.value(c++));
            a.items = S(q.value(c++));
            a.outcome = S(q.value(c++));
            a.messageId = q.value(c++).toInt();
            a.messageArgs = S(q.value(c++));
            a.message = S(q.value(c++));
            a.stage = S(q.value(c++));
            a.command = S(q.value(c++));
            // The five stage times are read in the column order download_s, layout_s, block_s,
            // items_s and verify_s.
            for (double& s : a.stageSeconds)
                s = q.value(c++).toDouble();
            a.seconds = q.value(c++).toDouble();
            a.verified = q.value(c++).toInt() != 0;
            a.configSha256 = S(q.value(c++));
            a.bootSha256 = S(q.value(c++));
            a.version = S(q.value(c++));
            a.labelCheck = S(q.value(c++));
            out.push_back(std::move(a));
        }
        return {};
    });
}

PoolResult CSqlPool::SetLabelCheck(const std::string& attemptId, const std::string& labelCheck) {
    return InTransaction(true, [&](QString& error) -> PoolResult {
        CStatement q(*this);
        if (!Exec(q, QStringLiteral("UPDATE pool_attempts SET label_check = ? WHERE attempt_id = ?"),
                  {Q(labelCheck), Q(attemptId)}, error))
            return {PoolCode::Failed, {}};
        if (q->numRowsAffected() != 1)
            return {PoolCode::Refused, "no attempt " + attemptId};
        return {};
    });
}

// Each port is an upsert on (station, port), so a station's first report inserts its rows and
// later ones overwrite them. heartbeat_ms comes from the driver's NowMsSql expression, the
// database server's clock, not the station's. An empty list returns at once without a transaction
// or notice.
PoolResult CSqlPool::PutPorts(const std::vector<PortStatus>& ports) {
    if (ports.empty())
        return {};
    return InTransaction(true, [&](QString& error) -> PoolResult {
        CStatement q(*this);
        const QString sql =
            QStringLiteral(
                "INSERT INTO pool_ports (%1, heartbeat_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, %2) ON CONFLICT (station, port) DO UPDATE SET state = excluded.state, "
                "percent = excluded.percent, lot = excluded.lot, unit = excluded.unit, "
                "mac = excluded.mac, id = excluded.id, good = excluded.good, "
                "failed = excluded.failed, failed_in_row = excluded.failed_in_row, "
                "last_reason = excluded.last_reason, last_message = excluded.last_message, "
                "last_failure_at = excluded.last_failure_at, "
                "run_started_at = excluded.run_started_at, heartbeat_ms = excluded.heartbeat_ms")
                .arg(QLatin1String(kPortColumns), QLatin1String(NowMsSql()));
        for (const PortStatus& p : ports)
            if (!Exec(q, sql,
                      {Q(p.station), Q(p.port), Q(p.state), p.percent, Q(p.lot), qlonglong(p.unit),
                       Q(StoredMac(p.mac)), Q(p.id), p.good, p.failed, p.failedInRow, Q(p.lastReason),
                       Q(p.lastMessage), Q(p.lastFailureAt), Q(p.runStartedAt)},
                      error))
                return {PoolCode::Failed, {}};
        // The statement is released before the notice, which Exec runs on its own statement; on
        // PostgreSQL the notice reaches listeners when the transaction commits.
        q.Release();
        if (!AnnouncePorts(error))
            return {PoolCode::Failed, {}};
        return {};
    });
}

// ageMs is computed on the server as its current time minus the stored heartbeat, so every port's
// age is measured against one clock.
PoolResult CSqlPool::Ports(std::vector<PortStatus>& out) {
    out.clear();
    return InTransaction(false, [&](QString& error) -> PoolResult {
        CStatement q(*this);
        if (!Exec(q,
                  QStringLiteral("SELECT %1, %2 - heartbeat_ms FROM pool_ports ORDER BY station, port")
                      .arg(QLatin1String(kPortColumns), QLatin1String(NowMsSql())),
                  {}, error))
            return {PoolCode::Failed, {}};
        while (q->next()) {
            PortStatus p;
            int c = 0;
            p.station = S(q->value(c++));
            p.port = S(q->value(c++));
            p.state = S(q->value(c++));
            p.percent = q->value(c++).toInt();
            p.lot = S(q->value(c++));
            p.unit = q->value(c++).toLongLong();
            p.mac = S(q->value(c++));
            p.id = S(q->value(c++));
            p.good = q->value(c++).toInt();
            p.failed = q->value(c++).toInt();
            p.failedInRow = q->value(c++).toInt();
            p.lastReason = S(q->value(c++));
            p.lastMessage = S(q->value(c++));
            p.lastFailureAt = S(q->value(c++));
            p.runStartedAt = S(q->value(c++));
            p.ageMs = q->value(c++).toLongLong();
            out.push_back(std::move(p));
        }
        return {};
    });
}
