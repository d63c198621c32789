/*
 * Computes and checks a code copy's check word. XorOf folds the first words - 1 little-endian
 * words; SealCode stores the result little-endian as word words - 1, and CodeSealHolds compares it
 * with the stored word. Both return false when words is under 2 or runs past the span.
 */
#include "platform/sim/disk/rom_code_seal.h"

namespace viduza::platform::sim {
namespace {

std::uint32_t Word(std::span<const std::uint8_t> b, std::size_t i) {
  return std::uint32_t{b[4 * i]} | std::uint32_t{b[4 * i + 1]} << 8 | std::uint32_t{b[4 * i + 2]} << 16 |
         std::uint32_t{b[4 * i + 3]} << 24;
}

std::uint32_t XorOf(std::span<const std::uint8_t> b, std::size_t words) {
  std::uint32_t x = 0;
  // Stops before the last word, which is the check word itself.
  for (std::size_t i = 0; i + 1 < words; ++i) x ^= Word(b, i);
  return x;
}

}  // namespace

bool SealCode(std::span<std::uint8_t> copy, std::size_t words) {
  if (words < 2 || words * 4 > copy.size()) return false;
  const std::uint32_t x = XorOf(copy, words);
  const std::size_t at = 4 * (words - 1);
  for (std::size_t i = 0; i < 4; ++i) copy[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
  return true;
}

bool CodeSealHolds(std::span<const std::uint8_t> copy, std::size_t words) {
  if (words < 2 || words * 4 > copy.size()) return false;
  return XorOf(copy, words) == Word(copy, words - 1);
}

}  // namespace viduza::platform::sim
