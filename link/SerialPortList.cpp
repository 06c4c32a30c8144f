/*
 * Asks Qt for the ports the system lists at this moment and copies each port's names and adapter
 * details into plain strings in the local 8-bit encoding, so callers need no Qt types; the result
 * is sorted by port name.
 */
#include "SerialPortList.h"

#include <QSerialPortInfo>

#include <algorithm>

std::vector<tagSerialPortEntry> ListSerialPorts() {
    std::vector<tagSerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        tagSerialPortEntry entry;
        entry.name = info.portName().toLocal8Bit().toStdString();
        entry.location = info.systemLocation().toLocal8Bit().toStdString();
        entry.description = info.description().toLocal8Bit().toStdString();
        entry.manufacturer = info.manufacturer().toLocal8Bit().toStdString();
        // The USB identities stay empty optionals, not 0, when the adapter does not report them.
        if (info.hasVendorIdentifier())
            entry.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            entry.productId = info.productIdentifier();
        entry.serialNumber = info.serialNumber().toLocal8Bit().toStdString();
        ports.push_back(std::move(entry));
    }
    // Names compare as byte strings, so "ttyUSB10" sorts before "ttyUSB2".
    std::sort(ports.begin(), ports.end(),
              [](const tagSerialPortEntry& a, const tagSerialPortEntry& b) { return a.name < b.name; });
    return ports;
}
