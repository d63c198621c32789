#pragma once
// Volume notifications: the host tells registered sinks when volumes arrive
// and when they have been removed, with one bit per drive letter in a unit
// mask (bit 0 = A:, bit 4 = E:; a notification may carry several letters).
//
// A sink is called on the thread that caused the change (the thread that
// plugged or pulled a disk, or a worker whose command found its disk gone),
// never with a host lock held. A core that handles notifications on its main
// thread registers a VolumeNotificationQueue and pumps it there.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace viduza::platform {

// The device-change codes of the two notifications.
enum class VolumeEventKind : std::uint32_t {
  Arrival = 0x8000,         // DBT_DEVICEARRIVAL
  RemoveComplete = 0x8004,  // DBT_DEVICEREMOVECOMPLETE
};

// Broadcast device type of a volume record (DBT_DEVTYP_VOLUME).
inline constexpr std::uint32_t kDeviceTypeVolume = 2;

struct VolumeEvent {
  VolumeEventKind kind = VolumeEventKind::Arrival;
  std::uint32_t deviceType = kDeviceTypeVolume;
  std::uint32_t unitMask = 0;
  std::uint16_t flags = 0;  // 1 = media change, 2 = network volume
};

class IVolumeNotificationSink {
 public:
  virtual ~IVolumeNotificationSink() = default;
  virtual void OnVolumeEvent(const VolumeEvent& event) = 0;
};

using NotificationRegistration = std::uint64_t;  // 0 = none

class IHostNotifications {
 public:
  virtual ~IHostNotifications() = default;
  // Registers a sink, which must stay alive until it is unregistered.
  // Returns 0 when the sink is null.
  virtual NotificationRegistration RegisterForDeviceChanges(IVolumeNotificationSink* sink) = 0;
  // Unknown or 0 registrations are ignored. After it returns, the sink is no
  // longer called.
  virtual void UnregisterForDeviceChanges(NotificationRegistration registration) = 0;
};

// A sink that keeps the notifications in order until the owning thread
// pumps them. Safe to post to from any thread.
class VolumeNotificationQueue final : public IVolumeNotificationSink {
 public:
  void OnVolumeEvent(const VolumeEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }

  // Hands every queued notification to handler, oldest first, on the calling
  // thread; notifications posted meanwhile are handed too. Returns how many.
  std::size_t Pump(const std::function<void(const VolumeEvent&)>& handler) {
    std::size_t count = 0;
    for (;;) {
      VolumeEvent event;
      {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return count;
        event = events_.front();
        events_.pop_front();
      }
      handler(event);
      ++count;
    }
  }

  std::size_t Pending() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<VolumeEvent> events_;
};

}  // namespace viduza::platform
