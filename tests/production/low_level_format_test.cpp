// The low-level format against a scripted controller: the system area's
// size, position and content, the search for it, the zone table and the
// reserve, the erase, the block markers and their checks, the downloads and
// the failures.

#include "production/low_level_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production/config_check_word.h"
#include "production/phase_fixture.h"
#include "production/system_area.h"
#include "shared/byte_order.h"

namespace viduza::production {
namespace {

using testing::FakeFlashDevice;
using testing::PhaseFixture;
using Command = FakeFlashDevice::Command;

// Both kinds use the same flash-write opcode. The high nibble of CDB byte 7 tells them apart: 0
// for a data write and 1 for a table write. The system-area writes carry 0x01 there, so they count
// as data writes.
bool DataWrite(const Command& c) { return c.opcode() == testing::kWriteFlash && (c.cdb[7] >> 4) == 0; }
bool TableWrite(const Command& c) { return c.opcode() == testing::kWriteFlash && (c.cdb[7] >> 4) == 1; }

// Keeps the fake's recorded order, so an index means the n-th matching command.
std::vector<Command> Where(const FakeFlashDevice& fake, bool (*pick)(const Command&)) {
  std::vector<Command> result;
  for (const Command& c : fake.commands) {
    if (pick(c)) result.push_back(c);
  }
  return result;
}

// Block markers: flash data writes of one or two sectors with parameters.
struct Marker {
  // The sector address, the sector count and CDB bytes 8 to 10. In these tests byte 8 carries the
  // logical block number of a head marker.
  std::uint32_t address;
  std::uint8_t sectors, p8, p9, p10;
  bool operator==(const Marker&) const = default;
};

// Skips the first systemWrites data writes, which by default are the information page, the code
// copies and the map area. Whatever follows is the list of markers.
std::vector<Marker> Markers(const FakeFlashDevice& fake, std::size_t systemWrites = 3) {
  std::vector<Marker> markers;
  const auto writes = Where(fake, DataWrite);
  for (std::size_t i = systemWrites; i < writes.size(); ++i) {
    const Command& c = writes[i];
    markers.push_back({c.address(), c.sectors(), c.cdb[8], c.cdb[9], c.cdb[10]});
  }
  return markers;
}

class LowLevelFormatTest : public ::testing::Test {
 protected:
  // noFat stops the high-level format from running after the low-level one, so only flash commands
  // are recorded.
  LowLevelFormatTest() { f.Options([](RunOptionValues& o) { o.noFat = true; }); }

  std::uint32_t Format(bool firstOfTestLevel = false) { return LowLevelFormat(f.context, map, firstOfTestLevel); }

  void Bad(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t b = from; b <= to; ++b) map.Set(b);
  }

  std::uint32_t SysInfoPage() const { return f.port.flash.SysInfoPage(); }

