// telvanor-cli trace MAC|ID and telvanor-cli report: the attempts a store keeps, read back.
#pragma once

#include "AttemptReport.h"

#include <QJsonObject>

#include <string>

// argv[1] is "trace" or "report". Exit status: 0 done, 1 the store could not be read, 64 usage.
int RunTraceCommand(int argc, char** argv);

// The report's figures as one JSON object (report --json, the line server's /api/report).
QJsonObject ReportJson(const AttemptReport& report);
// A time given as ISO 8601 (UTC when it names no zone) as the store writes it; empty when it is none.
std::string StoreTime(const std::string& text);

extern const char kTraceUsage[];
