// telvanor-cli trace MAC|ID and telvanor-cli report: the attempts a store keeps, read back.
#pragma once

#include <string>

// argv[1] is "trace" or "report". Exit status: 0 done, 1 the store could not be read, 64 usage.
int RunTraceCommand(int argc, char** argv);

extern const char kTraceUsage[];
