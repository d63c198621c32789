/*
 * Reads and checks the 512-byte configuration table that the simulated controller is given. It
 * provides big-endian field readers, a XOR check word, the fixed frame (patterns and signature),
 * per-field value checks, and the flash geometry, which TableGeometryProblem then compares with
 * the disk model. Each check function returns an empty string when the table passes; otherwise it
 * returns a text naming the first problem it meets and stops there.
 */
#include "platform/sim/disk/config_table.h"

#include <algorithm>
#include <array>

namespace viduza::platform::sim {

std::uint32_t TableBe32(std::span<const std::uint8_t, kTableSize> t, std::size_t at) {
  return std::uint32_t{t[at]} << 24 | std::uint32_t{t[at + 1]} << 16 | std::uint32_t{t[at + 2]} << 8 | t[at + 3];
}

std::uint16_t TableBe16(std::span<const std::uint8_t, kTableSize> t, std::size_t at) {
  return static_cast<std::uint16_t>(t[at] << 8 | t[at + 1]);
}

// Words are read little-endian, and word 2 (bytes 8..11) is skipped so the stored check word does
// not feed its own value. For example, a table that is all zero except byte 0 = 0x5A gives
// 0x0000005A.
std::uint32_t TableCheckWord(std::span<const std::uint8_t, kTableSize> t) {
  std::uint32_t x = 0;
  for (std::size_t w = 0; w < kTableSize / 4; ++w) {
    if (w == table::kCheckWord / 4) continue;
    x ^= std::uint32_t{t[4 * w]} | std::uint32_t{t[4 * w + 1]} << 8 | std::uint32_t{t[4 * w + 2]} << 16 |
         std::uint32_t{t[4 * w + 3]} << 24;
  }
  return x;
}

bool TableCheckWordHolds(std::span<const std::uint8_t, kTableSize> t) {
  // The stored word is read little-endian, in the same byte order TableCheckWord uses, not
  // big-endian like the other fields.
  const std::uint32_t stored = std::uint32_t{t[8]} | std::uint32_t{t[9]} << 8 | std::uint32_t{t[10]} << 16 |
                               std::uint32_t{t[11]} << 24;
  return stored == TableCheckWord(t);
}

std::string TableFrameProblem(std::span<const std::uint8_t, kTableSize> t) {
  static constexpr std::array<std::uint8_t, 8> kPatterns{0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A};
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    if (t[i] != kPatterns[i]) return "bytes 0..7 are not the table patterns";
  }
  // The signature is the one little-endian field, as the header notes, so it is assembled low byte
  // first.
  const std::uint32_t sig = std::uint32_t{t[508]} | std::uint32_t{t[509]} << 8 | std::uint32_t{t[510]} << 16 |
                            std::uint32_t{t[511]} << 24;
  if (sig != table::kSignatureValue) return "the signature at 508 is not 0x20070716";
  return {};
}

