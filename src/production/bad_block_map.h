#pragma once
// BadBlockMap: one bit per block of the whole disk (global block number =
// chip x BlockPerChip + block within the chip), 1 = bad. Bit n is bit n % 8 of
// byte n / 8, which is also bit n % 32 of the little-endian 32-bit word n / 32.
// In memory the bytes are rounded up to whole 32-bit words, so every block
// has its bit even when the total is not a multiple of 8; the stored form
// (the system area on the flash) is the first total / 8 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace viduza::production {

class BadBlockMap {
 public:
  // A map of `totalBlocks` blocks, all good. nullopt when the memory cannot
  // be had.
  static std::optional<BadBlockMap> Create(std::uint32_t totalBlocks);

  std::uint32_t TotalBlocks() const { return totalBlocks_; }

  // A block outside the map reads as bad (there is no such block to use);
  // Set and Clear ignore it.
  bool Test(std::uint32_t block) const;
  void Set(std::uint32_t block);
  void Clear(std::uint32_t block);
  void ClearAll();
  std::uint32_t CountBad() const;

  // Every byte held in memory (a multiple of 4).
  std::span<std::uint8_t> Bytes() { return {bytes_.get(), byteCount_}; }
  std::span<const std::uint8_t> Bytes() const { return {bytes_.get(), byteCount_}; }
  // The stored form: the first TotalBlocks() / 8 bytes.
  std::span<std::uint8_t> StoredBytes() { return Bytes().first(totalBlocks_ / 8); }
  std::span<const std::uint8_t> StoredBytes() const { return Bytes().first(totalBlocks_ / 8); }

 private:
  BadBlockMap(std::unique_ptr<std::uint8_t[]> bytes, std::size_t byteCount, std::uint32_t totalBlocks)
      : bytes_(std::move(bytes)), byteCount_(byteCount), totalBlocks_(totalBlocks) {}

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t byteCount_ = 0;
  std::uint32_t totalBlocks_ = 0;
};

}  // namespace viduza::production
