#pragma once
// The SCSI side of a simulated disk's mass-storage face: what a real disk's
// firmware does around its command set when a host's storage stack drives
// it. It keeps each unit's sense for REQUEST SENSE (fixed format), reports
// a medium change as UNIT ATTENTION once, answers the few commands a
// kernel's disk and CD-ROM drivers send that the controller leaves to its
// USB side (START STOP UNIT, SYNCHRONIZE CACHE, MODE SENSE(10), and for a
// CD-ROM unit READ TOC/PMA/ATIP and GET CONFIGURATION), trims replies to
// what the host asked for, and hands every other command, vendor ones
// included, to the disk as the tool's pass-through does.
//
// Thread safety: Execute runs on one thread at a time (the transport's);
// the media-change listener may fire from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim::usb {

inline constexpr ScsiSense kSensePowerOnReset{0x06, 0x29, 0x00};

struct ScsiOutcome {
  enum class Status : std::uint8_t { Good, CheckCondition, DeviceGone };
  Status status = Status::Good;
  // Data-in: how many bytes of the buffer carry the reply. Data-out: how
  // many bytes the command took.
  std::size_t length = 0;
};

class ScsiFront {
 public:
  static constexpr std::size_t kMaxUnits = 8;

  explicit ScsiFront(ISimUsbDisk& disk);
  ~ScsiFront();
  ScsiFront(const ScsiFront&) = delete;
  ScsiFront& operator=(const ScsiFront&) = delete;

  // After the disk's power-on: the units it presents (their count and kinds
  // are fixed until the next power-on). Clears sense and pending attentions.
  void Attach(const std::vector<SimUnitInfo>& units);
  std::size_t UnitCount() const { return units_.size(); }

  ScsiOutcome Execute(std::uint8_t lun, std::span<const std::uint8_t> cdb, bool dataIn, std::span<std::uint8_t> data);

  // The sense REQUEST SENSE would report for the unit now.
  ScsiSense Sense(std::uint8_t lun) const;

 private:
  ScsiOutcome Fail(std::uint8_t lun, ScsiSense sense);
  ScsiOutcome Good(std::size_t length);
  ScsiOutcome RequestSense(std::uint8_t lun, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data);
  ScsiOutcome ToDisk(std::uint8_t lun, std::span<const std::uint8_t> cdb, bool dataIn, std::span<std::uint8_t> data);
  ScsiOutcome ModeSense10(std::uint8_t lun, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data);
  ScsiOutcome ReadToc(std::uint8_t lun, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data);
  ScsiOutcome GetConfiguration(std::uint8_t lun, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data);
  bool IsCdRom(std::uint8_t lun) const;

  ISimUsbDisk& disk_;
  std::vector<SimUnitInfo> units_;
  std::array<ScsiSense, kMaxUnits> sense_{};
  std::atomic<std::uint32_t> attention_{0};  // bit per unit: a medium change not yet reported
};

}  // namespace viduza::platform::sim::usb
