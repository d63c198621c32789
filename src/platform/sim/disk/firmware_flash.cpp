// The controller's physical flash commands: raw and ECC sector access, block
// erase, Read ID and the controller's block test.

#include <algorithm>
#include <bit>

#include "platform/sim/disk/disk_state.h"

namespace viduza::platform::sim {
namespace {

// Carries out the physical flash commands on the simulated cells. Most handlers first check
// FlashReadyProblem (a held table whose geometry fits the model, and scan code in slot 0), then
// ChipProblem for the chip they name, before touching flash. Data goes to cells for raw, ECC and
// erase access, while health decides which programs, erases and block tests fail and records
// writes that begin a block. The handlers add the work they did to ctx.cost, and Be32 here reads a
// big-endian 32-bit CDB field.
std::uint32_t Be32(const CommandContext& ctx, std::size_t at) {
  return std::uint32_t{ctx.Cdb(at)} << 24 | std::uint32_t{ctx.Cdb(at + 1)} << 16 |
         std::uint32_t{ctx.Cdb(at + 2)} << 8 | ctx.Cdb(at + 3);
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// An empty string means the flash commands may run.
std::string DiskState::FlashReadyProblem() const {
  if (!haveTable) return "no configuration table has been downloaded";
  if (std::string p = TableGeometryProblem(ReadTableGeometry(held), model); !p.empty()) {
    return "the held table does not fit the flash: " + p;
  }
  if (codeSlots[0].empty()) return "no scan code has been downloaded to slot 0";
  return {};
}

std::string DiskState::ChipProblem(std::uint8_t chip) const {
  if (chip >= model.chips) return "chip " + Num(chip) + " is not fitted";
  // On a dual-die model, any chip above 0 needs the table's die-doubled bit.
  if (model.dualDie && chip > 0 && !ReadTableGeometry(held).dieDoubled) {
    return "the second die needs the die-doubled bit in the table";
  }
  return {};
}

// Read and write share one handler, which tells them apart by opcode 0xD1.
ScsiSense DiskState::ReadRaw(CommandContext& ctx) { return WriteRaw(ctx); }

// D0 / D1: whole pages of 528-byte sectors. The read layout is the page's
// data sectors followed by their spare bytes; the write path takes the spare
// bytes through the slot of the last data sector (the two ranges of
// 16 x sectors-per-page bytes at (spp - 1) x 512 and spp x 512 exchanged).
ScsiSense DiskState::WriteRaw(CommandContext& ctx) {
  const bool write = ctx.Cdb(0) == 0xD1;
  if (std::string p = FlashReadyProblem(); !p.empty()) return Refuse(ctx, kSenseCommandSequenceError, p);
  const std::uint8_t chip = ctx.Cdb(5);
  if (std::string p = ChipProblem(chip); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInCdb, p);
  // A read must take data in and a write must send data out; the opposite direction is refused.
  if (ctx.request.dataIn == write) return Refuse(ctx, kSenseInvalidFieldInCdb, "wrong data direction");
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  const std::size_t pageBytes = std::size_t{spp} * flash::kRawSectorBytes;
  const std::uint32_t address = Be32(ctx, 1);
  // With 4 sectors per page a page is 4 x 528 = 2,112 bytes, so lengths must be multiples of 2,112
  // and the address a multiple of 4.
  if (ctx.Length() == 0 || ctx.Length() % pageBytes != 0) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "raw transfers move whole pages of " + Num(pageBytes) + " bytes");
  }
  if (address % spp != 0) return Refuse(ctx, kSenseInvalidFieldInCdb, "raw transfers start at a page");
  const std::size_t pages = ctx.Length() / pageBytes;
  // The last sector of the last page must exist on the chip, or nothing is read or written.
  if (!cells.SectorExists(chip, std::uint64_t{address} + pages * spp - 1)) {
    return Refuse(ctx, kSenseLbaOutOfRange, "address beyond the chip");
  }
  // spareBase is where the spare bytes begin in the read layout; exchange is their total length,
  // 16 x spp.
  const std::size_t spareBase = std::size_t{spp} * flash::kDataBytes;
  const std::size_t exchange = std::size_t{spp} * flash::kSpareBytes;
  for (std::size_t p = 0; p < pages; ++p) {
    std::uint8_t* page = ctx.request.data.data() + p * pageBytes;
    const std::uint64_t first = address + p * spp;
    if (!write) {
      // Each raw sector is split: its 512 data bytes go to slot s and its spare bytes to spareBase
      // + 16 x s.
      for (std::uint32_t s = 0; s < spp; ++s) {
        std::array<std::uint8_t, flash::kRawSectorBytes> raw;
        cells.ReadRaw(chip, first + s, raw);
        std::copy_n(raw.begin(), flash::kDataBytes, page + std::size_t{s} * flash::kDataBytes);
        std::copy_n(raw.begin() + flash::kDataBytes, flash::kSpareBytes, page + spareBase + s * flash::kSpareBytes);
      }
      ++ctx.cost.pagesRead;
      continue;
    }
    std::vector<std::uint8_t> buffer(page, page + pageBytes);
    // With spp = 4, the host's bytes 1,536-1,599 (the spares) and 2,048-2,111 trade places,
    // leaving the buffer in read layout. One sector per page needs no exchange.
    if (spp >= 2) {
      std::swap_ranges(buffer.begin() + static_cast<std::ptrdiff_t>(spareBase - flash::kDataBytes),
                       buffer.begin() + static_cast<std::ptrdiff_t>(spareBase - flash::kDataBytes + exchange),
                       buffer.begin() + static_cast<std::ptrdiff_t>(spareBase));
    }
    const auto block = static_cast<std::uint32_t>(first / model.SectorsPerBlock());
    // The block-start write is noted only when the transfer's first page begins a block.
    if (first % model.SectorsPerBlock() == 0 && p == 0) health.NoteWriteAtBlockStart(chip, block);
    // A failing program skips the page without an error, and the page is not counted as
    // programmed.
    if (health.ProgramFails(chip, block)) continue;
    for (std::uint32_t s = 0; s < spp; ++s) {
      std::array<std::uint8_t, flash::kRawSectorBytes> raw;
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(s * flash::kDataBytes), flash::kDataBytes,
                  raw.begin());
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(spareBase + s * flash::kSpareBytes),
                  flash::kSpareBytes, raw.begin() + flash::kDataBytes);
      cells.ProgramRaw(chip, first + s, raw);
    }
    ++ctx.cost.pagesProgrammed;
  }
  ctx.cost.bytes += ctx.Length();
  return kSenseGood;
}

