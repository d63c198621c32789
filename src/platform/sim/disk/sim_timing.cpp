#include "platform/sim/disk/sim_timing.h"

#include <algorithm>
#include <thread>

namespace viduza::platform::sim {

std::uint64_t SimHostController::Transfer(std::uint64_t bytes, double speedFactor, bool sleep) {
  using namespace std::chrono;
  const double factor = speedFactor > 0 ? speedFactor : 1.0;
  const std::uint64_t busyUs = bytes / rate_;
  const auto wall =
      duration_cast<steady_clock::duration>(duration<double, std::micro>(static_cast<double>(busyUs) / factor));
  const steady_clock::time_point now = steady_clock::now();
  steady_clock::time_point start;
  {
    std::lock_guard lock(mutex_);
    start = std::max(now, busFreeAt_);
    busFreeAt_ = start + wall;
  }
  if (sleep) std::this_thread::sleep_until(start + wall);
  // Simulated time: the wait for the bus plus the transfer itself.
  const double waitedUs = duration<double, std::micro>(start - now).count() * factor;
  return busyUs + static_cast<std::uint64_t>(waitedUs);
}

}  // namespace viduza::platform::sim
