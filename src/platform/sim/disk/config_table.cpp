#include "platform/sim/disk/config_table.h"

namespace viduza::platform::sim {

std::uint32_t TableBe32(std::span<const std::uint8_t, kTableSize> t, std::size_t at) {
  return std::uint32_t{t[at]} << 24 | std::uint32_t{t[at + 1]} << 16 | std::uint32_t{t[at + 2]} << 8 | t[at + 3];
}

std::uint16_t TableBe16(std::span<const std::uint8_t, kTableSize> t, std::size_t at) {
  return static_cast<std::uint16_t>(t[at] << 8 | t[at + 1]);
}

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
  const std::uint32_t stored = std::uint32_t{t[8]} | std::uint32_t{t[9]} << 8 | std::uint32_t{t[10]} << 16 |
                               std::uint32_t{t[11]} << 24;
  return stored == TableCheckWord(t);
}

std::string TableFrameProblem(std::span<const std::uint8_t, kTableSize> t) {
  static constexpr std::array<std::uint8_t, 8> kPatterns{0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A};
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    if (t[i] != kPatterns[i]) return "bytes 0..7 are not the table patterns";
  }
  const std::uint32_t sig = std::uint32_t{t[508]} | std::uint32_t{t[509]} << 8 | std::uint32_t{t[510]} << 16 |
                            std::uint32_t{t[511]} << 24;
  if (sig != table::kSignatureValue) return "the signature at 508 is not 0x20070716";
  return {};
}

TableGeometry ReadTableGeometry(std::span<const std::uint8_t, kTableSize> t) {
  TableGeometry g;
  g.pagesPerBlock = TableBe16(t, table::kPagesPerBlock);
  g.sectorsPerBlock = TableBe16(t, table::kSectorsPerBlock);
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
