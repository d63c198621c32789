#pragma once
// What the FAT driver mounts: a logical unit as whole 512-byte sectors
// addressed by LBA. The simulated host adapts a disk's unit to it; tests use
// MemoryBlockDevice.
//
// A device may fail any call (the disk was pulled, the medium is gone, the
// unit is protected); the driver turns every failure into a FatError.
// Calls on one device come from one FatVolume, under its lock.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/sim/fatfs/fat_error.h"

namespace viduza::platform::sim::fatfs {

inline constexpr std::size_t kSectorBytes = 512;

enum class BlockStatus : std::uint8_t {
  Ok = 0,
  DeviceGone,      // the disk was pulled
  NotReady,        // no medium
  WriteProtected,  // the unit refuses writes
  ReadProtected,   // the unit refuses reads
  MediumError,     // the sectors could not be read or written
  OutOfRange,      // the LBA lies beyond the unit
};

class IBlockDevice {
 public:
  virtual ~IBlockDevice() = default;

  // Size of the unit in sectors, fixed while the volume is mounted.
  virtual std::uint64_t SectorCount() const = 0;
  // True when the unit refuses writes. The volume then refuses every change
  // up front instead of failing half way.
  virtual bool IsWriteProtected() const = 0;

  // `buffer.size()` and `data.size()` are whole sectors (a multiple of 512,
  // at least one sector).
  virtual BlockStatus ReadSectors(std::uint64_t lba, std::span<std::uint8_t> buffer) = 0;
  virtual BlockStatus WriteSectors(std::uint64_t lba, std::span<const std::uint8_t> data) = 0;
};

// How a failed device call shows to the file operations.
FatError ToFatError(BlockStatus status);

}  // namespace viduza::platform::sim::fatfs
