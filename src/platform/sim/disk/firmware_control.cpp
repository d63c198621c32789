// The controller's control commands (device information, configuration table,
// ROM code, boot loader probe, zone switch, controller memory), power-on and
// how the held table presents the disk.

#include <algorithm>
#include <cstring>

#include "platform/sim/disk/disk_state.h"
#include "platform/sim/disk/rom_code_seal.h"

namespace viduza::platform::sim {
namespace {

// Keeps the controller's state across power-on and carries out its control commands. DoPowerOn
// clears the volatile state and searches the flash; on a mount it takes the stored table, the
// production code and the USB identity from what it found. Zone, UnitZone and Snapshot then read
// the held table to work out the sector range each unit presents. Commands that change the table,
// the code or the zone mapping take Snapshots first and call NoteChanges afterwards, so the
// context lists the units whose view moved. UnitInfo and DeviceInfo build their replies from the
// same held state, and Dispatch routes each command by its opcode byte.
std::string Num(std::uint64_t v) { return std::to_string(v); }

// Vendor and product IDs reported while no table has been taken from flash; DoPowerOn starts each
// power-on with them.
constexpr std::uint16_t kBlankVendorId = 0x3150;
constexpr std::uint16_t kBlankProductId = 0x2000;
// Copied into DeviceInfo from byte 528 on, without its terminating NUL.
constexpr char kFirmwareText[] = "KDC3150 SIM FW 1.0";

// Standard 36-byte SCSI inquiry answer used when the held table offers none: bit 7 of byte 1 marks
// removable, bytes 2 and 3 give version and response format 2, byte 4 is the additional length (36
// - 5 = 31), then 8 vendor, 16 product and 4 revision bytes at offsets 8, 16 and 32.
std::array<std::uint8_t, 36> BlankInquiry(const SimDiskModel& model) {
  std::array<std::uint8_t, 36> q{};
  q[1] = 0x80;
  q[2] = 2;
  q[3] = 2;
  q[4] = 31;
  std::memcpy(q.data() + 8, "KDC     ", 8);
  std::memcpy(q.data() + 16, "USB Flash Disk  ", 16);
  // A revision shorter than 4 characters leaves the remaining bytes zero.
  std::memcpy(q.data() + 32, model.productRevision.data(), std::min<std::size_t>(4, model.productRevision.size()));
  return q;
}

// A USB string descriptor in the table: length, type 3, UTF-16LE.
std::string StringDescriptor(const ConfigTable& t, std::size_t at) {
  // Yields an empty string when the type byte is not 3, the length is under 2 or the descriptor
  // runs past the table. Only the low byte of each UTF-16 unit is kept, so a length of 8 gives the
  // three characters at at+2, at+4 and at+6, and an odd final byte is skipped.
  const std::size_t length = t[at];
  std::string s;
  if (t[at + 1] != 3 || length < 2 || at + length > t.size()) return s;
  for (std::size_t i = at + 2; i + 1 < at + length; i += 2) {
    // A zero unit ends the string early.
    if (t[i] == 0 && t[i + 1] == 0) break;
    s.push_back(static_cast<char>(t[i]));
  }
  return s;
}

}  // namespace

// The cells get one entry per chip holding that chip's block count, plus the model's sectors per
// block.
DiskState::DiskState(SimDiskModel m, SimTimingOptions t)
    : model(std::move(m)),
      cells(
          [&] {
            std::vector<std::uint32_t> blocks;
            for (std::uint8_t c = 0; c < model.chips; ++c) blocks.push_back(model.BlocksOfChip(c));
            return blocks;
          }(),
          model.SectorsPerBlock()),
      health(model),
      timing(std::move(t)) {
  // The keys of the status answers run on from one power-on to the next.
  channel.keyState = (model.defects.seed ^ 0x9E3779B97F4A7C15ull) | 1;
}

// Drops the held table, mount, code slots, controller memory, zone overrides and channel state
// before searching. When the search fails, the disk keeps the blank identity, one unit and no
// table, and powerOn carries the failure and its detail.
void DiskState::DoPowerOn() {
  powered = true;
  haveTable = false;
  held.fill(0);
  tableFromFlash = false;
  ranTwoChannels = false;
  mount.reset();
  mountProblem.clear();
  codeSlots = {};
  std::fill(ram.begin(), ram.end(), std::uint8_t{0});
  unitZoneOverride = {};
  privateShown = {};
  beforePrivate = {};
  ResetChannel();
  lastIdRead.reset();
  identity = SimUsbIdentity{kBlankVendorId, kBlankProductId, "KDC", "USB Flash Disk", "", model.productRevision};
  unitCount = 1;

  MountResult r = SearchAndMount(cells, model);
  powerOn = SimPowerOnReport{};
  powerOn.failure = r.failure;
  powerOn.detail = r.detail;
  if (!r.ok()) return;
  // The fields below are read from layout before it is moved into mount at the end.
  MountedLayout& layout = *r.layout;
  powerOn.mounted = true;
  powerOn.infoPage = layout.infoPage;
  powerOn.capacitySectors = layout.capacitySectors;
  held = layout.infoTable;
  haveTable = true;
  tableFromFlash = true;
  // Channel mode 3 in the stored table counts as having run two channels; FlashId uses this for a
  // shifted second channel.
  ranTwoChannels = held[table::kChannelMode] == 3;
  // Slot 0 stays empty after power-on, so the flash commands that need scan code are refused until
  // RomCode fills it.
  codeSlots[1] = layout.code;  // the boot loader starts the stored production code
  mount = std::move(layout);
  // The table stores the zone count minus one, clamped here to 1..3 units: a stored 5 gives 3
  // units and a stored 0 gives 1.
  unitCount = static_cast<std::uint8_t>(std::clamp<int>(held[table::kZoneCountLess1] + 1, 1, 3));
  // Vendor and product IDs are the little-endian words at offsets 8 and 10 of the high-speed
  // device descriptor.
  identity.vendorId = static_cast<std::uint16_t>(held[table::kHighSpeedDescriptor + 8] |
                                                 held[table::kHighSpeedDescriptor + 9] << 8);
  identity.productId = static_cast<std::uint16_t>(held[table::kHighSpeedDescriptor + 10] |
                                                  held[table::kHighSpeedDescriptor + 11] << 8);
  identity.manufacturer = StringDescriptor(held, table::kManufacturerString);
  identity.product = StringDescriptor(held, table::kProductString);
  identity.serial = StringDescriptor(held, table::kSerialString);
  // The revision is the 4 bytes at offset 32 of the table's inquiry data, the same place
  // BlankInquiry fills from the model.
  identity.productRevision.assign(reinterpret_cast<const char*>(held.data() + table::kInquiry + 32), 4);
}

// Only clears the power flag; the table, mount and memory stay as they are until the next
// DoPowerOn resets them.
void DiskState::DoPowerOff() { powered = false; }

ZoneView DiskState::Zone(std::uint8_t zone) const {
  ZoneView z;
  // The view keeps exists false when no table is held or the zone number is above
  // kPrivateVolumeZone.
  if (!haveTable || zone > kPrivateVolumeZone) return z;
  const ConfigTable& t = held;
  // The private zone has no start field and follows zone 2: a zone 2 start of 1000 with 500
  // sectors puts it at 1500. Its size comes from the separate private size field.
  if (zone == 3) {
    z.start = std::uint64_t{TableBe32(t, table::kZone2Start)} + TableBe32(t, table::kZoneSizes + 8);
    z.sectors = TableBe32(t, table::kPrivateSize);
    z.diskType = 0x80;
  } else if (zone == kPrivateVolumeZone) {
    // The private zone's volume: behind the two sectors of its header.
    const ZoneView whole = Zone(3);
    // Two sectors or fewer leave the volume with no sectors, so it does not exist.
    if (whole.sectors > 2) {
      z.start = whole.start + 2;
      z.sectors = whole.sectors - 2;
    }
    z.diskType = 0x80;
  } else {
    // Zone 0 always starts at sector 0. Zone sizes are 4-byte fields at kZoneSizes + 4 x zone, and
    // bits 0 and 1 of the zone's protection byte mark read and write protection.
    z.start = zone == 0 ? 0 : TableBe32(t, zone == 1 ? table::kZone1Start : table::kZone2Start);
    z.sectors = TableBe32(t, table::kZoneSizes + 4U * zone);
    z.diskType = t[table::kDiskTypes + zone];
    z.readProtected = (t[table::kProtections + zone] & 0x01) != 0;
    z.writeProtected = (t[table::kProtections + zone] & 0x02) != 0;
  }
  z.exists = z.sectors != 0;
  return z;
}

// A MapZone override wins. Otherwise unit 0 shows zone 0, and unit n shows entry n - 1 of the
// table's zone order when n is within the zone count; entries above 2 give no zone.
std::optional<std::uint8_t> DiskState::UnitZone(std::uint8_t unit) const {
  if (unit >= unitCount || !haveTable) return std::nullopt;
  if (unitZoneOverride[unit]) return unitZoneOverride[unit];
  if (unit == 0) return 0;
  if (unit > held[table::kZoneCountLess1]) return std::nullopt;
  const std::uint8_t zone = held[table::kZoneOrder + unit - 1U];
  if (zone > 2) return std::nullopt;
  return zone;
}

UnitSnapshot DiskState::Snapshot(std::uint8_t unit) const {
  UnitSnapshot s;
  const std::optional<std::uint8_t> zone = UnitZone(unit);
  // A unit shows a default snapshot unless it has a zone, LogicalReady holds and the zone has
  // sectors.
  if (!zone || !LogicalReady()) return s;
  const ZoneView z = Zone(*zone);
  if (!z.exists) return s;
  s.sectors = z.sectors;
  s.start = z.start;
  s.diskType = z.diskType;
  s.protections = static_cast<std::uint8_t>((z.readProtected ? 1 : 0) | (z.writeProtected ? 2 : 0));
  return s;
}

std::vector<UnitSnapshot> DiskState::Snapshots() const {
  std::vector<UnitSnapshot> all;
  for (std::uint8_t u = 0; u < unitCount; ++u) all.push_back(Snapshot(u));
  return all;
}

// Units beyond the shorter of unitCount and before are not compared; callers take before with
// Snapshots ahead of the change.
void DiskState::NoteChanges(const std::vector<UnitSnapshot>& before, CommandContext& ctx) const {
  for (std::uint8_t u = 0; u < unitCount && u < before.size(); ++u) {
    if (!(Snapshot(u) == before[u])) ctx.changed.push_back(u);
  }
}

SimUnitInfo DiskState::UnitInfo(std::uint8_t unit) const {
  SimUnitInfo info;
  const UnitSnapshot s = Snapshot(unit);
  // The disk type comes from the unit's snapshot when it has sectors, else from the table's first
  // disk type, else 0x80 when no table is held. While the disk is not logically ready, a resolved
  // zone's own table type replaces it.
  std::uint8_t type = s.sectors != 0 ? s.diskType : (haveTable ? held[table::kDiskTypes] : std::uint8_t{0x80});
  if (const std::optional<std::uint8_t> zone = UnitZone(unit); zone && !LogicalReady()) {
    type = Zone(*zone).diskType;
  }
  // Type 0x85 reports peripheral type 5 and any other type 0; only type 0x00 is non-removable.
  info.peripheralType = type == 0x85 ? 5 : 0;
  info.removable = type != 0x00;
  info.sectors = s.sectors;
  if (tableFromFlash || haveTable) {
    std::copy_n(held.begin() + table::kInquiry, 36, info.inquiry.begin());
    // The table's inquiry bytes are used only when the table frame is sound and its byte 2 is
    // nonzero. On both this path and the blank one, bytes 0 and 1 are rewritten from the type.
    if (TableFrameProblem(held).empty() && info.inquiry[2] != 0) {
      info.inquiry[0] = info.peripheralType;
      info.inquiry[1] = info.removable ? 0x80 : 0x00;
      return info;
    }
  }
  info.inquiry = BlankInquiry(model);
  info.inquiry[0] = info.peripheralType;
  info.inquiry[1] = info.removable ? 0x80 : 0x00;
  return info;
}

ScsiSense DiskState::DeviceInfo(CommandContext& ctx) {
  // Reply layout: bytes 0-511 hold the table (zeros when none) and 512-517 single-byte flags and
  // counts. Bytes 518-521 hold the mounted capacity and 522-525 the flash ID, both big-endian, and
  // the firmware text starts at 528. The rest stays zero.
  if (!ctx.request.dataIn || ctx.Length() != 1024) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the device information is 1,024 bytes in");
  }
  auto& r = ctx.request.data;
  std::fill(r.begin(), r.end(), std::uint8_t{0});
  if (haveTable) std::copy(held.begin(), held.end(), r.begin());
  r[512] = tableFromFlash ? 1 : 0;
  r[513] = model.chips;
  r[514] = codeSlots[0].empty() ? 0 : 1;
  r[515] = codeSlots[1].empty() ? 0 : 1;
  r[516] = LogicalReady() ? 1 : 0;
  r[517] = model.controllerRevision;
  const std::uint64_t capacity = mount ? mount->capacitySectors : 0;
  // i = 0 takes bits 31-24, so a capacity of 0x00012345 is sent as 00 01 23 45.
  for (std::size_t i = 0; i < 4; ++i) r[518 + i] = static_cast<std::uint8_t>(capacity >> (24 - 8 * i));
  const std::uint32_t id = model.FlashId();
  for (std::size_t i = 0; i < 4; ++i) r[522 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
  std::memcpy(r.data() + 528, kFirmwareText, sizeof kFirmwareText - 1);
  ctx.cost.bytes += 1024;
  return kSenseGood;
}

// D5 area 1 mode 0: the configuration table. Parameter 10 = 0 also mounts
// the system area the table names and presents its zones; parameter 10 = 1
// takes the table for flash access only (the units show no medium).
ScsiSense DiskState::DownloadTable(CommandContext& ctx) {
  if (ctx.request.dataIn || ctx.Length() != kTableSize) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the table is one 512-byte sector out");
  }
  const std::uint32_t address = std::uint32_t{ctx.Cdb(1)} << 24 | std::uint32_t{ctx.Cdb(2)} << 16 |
                                std::uint32_t{ctx.Cdb(3)} << 8 | ctx.Cdb(4);
  if (address != 0 || ctx.Cdb(5) != 1 || ctx.Cdb(6) != 0 || ctx.Cdb(8) != 0 || ctx.Cdb(9) != 0 ||
      ctx.Cdb(10) > 1) {
    return Refuse(ctx, kSenseInvalidFieldInCdb,
                  "a table download is address 0, one sector, chip 0, parameters 0, 0 and 0 or 1");
  }
  ConfigTable t;
  std::copy(ctx.request.data.begin(), ctx.request.data.end(), t.begin());
  // Both checks run before any state changes, so a rejected table leaves the held one, its mount
  // and the zone mapping as they were.
  if (std::string p = TableFrameProblem(t); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInParameters, p);
  if (std::string p = TableFieldsProblem(t); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInParameters, p);
  // Snapshots are taken before the table is replaced so NoteChanges can list the units whose view
  // changes.
  const std::vector<UnitSnapshot> before = Snapshots();
  held = t;
  haveTable = true;
  // Once a table with channel mode 3 is taken, ranTwoChannels stays set until power-on; a later
  // table with another mode does not clear it.
  if (held[table::kChannelMode] == 3) ranTwoChannels = true;
  // A new table drops the zone overrides and the old mount; code slots are kept.
  unitZoneOverride = {};
  privateShown = {};
  beforePrivate = {};
  mount.reset();
  mountProblem.clear();
  if (ctx.Cdb(10) == 0) {
    // Geometry and mount problems are only recorded in mountProblem; the download itself still
    // ends good.
    if (std::string p = TableGeometryProblem(ReadTableGeometry(t), model); !p.empty()) {
      mountProblem = "table geometry: " + p;
    } else {
      // The mount uses the system info page and map sector offset that the new table names.
      MountResult r = MountAt(cells, model, TableBe32(t, table::kSysInfoPage), t[table::kMapSectorOffset]);
      if (r.ok()) {
        mount = std::move(r.layout);
      } else {
        mountProblem = std::string(MountFailureName(r.failure)) + ": " + r.detail;
      }
    }
  } else {
    mountProblem = "the table was downloaded for flash access only";
  }
  NoteChanges(before, ctx);
  ctx.cost.bytes += kTableSize;
  return kSenseGood;
}

