/*
 * Schedules transfers on a shared simulated bus. Reserve turns bytes into busy microseconds at the
 * controller's rate and, under the mutex, queues them after the last reservation; Transfer does
 * the same starting from now and can sleep until the transfer ends.
 */
#include "platform/sim/disk/sim_timing.h"

#include <algorithm>
#include <thread>

namespace viduza::platform::sim {

SimHostController::Slot SimHostController::Reserve(std::uint64_t bytes, double speedFactor,
                                                   std::chrono::steady_clock::time_point readyAt) {
  using namespace std::chrono;
  const double factor = speedFactor > 0 ? speedFactor : 1.0;
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  // For example, 65536 bytes at 30 bytes/µs give 2184 µs (integer division); with a speed factor
  // of 2 the wall-clock reservation is 1092 µs.
  const std::uint64_t busyUs = bytes / rate_;
  const auto wall =
      duration_cast<steady_clock::duration>(duration<double, std::micro>(static_cast<double>(busyUs) / factor));
  steady_clock::time_point start;
  {
    std::lock_guard lock(mutex_);
    start = std::max(readyAt, busFreeAt_);
    busFreeAt_ = start + wall;
  }
  // The wall-clock wait is scaled back up by the factor, so waitedUs is in simulated microseconds
  // like busUs.
  const double waitedUs = duration<double, std::micro>(start - readyAt).count() * factor;
  return {static_cast<std::uint64_t>(waitedUs), busyUs, start, start + wall};
}

SimHostController::Slot SimHostController::Transfer(std::uint64_t bytes, double speedFactor, bool sleep) {
  const Slot slot = Reserve(bytes, speedFactor, std::chrono::steady_clock::now());
  if (sleep) std::this_thread::sleep_until(slot.endsAt);
  return slot;
}

}  // namespace viduza::platform::sim
