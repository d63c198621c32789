/*
 * Performs a low-level format of a simulated disk through the same vendor commands the tool uses.
 * ToolSide ties a SimDisk to a device handle and to the scan and production code its model gets
 * from the default settings image. HandFormat first sends the scan table and scan code, then maps
 * the factory-marked bad blocks and sizes the system area and zones. It sends the final table,
 * erases every chip, and writes the InfoPage, code copies, map area and per-block markers. It ends
 * with a scan table naming the new area and the production code in slot 1. Tables go out before
 * code and code before flash access, the order the disk enforces.
 */
#pragma once
// A low-level format written by hand for the simulated disk's tests: builds
// configuration tables and writes a system area (InfoPage, ROM code copies,
// map header with zone table, bad-block map) and the block markers in the
// layout the controller reads, through the tool's vendor operations. Knobs
// spoil one part at a time so that each inconsistency can be shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/byte_order.h"
#include "device/vendor_commands.h"
#include "platform/sim/disk/config_table.h"
#include "platform/sim/disk/rom_code_seal.h"
#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/disk/system_area.h"

namespace viduza::sim_test {

using namespace viduza::platform::sim;
using device::CommandResult;

struct Identity {
  // memcpy in BuildTable copies exactly 8, 16 and 4 bytes from vendor, product and revision, so
  // those strings must be at least that long.
  std::uint16_t vendorId = 0x1234;
  std::uint16_t productId = 0x5678;
  std::string vendor = "ACME    ";            // 8 characters
  std::string product = "HAND MADE DISK  ";   // 16 characters
  std::string serial = "0123456789ABCDEF";    // 16 characters
  std::string revision = "2.10";
};

struct Zones {
  // Stored minus one in table byte 53.
  std::uint8_t count = 1;               // 1..3
  // A zero first size gives zone 0 all logical sectors except privateSectors; the other zones keep
  // their sizes as given.
  std::array<std::uint32_t, 3> sizes{};  // 0: all logical sectors to zone 0
  std::array<std::uint8_t, 3> types{0x80, 0x80, 0x80};
  std::array<std::uint8_t, 3> protections{};  // bit 0 read, bit 1 write
  std::uint32_t privateSectors = 2;
};

// What to spoil.
struct Spoil {
  // Each flag spoils exactly one part in HandFormat; all false gives a consistent format.
  bool checkWord = false;
  bool position = false;
  bool geometry = false;
  bool code = false;
  bool systemBlocksGood = false;
  bool zoneEntry = false;
  bool allZero = false;
  bool skipMarker = false;
  bool tailMarker = false;
  bool unreadableMap = false;
};

// The scan variant presents all logical sectors as one zone.
inline platform::sim::ConfigTable BuildTable(const SimDiskModel& m, bool scan, std::uint32_t sysInfoPage,
                                             std::uint8_t mapSectorOffset, std::uint64_t logicalSectors,
                                             const Zones& zones, const Identity& id) {
  // The table starts zeroed, so every byte not set below, including the high bytes of the string
  // descriptors' characters, is zero.
  platform::sim::ConfigTable t{};
  const std::array<std::uint8_t, 8> patterns{0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A};
  std::copy(patterns.begin(), patterns.end(), t.begin());
  const std::uint8_t spp = m.ControllerSectorsPerPage();
  const bool dual = m.RunsDoubleChannel();
  t[12] = static_cast<std::uint8_t>((m.bus16 ? 1 : 0) | (dual ? 0x40 : 0));
  t[13] = static_cast<std::uint8_t>((m.chips > 1 ? 2 : 0) | (m.sectorsPerPage == 8 ? 4 : 0));
  SetU16Be(t, 14, m.pagesPerBlock);
  SetU16Be(t, 16, static_cast<std::uint16_t>(m.SectorsPerBlock()));
  if (dual) t[18] = spp;
  t[31] = m.ExpectedChannelMode();
  t[47] = static_cast<std::uint8_t>(m.kind);
  const auto all = static_cast<std::uint32_t>(logicalSectors);
  // The scan variant gives all three zone sizes (78, 82, 86) the full capacity and marks all three
  // types 0x80.
  if (scan) {
    t[56] = 0xFF;
    t[62] = t[63] = t[64] = 0x80;
    SetU32Be(t, 78, all);
    SetU32Be(t, 82, all);
    SetU32Be(t, 86, all);
  } else {
    // The cumulative ends at 66/70/74 follow from the sizes. For example, 1000 logical sectors
    // with 2 private and sizes {0, 0, 0} give zone 0 998, and all three ends read 998.
    std::array<std::uint32_t, 3> s = zones.sizes;
    if (s[0] == 0) s[0] = all - zones.privateSectors;
    t[53] = static_cast<std::uint8_t>(zones.count - 1);
    t[55] = 1;
    t[56] = 2;
    for (std::size_t z = 0; z < 3; ++z) {
      t[62 + z] = zones.types[z];
      t[106 + z] = zones.protections[z];
      SetU32Be(t, 78 + 4 * z, s[z]);
    }
    SetU32Be(t, 66, s[0]);
    SetU32Be(t, 70, s[0] + s[1]);
    SetU32Be(t, 74, s[0] + s[1] + s[2]);
    SetU32Be(t, 90, zones.privateSectors);
  }
  SetU32Be(t, 114, sysInfoPage);
  // The page at 114 is also stored as block and sector. Page 130 with 64 pages per block and 4
  // sectors per page gives block 2 and sector (130 % 64) * 4 = 8.
  SetU16Be(t, 118, static_cast<std::uint16_t>(sysInfoPage / m.pagesPerBlock));
  SetU16Be(t, 120, static_cast<std::uint16_t>(sysInfoPage % m.pagesPerBlock * spp));
  // The same 8 or 6 code sectors that CodeOf and HandFormat use.
  t[122] = m.kind == FlashKind::Nor ? 8 : 6;
  t[123] = mapSectorOffset;
  // Device descriptor, string descriptors, INQUIRY.
  t[166] = 18;
  t[167] = 1;
  SetU16Le(t, 166 + 8, id.vendorId);
  SetU16Le(t, 166 + 10, id.productId);
  t[168 + 1] = 0x02;  // USB 2.0; the full-speed copy says 1.1
  // The full-speed descriptor is a copy of the high-speed one with only the release bytes changed.
  std::copy_n(t.begin() + 166, 18, t.begin() + 202);
  t[204] = 0x10;
  t[205] = 0x01;
  t[129] = 0xEC;  // work LED rate
  auto string = [&](std::size_t at, const std::string& s) {
    // A string descriptor holds its length 2 + 2n, type 3 and one byte per character with the high
    // byte left zero. The 8-character vendor gives length 18.
    t[at] = static_cast<std::uint8_t>(2 + 2 * s.size());
    t[at + 1] = 3;
    for (std::size_t i = 0; i < s.size(); ++i) t[at + 2 + 2 * i] = static_cast<std::uint8_t>(s[i]);
  };
  string(274, id.vendor);
  string(310, id.product);
  string(346, id.serial);
  // The INQUIRY data at 382 has the vendor at +8, the product at +16 and the revision at +32.
  t[382 + 1] = 0x80;
  t[382 + 2] = 2;
  t[382 + 3] = 2;
  t[382 + 4] = 31;
  std::memcpy(t.data() + 382 + 8, id.vendor.data(), 8);
  std::memcpy(t.data() + 382 + 16, id.product.data(), 16);
  std::memcpy(t.data() + 382 + 32, id.revision.data(), 4);
  SetU32Le(t, 508, 0x20070716);
  return t;
}

// Only the InfoPage copy HandFormat stores gets a check word; tables sent over the wire are left
// without one.
inline void SetCheckWord(platform::sim::ConfigTable& t) { SetU32Le(t, 8, TableCheckWord(t)); }

// A disk on the tool's side: the device block, the handle and the default
// settings' code for the disk's model.
struct ToolSide {
  // The handle and settings image are built from d, so a ToolSide must not outlive the disk it
  // refers to.
  explicit ToolSide(SimDisk& d) : disk(d), handle(MakeSimDeviceHandle(d)), image(BuildSimSettingsImage()) {
    const SimCodeChoice codes = SimCodeTypesFor(d.Model());
    scanCode = CodeOf(codes.scanCode);
    productionCode = CodeOf(codes.productionCode);
    productionCount = image.CodeTypeRecord(codes.productionCode)->CodeCount();
  }

