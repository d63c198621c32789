/*
 * Character checks for the panel's texts, each one pass over the bytes with no locale involved.
 */
#include "app/panel/panel_text_rules.h"

namespace viduza::app {

bool IsUsbIdText(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // With the prefix gone, "0x" alone leaves nothing and fails, while "0xBEEF" leaves four digits
  // and passes.
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsIdentityText(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::optional<std::uint64_t> DecimalValue(std::string_view text, std::uint64_t max) {
  // Nineteen digits at most keep value * 10 within 64 bits (9999999999999999999 fits), so the loop
  // cannot overflow; leading zeros count toward the limit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace viduza::app
