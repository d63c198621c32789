// Exporting a unit's logical sectors to an image file.
#include "platform/sim/host/unit_export.h"

#include <gtest/gtest.h>

#include "settings/temp_folder.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::test {
namespace {

using testing::ReadBytes;
using testing::TempFolder;

TEST(UnitExport, WritesEverySectorOfTheUnitAsPresentedAtPowerOn) {
  TempFolder folder;
  MemoryUnit cd;
  // Unit 0 has peripheral type 5, the CD type, and 64 sectors.
  cd.peripheralType = 5;
  cd.medium.sectors = 64;
  MemoryUnit data = FatUnit(9000);
  std::array<std::uint8_t, 512> marker{};
  marker.fill(0xA5);
  // The marker in the last of the 9000 sectors proves the export reaches the end of the unit and
  // does not stop at the zeros before it.
  data.medium.Write(8999, marker.data());  // the last sector, after a long run of zeros
  MemoryUnit empty;
  MemoryUsbDisk disk(TestIdentity("EX01"), {cd, data, empty});

  std::string error;
  const auto image = folder / "unit1.img";
  // Index 1 selects the FAT unit. The image must equal its bytes, and the export leaves the disk
  // powered off.
  ASSERT_TRUE(platform::sim::ExportUnitImage(disk, 1, image, error)) << error;
  EXPECT_FALSE(disk.IsPowered());
  EXPECT_EQ(ReadBytes(image), data.medium.Bytes());

  // Index 3 lies past the three units, while unit 2 exists but has no medium; each failure names
  // its cause in `error`.
  EXPECT_FALSE(platform::sim::ExportUnitImage(disk, 3, folder / "x.img", error));
  EXPECT_NE(error.find("no unit 3"), std::string::npos);
  EXPECT_FALSE(platform::sim::ExportUnitImage(disk, 2, folder / "x.img", error));
  EXPECT_NE(error.find("no medium"), std::string::npos);
  // After this call the disk is gone at its next command, so the export fails and says so.
  disk.GoneAtNextCommand();
  EXPECT_FALSE(platform::sim::ExportUnitImage(disk, 1, folder / "x.img", error));
  EXPECT_NE(error.find("gone"), std::string::npos);

  // The folder of a stored disk is the given folder plus "disk" and the index.
  EXPECT_EQ(platform::sim::StoredDiskFolder("/sim", 3), std::filesystem::path("/sim/disk3"));
}

}  // namespace
}  // namespace viduza::test
