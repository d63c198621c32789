#include <gtest/gtest.h>

#include "fat/fat_layout.h"
#include "fat/tfat.h"

namespace viduza::fat {
namespace {

struct LayoutCase {
  std::uint32_t sectors;
  std::uint8_t bootMode;
  FatType type;
  std::uint8_t sectorsPerCluster;
  std::uint32_t hidden;
  std::uint32_t total;  // volume sectors after both passes
  std::uint16_t reserved;
  std::uint8_t numFats;
  std::uint16_t rootEntries;
  std::uint32_t sectorsPerFat;
  std::uint8_t media;
  std::uint16_t bpbSectorsPerTrack;
  std::uint32_t partitionSectorsPerTrack;
  std::uint64_t imageSectors;
};

// Expected values worked out by hand from the layout rules.
const LayoutCase kCases[] = {
    // 1,000,000 sectors, not bootable: 32 hidden taken off twice, 16 sectors
    // per cluster, 1,024 root entries, reserved padded to align the data.
    {1000000, kBootNotBootable, FatType::Fat16, 16, 32, 999936, 8, 2, 1024, 244, 0xF8, 32, 32, 592},
    // Hard disk emulation: 63 hidden, 32 reserved, 63 sectors per track.
    {1000000, kBootHdd, FatType::Fat16, 16, 63, 999874, 32, 2, 1024, 244, 0xF8, 63, 63, 647},
    // ZIP emulations differ in media byte and the partition's track size.
    {100000, kBootZip32, FatType::Fat16, 4, 32, 99936, 8, 2, 1024, 100, 0xF0, 32, 32, 304},
    {100000, kBootZip63, FatType::Fat16, 4, 32, 99936, 8, 2, 1024, 100, 0xF8, 32, 63, 304},
    // Smallest FAT16: 8,465 leaves 8,401 after the hidden sectors.
    {8465, kBootNotBootable, FatType::Fat16, 2, 32, 8401, 8, 2, 1024, 20, 0xF8, 32, 32, 144},
    // Totals that leave 8,400 or fewer have no FAT16 cluster size: FAT12.
    {8464, kBootNotBootable, FatType::Fat12, 4, 32, 8400, 8, 2, 1024, 12, 0xF8, 32, 32, 128},
    // FAT12 takes clusters large enough to stay below 4,085 of them.
    {8399, kBootNotBootable, FatType::Fat12, 4, 32, 8335, 8, 2, 1024, 12, 0xF8, 32, 32, 128},
    {4000, kBootNotBootable, FatType::Fat12, 1, 32, 3936, 8, 2, 1024, 16, 0xF8, 32, 32, 136},
    // Largest FAT16: the volume ends after its 65,524th cluster.
    {4194303, kBootNotBootable, FatType::Fat16, 64, 32, 8 + 512 + 64 + 65524 * 64, 8, 2, 1024, 256, 0xF8, 32, 32, 616},
    // Smallest FAT32: 63 hidden whatever the mode, 8 sectors per cluster.
    {4194304, kBootNotBootable, FatType::Fat32, 8, 63, 4194178, 32, 2, 0, 4092, 0xF8, 63, 63, 63 + 32 + 2 * 4092 + 8},
    {4194304, kBootZip32, FatType::Fat32, 8, 63, 4194178, 32, 2, 0, 4092, 0xF8, 63, 63, 63 + 32 + 2 * 4092 + 8},
    // 64 GiB.
    {134217728, kBootNotBootable, FatType::Fat32, 64, 63, 134217602, 32, 2, 0, 16384, 0xF8, 63, 63, 63 + 32 + 2 * 16384 + 64},
    // A volume of 64 sectors or fewer: one FAT, a one-sector root directory.
    // (The measuring pass still had two FATs, hence 7 reserved sectors.)
    {100, kBootNotBootable, FatType::Fat12, 1, 32, 36, 7, 1, 16, 4, 0xF8, 32, 32, 32 + 7 + 4 + 1},
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, MatchesHandWorkedGeometry) {
  const LayoutCase& c = GetParam();
  const auto p = PlanFatImage(c.sectors, c.bootMode);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->type, c.type);
  EXPECT_EQ(p->sectorsPerCluster, c.sectorsPerCluster);
  EXPECT_EQ(p->hiddenSectors, c.hidden);
  EXPECT_EQ(p->totalSectors, c.total);
  EXPECT_EQ(p->reservedSectors, c.reserved);
  EXPECT_EQ(p->numFats, c.numFats);
  EXPECT_EQ(p->rootEntryCount, c.rootEntries);
  EXPECT_EQ(p->sectorsPerFat, c.sectorsPerFat);
  EXPECT_EQ(p->media, c.media);
  EXPECT_EQ(p->bpbSectorsPerTrack, c.bpbSectorsPerTrack);
  EXPECT_EQ(p->partitionSectorsPerTrack, c.partitionSectorsPerTrack);
  EXPECT_EQ(p->ImageSectors(), c.imageSectors);
  if (c.bootMode == kBootNotBootable) {
    EXPECT_EQ(FatSystemSectors(c.sectors), c.imageSectors + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           return std::to_string(param.param.sectors) + "_mode" +
                                  std::to_string(param.param.bootMode);
                         });

TEST(FatLayout, ClusterCountsStayWithinTheirType) {
  // Readers tell the FAT type by the cluster count; sweep the boundaries.
  for (std::uint32_t n : {200u, 4180u, 4300u, 8300u, 8464u, 8465u, 8530u, 32680u, 32800u, 262200u,
                          524400u, 1048700u, 2097300u, 4194200u, 4194303u, 4194304u, 0xFFFFFFFFu}) {
    for (std::uint8_t mode : {kBootZip32, kBootZip63, kBootHdd, kBootNotBootable}) {
      const auto p = PlanFatImage(n, mode);
      ASSERT_TRUE(p.has_value()) << n;
      const std::uint32_t clusters = p->ClusterCount();
      switch (p->type) {
        case FatType::Fat12: EXPECT_LE(clusters, kFat12MaxClusters) << n; break;
        case FatType::Fat16:
          EXPECT_GT(clusters, kFat12MaxClusters) << n;
          EXPECT_LE(clusters, kFat16MaxClusters) << n;
          break;
        case FatType::Fat32: EXPECT_GT(clusters, kFat16MaxClusters) << n; break;
      }
      // The FATs hold an entry for every cluster.
      const std::uint64_t bitsPerEntry = p->type == FatType::Fat12 ? 12 : p->type == FatType::Fat16 ? 16 : 32;
      EXPECT_GE(std::uint64_t{p->sectorsPerFat} * kSectorSize * 8, (clusters + 2ULL) * bitsPerEntry) << n;
    }
  }
}

TEST(FatLayout, HddModeHeadsFollowTheClusterSize) {
  const auto p = PlanFatImage(1000000, kBootHdd);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->numHeads, 999874u / (16u * 1023u));
  // A volume smaller than one cylinder of clusters still has one head.
  const auto small = PlanFatImage(600, kBootHdd);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->numHeads, 1);
}

TEST(FatLayout, DataAreaStartsOnAnEightSectorBoundary) {
  for (std::uint32_t n : {3000u, 20000u, 100000u, 777777u, 3000000u}) {
    const auto p = PlanFatImage(n, kBootNotBootable);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->ImageSectors() % 8, 0u) << n;
  }
}

TEST(FatLayout, SizesTooSmallForAVolumeAreRefused) {
  for (std::uint32_t n : {0u, 1u, 64u, 72u}) {
    EXPECT_FALSE(PlanFatImage(n, kBootNotBootable).has_value()) << n;
    EXPECT_EQ(FatSystemSectors(n), 0u) << n;
  }
  EXPECT_FALSE(PlanFatImage(126, kBootHdd).has_value());
  EXPECT_TRUE(PlanFatImage(73, kBootNotBootable).has_value());
}

}  // namespace
}  // namespace viduza::fat
