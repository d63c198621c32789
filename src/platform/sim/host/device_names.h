#pragma once
// How the simulated host names a USB storage unit: the system's names
// (platform/storage_names.h) from the simulated unit's INQUIRY data.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host_storage.h"
#include "platform/sim/sim_usb_disk.h"
#include "platform/storage_names.h"

namespace viduza::platform::sim {

// The INQUIRY texts of a unit: vendor (bytes 8..15), product (16..31) and
// revision (32..35), as the device gives them.
struct InquiryTexts {
  std::string vendor;
  std::string product;
  std::string revision;
};
InquiryTexts ReadInquiryTexts(const std::array<std::uint8_t, 36>& inquiry);

// The interface class of a unit by its peripheral type (5 = CD-ROM).
DeviceInterfaceClass UnitClass(const SimUnitInfo& unit);

// The enumerator key of a unit. The revision is the INQUIRY one, or
// fallbackRevision when the unit's INQUIRY data carries none.
std::string EnumeratorKeyName(const SimUnitInfo& unit, std::string_view fallbackRevision);

// The instance text the system makes up for a disk in this port.
std::string PortInstanceBase(std::size_t port);

}  // namespace viduza::platform::sim