  std::vector<std::uint8_t> CodeOf(std::size_t entry) const {
    const auto code = image.CodeTypeRecord(entry)->Code();
    // Only the first 8 (NOR) or 6 code sectors are taken from the settings record.
    const std::size_t sectors = disk.Model().kind == FlashKind::Nor ? 8 : 6;
    return {code.begin(), code.begin() + static_cast<std::ptrdiff_t>(sectors * 512)};
  }

  CommandResult SendTable(const platform::sim::ConfigTable& t, std::uint8_t parameter10) {
    // A table is a one-sector write to chip 0, sector 0, with 1 as the argument that ordinary
    // flash data writes give as 0.
    return device::WriteFlashSectors(dev, handle, 0, 0, 1, 1, 0, t, 10, 0, 0, parameter10);
  }
  CommandResult SendCode(std::uint8_t slot, const std::vector<std::uint8_t>& code) {
    // The sector count is size / 512, so a code length that is not a whole number of sectors loses
    // its tail.
    return device::DownloadRomCode(dev, handle, slot, static_cast<std::uint32_t>(code.size() / 512), code);
  }
  // Scan table and scan code: what every flash job starts with.
  void Prepare(std::uint32_t sysInfoPage = 0, std::uint8_t mapOffset = 0, std::uint64_t logical = 0) {
    // Called with no arguments, the table names no system area and no capacity.
    ASSERT_EQ(SendTable(BuildTable(disk.Model(), true, sysInfoPage, mapOffset, logical, {}, {}), 0), 0u);
    ASSERT_EQ(SendCode(0, scanCode), 0u);
  }

