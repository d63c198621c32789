// The flash side end to end: every scan level, the scan only, the pre-scan,
// the previous production's table reloaded, and the kinds of flash (NOR,
// 8-sector pages, two channels, dual die). Each produced disk is pulled,
// powered on by itself and read back with fsck.fat and mtools.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_checks.h"
#include "production/scan_levels.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::e2e {
namespace {

namespace fs = std::filesystem;
using settings::TProductConfig;
using settings::TSettingsImage;

const FolderFiles& Zone0Files() {
  static const FolderFiles files = SampleFiles("flash", 21);
  return files;
}

// One zone with the "Zone0" folder, ".\ScanFiles" for the test level, at
// scan level `level`.
E2eStation::SettingsEdit OneZone(std::uint8_t level) {
  return [level](TSettingsImage& image, const fs::path& folder) {
    TProductConfig config = image.ProductConfig();
    config.SetScanLevel(level);
    config.SetVolumLabel_0("E2E FLASH");
    image.Tail().SetZone0FilePath((folder / "Zone0").string());
  };
}

std::unique_ptr<E2eStation> Station(std::vector<DiskPlan> disks, const E2eStation::SettingsEdit& edit,
                                    const E2eStation::OptionsEdit& options = {}) {
  auto station = std::make_unique<E2eStation>(std::move(disks), edit, options);
  station->WriteProgramFolder("Zone0", Zone0Files());
  station->WriteProgramFolder("ScanFiles", {{"FILL.BIN", viduza::testing::Pattern(3 << 20, 22)}});
  EXPECT_TRUE(station->PlugAll());
  return station;
}

DiskExpect OneZoneExpect() {
  DiskExpect expect;
  expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(100), .files = Zone0Files(), .label = "E2E FLASH"}};
  return expect;
}

std::string BarText(E2eStation& station) { return station.Row(0).barText; }

// The bad-block count of the finished text "... Bad blocks N  Size: ...".
std::uint32_t BadBlocksShown(E2eStation& station) {
  const std::string text = BarText(station);
  const std::size_t at = text.find("Bad blocks ");
  if (at == std::string::npos) return ~0U;
  return static_cast<std::uint32_t>(std::stoul(text.substr(at + 11)));
}

// Every level gives a disk whose zone reads back; the test level fills the
// disk with ".\ScanFiles" and formats it again before the folder is copied.
// The part has factory bad blocks, which every level but 0 finds.
TEST(E2eFlash, EveryScanLevelGivesAReadableDisk) {
  std::vector<std::uint8_t> levels;
  for (std::uint8_t level = 0; level <= 14; ++level) levels.push_back(level);
  levels.push_back(production::kTestScanLevel);
  for (const std::uint8_t level : levels) {
    SCOPED_TRACE("scan level " + std::to_string(level));
    const auto station = Station({{"nand-64m-sp"}}, OneZone(level));
    ASSERT_TRUE(station->ProduceAll());
    ASSERT_EQ(station->Result(0), 0U) << station->Explain(0);
    EXPECT_EQ(BarText(*station).rfind("Finished. Total blocks 4096  Bad blocks ", 0), 0U) << BarText(*station);
    if (level != 0) {
      EXPECT_GT(station->Record(0).badBlocks, 0U);
    }
    ExpectComesUp(*station, 0, OneZoneExpect(), IncSerial(1));
    ExpectZoneContents(*station, 0, OneZoneExpect());
  }
}

// At level 0 the map the previous production stored is loaded instead of
// a scan: a block whose marker did not take in the first production is bad
// again, although it would test good.
TEST(E2eFlash, LevelZeroReloadsThePreviousProductionsMap) {
  DiskPlan plan{"nand16-128m", 0, [](platform::sim::SimDiskModel& model) { model.defects = {}; }};
  const auto station = Station({plan}, OneZone(1));
  station->Disk(0).InjectMarkerCheckFailures({0, 300}, 1);
  ASSERT_TRUE(station->ProduceAll());
  ASSERT_EQ(station->Result(0), 0U) << station->Explain(0);
  EXPECT_EQ(BadBlocksShown(*station), 0U) << BarText(*station);

  // The reloaded map holds block 300 and the block of the first system
  // area, which the repeated format left behind; a scan finds neither.
  for (const auto& [level, bad] : {std::pair<std::uint8_t, std::uint32_t>{0, 2}, {1, 0}}) {
    SCOPED_TRACE("again at level " + std::to_string(level));
    ASSERT_TRUE(station->Replug(0));
    station->Station().Image().ProductConfig().SetScanLevel(level);
    ASSERT_TRUE(station->ProduceAll());
    ASSERT_EQ(station->Result(0), 0U) << station->Explain(0);
    EXPECT_EQ(BadBlocksShown(*station), bad) << BarText(*station);
  }
  ExpectComesUp(*station, 0, OneZoneExpect(), IncSerial(3));
  ExpectZoneContents(*station, 0, OneZoneExpect());
}

