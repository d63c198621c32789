#pragma once
// The NUL-terminated texts of a port record (driveName, devicePath,
// statusText, ...) as strings, and back.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace viduza::ports {

// The text up to the first NUL (the whole field when it holds none).
inline std::string RecordText(std::span<const char> field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string(field.begin(), end);
}

// Stores `text` cut to leave room for its NUL; the rest of the field is zeroed.
inline void StoreRecordText(std::span<char> field, std::string_view text) {
  std::fill(field.begin(), field.end(), '\0');
  if (field.empty()) return;
  std::copy_n(text.begin(), std::min(text.size(), field.size() - 1), field.begin());
}

}  // namespace viduza::ports
