// A system area written by hand comes up at power-on with its zones and
// identity; each kind of inconsistency keeps the disk from coming up and is
// reported.

#include <gtest/gtest.h>

#include "sim_disk/hand_format.h"

namespace viduza::sim_test {
namespace {

// This is the status the write to write-protected zone 1 is expected to return further down.
constexpr std::uint32_t kSenseWriteProtect = 0x072700;

// The catalogue entry is dereferenced without a check, so this model name must be present in the
// catalogue.
SimDiskModel SmallModel() { return *FindSimDiskModel("nand16-128m"); }

TEST(SimSystemArea, HandWrittenAreaComesUpWithZonesAndIdentity) {
  SimDisk disk(SmallModel());
  disk.PowerOn();
  // A blank disk powers on unmounted, reports NoInfoPage, and shows a single unit of zero sectors.
  EXPECT_FALSE(disk.PowerOnReport().mounted);
  EXPECT_EQ(disk.PowerOnReport().failure, MountFailure::NoInfoPage);
  EXPECT_EQ(disk.Units().size(), 1u);
  EXPECT_EQ(disk.Units()[0].sectors, 0u);

  ToolSide tool(disk);
  Zones zones;
  // Two zones are built: 100000 sectors of type 0x80, which comes back as a removable unit, and
  // 50000 sectors of type 0x00 with protection 2, which comes back non-removable and refuses
  // writes.
  zones.count = 2;
  zones.sizes = {100000, 50000, 0};
  zones.types = {0x80, 0x00, 0x80};
  zones.protections = {0, 2, 0};
  const Identity id;
  const FormatResult f = HandFormat(tool, zones, id);

  // Logical data through the scan table's single zone, kept across power.
  std::vector<std::uint8_t> data(4096, 0x5A);
  // Before mounting, unit 0 is the scan table's single zone over the whole logical space. LBA
  // 100000 there is where zone 1 begins once mounted, so these bytes are read back below as LBA 0
  // of unit 1.
  ASSERT_EQ(device::WriteSectors(tool.dev, tool.handle, 100000, 4096, data, 0, 5), 0u);

  // The zones and identity are taken up only at power-on, so the disk is power-cycled before the
  // report is checked.
  disk.PowerOff();
  disk.PowerOn();
  const SimPowerOnReport report = disk.PowerOnReport();
  ASSERT_TRUE(report.mounted) << report.detail;
  EXPECT_EQ(report.infoPage, f.infoPage);
  EXPECT_EQ(report.capacitySectors, f.logicalSectors);

  const SimUsbIdentity identity = disk.Identity();
  EXPECT_EQ(identity.vendorId, 0x1234);
  EXPECT_EQ(identity.productId, 0x5678);
  EXPECT_EQ(identity.manufacturer, id.vendor);
  EXPECT_EQ(identity.product, id.product);
  EXPECT_EQ(identity.serial, id.serial);
  EXPECT_EQ(identity.productRevision, "2.10");

  const std::vector<SimUnitInfo> units = disk.Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].sectors, 100000u);
  EXPECT_TRUE(units[0].removable);
  EXPECT_EQ(units[1].sectors, 50000u);
  EXPECT_FALSE(units[1].removable);
  // Bytes 8 to 15 of a SCSI INQUIRY reply are the vendor field, which must carry the vendor from
  // Identity.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(units[0].inquiry.data()) + 8, 8), id.vendor);

  // Zone 1 starts where zone 0 ends; it is write-protected.
  std::vector<std::uint8_t> back(4096);
  ASSERT_EQ(device::ReadSectors(tool.dev, tool.handle, 0, 4096, back, 1, 5), 0u);
  EXPECT_EQ(back, data);
  // Unit 1 was formatted with protection 2, so the same write that succeeded before mounting is
  // now refused.
  EXPECT_EQ(device::WriteSectors(tool.dev, tool.handle, 0, 4096, data, 1, 5), kSenseWriteProtect);

  // The held table is the stored one, and it says so.
  ASSERT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0u);
  // These flags and offsets are filled in by ReadDeviceInfo, so that call must succeed first.
  EXPECT_TRUE(tool.dev.HasPreviousTable());
  EXPECT_TRUE(tool.dev.HasToolSignature());
  EXPECT_EQ(tool.dev.SysInfoPage(), f.infoPage);
  EXPECT_EQ(tool.dev.MapSectorOffset(), f.mapSectorOffset);
}

