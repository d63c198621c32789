/*
 * Allocates and edits the one-bit-per-block bad-block map; the buffer is sized in whole 32-bit
 * words, and CountBad counts only bits that belong to real blocks.
 */
#include "production/bad_block_map.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace viduza::production {

std::optional<BadBlockMap> BadBlockMap::Create(std::uint32_t totalBlocks) {
  const std::size_t words = (std::size_t{totalBlocks} + 31) / 32;
  // Zero blocks still get one word, so Bytes() never spans a null buffer; 33 blocks give 2 words,
  // 8 bytes.
  const std::size_t byteCount = std::max<std::size_t>(words, 1) * 4;
  // The () zero-fills, so every block starts good; nothrow turns a failed allocation into nullopt.
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[byteCount]());
  if (!bytes) return std::nullopt;
  return BadBlockMap(std::move(bytes), byteCount, totalBlocks);
}

bool BadBlockMap::Test(std::uint32_t block) const {
  if (block >= totalBlocks_) return true;
  return (static_cast<unsigned>(bytes_[block / 8]) >> (block % 8) & 1U) != 0;
}

void BadBlockMap::Set(std::uint32_t block) {
  if (block >= totalBlocks_) return;
  bytes_[block / 8] = static_cast<std::uint8_t>(bytes_[block / 8] | 1U << (block % 8));
}

void BadBlockMap::Clear(std::uint32_t block) {
  if (block >= totalBlocks_) return;
  bytes_[block / 8] = static_cast<std::uint8_t>(bytes_[block / 8] & ~(1U << (block % 8)));
}

void BadBlockMap::ClearAll() { std::fill_n(bytes_.get(), byteCount_, std::uint8_t{0}); }

std::uint32_t BadBlockMap::CountBad() const {
  // Bits past the last block are never set by Set/Clear, but a stored form
  // copied in whole bytes may carry them: count blocks only.
  std::uint32_t count = 0;
  const std::uint32_t wholeBytes = totalBlocks_ / 8;
  for (std::uint32_t i = 0; i < wholeBytes; ++i) count += static_cast<std::uint32_t>(std::popcount(bytes_[i]));
  // With 13 blocks, byte 0 is counted by popcount, then blocks 8 to 12 one at a time, ignoring
  // bits 13 to 15.
  for (std::uint32_t block = wholeBytes * 8; block < totalBlocks_; ++block) count += Test(block) ? 1U : 0U;
  return count;
}

}  // namespace viduza::production
