#pragma once
// SimFlashArray: the NAND cells of one simulated disk, chips x blocks x
// sectors of 528 bytes (512 data, 16 spare), stored sparsely.
//
// - An erased sector costs nothing and reads as all 0xFF. A block holds
//   storage only while one of its sectors is programmed (8 bytes per sector).
// - Sector contents are interned: equal 512-byte contents are stored once
//   per disk, so repeated patterns, zeros and 0xFF fills cost nothing more.
// - Programming follows the cells: a programmed bit can only go from 1 to 0,
//   so programming over data that was not erased gives the AND of the two.
//   Replace() is the firmware's logical update (it keeps the cells' marker
//   parameters and writes new data with ECC), which the controller carries out
//   through its spare blocks.
//
// Not thread-safe: the owning disk serialises access.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/sim/flash/sector_ecc.h"

namespace viduza::platform::sim::flash {

class ContentPool;

class SimFlashArray {
 public:
  // blocksPerChip[c]: blocks of chip c.
  SimFlashArray(std::vector<std::uint32_t> blocksPerChip, std::uint32_t sectorsPerBlock);
  ~SimFlashArray();
  SimFlashArray(const SimFlashArray&) = delete;
  SimFlashArray& operator=(const SimFlashArray&) = delete;

  std::size_t Chips() const { return chips_.size(); }
  std::uint32_t BlocksOfChip(std::size_t chip) const;
  std::uint32_t SectorsPerBlock() const { return sectorsPerBlock_; }
  bool SectorExists(std::size_t chip, std::uint64_t sector) const;

  void EraseBlock(std::size_t chip, std::uint32_t block);
  bool IsErased(std::size_t chip, std::uint64_t sector) const;
  bool BlockIsErased(std::size_t chip, std::uint32_t block) const;

  void ReadRaw(std::size_t chip, std::uint64_t sector, std::span<std::uint8_t, kRawSectorBytes> out) const;
  void ProgramRaw(std::size_t chip, std::uint64_t sector, std::span<const std::uint8_t, kRawSectorBytes> in);
  void ProgramEcc(std::size_t chip, std::uint64_t sector, std::span<const std::uint8_t, kDataBytes> data,
                  const MarkerParams& params);
  // Logical update: new data with ECC, the marker parameters kept.
  void Replace(std::size_t chip, std::uint64_t sector, std::span<const std::uint8_t, kDataBytes> data);

  // Reads through the ECC into `out` (the data as corrected, or as read when
  // unrecoverable).
  EccOutcome ReadEcc(std::size_t chip, std::uint64_t sector, std::span<std::uint8_t, kDataBytes> out,
                     std::uint8_t bitLimit) const;
  // The marker parameters in the spare; all 0xFF for an erased sector.
  MarkerParams Params(std::size_t chip, std::uint64_t sector) const;

  // The programmed sectors of a chip in ascending order, first .. end-1.
  void ForEachProgrammed(std::size_t chip, std::uint64_t first, std::uint64_t end,
                         const std::function<bool(std::uint64_t sector)>& visit) const;

  // Bytes held for cell contents and bookkeeping (an estimate).
  std::size_t MemoryBytes() const;
  std::size_t DistinctContents() const;

  // Persistence of the cells: a binary stream of the programmed sectors.
  void Save(std::ostream& out) const;
  // False when the stream is not a cell image of this geometry.
  bool Load(std::istream& in);

 private:
  struct Slot {
    std::uint32_t content = 0;  // 0 = erased
    std::uint8_t rawSpare = 0;  // 1: the spare is in Block::spares, else EccSpare(content, params)
    MarkerParams params{0xFF, 0xFF, 0xFF};
  };
  struct Block {
    std::vector<Slot> slots;
    std::unordered_map<std::uint32_t, SectorSpare> spares;
    std::uint32_t programmed = 0;
  };
  using Chip = std::map<std::uint32_t, std::unique_ptr<Block>>;

  Block* FindBlock(std::size_t chip, std::uint32_t block) const;
  Block& BlockFor(std::size_t chip, std::uint32_t block);
  SectorSpare SpareOf(const Block& b, std::uint32_t index) const;
  void Store(std::size_t chip, std::uint64_t sector, const SectorData& data, const SectorSpare& spare,
             bool standard, const MarkerParams& params);

  std::vector<std::uint32_t> blocksPerChip_;
  std::uint32_t sectorsPerBlock_;
  std::vector<Chip> chips_;
  std::unique_ptr<ContentPool> pool_;
};

}  // namespace viduza::platform::sim::flash