// D2: erases blocks; the reply carries one status byte per block (0 erased,
// 1 the erase failed, 0xFF no such block), at least two bytes.
ScsiSense DiskState::Erase(CommandContext& ctx) {
  if (std::string p = FlashReadyProblem(); !p.empty()) return Refuse(ctx, kSenseCommandSequenceError, p);
  // CDB bytes 1-4 give the first block, 5-8 the count and 9 the chip.
  const std::uint32_t first = Be32(ctx, 1);
  const std::uint32_t count = Be32(ctx, 5);
  const std::uint8_t chip = ctx.Cdb(9);
  if (std::string p = ChipProblem(chip); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInCdb, p);
  if (count > 512) return Refuse(ctx, kSenseInvalidFieldInCdb, "more than 512 blocks in one erase");
  // One block still needs a 2-byte reply; a count of zero returns two zero bytes and erases
  // nothing.
  if (!ctx.request.dataIn || ctx.Length() != std::max<std::uint32_t>(count, 2)) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the erase reply is one byte per block, at least 2");
  }
  // The range is checked against the model's blocks per chip; blocks in that range that this chip
  // lacks answer 0xFF.
  if (std::uint64_t{first} + count > model.blocksPerChip) {
    return Refuse(ctx, kSenseLbaOutOfRange, "blocks beyond the chip");
  }
  std::fill(ctx.request.data.begin(), ctx.request.data.end(), std::uint8_t{0});
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t block = first + i;
    if (block >= model.BlocksOfChip(chip)) {
      ctx.request.data[i] = 0xFF;
      continue;
    }
    // Each block in range is noted as erased in health. A factory-bad block keeps its cells, and
    // its status byte still follows NoteErase's result.
    const bool ok = health.NoteErase(chip, block);
    if (!health.IsFactoryBad(chip, block)) cells.EraseBlock(chip, block);
    ctx.request.data[i] = ok ? 0 : 1;
    ++ctx.cost.blocksErased;
  }
  ctx.cost.bytes += ctx.Length();
  return kSenseGood;
}

