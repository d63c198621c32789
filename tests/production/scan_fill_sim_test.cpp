// The fill test on a simulated disk produced at the test scan level, plugged
// into the simulated host: the zone comes up as drive D: once the copy table
// is in, the fill writes through the host's FAT driver into the disk, the
// blocks that fail under those writes come from the controller's list into
// the map, and the second low-level format then goes through at once and
// leaves a disk that comes up.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "production/bad_block_scan.h"
#include "production/downloads.h"
#include "production/low_level_format.h"
#include "production/phase_fixture.h"
#include "production/scan_fill.h"
#include "settings/temp_folder.h"

namespace viduza::production {
namespace {

using platform::sim::SimDisk;
using viduza::testing::Pattern;
using viduza::testing::TempFolder;

constexpr std::uint8_t kTestScanLevel = 16;

TEST(FillOnAProducedDisk, FailedBlocksReachTheMapBeforeTheSecondFormat) {
  const auto& catalogue = platform::sim::SimDiskCatalogue();
  std::size_t index = 0;
  while (catalogue[index].name != "nand16-128m") ++index;
  platform::sim::SimDiskModel model = catalogue[index];
  model.blocksPerChip = 64;  // 8 MB
  std::set<std::uint32_t> weakUnderWrites;
  for (std::uint32_t block = 8; block < 64; block += 3) {
    model.defects.grown.push_back({{0, block}, platform::sim::GrownTrigger::LogicalWrite, 1});
    weakUnderWrites.insert(block);
  }
  auto disk = std::make_shared<SimDisk>(model);

  TempFolder local;
  platform::sim::SimHost host({18, 1033, (local / "VIDuza.exe").string(), local.Path().string()});
  ASSERT_TRUE(host.Plug(0, disk));
  ASSERT_EQ(host.DriveLetters(0), std::vector<char>{'D'});

  testing::PhaseFixture f;
  *f.image = platform::sim::BuildSimSettingsImage();
  f.image->FlashTypeRecord(index)->SetBlockPerChip(model.blocksPerChip);
  ports::TPortRecord& record = f.port.record;
  record.hDevice = platform::sim::MakeSimDeviceHandle(*disk);
  record.driveName = {'D', '\0'};
  const auto flash = f.image->FlashTypeRecord(index).value();
  std::copy(flash.Bytes().begin(), flash.Bytes().end(), record.flashType.begin());
  record.flashCount = model.chips;
  record.totalBlocks = model.TotalBlocks();
  record.goodBlocks = 0;
  record.configTable.fill(0);
  f.port.SetSerial("SIM0000000000016");
  f.port.config.SetScanLevel(kTestScanLevel);
  f.port.config.SetZoneCount(1);
  f.port.config.SetZone0Percent(100);
  f.Options([](RunOptionValues& o) {
    o.zoneCount = 1;
    o.listWhileFormating = true;
  });
  ASSERT_EQ(device::ReadDeviceInfo(f.device, record.hDevice), 0U);
  // The phases read the context's copy of the inputs.
  f.context.inputs.controllerRevision = f.device.ControllerRevision();
  f.context.inputs.productRevision = disk->Identity().productRevision;

  // The run up to the fill, as the run driver takes it at the test level.
  ASSERT_EQ(SendConfigTable(f.context, ConfigTableVariant::Scan, false, 0), 0U) << f.Status();
  ASSERT_EQ(SendRomCode(f.context, true, false), 0U) << f.Status();
  BadBlockMap map = BadBlockMap::Create(record.totalBlocks).value();
  ASSERT_EQ(ScanBadBlocks(f.context, map), 0U) << f.Status();
  record.goodBlocks = record.totalBlocks - record.badBlocks;
  ASSERT_EQ(LowLevelFormat(f.context, map, true), 0U) << f.Status();
  ASSERT_EQ(SendConfigTable(f.context, ConfigTableVariant::Copy, true, 0), 0U) << f.Status();
  ASSERT_EQ(SendRomCode(f.context, false, true), 0U) << f.Status();

  platform::DiskSpace space;
  ASSERT_EQ(host.Files().QueryDiskSpace("D:", space), platform::kErrorSuccess);
  ASSERT_GT(space.totalBytes, 4'000'000U);
  const std::filesystem::path scanFiles = local / "ScanFiles";
  std::filesystem::create_directories(scanFiles / "Data");
  viduza::testing::WriteBytes(scanFiles / "top.bin", Pattern(1'000'000, 1));
  viduza::testing::WriteBytes(scanFiles / "Data" / "inner.bin", Pattern(500'000, 2));

  const BadBlockMap before = [&] {
    BadBlockMap copy = BadBlockMap::Create(record.totalBlocks).value();
    std::copy(map.Bytes().begin(), map.Bytes().end(), copy.Bytes().begin());
    return copy;
  }();
  const std::uint32_t badBefore = record.badBlocks;
  f.view.events.clear();
  const FileCopyHost copyHost{host.Files(), {}};
  EXPECT_EQ(FillWithScanFiles(f.context, copyHost, map), 0U);

  // The copies are on the drive; every block the fill added is one that
  // fails under logical writes, each counted and listed once.
  std::unique_ptr<platform::IHostFile> file;
  EXPECT_EQ(host.Files().OpenFile("D:\\-idx0Data\\inner.bin", {}, file), platform::kErrorSuccess);
  std::vector<std::uint32_t> added;
  for (std::uint32_t block = 0; block < record.totalBlocks; ++block) {
    if (map.Test(block) && !before.Test(block)) added.push_back(block);
  }
  ASSERT_FALSE(added.empty());
  for (const std::uint32_t block : added) {
    EXPECT_EQ(weakUnderWrites.count(block), 1U) << block;
  }
  EXPECT_EQ(record.badBlocks, badBefore + added.size());
  std::vector<std::string> lines;
  for (const std::string& e : f.view.events) {
    if (e.rfind("port line ", 0) == 0) lines.push_back(e.substr(10));
  }
  EXPECT_EQ(lines.size(), added.size());
  for (const std::uint32_t block : added) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Block:" + std::to_string(block) + "  is bad block"), 1)
        << block;
  }
  EXPECT_TRUE(disk->FailedBlockList().empty());

  // The second format knows the failed blocks and needs no second run.
  file.reset();
  EXPECT_EQ(LowLevelFormat(f.context, map, false), 0U) << f.Status();
  ASSERT_EQ(SendConfigTable(f.context, ConfigTableVariant::Copy, false, 0), 0U) << f.Status();
  ASSERT_EQ(SendRomCode(f.context, false, false), 0U) << f.Status();
  ASSERT_EQ(host.Unplug(0), disk);
  disk->PowerOn();
  EXPECT_TRUE(disk->PowerOnReport().mounted) << disk->PowerOnReport().detail;
}

}  // namespace
}  // namespace viduza::production
