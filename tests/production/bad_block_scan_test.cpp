// The bad-block scan against a scripted controller: the commands of every
// scan level, the map and count it builds from the replies, progress and
// tree lines, the range override, the pre-scan, the stored map of level 0,
// the NOR and 8-sector-page methods, stop and failures.

#include "production/bad_block_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "production/pattern_generator.h"
#include "production/phase_fixture.h"
#include "production/phase_progress.h"
#include "production/scan_levels.h"

namespace viduza::production {
namespace {

using testing::FakeFlashDevice;
using testing::PhaseFixture;

// Returns the rest of each event that starts with prefix; rfind(prefix, 0) == 0 is a starts-with
// test.
std::vector<std::string> Lines(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& e : events) {
    if (e.rfind(prefix, 0) == 0) lines.push_back(e.substr(prefix.size()));
  }
  return lines;
}

// Collects the "position N" events as integers, in order.
std::vector<int> Positions(const std::vector<std::string>& events) {
  std::vector<int> positions;
  for (const std::string& p : Lines(events, "position ")) positions.push_back(std::stoi(p));
  return positions;
}

// For each scan level item, the scan must send one command per 16-block step per pass. Each
// command carries the pass's level and option B, the ECC setting, a pattern byte and 8 parameter
// bytes. Item 0 sends the factory-mark parameters: mark byte 0x0800, mark page 3 and the
// good-block value. Every other item sends the back and fore data, the byte position low byte
// first, then InitVal high byte first.
TEST(ScanLevels, PassesOptionsPatternAndParameters) {
  struct Pass {
    int level, optionB;
  };
  struct Case {
    std::uint8_t item;
    std::vector<Pass> passes;
    int pattern;  // with 32 pages per block
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, {{0, 0}}, 1, "High formating"},
      {1, {{4, 0}}, 1, "Fast formating"},
      {2, {{1, 1}}, 32, "Low formating"},  // jump 64, capped at the block's 32 pages
      {3, {{1, 1}}, 32, "Low formating"},
      {4, {{1, 1}}, 16, "Low formating"},
      {5, {{1, 1}}, 8, "Low formating"},
      {6, {{1, 1}}, 4, "Low formating"},
      {7, {{1, 1}}, 2, "Low formating"},
      {8, {{1, 1}}, 1, "Low formating"},
      {9, {{2, 1}, {3, 1}}, 1, "Low formating"},
      {10, {{1, 1}, {1, 0}}, 1, "Low formating"},
      {11, {{1, 0}, {1, 1}}, 1, "Low formating"},
      {12, {{2, 1}, {3, 1}, {2, 0}, {3, 0}}, 1, "Low formating"},
      {13, {{2, 0}, {3, 0}, {2, 1}, {3, 1}}, 1, "Low formating"},
      {14, {{1, 1}, {2, 1}, {3, 1}}, 1, "Low formating"},
      {16, {{1, 1}, {2, 1}}, 32, "Low formating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.item));
    PhaseFixture f(64);
    f.port.flash.SetPagePerBlock(32);
    f.port.config.SetScanLevel(c.item);
    f.port.config.SetEccOpen(5);
    f.port.flash.SetBackData(0xA1);
    f.port.flash.SetForeData(0xB2);
    f.port.flash.SetBytePos(0x0834);
    f.port.flash.SetInitVal(0x11223344);
    f.port.flash.SetMarkPage(3);
    f.port.flash.SetMarkByte(0x0800);
    f.port.flash.SetGoodBlkValue(0xFFFF00FF);
    auto map = f.NewMap();
    ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);

    const auto scans = f.fake->Of(testing::kScan);
    ASSERT_EQ(scans.size(), c.passes.size() * 4);  // 64 blocks in steps of 16
    for (std::size_t i = 0; i < scans.size(); ++i) {
      const auto& s = scans[i];
      const Pass& pass = c.passes[i / 4];
      // Each pass restarts at block 0, so the first blocks run 0, 16, 32, 48 and repeat; cdb[3] is
      // the step length.
      EXPECT_EQ(s.scanFirst(), i % 4 * 16);
      EXPECT_EQ(s.cdb[3], 16);
      EXPECT_EQ(s.scanLevel(), pass.level);
      EXPECT_EQ(s.scanOptionB(), pass.optionB);
      EXPECT_EQ(s.scanOptionA(), 0);
      EXPECT_EQ(s.scanEcc(), 5);
      EXPECT_EQ(s.cdb[7], c.pattern);
      const std::vector<std::uint8_t> parameters(s.cdb.begin() + 8, s.cdb.end());
      if (c.item == 0) {
        EXPECT_EQ(parameters, (std::vector<std::uint8_t>{0x08, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0xFF}));
      } else {
        EXPECT_EQ(parameters, (std::vector<std::uint8_t>{0xA1, 0xB2, 0x34, 0x08, 0x11, 0x22, 0x33, 0x44}));
      }
    }
    // Only the start of the first text event is checked, since the rest holds counts and time.
    EXPECT_EQ(Lines(f.view.events, "text ").front().rfind(c.text, 0), 0U);
  }
}

