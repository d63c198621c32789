#pragma once
// SimDisk: a simulated USB flash disk with a KDC3150 controller. It answers
// the controller's vendor commands and SCSI READ(10)/WRITE(10) as the
// firmware described in docs/sim-firmware.md does, over a sparse NAND model
// of the disk's SimDiskModel.
//
//   SimDisk disk(*FindSimDiskModel("nand-1g-2ce"));
//   disk.PowerOn();                       // plug in: reads the system area
//   auto handle = MakeSimDeviceHandle(disk);  // the tool's device handle
//   ...
//   disk.PowerOff();                      // pull: saves when a folder is set
//
// Thread safety: every public operation takes the disk's own lock, so
// commands to one disk are serialised; different disks run in parallel.
// Media-change listeners are called after the lock is released.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/disk/sim_disk_model.h"
#include "platform/sim/disk/sim_timing.h"
#include "platform/sim/disk/system_area.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

struct DiskState;

// What the firmware found at the last power-on.
struct SimPowerOnReport {
  bool mounted = false;
  MountFailure failure = MountFailure::NoInfoPage;
  std::string detail;           // human-readable reason (empty when mounted)
  std::uint32_t infoPage = 0;   // where the InfoPage was found
  std::uint64_t capacitySectors = 0;
};

// The last command the firmware refused, and why.
struct SimRefusal {
  std::uint64_t command = 0;  // number of the command since construction (1 = first)
  std::uint8_t opcode = 0;
  ScsiSense sense;
  std::string reason;
};

struct SimDiskStats {
  std::uint64_t commands = 0;
  std::uint64_t refusals = 0;
  std::uint64_t busyMicros = 0;  // simulated time the disk was busy
  std::uint64_t busWaitMicros = 0;  // of which waiting for a shared host controller's bus
  std::uint64_t bytesTransferred = 0;
  std::uint64_t bytesWritten = 0;  // of which sent by the host
  std::uint64_t pagesRead = 0;
  std::uint64_t pagesProgrammed = 0;
  std::uint64_t blocksErased = 0;
  std::size_t cellMemoryBytes = 0;  // an estimate of the memory the cells take
};

class SimDisk final : public ISimUsbDisk {
 public:
  // A new disk straight from the factory: all blocks erased, factory bad
  // blocks marked. Throws std::invalid_argument when the model is not usable.
  explicit SimDisk(SimDiskModel model, SimTimingOptions timing = {});
  ~SimDisk() override;
  SimDisk(const SimDisk&) = delete;
  SimDisk& operator=(const SimDisk&) = delete;

  // A disk saved with Save (or on power-off with a persistence folder).
  // nullptr with `error` set when the folder does not hold a saved disk.
  // Sector contents are read from the store when first needed.
  static std::unique_ptr<SimDisk> Load(const std::filesystem::path& folder, std::string* error = nullptr,
                                       SimTimingOptions timing = {});

  // ISimUsbDisk.
  void PowerOn() override;
  void PowerOff() override;
  bool IsPowered() const override;
  SimUsbIdentity Identity() const override;
  std::vector<SimUnitInfo> Units() const override;
  ScsiReply Execute(const ScsiRequest& request) override;
  void SetMediaChangeListener(MediaChangeListener listener) override;

  const SimDiskModel& Model() const;

  // Persistence: writes the cells and the block health into `folder`
  // (created if missing), their sector contents into the content store of
  // `storeFolder` (the disk's own folder when empty), which disks saved
  // with the same store folder share. The controller's memory is not kept,
  // as on a real disk. With a persistence folder set, every power-off saves
  // there. A save cut short leaves the disk as it was saved before.
  bool Save(const std::filesystem::path& folder, std::string* error = nullptr,
            const std::filesystem::path& storeFolder = {}) const;
  void SetPersistFolder(std::optional<std::filesystem::path> folder, std::filesystem::path storeFolder = {});

  void SetTiming(SimTimingOptions timing);

  // For tests and reports.
  SimPowerOnReport PowerOnReport() const;
  std::optional<SimRefusal> LastRefusal() const;
  // Why the units show no medium after the last table download (empty when
  // the table mounted the system area it names).
  std::string MountProblem() const;
  SimDiskStats Stats() const;
  // The controller's failed-block list (entries at 0xD34E, count at 0xD3F7).
  std::vector<std::uint16_t> FailedBlockList() const;
  // The blocks the flash has marked bad from the factory, and those that
  // have failed since (grown defects that came out), in chip and block order.
  std::vector<SimBlockRef> FactoryBadBlocks() const;
  std::vector<SimBlockRef> GrownBadBlocks() const;

  // Fault injection. Counts start with the next command.
  // The n-th command (1 = the next) finds the disk pulled: it and all later
  // commands fail as a gone device until the next PowerOn.
  void InjectUnplugAtCommand(std::uint64_t n);
  // The n-th command with this opcode fails with `sense` without running.
  void InjectSense(std::uint8_t opcode, ScsiSense sense, std::uint32_t n = 1);
  // The n-th command with this opcode takes longer than its time-out: the
  // host sees a timed-out request and the command has no effect.
  void InjectTimeout(std::uint8_t opcode, std::uint32_t n = 1);
  // The next `times` writes that start at the block's first sector do not
  // take, so the low-level format's marker check fails that often.
  void InjectMarkerCheckFailures(SimBlockRef block, std::uint32_t times);
  // A part that fails progressively: blocks first, first + 1, ... of the
  // chip (`blocks` of them, all good ones) each fail one marker check in
  // turn; a block is armed by its first erase after the one before it
  // failed. A low-level format that erases the whole flash before writing
  // its markers (and marks the failed block bad) so fails exactly `blocks`
  // runs in a row. `blocks` 0 ends the chain.
  void InjectMarkerCheckFailureChain(SimBlockRef first, std::uint32_t blocks);
  void ClearFaults();

 private:
  struct Fault;
  mutable std::mutex mutex_;
  std::unique_ptr<DiskState> state_;
  std::mutex listenerMutex_;
  MediaChangeListener listener_;
};

}  // namespace viduza::platform::sim
