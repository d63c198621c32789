#pragma once
// Layout of a zone's FAT system area: the master boot record with its hidden
// sectors, the boot record, the FATs and the root directory. Pure arithmetic;
// fat_image_writer.h turns a layout into sectors.

#include <cstdint>
#include <optional>

namespace viduza::fat {

inline constexpr std::uint32_t kSectorSize = 512;

// Also the partition type written into the master boot record.
enum class FatType : std::uint8_t { Fat12 = 0x01, Fat16 = 0x06, Fat32 = 0x0B };

// Boot modes given to the builder. Any other value is built like NotBootable.
enum BootMode : std::uint8_t {
  kBootZip32 = 0,       // ZIP emulation, 32 sectors per track
  kBootZip63 = 1,       // ZIP emulation, 63 sectors per track
  kBootHdd = 2,         // hard disk emulation
  kBootNotBootable = 5,
};

// Constructor totals from this size on are FAT32, from kFat16MinSectors on FAT16.
inline constexpr std::uint32_t kFat32MinSectors = 0x400000;
inline constexpr std::uint32_t kFat16MinSectors = 8400;

// Cluster counts the FAT types can hold (readers tell the type by the count).
inline constexpr std::uint32_t kFat12MaxClusters = 4084;
inline constexpr std::uint32_t kFat16MaxClusters = 65524;

// Geometry of one pass of the builder.
struct FatPass {
  FatType type = FatType::Fat12;
  std::uint8_t bootMode = kBootNotBootable;
  std::uint32_t hiddenSectors = 0;      // partition start; MBR + zero sectors
  std::uint32_t totalSectors = 0;       // volume size after the hidden sectors were taken off
  std::uint32_t partitionSectorsPerTrack = 0;  // in the partition entry
  std::uint16_t bpbSectorsPerTrack = 0;
  std::uint8_t media = 0xF8;
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t reservedSectors = 0;
  std::uint8_t numFats = 2;
  std::uint16_t rootEntryCount = 0;
  std::uint32_t sectorsPerFat = 0;
  std::uint32_t rootSectorsWritten = 0;  // root directory sectors the image carries
  std::uint16_t numHeads = 0;            // BPB_NumHeads; 0 = keep the template's value

  // Sectors of the image this pass writes.
  std::uint64_t ImageSectors() const {
    return std::uint64_t{hiddenSectors} + reservedSectors +
           std::uint64_t{numFats} * sectorsPerFat + rootSectorsWritten;
  }
  std::uint32_t RootDirSectors() const { return (rootEntryCount * 32u + kSectorSize - 1) / kSectorSize; }
  std::uint32_t FirstDataSector() const { return reservedSectors + numFats * sectorsPerFat + RootDirSectors(); }
  std::uint32_t ClusterCount() const {
    const std::uint32_t first = FirstDataSector();
    if (sectorsPerCluster == 0 || first >= totalSectors) return 0;
    return (totalSectors - first) / sectorsPerCluster;
  }
};

// The final geometry of the image the builder writes for a volume of
// `totalSectors` in `bootMode`, after its two passes. Empty when the size is
// too small to hold a valid volume.
std::optional<FatPass> PlanFatImage(std::uint32_t totalSectors, std::uint8_t bootMode);

// The FAT type the builder chooses for a constructor total.
FatType ChooseFatType(std::uint32_t totalSectors, std::uint8_t bootMode);

}  // namespace viduza::fat
