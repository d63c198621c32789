#pragma once
// The disk capacity the zone bar shows its sizes in: that of the disk on
// port 0, from its chip count, its channel mode and its flash type's
// geometry. It only reads the port's record.

#include <cstdint>
#include <optional>

#include "ports/port_record.h"
#include "settings/settings_image.h"

namespace viduza::app {

// Sectors: chips × pages per block × sectors per page (doubled on a double
// channel) × blocks per chip; nullopt when the port's flash type is not in
// the list.
std::optional<std::uint64_t> ZoneBarCapacity(const ports::TPortRecord& record, const settings::TSettingsImage& image);

}  // namespace viduza::app
