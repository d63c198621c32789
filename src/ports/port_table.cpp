/*
 * Gives checked access to the 24 port slots by number and resets the served records; a port number
 * out of range is reported on stderr and ends the program.
 */
#include "ports/port_table.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace viduza::ports {
namespace {

std::size_t CheckedSlot(int port) {
  if (!TPortTable::IsPortSlot(port)) {
    std::fprintf(stderr, "port number %d is outside the port table\n", port);
    std::abort();
  }
  // The range check above means the conversion to an index cannot wrap.
  return static_cast<std::size_t>(port);
}

}  // namespace

TPortRecord& TPortTable::RecordByPort(int port) { return records_[CheckedSlot(port)]; }

const TPortRecord& TPortTable::RecordByPort(int port) const { return records_[CheckedSlot(port)]; }

device::TPortDevice& TPortTable::DeviceByPort(int port) { return devices_[CheckedSlot(port)]; }

const device::TPortDevice& TPortTable::DeviceByPort(int port) const { return devices_[CheckedSlot(port)]; }

void TPortTable::ResetUsedRecords() {
  for (int port = 0; port < kUsedPortCount; ++port) {
    RecordByPort(port).Reset();
  }
}

}  // namespace viduza::ports
