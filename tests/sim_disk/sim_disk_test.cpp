// The simulated disk's own behaviour: cells, ECC, defects, persistence,
// timing and parallel use.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sim/disk/model_file.h"
#include "platform/sim/flash/flash_array.h"
#include "sim_disk/hand_format.h"

namespace viduza::sim_test {
namespace {

using platform::sim::flash::EccStatus;
using platform::sim::flash::SimFlashArray;

TEST(SimCells, ProgrammingWithoutEraseOnlyClearsBits) {
  SimFlashArray cells({4}, 8);
  std::array<std::uint8_t, 528> raw;
  raw.fill(0xF0);
  cells.ProgramRaw(0, 3, raw);
  raw.fill(0x3C);
  cells.ProgramRaw(0, 3, raw);
  cells.ReadRaw(0, 3, raw);
  EXPECT_EQ(raw[0], 0x30);
  EXPECT_EQ(raw[527], 0x30);
  cells.EraseBlock(0, 0);
  cells.ReadRaw(0, 3, raw);
  EXPECT_EQ(raw[0], 0xFF);
  EXPECT_TRUE(cells.BlockIsErased(0, 0));
}

TEST(SimCells, EccCorrectsOneDamagedByteUpToItsLimit) {
  SimFlashArray cells({1}, 4);
  platform::sim::flash::SectorData data;
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  cells.ProgramEcc(0, 0, data, {1, 2, 3});
  std::array<std::uint8_t, 528> raw;
  cells.ReadRaw(0, 0, raw);
  EXPECT_EQ(raw[512 + 1], 1);
  EXPECT_EQ(raw[512 + 3], 3);
  EXPECT_EQ(cells.Params(0, 0), (platform::sim::flash::MarkerParams{1, 2, 3}));
  struct Case {
    std::vector<std::pair<std::size_t, std::uint8_t>> damage;
    std::uint8_t limit;
    EccStatus want;
  } cases[] = {
      {{{0, 0x01}}, 8, EccStatus::Corrected},
      {{{511, 0xFF}}, 8, EccStatus::Corrected},
      {{{200, 0x1F}}, 4, EccStatus::Unrecoverable},
      {{{5, 0x01}, {6, 0x01}}, 8, EccStatus::Unrecoverable},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 528> w = raw;
    for (const auto& [at, mask] : c.damage) w[at] ^= mask;
    cells.EraseBlock(0, 0);
    cells.ProgramRaw(0, 0, w);
    platform::sim::flash::SectorData out;
    EXPECT_EQ(cells.ReadEcc(0, 0, out, c.limit).status, c.want);
    if (c.want == EccStatus::Corrected) {
      EXPECT_EQ(out, data);
    }
  }
}

TEST(SimCells, EighteenEightGigabyteDisksCostLittleUntilWritten) {
  std::vector<std::unique_ptr<SimDisk>> disks;
  std::size_t memory = 0;
  for (int i = 0; i < 18; ++i) {
    disks.push_back(std::make_unique<SimDisk>(*FindSimDiskModel("nand-8g-4ce")));
    disks.back()->PowerOn();
    memory += disks.back()->Stats().cellMemoryBytes;
  }
  EXPECT_LT(memory, 18u * 2 * 1024 * 1024);
  // Equal contents are stored once: a 4 MB fill of one pattern.
  ToolSide tool(*disks[0]);
  tool.Prepare();
  std::vector<std::uint8_t> pattern(64 * 512, 0x6B);
  const std::size_t before = disks[0]->Stats().cellMemoryBytes;
  for (std::uint32_t block = 100; block < 132; ++block) {
    ASSERT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, block * 256, 64, 0, 1, pattern, 10, 0, 0, 0), 0u);
  }
  EXPECT_LT(disks[0]->Stats().cellMemoryBytes - before, 200u * 1024);
}

platform::sim::flash::SectorData Filled(std::uint8_t seed) {
  platform::sim::flash::SectorData d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed + i * 13);
  return d;
}

