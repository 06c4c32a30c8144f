// telvanor-cli ports: the serial ports the system lists, one a line, with the adapter behind each.
#pragma once

#include "SerialPortList.h"

#include <string>
#include <vector>

// The listing: per port its device file, then the description and manufacturer, the USB ID
// (vendor:product, as lsusb shows it) and the serial number where the system has them; with no
// port, one line that says so and what to check. Every line ends with '\n'.
std::string FormatPortList(const std::vector<tagSerialPortEntry>& ports);

// The command: `ports` (argv[1] is the command). 0, 64 on a usage error.
int RunPortsCommand(int argc, char** argv);
