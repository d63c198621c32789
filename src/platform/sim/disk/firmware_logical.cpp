// The logical units: SCSI READ(10)/WRITE(10) through the block markers'
// mapping, and the few standard commands a host sends to a disk.

#include <algorithm>

#include "platform/sim/disk/disk_state.h"

namespace viduza::platform::sim {
namespace {

// Maps a logical sector to a chip and sector. The logical block (logical / logicalSectorsPerBlock)
// picks a global block from logicalToPhysical, which splits into a chip and a block inside that
// chip, and the remainder picks the sector within the block. For example, with 8 sectors per
// block, 1024 blocks per chip and logicalToPhysical[2] = 1030, logical 20 goes to chip 1, block 6,
// sector 6 x SectorsPerBlock() + 4.
std::string Num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

ScsiSense DiskState::DiskSectorIo(CommandContext& ctx, std::uint64_t logical, std::span<std::uint8_t, 512> data,
                                  bool write) {
  if (!LogicalReady()) return Refuse(ctx, kSenseMediumNotPresent, "no mounted system area or production code");
  if (logical >= mount->capacitySectors) {
    return Refuse(ctx, kSenseLbaOutOfRange, "beyond the capacity of the last low-level format");
  }
  const std::uint32_t lspb = mount->logicalSectorsPerBlock;
  const std::uint32_t global = mount->logicalToPhysical[logical / lspb];
  const auto chip = static_cast<std::uint8_t>(global / model.blocksPerChip);
  const std::uint32_t block = global % model.blocksPerChip;
  const std::uint64_t sector = std::uint64_t{block} * model.SectorsPerBlock() + logical % lspb;
  if (write) {
    // A block that fails under the production code's write is listed for
    // the host; the data goes to a spare block, which the model folds into
    // the same cells.
    if (health.NoteLogicalWrite(chip, block)) AppendFailedBlock(global);
    cells.Replace(chip, sector, data);
  } else if (cells.ReadEcc(chip, sector, data, model.eccCorrectableBits).status == flash::EccStatus::Unrecoverable) {
    // A read whose ECC correction fails refuses the whole command; any other status, including
    // corrected errors, leaves the data as read.
    return Refuse(ctx, kSenseUnrecoveredReadError, "uncorrectable ECC error at logical sector " + Num(logical));
  }
  return kSenseGood;
}

// The sector is offset by the zone's start and then goes through DiskSectorIo, so it also gets the
// capacity, mapping and ECC checks. A missing zone, or a sector at or past z.sectors, is refused
// as out of range.
ScsiSense DiskState::ZoneSectorIo(CommandContext& ctx, std::uint8_t zone, std::uint64_t sector,
                                  std::span<std::uint8_t, 512> data, bool write) {
  const ZoneView z = Zone(zone);
  if (!z.exists || sector >= z.sectors) {
    return Refuse(ctx, kSenseLbaOutOfRange, "sector " + Num(sector) + " is beyond zone " + Num(zone));
  }
  return DiskSectorIo(ctx, z.start + sector, data, write);
}

// Serves READ(10) (write false) and WRITE(10), one 512-byte sector at a time. Each sector is first
// offered to the command channel and goes to the disk, at the unit's start plus LBA, only when the
// channel does not take it.
ScsiSense DiskState::LogicalTransfer(CommandContext& ctx, bool write) {
  const std::uint8_t unit = ctx.request.lun;
  if (unit >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit " + Num(unit) + " is not present");
  // The LBA is big-endian in bytes 2..5 and the block count in bytes 7..8: 00 00 01 00 gives LBA
  // 256, and 00 08 gives 8 sectors, which need a 4096-byte buffer.
  const std::uint32_t lba = std::uint32_t{ctx.Cdb(2)} << 24 | std::uint32_t{ctx.Cdb(3)} << 16 |
                            std::uint32_t{ctx.Cdb(4)} << 8 | ctx.Cdb(5);
  const std::uint32_t count = std::uint32_t{ctx.Cdb(7)} << 8 | ctx.Cdb(8);
  // dataIn must be the opposite of write, since a read sends data in to the host.
  if (ctx.request.dataIn == write || ctx.Length() != std::size_t{count} * 512) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the transfer length must be the block count x 512 bytes");
  }
  const UnitSnapshot s = Snapshot(unit);
  if (s.sectors == 0) {
    return Refuse(ctx, kSenseMediumNotPresent,
                  mount ? "the unit presents no zone" : "no medium: " + (mountProblem.empty() ? std::string("no system area mounted") : mountProblem));
  }
  // Summed in 64 bits so an LBA near 2^32 plus the count cannot wrap past the check.
  if (std::uint64_t{lba} + count > s.sectors) return Refuse(ctx, kSenseLbaOutOfRange, "beyond the zone");
  // Sectors of the command channel (command sectors, answers, data of a
  // zone write) are the firmware's own and pass the zone's protection. A
  // transfer of plain sectors is checked before anything is transferred.
  std::span<const std::uint8_t, 512> first(ctx.request.data.data(), 512);
  const ChannelAnswer& a = channel.answer;
  const bool windowAt = a.viaUnit && a.unit == unit && (lba == a.next || lba == a.lba);
  // Only the first sector decides whether protection is bypassed: for a write, it parses as a
  // command sector or continues a pending zone write at a.next; for a read, it sits at the window
  // of any pending answer other than a zone write.
  const bool channelFirst = write ? ReadCommandSector(first).has_value() ||
                                        (a.kind == ChannelAnswer::Kind::ZoneWrite && windowAt && lba == a.next)
                                  : a.kind != ChannelAnswer::Kind::None && a.kind != ChannelAnswer::Kind::ZoneWrite &&
                                        windowAt;
  // Bit 1 of protections blocks writes, and bit 0 blocks reads.
  const bool writeProtected = (s.protections & 2) != 0;
  const bool readProtected = (s.protections & 1) != 0;
  if (!channelFirst && write && writeProtected) return Refuse(ctx, kSenseWriteProtected, "the zone is write-protected");
  if (!channelFirst && !write && readProtected) return Refuse(ctx, kSenseReadProtected, "the zone is read-protected");
  // A later plain sector in a protected zone is refused inside the loop, after the earlier sectors
  // have already been transferred; a failing sector's sense ends the command the same way.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::span<std::uint8_t, 512> data(ctx.request.data.data() + std::size_t{i} * 512, 512);
    ScsiSense sense;
    const bool handled = write ? ChannelWriteSector(ctx, std::uint64_t{lba} + i, data, sense)
                               : ChannelReadSector(ctx, std::uint64_t{lba} + i, data, sense);
    if (!handled) {
      if (write && writeProtected) return Refuse(ctx, kSenseWriteProtected, "the zone is write-protected");
      if (!write && readProtected) return Refuse(ctx, kSenseReadProtected, "the zone is read-protected");
      sense = DiskSectorIo(ctx, s.start + lba + i, data, write);
    }
    if (!sense.ok()) return sense;
  }
  // Pages are rounded up: 9 sectors at 4 per page count as 3 pages.
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  (write ? ctx.cost.pagesProgrammed : ctx.cost.pagesRead) += (count + spp - 1) / spp;
  ctx.cost.bytes += ctx.Length();
  return kSenseGood;
}

ScsiSense DiskState::TestUnitReady(CommandContext& ctx) {
  if (ctx.request.lun >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit not present");
  if (Snapshot(ctx.request.lun).sectors == 0) return Refuse(ctx, kSenseMediumNotPresent, "no medium");
  return kSenseGood;
}

// Always reports fixed-format sense (0x70) with no sense key and an additional length of 10,
// whatever the last command ended with. A buffer shorter than 8 bytes gets only what fits.
ScsiSense DiskState::RequestSense(CommandContext& ctx) {
  std::fill(ctx.request.data.begin(), ctx.request.data.end(), std::uint8_t{0});
  if (!ctx.request.data.empty()) ctx.request.data[0] = 0x70;
  if (ctx.request.data.size() > 7) ctx.request.data[7] = 10;
  return kSenseGood;
}

ScsiSense DiskState::Inquiry(CommandContext& ctx) {
  if (ctx.request.lun >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit not present");
  const SimUnitInfo info = UnitInfo(ctx.request.lun);
  std::fill(ctx.request.data.begin(), ctx.request.data.end(), std::uint8_t{0});
  // The buffer is zero-filled first, so a longer reply is padded with zeros and a shorter one
  // truncates the inquiry data.
  std::copy_n(info.inquiry.begin(), std::min(info.inquiry.size(), ctx.Length()), ctx.request.data.begin());
  ctx.cost.bytes += ctx.Length();
  return kSenseGood;
}

ScsiSense DiskState::ReadCapacity(CommandContext& ctx) {
  if (ctx.request.lun >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit not present");
  if (ctx.Length() != 8) return Refuse(ctx, kSenseInvalidFieldInCdb, "the reply is 8 bytes");
  const UnitSnapshot s = Snapshot(ctx.request.lun);
  if (s.sectors == 0) return Refuse(ctx, kSenseMediumNotPresent, "no medium");
  // Returns the last LBA, not the count, clamped to 32 bits: 1000 sectors give 999, written as 00
  // 00 03 E7. Bytes 4..7 hold the block length 0x200, which is 512.
  const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.sectors - 1, 0xFFFFFFFFu));
  auto& r = ctx.request.data;
  for (std::size_t i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(last >> (24 - 8 * i));
  r[4] = 0;
  r[5] = 0;
  r[6] = 2;
  r[7] = 0;
  return kSenseGood;
}

ScsiSense DiskState::ModeSense(CommandContext& ctx) {
  if (ctx.request.lun >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit not present");
  std::fill(ctx.request.data.begin(), ctx.request.data.end(), std::uint8_t{0});
  if (ctx.Length() >= 4) {
    // Byte 0 is the length of the header after it, 3 for the bare 4-byte header. Byte 2's 0x80 is
    // the write-protect bit, taken from the same protection bit 1 that LogicalTransfer checks.
    // Replies under 4 bytes are all zeros.
    ctx.request.data[0] = 3;
    ctx.request.data[2] = (Snapshot(ctx.request.lun).protections & 2) != 0 ? 0x80 : 0x00;
  }
  return kSenseGood;
}

}  // namespace viduza::platform::sim
