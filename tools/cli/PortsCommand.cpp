/*
 * Turns the system's serial port list into one line per port and runs the ports command that
 * prints it to standard output. FormatPortList builds each line from whatever fields the entry
 * has. RunPortsCommand reads the arguments with an empty option table and only acts on help,
 * version and usage-error results before printing the list.
 */
#include "PortsCommand.h"

#include "OptionTable.h"
#include "StrUtil.h"

#include <cstdio>

namespace {

const char kPortsUsage[] =
    "Usage: telvanor-cli ports\n"
    "Lists the serial ports the system has, one a line: the device file (what --port takes), the\n"
    "adapter's description and manufacturer, its USB ID (vendor:product) and serial number where the\n"
    "system has them. Exit status: 0, 64 a usage error.\n";

const char kNoPorts[] =
    "No serial port found: check that the adapter is plugged in and that the system sees it "
    "(lsusb lists it, dmesg names its port, such as ttyUSB0).\n";

} // namespace

// Each line is the port's location, or its name when location is empty, then two spaces and the
// non-empty parts joined by ", ". For example, description "Adapter", vendor 0x1a and product 0x7
// give "<port>  Adapter, USB ID 001a:0007".
std::string FormatPortList(const std::vector<tagSerialPortEntry>& ports) {
    if (ports.empty())
        return kNoPorts;
    std::string text;
    for (const tagSerialPortEntry& port : ports) {
        std::vector<std::string> parts;
        if (!port.description.empty())
            parts.push_back(port.description);
        if (!port.manufacturer.empty())
            parts.push_back(port.manufacturer);
        // A product ID without a vendor ID is never printed; a vendor ID alone prints as "USB
        // vendor".
        if (port.vendorId && port.productId)
            parts.push_back(
                tv::Format("USB ID %04x:%04x", unsigned(*port.vendorId), unsigned(*port.productId)));
        else if (port.vendorId)
            parts.push_back(tv::Format("USB vendor %04x", unsigned(*port.vendorId)));
        if (!port.serialNumber.empty())
            parts.push_back("serial number " + port.serialNumber);
        // This keeps the text after the two spaces from being empty.
        if (parts.empty())
            parts.push_back("no description from the system");
        text += port.location.empty() ? port.name : port.location;
        text += "  ";
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i == 0 ? "" : ", ") + parts[i];
        text += '\n';
    }
    return text;
}

int RunPortsCommand(int argc, char** argv) {
    // Options are read from index 2 because argv[1] is the command word.
    const tagOptionsRead read = ReadOptions({}, ArgumentList(argc, argv), 2);
    if (read.result == OptionsRead::Help) {
        std::fputs(kPortsUsage, stdout);
        return 0;
    }
    if (read.result == OptionsRead::Version)
        return ShowVersion("telvanor-cli");
    if (read.result == OptionsRead::UsageError)
        return UsageError("telvanor-cli ports", read.error);
    std::fputs(FormatPortList(ListSerialPorts()).c_str(), stdout);
    return 0;
}