// Disks share equal contents through the store, and each keeps its own cells.
TEST(SimSharedCells, EqualContentsAreHeldOnceAndWritesStayWithTheirDisk) {
  platform::sim::flash::ContentStore store;
  SimFlashArray a({4}, 8, store);
  SimFlashArray b({4}, 8, store);
  const auto data = Filled(1);
  a.ProgramEcc(0, 3, data, {7, 0, 0});
  b.ProgramEcc(0, 3, data, {9, 0, 0});
  b.ProgramEcc(0, 4, data, {9, 0, 0});
  EXPECT_EQ(store.LiveContents(), 1u);

  // A logical update of one disk changes neither the other's data nor its
  // marker parameters.
  const auto other = Filled(2);
  a.Replace(0, 3, other);
  platform::sim::flash::SectorData out;
  EXPECT_EQ(b.ReadEcc(0, 3, out, 8).status, EccStatus::Clean);
  EXPECT_EQ(out, data);
  EXPECT_EQ(a.ReadEcc(0, 3, out, 8).status, EccStatus::Clean);
  EXPECT_EQ(out, other);
  EXPECT_EQ(a.Params(0, 3), (platform::sim::flash::MarkerParams{7, 0, 0}));
  EXPECT_EQ(b.Params(0, 3), (platform::sim::flash::MarkerParams{9, 0, 0}));
  EXPECT_EQ(store.LiveContents(), 2u);

  // Overwritten, erased or dropped with its disk, a content no cell holds
  // is freed.
  b.Replace(0, 3, other);
  EXPECT_EQ(store.LiveContents(), 2u);  // b's sector 4 still holds `data`
  b.EraseBlock(0, 0);
  EXPECT_EQ(store.LiveContents(), 1u);
  EXPECT_TRUE(b.IsErased(0, 4));
  {
    SimFlashArray c({4}, 8, store);
    c.ProgramEcc(0, 9, Filled(3), {1, 1, 1});
    EXPECT_EQ(store.LiveContents(), 2u);
  }
  EXPECT_EQ(store.LiveContents(), 1u);
  a.EraseBlock(0, 0);
  EXPECT_EQ(store.LiveContents(), 0u);
}

// A block costs in proportion to the sectors programmed in it: the head and
// tail markers of every block of an 8 GB disk, and a few raw spares.
TEST(SimSharedCells, BlockBookkeepingFollowsWhatIsProgrammed) {
  platform::sim::flash::ContentStore store;
  SimFlashArray cells({16384, 16384, 16384, 16384}, 256, store);
  const std::size_t empty = cells.MemoryBytes();
  const auto marker = Filled(4);
  for (std::size_t chip = 0; chip < 4; ++chip) {
    for (std::uint64_t block = 0; block < 16384; ++block) {
      cells.ProgramEcc(chip, block * 256, marker, {static_cast<std::uint8_t>(block), 0, 0});
      cells.ProgramEcc(chip, block * 256 + 255, marker, {static_cast<std::uint8_t>(block), 1, 2});
    }
  }
  EXPECT_EQ(cells.ProgrammedSectors(), 4u * 16384 * 2);
  EXPECT_LT(cells.MemoryBytes() - empty, 4u * 16384 * 40);
  EXPECT_EQ(store.LiveContents(), 1u);
  EXPECT_EQ(cells.Params(3, 16383 * 256 + 255), (platform::sim::flash::MarkerParams{0xFF, 1, 2}));
  std::vector<std::uint64_t> seen;
  cells.ForEachProgrammed(2, 255, 3 * 256 + 1, [&](std::uint64_t sector) {
    seen.push_back(sector);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{255, 256, 511, 512, 767, 768}));
}

