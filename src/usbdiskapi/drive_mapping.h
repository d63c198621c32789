#pragma once
// Which USB disk of the controller family a drive belongs to, read from the
// registry as the system keeps it: the device identifier (the USB instance
// identifier without its logical-unit suffix) and the logical unit number.

#include <optional>
#include <string>
#include <string_view>

#include "platform/host_registry.h"

namespace viduza::usbdiskapi {

struct MappedDrive {
  std::string deviceId;
  int unit = 0;
};

// The OS families of the mapping: 4 for the oldest systems (major version
// below 5), 5 for version 5, 6 above.
int OsFamilyOf(std::uint32_t majorVersion);

// Nothing when the drive belongs to no disk of the family (product revision
// 2.0x or 2.1x), or when the identifier found does not end in a unit number.
std::optional<MappedDrive> MapDrive(const platform::IHostRegistry& registry, int osFamily, std::string_view drive);

}  // namespace viduza::usbdiskapi
