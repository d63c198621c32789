#pragma once
// Timing of simulated disks. In instant mode a command returns at once and
// only counts the time the disk would have been busy; in realistic mode the
// command also takes that time (divided by the speed factor) on the wall
// clock. A SimHostController shared by several disks gives their USB
// transfers one bus of limited bandwidth, as the ports of one host controller
// share it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace viduza::platform::sim {

enum class SimTimingMode : std::uint8_t { Instant, Realistic };

class SimHostController {
 public:
  explicit SimHostController(std::uint32_t megabytesPerSecond) : rate_(megabytesPerSecond == 0 ? 1 : megabytesPerSecond) {}

  // A transfer's simulated time on the bus: first waiting for the transfers
  // before it, then carrying its own bytes at the controller's rate.
  struct Slot {
    std::uint64_t waitedUs = 0;
    std::uint64_t busUs = 0;
    std::chrono::steady_clock::time_point startsAt{};  // on the wall clock
    std::chrono::steady_clock::time_point endsAt{};
  };

  // Realistic timing: reserves the bus for `bytes` after the transfers
  // reserved before, for a disk ready to send from `readyAt` on the wall
  // clock. The caller takes the time until `endsAt` (a disk adds it to the
  // time it owes, so that short transfers do not each cost a sleep).
  Slot Reserve(std::uint64_t bytes, double speedFactor, std::chrono::steady_clock::time_point readyAt);
  // As Reserve from now; with `sleep`, returns when the transfer is over.
  Slot Transfer(std::uint64_t bytes, double speedFactor, bool sleep);
  // Instant timing: the bytes are counted; the bus is not scheduled.
  void Count(std::uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }

  std::uint32_t MegabytesPerSecond() const { return rate_; }
  // The bytes carried so far, and the simulated time they take at the
  // controller's rate.
  std::uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  std::uint64_t BusMicros() const { return Bytes() / rate_; }

 private:
  std::mutex mutex_;
  std::uint32_t rate_;  // bytes per microsecond
  std::chrono::steady_clock::time_point busFreeAt_{};
  std::atomic<std::uint64_t> bytes_{0};
};

struct SimTimingOptions {
  SimTimingMode mode = SimTimingMode::Instant;
  double speedFactor = 1.0;  // realistic mode: wall time = simulated time / speedFactor
  std::shared_ptr<SimHostController> hostController;  // optional shared bus
};

}  // namespace viduza::platform::sim