std::string TableFieldsProblem(std::span<const std::uint8_t, kTableSize> t) {
  // Formats only the low eight bits as two upper-case hex digits, e.g. 0x3F gives "0x3F".
  const auto hex = [](unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[value >> 4 & 0xF] + kDigits[value & 0xF];
  };
  if (t[table::kLedStatus] != 0x20 && t[table::kLedStatus] != 0x00) {
    return "LED status byte 128 is " + hex(t[table::kLedStatus]) + ", not 0x20 or 0x00";
  }
  static constexpr std::array<std::uint8_t, 6> kWorkLedRates{0xEC, 0x76, 0x51, 0x3B, 0x30, 0x24};
  if (std::find(kWorkLedRates.begin(), kWorkLedRates.end(), t[table::kWorkLed]) == kWorkLedRates.end()) {
    return "work LED byte 129 is " + hex(t[table::kWorkLed]) + ", not a rate of the LED";
  }
  const auto high = t.subspan(table::kHighSpeedDescriptor, 18);
  const auto full = t.subspan(table::kFullSpeedDescriptor, 18);
  if (high[0] != 18 || high[1] != 1 || high[2] != 0x00 || high[3] != 0x02) {
    return "the high-speed device descriptor at 166 is not 18 bytes of type 1 for USB 2.0";
  }
  for (std::size_t i = 0; i < 18; ++i) {
    // The full-speed descriptor must match the high-speed one byte for byte, except bytes 2 and 3
    // (the USB version). There it must read 0x10 0x01 where the high-speed one has 0x00 0x02.
    const std::uint8_t expected = i == 2 ? 0x10 : i == 3 ? 0x01 : high[i];
    if (full[i] != expected) {
      return "the full-speed device descriptor at 202 differs from the high-speed one at byte " + std::to_string(i);
    }
  }
  // Once a NUL has been seen, every later byte must also be NUL. Sixteen printable bytes with no
  // NUL at all also pass.
  bool padding = false;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t c = t[table::kSerialText + i];
    const bool printable = c >= 0x20 && c <= 0x7E;
    if ((padding && c != 0) || (!printable && c != 0)) {
      return "the serial text at 220 is not printable ASCII padded with NULs (byte " + std::to_string(220 + i) + ")";
    }
    padding = padding || c == 0;
  }
  const std::uint16_t pagesPerBlock = TableBe16(t, table::kPagesPerBlock);
  // A zero pages-per-block skips this check and avoids a division by zero. Example: 64 pages and
  // 256 sectors per block give 4 sectors per page, so page 130 must be named as block 2, sector 2
  // * 4 = 8.
  if (pagesPerBlock != 0) {
    const std::uint32_t page = TableBe32(t, table::kSysInfoPage);
    const std::uint32_t sectorsPerPage = TableBe16(t, table::kSectorsPerBlock) / pagesPerBlock;
    if (TableBe16(t, table::kSysInfoBlock) != static_cast<std::uint16_t>(page / pagesPerBlock) ||
        TableBe16(t, table::kSysInfoSector) != static_cast<std::uint16_t>(page % pagesPerBlock * sectorsPerPage)) {
      return "the system information's block and sector at 118..121 do not name the page at 114";
    }
  }
  // The scan table (byte 56 = 0xFF) is exempt. Any other table with revision byte 0xFF fails.
  if (t[table::kZoneOrder + 1] != 0xFF && t[table::kControllerRevision] == 0xFF) {
    return "no controller revision at 143";
  }
  return {};
}

TableGeometry ReadTableGeometry(std::span<const std::uint8_t, kTableSize> t) {
  TableGeometry g;
  g.pagesPerBlock = TableBe16(t, table::kPagesPerBlock);
  g.sectorsPerBlock = TableBe16(t, table::kSectorsPerBlock);
  // Zero pages per block yields 0 sectors per page instead of dividing, and the quotient is
  // truncated to eight bits.
  g.sectorsPerPage =
      g.pagesPerBlock == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(g.sectorsPerBlock / g.pagesPerBlock);
  g.channelMode = t[table::kChannelMode];
  g.kind = t[table::kFlashKind];
  g.doubleChannel = (t[table::kFlags12] & 0x40) != 0;
  g.dieDoubled = (t[table::kFlags13] & 0x02) != 0;
  g.mlc = (t[table::kFlags12] & 0x80) != 0;
  g.m18Nor = (t[table::kFlags13] & 0x01) != 0;
  return g;
}

// The checks run in order: kind, pages per block, sectors per block, channel mode, then the
// double-channel bit. The double-channel bit is only required when the model runs double channel;
// a set bit on a single-channel model passes.
std::string TableGeometryProblem(const TableGeometry& g, const SimDiskModel& model) {
  if (g.kind != static_cast<std::uint8_t>(model.kind)) {
    return "flash kind " + std::to_string(g.kind) + " but the part is kind " +
           std::to_string(static_cast<unsigned>(model.kind));
  }
  if (g.pagesPerBlock != model.pagesPerBlock) {
    return "pages per block " + std::to_string(g.pagesPerBlock) + ", the part has " +
           std::to_string(model.pagesPerBlock);
  }
  if (g.sectorsPerBlock != model.SectorsPerBlock()) {
    return "sectors per block " + std::to_string(g.sectorsPerBlock) + ", the controller needs " +
           std::to_string(model.SectorsPerBlock());
  }
  if (g.channelMode != model.ExpectedChannelMode()) {
    return "channel mode " + std::to_string(g.channelMode) + ", the wiring needs " +
           std::to_string(model.ExpectedChannelMode());
  }
  if (model.RunsDoubleChannel() && !g.doubleChannel) return "double channel wiring but byte 12 bit 6 is clear";
  return {};
}

}  // namespace viduza::platform::sim
