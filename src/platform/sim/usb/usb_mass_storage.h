#pragma once
// A simulated disk as a USB mass-storage device: its descriptors, the
// default control pipe's standard and class requests (Get Max LUN,
// Bulk-Only Mass Storage Reset) and the bulk-only transport over its two
// bulk endpoints (command block wrapper, data, status wrapper), with the
// halts and the reset recovery the transport prescribes. One logical unit
// per unit the disk presents; the commands go through ScsiFront.
//
// Plugging powers the disk on and takes its identity and units for the
// time it stays plugged; unplugging powers it off (a disk with a
// persistence folder saves itself then).
//
// Thread safety: one thread drives a device (the connection serving it).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/sim_usb_disk.h"
#include "platform/sim/usb/bulk_only.h"
#include "platform/sim/usb/scsi_front.h"

namespace viduza::platform::sim::usb {

struct UsbSetup {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// What a transfer did: stalled, or completed with `data` (IN) or having
// taken `accepted` bytes (OUT).
struct UsbTransfer {
  bool stalled = false;
  std::vector<std::uint8_t> data;
  std::size_t accepted = 0;
};

class UsbMassStorage {
 public:
  explicit UsbMassStorage(ISimUsbDisk& disk);
  ~UsbMassStorage();
  UsbMassStorage(const UsbMassStorage&) = delete;
  UsbMassStorage& operator=(const UsbMassStorage&) = delete;

  void Plug();
  void Unplug();
  bool Plugged() const { return plugged_; }
  const SimUsbIdentity& Identity() const { return identity_; }
  std::size_t UnitCount() const { return scsi_.UnitCount(); }

  // A port reset: the transport starts over and the endpoints are clear.
  void BusReset();

  UsbTransfer Control(const UsbSetup& setup, std::span<const std::uint8_t> out = {});
  UsbTransfer BulkOut(std::span<const std::uint8_t> data);
  UsbTransfer BulkIn(std::size_t length);

  bool Halted(std::uint8_t endpoint) const;
  // Why the last transfer stalled, for the log.
  const std::string& LastProblem() const { return problem_; }
  const ScsiFront& Scsi() const { return scsi_; }

 private:
  enum class Phase : std::uint8_t { Command, DataOut, DataIn, Status };

  UsbTransfer Stall(std::string why);
  UsbTransfer StandardRequest(const UsbSetup& setup);
  void RunCommand();
  void FinishCommand(const ScsiOutcome& outcome, std::size_t transferred);

  ISimUsbDisk& disk_;
  ScsiFront scsi_;
  bool plugged_ = false;
  SimUsbIdentity identity_;
  std::uint8_t configuration_ = 0;

  Phase phase_ = Phase::Command;
  CommandBlockWrapper cbw_;
  std::vector<std::uint8_t> buffer_;  // the data phase's bytes
  std::size_t dataLength_ = 0;        // data-in: bytes of buffer_ to send
  std::size_t sent_ = 0;              // data-in: bytes sent so far
  bool stallData_ = false;            // data-in: the command failed, the pipe stalls
  std::array<std::uint8_t, kCswLength> csw_{};
  bool inHalted_ = false;
  bool outHalted_ = false;
  bool needsResetRecovery_ = false;  // an invalid CBW came: halts stay until the class reset
  std::string problem_;
};

}  // namespace viduza::platform::sim::usb
