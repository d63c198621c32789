#pragma once
// Where a FAT volume lies on a unit and how it is laid out, read from its
// boot sector. The FAT type follows from the cluster count alone, as the FAT
// standard has it: fewer than 4,085 clusters FAT12, fewer than 65,525 FAT16,
// else FAT32.

#include <array>
#include <cstdint>
#include <span>

#include "fat/fat_layout.h"
#include "platform/sim/fatfs/block_device.h"

namespace viduza::platform::sim::fatfs {

using viduza::fat::FatType;

struct FatGeometry {
  FatType type = FatType::Fat12;
  std::uint64_t volumeStart = 0;     // LBA of the boot sector on the unit
  std::uint32_t totalSectors = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t numFats = 0;
  std::uint32_t sectorsPerFat = 0;
  std::uint32_t rootEntryCount = 0;  // FAT12/16 fixed root directory
  std::uint32_t rootDirSectors = 0;
  std::uint32_t rootCluster = 0;     // FAT32
  std::uint32_t firstDataSector = 0; // relative to the volume start
  std::uint32_t clusterCount = 0;    // data clusters 2 .. clusterCount + 1
  std::uint32_t fsInfoSector = 0;    // FAT32; 0 = none
  bool mirrorFats = true;            // every FAT copy kept equal
  std::uint32_t activeFat = 0;       // the FAT used when not mirrored
  std::uint8_t media = 0;
  std::uint32_t volumeSerial = 0;
  std::array<std::uint8_t, 11> bootLabel{};

  std::uint32_t MaxCluster() const { return clusterCount + 1; }
  std::uint64_t FatLba(std::uint32_t copy) const {
    return volumeStart + reservedSectors + std::uint64_t{copy} * sectorsPerFat;
  }
  std::uint64_t RootDirLba() const { return volumeStart + reservedSectors + std::uint64_t{numFats} * sectorsPerFat; }
  std::uint64_t ClusterLba(std::uint32_t cluster) const {
    return volumeStart + firstDataSector + std::uint64_t{cluster - 2} * sectorsPerCluster;
  }
};

// Reads the boot sector of a volume that starts at `volumeStart` and may
// extend over `availableSectors`. NotFormatted when it is no FAT boot sector
// this driver can use.
FatError ParseBootSector(std::span<const std::uint8_t, kSectorBytes> sector, std::uint64_t volumeStart,
                         std::uint64_t availableSectors, FatGeometry& out);

// Finds the volume on a unit: a volume starting at sector 0, or the first
// partition of a master boot record whose type is FAT (0x01, 0x04, 0x06,
// 0x0B, 0x0C, 0x0E) and that holds a valid volume.
FatError LocateVolume(IBlockDevice& device, FatGeometry& out);

}  // namespace viduza::platform::sim::fatfs
