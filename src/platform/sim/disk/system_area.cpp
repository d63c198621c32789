/*
 * Finds and checks the stored system area on chip 0 and turns it into a MountedLayout.
 * SearchAndMount walks the programmed page starts within the boot search range, while MountAt
 * reads one given page. Both read the configuration table through the ECC, check its check word
 * and hand it to MountInfoPage. That function verifies, in order, the table's geometry and
 * position, the ROM code copies after it, the map area, the system blocks and every good block's
 * markers, and builds the logical-to-physical block list in zone order. Each failure returns a
 * MountFailure with a readable detail.
 */
#include "platform/sim/disk/system_area.h"

#include <algorithm>

#include "platform/sim/disk/rom_code_seal.h"

namespace viduza::platform::sim {
namespace {

using flash::EccStatus;
using flash::SimFlashArray;

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Reads `count` sectors of chip 0 through the ECC; false on an unrecoverable one.
bool ReadSectors(const SimFlashArray& cells, const SimDiskModel& model, std::uint64_t first, std::uint32_t count,
                 std::vector<std::uint8_t>& out) {
  // The buffer is sized and zeroed up front. Reading stops at the first missing or uncorrectable
  // sector; corrected errors are accepted.
  out.assign(std::size_t{count} * flash::kDataBytes, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::span<std::uint8_t, flash::kDataBytes> sector(out.data() + std::size_t{i} * flash::kDataBytes,
                                                      flash::kDataBytes);
    if (!cells.SectorExists(0, first + i)) return false;
    if (cells.ReadEcc(0, first + i, sector, model.eccCorrectableBits).status == EccStatus::Unrecoverable) {
      return false;
    }
  }
  return true;
}

MountResult Fail(MountFailure f, std::string detail) { return MountResult{f, std::move(detail), std::nullopt}; }

bool MapBad(const std::vector<std::uint8_t>& map, std::uint32_t totalBlocks, std::uint32_t v) {
  if (v >= totalBlocks) return true;  // no such block
  // Bits are packed least significant first, so block 10 is bit 2 of byte 1.
  return ((map[v / 8] >> (v % 8)) & 1) != 0;
}

MountResult MountInfoPage(const SimFlashArray& cells, const SimDiskModel& model, std::uint32_t page,
                          const ConfigTable& t) {
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  const std::uint32_t ppb = model.pagesPerBlock;
  MountedLayout layout;
  layout.infoPage = page;
  layout.infoTable = t;

  const TableGeometry g = ReadTableGeometry(t);
  if (std::string p = TableGeometryProblem(g, model); !p.empty()) {
    return Fail(MountFailure::TableGeometry, "stored table: " + p);
  }
  // The table must name the page it was read from; otherwise the mount is rejected.
  if (TableBe32(t, table::kSysInfoPage) != page) {
    return Fail(MountFailure::InfoPagePosition, "the table found at page " + Num(page) + " names page " +
                                                    Num(TableBe32(t, table::kSysInfoPage)));
  }
  const std::uint32_t mapOffset = t[table::kMapSectorOffset];
  // The map must start on a page boundary at least two pages after the table page: the table page
  // itself plus at least one page of code. For example, 4 sectors per page and an offset of 12
  // give a = 3.
  if (mapOffset < 2 * spp || mapOffset % spp != 0) {
    return Fail(MountFailure::InfoPagePosition,
                "map sector offset " + Num(mapOffset) + " is not a whole number of pages after the code");
  }
  const std::uint32_t a = mapOffset / spp;

  // ROM code copies.
  const std::uint32_t codeLength = t[table::kRomCodeSectors];
  const bool nor = model.kind == FlashKind::Nor;
  if (codeLength < 3 || codeLength > 8) {
    return Fail(MountFailure::NoValidCode, "ROM code length " + Num(codeLength) + " sectors");
  }
  // On NAND with pages under 4 sectors, each copy is stored two sectors shorter than the table's
  // code length, but the seal is still chosen by the full length.
  const std::uint32_t stored = (spp < 4 && !nor) ? codeLength - 2 : codeLength;
  const std::uint32_t codeSectors = (a - 1) * spp;
  const std::size_t words = nor ? NorSealWords(codeLength) : NandSealWords(codeLength);
  const std::uint64_t codeStart = (std::uint64_t{page} + 1) * spp;
  // Only whole copies between the table page and the map are tried. With a = 3 and 4-sector pages
  // there are 8 code sectors, which hold one 6-sector copy. Unreadable copies and copies that fail
  // the seal are skipped, and the first good one is kept.
  for (std::uint32_t k = 0; (k + 1) * stored <= codeSectors; ++k) {
    std::vector<std::uint8_t> copy;
    if (!ReadSectors(cells, model, codeStart + std::uint64_t{k} * stored, stored, copy)) continue;
    if (CodeSealHolds(copy, words)) {
      if (layout.codeCopiesValid == 0) layout.code = copy;
      ++layout.codeCopiesValid;
    }
  }
  if (layout.codeCopiesValid == 0) {
    return Fail(MountFailure::NoValidCode, "none of the ROM code copies from page " + Num(page + 1) +
                                               " has a valid check word");
  }

  // Map area.
  const std::uint32_t total = model.TotalBlocks();
  // One leading sector plus one 512-byte sector (4096 bits) per 4096 blocks, rounded up to an even
  // count: 8192 blocks give 2 + 1 = 3, rounded up to 4.
  std::uint32_t e = (total + 4095) / 4096 + 1;
  if (e % 2 != 0) ++e;
  std::vector<std::uint8_t> mapArea;
  if (!ReadSectors(cells, model, (std::uint64_t{page} + a) * spp, e, mapArea)) {
    return Fail(MountFailure::Unreadable, "the map area at page " + Num(page + a) + " cannot be read");
  }
  // Within the map area, the bad-block bitmap starts at byte 512 and the zone table starts at byte
  // 192, with one byte per 256 blocks of global numbering.
  layout.badBlockMap.assign(mapArea.begin() + 512, mapArea.begin() + 512 + total / 8);
  const std::uint32_t bpc = model.blocksPerChip;
  const std::uint32_t span = std::uint32_t{model.chips} * bpc;  // global numbering
  const std::uint32_t zones = (span + 255) / 256;
  layout.zoneTable.assign(mapArea.begin() + 192, mapArea.begin() + 192 + zones);
  // Global block v: chip v / bpc, block v % bpc; exists when it lies below the
  // chip's own block count.
  auto exists = [&](std::uint32_t v) { return v % bpc < model.BlocksOfChip(static_cast<std::uint8_t>(v / bpc)); };
  auto bad = [&](std::uint32_t v) { return !exists(v) || MapBad(layout.badBlockMap, total, v); };

  // The system blocks.
  const std::uint32_t d = a + (e + spp - 1) / spp;
  // d counts the pages from the table page to the end of the map area, and n counts the blocks
  // they occupy from the table's block on. For example, a = 3, e = 4 and spp = 4 give d = 4, and
  // with 64-page blocks n = 1. These blocks must be marked bad so that the zone walk below skips
  // them.
  const std::uint32_t n = (d + ppb - 1) / ppb;
  const std::uint32_t firstSystem = page / ppb;
  for (std::uint32_t b = firstSystem; b < firstSystem + n; ++b) {
    if (!bad(b)) {
      return Fail(MountFailure::SystemBlocksNotBad, "system block " + Num(b) + " is not marked bad in the map");
    }
  }

  // Zone table against the map: every zone with logical blocks implies the
  // same reserve R.
  std::vector<std::uint32_t> good(zones, 0);
  for (std::uint32_t v = 0; v < span; ++v) {
    if (!bad(v)) ++good[v / 256];
  }
  std::optional<std::uint32_t> reserve;
  for (std::uint32_t z = 0; z < zones; ++z) {
    const std::uint32_t entry = layout.zoneTable[z];
    if (entry == 0) continue;
    // Zone 0 keeps 6 blocks and every other zone keeps 4, besides the reserve. Zone 0 with 250
    // good blocks and entry 230 gives R = 14; zone 1 with 256 good blocks and entry 238 also gives
    // 14.
    const std::uint32_t kept = (z == 0 ? 6U : 4U) + entry;
    if (good[z] < kept) {
      return Fail(MountFailure::ZoneTableMismatch, "zone " + Num(z) + " lists " + Num(entry) +
                                                       " logical blocks but has only " + Num(good[z]) +
                                                       " good blocks");
    }
    const std::uint32_t r = good[z] - kept;
    if (reserve && *reserve != r) {
      return Fail(MountFailure::ZoneTableMismatch, "zone " + Num(z) + " implies a reserve of " + Num(r) +
                                                       " blocks, an earlier zone " + Num(*reserve));
    }
    reserve = r;
  }
  if (!reserve) return Fail(MountFailure::NoLogicalBlocks, "every zone table entry is 0");
  layout.reserve = *reserve;
  for (std::uint32_t z = 0; z < zones; ++z) {
    const std::uint32_t keep = (z == 0 ? 6U : 4U) + layout.reserve;
    // A zone that lists no logical blocks is accepted only if all its good blocks could be kept or
    // reserve blocks.
    if (layout.zoneTable[z] == 0 && good[z] > keep) {
      return Fail(MountFailure::ZoneTableMismatch, "zone " + Num(z) + " lists no logical block but has " +
                                                       Num(good[z]) + " good blocks");
    }
  }

  // Markers.
  const std::uint32_t spb = model.SectorsPerBlock();
  const std::uint8_t dual = g.doubleChannel ? 1 : 0;
  const TailMarker tail = TailMarkerFor(g);
  for (std::uint32_t z = 0; z < zones; ++z) {
    const std::uint32_t keep = (z == 0 ? 6U : 4U) + layout.reserve;
    std::uint32_t x = 0;
    // The zone's good blocks are walked in physical order. The first `keep` of them must carry an
    // all-0xFF head marker; the rest are logical blocks 0, 1, 2 and so on, in that order, with
    // matching head and tail markers.
    for (std::uint32_t v = z * 256; v < std::min(span, z * 256 + 256); ++v) {
      if (bad(v)) continue;
      const auto chip = static_cast<std::size_t>(v / bpc);
      const std::uint64_t start = std::uint64_t{v % bpc} * spb;
      const flash::MarkerParams head = cells.Params(chip, start);
      const flash::MarkerParams tailParams = cells.Params(chip, start + tail.sectorInBlock);
      if (x < keep) {
        if (head != flash::MarkerParams{0xFF, 0xFF, 0xFF}) {
          return Fail(MountFailure::MarkerMismatch,
                      "reserve block " + Num(v) + " of zone " + Num(z) + " carries a marker");
        }
      } else {
        // l fits in a byte because a zone spans at most 256 blocks.
        const auto l = static_cast<std::uint8_t>(x - keep);
        const flash::MarkerParams wantHead{l, dual, 0};
        // The tail marker repeats l and then gives TailMarkerFor's 16-bit word, high byte first.
        const flash::MarkerParams wantTail{l, static_cast<std::uint8_t>(tail.word >> 8),
                                           static_cast<std::uint8_t>(tail.word)};
        if (head != wantHead) {
          return Fail(MountFailure::MarkerMismatch, "block " + Num(v) + " of zone " + Num(z) +
                                                        ": head marker " + Num(head[0]) + "/" + Num(head[1]) +
                                                        "/" + Num(head[2]) + ", expected logical block " +
                                                        Num(l));
        }
        if (tailParams != wantTail) {
          return Fail(MountFailure::MarkerMismatch, "block " + Num(v) + " of zone " + Num(z) +
                                                        ": tail marker disagrees (expected logical block " +
                                                        Num(l) + ")");
        }
        // Appending zone by zone gives the global logical order, so zone 1's logical block 0
        // follows all of zone 0's blocks.
        layout.logicalToPhysical.push_back(v);
      }
      ++x;
    }
    if (x > keep && x - keep != layout.zoneTable[z]) {
      return Fail(MountFailure::ZoneTableMismatch, "zone " + Num(z) + " has " + Num(x - keep) +
                                                       " marked blocks, its entry says " +
                                                       Num(layout.zoneTable[z]));
    }
  }

  // NOR blocks hold 8 (m18Nor) or 2 fewer logical sectors than physical ones, the same amounts
  // that TailMarkerFor subtracts.
  layout.logicalSectorsPerBlock = nor ? spb - (g.m18Nor ? 8U : 2U) : spb;
  layout.capacitySectors = std::uint64_t{layout.logicalToPhysical.size()} * layout.logicalSectorsPerBlock;
  return MountResult{MountFailure::None, {}, std::move(layout)};
}

std::optional<ConfigTable> ReadTableAt(const SimFlashArray& cells, const SimDiskModel& model, std::uint64_t sector,
                                       bool& unreadable) {
  ConfigTable t{};
  unreadable = false;
  // A missing sector, or one without a valid table frame, is simply not a table; only an
  // uncorrectable ECC read sets `unreadable`.
  if (!cells.SectorExists(0, sector)) return std::nullopt;
  if (cells.ReadEcc(0, sector, t, model.eccCorrectableBits).status == EccStatus::Unrecoverable) {
    unreadable = true;
    return std::nullopt;
  }
  if (!TableFrameProblem(t).empty()) return std::nullopt;
  return t;
}

}  // namespace

const char* MountFailureName(MountFailure failure) {
  switch (failure) {
    case MountFailure::None: return "none";
    case MountFailure::NoInfoPage: return "no InfoPage";
    case MountFailure::InfoPageCheckWord: return "InfoPage check word";
    case MountFailure::InfoPagePosition: return "InfoPage position";
    case MountFailure::TableGeometry: return "table geometry";
    case MountFailure::NoValidCode: return "no valid ROM code";
    case MountFailure::Unreadable: return "unreadable system area";
    case MountFailure::SystemBlocksNotBad: return "system blocks not marked bad";
    case MountFailure::ZoneTableMismatch: return "zone table mismatch";
    case MountFailure::NoLogicalBlocks: return "no logical blocks";
    case MountFailure::MarkerMismatch: return "marker mismatch";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

TailMarker TailMarkerFor(const TableGeometry& g) {
  const std::uint32_t spb = g.sectorsPerBlock;
  const std::uint32_t dual = g.doubleChannel ? 1 : 0;
  TailMarker m;
  std::uint32_t t = spb;
  if (g.kind == static_cast<std::uint8_t>(FlashKind::Nor)) {
    // On NOR the tail marker sits 10 (m18Nor) or 2 sectors before the last page's first sector. On
    // mlc parts it sits at the last page's first sector; otherwise at the block's last sector, or
    // one sector earlier on double channel.
    m.sectorInBlock = (g.pagesPerBlock - 1U) * g.sectorsPerPage - (g.m18Nor ? 10U : 2U);
    t = spb - (g.m18Nor ? 8U : 2U);
  } else if (g.mlc) {
    m.sectorInBlock = (g.pagesPerBlock - 1U) * g.sectorsPerPage;
  } else {
    m.sectorInBlock = spb - 1 - dual;
  }
  // The shift keeps the word within 16 bits. A single channel with 256 sectors per block gives
  // sector 255 and word 255 << 8 = 0xFF00. A double channel with 512 gives sector 510 and word
  // (510 << 7) | 1 = 0xFF01.
  const std::uint32_t shift = spb <= 256 ? 8 : spb <= 512 ? 7 : 6;
  m.word = static_cast<std::uint16_t>(((t - (dual + 1)) << shift) | dual);
  return m;
}

MountResult SearchAndMount(const SimFlashArray& cells, const SimDiskModel& model) {
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  const std::uint64_t chipPages = std::uint64_t{model.BlocksOfChip(0)} * model.pagesPerBlock;
  // bootSearchPages caps the search but never extends it past chip 0's own pages.
  const std::uint64_t pages = model.bootSearchPages == 0 ? chipPages : std::min<std::uint64_t>(chipPages,
                                                                                              model.bootSearchPages);
  std::optional<MountResult> firstFailure;
  bool sawBadCheckWord = false;
  bool sawUnreadable = false;
  cells.ForEachProgrammed(0, 0, pages * spp, [&](std::uint64_t sector) {
    // Only sectors that start a page can hold the table; returning true continues the walk.
    if (sector % spp != 0) return true;
    bool unreadable = false;
    const std::optional<ConfigTable> t = ReadTableAt(cells, model, sector, unreadable);
    sawUnreadable = sawUnreadable || unreadable;
    if (!t) return true;
    if (!TableCheckWordHolds(*t)) {
      sawBadCheckWord = true;
      return true;
    }
    MountResult r = MountInfoPage(cells, model, static_cast<std::uint32_t>(sector / spp), *t);
    // The first mount failure is kept unless a later page mounts, and the walk stops at the first
    // success.
    if (r.ok() || !firstFailure) firstFailure = std::move(r);
    return !firstFailure->ok();
  });
  // A mount attempt, failed or not, outranks a bad check word, which outranks an unreadable page
  // start. Only when none of these was seen is the table reported missing.
  if (firstFailure) return std::move(*firstFailure);
  if (sawBadCheckWord) {
    return Fail(MountFailure::InfoPageCheckWord, "a configuration table was found but its check word does not hold");
  }
  if (sawUnreadable) return Fail(MountFailure::Unreadable, "a page start on chip 0 cannot be read");
  return Fail(MountFailure::NoInfoPage, "no configuration table in the first " + Num(pages) + " pages of chip 0");
}

MountResult MountAt(const SimFlashArray& cells, const SimDiskModel& model, std::uint32_t page,
                    std::uint8_t mapSectorOffset) {
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  bool unreadable = false;
  const std::optional<ConfigTable> t = ReadTableAt(cells, model, std::uint64_t{page} * spp, unreadable);
  if (unreadable) return Fail(MountFailure::Unreadable, "page " + Num(page) + " cannot be read");
  if (!t) return Fail(MountFailure::NoInfoPage, "no configuration table at page " + Num(page));
  if (!TableCheckWordHolds(*t)) {
    return Fail(MountFailure::InfoPageCheckWord, "the table at page " + Num(page) + " fails its check word");
  }
  // The caller's map sector offset must equal the stored one before the full mount is tried.
  if ((*t)[table::kMapSectorOffset] != mapSectorOffset) {
    return Fail(MountFailure::InfoPagePosition, "the held table's map sector offset " + Num(mapSectorOffset) +
                                                    " differs from the stored " +
                                                    Num((*t)[table::kMapSectorOffset]));
  }
  return MountInfoPage(cells, model, page, *t);
}

}  // namespace viduza::platform::sim