// ScanPatternByte caps a level's jump at the pages per block: item 2 gives 64 with 64 pages but 16
// with 16 pages. Items 7 and 8 give 1 whatever the page count.
TEST(ScanLevels, PatternJumpIsCappedAtPagesPerBlock) {
  EXPECT_EQ(ScanPatternByte(ScanLevelPlanFor(2), 64), 64);
  EXPECT_EQ(ScanPatternByte(ScanLevelPlanFor(2), 16), 16);
  EXPECT_EQ(ScanPatternByte(ScanLevelPlanFor(7), 1), 1);
  EXPECT_EQ(ScanPatternByte(ScanLevelPlanFor(8), 256), 1);
  // Items without a set of their own: 15 scans as 16, later items as 8.
  EXPECT_EQ(ScanLevelPlanFor(15).passCount, 2U);
  // Item 17 takes item 8's plan: one pass at level 1 with jump 0.
  EXPECT_EQ(ScanLevelPlanFor(17).passes[0].level, 1);
  EXPECT_EQ(ScanLevelPlanFor(17).jump, 0);
}

// With two chips of 64 blocks, the map uses global block = chip * 64 + block, so chip 1 block 3 is
// bit 67. Level 10 reports blocks 5 and 67 in both passes, and block 17 was set beforehand. The
// map therefore ends with 3 bits, but the count and listed lines hold only the 2 new blocks.
TEST(Scan, ReplyBitsBecomeMapBitsOnceWithTreeLines) {
  PhaseFixture f(64, 2);
  f.port.config.SetScanLevel(10);  // two passes: a block bad in both counts once
  f.fake->badBlocks = {{0, 5}, {1, 3}, {0, 17}};
  f.Options([](RunOptionValues& o) { o.listWhileFormating = true; });
  auto map = f.NewMap();
  map.Set(17);  // already known: neither counted nor listed
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
  EXPECT_EQ(f.port.record.badBlocks, 2U);
  EXPECT_TRUE(map.Test(5));
  EXPECT_TRUE(map.Test(64 + 3));
  EXPECT_EQ(map.CountBad(), 3U);
  EXPECT_EQ(Lines(f.view.events, "port line "),
            (std::vector<std::string>{"Chip:0  Block:5  is bad block", "Chip:1  Block:3  is bad block"}));
  // The chip of each command follows the global block.
  EXPECT_EQ(f.fake->Of(testing::kScan)[4].scanChip(), 1);
  EXPECT_EQ(f.fake->Of(testing::kScan)[4].scanFirst(), 0);

  PhaseFixture quiet(64);
  quiet.fake->badBlocks = {{0, 5}};
  auto quietMap = quiet.NewMap();
  ASSERT_EQ(ScanBadBlocks(quiet.context, quietMap), 0U);
  // Without listWhileFormating the block is still counted, but no port line is written.
  EXPECT_EQ(quiet.port.record.badBlocks, 1U);
  EXPECT_TRUE(Lines(quiet.view.events, "port line ").empty());
}

