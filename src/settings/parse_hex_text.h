#pragma once
// Hexadecimal text to number, as the editors and the production settings read
// their hexadecimal fields.

#include <cstdint>
#include <optional>
#include <string_view>

namespace viduza::settings {

inline constexpr std::uint32_t kParseHexFailed = 0xFFFFFFFFU;  // -1

// An optional leading "0x" or "0X" is skipped; every other character must be a
// hexadecimal digit, each shifting the result left by 4 bits (digits beyond the
// eighth push the leading ones out). An empty text, or "0x" alone, gives 0. Any
// other character gives -1 (all bits set, kParseHexFailed).
std::uint32_t ParseHexText(std::string_view text);

// The same reading, but a text with a non-digit gives nullopt, so that a text
// that fails can be told from one that spells FFFFFFFF.
std::optional<std::uint32_t> TryParseHexText(std::string_view text);

}  // namespace viduza::settings
