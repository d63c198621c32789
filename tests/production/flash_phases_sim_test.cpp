// The flash phases end to end on a simulated disk: the scan table and scan
// code, the bad-block scan, the low-level format (repeated while markers
// fail) with the high-level format, then the copy table and production code
// as the run driver sends them; after a replug the disk must come up with
// the zones the configuration asked for and a file system in each.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "production/bad_block_scan.h"
#include "production/downloads.h"
#include "production/low_level_format.h"
#include "production/old_bad_block_table.h"
#include "production/phase_fixture.h"
#include "production/sim_disk_binding.h"
#include "shared/byte_order.h"

namespace viduza::production {
namespace {

using platform::sim::SimDisk;

struct Production {
  std::uint32_t scan = 0;
  std::uint32_t format = 0;
  int formats = 0;
};

// A catalogue model, optionally with fewer blocks per chip (the flash type
// is cut to match) to keep the slowest parts quick.
struct ModelCase {
  const char* name;
  std::uint32_t blocksPerChip = 0;  // 0: as in the catalogue
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class SimulatedProduction : public ::testing::TestWithParam<ModelCase> {
 protected:
  SimulatedProduction() {
    const auto& catalogue = platform::sim::SimDiskCatalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue[i].name == std::string(GetParam().name)) index = i;
    }
    platform::sim::SimDiskModel model = catalogue[index];
    *f.image = platform::sim::BuildSimSettingsImage();
    if (GetParam().blocksPerChip != 0) {
      model.blocksPerChip = GetParam().blocksPerChip;
      f.image->FlashTypeRecord(index)->SetBlockPerChip(model.blocksPerChip);
    }
    disk = std::make_unique<SimDisk>(model);
    disk->PowerOn();
  }

  // The job as the run driver prepares and runs it, up to the copy table.
  Production Run(std::uint8_t scanLevel) {
    if (disk->IsPowered()) {
      disk->PowerOff();
      disk->PowerOn();
    }
    ports::TPortRecord& record = f.port.record;
    testing::BindToSimDisk(record, *disk, *f.image, index);
    record.sysInfoSearchStart = 0;
    record.sysInfoSearchStep = 32;
    f.port.SetSerial("SIM0000000000001");
    f.port.config.SetScanLevel(scanLevel);
    f.port.config.SetVendorCode("0x1234");
    f.port.config.SetProductCode("0x5678");
    f.port.config.SetVendorInfo("VIDUZA");
    f.port.config.SetProductInfo("Sim Flash Disk");
    f.port.config.SetZoneCount(2);
    f.port.config.SetZone0Percent(60);
    f.port.config.SetZone1Percent(40);
    f.port.config.SetZone0DiskType(settings::kDiskTypeRemovable);
    f.port.config.SetZone1DiskType(settings::kDiskTypeFixed);
    f.port.config.SetVolumLabel_0("PUBLIC");
    f.port.config.SetVolumLabel_1("FIXED");
    f.Options([](RunOptionValues& o) { o.zoneCount = 2; });
    EXPECT_EQ(device::ReadDeviceInfo(f.device, record.hDevice), 0U);
    // The phases read the context's copy of the inputs.
    f.context.inputs.controllerRevision = f.device.ControllerRevision();
    f.context.inputs.productRevision = disk->Identity().productRevision;

    Production result;
    EXPECT_EQ(SendConfigTable(f.context, ConfigTableVariant::Scan, false, 0), 0U) << Refusal();
    EXPECT_EQ(SendRomCode(f.context, true, false), 0U) << Refusal();
    map = std::make_unique<BadBlockMap>(BadBlockMap::Create(record.totalBlocks).value());
    if (scanLevel == 0 && f.device.HasPreviousTable() && f.device.HasToolSignature()) {
      EXPECT_EQ(LoadOldBadBlockTable(f.context, *map), 0U) << Refusal();
    }
    result.scan = ScanBadBlocks(f.context, *map);
    if (result.scan != 0) return result;
    record.goodBlocks = record.totalBlocks - record.badBlocks;
    do {
      result.format = LowLevelFormat(f.context, *map, false);
    } while (result.format == 0x820B && ++result.formats < 20);
    if (result.format != 0) return result;
    EXPECT_EQ(SendConfigTable(f.context, ConfigTableVariant::Copy, false, 0), 0U) << Refusal();
    EXPECT_EQ(SendRomCode(f.context, false, false), 0U) << Refusal();
    return result;
  }

  void ExpectMounted() {
    disk->PowerOff();
    disk->PowerOn();
    const platform::sim::SimPowerOnReport report = disk->PowerOnReport();
    ASSERT_TRUE(report.mounted) << report.detail;
    EXPECT_EQ(report.infoPage, f.port.flash.SysInfoPage());
    EXPECT_EQ(report.capacitySectors, f.port.record.capacitySectors);
  }

