#pragma once
// Check words of ROM code copies. A copy is read as little-endian 32-bit
// words w[0], w[1], ...; for a word count n the check word w[n - 1] is the
// XOR of w[0] .. w[n - 2]. NAND code uses n = sectors x 128 - 256 (the last
// two sectors are not covered, so copies may be stored without them), NOR
// code n = sectors x 128.

#include <cstddef>
#include <cstdint>
#include <span>

namespace viduza::platform::sim {

inline constexpr std::size_t NandSealWords(std::size_t sectors) { return sectors * 128 - 256; }
inline constexpr std::size_t NorSealWords(std::size_t sectors) { return sectors * 128; }

// Writes the check word for `words` words at the start of `copy` (which must
// hold them). Returns false, writing nothing, when it does not.
bool SealCode(std::span<std::uint8_t> copy, std::size_t words);
// True when `copy` holds `words` words and its check word matches.
bool CodeSealHolds(std::span<const std::uint8_t> copy, std::size_t words);

}  // namespace viduza::platform::sim