// Disks on many threads intern, share and let go of the same contents.
TEST(SimSharedCells, ContentsAreSharedSafelyAcrossThreads) {
  platform::sim::flash::ContentStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&store, t] {
      // Every seventh sector is the thread's own; the rest all threads share.
      const auto content = [t](std::uint64_t s) {
        return Filled(static_cast<std::uint8_t>(s % 40 + (s % 7 == 0 ? static_cast<std::uint64_t>(t) : 0)));
      };
      SimFlashArray cells({64}, 16, store);
      for (int round = 0; round < 3; ++round) {
        for (std::uint64_t s = 0; s < 64 * 16; ++s) {
          cells.ProgramEcc(0, s, content(s), {1, 2, 3});
        }
        platform::sim::flash::SectorData out;
        for (std::uint64_t s = 0; s < 64 * 16; s += 37) {
          cells.ReadEcc(0, s, out, 8);
          EXPECT_EQ(out, content(s));
        }
        for (std::uint32_t block = 0; block < 64; ++block) cells.EraseBlock(0, block);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(store.LiveContents(), 0u);
}

SimDiskModel DefectModel() {
  SimDiskModel m = *FindSimDiskModel("nand16-128m");
  m.name = "defects";
  m.defects.factoryBad = {{0, 40}};
  m.defects.weak = {{{0, 41}, 6}};
  m.defects.grown = {{{0, 42}, GrownTrigger::AfterErases, 1}, {{0, 300}, GrownTrigger::LogicalWrite, 1}};
  return m;
}

std::uint32_t ScanBits(ToolSide& tool, std::uint8_t level, std::uint8_t optionB, std::uint8_t jump) {
  const SimDiskModel& m = tool.disk.Model();
  std::array<std::uint8_t, 3> bitmap{};
  const std::uint32_t p1 = level == 0 ? (std::uint32_t{m.markByte} << 16 | m.markPage) : 0x55AA0002u;
  EXPECT_EQ(device::ScanBlocks(tool.dev, tool.handle, 32, 16, 0, level, 1, 0, optionB, jump, p1, m.goodMarkValue,
                               bitmap),
            0u);
  return std::uint32_t{bitmap[0]} | std::uint32_t{bitmap[1]} << 8;
}

TEST(SimDefects, FactoryMarksWeakBlocksAndGrownDefects) {
  SimDisk disk(DefectModel());
  disk.PowerOn();
  ToolSide tool(disk);
  tool.Prepare();
  // Bits are blocks 32..47: 40 is bit 8, 41 bit 9, 42 bit 10.
  EXPECT_EQ(ScanBits(tool, 0, 0, 1), 1u << 8);   // mark read: only the factory mark
  EXPECT_EQ(ScanBits(tool, 4, 0, 1), 1u << 8);   // gentle: the weak block passes (its erase count: 1)
  // Harshness 2 < 6 passes the weak block; the grown block's second erase fails it.
  EXPECT_EQ(ScanBits(tool, 1, 1, 64), (1u << 8) | (1u << 10));
  // Harsh: the weak block fails too.
  EXPECT_EQ(ScanBits(tool, 2, 1, 1), (1u << 8) | (1u << 9) | (1u << 10));
  // The same seed and lists give the same disk.
  SimDisk twin(DefectModel());
  twin.PowerOn();
  ToolSide t2(twin);
  t2.Prepare();
  EXPECT_EQ(ScanBits(t2, 2, 0, 1), (1u << 8) | (1u << 9));
}

TEST(SimDefects, GrownBlocksReadBackWrongAndLogicalFailuresAreListed) {
  SimDisk disk(DefectModel());
  disk.PowerOn();
  ToolSide tool(disk);
  const FormatResult f = HandFormat(tool);  // erases block 42 once

  // Logical data into block 300 makes it fail under the production code.
  std::vector<std::uint8_t> fill(65536, 0x77);
  for (std::uint32_t lba = 0; lba + 128 <= f.logicalSectors && disk.FailedBlockList().empty(); lba += 128) {
    ASSERT_EQ(device::WriteSectors(tool.dev, tool.handle, lba, 65536, fill, 0, 5), 0u);
  }
  std::array<std::uint8_t, 2> count{};
  ASSERT_TRUE(device::ReadControllerWord(tool.dev, tool.handle, 0xD3F7, count));
  ASSERT_EQ(count[0], 1);
  std::array<std::uint8_t, 2> hi{};
  std::array<std::uint8_t, 2> lo{};
  ASSERT_TRUE(device::ReadControllerWord(tool.dev, tool.handle, 0xD34E, hi));
  ASSERT_TRUE(device::ReadControllerWord(tool.dev, tool.handle, 0xD34F, lo));
  EXPECT_EQ(hi[0] << 8 | lo[0], 300);
  const std::array<std::uint8_t, 2> zero{};
  ASSERT_TRUE(device::WriteControllerWord(tool.dev, tool.handle, 0xD3F7, zero));
  EXPECT_TRUE(disk.FailedBlockList().empty());

  // Block 42's next erase fails: what is written does not come back.
  const std::uint32_t spb = disk.Model().SectorsPerBlock();
  std::vector<std::uint8_t> data(512, 0x11);
  std::vector<std::uint8_t> back(512);
    ASSERT_EQ(device::EraseBlocks(tool.dev, tool.handle, 0, 42, 1), 0u);
  ASSERT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, 42 * spb, 1, 0, 1, data, 10, 0, 0, 0), 0u);
  ASSERT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, 42 * spb, 1, back, 5), 0u);
  EXPECT_NE(back, data);
}

