// The run driver against a scripted controller: the good-block minimum, a
// scan-only job, the repeat of the low-level format while it reports
// 0x820b, the reload of the stored bad-block table and a failed scan.

#include "production/run_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/local_files.h"
#include "production/phase_fixture.h"
#include "settings/temp_folder.h"
#include "shared/byte_order.h"

namespace viduza::production {
namespace {

using testing::FakeFlashDevice;
using testing::PhaseFixture;
using Command = FakeFlashDevice::Command;

class RecordingNode final : public IBadBlockNode {
 public:
  std::string caption = "E";
  void AppendToCaption(std::string_view text) override { caption += text; }
};

class QuietSystem final : public platform::IHostSystem {
 public:
  std::string ProgramPath() const override { return "/nonexistent/VIDuza.exe"; }
  std::string CurrentDirectory() const override { return "/nonexistent"; }
  platform::HostError ChangeDirectory(std::string_view) override { return platform::kErrorPathNotFound; }
  std::string TempPath() const override { return "/tmp/"; }
  std::uint32_t SetErrorMode(std::uint32_t mode) override { return std::exchange(mode_, mode); }
  std::uint32_t SystemMajorVersion() const override { return 5; }

 private:
  std::uint32_t mode_ = 0;
};

// The disk API component's answers, and what it was asked.
class ScriptedZoneMapping final : public IZoneMapping {
 public:
  int answer = 0;
  std::vector<std::string> calls;
  int MapDriveZone(std::string_view drive, int mapFlag, const char* password) override {
    calls.push_back("map " + std::string(drive) + " " + std::to_string(mapFlag) + " " + password);
    return answer;
  }
};

// The run's node, and a host whose local files have no drive letters.
struct Environment {
  RecordingNode node;
  platform::LocalFiles files{[] { return std::string("/nonexistent"); }};
  QuietSystem system;
  std::vector<std::chrono::milliseconds> waits;
  IZoneMapping* diskApi = nullptr;
  RunEnvironment Get() {
    return {node, {files, [this](std::chrono::milliseconds wait) { waits.push_back(wait); }}, system, diskApi};
  }
};

bool TableWrite(const Command& c) { return c.opcode() == testing::kWriteFlash && (c.cdb[7] >> 4) == 1; }
bool DataWrite(const Command& c) { return c.opcode() == testing::kWriteFlash && (c.cdb[7] >> 4) == 0; }

std::size_t Count(const FakeFlashDevice& fake, bool (*pick)(const Command&)) {
  return static_cast<std::size_t>(std::count_if(fake.commands.begin(), fake.commands.end(), pick));
}

std::string LastBarText(const PhaseFixture& f) {
  for (auto it = f.view.events.rbegin(); it != f.view.events.rend(); ++it) {
    if (it->rfind("text ", 0) == 0) return it->substr(5);
  }
  return {};
}

std::string LastColour(const PhaseFixture& f) {
  for (auto it = f.view.events.rbegin(); it != f.view.events.rend(); ++it) {
    if (it->rfind("colour ", 0) == 0) return it->substr(7);
  }
  return {};
}

TEST(RunDriver, MoreThanTenGoodBlocksAreNeeded) {
  struct Case {
    std::uint32_t bad;
    std::uint32_t result;
    const char* status;
  };
  for (const Case& c : {Case{4086, 0x8219, "Too many bad blocks.  Total blocks: 4096  Bad blocks: 4086"},
                        Case{4085, 0, "Scan finished  Total blocks 4096  Bad blocks 4085 size: 1"}}) {
    SCOPED_TRACE(c.bad);
    PhaseFixture f(4096);
    f.port.config.SetScanLevel(1);
    f.port.config.SetOnlyScan(1);
    f.port.record.elapsedSeconds = 187;
    for (std::uint32_t b = 4096 - c.bad; b < 4096; ++b) f.fake->badBlocks.insert({0, b});
    Environment environment;
    RecordingNode& node = environment.node;
    EXPECT_EQ(RunProduction(f.context, environment.Get()), c.result);
    EXPECT_EQ(f.port.record.totalBlocks, 4096U);
    EXPECT_EQ(f.port.record.badBlocks, c.bad);
    EXPECT_EQ(f.Status(), c.status);
    // Neither outcome formats anything or sends the production code.
    EXPECT_EQ(Count(*f.fake, TableWrite), 1U);
    EXPECT_EQ(f.fake->Of(testing::kRomCode).size(), 1U);
    EXPECT_EQ(f.fake->Of(testing::kErase).size(), 0U);
    if (c.result == 0) {
      // 11 good blocks of 64 pages of 4 sectors: 1 MB.
      EXPECT_EQ(f.port.record.goodBlocks, 11U);
      EXPECT_EQ(LastBarText(f), std::string(c.status) + "MB   0:3:7");
      EXPECT_EQ(LastColour(f), "blue");
      EXPECT_EQ(node.caption, "E: DiskSize: 1MB");
    } else {
      EXPECT_EQ(f.port.record.goodBlocks, 0U);
      EXPECT_EQ(LastBarText(f), c.status);
      EXPECT_EQ(LastColour(f), "red");
      EXPECT_EQ(node.caption, "E");
    }
    EXPECT_EQ(f.view.events.back(), "position 0");
  }
}

// The first data write after the final table of a low-level format run is
// its information page: fail it in the first `failures` runs.
void FailSystemAreaWrites(FakeFlashDevice& fake, int failures, int& attempts) {
  auto armed = std::make_shared<bool>(false);
  fake.failWhen = [armed, failures, &attempts](const Command& c) {
    if (TableWrite(c) && c.cdb[10] == 1) *armed = true;
    if (!DataWrite(c) || !*armed) return false;
    *armed = false;
    return attempts++ < failures;
  };
}

TEST(RunDriver, LowLevelFormatRunsAgainWhileTheSystemAreaDoesNotTake) {
  struct Case {
    int failures;
    std::uint32_t result;
    int runs;
  };
  for (const Case& c : {Case{19, 0, 20}, Case{1000, 0x820B, 20}}) {
    SCOPED_TRACE(c.failures);
    PhaseFixture f(256);
    f.Options([](RunOptionValues& o) { o.noFat = true; });
    f.port.config.SetScanLevel(1);
    f.port.record.elapsedSeconds = 61;
    int attempts = 0;
    FailSystemAreaWrites(*f.fake, c.failures, attempts);
    f.fake->keepData = false;
    Environment environment;
    RecordingNode& node = environment.node;
    EXPECT_EQ(RunProduction(f.context, environment.Get()), c.result);
    EXPECT_EQ(std::min(attempts, c.failures + 1), c.runs);
    if (c.result == 0) {
      // The copy table and the production code follow the last format.
      EXPECT_EQ(f.fake->Of(testing::kRomCode).back().cdb[1], 1U);
      const std::uint32_t sectors = f.port.record.zoneSectors[0];
      ASSERT_GT(sectors, 0U);
      const std::string status =
          "Finished. Total blocks 256  Bad blocks 0  Size: " + std::to_string(sectors / 2048) + " MB";
      EXPECT_EQ(f.Status(), status);
      EXPECT_EQ(LastBarText(f), status + " 0:1:1");
      EXPECT_EQ(LastColour(f), "blue");
      EXPECT_EQ(node.caption, "E: DiskSize: " + std::to_string(sectors / 2048) + "MB");
    } else {
      EXPECT_EQ(attempts, 20);
      EXPECT_EQ(f.Status(), "Error while writting system info to flash ");
      EXPECT_EQ(LastColour(f), "red");
      EXPECT_EQ(node.caption, "E");
    }
  }
}

// Level 0 reuses a stored map only when the disk carries the tool's
// signature and the map is one a production stored (its system area marked,
// nothing after it, some block good); otherwise it reads the factory marks,
// so the factory-bad block 40 is found.
TEST(RunDriver, StoredTableReloadedOnlyAtLevelZeroWithTheSignature) {
  struct Case {
    const char* name;
    std::uint8_t level;
    bool present;
    bool signature;
    std::uint8_t fill;   // every byte of the stored map
    std::uint8_t first;  // then its first byte (block 0 is the system area)
    bool reload;
    bool reused;
    std::uint32_t bad;
  };
  const Case cases[] = {
      {"stored map with its system area", 0, true, true, 0x00, 0x81, true, true, 1},
      {"no signature", 0, true, false, 0x00, 0x81, false, false, 1},
      {"no stored table", 0, false, true, 0x00, 0x81, false, false, 1},
      {"scan level 1", 1, true, true, 0x00, 0x81, false, false, 1},
      {"all-zero stored map", 0, true, true, 0x00, 0x00, true, false, 1},
      {"erased stored map", 0, true, true, 0xFF, 0xFF, true, false, 1},
      {"system area not marked", 0, true, true, 0x00, 0x80, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture f(256);
    f.port.config.SetScanLevel(c.level);
    f.port.config.SetOnlyScan(1);
    f.device.DeviceInfoReply[device::TPortDevice::kOffTablePresent] = c.present ? 1 : 0;
    SetU32Le(f.device.DeviceInfoReply, device::TPortDevice::kOffTableSignature, c.signature ? 0x20070716U : 0U);
    // The stored map (read from the page the reply names): 32 bytes for 256
    // blocks, the rest of its sector zero unless it was erased.
    const std::uint32_t mapSector = f.device.SysInfoPage() * 4 + f.device.MapSectorOffset() + 1;
    FakeFlashDevice::Sector stored{};
    stored.fill(c.fill);
    stored[0] = c.first;
    f.fake->flash[{0, mapSector}] = stored;
    f.fake->badBlocks.insert({0, 40});
    Environment environment;
    EXPECT_EQ(RunProduction(f.context, environment.Get()), 0U) << f.Status();
    EXPECT_EQ(!f.fake->Of(testing::kReadFlash).empty(), c.reload);
    EXPECT_EQ(f.fake->Of(testing::kScan).empty(), c.reused);
    EXPECT_EQ(f.port.record.badBlocks, c.bad);
    const auto scans = f.fake->Of(testing::kScan);
    if (c.level == 0 && !c.reused) {
      ASSERT_FALSE(scans.empty());
      EXPECT_EQ(scans.front().scanLevel(), 0U);  // the factory marks are read
    }
  }
}

TEST(RunDriver, FailedScanLeavesTheStoredTableUntrusted) {
  PhaseFixture f(256);
  f.port.config.SetScanLevel(1);
  f.device.DeviceInfoReply[device::TPortDevice::kOffTablePresent] = 1;
  f.fake->failWhen = [](const Command& c) { return c.opcode() == testing::kScan && c.scanFirst() == 32; };
  Environment environment;
  EXPECT_EQ(RunProduction(f.context, environment.Get()), 0x820FU);
  EXPECT_FALSE(f.device.HasPreviousTable());
  EXPECT_EQ(LastColour(f), "red");
  EXPECT_EQ(f.fake->Of(testing::kErase).size(), 0U);
}

// A flash type whose geometry the table cannot present, a private zone that
// leaves no public zone and a volume label FAT does not allow end the job
// before the disk is sent anything;
// a private zone that fits the disk but not its good blocks ends it after
// the scan, before anything is formatted.
TEST(RunDriver, DiskThatCannotBeLaidOutRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::uint32_t blocksPerChip2;
    std::uint16_t pagesPerBlock;
    std::uint8_t sectorsPerPage;
    std::uint8_t flashKind;
    std::uint32_t privateSectors;
    std::uint32_t badBlocks;
    std::uint32_t result;
    const char* status;  // empty: the job's own outcome
    bool scanned;
    const char* label = "";  // of zone 1
  };
  // 256 blocks of 64 pages of 4 sectors: 65,536 sectors.
  const Case cases[] = {
      {"last chip of 2^32-1 blocks", 0xFFFFFFFFU, 64, 4, 0, 0, 0, 0x823A,
       "Flash type cannot describe a disk: Total blocks: 4294967295  Sectors per block: 256", false},
      {"no pages in a block", 0, 0, 4, 0, 0, 0, 0x823A,
       "Flash type cannot describe a disk: Total blocks: 256  Sectors per block: 0", false},
      {"no sectors in a page", 0, 64, 0, 0, 0, 0, 0x823A,
       "Flash type cannot describe a disk: Total blocks: 256  Sectors per block: 0", false},
      {"blocks beyond 16 bits of sectors", 0, 0x4000, 8, 0, 0, 0, 0x823A,
       "Flash type cannot describe a disk: Total blocks: 256  Sectors per block: 131072", false},
      {"NOR block of 2 sectors", 0, 1, 2, 2, 0, 0, 0x823A,
       "Flash type cannot describe a disk: Total blocks: 256  Sectors per block: 2", false},
      {"private zone of the whole disk", 0, 64, 4, 0, 65534, 0, 0x823B,
       "Private zone does not fit the disk: Private zone: 32767 KB  Disk: 32768 KB", false},
      {"private zone of 32 GB", 0, 64, 4, 0, 0xFFFFFFFE, 0, 0x823B,
       "Private zone does not fit the disk: Private zone: 2147483647 KB  Disk: 32768 KB", false},
      {"private zone beyond the good blocks", 0, 64, 4, 0, 60000, 30, 0x823B,
       "Private zone does not fit the disk: Private zone: 30000 KB  Disk: 28032 KB", true},
      {"private zone that fits", 0, 64, 4, 0, 60000, 0, 0, "", true},
      {"volume label FAT does not allow", 0, 64, 4, 0, 0, 0, 0x823C,
       "Volume label not allowed on a FAT volume: Zone 1", false, "A*B?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFixture f(256);
    f.Options([](RunOptionValues& o) { o.noFat = true; });
    f.port.config.SetScanLevel(1);
    f.port.config.SetpZoneFixSize(c.privateSectors);
    f.port.flash.SetBlockPerChip2(c.blocksPerChip2);
    f.port.flash.SetPagePerBlock(c.pagesPerBlock);
    f.port.flash.SetSectorPerPage(c.sectorsPerPage);
    f.port.flash.SetFlashType(c.flashKind);
    f.port.config.SetVolumLabel_1(c.label);
    for (std::uint32_t b = 0; b < c.badBlocks; ++b) f.fake->badBlocks.insert({0, 100 + b});
    f.port.record.configTable.fill(0);
    Environment environment;
    EXPECT_EQ(RunProduction(f.context, environment.Get()), c.result) << f.Status();
    if (c.result == 0) {
      EXPECT_EQ(f.Status().rfind("Finished.", 0), 0U) << f.Status();
      EXPECT_GT(f.port.record.zoneSectors[0], 0U);
      continue;
    }
    EXPECT_EQ(f.Status(), c.status);
    EXPECT_EQ(LastColour(f), "red");
    EXPECT_EQ(environment.node.caption, "E");
    // Nothing was erased or written to the flash; the disk was not even sent
    // a table unless the scan had to count its good blocks.
    EXPECT_EQ(f.fake->Of(testing::kErase).size(), 0U);
    EXPECT_EQ(Count(*f.fake, DataWrite), 0U);
    EXPECT_EQ(f.fake->commands.empty(), !c.scanned);
  }
}

// A folder for zone 1 is copied once the disk API has switched the drive
// to zone 1 (found and switched in one call), after the copy table for zone
// 1 and the production code. A folder left uncopied because the switch
// failed, or because there is no disk API, fails the job.
TEST(RunDriver, Zone1FolderWaitsForTheDiskApi) {
  viduza::testing::TempFolder folder;
  viduza::testing::WriteText(folder / "a.txt", "zone 1");
  struct Case {
    const char* name;
    bool folderSet;
    int answer;  // -1: no disk API
    std::uint32_t result;
    bool switched;
  };
  for (const Case& c : {Case{"no folder", false, 1, 0, false}, Case{"no disk API", true, -1, 0x8216, true},
                        Case{"mapping refused", true, 0, 0x8216, true}, Case{"mapped", true, 1, 0x8216, true}}) {
    SCOPED_TRACE(c.name);
    PhaseFixture f(256);
    f.Options([](RunOptionValues& o) {
      o.noFat = true;
      o.zoneCount = 2;
    });
    f.port.config.SetScanLevel(1);
    f.port.config.SetZoneCount(2);
    f.port.config.SetZone0Percent(50);
    f.port.config.SetZone1Percent(50);
    f.port.config.SetZone0DiskType(settings::kDiskTypeFixed);
    f.port.config.SetpZonePassword("secret");
    f.port.record.driveName = {'E', '\0'};
    if (c.folderSet) f.image->Tail().SetZone1FilePath(folder.Path().string());
    Environment environment;
    ScriptedZoneMapping api;
    api.answer = c.answer;
    if (c.answer >= 0) environment.diskApi = &api;

    EXPECT_EQ(RunProduction(f.context, environment.Get()), c.result) << f.Status();
    // The last table sent presents zone 0 as a removable disk only when it
    // was the one for zone 1.
    const auto tables = f.fake->Of(testing::kWriteFlash);
    std::vector<FakeFlashDevice::Command> configTables;
    for (const auto& t : tables) {
      if (TableWrite(t)) configTables.push_back(t);
    }
    ASSERT_FALSE(configTables.empty());
    EXPECT_EQ(configTables.back().dataOut[config_table::kZoneDiskTypes] == settings::kDiskTypeRemovable, c.switched);
    EXPECT_EQ(f.fake->Of(testing::kRomCode).size(), c.switched ? 4U : 3U);
    // The 100 ms after the switch (the failed copy then waits between its
    // attempts to create the file).
    ASSERT_EQ(environment.waits.empty(), !c.switched);
    if (c.switched) {
      EXPECT_EQ(environment.waits.front(), kZoneSwitchWait);
      // Only a switched drive is copied to.
      EXPECT_EQ(environment.waits.size() > 1, c.answer == 1);
    }
    if (c.answer >= 0 && c.folderSet) {
      EXPECT_EQ(api.calls, (std::vector<std::string>{"map E: 1 secret"}));
    } else {
      EXPECT_TRUE(api.calls.empty());
    }
    if (c.result != 0) {
      // The local files reach no drive letter: the copy fails.
      EXPECT_EQ(f.Status(), " Error while copying file to flash ");
      EXPECT_EQ(LastColour(f), "red");
    }
  }
}

}  // namespace
}  // namespace viduza::production
