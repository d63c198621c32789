#pragma once
// A SimDiskModel as text, one "key = value" line per field, for the
// persistence folder of a disk.

#include <optional>
#include <string>

#include "platform/sim/disk/sim_disk_model.h"

namespace viduza::platform::sim {

std::string FormatSimDiskModel(const SimDiskModel& model);
// nullopt (with `error` set) on a line it does not understand.
std::optional<SimDiskModel> ParseSimDiskModel(const std::string& text, std::string* error);

}  // namespace viduza::platform::sim