// 128 blocks and level 14's three passes give four updates per pass, 12 in total.
TEST(Scan, ProgressEvery32BlocksAcrossPasses) {
  PhaseFixture f(128);
  f.port.config.SetScanLevel(14);
  f.port.record.elapsedSeconds = 3725;
  f.fake->badBlocks = {{0, 40}};
  auto map = f.NewMap();
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
  // Steps of 16: the bar moves at blocks 0, 32, 64 and 96 of each pass,
  // over 0..50, 50..75 and 75..100.
  EXPECT_EQ(Positions(f.view.events), (std::vector<int>{0, 13, 25, 38, 50, 56, 63, 69, 75, 81, 88, 94}));
  const auto texts = Lines(f.view.events, "text ");
  ASSERT_EQ(texts.size(), 12U);
  // 3725 seconds is 1 h 2 min 5 s; the "$p%" placeholder stays in the text as it is.
  EXPECT_EQ(texts[0], "Low formating......Total: 128  Bad: 0  ...Progress: $p%... 1:2:5");
  // By the fourth update, at block 96, the find at block 40 has been counted.
  EXPECT_EQ(texts[3], "Low formating......Total: 128  Bad: 1  ...Progress: $p%... 1:2:5");
  EXPECT_EQ(Lines(f.view.events, "colour "), std::vector<std::string>(12, "blue"));
}

// Hours are not wrapped at 24 (90061 s is 25:1:1), no field is zero-padded and negative input
// reads as zero.
TEST(Scan, ElapsedTimeText) {
  EXPECT_EQ(ElapsedTimeText(187), " 0:3:7");
  EXPECT_EQ(ElapsedTimeText(0), " 0:0:0");
  EXPECT_EQ(ElapsedTimeText(90061), " 25:1:1");
  EXPECT_EQ(ElapsedTimeText(-5), " 0:0:0");
}

// A 16-block step is decided as a whole by its first block. With range 100..200, steps starting
// 112 to 192 lie inside: six steps, 96 blocks, including 193..207 beyond the range. The step
// starting at 96, though it holds block 100, and the step at 208 are still tested. A ToBlock of 0
// or empty turns the override off.
TEST(Scan, RangeOverrideDecidesWholeSteps) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool bad;
    std::vector<std::uint16_t> tested;  // first blocks of the ScanBlocks commands
    std::uint32_t badBlocks;
  };
  std::vector<std::uint16_t> all;
  for (std::uint16_t b = 0; b < 256; b += 16) all.push_back(b);
  std::vector<std::uint16_t> outside;
  for (std::uint16_t b : all) {
    if (b < 112 || b > 192) outside.push_back(b);
  }
  const Case cases[] = {
      {"off with ToBlock 0", "100", "0", true, all, 0},
      {"off with ToBlock empty", "100", "", true, all, 0},
      {"declared bad", "100", "200", true, outside, 96},  // steps 112..192, 16 blocks each
      {"declared good", "100", "200", false, outside, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture f(256);
    f.port.config.SetScanLevel(8);
    f.fake->badBlocks = {{0, 120}};  // inside the range: never tested
    f.Options([&](RunOptionValues& o) {
      o.fromBlock = c.from;
      o.toBlock = c.to;
      o.bad = c.bad;
    });
    auto map = f.NewMap();
    ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
    std::vector<std::uint16_t> tested;
    for (const auto& s : f.fake->Of(testing::kScan)) tested.push_back(s.scanFirst());
    EXPECT_EQ(tested, c.tested);
    const bool rangeTested = c.tested.size() == all.size();
    // Only when every step is tested is the bad block 120 found, adding one to the count.
    EXPECT_EQ(f.port.record.badBlocks, c.badBlocks + (rangeTested ? 1 : 0));
    EXPECT_EQ(map.Test(112), c.badBlocks != 0);
    EXPECT_EQ(map.Test(207), c.badBlocks != 0);
    EXPECT_FALSE(map.Test(100));  // the step from 96 was tested
    EXPECT_FALSE(map.Test(208));
  }
}

// Two chips of 1024 blocks are pre-scanned with just six 16-block steps, 96 blocks in total. All
// six go to chip 0 with first blocks 0 to 80.
TEST(Scan, PreScanTestsThreeStepsPerChipAndAsksForOnlyScan) {
  PhaseFixture f(1024, 2);
  f.port.config.SetScanLevel(8);
  f.Options([](RunOptionValues& o) { o.preTest = true; });
  auto map = f.NewMap();
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
  std::vector<std::uint16_t> firsts;
  for (const auto& s : f.fake->Of(testing::kScan)) {
    EXPECT_EQ(s.scanChip(), 0);
    firsts.push_back(s.scanFirst());
  }
  EXPECT_EQ(firsts, (std::vector<std::uint16_t>{0, 16, 32, 48, 64, 80}));
  EXPECT_NE(Lines(f.view.events, "text ").front().find("Total: 96 "), std::string::npos);
  // The only-scan request is cleared by taking it, so a second take returns false.
  EXPECT_TRUE(f.options.TakeOnlyScanRequest());
  EXPECT_FALSE(f.options.TakeOnlyScanRequest());
}

