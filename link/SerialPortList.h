// The serial ports the system lists, with what identifies the adapter behind each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct tagSerialPortEntry {
    std::string name;         // what --port takes: ttyUSB0, COM3
    std::string location;     // the device file: /dev/ttyUSB0, \\.\COM3
    std::string description;  // the adapter's own words, where the system has them
    std::string manufacturer; // likewise
    // The USB identity, for a port on a USB adapter that reports it.
    std::optional<std::uint16_t> vendorId, productId;
    std::string serialNumber;
};

// Sorted by name.
std::vector<tagSerialPortEntry> ListSerialPorts();
