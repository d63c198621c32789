/*
 * Builds shared host controllers and assigns each disk to one of them in contiguous runs.
 */
#include "platform/sim/disk/host_controllers.h"

#include <algorithm>

namespace viduza::platform::sim {

SimBusLayout SpreadOverHostControllers(std::size_t controllers, std::size_t disks,
                                       std::uint32_t megabytesPerSecond) {
  SimBusLayout layout;
  controllers = std::clamp<std::size_t>(controllers, 1, kMaxHostControllers);
  for (std::size_t c = 0; c < controllers; ++c) {
    layout.controllers.push_back(std::make_shared<SimHostController>(megabytesPerSecond));
  }
  // d x controllers / disks rounds down: 18 disks on 2 controllers put disks 0-8 on controller 0
  // and 9-17 on controller 1. With no disks the loop never divides.
  for (std::size_t d = 0; d < disks; ++d) layout.controllerOfDisk.push_back(d * controllers / disks);
  return layout;
}

}  // namespace viduza::platform::sim
