// What the line's page and its API show, worked out from what the store keeps: the port rows
// stations report, the lots' counts and the attempts of the last hour. No store access here, so
// that a test can check the figures against rows it wrote itself.
#pragma once

#include "IdentityPool.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

// The API's schema version: raised when a field changes its meaning or goes away.
constexpr int kLineApiSchema = 1;
// A port failing this many boards in a row, a lot with less than this share left: an alarm.
constexpr int kAlarmFailedInRow = 3;
constexpr double kAlarmLotShare = 0.05;
constexpr std::size_t kRecentFailures = 50;

struct tagLineData {
    std::vector<PortStatus> ports;
    std::vector<LotStatus> lots;
    std::vector<AttemptRecord> lastHour; // attempts begun in the last hour, oldest first
    std::vector<AttemptRecord> failures; // the newest failed attempts, newest first
};

// A port as the API gives it: station, port, state ("offline" for a row without heartbeat),
// unit, mac, good, failed, online, last_failure and the rest; its first-pass yield from the
// attempts of the last hour on it.
QJsonObject PortJson(const PortStatus& p, const std::vector<AttemptRecord>& lastHour);
QJsonArray PortsJson(const tagLineData& data);
// The lots with their counts, the units taken per hour over the last hour and the hours left.
QJsonArray LotsJson(const tagLineData& data);
// Per station: online, its ports' counts, units in the last hour.
QJsonArray StationsJson(const tagLineData& data);
QJsonArray FailuresJson(const std::vector<AttemptRecord>& failures);
QJsonArray AlarmsJson(const tagLineData& data);
// Everything the page shows, in one object.
QJsonObject LineJson(const tagLineData& data);