// D4: sectors through the ECC.
ScsiSense DiskState::ReadFlash(CommandContext& ctx) {
  if (std::string p = FlashReadyProblem(); !p.empty()) return Refuse(ctx, kSenseCommandSequenceError, p);
  const std::uint32_t address = Be32(ctx, 1);
  const std::uint8_t count = ctx.Cdb(5);
  const std::uint8_t chip = ctx.Cdb(6);
  if (std::string p = ChipProblem(chip); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInCdb, p);
  // The count is one CDB byte, so 1 to 255 sectors of 512 data bytes each.
  if (count == 0 || !ctx.request.dataIn || ctx.Length() != std::size_t{count} * flash::kDataBytes) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the transfer is the sector count x 512 bytes in");
  }
  if (!cells.SectorExists(chip, std::uint64_t{address} + count - 1)) {
    return Refuse(ctx, kSenseLbaOutOfRange, "address beyond the chip");
  }
  ctx.cost.bytes += ctx.Length();
  // Page reads are charged up front, rounding up: 5 sectors at 4 per page cost 2.
  ctx.cost.pagesRead += (count + model.ControllerSectorsPerPage() - 1U) / model.ControllerSectorsPerPage();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::span<std::uint8_t, flash::kDataBytes> out(ctx.request.data.data() + std::size_t{i} * flash::kDataBytes,
                                                   flash::kDataBytes);
    // An uncorrectable sector ends the command with a read error; the sectors before it are
    // already in the reply.
    if (cells.ReadEcc(chip, address + i, out, model.eccCorrectableBits).status == flash::EccStatus::Unrecoverable) {
      return Refuse(ctx, kSenseUnrecoveredReadError, "uncorrectable ECC error at sector " + Num(address + i));
    }
  }
  return kSenseGood;
}

// D5: area 0 mode 1 writes flash data with ECC and the three marker
// parameters; area 1 mode 0 downloads the configuration table.
ScsiSense DiskState::WriteFlash(CommandContext& ctx) {
  // Byte 7 holds the area in its high nibble and the mode in its low one, so 0x10 downloads the
  // table and 0x01 writes data.
  const std::uint8_t area = ctx.Cdb(7) >> 4;
  const std::uint8_t mode = ctx.Cdb(7) & 0x0F;
  if (area == 1 && mode == 0) return DownloadTable(ctx);
  if (area != 0 || mode != 1) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "area " + Num(area) + " mode " + Num(mode) + " is not supported");
  }
  if (std::string p = FlashReadyProblem(); !p.empty()) return Refuse(ctx, kSenseCommandSequenceError, p);
  const std::uint32_t address = Be32(ctx, 1);
  const std::uint8_t count = ctx.Cdb(5);
  const std::uint8_t chip = ctx.Cdb(6);
  if (std::string p = ChipProblem(chip); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInCdb, p);
  if (count == 0 || ctx.request.dataIn || ctx.Length() != std::size_t{count} * flash::kDataBytes) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the transfer is the sector count x 512 bytes out");
  }
  if (!cells.SectorExists(chip, std::uint64_t{address} + count - 1)) {
    return Refuse(ctx, kSenseLbaOutOfRange, "address beyond the chip");
  }
  // CDB bytes 8-10 go to each sector's program as its marker parameters.
  const flash::MarkerParams params{ctx.Cdb(8), ctx.Cdb(9), ctx.Cdb(10)};
  const std::uint32_t spb = model.SectorsPerBlock();
  // The block start is noted only when the first sector begins a block.
  if (address % spb == 0) health.NoteWriteAtBlockStart(chip, address / spb);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t sector = address + i;
    // Sectors in a block whose program fails are skipped; the command still ends good and its
    // pages are still charged.
    if (health.ProgramFails(chip, sector / spb)) continue;
    std::span<const std::uint8_t, flash::kDataBytes> in(ctx.request.data.data() + std::size_t{i} * flash::kDataBytes,
                                                        flash::kDataBytes);
    cells.ProgramEcc(chip, sector, in, params);
  }
  ctx.cost.bytes += ctx.Length();
  ctx.cost.pagesProgrammed += (count + model.ControllerSectorsPerPage() - 1U) / model.ControllerSectorsPerPage();
  return kSenseGood;
}