  // A 256-block chip. The map is declared after f, so it is built only once f exists, from f's
  // block count.
  PhaseFixture f{256};
  BadBlockMap map = f.NewMap();
};

TEST(SystemAreaLayoutTest, Sizes) {
  struct Case {
    std::uint32_t count, length, spp, ppb;
    bool nor;
    std::uint32_t total;
    std::uint32_t c, a, e, d, n;
  };
  // Fields after total: code sectors, map page, map sectors, pages and blocks. In the fifth case,
  // 100,000 blocks need 12,500 map bytes, which round up to 25 sectors, plus a header sector,
  // giving 26. With one sector per page, 12 code pages put the map at page 1 + 12 = 13, for 39
  // pages in all. At 4 pages per block that is 10 blocks.
  const Case cases[] = {
      {2, 8, 4, 64, false, 4096, 16, 5, 2, 6, 1},   // one header and one map sector
      {2, 8, 4, 64, false, 4097, 16, 5, 4, 6, 1},   // 3 sectors made even
      {2, 8, 2, 64, false, 256, 12, 7, 2, 8, 1},    // copies without their last 2 sectors
      {2, 8, 2, 64, true, 256, 16, 9, 2, 10, 1},    // NOR keeps them
      {2, 8, 1, 4, false, 100000, 12, 13, 26, 39, 10},
      {1, 4, 4, 64, false, 8193, 4, 2, 4, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << "x" << c.length << " spp " << c.spp << " total " << c.total);
    const SystemAreaLayout layout = ComputeSystemAreaLayout(c.count, c.length, c.spp, c.ppb, c.nor, c.total);
    EXPECT_EQ(layout.codeSectors, c.c);
    EXPECT_EQ(layout.mapPage, c.a);
    EXPECT_EQ(layout.mapSectors, c.e);
    EXPECT_EQ(layout.pages, c.d);
    EXPECT_EQ(layout.blocks, c.n);
  }
}

TEST(SystemAreaLayoutTest, ZoneShiftAndTailMarker) {
  for (const auto& [blocks, shift] : std::vector<std::pair<std::uint32_t, int>>{
           {128, 0}, {256, 0}, {512, 1}, {1024, 2}, {2048, 3}, {4096, 4}, {3000, 3}}) {
    EXPECT_EQ(ZoneShiftFor(blocks), shift) << blocks;
  }
  struct Case {
    const char* name;
    std::uint32_t spb, ppb, spp;
    bool dual, mlc, nor, m18;
    std::uint32_t offset;
    std::uint16_t word;
  };
  // The offset is the sector of the tail marker within the block. Single and MLC take 255 and 252,
  // dual takes 510, and NOR takes 250, or 242 on M18. The word keeps the sector number in the high
  // bits, for example 1023 << 6 and 2047 << 5 for the larger blocks. Only the dual case sets bit
  // 0.
  const Case cases[] = {
      {"single", 256, 64, 4, false, false, false, false, 255, 255 << 8},
      {"dual", 512, 64, 8, true, false, false, false, 510, 510 << 7 | 1},
      {"MLC", 256, 64, 4, false, true, false, false, 252, 255 << 8},
      {"NOR", 256, 64, 4, false, false, true, false, 250, 253 << 8},
      {"M18 NOR", 256, 64, 4, false, false, true, true, 242, 247 << 8},
      {"1,024 sectors", 1024, 256, 4, false, false, false, false, 1023, 1023 << 6},
      {"2,048 sectors", 2048, 256, 8, false, false, false, false, 2047, 2047 << 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TailMarkerOffset(c.spb, c.ppb, c.spp, c.dual, c.mlc, c.nor, c.m18), c.offset);
    EXPECT_EQ(TailMarkerWord(c.spb, c.dual, c.nor, c.m18), c.word);
  }
}

TEST_F(LowLevelFormatTest, SystemAreaPositionFieldsAndContent) {
  // With block 0 bad, the search starts at page 0 in steps of 32 pages.
  map.Set(0);
  ASSERT_EQ(Format(), 0U);

  // Pages 0 and 32 lie in the bad block 0; page 64 starts block 1.
  EXPECT_EQ(SysInfoPage(), 64U);
  EXPECT_EQ(f.port.flash.SysInfoBlock(), 1);
  EXPECT_EQ(f.port.flash.SysInfoSector(), 0);
  EXPECT_EQ(f.port.flash.MapSectorOffset(), 20);  // A = 5 pages of 4 sectors
  EXPECT_EQ(f.port.record.sysInfoSearchStart, 96U);
  EXPECT_TRUE(map.Test(1));

  const auto writes = Where(*f.fake, DataWrite);
  ASSERT_GE(writes.size(), 3U);
  // 64 pages of 4 sectors make 256 sectors per block, so page 64 is sector 256. The code copies
  // follow one page later, and the map area starts A * 4 = 20 sectors in.
  EXPECT_EQ(writes[0].address(), 256U);  // information page
  EXPECT_EQ(writes[0].sectors(), 4);
  EXPECT_EQ(writes[1].address(), 260U);  // code copies
  EXPECT_EQ(writes[1].sectors(), 16);
  EXPECT_EQ(writes[2].address(), 276U);  // map area
  EXPECT_EQ(writes[2].sectors(), 2);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(writes[i].chip(), 0);
    EXPECT_EQ(writes[i].cdb[7], 0x01);
    EXPECT_EQ(writes[i].timeout, 10U);
  }

  // The stored table: the final variant with its check word.
  const std::vector<std::uint8_t> info(writes[0].dataOut.begin(), writes[0].dataOut.begin() + 512);
  // The check word sits at byte 8 of the stored table, and the record keeps the same value for
  // later builds.
  EXPECT_EQ(ConfigTableCheckWord(std::span<const std::uint8_t, 512>(info.data(), 512)), GetU32Le(info, 8));
  EXPECT_EQ(info[config_table::kZoneOrder + 1], 2);
  EXPECT_EQ(GetU32Be(info, config_table::kSysInfo), 64U);
  EXPECT_EQ(info[config_table::kSysInfo + 9], 20);
  EXPECT_EQ(GetU32Le(f.port.record.configTable, 8), GetU32Le(info, 8));  // later builds keep it