struct SpoilCase {
  const char* name;
  Spoil spoil;
  MountFailure expected;
};

class SimSystemAreaInconsistency : public ::testing::TestWithParam<SpoilCase> {};

// Each spoil is written by HandFormat and then taken up at the next power-on. The disk must stay
// unmounted with the expected failure and a non-empty detail. It must also show the blank identity
// and a single zero-sector unit, and a sector read must return status 0x023A00.
TEST_P(SimSystemAreaInconsistency, KeepsTheDiskFromComingUp) {
  SimDisk disk(SmallModel());
  disk.PowerOn();
  ToolSide tool(disk);
  HandFormat(tool, {}, {}, GetParam().spoil);
  disk.PowerOff();
  disk.PowerOn();
  const SimPowerOnReport report = disk.PowerOnReport();
  EXPECT_FALSE(report.mounted);
  EXPECT_EQ(report.failure, GetParam().expected) << report.detail;
  EXPECT_FALSE(report.detail.empty());
  EXPECT_EQ(disk.Identity().vendorId, 0x3150);  // the blank identity
  ASSERT_EQ(disk.Units().size(), 1u);
  EXPECT_EQ(disk.Units()[0].sectors, 0u);
  std::vector<std::uint8_t> sector(512);
  EXPECT_EQ(device::ReadSectors(tool.dev, tool.handle, 0, 512, sector, 0, 5), 0x023A00u);
}

// The flag is set through a member pointer on a default Spoil, so each case turns on the named
// flag alone.
Spoil With(bool Spoil::*flag) {
  Spoil s;
  s.*flag = true;
  return s;
}

// Test names come from SpoilCase::name. MissingMarker and TailMarker are two different spoils that
// both map to MarkerMismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimSystemAreaInconsistency,
    ::testing::Values(SpoilCase{"CheckWord", With(&Spoil::checkWord), MountFailure::InfoPageCheckWord},
                      SpoilCase{"Position", With(&Spoil::position), MountFailure::InfoPagePosition},
                      SpoilCase{"Geometry", With(&Spoil::geometry), MountFailure::TableGeometry},
                      SpoilCase{"Code", With(&Spoil::code), MountFailure::NoValidCode},
                      SpoilCase{"SystemBlocks", With(&Spoil::systemBlocksGood), MountFailure::SystemBlocksNotBad},
                      SpoilCase{"ZoneEntry", With(&Spoil::zoneEntry), MountFailure::ZoneTableMismatch},
                      SpoilCase{"AllZero", With(&Spoil::allZero), MountFailure::NoLogicalBlocks},
                      SpoilCase{"MissingMarker", With(&Spoil::skipMarker), MountFailure::MarkerMismatch},
                      SpoilCase{"TailMarker", With(&Spoil::tailMarker), MountFailure::MarkerMismatch},
                      SpoilCase{"UnreadableMap", With(&Spoil::unreadableMap), MountFailure::Unreadable}),
    [](const ::testing::TestParamInfo<SpoilCase>& p) { return std::string(p.param.name); });

TEST(SimSystemArea, BootLoaderAnswersOnlyWithinItsSearchRange) {
  SimDiskModel model = SmallModel();
  // With 64 pages per block, 4096 pages cover blocks 0 to 63; formatting with 10 is inside that
  // range and formatting with 70 is outside it.
  model.bootSearchPages = 64 * 64;  // the first 64 blocks
  SimDisk disk(model);
  disk.PowerOn();
  ToolSide tool(disk);
  EXPECT_FALSE(device::CheckBootLoader(tool.dev, tool.handle));
  HandFormat(tool, {}, {}, {}, 0, 10);
  EXPECT_TRUE(device::CheckBootLoader(tool.dev, tool.handle));
  HandFormat(tool, {}, {}, {}, 0, 70);
  EXPECT_FALSE(device::CheckBootLoader(tool.dev, tool.handle));
  disk.PowerOff();
  disk.PowerOn();
  // After the out-of-range format, power-on finds no info page at all.
  EXPECT_EQ(disk.PowerOnReport().failure, MountFailure::NoInfoPage);
}

}  // namespace
}  // namespace viduza::sim_test