// D7: ROM code into slot 0 (scan and format code) or 1 (production code).
// NAND code is 6 sectors with its check word at word 511, NOR code 8 sectors
// with it at word 1,023; the length must suit the held table's flash kind.
ScsiSense DiskState::RomCode(CommandContext& ctx) {
  // Byte 2 must be 0 and byte 3 must be 1. The flash kind, and so the code length, comes from the
  // held table, which is why the table must come first.
  const std::uint8_t slot = ctx.Cdb(1);
  if (slot > 1 || ctx.Cdb(2) != 0 || ctx.Cdb(3) != 1) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "slot 0 or 1, bytes 2 and 3 = 0 and 1");
  }
  if (!haveTable) return Refuse(ctx, kSenseCommandSequenceError, "the table comes before the code");
  const bool nor = held[table::kFlashKind] == static_cast<std::uint8_t>(FlashKind::Nor);
  // NOR code is 8 x 512 = 4,096 bytes, NAND code 6 x 512 = 3,072.
  const std::size_t sectors = nor ? 8 : 6;
  if (ctx.request.dataIn || ctx.Length() != sectors * 512) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the code is " + Num(sectors) + " sectors for this flash kind");
  }
  std::span<const std::uint8_t> code(ctx.request.data.data(), ctx.Length());
  if (!CodeSealHolds(code, nor ? NorSealWords(sectors) : NandSealWords(sectors))) {
    return Refuse(ctx, kSenseInvalidFieldInParameters, "the code's check word does not hold");
  }
  const std::vector<UnitSnapshot> before = Snapshots();
  // The slot is replaced whole; its contents can change what units show, so their snapshots are
  // compared.
  codeSlots[slot].assign(code.begin(), code.end());
  NoteChanges(before, ctx);
  ctx.cost.bytes += ctx.Length();
  return kSenseGood;
}

