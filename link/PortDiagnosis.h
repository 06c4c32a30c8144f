// Why a serial port could not be opened, in words an operator can act on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The device file a port name stands for: the name itself when it holds a path, else under /dev
// (on Windows the name as it is).
std::string PortDevicePath(const std::string& name);

// The first two of ports that name one device, by their indexes: the same device (through a link,
// or a path spelt another way) where the device files exist, else the same path once cleaned.
// Nothing when every name is a port of its own.
std::optional<std::pair<std::size_t, std::size_t>> SamePortNames(const std::vector<std::string>& ports);

// What a port's device file showed when it was looked at (stat, then access for reading and
// writing), without opening it: opening a real adapter toggles its lines.
struct tagPortFile {
    std::string path;
    int statError = 0;            // errno of stat; 0: the file is there
    int accessError = 0;          // errno of the read-and-write check; 0: this user may open it
    unsigned mode = 0;            // st_mode
    std::string owner{}, group{}; // names (the numbers where the system has no name)
    bool rootGroup = false;       // the group is root's (gid 0): no group an operator should join
};
tagPortFile InspectPortFile(const std::string& name);
// A mode as ls shows it: "crw-rw----" for a character device its owner and group may use.
std::string FileModeText(unsigned mode);

// Why a port could not be opened: the status line with the system's reason (and, for a device the
// user may not open, its owner, group and mode), and the advice alone, for the message beside it.
struct tagPortOpenCause {
    std::string line;   // empty when there is nothing to say
    std::string advice; // what to do: list the ports, join the group, change the mode; may be empty
};

// From what the device file showed; portErrorText is the port's own account, used when the device
// itself shows nothing wrong. A missing device points to `telvanor-cli ports`; a denied one names
// its owner, group and mode and how to get access through them.
tagPortOpenCause DescribePortOpenFailure(const tagPortFile& file, const std::string& portErrorText);

// The two above for the port name (on Windows only the port's own account).
tagPortOpenCause PortOpenCause(const std::string& name, const std::string& portErrorText);
