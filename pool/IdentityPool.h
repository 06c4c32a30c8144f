// The identity pool: lots of MACs and IDs, each unit handed out once. One interface, two stores
// (SQLite for one station, PostgreSQL for several); the job sees reserve, commit, give back and
// mark uncertain, the pool commands the rest.
//
// A reservation belongs to the connection that made it. When that connection's process is gone
// (or the connection is closed while it still holds one), the unit becomes "uncertain": it may
// already be in a board, so it is never handed out again until an operator resolves it.
//
// Threads: one pool object is one database connection, used only by the thread that opened it
// (Qt SQL's rule). Several ports or threads open one each; the database keeps them apart.
#pragma once

#include "Lot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class UnitState { Free, Reserved, Burnt, Uncertain, Retired };
const char* UnitStateName(UnitState state); // "free", "reserved", ...
std::optional<UnitState> UnitStateFromName(const std::string& name);

enum class PoolCode {
    Ok,
    NoSuchLot,
    UsedUp,  // reserve: no free unit left
    Refused, // the request does not fit the pool (a lot that exists, an overlap, a resolve not allowed)
    Failed,  // the database failed; the message names why
};

struct PoolResult {
    PoolCode code = PoolCode::Ok;
    std::string message; // the operator's text (current language); empty when Ok
    bool Ok() const { return code == PoolCode::Ok; }
};

// What the pool keeps of a burnt board besides its MAC and ID.
struct BurntInfo {
    std::string port;
    std::string id;     // the ID as burnt (normally the unit's)
    std::string items;  // the item values, NAME=VALUE or OFFSET=VALUE, separated by "; "
    std::string record; // the record line as the record file has it (without its line break)
};

struct LotStatus {
    PoolLot lot;
    std::uint64_t free = 0, reserved = 0, burnt = 0, uncertain = 0, retired = 0;
    std::optional<PoolUnit> next; // the unit the next reservation would get
};

// One unit as the pool knows it (export).
struct UnitRecord {
    PoolUnit unit;
    UnitState state = UnitState::Free;
    std::string time; // burnt (or reserved, for an uncertain unit), UTC "YYYY-MM-DDTHH:MM:SSZ"
    std::string host, port, id, items, record, note;
};

// One attempt at a board: a board that answered the boot loader, good or not. Written once, whole,
// when the board's job has ended; never changed afterwards.
struct AttemptRecord {
    std::string attemptId; // time-ordered: its text sorts as the attempts began
    int attemptNo = 0; // 1 for the first attempt of its unit (from a lot) or MAC (typed); the store counts
    std::string startedAt, endedAt; // UTC "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string station, port, operatorName;
    std::string lot;        // empty for typed entries
    std::int64_t unit = -1; // the unit's number in its lot, -1 for typed entries
    std::string mac, id;
    std::string items;       // JSON array: {"offset":N,"value":...} and {"name":...,"value":...}
    std::string outcome;     // "burnt", or the reason code as the JSON Lines output names it
    int messageId = -1;      // the text table's entry of the failure message, -1 when it has none
    std::string messageArgs; // JSON array of the message's arguments
    std::string message;     // the message as the operator read it
    std::string stage;       // the stage the board reached last ("download" ... "verify")
    std::string command;     // the last console command sent, for a failure
    double stageSeconds[5] = {0, 0, 0, 0, 0}; // download, layout, block, items, verify
    double seconds = 0;                       // from the board's first answer to the end
    bool verified = false;
    std::string configSha256, bootSha256, version;
    // The check of the good board's label by a scan, as a JSON array of what happened in order:
    // {"scan":...,"mac":...,"id":...,"result":"matched"|"mismatch"} and {"result":"skipped","reason":...}.
    // Empty when no check was asked for; it never changes the attempt's outcome.
    std::string labelCheck;
};

// One port of a station as the station last reported it: the line's view of its boards.
struct PortStatus {
    std::string station, port;
    // "waiting", "downloading", "writing", "verifying", "done", "failed" or "stopped"
    std::string state;
    int percent = 0;          // within the state
    std::string lot;          // empty for typed entries
    std::int64_t unit = -1;   // the current unit's number in its lot, -1 for typed entries
    std::string mac, id;      // the current board's
    int good = 0, failed = 0; // boards of this run
    int failedInRow = 0;      // failed boards since the last good one
    std::string lastReason, lastMessage, lastFailureAt; // the last failure of this run
    std::string runStartedAt;                           // UTC "YYYY-MM-DDTHH:MM:SS.mmmZ"
    // Read back only: milliseconds since the row's last heartbeat by the store's own clock, so
    // stations whose clocks disagree are still judged alike.
    std::int64_t ageMs = 0;
};
// A row whose heartbeat is older than this is from a station that is gone (crashed, unplugged).
constexpr std::int64_t kPortOfflineMs = 10000;
// What a reporting station's rows announce themselves by on PostgreSQL (NOTIFY).
constexpr char kPortsChannel[] = "telvanor_ports";

