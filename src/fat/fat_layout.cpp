#include "fat/fat_layout.h"

#include <algorithm>
#include <span>

namespace viduza::fat {
namespace {

struct ClusterRow {
  std::uint32_t limit;
  std::uint8_t sectorsPerCluster;
};

// First row whose limit is at least the volume's total sectors.
constexpr ClusterRow kFat16ClusterTable[] = {
    {8400, 0},       {32680, 2},      {262144, 4},     {524288, 8},
    {1048576, 16},   {2097152, 32},   {4194304, 64},
};
constexpr ClusterRow kFat32ClusterTable[] = {
    {66600, 0},      {262144, 2},     {524288, 4},     {16777216, 8},
    {33554432, 16},  {67108864, 32},  {0xFFFFFFFF, 64},
};

std::uint8_t LookupClusterSize(std::span<const ClusterRow> table, std::uint32_t total) {
  for (const ClusterRow& row : table) {
    if (row.limit >= total) return row.sectorsPerCluster;
  }
  return 0;
}

std::uint32_t HiddenSectorsFor(FatType type, std::uint8_t bootMode) {
  return (bootMode == kBootHdd || type == FatType::Fat32) ? 63 : 32;
}

// Sectors per FAT by the usual FAT computation, rounded up to a multiple of 4.
std::uint32_t ComputeSectorsPerFat(const FatPass& p) {
  const std::uint64_t rootDir = p.RootDirSectors();
  const std::uint64_t used = std::uint64_t{p.reservedSectors} + rootDir;
  const std::uint64_t a = p.totalSectors > used ? p.totalSectors - used : 0;
  std::uint64_t b = 256ULL * p.sectorsPerCluster + p.numFats;
  if (p.type == FatType::Fat32) b /= 2;
  std::uint64_t fat = (a + b - 1) / b;
  if (p.type != FatType::Fat32 && fat == 0) fat = 1;
  fat = (fat + 3) / 4 * 4;
  return static_cast<std::uint32_t>(fat);
}

std::uint32_t DataSectors(const FatPass& p) {
  const std::uint64_t first = std::uint64_t{p.reservedSectors} +
                              std::uint64_t{p.numFats} * p.sectorsPerFat + p.RootDirSectors();
  return p.totalSectors > first ? static_cast<std::uint32_t>(p.totalSectors - first) : 0;
}

void SetRootDirectory(FatPass& p, bool small) {
  if (p.type == FatType::Fat32) {
    p.rootEntryCount = 0;
    p.rootSectorsWritten = p.sectorsPerCluster;  // the root directory is cluster 2
  } else if (small) {
    p.rootEntryCount = 16;  // one sector
    p.rootSectorsWritten = 1;
  } else {
    p.rootEntryCount = 1024;
    p.rootSectorsWritten = 64;
  }
}

// One pass of the builder: `totalIn` is the total before this pass takes the
// hidden sectors off; `reservedArg` the reserved sectors asked for.
FatPass ComputePass(FatType type, std::uint8_t bootMode, std::uint32_t totalIn,
                    std::uint16_t reservedArg) {
  FatPass p;
  p.type = type;
  p.bootMode = bootMode;
  p.hiddenSectors = HiddenSectorsFor(type, bootMode);
  p.totalSectors = totalIn - p.hiddenSectors;

  if (bootMode == kBootHdd || type == FatType::Fat32) {
    p.partitionSectorsPerTrack = 63;
    p.bpbSectorsPerTrack = 63;
    p.media = 0xF8;
  } else if (bootMode == kBootZip63) {
    p.partitionSectorsPerTrack = 63;
    p.bpbSectorsPerTrack = 32;
    p.media = 0xF8;
  } else if (bootMode == kBootZip32) {
    p.partitionSectorsPerTrack = 32;
    p.bpbSectorsPerTrack = 32;
    p.media = 0xF0;
  } else {
    p.partitionSectorsPerTrack = 32;
    p.bpbSectorsPerTrack = 32;
    p.media = 0xF8;
  }

  switch (type) {
    case FatType::Fat12: p.sectorsPerCluster = 1; break;
    case FatType::Fat16: p.sectorsPerCluster = LookupClusterSize(kFat16ClusterTable, p.totalSectors); break;
    case FatType::Fat32: p.sectorsPerCluster = LookupClusterSize(kFat32ClusterTable, p.totalSectors); break;
  }
  p.reservedSectors = (type == FatType::Fat32 || bootMode == kBootHdd) ? 32 : reservedArg;
  p.numFats = p.totalSectors <= 64 ? 1 : 2;

  // A volume of 64 sectors or fewer carries a one-sector root directory. A
  // 1,024-entry root directory also gives way to one sector when it would
  // leave no room for a single cluster.
  SetRootDirectory(p, p.totalSectors <= 64);
  p.sectorsPerFat = ComputeSectorsPerFat(p);
  if (type != FatType::Fat32 && p.rootEntryCount == 1024 && DataSectors(p) < p.sectorsPerCluster) {
    SetRootDirectory(p, true);
    p.sectorsPerFat = ComputeSectorsPerFat(p);
  }

  // Readers tell FAT12 from FAT16 by the cluster count alone: a FAT12 volume
  // takes larger clusters until it holds at most 4,084 of them.
  if (type == FatType::Fat12) {
    while (p.sectorsPerCluster < 128 && p.ClusterCount() > kFat12MaxClusters) {
      p.sectorsPerCluster = static_cast<std::uint8_t>(p.sectorsPerCluster * 2);
      p.sectorsPerFat = ComputeSectorsPerFat(p);
    }
  }
  // Likewise a FAT16 volume holds at most 65,524 clusters: at the top of the
  // FAT16 range the volume ends after its last whole cluster that fits.
  if (type == FatType::Fat16 && p.sectorsPerCluster != 0 && p.ClusterCount() > kFat16MaxClusters) {
    p.totalSectors = p.FirstDataSector() + kFat16MaxClusters * std::uint32_t{p.sectorsPerCluster};
  }

  if (bootMode == kBootHdd && p.sectorsPerCluster != 0) {
    // At least one head: readers refuse a geometry of zero heads.
    p.numHeads = static_cast<std::uint16_t>(
        std::max<std::uint32_t>(1, p.totalSectors / (p.sectorsPerCluster * 1023u)));
  }
  return p;
}

}  // namespace

FatType ChooseFatType(std::uint32_t totalSectors, std::uint8_t bootMode) {
  if (totalSectors >= kFat32MinSectors) return FatType::Fat32;
  if (totalSectors >= kFat16MinSectors) {
    // The FAT16 cluster table has no cluster size for volumes of 8,400
    // sectors or fewer (after both passes took the hidden sectors off):
    // those are built as FAT12.
    const std::uint32_t finalTotal = totalSectors - 2 * HiddenSectorsFor(FatType::Fat16, bootMode);
    return finalTotal > kFat16MinSectors ? FatType::Fat16 : FatType::Fat12;
  }
  return FatType::Fat12;
}

std::optional<FatPass> PlanFatImage(std::uint32_t totalSectors, std::uint8_t bootMode) {
  const FatType type = ChooseFatType(totalSectors, bootMode);
  const std::uint32_t hidden = HiddenSectorsFor(type, bootMode);
  // Both passes take the hidden sectors off the same total.
  if (totalSectors <= 2 * hidden) return std::nullopt;

  // The first pass measures with one reserved sector; the second pads the
  // reserved sectors so that the data area starts on an 8-sector boundary.
  const FatPass first = ComputePass(type, bootMode, totalSectors, 1);
  const std::uint64_t s = first.ImageSectors();
  const auto reserved = static_cast<std::uint16_t>((s + 7) / 8 * 8 - s + 1);
  FatPass final = ComputePass(type, bootMode, totalSectors - hidden, reserved);

  if (final.sectorsPerCluster == 0 || final.FirstDataSector() >= final.totalSectors ||
      final.ClusterCount() == 0) {
    return std::nullopt;
  }
  return final;
}

}  // namespace viduza::fat