// DB: the boot loader runs its own search of chip 0 and answers the
// complement of the probe byte when it would start from what it finds.
ScsiSense DiskState::BootLoader(CommandContext& ctx) {
  if (ctx.Cdb(1) != 0x18) return Refuse(ctx, kSenseInvalidFieldInCdb, "the probe byte is 0x18");
  if (!ctx.request.dataIn || ctx.Length() != 512) return Refuse(ctx, kSenseInvalidFieldInCdb, "the reply is 512 bytes");
  auto& r = ctx.request.data;
  std::fill(r.begin(), r.end(), std::uint8_t{0});
  // The search is the one DoPowerOn uses, but its result is only reported: the held table, mount
  // and code slots do not change.
  const MountResult m = SearchAndMount(cells, model);
  // Byte 1 echoes the probe. Byte 0 becomes its complement (0xE7 for 0x18) and bytes 2-5 the
  // big-endian info page only when the search mounts; otherwise they stay zero.
  r[1] = ctx.Cdb(1);
  if (m.ok()) {
    r[0] = static_cast<std::uint8_t>(~ctx.Cdb(1));
    const std::uint32_t page = m.layout->infoPage;
    for (std::size_t i = 0; i < 4; ++i) r[2 + i] = static_cast<std::uint8_t>(page >> (24 - 8 * i));
  }
  // The failure code is written whether or not the search mounted.
  r[6] = static_cast<std::uint8_t>(m.failure);
  ctx.cost.bytes += 512;
  // A fixed 8 page reads are charged, whatever the search touched.
  ctx.cost.pagesRead += 8;
  return kSenseGood;
}

