#pragma once
// Timing of simulated disks. In instant mode a command returns at once and
// only counts the time the disk would have been busy; in realistic mode the
// command also takes that time (divided by the speed factor) on the wall
// clock. A SimHostController shared by several disks gives their USB
// transfers one bus of limited bandwidth, as the ports of one host controller
// share it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace viduza::platform::sim {

enum class SimTimingMode : std::uint8_t { Instant, Realistic };

class SimHostController {
 public:
  explicit SimHostController(std::uint32_t megabytesPerSecond) : rate_(megabytesPerSecond == 0 ? 1 : megabytesPerSecond) {}

  // Reserves the bus for `bytes` and returns when the transfer is over (in
  // realistic mode). Returns the simulated microseconds the transfer waited
  // for and used the bus.
  std::uint64_t Transfer(std::uint64_t bytes, double speedFactor, bool sleep);

 private:
  std::mutex mutex_;
  std::uint32_t rate_;  // bytes per microsecond
  std::chrono::steady_clock::time_point busFreeAt_{};
};

struct SimTimingOptions {
  SimTimingMode mode = SimTimingMode::Instant;
  double speedFactor = 1.0;  // realistic mode: wall time = simulated time / speedFactor
  std::shared_ptr<SimHostController> hostController;  // optional shared bus
};

}  // namespace viduza::platform::sim
