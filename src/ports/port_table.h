#pragma once
// The port table: 24 slots of a port record and a device block, addressed by
// port number. Only ports 0 to 17 are served; slots 18 to 23 exist, stay zero
// and are never bound to a disk.

#include <array>
#include <atomic>
#include <cstdint>

#include "device/port_device.h"
#include "ports/port_record.h"

namespace viduza::ports {

inline constexpr int kPortSlotCount = 24;
inline constexpr int kUsedPortCount = 18;

// Controller revision before any disk has arrived.
inline constexpr std::uint8_t kNoControllerRevision = 0xFF;

class TPortTable {
 public:
  TPortTable() = default;
  TPortTable(const TPortTable&) = delete;
  TPortTable& operator=(const TPortTable&) = delete;

  // True for the ports that are served (0..17).
  static bool IsUsedPort(int port) { return port >= 0 && port < kUsedPortCount; }
  // True for every slot (0..23).
  static bool IsPortSlot(int port) { return port >= 0 && port < kPortSlotCount; }

  // The record and the device block of a slot. A port number outside
  // 0..23 is a programming error and stops the program.
  TPortRecord& RecordByPort(int port);
  const TPortRecord& RecordByPort(int port) const;
  device::TPortDevice& DeviceByPort(int port);
  const device::TPortDevice& DeviceByPort(int port) const;

  // Zeroes the records of ports 0..17 (no handle, nothing bound), as when
  // the program starts serving disks. Device blocks and slots 18..23 are
  // left as they are.
  void ResetUsedRecords();

  // The revision byte of the controller of the last disk that arrived.
  // Written on arrival, read by workers, hence atomic.
  std::uint8_t ControllerRevision() const { return controllerRevision_.load(); }
  void SetControllerRevision(std::uint8_t revision) { controllerRevision_.store(revision); }

 private:
  std::array<TPortRecord, kPortSlotCount> records_{};
  std::array<device::TPortDevice, kPortSlotCount> devices_{};
  std::atomic<std::uint8_t> controllerRevision_{kNoControllerRevision};
};

}  // namespace viduza::ports