TEST(SimFaults, MarkerCheckFailsTheGivenNumberOfTimes) {
  SimDisk disk(*FindSimDiskModel("nand16-128m"));
  disk.PowerOn();
  ToolSide tool(disk);
  tool.Prepare();
  disk.InjectMarkerCheckFailures({0, 500}, 2);
  const std::uint32_t start = 500 * disk.Model().SectorsPerBlock();
  std::vector<std::uint8_t> marker(512, 0x3C);
  std::vector<std::uint8_t> back(512);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(device::EraseBlocks(tool.dev, tool.handle, 0, 500, 1), 0u);
    ASSERT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, start, 1, 0, 1, marker, 10, 5, 0, 0), 0u);
    ASSERT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, start, 1, back, 5), 0u);
    EXPECT_EQ(back == marker, attempt == 2) << attempt;
  }
}

// A format run as the tool makes it: erase every block, then write a marker
// at the start of each block not yet known bad and read it back; a block
// whose marker does not come back is known bad from then on. Returns the
// blocks that failed in this run.
std::vector<std::uint32_t> MarkerRun(ToolSide& tool, std::uint32_t firstBlock, std::uint32_t blocks,
                                     std::vector<bool>& bad) {
  const std::uint32_t spb = tool.disk.Model().SectorsPerBlock();
  std::vector<std::uint32_t> failed;
  EXPECT_EQ(device::EraseBlocks(tool.dev, tool.handle, 0, firstBlock, blocks), 0u);
  const std::vector<std::uint8_t> marker(512, 0x00);
  std::vector<std::uint8_t> back(512);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    if (bad[i]) continue;
    const std::uint32_t start = (firstBlock + i) * spb;
    EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, start, 1, 0, 1, marker, 10, 1, 0, 0), 0u);
    EXPECT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, start, 1, back, 5), 0u);
    if (back != marker) {
      bad[i] = true;
      failed.push_back(firstBlock + i);
    }
  }
  return failed;
}

TEST(SimFaults, FailureChainFailsOneBlockPerFormatRunAndSurvivesASave) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("viduza-chain-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(reinterpret_cast<std::uintptr_t>(&folder)));
  std::filesystem::remove_all(folder);
  // Blocks 600..615 take part; the chain is 600, 601, 602. Each run erases
  // every block before it writes a marker, so a block erased before the one
  // ahead of it failed (601 in the first run) is not armed yet.
  constexpr std::uint32_t kFirst = 600;
  constexpr std::uint32_t kBlocks = 16;
  std::vector<bool> bad(kBlocks, false);
  {
    SimDisk disk(*FindSimDiskModel("nand16-128m"));
    disk.SetPersistFolder(folder);
    disk.PowerOn();
    ToolSide tool(disk);
    tool.Prepare();
    disk.InjectMarkerCheckFailureChain({0, kFirst}, 3);
    EXPECT_EQ(MarkerRun(tool, kFirst, kBlocks, bad), std::vector<std::uint32_t>{kFirst});
    disk.PowerOff();
  }
  std::string error;
  const std::unique_ptr<SimDisk> again = SimDisk::Load(folder, &error);
  ASSERT_TRUE(again) << error;
  again->PowerOn();
  ToolSide tool(*again);
  tool.Prepare();
  EXPECT_EQ(MarkerRun(tool, kFirst, kBlocks, bad), std::vector<std::uint32_t>{kFirst + 1});
  EXPECT_EQ(MarkerRun(tool, kFirst, kBlocks, bad), std::vector<std::uint32_t>{kFirst + 2});
  EXPECT_EQ(MarkerRun(tool, kFirst, kBlocks, bad), std::vector<std::uint32_t>{});

  std::filesystem::remove_all(folder);
}

