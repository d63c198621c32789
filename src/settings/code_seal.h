#pragma once
// The check word of a ROM code copy, written when code is loaded into the
// code store. A copy is read as little-endian 32-bit words w[0], w[1], ...;
// for a word count n the check word w[n - 1] is the XOR of w[0] .. w[n - 2].
// NAND code uses n = sectors x 128 - 256: its last two sectors are not
// covered, since flash with small pages keeps copies without them. NOR code
// uses n = sectors x 128, so its check word is the copy's last four bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace viduza::settings {

enum class CodeSealKind : std::uint8_t { Nand, Nor };

// The word count of a copy of `sectors` 512-byte sectors; 0 when a copy that
// short has no room for a check word of that kind (NAND under 3 sectors).
std::size_t CodeSealWords(CodeSealKind kind, std::size_t sectors);

// Writes the check word of the first `words` words of `copy`. False, writing
// nothing, when `words` is below 2 or the copy does not hold them.
bool SealCodeCopy(std::span<std::uint8_t> copy, std::size_t words);

// True when the copy holds `words` words and its check word matches.
bool CodeCopySealed(std::span<const std::uint8_t> copy, std::size_t words);

}  // namespace viduza::settings
