#pragma once
// A unit held in memory, with failures that can be switched on: a pulled
// disk, a write-protected unit, a write that fails after a number of good
// ones. Memory is taken in 64 KiB pieces as they are written, so a unit of
// several GiB costs only what was written. Thread-safe.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/fatfs/block_device.h"

namespace viduza::platform::sim::fatfs {

class MemoryBlockDevice final : public IBlockDevice {
 public:
  // A zeroed unit of `sectors` sectors.
  explicit MemoryBlockDevice(std::uint64_t sectors);
  // A unit holding `image`, padded with zeros to whole sectors.
  explicit MemoryBlockDevice(const std::vector<std::uint8_t>& image);
  // A unit holding an image file; null when the file cannot be read.
  static std::shared_ptr<MemoryBlockDevice> LoadImage(const std::string& path);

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

  // A copy of the unit's bytes (the whole unit: for small units).
  std::vector<std::uint8_t> Snapshot() const;
  // Writes the unit to an image file, pieces never written left as holes.
  bool SaveImage(const std::string& path) const;

  std::uint64_t ReadCalls() const { return readCalls_.load(); }
  std::uint64_t WriteCalls() const { return writeCalls_.load(); }
  std::uint64_t SectorsRead() const { return sectorsRead_.load(); }
  std::uint64_t SectorsWritten() const { return sectorsWritten_.load(); }

 private:
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  using Chunk = std::array<std::uint8_t, kChunkBytes>;

  BlockStatus Check(std::uint64_t lba, std::size_t bytes) const;
  void CopyOut(std::uint64_t offset, std::span<std::uint8_t> out) const;
  void CopyIn(std::uint64_t offset, std::span<const std::uint8_t> data);

  mutable std::mutex mutex_;
  std::uint64_t sectors_ = 0;
  std::vector<std::unique_ptr<Chunk>> chunks_;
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
