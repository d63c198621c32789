#include "platform/sim/disk/sim_timing.h"

#include <algorithm>
#include <thread>

namespace viduza::platform::sim {

SimHostController::Slot SimHostController::Transfer(std::uint64_t bytes, double speedFactor, bool sleep) {
  using namespace std::chrono;
  const double factor = speedFactor > 0 ? speedFactor : 1.0;
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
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
  const double waitedUs = duration<double, std::micro>(start - now).count() * factor;
  return {static_cast<std::uint64_t>(waitedUs), busyUs};
}

}  // namespace viduza::platform::sim