// D6: Read ID. The reply mode is the bus protocol (0 NAND, 1 AND, 2 NOR); a
// part answers only in its own. Mode 2 replies are the ID bytes in order;
// the others interleave channel 0 (even bytes) and channel 1 (odd bytes).
ScsiSense DiskState::FlashId(CommandContext& ctx) {
  const std::uint8_t chip = ctx.Cdb(1);
  const std::uint8_t command = ctx.Cdb(2);
  const std::uint8_t length = ctx.Cdb(3);
  const std::uint8_t mode = ctx.Cdb(4);
  const std::uint8_t sel5 = ctx.Cdb(5);
  const std::uint8_t sel6 = ctx.Cdb(6);
  if (command != 0x90) return Refuse(ctx, kSenseInvalidFieldInCdb, "only Read ID (0x90) is supported");
  if (length == 0 || length > 32 || !ctx.request.dataIn || ctx.Length() != length) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the reply is 1 to 32 bytes, as byte 3 says");
  }
  if (mode > 2) return Refuse(ctx, kSenseInvalidFieldInCdb, "reply mode " + Num(mode));
  if (chip > 7) return Refuse(ctx, kSenseInvalidFieldInCdb, "chip " + Num(chip));
  if (!haveTable) return Refuse(ctx, kSenseCommandSequenceError, "no configuration table has been downloaded");
  if (codeSlots[0].empty()) return Refuse(ctx, kSenseCommandSequenceError, "no code in slot 0");

  std::fill(ctx.request.data.begin(), ctx.request.data.end(), std::uint8_t{0});
  ctx.cost.bytes += length;
  // Nothing answers unless the mode matches the model's flash kind and the selectors fit: the
  // model's NOR selectors for mode 2, and 0 and 1 otherwise. A request that misses still succeeds,
  // with a reply of zeros.
  const bool protocol = mode == static_cast<std::uint8_t>(model.kind) &&
                        (mode == 2 ? (sel5 == model.norSelector5 && sel6 == model.norSelector6)
                                   : (sel5 == 0 && sel6 == 1));
  // The request is remembered even when nothing answers, so only an exact repeat of the request
  // just before counts as a second read.
  const IdReadKey key{chip, mode, sel5, sel6, length};
  const bool repeated = lastIdRead && *lastIdRead == key;
  lastIdRead = key;
  if (!protocol) return kSenseGood;

  std::array<std::uint8_t, 4> id = model.idBytes;
  // On parts that need a second read, the first of two identical requests returns only the first
  // ID byte.
  if (model.idNeedsSecondRead && !repeated) id = {id[0], 0, 0, 0};
  // Channel 0 answers for chips 0 and 2 on a dual-die model, otherwise for every fitted chip.
  // Channel 1 answers only with dual wiring; with a shifted second channel and no two-channel run
  // yet, it covers chips 1 to the chip count.
  const bool channel0 = model.dualDie ? (chip == 0 || chip == 2) : chip < model.chips;
  bool channel1 = false;
  if (model.wiring == ChannelWiring::Dual) {
    channel1 = (model.secondChannelShifted && !ranTwoChannels) ? (chip >= 1 && chip <= model.chips)
                                                                : chip < model.chips;
  }
  auto& reply = ctx.request.data;
  if (mode == 2) {
    for (std::size_t i = 0; i < 4 && i < length; ++i) reply[i] = channel0 ? id[i] : 0;
    return kSenseGood;
  }
  // With both channels answering, an 8-byte reply reads id0 id0 id1 id1 id2 id2 id3 id3; bytes
  // past 8 stay zero.
  for (std::size_t k = 0; k < 4; ++k) {
    if (2 * k < length && channel0) reply[2 * k] = id[k];
    if (2 * k + 1 < length && channel1) reply[2 * k + 1] = id[k];
  }
  return kSenseGood;
}

