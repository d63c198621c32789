/*
 * Checks a label text and upper-cases it.
 */
#include "fat/volume_label.h"

namespace viduza::fat {

std::optional<std::string> FatVolumeLabel(std::string_view text) {
  constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  // Length and a leading blank are refused before any character is examined.
  if (text.size() > 11 || (!text.empty() && text.front() == ' ')) return std::nullopt;
  std::string label;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || kForbidden.find(c) != std::string_view::npos) return std::nullopt;
    // Only a to z change; the other accepted bytes are kept as they are.
    label += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return label;
}

}  // namespace viduza::fat