TEST(Scan, StoredMapOfLevel0IsCountedWithoutATest) {
  PhaseFixture f(64);
  // A table-present byte together with this signature makes level 0 count the bits already in the
  // map, without sending any command; its lines carry no chip number.
  f.device.DeviceInfoReply[device::TPortDevice::kOffTablePresent] = 1;
  SetU32Le(f.device.DeviceInfoReply, device::TPortDevice::kOffTableSignature, 0x20070716U);
  f.Options([](RunOptionValues& o) { o.listWhileFormating = true; });
  auto map = f.NewMap();
  map.Set(3);
  map.Set(40);
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
  EXPECT_TRUE(f.fake->commands.empty());
  EXPECT_EQ(f.port.record.badBlocks, 2U);
  EXPECT_EQ(Lines(f.view.events, "port line "),
            (std::vector<std::string>{"  Block:3  is bad block", "  Block:40  is bad block"}));

  // Without a stored table the level reads the factory marks.
  PhaseFixture fresh(64);
  auto freshMap = fresh.NewMap();
  ASSERT_EQ(ScanBadBlocks(fresh.context, freshMap), 0U);
  ASSERT_EQ(fresh.fake->Of(testing::kScan).size(), 4U);
  EXPECT_EQ(fresh.fake->Of(testing::kScan)[0].scanLevel(), 0);

  // Nor does a table-present byte without the tool's signature hold a map.
  PhaseFixture unsigned_(64);
  unsigned_.device.DeviceInfoReply[device::TPortDevice::kOffTablePresent] = 1;
  unsigned_.fake->badBlocks.insert({0, 9});
  auto unsignedMap = unsigned_.NewMap();
  ASSERT_EQ(ScanBadBlocks(unsigned_.context, unsignedMap), 0U);
  ASSERT_EQ(unsigned_.fake->Of(testing::kScan).size(), 4U);
  EXPECT_TRUE(unsignedMap.Test(9));
  EXPECT_EQ(unsigned_.port.record.badBlocks, 1U);
}

TEST(Scan, StopKeepsEarlierBitsAndFailureShowsItsMessage) {
  PhaseFixture f(256);
  // Level 9 has two passes of 16 commands over 256 blocks, so the stop at command 20 falls four
  // commands into the second pass.
  f.port.config.SetScanLevel(9);
  f.fake->badBlocks = {{0, 2}};
  int scans = 0;
  f.fake->afterCommand = [&](const FakeFlashDevice::Command&) {
    if (++scans == 20) f.port.record.running = 0;  // in the second pass
  };
  auto map = f.NewMap();
  EXPECT_EQ(ScanBadBlocks(f.context, map), 0x8101U);
  EXPECT_EQ(f.fake->Of(testing::kScan).size(), 20U);
  EXPECT_TRUE(map.Test(2));
  EXPECT_EQ(f.Status(), "Cancel");
  const std::vector<std::string> tail(f.view.events.end() - 3, f.view.events.end());
  // A stop ends with a purple Cancel message and the bar reset to 0; the result code is 0x8101.
  EXPECT_EQ(tail, (std::vector<std::string>{"colour purple", "text Cancel", "position 0"}));

  PhaseFixture failing(256);
  failing.fake->failWhen = [](const FakeFlashDevice::Command& c) { return c.opcode() == testing::kScan; };
  auto failingMap = failing.NewMap();
  // A failed Scan command returns 0x820F, shows its own message and also resets the bar to 0.
  EXPECT_EQ(ScanBadBlocks(failing.context, failingMap), 0x820FU);
  EXPECT_EQ(failing.Status(), "Error while scaning flash ");
  EXPECT_EQ(failing.view.events.back(), "position 0");
}

// NOR flash: erase, write and read back the first sector of every block.
class NorScan : public ::testing::Test {
 protected:
  NorScan() {
    // Flash type 2 selects the NOR method; Rebuild must follow the flash settings so the fixture
    // picks them up.
    f.port.flash.SetFlashType(2);
    f.port.flash.SetBlkPerScanStep(4);
    f.Rebuild();
  }
  PhaseFixture f{16};
};