// OnlyScan reports the scan and leaves the disk unformatted.
TEST(E2eFlash, OnlyScanFormatsNothing) {
  const auto station = Station({{"nand-64m-sp"}}, [](TSettingsImage& image, const fs::path& folder) {
    OneZone(1)(image, folder);
    image.ProductConfig().SetOnlyScan(1);
  });
  ASSERT_TRUE(station->ProduceAll());
  ASSERT_EQ(station->Result(0), 0U) << station->Explain(0);
  EXPECT_EQ(BarText(*station).rfind("Scan finished  Total blocks 4096  Bad blocks ", 0), 0U) << BarText(*station);
  station->Unplug(0);
  station->Disk(0).PowerOn();
  EXPECT_FALSE(station->Disk(0).PowerOnReport().mounted);
  station->Disk(0).PowerOff();
}

// A pre-scan tests the first steps of each chip, and the disk is produced
// with what it found; the settings are left at OnlyScan, so the next run
// only scans.
TEST(E2eFlash, PreScanLeavesOnlyScanForTheNextRun) {
  const auto station = Station({{"nand16-128m"}}, OneZone(1), [](production::RunOptionValues& o) { o.preTest = true; });
  ASSERT_TRUE(station->ProduceAll());
  ASSERT_EQ(station->Result(0), 0U) << station->Explain(0);
  EXPECT_EQ(BarText(*station).rfind("Finished.", 0), 0U) << BarText(*station);
  EXPECT_EQ(std::as_const(station->Station().Image()).ProductConfig().OnlyScan(), 1);
  ExpectComesUp(*station, 0, OneZoneExpect(), IncSerial(1));
  ExpectZoneContents(*station, 0, OneZoneExpect());

  station->Station().Options().Update([](production::RunOptionValues& o) { o.preTest = false; });
  ASSERT_TRUE(station->Plug(0));
  ASSERT_TRUE(station->ProduceAll());
  EXPECT_EQ(BarText(*station).rfind("Scan finished", 0), 0U) << BarText(*station);
}

// Each kind of flash comes up with two zones holding their folders; the
// identification found the channels the part is wired for (two for the
// 8-sector-page part as well) and the second die.
TEST(E2eFlash, EveryKindOfFlashComesUpWithItsZones) {
  const std::vector<DiskPlan> kinds = {
      {"nor-4m"}, {"nand-2g-8k", 256}, {"nand-2g-dual", 512}, {"nand-512m-dual-shifted"}, {"nand-2g-dualdie", 512},
  };
  const FolderFiles zone1Files = SampleFiles("second", 23, 40000);
  for (const DiskPlan& kind : kinds) {
    SCOPED_TRACE(kind.model);
    const auto station = Station({kind}, [](TSettingsImage& image, const fs::path& folder) {
      OneZone(1)(image, folder);
      TProductConfig config = image.ProductConfig();
      config.SetZoneCount(2);
      config.SetZone0Percent(50);
      config.SetZone1Percent(50);
      config.SetVolumLabel_1("E2E SECOND");
      image.Tail().SetZone1FilePath((folder / "Zone1").string());
    });
    station->WriteProgramFolder("Zone1", zone1Files);
    ASSERT_TRUE(station->ProduceAll());
    ASSERT_EQ(station->Result(0), 0U) << station->Explain(0);
    const platform::sim::SimDiskModel& model = station->Disk(0).Model();
    EXPECT_EQ(station->Record(0).doubleChannel != 0, model.RunsDoubleChannel());
    if (model.dualDie) {
      EXPECT_NE(station->Record(0).dieDoubled, 0);
    }
    DiskExpect expect;
    expect.units = {
        ZoneExpect{.zone = 0, .size = PercentOfSpace(50), .files = Zone0Files(), .label = "E2E FLASH"},
        ZoneExpect{.zone = 1, .size = PercentOfSpace(50), .files = zone1Files, .label = "E2E SECOND"},
    };
    ExpectComesUp(*station, 0, expect, IncSerial(1));
    ExpectZoneContents(*station, 0, expect);
  }
}

}  // namespace
}  // namespace viduza::e2e