// DA: the controller's own block test (not for NOR flash). Level 0 reads the
// factory mark; levels 1 to 4 erase, program and verify the block (it is
// left erased) with a harshness that decides which weak blocks fail.
ScsiSense DiskState::Scan(CommandContext& ctx) {
  if (std::string p = FlashReadyProblem(); !p.empty()) return Refuse(ctx, kSenseCommandSequenceError, p);
  if (model.kind == FlashKind::Nor) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the controller has no block test for NOR flash");
  }
  // The first block is CDB bytes 1-2 big-endian, the count is byte 3, the chip is byte 4, and the
  // level is the top three bits of byte 6.
  const auto first = static_cast<std::uint32_t>(ctx.Cdb(1) << 8 | ctx.Cdb(2));
  const std::uint8_t count = ctx.Cdb(3);
  const std::uint8_t chip = ctx.Cdb(4);
  const std::uint8_t level = ctx.Cdb(6) >> 5;
  const bool optionB = (ctx.Cdb(6) & 0x01) != 0;
  const std::uint8_t pattern = ctx.Cdb(7);
  const std::uint32_t p1 = Be32(ctx, 8);
  const std::uint32_t p2 = Be32(ctx, 12);
  if (std::string p = ChipProblem(chip); !p.empty()) return Refuse(ctx, kSenseInvalidFieldInCdb, p);
  if (count == 0 || ctx.Cdb(5) != 0) return Refuse(ctx, kSenseInvalidFieldInCdb, "block count 0 or byte 5 set");
  // The reply holds one bit per block plus a final byte for the bad count: (count + 15) / 8 equals
  // ceil(count / 8) + 1, so 8 blocks take 2 bytes and 9 take 3.
  if (!ctx.request.dataIn || ctx.Length() != (count + 15U) / 8U) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "the bitmap is (blocks + 15) / 8 bytes");
  }
  if (first + count > model.blocksPerChip) return Refuse(ctx, kSenseLbaOutOfRange, "blocks beyond the chip");
  if (level > 4) return Refuse(ctx, kSenseInvalidFieldInCdb, "test level " + Num(level));
  const std::uint32_t ppb = model.pagesPerBlock;
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  std::uint32_t harshness = 0;
  std::uint32_t pagesTested = 0;
  if (level == 0) {
    // For level 0, p1's low half is the page within the block and its high half a byte offset in
    // the page's read layout (data sectors, then spares). p2's low byte is the expected mark.
    const std::uint32_t markPage = p1 & 0xFFFF;
    const std::uint32_t markByte = p1 >> 16;
    if (markPage >= ppb || markByte >= spp * flash::kRawSectorBytes) {
      return Refuse(ctx, kSenseInvalidFieldInCdb, "mark page or byte outside the page");
    }
  } else {
    // The byte position has p1's two low bytes swapped: p1 = 0x0102 gives 0x0201 = 513.
    const std::uint32_t bytePos = ((p1 >> 8) & 0xFF) | (p1 & 0xFF) << 8;
    if (bytePos >= spp * flash::kDataBytes) return Refuse(ctx, kSenseInvalidFieldInCdb, "byte position outside the page");
    if (level == 1) {
      if (pattern == 0 || pattern > ppb) return Refuse(ctx, kSenseInvalidFieldInCdb, "page jump 0 or beyond the block");
      // Level 1 tests every pattern-th page. For example, 64 pages with a jump of 4 test 16, and
      // bit_width(16) - 1 = 4 gives harshness 6, or 7 without option B.
      pagesTested = (ppb + pattern - 1) / pattern;
      harshness = 2 + static_cast<std::uint32_t>(std::bit_width(pagesTested) - 1);
    } else if (level == 4) {
      pagesTested = 1;
      harshness = 1;
    } else {
      pagesTested = ppb;
      harshness = level == 2 ? 8 : 9;
    }
    // Without option B, every level but 4 is one step harsher.
    if (!optionB && level != 4) ++harshness;
  }
  std::fill(ctx.request.data.begin(), ctx.request.data.end(), std::uint8_t{0});
  std::uint32_t bad = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t block = first + i;
    bool isBad = false;
    // Blocks past this chip's own block count are reported bad without being touched.
    if (block >= model.BlocksOfChip(chip)) {
      isBad = true;
    } else if (level == 0) {
      const std::uint32_t markPage = p1 & 0xFFFF;
      const std::uint32_t markByte = p1 >> 16;
      const std::uint64_t pageStart = (std::uint64_t{block} * ppb + markPage) * spp;
      std::uint64_t sector = 0;
      std::size_t offset = 0;
      // With 4 sectors per page, mark byte 100 is offset 100 of sector 0. Mark byte 2,050 lies
      // past the 2,048 data bytes, so it is spare byte 2 of sector 0, raw offset 514.
      if (markByte < spp * flash::kDataBytes) {
        sector = pageStart + markByte / flash::kDataBytes;
        offset = markByte % flash::kDataBytes;
      } else {
        const std::size_t s = markByte - std::size_t{spp} * flash::kDataBytes;
        sector = pageStart + s / flash::kSpareBytes;
        offset = flash::kDataBytes + s % flash::kSpareBytes;
      }
      std::array<std::uint8_t, flash::kRawSectorBytes> raw;
      cells.ReadRaw(chip, sector, raw);
      isBad = raw[offset] != (p2 & 0xFF);
      ++ctx.cost.pagesRead;
    } else {
      // Levels 1-4 leave the block erased unless it is factory bad, and charge one erase plus the
      // tested pages as both programmed and read.
      isBad = health.FailsTest(chip, block, harshness);
      if (!health.IsFactoryBad(chip, block)) cells.EraseBlock(chip, block);
      ++ctx.cost.blocksErased;
      ctx.cost.pagesProgrammed += pagesTested;
      ctx.cost.pagesRead += pagesTested;
    }
    if (isBad) {
      // Bit i % 8 of byte i / 8 marks block i as bad.
      ctx.request.data[i / 8] = static_cast<std::uint8_t>(ctx.request.data[i / 8] | (1U << (i % 8)));
      ++bad;
    }
  }
  // The final byte carries the bad count, capped at 255.
  ctx.request.data[ctx.Length() - 1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(bad, 255));
  ctx.cost.bytes += ctx.Length();
  return kSenseGood;
}

}  // namespace viduza::platform::sim
