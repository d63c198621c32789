#pragma once
// A port record bound to a simulated disk as arrival and identification
// leave it: the disk's handle, its flash type's record from the settings
// image, its chips and channel wiring, and nothing produced yet.

#include <algorithm>
#include <cstddef>

#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "ports/port_record.h"
#include "settings/settings_image.h"

namespace viduza::production::testing {

inline void BindToSimDisk(ports::TPortRecord& record, platform::sim::SimDisk& disk,
                          const settings::TSettingsImage& image, std::size_t flashTypeIndex) {
  record.hDevice = platform::sim::MakeSimDeviceHandle(disk);
  const auto flash = image.FlashTypeRecord(flashTypeIndex).value();
  std::copy(flash.Bytes().begin(), flash.Bytes().end(), record.flashType.begin());
  const platform::sim::SimDiskModel& model = disk.Model();
  record.flashCount = model.chips;
  record.doubleChannel = model.RunsDoubleChannel() ? 1 : 0;
  record.dieDoubled = model.dualDie ? 1 : 0;
  record.totalBlocks = model.TotalBlocks();
  record.goodBlocks = 0;
  record.configTable.fill(0);
}

}  // namespace viduza::production::testing
