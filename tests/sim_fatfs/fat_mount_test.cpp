/*
 * These tests check how FatVolume::Mount finds a FAT volume on a test unit and what it refuses. On
 * zones built for FAT12, FAT16 and FAT32, the volume's type, start sector, size, cluster count and
 * free space must match the plan PlanFatImage makes for the same size and boot mode. Further tests
 * mount a volume that starts at sector 0, limit mounting to two sector reads, and read an optional
 * label. Units spoiled in their partition entry or boot sector must give NotFormatted. An empty
 * device gives NotReady, a null one InvalidParameter, and a pulled one DeviceGone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fat_test_support.h"

namespace viduza::platform::sim::fatfs {
namespace {

using test::BuildSuperfloppy;
using test::BuildZone;
using test::MountOrNull;

TEST(Mount, FindsTheVolumeOfEveryZoneType) {
  struct Case {
    std::uint32_t sectors;
    std::uint8_t mode;
    FatType type;
    std::uint64_t start;
  };
  // Each size is passed with the same boot mode to PlanFatImage and BuildZone, so the plan
  // describes the image that gets mounted.
  const Case cases[] = {
      {test::kFat12Zone, fat::kBootNotBootable, FatType::Fat12, 32},
      {test::kFat16Zone, fat::kBootHdd, FatType::Fat16, 63},
      {test::kFat32Zone, fat::kBootNotBootable, FatType::Fat32, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    const auto plan = fat::PlanFatImage(c.sectors, c.mode);
    ASSERT_TRUE(plan);
    auto volume = MountOrNull(BuildZone(c.sectors, c.mode));
    ASSERT_TRUE(volume);
    const VolumeInfo info = volume->Info();
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.startSector, c.start);
    EXPECT_EQ(info.totalSectors, plan->totalSectors);
    EXPECT_EQ(info.clusterCount, plan->ClusterCount());
    SpaceInfo space;
    ASSERT_EQ(volume->Space(space), FatError::Ok);
    EXPECT_EQ(space.totalClusters, plan->ClusterCount());
    // Only the root directory's cluster is taken on FAT32.
    EXPECT_EQ(space.freeClusters, plan->ClusterCount() - (c.type == FatType::Fat32 ? 1u : 0u));
    // For example, 1000 clusters of 4 sectors give 1000 * 4 * 512 = 2048000 bytes.
    EXPECT_EQ(space.TotalBytes(), std::uint64_t{plan->ClusterCount()} * plan->sectorsPerCluster * 512);
  }
}

TEST(Mount, VolumeAtSectorZero) {
  auto volume = MountOrNull(BuildSuperfloppy(test::kFat16Zone));
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->Info().startSector, 0u);
  EXPECT_EQ(volume->Info().type, FatType::Fat16);
  ASSERT_EQ(volume->MakeDir("x"), FatError::Ok);
}

TEST(Mount, ReadsOnlyTheBootRecord) {
  auto device = BuildZone(test::kFat32Zone);
  const std::uint64_t before = device->SectorsRead();
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  // At most two sectors may be read, so mounting must not scan the FAT or any directory.
  EXPECT_LE(device->SectorsRead() - before, 2u);
}

TEST(Mount, Label) {
  std::string label;
  auto labelled = MountOrNull(BuildZone(test::kFat16Zone, fat::kBootNotBootable, "VIDUZA"));
  ASSERT_TRUE(labelled);
  ASSERT_EQ(labelled->Label(label), FatError::Ok);
  EXPECT_EQ(label, "VIDUZA");
  auto plain = MountOrNull(BuildZone(test::kFat32Zone));
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->Label(label), FatError::Ok);
  // An unlabelled volume still returns Ok, with an empty label.
  EXPECT_EQ(label, "");
}

TEST(Mount, RefusesUnitsWithoutAVolume) {
  struct Case {
    const char* what;
    std::function<void(MemoryBlockDevice&)> spoil;
  };
  // The helper reads one sector, overwrites bytes at the given offset and writes the sector back.
  auto patch = [](MemoryBlockDevice& d, std::uint64_t lba, std::size_t at, std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> s(512);
    ASSERT_EQ(d.ReadSectors(lba, s), BlockStatus::Ok);
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
    ASSERT_EQ(d.WriteSectors(lba, s), BlockStatus::Ok);
  };
  // The FAT12 zone's boot sector is at LBA 32. Offset 446 + 4 is the type byte of the first MBR
  // partition entry, and 510 holds the boot signature. In the boot sector, 11 is bytes per sector
  // (0x0400 is 1024 in little-endian), 13 is sectors per cluster, 16 is the FAT count, and 19 is
  // the 16-bit total sector count (0xFFFF is 65535 sectors).
  const Case cases[] = {
      {"zeroed unit", [](MemoryBlockDevice& d) {
         const std::vector<std::uint8_t> zeros(64 * 512, 0);
         ASSERT_EQ(d.WriteSectors(0, zeros), BlockStatus::Ok);
       }},
      {"random bytes", [](MemoryBlockDevice& d) {
         ASSERT_EQ(d.WriteSectors(0, test::RandomBytes(64 * 512, 7)), BlockStatus::Ok);
       }},
      {"partition of another type", [&](MemoryBlockDevice& d) { patch(d, 0, 446 + 4, {0x83}); }},
      {"no boot signature", [&](MemoryBlockDevice& d) { patch(d, 32, 510, {0, 0}); }},
      {"1,024-byte sectors", [&](MemoryBlockDevice& d) { patch(d, 32, 11, {0x00, 0x04}); }},
      {"three sectors per cluster", [&](MemoryBlockDevice& d) { patch(d, 32, 13, {3}); }},
      {"no FATs", [&](MemoryBlockDevice& d) { patch(d, 32, 16, {0}); }},
      {"larger than the unit", [&](MemoryBlockDevice& d) { patch(d, 32, 19, {0xFF, 0xFF}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = BuildZone(test::kFat12Zone);
    c.spoil(*device);
    std::unique_ptr<FatVolume> volume;
    EXPECT_EQ(FatVolume::Mount(device, volume), FatError::NotFormatted);
    EXPECT_FALSE(volume);
  }
  std::unique_ptr<FatVolume> volume;
  // A device of zero sectors gives NotReady, and a null device gives InvalidParameter.
  EXPECT_EQ(FatVolume::Mount(std::make_shared<MemoryBlockDevice>(std::uint64_t{0}), volume), FatError::NotReady);
  EXPECT_EQ(FatVolume::Mount(nullptr, volume), FatError::InvalidParameter);
}

TEST(Mount, ErrorOfAPulledUnit) {
  auto device = BuildZone(test::kFat12Zone);
  device->FailAll(BlockStatus::DeviceGone);
  std::unique_ptr<FatVolume> volume;
  EXPECT_EQ(FatVolume::Mount(device, volume), FatError::DeviceGone);
  // The test fixes the mapping of DeviceGone to Windows error 1167.
  EXPECT_EQ(WindowsErrorCode(FatError::DeviceGone), 1167u);
}

}  // namespace
}  // namespace viduza::platform::sim::fatfs
