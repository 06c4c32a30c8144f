// telvanor-cli check-config: prints what the tool understood from "BurnConfig.ini" and what looks
// wrong in it (the check itself is the job's CheckConfig). `burn` prints the same warnings first.
#pragma once

#include "ConfigCheck.h"

#include <string>

// The command: `check-config [--dir DIR] [--lang en|zh]` (argv[1] is the command), in the folder
// burn uses. Prints the report; 0 without warnings, 1 with, 2 without a folder, 64 on a usage error.
int RunCheckConfig(int argc, char** argv);
