#pragma once
// A unit held in memory, with failures that can be switched on: a pulled
// disk, a write-protected unit, a write that fails after a number of good
// ones. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sim/fatfs/block_device.h"

namespace viduza::platform::sim::fatfs {

class MemoryBlockDevice final : public IBlockDevice {
 public:
  // A zeroed unit of `sectors` sectors.
  explicit MemoryBlockDevice(std::uint64_t sectors);
  // A unit holding `image`, padded with zeros to whole sectors.
  explicit MemoryBlockDevice(std::vector<std::uint8_t> image);

  std::uint64_t SectorCount() const override { return sectors_; }
  bool IsWriteProtected() const override { return writeProtected_.load(); }
  BlockStatus ReadSectors(std::uint64_t lba, std::span<std::uint8_t> buffer) override;
  BlockStatus WriteSectors(std::uint64_t lba, std::span<const std::uint8_t> data) override;

  // Protection as the unit reports it; writes are refused either way.
  void SetWriteProtected(bool on) { writeProtected_.store(on); }
  // Every later call fails with `status` (Ok heals the unit).
  void FailAll(BlockStatus status) { failAll_.store(status); }
  // The next `goodWrites` write calls succeed, every later one fails with
  // `status` (a status of Ok disarms it).
  void FailWritesAfter(std::uint64_t goodWrites, BlockStatus status);

  // A copy of the unit's bytes.
  std::vector<std::uint8_t> Snapshot() const;
  std::uint64_t ReadCalls() const { return readCalls_.load(); }
  std::uint64_t WriteCalls() const { return writeCalls_.load(); }
  std::uint64_t SectorsRead() const { return sectorsRead_.load(); }
  std::uint64_t SectorsWritten() const { return sectorsWritten_.load(); }

 private:
  BlockStatus Check(std::uint64_t lba, std::size_t bytes) const;

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t sectors_ = 0;
  std::atomic<bool> writeProtected_{false};
  std::atomic<BlockStatus> failAll_{BlockStatus::Ok};
  std::uint64_t goodWritesLeft_ = 0;
  bool failWritesArmed_ = false;
  BlockStatus failWritesStatus_ = BlockStatus::Ok;
  std::atomic<std::uint64_t> readCalls_{0};
  std::atomic<std::uint64_t> writeCalls_{0};
  std::atomic<std::uint64_t> sectorsRead_{0};
  std::atomic<std::uint64_t> sectorsWritten_{0};
};

}  // namespace viduza::platform::sim::fatfs