TEST_F(NorScan, TestsTheFirstSectorOfEveryBlock) {
  // A fresh thread draws its patterns from state 1.
  std::vector<std::uint8_t> expected(512);
  PatternGenerator(1).Fill(expected);
  // With 64 pages of 4 sectors, block 5 starts at sector 5 * 256 = 1280 on chip 0; corrupting it
  // makes that block fail its read-back.
  f.fake->corrupt = {{0, 5 * 256}};
  std::uint32_t result = 1;
  BadBlockMap map = f.NewMap();
  // Run on a new thread so the scan's patterns start from state 1 and match expected.
  std::thread worker([&] { result = ScanBadBlocks(f.context, map); });
  worker.join();
  ASSERT_EQ(result, 0U);
  EXPECT_EQ(f.port.record.badBlocks, 1U);
  EXPECT_TRUE(map.Test(5));
  EXPECT_TRUE(f.fake->Of(testing::kScan).empty());

  const auto erases = f.fake->Of(testing::kErase);
  const auto writes = f.fake->Of(testing::kWriteFlash);
  const auto reads = f.fake->Of(testing::kReadFlash);
  // One erase, one write and one read per block, and no Scan command at all.
  ASSERT_EQ(erases.size(), 16U);
  ASSERT_EQ(writes.size(), 16U);
  ASSERT_EQ(reads.size(), 16U);
  for (std::uint32_t b = 0; b < 16; ++b) {
    EXPECT_EQ(erases[b].eraseFirst(), b);
    EXPECT_EQ(erases[b].eraseCount(), 1U);
    EXPECT_EQ(writes[b].address(), b * 256);  // 64 pages of 4 sectors
    EXPECT_EQ(writes[b].sectors(), 1);
    EXPECT_EQ(writes[b].cdb[7], 0x01);  // area 0, mode 1
    EXPECT_EQ(writes[b].timeout, 10U);
    EXPECT_EQ(writes[b].dataOut, expected);
    EXPECT_EQ(reads[b].address(), b * 256);
    // Writes wait 10 and reads 2, as the NOR method sets them.
    EXPECT_EQ(reads[b].timeout, 2U);
  }
}

TEST_F(NorScan, RangeDeclaredBadAndFailures) {
  f.Options([](RunOptionValues& o) {
    o.fromBlock = "4";
    o.toBlock = "4";
  });
  auto map = f.NewMap();
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
  // Range 4..4 with 4 blocks per step declares the whole step 4..7 bad, so only the other 12
  // blocks are erased and tested.
  EXPECT_EQ(f.port.record.badBlocks, 4U);
  for (std::uint32_t b = 4; b < 8; ++b) EXPECT_TRUE(map.Test(b));
  EXPECT_EQ(f.fake->Of(testing::kErase).size(), 12U);

  struct Case {
    std::uint8_t opcode;
    std::uint32_t code;
    const char* text;
  };
  // Each failing command gives its own result code and status text: erase 0x8207, write 0x8208,
  // read 0x8209.
  for (const Case& c : {Case{testing::kErase, 0x8207, "Error while erasing flash "},
                        Case{testing::kWriteFlash, 0x8208, "Error while writting to flash "},
                        Case{testing::kReadFlash, 0x8209, "Error while reading from flash "}}) {
    PhaseFixture g(16);
    g.port.flash.SetFlashType(2);
    g.Rebuild();
    g.fake->failWhen = [&](const FakeFlashDevice::Command& cmd) { return cmd.opcode() == c.opcode; };
    auto m = g.NewMap();
    EXPECT_EQ(ScanBadBlocks(g.context, m), c.code);
    EXPECT_EQ(g.Status(), c.text);
  }
}