  SimDisk& disk;
  platform::DeviceHandle handle;
  device::TPortDevice dev;
  settings::TSettingsImage image;
  std::vector<std::uint8_t> scanCode;
  std::vector<std::uint8_t> productionCode;
  std::uint8_t productionCount = 1;
};

struct FormatResult {
  std::uint32_t infoPage = 0;
  std::uint8_t mapSectorOffset = 0;
  std::uint64_t logicalSectors = 0;
  std::vector<std::uint8_t> map;
  std::vector<std::uint8_t> zoneTable;
};

// A low-level format by hand, ending with the scan table (mounting the new
// system area) and the production code, as the production does.
inline FormatResult HandFormat(ToolSide& tool, const Zones& zones = {}, const Identity& id = {},
                               const Spoil& spoil = {}, std::uint32_t reserve = 0,
                               std::uint32_t firstSystemBlock = 0) {
  const SimDiskModel& m = tool.disk.Model();
  FormatResult r;
  tool.Prepare();
  // Each call to HandFormat redoes the whole format, starting over with the scan table and scan
  // code.
  const std::uint32_t spp = m.ControllerSectorsPerPage();
  const std::uint32_t ppb = m.pagesPerBlock;
  const std::uint32_t spb = m.SectorsPerBlock();
  const std::uint32_t bpc = m.blocksPerChip;
  const std::uint32_t span = m.chips * bpc;
  const std::uint32_t total = m.TotalBlocks();
  const bool nor = m.kind == FlashKind::Nor;

  // Bad blocks: the factory marks (NOR parts have none).
  r.map.assign((span + 7) / 8, 0);
  auto setBad = [&](std::uint32_t v) { r.map[v / 8] = static_cast<std::uint8_t>(r.map[v / 8] | (1u << (v % 8))); };
  auto isBad = [&](std::uint32_t v) { return ((r.map[v / 8] >> (v % 8)) & 1) != 0; };
  for (std::uint8_t chip = 0; chip < m.chips && !nor; ++chip) {
    for (std::uint32_t b = 0; b < bpc; b += 16) {
      std::array<std::uint8_t, 4> bitmap{};
      // Each scan covers 16 blocks, and set bits in the first two bitmap bytes mark factory-bad
      // blocks.
      EXPECT_EQ(device::ScanBlocks(tool.dev, tool.handle, static_cast<std::uint16_t>(b), 16, chip, 0, 0, 0, 0, 1,
                                   std::uint32_t{m.markByte} << 16 | m.markPage, m.goodMarkValue, bitmap),
                0u);
      for (std::uint32_t i = 0; i < 16; ++i) {
        if ((bitmap[i / 8] >> (i % 8)) & 1) setBad(chip * bpc + b + i);
      }
    }
  }
  for (std::uint32_t v = 0; v < span; ++v) {
    // Blocks past BlocksOfChip on a chip are marked bad too, so they are never chosen or counted.
    if (v % bpc >= m.BlocksOfChip(static_cast<std::uint8_t>(v / bpc))) setBad(v);
  }

  // Sizes.
  const std::uint32_t codeLength = nor ? 8 : 6;
  // In sectors: c is the code copies (two sectors shorter per copy on pages under 4 sectors), a is
  // the pages for the InfoPage plus code, e is the map sectors rounded up to even, and n is the
  // blocks to hold the d pages. With spp 4, 64 pages per block, 2 copies and 2048 blocks: c=12,
  // a=4, e=2, d=5, n=1.
  const std::uint32_t c = tool.productionCount * ((spp >= 4 || nor) ? codeLength : codeLength - 2);
  const std::uint32_t a = (c + spp - 1) / spp + 1;
  std::uint32_t e = (total + 4095) / 4096 + 1;
  if (e % 2) ++e;
  const std::uint32_t d = a + (e + spp - 1) / spp;
  const std::uint32_t n = (d + ppb - 1) / ppb;
  std::uint32_t h = firstSystemBlock;
  // Slides h forward from firstSystemBlock until n consecutive blocks are all good.
  while (true) {
    bool good = true;
    for (std::uint32_t b = h; b < h + n; ++b) good = good && !isBad(b);
    if (good) break;
    ++h;
  }
  r.infoPage = h * ppb;
  // The map starts a pages after the InfoPage, counted in sectors: with a=4 and spp 4, 16.
  r.mapSectorOffset = static_cast<std::uint8_t>(a * spp);
  // System blocks are marked bad so they are left out of the zone counts and the markers.
  for (std::uint32_t b = h; b < h + n; ++b) setBad(b);

  // Zone table.
  const std::uint32_t zonesCount = (span + 255) / 256;
  r.zoneTable.assign(zonesCount, 0);
  std::uint32_t logicalBlocks = 0;
  for (std::uint32_t z = 0; z < zonesCount; ++z) {
    std::uint32_t g = 0;
    for (std::uint32_t v = z * 256; v < std::min(span, z * 256 + 256); ++v) g += isBad(v) ? 0U : 1U;
    const std::uint32_t keep = (z == 0 ? 6 : 4) + reserve;
    r.zoneTable[z] = static_cast<std::uint8_t>(g > keep ? g - keep : 0);
    logicalBlocks += r.zoneTable[z];
  }
  // NOR blocks keep two sectors out of logical data.
  const std::uint32_t logicalPerBlock = nor ? spb - 2 : spb;
  r.logicalSectors = std::uint64_t{logicalBlocks} * logicalPerBlock;

  // The final table, for flash access while the area is written.
  platform::sim::ConfigTable info = BuildTable(m, false, r.infoPage, r.mapSectorOffset, r.logicalSectors, zones, id);
  // The final table is needed so flash writes reach the area while it is written. Erases go in
  // runs of at most 64 blocks, so a 1000-block chip ends with a 40-block run.
  EXPECT_EQ(tool.SendTable(info, 1), 0u);
  for (std::uint8_t chip = 0; chip < m.chips; ++chip) {
    for (std::uint32_t b = 0; b < bpc; b += 64) {
      EXPECT_EQ(device::EraseBlocks(tool.dev, tool.handle, chip, b, std::min<std::uint32_t>(64, bpc - b)), 0u);
    }
  }

  // InfoPage.
  platform::sim::ConfigTable stored = info;
  if (spoil.position) SetU32Be(stored, 114, r.infoPage + ppb);
  if (spoil.geometry) SetU16Be(stored, 14, static_cast<std::uint16_t>(ppb * 2));
  // The check word is computed after the position and geometry spoils, so those tables still carry
  // a valid word; the checkWord spoil flips it afterwards.
  SetCheckWord(stored);
  if (spoil.checkWord) stored[8] ^= 1;
  std::vector<std::uint8_t> page(std::size_t{spp} * 512, 0);
  std::copy(stored.begin(), stored.end(), page.begin());
  EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, r.infoPage * spp, static_cast<std::uint8_t>(spp), 0,
                                      1, page, 10, 0, 0, 0),
            0u);
  // Code copies, stored without their last two sectors on small pages.
  const std::uint32_t stride = (spp >= 4 || nor) ? codeLength : codeLength - 2;
  std::vector<std::uint8_t> codeArea(std::size_t{c} * 512);
  for (std::uint32_t k = 0; k < tool.productionCount; ++k) {
    std::copy_n(tool.productionCode.begin(), std::size_t{stride} * 512, codeArea.begin() + static_cast<std::ptrdiff_t>(std::size_t{k} * stride * 512));
  }
  if (spoil.code) {
    for (std::uint32_t k = 0; k < tool.productionCount; ++k) codeArea[std::size_t{k} * stride * 512 + 100] ^= 0xFF;
  }
  for (std::uint32_t s = 0; s < c; s += 64) {
    const std::uint32_t count = std::min<std::uint32_t>(64, c - s);
    EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, (r.infoPage + 1) * spp + s,
                                        static_cast<std::uint8_t>(count), 0, 1,
                                        std::span(codeArea).subspan(std::size_t{s} * 512, std::size_t{count} * 512), 10,
                                        0, 0, 0),
              0u);
  }
  // Map area: header with the zone table, then the map.
  std::vector<std::uint8_t> mapArea(std::size_t{e} * 512, 0);
  std::vector<std::uint8_t> zoneTable = r.zoneTable;
  if (spoil.zoneEntry) zoneTable[0] = static_cast<std::uint8_t>(zoneTable[0] - 1);
  if (spoil.allZero) std::fill(zoneTable.begin(), zoneTable.end(), std::uint8_t{0});
  // The map area holds the first 192 bytes of the production code (NAND only), then the zone table
  // at 192, then the block bitmap from the second sector.
  if (!nor) std::copy_n(tool.productionCode.begin(), 192, mapArea.begin());
  std::copy(zoneTable.begin(), zoneTable.end(), mapArea.begin() + 192);
  std::copy_n(r.map.begin(), total / 8, mapArea.begin() + 512);
  if (spoil.systemBlocksGood) {
    // Only the written copy is changed; r.map still marks the system blocks bad.
    for (std::uint32_t b = h; b < h + n; ++b) mapArea[512 + b / 8] = static_cast<std::uint8_t>(mapArea[512 + b / 8] & ~(1u << (b % 8)));
  }
  EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, (r.infoPage + a) * spp, static_cast<std::uint8_t>(e),
                                      0, 1, mapArea, 10, 0, 0, 0),
            0u);
  if (spoil.unreadableMap) {
    std::vector<std::uint8_t> raw(std::size_t{spp} * 528);
    const std::uint32_t mapPage = r.infoPage + a;
    EXPECT_EQ(device::ReadRawSectors(tool.dev, tool.handle, 0, mapPage * spp, 1, static_cast<std::uint8_t>(spp), raw,
                                     10),
              0u);
    // The page is rewritten raw with no erase first. The swap is the same exchange as in the
    // conformance test's ECC check.
    raw[0] = 0;  // program the first two header bytes to zero: beyond the ECC
    raw[1] = 0;
    if (spp >= 2) {
      std::swap_ranges(raw.begin() + (spp - 1) * 512, raw.begin() + (spp - 1) * 512 + 16 * spp,
                       raw.begin() + spp * 512);
    }
    EXPECT_EQ(device::WriteRawSectors(tool.dev, tool.handle, 0, mapPage * spp, 1, static_cast<std::uint8_t>(spp), raw,
                                      10),
              0u);
  }

  // Block markers.
  const std::uint8_t dual = m.RunsDoubleChannel() ? 1 : 0;
  const TailMarker tail = TailMarkerFor(ReadTableGeometry(info));
  // Per zone, the first keep good blocks get no marker, and each later good block gets the logical
  // number x - keep. The marked count thus equals zoneTable[z], and it fits a byte because a zone
  // has at most 256 blocks.
  std::vector<std::uint8_t> markerData(std::size_t{dual + 1U} * 512, 0x3C);
  bool skipped = false;
  for (std::uint32_t z = 0; z < zonesCount; ++z) {
    std::uint32_t x = 0;
    const std::uint32_t keep = (z == 0 ? 6 : 4) + reserve;
    for (std::uint32_t v = z * 256; v < std::min(span, z * 256 + 256); ++v) {
      if (isBad(v)) continue;
      if (x >= keep) {
        const auto l = static_cast<std::uint8_t>(x - keep);
        const auto chip = static_cast<std::uint8_t>(v / bpc);
        const std::uint32_t start = (v % bpc) * spb;
        // Only the first logical block of zone 0 is skipped.
        if (spoil.skipMarker && !skipped && z == 0) {
          skipped = true;
        } else {
          EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, chip, start, static_cast<std::uint8_t>(dual + 1),
                                              0, 1, markerData, 10, l, dual, 0),
                    0u);
          // Block index 300 lies in zone 1 (300 / 256). It gets the wrong tail word only if it is
          // good and past that zone's kept blocks.
          const std::uint16_t word = spoil.tailMarker && v == 300 ? static_cast<std::uint16_t>(tail.word + 1) : tail.word;
          // The tail marker carries the word split into its high and low bytes, at the sector
          // TailMarkerFor gives.
          EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, chip, start + tail.sectorInBlock,
                                              static_cast<std::uint8_t>(dual + 1), 0, 1, markerData, 10, l,
                                              static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)),
                    0u);
        }
      }
      ++x;
    }
  }

  // Scan table naming the new area, then the production code.
  EXPECT_EQ(tool.SendTable(BuildTable(m, true, r.infoPage, r.mapSectorOffset, r.logicalSectors, {}, {}), 0), 0u);
  EXPECT_EQ(tool.SendCode(1, tool.productionCode), 0u);
  return r;
}

}  // namespace viduza::sim_test
