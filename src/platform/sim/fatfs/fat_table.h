#pragma once
// The file allocation table of a mounted volume, cached in memory. Parts of
// it are read on first use (mounting costs nothing); changes stay in memory
// until Flush writes the changed sectors to every FAT copy. The count of
// free clusters is counted from the table itself on first demand and kept
// up to date from then on.
//
// Not thread-safe: the volume calls it under its own lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/fatfs/fat_geometry.h"

namespace viduza::platform::sim::fatfs {

class FatTable {
 public:
  FatTable(IBlockDevice& device, const FatGeometry& geometry);

  FatError Get(std::uint32_t cluster, std::uint32_t& value);
  FatError Set(std::uint32_t cluster, std::uint32_t value);

  // The value written to end a chain, and whether a value ends one.
  std::uint32_t EndOfChain() const;
  bool IsEndOfChain(std::uint32_t value) const;
  bool IsDataCluster(std::uint32_t value) const { return value >= 2 && value <= maxCluster_; }

  // Free clusters; the first call reads the whole table.
  FatError FreeClusters(std::uint32_t& count);
  bool FreeCountKnown() const { return freeKnown_; }
  std::uint32_t NextFreeHint() const { return nextFree_; }

  // Takes a free cluster, the first at or after `hint` (wrapping round), and
  // marks it as the end of a chain. DiskFull when none is left.
  FatError Allocate(std::uint32_t hint, std::uint32_t& cluster);
  // The clusters of the chain that starts at `first`. Corrupt when the chain
  // runs into a free, bad or out-of-range entry or loops.
  FatError ReadChain(std::uint32_t first, std::vector<std::uint32_t>& chain);
  // Frees `first` and the rest of its chain (stops quietly at a broken link).
  FatError FreeChain(std::uint32_t first);

  bool Dirty() const { return dirtyCount_ != 0; }
  // Writes the changed sectors to every FAT copy in use.
  FatError Flush();

 private:
  static constexpr std::uint32_t kChunkSectors = 64;

  FatError Load(std::size_t offset, std::size_t bytes);
  void MarkDirty(std::size_t offset, std::size_t bytes);
  std::uint32_t ReadCopy() const { return geometry_.mirrorFats ? 0 : geometry_.activeFat; }

  IBlockDevice& device_;
  FatGeometry geometry_;
  std::uint32_t maxCluster_;
  std::size_t fatBytes_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::vector<bool> chunkLoaded_;
  std::vector<bool> dirty_;  // per FAT sector
  std::size_t dirtyCount_ = 0;
  bool freeKnown_ = false;
  std::uint32_t freeCount_ = 0;
  std::uint32_t nextFree_ = 2;
};

}  // namespace viduza::platform::sim::fatfs
