#pragma once
// SimFlashArray: the NAND cells of one simulated disk, chips x blocks x
// sectors of 528 bytes (512 data, 16 spare), stored sparsely.
//
// - An erased sector costs nothing and reads as all 0xFF. A programmed
//   sector costs 8 bytes in its block (its content's id, its index and its
//   marker parameters packed together); an erased block costs a few words.
// - Sector contents live in the process's ContentStore: equal 512-byte
//   contents are stored once for all disks, so repeated patterns, zeros and
//   the same folder copied to many disks cost little more than one copy.
// - A spare that is not the ECC's own (written raw) is kept beside the block
//   only for the sectors that have one.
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
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/sim/flash/content_store.h"
#include "platform/sim/flash/sector_ecc.h"

namespace viduza::platform::sim::flash {

class SimFlashArray {
 public:
  // blocksPerChip[c]: blocks of chip c; at most kMaxSectorsPerBlock sectors
  // per block (std::invalid_argument otherwise).
  static constexpr std::uint32_t kMaxSectorsPerBlock = 1024;
  SimFlashArray(std::vector<std::uint32_t> blocksPerChip, std::uint32_t sectorsPerBlock,
                ContentStore& store = ContentStore::Shared());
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

  // Bytes this disk holds for its cells' bookkeeping (an estimate; the
  // contents themselves are the store's).
  std::size_t MemoryBytes() const;
  // The sectors programmed.
  std::uint64_t ProgrammedSectors() const;
  ContentStore& Store() const { return store_; }

  // Persistence of the cells: a binary stream of the programmed sectors that
  // names their contents by record in the session's pack (appending those
  // it lacks; the caller commits the session before keeping the stream).
  bool SaveCells(std::ostream& out, ContentPack::Session& session) const;
  // False when the stream is not such a cell image of this geometry over
  // `pack`. The contents are read from the pack when first needed.
  bool LoadCells(std::istream& in, const std::shared_ptr<ContentPack>& pack);
  // A cell image with the contents inline, as earlier versions saved them.
  bool LoadWithContents(std::istream& in);

 private:
  // A programmed sector, packed: its index in the block (the top bits, so
  // that a block's cells sort by index), whether its spare was written raw,
  // its marker parameters and its content's id.
  using Cell = std::uint64_t;
  using Block = std::vector<Cell>;  // sorted by index; empty when erased
  static constexpr unsigned kIndexShift = 54;
  static constexpr Cell kRawBit = Cell{1} << 53;
  static constexpr unsigned kParamsShift = ContentStore::kIdBits;
  static Cell Pack(std::uint32_t index, bool raw, const MarkerParams& params, ContentId content);
  static std::uint32_t IndexOf(Cell c) { return static_cast<std::uint32_t>(c >> kIndexShift); }
  static ContentId ContentOf(Cell c) { return static_cast<ContentId>(c & ((Cell{1} << ContentStore::kIdBits) - 1)); }
  static MarkerParams ParamsOf(Cell c);

  const Block* FindBlock(std::size_t chip, std::uint32_t block) const;
  const Cell* FindCell(std::size_t chip, std::uint64_t sector) const;
  static std::uint64_t SpareKey(std::size_t chip, std::uint64_t sector) { return std::uint64_t{chip} << 48 | sector; }
  SectorSpare SpareOf(std::size_t chip, std::uint64_t sector, Cell c) const;
  void Store(std::size_t chip, std::uint64_t sector, const SectorData& data, const SectorSpare& spare,
             bool standard, const MarkerParams& params);
  // Puts a content the caller holds a reference to into the sector's cell.
  void Place(std::size_t chip, std::uint64_t sector, ContentId content, const SectorSpare& spare, bool standard,
             const MarkerParams& params);
  void Clear();

  std::vector<std::uint32_t> blocksPerChip_;
  std::uint32_t sectorsPerBlock_;
  ContentStore& store_;
  std::vector<std::vector<Block>> chips_;
  std::unordered_map<std::uint64_t, SectorSpare> rawSpares_;  // by SpareKey
  std::uint64_t programmed_ = 0;
};

}  // namespace viduza::platform::sim::flash
