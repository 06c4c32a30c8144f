/*
 * Turns one tagLineData snapshot into the JSON the line's page and API serve, reading nothing but
 * the data passed in. LineJson assembles the whole object from the per-part builders: ports,
 * stations, lots, recent failures, alarms and a line-wide summary of the last hour. A port's shown
 * state, from ShownState, drives the port's "state", each station's online and running flags, and
 * which alarms are raised. Units are counted as burnt attempts in lastHour, filtered by station,
 * by lot or by neither.
 */
#include "LineSnapshot.h"

#include "AttemptReport.h"

#include <QString>

#include <map>
#include <set>

namespace {

// Takes the length from size() rather than a terminator and decodes the bytes as UTF-8.
QString J(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The bound is inclusive: a row whose age equals kPortOfflineMs still counts as online.
bool Online(const PortStatus& p) {
    return p.ageMs <= kPortOfflineMs;
}

// A stopped port is not offline: its station said goodbye.
std::string ShownState(const PortStatus& p) {
    // Checked in this order, "stopped" survives any age; any other reported state becomes
    // "offline" once the heartbeat is too old, and a fresh row keeps its reported state.
    return p.state != "stopped" && !Online(p) ? "offline" : p.state;
}

// An empty station or lot means no filter on that field, so with both empty every burnt attempt in
// the list is counted; only the outcome "burnt" counts.
int BurntInLastHour(const std::vector<AttemptRecord>& attempts, const std::string& station,
                    const std::string& lot = {}) {
    int n = 0;
    for (const AttemptRecord& a : attempts)
        if (a.outcome == "burnt" && (station.empty() || a.station == station) &&
            (lot.empty() || a.lot == lot))
            ++n;
    return n;
}

} // namespace

QJsonObject PortJson(const PortStatus& p, const std::vector<AttemptRecord>& lastHour) {
    // Only this port's own attempts go to ComputeReport, so first_pass_yield is per port; it is
    // null when the report counts no boards.
    std::vector<AttemptRecord> mine;
    for (const AttemptRecord& a : lastHour)
        if (a.station == p.station && a.port == p.port)
            mine.push_back(a);
    const AttemptReport report = ComputeReport(mine);
    // "state" is the shown state and "reported_state" the raw one, so an aged row reads "offline"
    // beside what it last said; an empty lot and a negative unit become null.
    QJsonObject o{
        {"station", J(p.station)},
        {"port", J(p.port)},
        {"state", J(ShownState(p))},
        {"reported_state", J(p.state)},
        {"percent", p.percent},
        {"lot", p.lot.empty() ? QJsonValue() : QJsonValue(J(p.lot))},
        {"unit", p.unit < 0 ? QJsonValue() : QJsonValue(qint64(p.unit))},
        {"mac", J(p.mac)},
        {"id", J(p.id)},
        {"good", p.good},
        {"failed", p.failed},
        {"failed_in_row", p.failedInRow},
        {"first_pass_yield", report.boards ? QJsonValue(report.firstPassYield) : QJsonValue()},
        {"online", Online(p)},
        {"run_started_at", J(p.runStartedAt)},
    };
    // Keyed on lastReason: a port with no reason recorded gets null rather than an object of empty
    // strings.
    o.insert("last_failure", p.lastReason.empty() ? QJsonValue()
                                                  : QJsonValue(QJsonObject{{"reason", J(p.lastReason)},
                                                                           {"message", J(p.lastMessage)},
                                                                           {"time", J(p.lastFailureAt)}}));
    return o;
}

QJsonArray PortsJson(const tagLineData& data) {
    QJsonArray a;
    for (const PortStatus& p : data.ports)
        a.append(PortJson(p, data.lastHour));
    return a;
}

QJsonArray LotsJson(const tagLineData& data) {
    QJsonArray a;
    for (const LotStatus& l : data.lots) {
        // Counts this lot's burnt attempts from every station. For example, 1200 free and 300
        // taken in the hour give hours_left 4.0.
        const int perHour = BurntInLastHour(data.lastHour, {}, l.lot.name);
        QJsonObject o{{"lot", J(l.lot.name)},
                      {"size", qint64(l.lot.size)},
                      {"free", qint64(l.free)},
                      {"reserved", qint64(l.reserved)},
                      {"burnt", qint64(l.burnt)},
                      {"uncertain", qint64(l.uncertain)},
                      {"retired", qint64(l.retired)},
                      {"units_last_hour", perHour},
                      // At the last hour's rate; none when nothing was taken.
                      {"hours_left", perHour ? QJsonValue(double(l.free) / perHour) : QJsonValue()}};
        a.append(o);
    }
    return a;
}

QJsonArray StationsJson(const tagLineData& data) {
    // std::map keeps the stations sorted by name, and that is their order in the output.
    std::map<std::string, std::vector<const PortStatus*>> byStation;
    for (const PortStatus& p : data.ports)
        byStation[p.station].push_back(&p);
    for (const AttemptRecord& a : data.lastHour)
        byStation[a.station]; // a station that burnt this hour and keeps no rows still counts
    QJsonArray out;
    for (const auto& [station, ports] : byStation) {
        int good = 0, failed = 0;
        bool offline = false, running = false;
        for (const PortStatus* p : ports) {
            good += p->good;
            failed += p->failed;
            // One offline port marks the whole station offline, and a station that is offline is
            // never reported as running. A station known only from attempts has no ports, so it
            // shows online, not running, with 0 ports.
            offline = offline || ShownState(*p) == "offline";
            running = running || ShownState(*p) != "stopped";
        }
        out.append(QJsonObject{{"station", J(station)},
                               {"online", !offline},
                               {"running", running && !offline},
                               {"ports", int(ports.size())},
                               {"good", good},
                               {"failed", failed},
                               {"units_last_hour", BurntInLastHour(data.lastHour, station)}});
    }
    return out;
}

QJsonArray FailuresJson(const std::vector<AttemptRecord>& failures) {
    QJsonArray a;
    for (const AttemptRecord& f : failures)
        a.append(QJsonObject{{"time", J(f.endedAt)},
                             {"station", J(f.station)},
                             {"port", J(f.port)},
                             {"lot", J(f.lot)},
                             {"unit", f.unit < 0 ? QJsonValue() : QJsonValue(qint64(f.unit))},
                             {"mac", J(f.mac)},
                             {"reason", J(f.outcome)},
                             {"message", J(f.message)},
                             {"attempt_id", J(f.attemptId)}});
    return a;
}

QJsonArray AlarmsJson(const tagLineData& data) {
    QJsonArray a;
    std::set<std::string> offline;
    for (const PortStatus& p : data.ports) {
        // An offline port raises only its station's alarm, never a failing_port alarm, however
        // many boards it failed in a row. The set yields one station_offline alarm per station,
        // sorted by name, after all failing-port alarms.
        if (ShownState(p) == "offline")
            offline.insert(p.station);
        else if (p.failedInRow >= kAlarmFailedInRow)
            a.append(QJsonObject{{"kind", "failing_port"},
                                 {"station", J(p.station)},
                                 {"port", J(p.port)},
                                 {"count", p.failedInRow}});
    }
    for (const std::string& station : offline)
        a.append(QJsonObject{{"kind", "station_offline"}, {"station", J(station)}});
    for (const LotStatus& l : data.lots) {
        // A lot of size 0 gets a share of 0 and is always alarmed. A lot of 1000 with 40 free has
        // 0.04 left, which is under 0.05, so it is alarmed.
        const double left = l.lot.size ? double(l.free) / double(l.lot.size) : 0;
        if (left < kAlarmLotShare)
            a.append(QJsonObject{{"kind", "lot_low"}, {"lot", J(l.lot.name)}, {"left", left}});
    }
    return a;
}

QJsonObject LineJson(const tagLineData& data) {
    // The summary covers all last-hour attempts; unlike PortJson, first_pass_yield here is given
    // even when boards is 0.
    const AttemptReport hour = ComputeReport(data.lastHour);
    return QJsonObject{{"schema", kLineApiSchema},
                       {"ports", PortsJson(data)},
                       {"stations", StationsJson(data)},
                       {"lots", LotsJson(data)},
                       {"failures", FailuresJson(data.failures)},
                       {"alarms", AlarmsJson(data)},
                       {"line", QJsonObject{{"units_last_hour", BurntInLastHour(data.lastHour, {})},
                                            {"first_pass_yield", hour.firstPassYield},
                                            {"boards_last_hour", hour.boards}}}};
}
