#pragma once
// SCSI commands of the host to one logical unit of a plugged disk, with the
// system error a failure gives: READ(10) and WRITE(10) in transfers of at most
// 128 sectors (the host controller's 64 KiB limit) and MODE SENSE(6) for the
// write-protect bit.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/host_errors.h"
#include "platform/sim/host/device_presence.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kMaxTransferSectors = 128;

// The system error for a command's reply (0 for success).
HostError ErrorForReply(const ScsiReply& reply);

class UnitIo {
 public:
  UnitIo(std::shared_ptr<ISimUsbDisk> disk, std::uint8_t lun, std::shared_ptr<DevicePresence> presence,
         std::shared_ptr<HostLink> link);

  HostError Read(std::uint64_t sector, std::span<std::uint8_t> data);
  HostError Write(std::uint64_t sector, std::span<const std::uint8_t> data);
  // The unit's size from READ CAPACITY(10); `fallback` when the unit does
  // not answer that command.
  HostError ReadCapacity(std::uint64_t& sectors, std::uint64_t fallback);
  // True when MODE SENSE(6) answers with the write-protect bit set; a unit
  // that does not answer it is taken as writable.
  bool WriteProtected();

  std::uint8_t Lun() const { return lun_; }
  const std::shared_ptr<DevicePresence>& Presence() const { return presence_; }

  // One command; a "gone" answer pulls the disk.
  ScsiReply Execute(const ScsiRequest& request);
  // The disk answered "gone" to a command sent past Execute: pull it.
  void NoteGone();
  ISimUsbDisk& Disk() { return *disk_; }

 private:
  std::shared_ptr<ISimUsbDisk> disk_;
  std::uint8_t lun_;
  std::shared_ptr<DevicePresence> presence_;
  std::shared_ptr<HostLink> link_;
};

}  // namespace viduza::platform::sim
