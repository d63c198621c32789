/*
 * Reads hexadecimal text into 32 bits one digit at a time; ParseHexText maps a failure to
 * kParseHexFailed.
 */
#include "settings/parse_hex_text.h"

namespace viduza::settings {

std::optional<std::uint32_t> TryParseHexText(std::string_view text) {
  // Only one prefix is skipped, so "0x0x1" fails at the second x.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Example: "123456789" ends as 0x23456789, with the first digit shifted out.
    value = (value << 4) | digit;
  }
  return value;
}

std::uint32_t ParseHexText(std::string_view text) { return TryParseHexText(text).value_or(kParseHexFailed); }

}  // namespace viduza::settings
