#pragma once
// What the handles and volumes of one plugged disk share with the host:
// whether the disk is still there, how many handles are open on it, and a
// count of medium changes per logical unit. Also the link back to the host
// through which a disk that answers "gone" gets pulled.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace viduza::platform::sim {

class SimHost;

inline constexpr std::size_t kMaxUnits = 8;

struct DevicePresence {
  std::uint64_t deviceId = 0;
  std::atomic<bool> present{true};
  std::atomic<int> openHandles{0};
  std::array<std::atomic<std::uint32_t>, kMaxUnits> mediaGeneration{};

  std::uint32_t Generation(std::uint8_t lun) const {
    return lun < kMaxUnits ? mediaGeneration[lun].load() : 0;
  }
};

// Counts one open handle for as long as it lives.
class OpenHandleCount {
 public:
  explicit OpenHandleCount(DevicePresence& presence) : presence_(presence) { ++presence_.openHandles; }
  ~OpenHandleCount() { --presence_.openHandles; }
  OpenHandleCount(const OpenHandleCount&) = delete;
  OpenHandleCount& operator=(const OpenHandleCount&) = delete;

 private:
  DevicePresence& presence_;
};

// The way back from a handle to its host, which may be gone by then.
class HostLink {
 public:
  explicit HostLink(SimHost* host) : host_(host) {}
  // Tells the host that the disk of deviceId answered "gone".
  void ReportGone(std::uint64_t deviceId);
  // Called by the host as it is destroyed: waits for reports under way and
  // makes later ones do nothing.
  void Detach();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  SimHost* host_;
  int busy_ = 0;
};

}  // namespace viduza::platform::sim
