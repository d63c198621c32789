#pragma once
// The built-in default settings of the simulated disks: a settings image
// whose flash types describe the catalogue's parts and whose code types hold
// ROM code images of the simulated controller, sealed with their check words.
// Made in memory from the catalogue alone; no file from outside is read.
//
// Code types: 0 identification (8 sectors, sealed both as 6-sector NAND code
// and as 8-sector NOR code, so either download length is accepted), then a
// scan and a production code per flash family, and 14 the code of the test
// scan level. Flash type i is catalogue model i.

#include <cstdint>
#include <string>

#include "platform/sim/disk/sim_disk_model.h"
#include "settings/settings_image.h"

namespace viduza::platform::sim {

struct SimCodeChoice {
  std::uint8_t scanCode = 1;
  std::uint8_t productionCode = 2;
};

// The code types the default settings give a model's flash type.
SimCodeChoice SimCodeTypesFor(const SimDiskModel& model);

// Fills `record` (a flash type) for the model.
void FillSimFlashType(settings::TFlashType record, const SimDiskModel& model);

settings::TSettingsImage BuildSimSettingsImage();

}  // namespace viduza::platform::sim