  // Two copies of 8 sectors of the production code (code type 3).
  const auto code = f.image->CodeTypeRecord(3).value().Code();
  EXPECT_TRUE(std::equal(writes[1].dataOut.begin(), writes[1].dataOut.end(), code.begin()));

  // Map area: code bytes, zone table, map.
  const auto& area = writes[2].dataOut;
  EXPECT_TRUE(std::equal(area.begin(), area.begin() + 192, code.begin() + 3072));
  // The zone size: 256 blocks less bad block 0, less system block 1, less 6 reserve blocks.
  EXPECT_EQ(area[192], 256 - 2 - 6);
  EXPECT_EQ(area[193], 0);
  // The map starts after one header sector, at byte 512. Bit 0 is block 0 and bit 1 is block 1, so
  // the byte is 0x03.
  EXPECT_EQ(area[512], 0x03);  // block 0 bad, block 1 system
  EXPECT_EQ(f.port.record.goodBlocks, 248U);
  EXPECT_EQ(f.port.record.capacitySectors, 248U * 256);
  EXPECT_EQ(f.port.record.sysInfoExtra[0], 0x33);
  EXPECT_EQ(f.port.record.sysInfoExtra[1], 0x33);
  EXPECT_EQ(f.port.flash.ZoneShift(), 0);
  EXPECT_EQ(f.port.flash.RsvBlks(), 0U);

  // The next format of the job looks on from page 96.
  f.fake->commands.clear();
  // Page 96 lies in block 1, which is now taken, so the next candidate is page 128. The start then
  // moves on by one step, to 160.
  ASSERT_EQ(Format(), 0U);
  EXPECT_EQ(SysInfoPage(), 128U);
  EXPECT_EQ(f.port.record.sysInfoSearchStart, 160U);
}