// E1: presents zone 0, 1, 2 or the private zone (3) on a unit.
ScsiSense DiskState::MapZone(CommandContext& ctx) {
  const std::uint8_t unit = ctx.Cdb(1);
  const std::uint8_t zone = ctx.Cdb(2);
  if (ctx.Length() != 0) return Refuse(ctx, kSenseInvalidFieldInCdb, "no data phase");
  // The unit in byte 1 must match the LUN the request was addressed to.
  if (unit != ctx.request.lun) return Refuse(ctx, kSenseInvalidFieldInCdb, "byte 1 differs from the request's unit");
  if (unit >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit " + Num(unit) + " is not present");
  // Only zones 0 to 3 can be chosen here; kPrivateVolumeZone is not selectable.
  if (zone > 3) return Refuse(ctx, kSenseInvalidFieldInCdb, "zone " + Num(zone));
  if (!LogicalReady()) return Refuse(ctx, kSenseMediumNotPresent, "no mounted system area or production code");
  if (!Zone(zone).exists) return Refuse(ctx, kSenseInvalidFieldInCdb, "zone " + Num(zone) + " has no sectors");
  const std::vector<UnitSnapshot> before = Snapshots();
  // UnitZone returns this zone for the unit until the next table download or power-on clears the
  // override.
  unitZoneOverride[unit] = zone;
  privateShown[unit] = false;
  NoteChanges(before, ctx);
  return kSenseGood;
}

ScsiSense DiskState::ReadWord(CommandContext& ctx) {
  if (!ctx.request.dataIn || ctx.Length() != 2) return Refuse(ctx, kSenseInvalidFieldInCdb, "two bytes in");
  // The address is CDB bytes 1 and 2, big-endian. The second byte's address wraps within 16 bits,
  // so a read at 0xFFFF returns ram[0xFFFF] then ram[0x0000].
  const auto address = static_cast<std::uint16_t>(ctx.Cdb(1) << 8 | ctx.Cdb(2));
  ctx.request.data[0] = ram[address];
  ctx.request.data[1] = ram[static_cast<std::uint16_t>(address + 1)];
  ctx.cost.bytes += 2;
  return kSenseGood;
}

ScsiSense DiskState::WriteWord(CommandContext& ctx) {
  if (ctx.request.dataIn || ctx.Length() != 2) return Refuse(ctx, kSenseInvalidFieldInCdb, "two bytes out");
  // Same addressing and wrap as ReadWord.
  const auto address = static_cast<std::uint16_t>(ctx.Cdb(1) << 8 | ctx.Cdb(2));
  ram[address] = ctx.request.data[0];
  ram[static_cast<std::uint16_t>(address + 1)] = ctx.request.data[1];
  ctx.cost.bytes += 2;
  return kSenseGood;
}

// The failed list in controller memory is a count byte followed by 2-byte big-endian entries
// holding each block's low 16 bits. Once it holds kFailedListCapacity entries, further blocks are
// dropped without notice.
void DiskState::AppendFailedBlock(std::uint32_t globalBlock) {
  const std::uint8_t count = ram[kFailedListCount];
  if (count >= kFailedListCapacity) return;
  ram[kFailedListEntries + 2U * count] = static_cast<std::uint8_t>(globalBlock >> 8);
  ram[kFailedListEntries + 2U * count + 1] = static_cast<std::uint8_t>(globalBlock);
  ram[kFailedListCount] = static_cast<std::uint8_t>(count + 1);
}

ScsiSense DiskState::Dispatch(CommandContext& ctx) {
  switch (ctx.Cdb(0)) {
    case 0x00: return TestUnitReady(ctx);
    case 0x03: return RequestSense(ctx);
    case 0x12: return Inquiry(ctx);
    case 0x1A: return ModeSense(ctx);
    // This opcode changes nothing and succeeds whenever it has no data phase.
    case 0x1E: return ctx.Length() == 0 ? kSenseGood : Refuse(ctx, kSenseInvalidFieldInCdb, "no data phase");
    case 0x25: return ReadCapacity(ctx);
    case 0x28: return LogicalTransfer(ctx, false);
    case 0x2A: return LogicalTransfer(ctx, true);
    case 0xD0: return ReadRaw(ctx);
    case 0xD1: return WriteRaw(ctx);
    case 0xD2: return Erase(ctx);
    case 0xD3: return DeviceInfo(ctx);
    case 0xD4: return ReadFlash(ctx);
    case 0xD5: return WriteFlash(ctx);
    case 0xD6: return FlashId(ctx);
    case 0xD7: return RomCode(ctx);
    case 0xDA: return Scan(ctx);
    case 0xDB: return BootLoader(ctx);
    case 0xC8: return ChannelPassRead(ctx);
    case 0xCA: return ChannelPassWrite(ctx);
    case 0xE1: return MapZone(ctx);
    case 0xE9: return ReadWord(ctx);
    case 0xEA: return WriteWord(ctx);
    default: return Refuse(ctx, kSenseInvalidOpcode, "opcode " + Num(ctx.Cdb(0)) + " is not supported");
  }
}

}  // namespace viduza::platform::sim
