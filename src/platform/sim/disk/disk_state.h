#pragma once
// Internal state of one SimDisk and the firmware's command handlers. Only the
// disk's own sources include this; the disk's lock is held around every call.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/disk/block_health.h"
#include "platform/sim/disk/config_table.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/system_area.h"
#include "platform/sim/flash/flash_array.h"

namespace viduza::platform::sim {

// Controller memory addresses of the production code's failed-block list.
inline constexpr std::uint16_t kFailedListCount = 0xD3F7;
inline constexpr std::uint16_t kFailedListEntries = 0xD34E;
inline constexpr std::size_t kFailedListCapacity = (kFailedListCount - kFailedListEntries) / 2;

inline constexpr ScsiSense kSenseInvalidFieldInParameters{0x05, 0x26, 0x00};

// Work a command did, for the timing.
struct CommandCost {
  std::uint64_t bytes = 0;
  std::uint64_t pagesRead = 0;
  std::uint64_t pagesProgrammed = 0;
  std::uint64_t blocksErased = 0;
};

// One command being executed.
struct CommandContext {
  const ScsiRequest& request;
  CommandCost cost;
  std::string refusal;                 // why the command was refused (set with the sense)
  std::vector<std::uint8_t> changed;   // units whose medium changed
  std::uint8_t Cdb(std::size_t i) const { return request.cdb[i]; }
  std::size_t Length() const { return request.data.size(); }
};

// A zone as the held table describes it.
struct ZoneView {
  bool exists = false;
  std::uint64_t start = 0;
  std::uint64_t sectors = 0;
  std::uint8_t diskType = 0x80;
  bool readProtected = false;
  bool writeProtected = false;
};

struct UnitSnapshot {
  std::uint64_t sectors = 0;
  std::uint64_t start = 0;
  std::uint8_t diskType = 0;
  std::uint8_t protections = 0;
  friend bool operator==(const UnitSnapshot&, const UnitSnapshot&) = default;
};

struct PendingFault {
  enum class Kind : std::uint8_t { Sense, Timeout } kind = Kind::Sense;
  std::uint8_t opcode = 0;
  std::uint32_t remaining = 1;
  ScsiSense sense;
};

struct IdReadKey {
  std::uint8_t chip = 0;
  std::uint8_t mode = 0;
  std::uint8_t selector5 = 0;
  std::uint8_t selector6 = 0;
  std::uint8_t length = 0;
  friend bool operator==(const IdReadKey&, const IdReadKey&) = default;
};

struct DiskState {
  DiskState(SimDiskModel m, SimTimingOptions t);

  SimDiskModel model;
  flash::SimFlashArray cells;
  BlockHealth health;
  SimTimingOptions timing;
  // Realistic timing: busy time not yet slept off.
  std::chrono::nanoseconds sleepOwed{0};
  std::optional<std::filesystem::path> persistFolder;

  // Controller (lost at power-off).
  bool powered = false;
  bool haveTable = false;
  ConfigTable held{};
  bool tableFromFlash = false;          // the held table came from the system area at power-on
  std::optional<MountedLayout> mount;   // logical layout, when the held table names a valid system area
  std::string mountProblem;
  std::array<std::vector<std::uint8_t>, 2> codeSlots;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(65536, 0);
  std::uint8_t unitCount = 1;
  std::array<std::optional<std::uint8_t>, 3> unitZoneOverride;
  SimUsbIdentity identity;
  std::optional<IdReadKey> lastIdRead;
  SimPowerOnReport powerOn;

  // Bookkeeping.
  SimDiskStats stats;
  std::optional<SimRefusal> lastRefusal;
  std::uint64_t unplugCountdown = 0;
  std::vector<PendingFault> faults;

  // Power.
  void DoPowerOn();
  void DoPowerOff();

  // Presentation.
  ZoneView Zone(std::uint8_t zone) const;
  std::optional<std::uint8_t> UnitZone(std::uint8_t unit) const;
  bool LogicalReady() const { return mount.has_value() && !codeSlots[1].empty(); }
  UnitSnapshot Snapshot(std::uint8_t unit) const;
  std::vector<UnitSnapshot> Snapshots() const;
  SimUnitInfo UnitInfo(std::uint8_t unit) const;
  void NoteChanges(const std::vector<UnitSnapshot>& before, CommandContext& ctx) const;

  // Flash access preconditions; empty when the controller can drive the flash.
  std::string FlashReadyProblem() const;
  std::string ChipProblem(std::uint8_t chip) const;

  // Command handlers: return the sense (kSenseGood on success); a refusal
  // also sets ctx.refusal.
  ScsiSense Dispatch(CommandContext& ctx);
  ScsiSense ReadRaw(CommandContext& ctx);
  ScsiSense WriteRaw(CommandContext& ctx);
  ScsiSense Erase(CommandContext& ctx);
  ScsiSense DeviceInfo(CommandContext& ctx);
  ScsiSense ReadFlash(CommandContext& ctx);
  ScsiSense WriteFlash(CommandContext& ctx);
  ScsiSense DownloadTable(CommandContext& ctx);
  ScsiSense FlashId(CommandContext& ctx);
  ScsiSense RomCode(CommandContext& ctx);
  ScsiSense Scan(CommandContext& ctx);
  ScsiSense BootLoader(CommandContext& ctx);
  ScsiSense MapZone(CommandContext& ctx);
  ScsiSense ReadWord(CommandContext& ctx);
  ScsiSense WriteWord(CommandContext& ctx);
  ScsiSense LogicalTransfer(CommandContext& ctx, bool write);
  ScsiSense TestUnitReady(CommandContext& ctx);
  ScsiSense Inquiry(CommandContext& ctx);
  ScsiSense ReadCapacity(CommandContext& ctx);
  ScsiSense ModeSense(CommandContext& ctx);
  ScsiSense RequestSense(CommandContext& ctx);

  void AppendFailedBlock(std::uint32_t globalBlock);
};

// Refuses the command: records why and returns the sense.
inline ScsiSense Refuse(CommandContext& ctx, ScsiSense sense, std::string reason) {
  ctx.refusal = std::move(reason);
  return sense;
}

}  // namespace viduza::platform::sim
