#pragma once
// The USB host controllers of a simulated station. A station's disks hang
// on hubs behind one or two USB 2.0 host controllers, and the disks of one
// controller share its bandwidth: with realistic timing each transfer takes
// its turn on its controller's bus as well as its disk's own time.
//
//   SimBusLayout bus = SpreadOverHostControllers(2, 18);
//   timing.hostController = bus.controllers[bus.controllerOfDisk[i]];

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/disk/sim_timing.h"

namespace viduza::platform::sim {

// The bulk payload one USB 2.0 high-speed host controller carries, in
// MB/s (10^6 bytes), shared by every mass-storage disk behind it: the bus
// signals at 480 Mbit/s, and framing, the command and status phases of
// each transfer and the hubs' split of the microframes leave about 36.
inline constexpr std::uint32_t kUsb2ControllerMBps = 36;

inline constexpr std::size_t kMaxHostControllers = 18;

struct SimBusLayout {
  std::vector<std::shared_ptr<SimHostController>> controllers;
  std::vector<std::size_t> controllerOfDisk;  // by disk number
};

// `controllers` controllers (1..kMaxHostControllers) of `megabytesPerSecond`
// each, with `disks` disks spread over them as a hub chain spreads its
// ports: the first share on controller 0, the next on controller 1, ...
SimBusLayout SpreadOverHostControllers(std::size_t controllers, std::size_t disks,
                                       std::uint32_t megabytesPerSecond = kUsb2ControllerMBps);

}  // namespace viduza::platform::sim
