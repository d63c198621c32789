// The SCSI units of USB disks as sysfs shows them, read from a copy of its
// layout: block devices linked to their SCSI devices, which hang from the USB
// device's interface.
#include <gtest/gtest.h>

#include "platform/linux/sysfs_units.h"
#include "linux_host/fake_sysfs.h"
#include "settings/temp_folder.h"

namespace viduza::test {
namespace {

namespace fs = std::filesystem;
using platform::linux_host::ReadSysfsUnits;
using platform::linux_host::SysfsUnit;
using testing::TempFolder;
using testing::FakeSysfs;
using testing::WriteText;

TEST(SysfsUnits, UsbUnitsComeWithTheirUsbDeviceAddressMediumAndPartitions) {
  TempFolder folder;
  FakeSysfs sys(folder.Path());
  const fs::path usb = sys.UsbDevice("1-2", "VZ0001");
  sys.Unit(usb / "1-2:1.0", "3:0:0:0", "sdc", 0, "sg4", 154056, "8:32");
  sys.Partition("sdc", "sdc2", 2, 9000, 100, "8:34");
  sys.Partition("sdc", "sdc1", 1, 32, 154024, "8:33");
  sys.Unit(usb / "1-2:1.0", "3:0:0:1", "sr0", 5, "sg5", 0, "11:0");

  const std::vector<SysfsUnit> units = ReadSysfsUnits(sys.Root());
  ASSERT_EQ(units.size(), 2u);
  const SysfsUnit& disk = units[0];
  EXPECT_EQ(disk.blockName, "sdc");
  EXPECT_EQ(disk.major, 8u);
  EXPECT_EQ(disk.minor, 32u);
  EXPECT_EQ(disk.scsiAddress, "3:0:0:0");
  EXPECT_EQ(disk.lun, 0);
  EXPECT_EQ(disk.peripheralType, 0);
  EXPECT_TRUE(disk.removable);
  EXPECT_EQ(disk.sectors, 154056u);
  // The INQUIRY texts keep their trailing blanks.
  EXPECT_EQ(disk.vendor, "KDC     ");
  EXPECT_EQ(disk.product, "USB Flash Disk  ");
  EXPECT_EQ(disk.revision, "2.00");
  EXPECT_EQ(disk.genericName, "sg4");
  ASSERT_EQ(disk.partitions.size(), 2u);
  EXPECT_EQ(disk.partitions[0].name, "sdc1");
  EXPECT_EQ(disk.partitions[0].minor, 33u);
  EXPECT_EQ(disk.partitions[0].startSector, 32u);
  EXPECT_EQ(disk.partitions[1].number, 2u);
  ASSERT_TRUE(disk.usb.has_value());
  EXPECT_EQ(disk.usb->port, "1-2");
  EXPECT_EQ(disk.usb->vendorId, 0x3150);
  EXPECT_EQ(disk.usb->productId, 0x2000);
  EXPECT_EQ(disk.usb->serial, "VZ0001");

  const SysfsUnit& cd = units[1];
  EXPECT_EQ(cd.blockName, "sr0");
  EXPECT_EQ(cd.lun, 1);
  EXPECT_EQ(cd.peripheralType, 5);
  EXPECT_EQ(cd.sectors, 0u);
  ASSERT_TRUE(cd.usb.has_value());
  EXPECT_EQ(cd.usb->port, "1-2");
}

TEST(SysfsUnits, OtherDisksAndDevicesAreToldApartOrLeftOut) {
  TempFolder folder;
  FakeSysfs sys(folder.Path());
  // A disk on a SATA port: a unit, but not on USB.
  sys.Unit(sys.Root() / "devices/pci0000:00/0000:00:1f.2/ata1", "0:0:0:0", "sda", 0, "sg0", 1000, "8:0");
  // A new USB disk without serial number or generic node yet.
  sys.Unit(sys.UsbDevice("2-1", "") / "2-1:1.0", "4:0:0:0", "sdb", 0, "", 0, "8:16");
  // Block devices that are no SCSI units, and a unit whose link leads nowhere.
  fs::create_directories(sys.Root() / "devices/virtual/block/loop0");
  WriteText(sys.Root() / "devices/virtual/block/loop0/dev", "7:0\n");
  fs::create_directory_symlink("../devices/virtual/block/loop0", sys.Root() / "block/loop0");
  fs::create_directory_symlink("../devices/missing", sys.Root() / "block/sdz");

  const std::vector<SysfsUnit> units = ReadSysfsUnits(sys.Root());
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].blockName, "sda");
  EXPECT_FALSE(units[0].usb.has_value());
  EXPECT_EQ(units[1].blockName, "sdb");
  ASSERT_TRUE(units[1].usb.has_value());
  EXPECT_EQ(units[1].usb->serial, "");
  EXPECT_EQ(units[1].genericName, "");
  EXPECT_TRUE(units[1].partitions.empty());
}

TEST(SysfsUnits, DeviceNumbersAreReadOnlyWhenWhole) {
  std::uint32_t major = 0, minor = 0;
  EXPECT_TRUE(platform::linux_host::ParseDeviceNumbers("259:12", major, minor));
  EXPECT_EQ(major, 259u);
  EXPECT_EQ(minor, 12u);
  for (const char* bad : {"", "8", "8:", ":1", "8:1x", "a:b"}) {
    EXPECT_FALSE(platform::linux_host::ParseDeviceNumbers(bad, major, minor)) << bad;
  }
}

}  // namespace
}  // namespace viduza::test