TEST_F(LowLevelFormatTest, SearchStepDoublesAfterFruitlessTries) {
  struct Case {
    const char* name;
    std::uint32_t blocksPerChip;
    std::uint32_t badUpTo;
    bool bootLoadTest;
    std::uint32_t page, step, nextStart;
  };
  const Case cases[] = {
      // 63 tries cover blocks 0..31: then steps of 64 pages.
      {"boot-loader test", 256, 31, true, 2048, 64, 2112},
      {"no doubling before 511 tries", 256, 31, false, 2048, 32, 2080},
      // 511 tries cover blocks 0..255.
      {"511 tries", 512, 255, false, 16384, 64, 16448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture g(c.blocksPerChip);
    g.Options([&](RunOptionValues& o) {
      o.noFat = true;
      o.bootLoadTest = c.bootLoadTest;
    });
    // keepData is switched off for these large searches, since only the command log is checked.
    g.fake->keepData = false;
    auto m = g.NewMap();
    for (std::uint32_t b = 0; b <= c.badUpTo; ++b) m.Set(b);
    ASSERT_EQ(LowLevelFormat(g.context, m, false), 0U);
    EXPECT_EQ(g.port.flash.SysInfoPage(), c.page);
    EXPECT_EQ(g.port.record.sysInfoSearchStep, c.step);
    EXPECT_EQ(g.port.record.sysInfoSearchStart, c.nextStart);
  }
}

TEST_F(LowLevelFormatTest, NoPositionForTheSystemArea) {
  struct Case {
    const char* name;
    std::uint32_t firstGood;  // the only good block
    std::uint32_t searchStart;
    bool found;
  };
  // Out of 256 blocks only one is good. Block 254 still takes the area, block 255 is refused, and
  // a start of 256 * 64 pages lies past the chip's 16,384 pages. A refusal sends no command at
  // all.
  const Case cases[] = {
      {"last block that leaves room", 254, 0, true},
      {"beyond the last first block", 255, 0, false},
      {"search start past the chip", 10, 256 * 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture g(256);
    g.Options([](RunOptionValues& o) { o.noFat = true; });
    auto m = g.NewMap();
    for (std::uint32_t b = 0; b < 256; ++b) {
      if (b != c.firstGood) m.Set(b);
    }
    g.port.record.sysInfoSearchStart = c.searchStart;
    const std::uint32_t result = LowLevelFormat(g.context, m, false);
    if (c.found) {
      EXPECT_EQ(result, 0U);
      EXPECT_EQ(g.port.flash.SysInfoBlock(), c.firstGood);
    } else {
      EXPECT_EQ(result, 0x8223U);
      EXPECT_EQ(g.Status(), "Can not locate system info position");
      EXPECT_TRUE(g.fake->commands.empty());
    }
  }
}

TEST_F(LowLevelFormatTest, ZoneTableAndReserve) {
  struct Case {
    const char* name;
    const char* replaceBlocks;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bad;  // ranges
    std::uint8_t zone0, zone1;
    std::uint32_t firstMarked0, firstMarked1;  // 0: none in that zone
  };
  // 512 blocks form two zones of 256. In zone 0, blocks 1 to 5 are bad, so without a reserve the
  // first head is block 12, 6 blocks past bad block 5. In zone 1, blocks 256 to 261 are bad and
  // the first head is block 266. A reserve of "2" moves both heads on by 2 and takes 2 from each
  // zone. When blocks 256 to 508 are bad, zone 1 keeps only 3 good blocks and gets no logical
  // block.
  const Case cases[] = {
      // Zone 0: blocks 1..5 bad, block 0 holds the system area: 250 good.
      {"reserve 2", "2", {{1, 5}, {256, 261}}, 242, 244, 14, 268},
      {"no reserve", "", {{1, 5}, {256, 261}}, 244, 246, 12, 266},
      {"zone short of its reserve", "0", {{1, 5}, {256, 508}}, 244, 0, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture g(512);
    g.Options([&](RunOptionValues& o) {
      o.noFat = true;
      o.replaceBlocks = c.replaceBlocks;
    });
    auto m = g.NewMap();
    for (const auto& [from, to] : c.bad) {
      for (std::uint32_t b = from; b <= to; ++b) m.Set(b);
    }
    ASSERT_EQ(LowLevelFormat(g.context, m, false), 0U);
    const auto writes = Where(*g.fake, DataWrite);
    const auto& area = writes[2].dataOut;
    EXPECT_EQ(area[192], c.zone0);
    EXPECT_EQ(area[193], c.zone1);
    EXPECT_EQ(g.port.record.goodBlocks, std::uint32_t{c.zone0} + c.zone1);
    // A reserve of "0" and an empty one both count as no reserve.
    EXPECT_EQ(g.port.flash.RsvBlks(), static_cast<std::uint32_t>(DecimalEditValue(c.replaceBlocks)));

    // Head markers: one per logical block, numbered from 0 in each zone.
    std::vector<Marker> heads;
    for (const Marker& marker : Markers(*g.fake)) {
      // A head marker is the write at a block's first sector, that is a sector address divisible
      // by 256.
      if (marker.address % 256 == 0) heads.push_back(marker);
    }
    ASSERT_EQ(heads.size(), std::size_t{c.zone0} + c.zone1);
    EXPECT_EQ(heads[0].address, c.firstMarked0 * 256);
    EXPECT_EQ(heads[0].p8, 0);
    EXPECT_EQ(heads[c.zone0 - 1].p8, c.zone0 - 1);
    if (c.zone1 != 0) {
      EXPECT_EQ(heads[c.zone0].address, c.firstMarked1 * 256);
      EXPECT_EQ(heads[c.zone0].p8, 0);
    }
    // The final tables carry the replacement switch.
    const bool replace = DecimalEditValue(c.replaceBlocks) != 0;
    const auto tables = Where(*g.fake, TableWrite);
    // The switch is carried twice: in bit 3 of the flags byte and in the replacement byte. Both
    // follow a non-zero reserve.
    EXPECT_EQ((tables[0].dataOut[config_table::kFlags] >> 3 & 1U) != 0, replace);
    EXPECT_EQ(tables[0].dataOut[config_table::kReplacement], replace ? 1 : 0);
  }
}

TEST_F(LowLevelFormatTest, MarkersSingleAndDoubleChannel) {
  // Single channel: blocks 1..6 are zone 0's reserve; block 7 gets logical 0.
  ASSERT_EQ(Format(), 0U);
  const auto single = Markers(*f.fake);
  // With no bad blocks there are 256 - 1 - 6 = 249 logical blocks, each with a head and a tail
  // marker, so 498 marker writes.
  ASSERT_EQ(single.size(), 2U * (255 - 6));
  EXPECT_EQ(single[0], (Marker{7 * 256, 1, 0, 0, 0}));
  EXPECT_EQ(single[1], (Marker{7 * 256 + 255, 1, 0, 0xFF, 0x00}));
  EXPECT_EQ(single[2], (Marker{8 * 256, 1, 1, 0, 0}));

  // Double channel: 4-sector pages are driven as 8, blocks of 512 sectors.
  PhaseFixture g(256);
  g.Options([](RunOptionValues& o) { o.noFat = true; });
  g.port.record.doubleChannel = 1;
  // Rebuild runs after the double-channel change and before the map is made.
  g.Rebuild();
  auto m = g.NewMap();
  ASSERT_EQ(LowLevelFormat(g.context, m, false), 0U);
  const auto dual = Markers(*g.fake);
  ASSERT_FALSE(dual.empty());
  // Each marker writes 2 sectors here. The tail sits at sector 510 of the 512-sector block and has
  // byte 10 set to 1.
  EXPECT_EQ(dual[0], (Marker{7 * 512, 2, 0, 1, 0}));
  EXPECT_EQ(dual[1], (Marker{7 * 512 + 510, 2, 0, 0xFF, 0x01}));
  // The marker reads back both sectors.
  const auto reads = g.fake->Of(testing::kReadFlash);
  // Reads 0 to 2 check the system area, so read 3 is the first marker's readback.
  EXPECT_EQ(reads[3].sectors(), 2);
  EXPECT_EQ(reads[3].timeout, 2U);
}

TEST_F(LowLevelFormatTest, FailedMarkerMarksTheBlockAndAsksForAnotherFormat) {
  // Sector 9 * 256 on chip 0 is the head marker of block 9. A bad readback there marks the block
  // in the map and returns 0x820B, the result the end-to-end test formats again on.
  f.fake->corrupt = {{0, 9 * 256}};  // the head marker of block 9
  const std::uint32_t result = Format();
  EXPECT_EQ(result, 0x820BU);
  EXPECT_TRUE(map.Test(9));
  std::vector<std::string> top;
  for (const auto& e : f.view.events) {
    if (e.rfind("top line ", 0) == 0) top.push_back(e);
  }
  EXPECT_EQ(top, std::vector<std::string>{"top line Chip:0  Block:9  is bad block"});
  // The loop went on to the last block; no scan table or code followed.
  EXPECT_EQ(Markers(*f.fake).back().address, 255U * 256 + 255);
  EXPECT_TRUE(f.fake->Of(testing::kRomCode).empty());
  // Only two table writes appear, and no code download follows.
  EXPECT_EQ(Where(*f.fake, TableWrite).size(), 2U);
  const auto failure = std::find(f.view.events.begin(), f.view.events.end(), "colour red");
  ASSERT_NE(failure, f.view.events.end());
  EXPECT_EQ(*(failure + 1), "text Creating file system ......$p%......");
  EXPECT_EQ(*(failure + 2), "position 0");

  // A marker that cannot be read back ends the format.
  PhaseFixture g(256);
  g.Options([](RunOptionValues& o) { o.noFat = true; });
  // The first marker is at block 7. A failed read there stops the format, where a failed check
  // would only mark the block.
  g.fake->failWhen = [](const Command& c) { return c.opcode() == testing::kReadFlash && c.address() == 7 * 256; };
  auto m = g.NewMap();
  EXPECT_EQ(LowLevelFormat(g.context, m, false), 0x820AU);
  EXPECT_EQ(g.Status(), "Error while reading system info from flash ");
}

TEST_F(LowLevelFormatTest, SystemAreaFailures) {
  struct Case {
    const char* name;
    bool failWrite, failRead, corrupt;
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"write", true, false, false, 0x820B, "Error while writting system info to flash "},
      {"read", false, true, false, 0x820A, "Error while reading system info from flash "},
      {"verify", false, false, true, 0x820C, "Verify error while writting system info to flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture g(256);
    g.Options([](RunOptionValues& o) { o.noFat = true; });
    // The code copies start at sector 4 (page 1).
    g.fake->failWhen = [&](const Command& cmd) {
      // Sector 4 is the start of the code copies. Corrupting sector 4 + 9 damages the tenth sector
      // of the copies, which the readback compares and rejects.
      return cmd.address() == 4 && ((c.failWrite && DataWrite(cmd)) || (c.failRead && cmd.opcode() == testing::kReadFlash));
    };
    if (c.corrupt) g.fake->corrupt = {{0, 4 + 9}};
    auto m = g.NewMap();
    EXPECT_EQ(LowLevelFormat(g.context, m, false), c.code);
    EXPECT_EQ(g.Status(), c.text);
    // Skipping just the information page and the code copies leaves nothing, so neither the map
    // area nor any marker was sent.
    EXPECT_TRUE(Markers(*g.fake, 2).empty());
  }

  // Only the first sector of the information page is compared.
  PhaseFixture g(256);
  g.Options([](RunOptionValues& o) { o.noFat = true; });
  // Sector 1 of the information page is corrupted, and the format still succeeds.
  g.fake->corrupt = {{0, 1}};
  auto m = g.NewMap();
  EXPECT_EQ(LowLevelFormat(g.context, m, false), 0U);
}

TEST_F(LowLevelFormatTest, M18NorWritesTheWholeAreaAtOnceAndErasesBlockByBlock) {
  f.port.flash.SetFlashType(2);
  f.port.flash.SetIsM18Nor(true);
  f.Rebuild();
  ASSERT_EQ(Format(), 0U);
  const auto writes = Where(*f.fake, DataWrite);
  EXPECT_EQ(writes[0].address(), 0U);
  // The information page, the 16 code sectors and the map page go out in one write from sector 0.
  EXPECT_EQ(writes[0].sectors(), 24);  // D = 5 + 1 pages of 4 sectors
  const auto& whole = writes[0].dataOut;
  const auto code = f.image->CodeTypeRecord(3).value().Code();
  EXPECT_TRUE(std::equal(whole.begin() + 4 * 512, whole.begin() + 20 * 512, code.begin()));
  EXPECT_EQ(whole[20 * 512], 0);  // no code bytes in a NOR map header
  // 249 blocks: 256 less system block 0 and 6 reserve blocks.
  EXPECT_EQ(whole[20 * 512 + 192], 256 - 1 - 6);
  // The marker after the one-piece system area: tail at the M18 position.
  EXPECT_EQ(writes[2].address(), 7U * 256 + 242);
  EXPECT_EQ(writes[2].cdb[9], 247);
  const auto erases = f.fake->Of(testing::kErase);
  // One erase per block, 256 in all, with the last erase covering block 255 alone.
  ASSERT_EQ(erases.size(), 256U);
  EXPECT_EQ(erases[255].eraseFirst(), 255U);
  EXPECT_EQ(erases[255].eraseCount(), 1U);
}

TEST_F(LowLevelFormatTest, EraseProgressAndStop) {
  // Two chips of 200 blocks are erased in runs of 64, so each chip ends with a run of 200 - 192 =
  // 8 blocks.
  PhaseFixture g(200, 2);
  g.Options([](RunOptionValues& o) { o.noFat = true; });
  g.port.record.elapsedSeconds = 61;
  auto m = g.NewMap();
  ASSERT_EQ(LowLevelFormat(g.context, m, false), 0U);
  std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> erases;
  for (const auto& e : g.fake->Of(testing::kErase)) erases.emplace_back(e.eraseChip(), e.eraseFirst(), e.eraseCount());
  const std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> expected = {
      {0, 0, 64}, {0, 64, 64}, {0, 128, 64}, {0, 192, 8}, {1, 0, 64}, {1, 64, 64}, {1, 128, 64}, {1, 192, 8}};
  EXPECT_EQ(erases, expected);
  std::vector<std::string> texts;
  for (const auto& e : g.view.events) {
    if (e.rfind("text ", 0) == 0) texts.push_back(e);
  }
  // 61 elapsed seconds are shown as 0:1:1.
  EXPECT_EQ(texts[0], "text Creating file system ......$p%...... 0:1:1");
  // Erasing takes the bar to 20, the markers on towards 80.
  std::vector<int> positions;
  for (const auto& e : g.view.events) {
    if (e.rfind("position ", 0) == 0) positions.push_back(std::stoi(e.substr(9)));
  }
  // Each chip's erase takes half of the first 20: chip 0 goes from 0 to 10 and chip 1 from 10 to
  // 20, in steps of 3 or 4.
  EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 9), (std::vector<int>{0, 0, 3, 6, 10, 10, 13, 16, 20}));
  EXPECT_LE(positions.back(), 80);
  EXPECT_GT(positions.back(), 70);

  PhaseFixture s(256);
  s.Options([](RunOptionValues& o) { o.noFat = true; });
  s.fake->afterCommand = [&](const Command& c) {
    // Clearing running after the first erase stops the format before any data write.
    if (c.opcode() == testing::kErase) s.port.record.running = 0;
  };
  auto sm = s.NewMap();
  EXPECT_EQ(LowLevelFormat(s.context, sm, false), 0x8101U);
  EXPECT_EQ(s.fake->Of(testing::kErase).size(), 1U);
  EXPECT_TRUE(Where(*s.fake, DataWrite).empty());

  PhaseFixture e(256);
  e.fake->failWhen = [](const Command& c) { return c.opcode() == testing::kErase; };
  auto em = e.NewMap();
  // This fixture leaves noFat as it is, but the erase failure ends the format before any later
  // step.
  EXPECT_EQ(LowLevelFormat(e.context, em, false), 0x8207U);
  EXPECT_EQ(e.Status(), "Error while erasing flash ");
}

TEST_F(LowLevelFormatTest, DownloadsAndTheFirstFormatOfTheTestLevel) {
  auto test = f.image->CodeTypeRecord(14).value();
  test.SetCodeCount(1);
  test.SetCodeLength(4);
  // With firstOfTestLevel set, the scan table and the production code are sent after the two final
  // tables.
  ASSERT_EQ(Format(true), 0U);

  // Final table (twice, parameter 10 = 1), then the scan table and the
  // production code to slot 1.
  const auto tables = Where(*f.fake, TableWrite);
  ASSERT_EQ(tables.size(), 3U);
  EXPECT_EQ(tables[0].cdb[10], 1);
  EXPECT_EQ(tables[1].cdb[10], 1);
  EXPECT_EQ(tables[2].cdb[10], 0);
  EXPECT_EQ(tables[0].dataOut[config_table::kZoneOrder + 1], 2);
  // The scan table keeps 0xFF where the final table has its zone order. The final table's system
  // position is 0, because block 0 is good and the area starts at page 0.
  EXPECT_EQ(tables[2].dataOut[config_table::kZoneOrder + 1], 0xFF);
  EXPECT_EQ(GetU32Be(tables[0].dataOut, config_table::kSysInfo), 0U);
  const auto codes = f.fake->Of(testing::kRomCode);
  ASSERT_EQ(codes.size(), 1U);
  // The production code goes to slot 1 and is the last command of the format.
  EXPECT_EQ(codes[0].cdb[1], 1);
  const auto production = f.image->CodeTypeRecord(3).value().Code();
  EXPECT_TRUE(std::equal(codes[0].dataOut.begin(), codes[0].dataOut.end(), production.begin()));
  EXPECT_EQ(f.fake->commands.back().opcode(), testing::kRomCode);

  // Sizes from code type 14 (one copy of 4 sectors, A = 2), bytes from the
  // production code, header bytes from code type 14.
  const auto writes = Where(*f.fake, DataWrite);
  EXPECT_EQ(writes[1].sectors(), 4);
  EXPECT_TRUE(std::equal(writes[1].dataOut.begin(), writes[1].dataOut.end(), production.begin()));
  // A = 2 pages of 4 sectors, so the map starts 8 sectors into the area.
  EXPECT_EQ(f.port.flash.MapSectorOffset(), 8);
  EXPECT_TRUE(std::equal(writes[2].dataOut.begin(), writes[2].dataOut.begin() + 192, test.Code().begin() + 3072));
}

TEST_F(LowLevelFormatTest, HighLevelFormatFollowsUnlessNoFat) {
  f.Options([](RunOptionValues& o) {
    o.noFat = false;
    o.zoneCount = 1;
  });
  ASSERT_EQ(Format(), 0U);
  const auto logical = f.fake->Of(testing::kWrite10);
  ASSERT_FALSE(logical.empty());
  // With noFat off, logical writes from sector 0 follow the flash work.
  EXPECT_EQ(logical.front().lba(), 0U);
}

}  // namespace
}  // namespace viduza::production
