/*
 * Computes and checks the XOR check word of a ROM code copy. CodeSealWords turns a kind and a
 * sector count into a word count; SealCodeCopy writes the word at that count's last position, and
 * CodeCopySealed compares it.
 */
#include "settings/code_seal.h"

#include "shared/byte_order.h"

namespace viduza::settings {
namespace {

constexpr std::size_t kWordsPerSector = 128;
constexpr std::size_t kNandUncoveredWords = 256;

std::uint32_t XorBefore(std::span<const std::uint8_t> copy, std::size_t words) {
  std::uint32_t x = 0;
  for (std::size_t i = 0; i + 1 < words; ++i) x ^= GetU32Le(copy, 4 * i);
  return x;
}

bool Holds(std::span<const std::uint8_t> copy, std::size_t words) { return words >= 2 && words <= copy.size() / 4; }

}  // namespace

std::size_t CodeSealWords(CodeSealKind kind, std::size_t sectors) {
  const std::size_t words = sectors * kWordsPerSector;
  if (kind == CodeSealKind::Nor) return words >= 2 ? words : 0;
  // NAND example: 3 sectors give 384 words, of which 128 are covered; 2 sectors give 256, which is
  // not above 257, so the result is 0.
  return words > kNandUncoveredWords + 1 ? words - kNandUncoveredWords : 0;
}

bool SealCodeCopy(std::span<std::uint8_t> copy, std::size_t words) {
  if (!Holds(copy, words)) return false;
  SetU32Le(copy, 4 * (words - 1), XorBefore(copy, words));
  return true;
}

bool CodeCopySealed(std::span<const std::uint8_t> copy, std::size_t words) {
  return Holds(copy, words) && GetU32Le(copy, 4 * (words - 1)) == XorBefore(copy, words);
}

}  // namespace viduza::settings