// Which attempts a report or a trace takes; empty fields take all.
struct AttemptFilter {
    std::string lot, station;
    std::string since, until; // started at or after since, before until (the same text form)
    std::string macOrId;      // attempts that touched this MAC (any form) or ID
    bool failedOnly = false;  // attempts whose board was not burnt
    int newest = 0;           // when above 0: only this many, the newest, newest first
};

class IIdentityPool {
public:
    virtual ~IIdentityPool() = default;

    // "sqlite:PATH" or "postgresql://..." as opened.
    virtual std::string Url() const = 0;

    virtual PoolResult CreateLot(PoolLot lot) = 0;
    // The lowest free unit of the lot, reserved for this connection; port is noted with it. left,
    // when given, receives the number of free units after this one.
    virtual PoolResult Reserve(const std::string& lot, const std::string& port, PoolUnit& unit,
                               std::uint64_t* left = nullptr) = 0;
    // The board holds the unit: burnt, with the time, this station's host name and the info.
    virtual PoolResult Commit(const PoolUnit& unit, const BurntInfo& info) = 0;
    // Nothing of the unit reached the board's flash: free again.
    virtual PoolResult GiveBack(const PoolUnit& unit) = 0;
    // The unit may be in a board: kept out of circulation until resolved.
    virtual PoolResult MarkUncertain(const PoolUnit& unit, const std::string& note) = 0;

    // Every lot (lot empty) or one.
    virtual PoolResult Status(const std::string& lot, std::vector<LotStatus>& out) = 0;
    // Every burnt and uncertain unit of the lot, in unit order.
    virtual PoolResult Export(const std::string& lot, std::vector<UnitRecord>& out) = 0;
    // An operator's decision on an uncertain unit (free, burnt, retired); retired also takes a free
    // or burnt unit out of circulation for good.
    virtual PoolResult Resolve(const std::string& lot, const std::string& mac, UnitState target) = 0;

    // Stores one attempt, whole or not at all; fills its attemptNo. An attempt ID already stored
    // is kept as it was (a retried write that reached the store before).
    virtual PoolResult AddAttempt(AttemptRecord& attempt) = 0;
    // The attempts the filter takes, oldest first (newest first with filter.newest).
    virtual PoolResult Attempts(const AttemptFilter& filter, std::vector<AttemptRecord>& out) = 0;
    // Replaces the label check of a stored attempt (it comes after the attempt's end).
    virtual PoolResult SetLabelCheck(const std::string& attemptId, const std::string& labelCheck) = 0;

    // Stores the rows of a station's ports (each replaces the row of its station and port) with a
    // heartbeat of now, in one transaction; PostgreSQL announces the change on kPortsChannel.
    virtual PoolResult PutPorts(const std::vector<PortStatus>& ports) = 0;
    // Every port row, by station and port, with its heartbeat's age.
    virtual PoolResult Ports(std::vector<PortStatus>& out) = 0;
    // From now on this connection writes nothing: reads leave reservations of processes that are
    // gone as they are (a station turns them uncertain), so a read-only role can read.
    virtual void SetReadOnly() {}
    // Calls changed (on this connection's thread, from its event loop) when a station announces a
    // change; false when the store cannot announce (SQLite: its reader looks again instead).
    virtual bool WatchPorts(std::function<void()> changed) {
        (void)changed;
        return false;
    }
};

// Opens (and creates or migrates the schema of) the pool at url. A relative SQLite path is taken
// from programDir; a missing SQLite file is made only when mayCreate. PostgreSQL passwords come
// from PGPASSWORD or the user's password file, never from the URL: a URL with one is refused.
// Needs a QCoreApplication (Qt SQL loads its drivers as plug-ins).
std::unique_ptr<IIdentityPool> OpenIdentityPool(const std::string& url, const std::string& programDir,
                                                bool mayCreate, PoolResult& result);

// The pool used when a lot is named without one.
extern const char* const kDefaultPoolUrl; // "sqlite:TelvanorPool.db"