  std::string Refusal() const {
    const auto refusal = disk->LastRefusal();
    return refusal ? "refused: " + refusal->reason : std::string("no refusal");
  }

  std::size_t index = 0;
  std::unique_ptr<SimDisk> disk;
  testing::PhaseFixture f;
  std::unique_ptr<BadBlockMap> map;
};

TEST_P(SimulatedProduction, DiskComesUpWithItsZones) {
  const Production result = Run(8);
  ASSERT_EQ(result.scan, 0U) << f.Status() << " " << Refusal();
  ASSERT_EQ(result.format, 0U) << f.Status() << " " << Refusal();
  const ports::TPortRecord& record = f.port.record;
  EXPECT_GT(record.goodBlocks, 0U);
  ASSERT_GT(record.zoneSectors[0], 0U);
  ASSERT_GT(record.zoneSectors[1], 0U);

  ExpectMounted();
  const auto units = disk->Units();
  ASSERT_EQ(units.size(), 2U);
  EXPECT_EQ(units[0].sectors, record.zoneSectors[0]);
  EXPECT_TRUE(units[0].removable);
  EXPECT_EQ(units[1].sectors, record.zoneSectors[1]);
  EXPECT_FALSE(units[1].removable);
  const auto identity = disk->Identity();
  EXPECT_EQ(identity.vendorId, 0x1234);
  EXPECT_EQ(identity.productId, 0x5678);

  // Zone 0 carries the master boot record and the boot record the format wrote.
  const auto handle = platform::sim::MakeSimDeviceHandle(*disk);
  std::vector<std::uint8_t> sector(512);
  ASSERT_EQ(device::ReadSectors(f.device, handle, 0, 512, sector, 0, 5), 0U) << Refusal();
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
  const std::uint32_t hidden = GetU32Le(sector, 446 + 8);
  ASSERT_EQ(device::ReadSectors(f.device, handle, hidden, 512, sector, 0, 5), 0U) << Refusal();
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
}

// A block whose marker does not take makes the format run again with the
// system area further on (on parts with grown defects, the repeated erases
// may make further blocks fail); the disk still comes up. A second
// production at level 0 then reuses the map the first one stored instead of
// scanning.
class SimulatedReproduction : public SimulatedProduction {};

TEST_P(SimulatedReproduction, RepeatedFormatAndStoredMap) {
  disk->InjectMarkerCheckFailures({0, 300}, 1);
  const Production first = Run(8);
  ASSERT_EQ(first.scan, 0U) << f.Status();
  ASSERT_EQ(first.format, 0U) << f.Status() << " " << Refusal();
  EXPECT_GE(first.formats, 1);
  EXPECT_TRUE(map->Test(300));
  EXPECT_GE(f.port.flash.SysInfoPage(), disk->Model().pagesPerBlock);  // block 0 held the first system area
  ExpectMounted();
  // What the disk stores: everything the map holds; the reload frees the
  // last system area (one block on these parts).
  const std::uint32_t stored = map->CountBad() - 1;

  const Production second = Run(0);
  ASSERT_EQ(second.scan, 0U) << f.Status() << " " << Refusal();
  ASSERT_EQ(second.format, 0U) << f.Status() << " " << Refusal();
  EXPECT_EQ(f.port.record.badBlocks, stored);
  EXPECT_TRUE(map->Test(300));
  ExpectMounted();
}

std::string CaseName(const ::testing::TestParamInfo<ModelCase>& param) {
  std::string name = param.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SimulatedProduction,
                         ::testing::Values(ModelCase{"nor-4m"}, ModelCase{"and-32m"}, ModelCase{"nand-64m-sp"},
                                           ModelCase{"nand16-128m"}, ModelCase{"nand-98-512m"},
                                           ModelCase{"nand-1g-2ce"}, ModelCase{"nand-2g-dual"},
                                           ModelCase{"nand-512m-dual-shifted"}, ModelCase{"nand-2g-dualdie"},
                                           ModelCase{"nand-320m-lastchip"}, ModelCase{"nand-2g-8k", 256},
                                           ModelCase{"nand-8g-4ce", 8192}),
                         CaseName);

// Parts tested by the controller's block test, with a block 300.
INSTANTIATE_TEST_SUITE_P(Catalogue, SimulatedReproduction,
                         ::testing::Values(ModelCase{"nand-64m-sp"}, ModelCase{"nand16-128m"},
                                           ModelCase{"nand-1g-2ce"}),
                         CaseName);

}  // namespace
}  // namespace viduza::production
