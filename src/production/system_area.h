#pragma once
// The system area that the low-level format reserves on chip 0 and the
// logical-block markers it writes into every good block: their sizes and
// the values the controller reads back from them. Pure arithmetic.
//
// The system area is D consecutive pages from page H, inside n consecutive
// good blocks: the information page (the configuration table in its first
// sector), then the ROM code copies (C sectors, from the next page), then
// the map area (E sectors, from page A: a header sector with the zone table,
// then the bad-block map).

#include <cstdint>

namespace viduza::production {

struct SystemAreaLayout {
  std::uint32_t codeSectors = 0;     // C
  std::uint32_t mapPage = 0;         // A: pages of the information page and the code copies
  std::uint32_t mapSectors = 0;      // E: header sector and map, an even number
  std::uint32_t pages = 0;           // D
  std::uint32_t blocks = 0;          // n
  std::uint32_t copySectors = 0;     // sectors stored of each code copy
};

// `codeCount` copies of `codeLength` sectors; on pages of fewer than 4
// sectors (NAND) each copy is stored without its last 2 sectors.
// `sectorsPerPage` and `pagesPerBlock` must not be 0.
SystemAreaLayout ComputeSystemAreaLayout(std::uint32_t codeCount, std::uint32_t codeLength,
                                         std::uint32_t sectorsPerPage, std::uint32_t pagesPerBlock, bool nor,
                                         std::uint32_t totalBlocks);

// Number of times blocksPerChip / 256 can be halved while it is at least 2:
// 0 for 256 blocks or fewer, 3 for 2,048.
std::uint8_t ZoneShiftFor(std::uint32_t blocksPerChip);

// Blocks per zone of the zone table and the markers.
inline constexpr std::uint32_t kBlocksPerZone = 256;
// Good blocks each zone keeps free of markers beyond the reserve setting.
inline constexpr std::uint32_t kZone0ExtraReserve = 6;
inline constexpr std::uint32_t kZoneExtraReserve = 4;
// Zone table entries the map header holds (bytes 192..511).
inline constexpr std::uint32_t kZoneTableOffset = 192;
inline constexpr std::uint32_t kZoneTableEntries = 512 - kZoneTableOffset;

// The tail marker's 16-bit word: ((T - (dual + 1)) << S) | dual, T the
// sectors of a block (NOR: 2 fewer, M18 NOR: 8 fewer), S = 8 for blocks of
// up to 256 sectors, 7 up to 512, 6 up to 1,024, and one less for each
// further doubling.
std::uint16_t TailMarkerWord(std::uint32_t sectorsPerBlock, bool dual, bool nor, bool m18Nor);

// Sector offset of the tail marker within its block.
std::uint32_t TailMarkerOffset(std::uint32_t sectorsPerBlock, std::uint32_t pagesPerBlock,
                               std::uint32_t sectorsPerPage, bool dual, bool mlc, bool nor, bool m18Nor);

}  // namespace viduza::production