// Flash with 8 sectors per page: every sector of every block, 128 per command.
TEST(LargePageScan, EverySectorOfEveryBlockWhateverTheLevel) {
  PhaseFixture f(8, 2);
  f.port.flash.SetSectorPerPage(8);
  // 8 sectors of 32 pages make 256 sectors per block, tested as two commands of 128 sectors (65536
  // bytes).
  f.port.flash.SetPagePerBlock(32);  // 256 sectors: two commands per block
  f.Rebuild();
  f.port.config.SetScanLevel(0);
  f.device.DeviceInfoReply[device::TPortDevice::kOffTablePresent] = 1;  // not consulted
  // Sector 3 * 256 + 130 on chip 1 falls in the second command of block 3, which is global block 8
  // + 3.
  f.fake->corrupt = {{1, 3 * 256 + 130}};  // chip 1, block 3, second command
  f.Options([](RunOptionValues& o) {
    o.listWhileFormating = true;
    o.fromBlock = "6";
    o.toBlock = "6";
  });
  auto map = f.NewMap();
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U);
  EXPECT_EQ(f.port.record.badBlocks, 2U);
  EXPECT_TRUE(map.Test(6));       // declared bad
  EXPECT_TRUE(map.Test(8 + 3));   // failed its test
  EXPECT_EQ(Lines(f.view.events, "port line "),
            (std::vector<std::string>{"Chip:0  Block:6  is bad block", "Chip:1  Block:3  is bad block"}));
  const auto writes = f.fake->Of(testing::kWriteFlash);
  // 2 chips of 8 blocks make 16 blocks; block 6 is declared bad, which leaves 15 blocks of 2
  // writes.
  ASSERT_EQ(writes.size(), 15U * 2);  // 16 blocks, one declared
  EXPECT_EQ(writes[0].sectors(), 128);
  EXPECT_EQ(writes[0].dataOut.size(), 65536U);
  EXPECT_EQ(writes[1].address(), 128U);
  EXPECT_EQ(writes[2].address(), 256U);
  // Reads on this method wait 5, unlike the NOR method's 2.
  EXPECT_EQ(f.fake->Of(testing::kReadFlash)[0].timeout, 5U);
  EXPECT_TRUE(f.fake->Of(testing::kScan).empty());
  EXPECT_NE(Lines(f.view.events, "text ").front().find("Low formating......Total: 16 "), std::string::npos);

  // A map reloaded from an earlier production counts with the blocks found.
  PhaseFixture reloaded(8);
  reloaded.port.flash.SetSectorPerPage(8);
  reloaded.port.flash.SetPagePerBlock(32);
  reloaded.Rebuild();
  reloaded.fake->corrupt = {{0, 5 * 256}};
  auto reloadedMap = reloaded.NewMap();
  reloadedMap.Set(2);
  // Unlike the Scan path, where a bit set beforehand was not counted, bits set beforehand count
  // here: 2 and 5 give 2.
  reloadedMap.Set(5);  // also fails its test: counted once
  ASSERT_EQ(ScanBadBlocks(reloaded.context, reloadedMap), 0U);
  EXPECT_EQ(reloaded.port.record.badBlocks, 2U);
  EXPECT_EQ(reloadedMap.CountBad(), 2U);

  PhaseFixture stopped(8);
  stopped.port.flash.SetSectorPerPage(8);
  stopped.Rebuild();
  // With running already 0 the scan returns 0x8101 before sending any command.
  stopped.port.record.running = 0;
  auto stoppedMap = stopped.NewMap();
  EXPECT_EQ(ScanBadBlocks(stopped.context, stoppedMap), 0x8101U);
  EXPECT_TRUE(stopped.fake->commands.empty());
}

TEST(PatternGeneratorTest, SequenceFromStateOne) {
  PatternGenerator generator;
  // state 1 -> 22695478 -> ...
  EXPECT_EQ(generator.Next(), (22695478U >> 16) & 0x7FFFU);
  EXPECT_EQ(generator.State(), 22695478U);
  const std::uint32_t next = 22695478U * 22695477U + 1U;
  EXPECT_EQ(generator.Next(), (next >> 16) & 0x7FFFU);
}

// The options change on the main thread while a worker scans.
TEST(Scan, OptionsChangeWhileAWorkerScans) {
  PhaseFixture f(4096);
  f.port.config.SetScanLevel(8);
  f.fake->badBlocks = {{0, 1000}};
  auto map = f.NewMap();
  std::uint32_t result = 1;
  std::thread worker([&] { result = ScanBadBlocks(f.context, map); });
  for (int i = 0; i < 200; ++i) {
    f.Options([i](RunOptionValues& o) {
      o.listWhileFormating = i % 2 == 0;
      o.fromBlock = std::to_string(5000 + i);
      o.toBlock = std::to_string(6000 + i);
    });
  }
  worker.join();
  EXPECT_EQ(result, 0U);
  EXPECT_EQ(f.port.record.badBlocks, 1U);
  EXPECT_TRUE(map.Test(1000));
}

}  // namespace
}  // namespace viduza::production
