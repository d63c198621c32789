#pragma once
// Internal state of one SimDisk and the firmware's command handlers. Only the
// disk's own sources include this; the disk's lock is held around every call.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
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

// A zone number the units may present besides 0..3: the private zone's
// volume, which starts at the private zone's sector 2 (behind its header).
inline constexpr std::uint8_t kPrivateVolumeZone = 4;

// A command sector of the disk API's channel, as the firmware read it: the
// letter and the 512 bytes with the scrambling undone.
struct ChannelCommand {
  char letter = 0;
  std::array<std::uint8_t, 512> bytes{};
  bool scrambled = false;  // it came scrambled with the last key
};

// What the last command left for the host to fetch or to send: a fixed
// answer (status, information sector), a read of zone sectors ('E') or a
// write of zone sectors ('F'). A command written into the command file is
// answered on the reads that start at its sector and follow on from one
// another; data for 'F' comes the same way in writes. Over pass-through the
// next 0xC8 fetches it and the next 0xCA carries the data.
struct ChannelAnswer {
  enum class Kind : std::uint8_t { None, Fixed, ZoneRead, ZoneWrite };
  Kind kind = Kind::None;
  std::vector<std::uint8_t> bytes;  // Fixed
  std::uint8_t zone = 0;            // ZoneRead / ZoneWrite: 0..3
  std::uint64_t firstSector = 0;    // zone sector of the first answer sector
  std::uint64_t limit = 0;          // zone sectors below this may be reached
  bool lockedLimit = false;         // the limit is the header of a locked channel
  // Where the command came: written into a unit's sector (the command file)
  // or by pass-through.
  bool viaUnit = false;
  std::uint8_t unit = 0;
  std::uint64_t lba = 0;   // the command's sector on the unit
  std::uint64_t next = 0;  // the answer sector the next following transfer starts at
};

struct CommandChannel {
  bool scrambled = true;  // as the last 'A' announced
  std::optional<std::array<std::uint8_t, 4>> key;  // given by the last status answer, spent by one command
  bool unlocked = false;  // a right password came since the last 'A'
  std::uint64_t keyState = 0;
  ChannelAnswer answer;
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
  // Realistic timing on a shared host controller: when the disk's last
  // transfer leaves the bus (its next cannot start before).
  std::chrono::steady_clock::time_point lastSlotEnd{};
  std::optional<std::filesystem::path> persistFolder;
  std::filesystem::path persistStore;  // the folder of its content store (empty: its own)

  // Controller (lost at power-off).
  bool powered = false;
  bool haveTable = false;
  ConfigTable held{};
  bool tableFromFlash = false;          // the held table came from the system area at power-on
  // The controller has run two channels since power-on (a table with channel
  // mode 3, downloaded or booted from the system area). The board's channel
  // routing follows the first such table and keeps it until power-off.
  bool ranTwoChannels = false;
  std::optional<MountedLayout> mount;   // logical layout, when the held table names a valid system area
  std::string mountProblem;
  std::array<std::vector<std::uint8_t>, 2> codeSlots;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(65536, 0);
  std::uint8_t unitCount = 1;
  std::array<std::optional<std::uint8_t>, 3> unitZoneOverride;
  // Units switched to the private zone's volume, with what they showed before.
  std::array<bool, 3> privateShown{};
  std::array<std::optional<std::uint8_t>, 3> beforePrivate;
  CommandChannel channel;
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

  // Logical sectors of the whole disk (all zones) through the markers' mapping.
  ScsiSense DiskSectorIo(CommandContext& ctx, std::uint64_t sector, std::span<std::uint8_t, 512> data, bool write);
  // A sector of zone 0..3 (3 = the private zone with its header).
  ScsiSense ZoneSectorIo(CommandContext& ctx, std::uint8_t zone, std::uint64_t sector,
                         std::span<std::uint8_t, 512> data, bool write);

  // The command channel (firmware_channel.cpp).
  std::optional<ChannelCommand> ReadCommandSector(std::span<const std::uint8_t, 512> sector) const;
  ScsiSense RunChannelCommand(CommandContext& ctx, const ChannelCommand& command, bool viaUnit, std::uint64_t lba);
  // A sector written to or read from a unit that belongs to the channel:
  // true when it did (the sense tells how it went).
  bool ChannelWriteSector(CommandContext& ctx, std::uint64_t lba, std::span<std::uint8_t, 512> data,
                          ScsiSense& sense);
  bool ChannelReadSector(CommandContext& ctx, std::uint64_t lba, std::span<std::uint8_t, 512> data,
                         ScsiSense& sense);
  ScsiSense ChannelPassWrite(CommandContext& ctx);  // 0xCA
  ScsiSense ChannelPassRead(CommandContext& ctx);   // 0xC8
  void ResetChannel();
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
