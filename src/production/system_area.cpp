#include "production/system_area.h"

namespace viduza::production {

namespace {

// Rounds up: 9 sectors on 4-sector pages give 3 pages. The divisor must not be 0.
std::uint32_t CeilDiv(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

constexpr std::uint32_t kBlocksPerMapSector = 4096;

}  // namespace

SystemAreaLayout ComputeSystemAreaLayout(std::uint32_t codeCount, std::uint32_t codeLength,
                                         std::uint32_t sectorsPerPage, std::uint32_t pagesPerBlock, bool nor,
                                         std::uint32_t totalBlocks) {
  SystemAreaLayout layout;
  // On NAND with pages under 4 sectors each copy is stored 2 sectors shorter; a length of 2 or
  // less stores nothing rather than going below zero.
  const bool trimmed = sectorsPerPage < 4 && !nor;
  layout.copySectors = trimmed ? (codeLength > 2 ? codeLength - 2 : 0) : codeLength;
  layout.codeSectors = codeCount * layout.copySectors;
  // One extra page for the information page in front of the copies: 12 code sectors on 4-sector
  // pages give 3 + 1 = 4.
  layout.mapPage = CeilDiv(layout.codeSectors, sectorsPerPage) + 1;
  // One map sector per 4,096 blocks, rounded up, plus the header: 8,192 blocks give 2 + 1 = 3,
  // which becomes 4 on the next line.
  layout.mapSectors = (totalBlocks + kBlocksPerMapSector - 1) / kBlocksPerMapSector + 1;
  if (layout.mapSectors % 2 != 0) ++layout.mapSectors;
  layout.pages = layout.mapPage + CeilDiv(layout.mapSectors, sectorsPerPage);
  // Rounded up to whole blocks: 70 pages on 64-page blocks need 2.
  layout.blocks = CeilDiv(layout.pages, pagesPerBlock);
  return layout;
}

std::uint8_t ZoneShiftFor(std::uint32_t blocksPerChip) {
  std::uint32_t zones = blocksPerChip / kBlocksPerZone;
  std::uint8_t shift = 0;
  // Integer halving: 2,048 blocks give 8 zones, halved to 4, 2 and 1, so the shift is 3.
  while (zones >= 2) {
    zones /= 2;
    ++shift;
  }
  return shift;
}

std::uint16_t TailMarkerWord(std::uint32_t sectorsPerBlock, bool dual, bool nor, bool m18Nor) {
  std::uint32_t t = sectorsPerBlock;
  if (nor) t -= m18Nor ? 8 : 2;
  std::uint32_t shift = 8;
  // The shift drops by one for each doubling beyond 256 sectors and stops at 0: 512 sectors give
  // 7, 1,024 give 6.
  for (std::uint32_t limit = 256; sectorsPerBlock > limit && shift > 0; limit *= 2) --shift;
  const std::uint32_t d = dual ? 1 : 0;
  // For 256 sectors, not dual and not NOR: (256 - 1) << 8 | 0 = 0xFF00.
  return static_cast<std::uint16_t>(((t - (d + 1)) << shift) | d);
}

std::uint32_t TailMarkerOffset(std::uint32_t sectorsPerBlock, std::uint32_t pagesPerBlock,
                               std::uint32_t sectorsPerPage, bool dual, bool mlc, bool nor, bool m18Nor) {
  // Later rules replace earlier ones, so NOR wins over MLC, which wins over the dual rule: 64
  // pages of 4 sectors as MLC give 63 x 4 = 252.
  std::uint32_t offset = sectorsPerBlock - 1 - (dual ? 1 : 0);
  if (mlc) offset = (pagesPerBlock - 1) * sectorsPerPage;
  if (nor) offset = (pagesPerBlock - 1) * sectorsPerPage - (m18Nor ? 10 : 2);
  return offset;
}

}  // namespace viduza::production
