// telvanor-cli ports: the listing's lines from what the system reports, and the command itself.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "PortsCommand.h"

#include <gtest/gtest.h>

namespace {

struct ListCase {
    const char* name;
    std::vector<tagSerialPortEntry> ports;
    std::string text;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

tagSerialPortEntry UsbAdapter() {
    return {"ttyUSB0", "/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "Silicon Labs", 0x10c4,
            0xea60,    "0001"};
}

class PortList : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortList, OneLinePerPortWithWhatTheSystemKnows) {
    EXPECT_EQ(FormatPortList(GetParam().ports), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortList,
    ::testing::Values(
        ListCase{"UsbAdapterWithEveryField",
                 {UsbAdapter()},
                 "/dev/ttyUSB0  CP2102 USB to UART Bridge Controller, Silicon Labs, USB ID 10c4:ea60, serial "
                 "number 0001\n"},
        // A built-in port has no USB data; one without even a description still gets its line.
        ListCase{"WithoutUsbData",
                 {UsbAdapter(),
                  {"ttyS0", "/dev/ttyS0", "16550A UART", "", {}, {}, ""},
                  {"ttyS1", "/dev/ttyS1", "", "", {}, {}, ""}},
                 "/dev/ttyUSB0  CP2102 USB to UART Bridge Controller, Silicon Labs, USB ID 10c4:ea60, serial "
                 "number 0001\n/dev/ttyS0  16550A UART\n/dev/ttyS1  no description from the system\n"},
        ListCase{
            "None",
            {},
            "No serial port found: check that the adapter is plugged in and that the system sees it (lsusb "
            "lists it, dmesg names its port, such as ttyUSB0).\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever this machine has: one line per port or the one line for none, exit 0.
TEST(PortsCommand, ListsThePortsAndExits0) {
    CTempDir dir;
    const CliResult r = RunCliCommand(dir, {"ports"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, FormatPortList(ListSerialPorts()));
    EXPECT_EQ(RunCliCommand(dir, {"ports", "--bogus"}).exit, 64);
}

} // namespace
