// The process's mount table as the kernel writes it.
#include <gtest/gtest.h>

#include "platform/linux/mount_table.h"

namespace viduza::test {
namespace {

using platform::linux_host::FindDeviceMount;
using platform::linux_host::MountEntry;
using platform::linux_host::ParseMountInfo;

// A table with optional fields, an escaped blank, a bind mount of a folder
// of the same device, a read-only superblock and lines that are no entries.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "40 22 8:33 / /media/op/KDC\\040DISK rw,nosuid,nodev,relatime shared:90 master:3 - vfat /dev/sdc1 "
    "rw,fmask=0022,codepage=437\n"
    "41 22 8:33 /sub /srv/bound rw,relatime - vfat /dev/sdc1 rw\n"
    "42 22 11:0 / /media/cd rw,relatime - iso9660 /dev/sr0 ro,nojoliet\n"
    "garbage line\n"
    "43 22 8:48 / /x rw - \n"
    "44 22 x:48 / /y rw - vfat /dev/sdd rw\n";

TEST(MountTable, EntriesAreReadWithTheirNamesAndOptions) {
  const std::vector<MountEntry> entries = ParseMountInfo(kMountInfo);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].mountId, 40u);
  EXPECT_EQ(entries[1].major, 8u);
  EXPECT_EQ(entries[1].minor, 33u);
  EXPECT_EQ(entries[1].mountPoint, "/media/op/KDC DISK");
  EXPECT_EQ(entries[1].fsType, "vfat");
  EXPECT_EQ(entries[1].source, "/dev/sdc1");
  EXPECT_EQ(entries[1].superOptions, "rw,fmask=0022,codepage=437");
  EXPECT_FALSE(entries[1].readOnly);
  EXPECT_EQ(entries[2].root, "/sub");
  // Read-only in the superblock's options alone counts too.
  EXPECT_TRUE(entries[3].readOnly);
}

TEST(MountTable, TheDevicesWholeFileSystemIsFoundNotABindMountOfAFolder) {
  const std::vector<MountEntry> entries = ParseMountInfo(
      "41 22 8:33 /sub /srv/bound rw - vfat /dev/sdc1 rw\n"
      "40 22 8:33 / /media/a rw - vfat /dev/sdc1 rw\n");
  const auto found = FindDeviceMount(entries, 8, 33);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->mountPoint, "/media/a");
  EXPECT_FALSE(FindDeviceMount(entries, 8, 34).has_value());
  EXPECT_FALSE(FindDeviceMount(ParseMountInfo(""), 8, 33).has_value());
}

TEST(MountTable, EscapesThatAreNotOctalStayAsWritten) {
  const std::vector<MountEntry> entries =
      ParseMountInfo("1 0 8:1 / /a\\134b\\011c\\9x\\ rw - vfat /dev/sdb1 rw\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mountPoint, "/a\\b\tc\\9x\\");
}

}  // namespace
}  // namespace viduza::test