TEST(SimPersistence, SavedDiskComesBackWithItsDataAndDefects) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("viduza-simdisk-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&folder)));
  std::filesystem::remove_all(folder);
  std::vector<std::uint8_t> data(4096, 0xC4);
  {
    SimDisk disk(DefectModel());
    disk.SetPersistFolder(folder);
    disk.PowerOn();
    ToolSide tool(disk);
    HandFormat(tool);
    ASSERT_EQ(device::WriteSectors(tool.dev, tool.handle, 1000, 4096, data, 0, 5), 0u);
    disk.PowerOff();
  }
  std::string error;
  std::unique_ptr<SimDisk> again = SimDisk::Load(folder, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->Model().defects.grown.size(), 2u);
  again->PowerOn();
  ASSERT_TRUE(again->PowerOnReport().mounted) << again->PowerOnReport().detail;
  ToolSide tool(*again);
  std::vector<std::uint8_t> back(4096);
  ASSERT_EQ(device::ReadSectors(tool.dev, tool.handle, 1000, 4096, back, 0, 5), 0u);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(SimDisk::Load(folder / "missing", &error));
  std::filesystem::remove_all(folder);
}

TEST(SimPersistence, ModelTextRoundTrips) {
  const SimDiskModel m = DefectModel();
  std::string error;
  const std::optional<SimDiskModel> back = ParseSimDiskModel(FormatSimDiskModel(m), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(FormatSimDiskModel(*back), FormatSimDiskModel(m));
  EXPECT_FALSE(ParseSimDiskModel("chips = 9\n", &error));
}

TEST(SimTiming, BusyTimeIsCountedAndRealisticModeTakesItScaled) {
  SimDiskModel m = *FindSimDiskModel("nand16-128m");
  m.timing.blockEraseUs = 20000;
  SimDisk instant(m);
  instant.PowerOn();
  ToolSide t1(instant);
  t1.Prepare();
  const std::uint64_t before = instant.Stats().busyMicros;
  ASSERT_EQ(device::EraseBlocks(t1.dev, t1.handle, 0, 0, 64), 0u);
  const std::uint64_t busy = instant.Stats().busyMicros - before;
  EXPECT_GE(busy, 64u * 20000);

  SimDisk real(m, SimTimingOptions{SimTimingMode::Realistic, 10.0, nullptr});
  real.PowerOn();
  ToolSide t2(real);
  t2.Prepare();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(device::EraseBlocks(t2.dev, t2.handle, 0, 0, 64), 0u);
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(wall.count(), static_cast<long long>(busy / 10));
}

TEST(SimTiming, SharedHostControllerSerialisesTransfers) {
  auto bus = std::make_shared<SimHostController>(1);  // 1 MB/s
  SimDiskModel m = *FindSimDiskModel("nand16-128m");
  m.timing = SimTiming{0, 1000, 0, 0, 0};
  SimDisk a(m, SimTimingOptions{SimTimingMode::Realistic, 100.0, bus});
  SimDisk b(m, SimTimingOptions{SimTimingMode::Realistic, 100.0, bus});
  a.PowerOn();
  b.PowerOn();
  const auto start = std::chrono::steady_clock::now();
  auto work = [](SimDisk& d) {
    ToolSide t(d);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(device::ReadDeviceInfo(t.dev, t.handle), 0u);  // 10 x 1 KB
  };
  std::thread ta(work, std::ref(a));
  std::thread tb(work, std::ref(b));
  ta.join();
  tb.join();
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // 20 KB at 1 MB/s is 20 ms of bus time, 0.2 ms at speed factor 100.
  EXPECT_GE(wall.count(), 200);
  EXPECT_EQ(bus->Bytes(), 20u * 1024);
  EXPECT_EQ(bus->BusMicros(), 20u * 1024);
  EXPECT_GE(a.Stats().busyMicros + b.Stats().busyMicros, 20u * 1024);
  EXPECT_EQ(a.Stats().bytesWritten, 0u);  // only reads

  // A transfer behind 50 reserved seconds of the bus (half a second of wall
  // time at this speed) waits out what is left of them when it comes, and
  // the disk counts the wait in its device time.
  const SimHostController::Slot first = bus->Transfer(50'000'000, 100.0, false);
  EXPECT_EQ(first.busUs, 50'000'000u);
  const std::uint64_t waitedBefore = a.Stats().busWaitMicros;
  const std::uint64_t busyBefore = a.Stats().busyMicros;
  work(a);
  const std::uint64_t waited = a.Stats().busWaitMicros - waitedBefore;
  EXPECT_GE(waited, 25'000'000u);
  EXPECT_GE(a.Stats().busyMicros - busyBefore, waited + 10u * 1024);

  // A disk alone on its controller never waits for the bus, however short
  // its transfers: at real speed each 1 KB slot is about 1 ms, so the ten
  // come back to back before the disk sleeps, each behind its own last one.
  // Its device time is exactly its slots.
  auto own = std::make_shared<SimHostController>(1);
  SimDisk alone(m, SimTimingOptions{SimTimingMode::Realistic, 1.0, own});
  alone.PowerOn();
  const SimDiskStats aloneBefore = alone.Stats();
  work(alone);
  EXPECT_EQ(alone.Stats().busWaitMicros, aloneBefore.busWaitMicros);
  EXPECT_EQ(alone.Stats().busyMicros - aloneBefore.busyMicros, 10u * 1024);

  // Instant timing counts the bytes on the controller and waits for nothing.
  auto counted = std::make_shared<SimHostController>(1);
  SimDisk c(m, SimTimingOptions{SimTimingMode::Instant, 1.0, counted});
  c.PowerOn();
  ToolSide tc(c);
  tc.Prepare();
  const std::uint64_t before = counted->Bytes();
  const std::vector<std::uint8_t> data(4096, 0x5C);
  ASSERT_EQ(device::WriteFlashSectors(tc.dev, tc.handle, 0, 256, 8, 0, 1, data, 10, 0, 0, 0), 0u);
  EXPECT_EQ(counted->Bytes() - before, 4096u);
  EXPECT_EQ(c.Stats().busWaitMicros, 0u);
  EXPECT_GE(c.Stats().bytesWritten, 4096u);
}

TEST(SimThreads, DisksRunInParallelAndOneDiskSerialisesItsCommands) {
  std::vector<std::unique_ptr<SimDisk>> disks;
  std::vector<std::unique_ptr<ToolSide>> tools;
  for (int i = 0; i < 3; ++i) {
    disks.push_back(std::make_unique<SimDisk>(*FindSimDiskModel("nand-64m-sp")));
    disks.back()->PowerOn();
    tools.push_back(std::make_unique<ToolSide>(*disks.back()));
    HandFormat(*tools.back());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      threads.emplace_back([&, i, j] {
        device::TPortDevice dev;
        const auto handle = MakeSimDeviceHandle(*disks[static_cast<std::size_t>(i)]);
        std::vector<std::uint8_t> data(8192, static_cast<std::uint8_t>(i * 16 + j));
        std::vector<std::uint8_t> back(8192);
        for (std::uint32_t k = 0; k < 50; ++k) {
          const std::uint32_t lba = (static_cast<std::uint32_t>(j) * 50 + k) * 16;
          EXPECT_EQ(device::WriteSectors(dev, handle, lba, 8192, data, 0, 5), 0u);
          EXPECT_EQ(device::ReadSectors(dev, handle, lba, 8192, back, 0, 5), 0u);
          EXPECT_EQ(back, data);
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace viduza::sim_test
