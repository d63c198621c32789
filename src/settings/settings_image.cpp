/*
 * Owns the settings image as one heap buffer and hands out views into its fixed regions: the
 * product configuration, the tail, and single code type or flash type records. Each view is a span
 * into bytes_, so it is valid only while this image lives. The list helpers scan a table from
 * entry 0 and stop at the first record whose first byte is 0.
 */
#include "settings/settings_image.h"

#include <algorithm>

namespace viduza::settings {

// Every byte starts at zero, which is the default each field reads as.
TSettingsImage::TSettingsImage() : bytes_(kSize, 0) {}

void TSettingsImage::Clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

TProductConfig TSettingsImage::ProductConfig() {
  // The template subspan yields the fixed-extent span the view requires, and its offset and size
  // are checked at compile time against the 531,318-byte extent.
  return TProductConfig(Bytes().subspan<kProductConfigOffset, kProductConfigSize>());
}

TConstProductConfig TSettingsImage::ProductConfig() const {
  return TConstProductConfig(Bytes().subspan<kProductConfigOffset, kProductConfigSize>());
}

TSettingsTail TSettingsImage::Tail() { return TSettingsTail(Bytes().subspan<kTailOffset, kSettingsTailSize>()); }

TConstSettingsTail TSettingsImage::Tail() const {
  return TConstSettingsTail(Bytes().subspan<kTailOffset, kSettingsTailSize>());
}

std::optional<TCodeType> TSettingsImage::CodeTypeRecord(std::size_t i) {
  // The index is checked before the offset is computed. Example: i = 15 gives nullopt, while i =
  // 14 gives the last code type.
  if (i >= kCodeTypeCount) return std::nullopt;
  // For i below 15 the pointer span stays inside the code type region, as the layout
  // static_asserts guarantee.
  return TCodeType(std::span<std::uint8_t, kCodeTypeSize>(bytes_.data() + CodeTypeOffset(i), kCodeTypeSize));
}

std::optional<TConstCodeType> TSettingsImage::CodeTypeRecord(std::size_t i) const {
  if (i >= kCodeTypeCount) return std::nullopt;
  return TConstCodeType(
      std::span<const std::uint8_t, kCodeTypeSize>(bytes_.data() + CodeTypeOffset(i), kCodeTypeSize));
}

std::optional<TFlashType> TSettingsImage::FlashTypeRecord(std::size_t i) {
  if (i >= kFlashTypeCount) return std::nullopt;
  return TFlashType(std::span<std::uint8_t, kFlashTypeSize>(bytes_.data() + FlashTypeOffset(i), kFlashTypeSize));
}

std::optional<TConstFlashType> TSettingsImage::FlashTypeRecord(std::size_t i) const {
  if (i >= kFlashTypeCount) return std::nullopt;
  return TConstFlashType(
      std::span<const std::uint8_t, kFlashTypeSize>(bytes_.data() + FlashTypeOffset(i), kFlashTypeSize));
}

std::size_t CodeTypeListLength(const TSettingsImage& image) {
  const auto bytes = image.Bytes();
  // Only the first byte of each record is tested, and the count stops at the table size when every
  // entry is set.
  std::size_t n = 0;
  while (n < TSettingsImage::kCodeTypeCount && bytes[TSettingsImage::CodeTypeOffset(n)] != 0) ++n;
  return n;
}

std::size_t FlashTypeListLength(const TSettingsImage& image) {
  const auto bytes = image.Bytes();
  std::size_t n = 0;
  while (n < TSettingsImage::kFlashTypeCount && bytes[TSettingsImage::FlashTypeOffset(n)] != 0) ++n;
  return n;
}

std::vector<std::string> CodeTypeNames(const TSettingsImage& image) {
  std::vector<std::string> names;
  const std::size_t n = CodeTypeListLength(image);
  // The optional is dereferenced unchecked, but i < n ≤ 15 means the record always exists.
  for (std::size_t i = 0; i < n; ++i) names.push_back(image.CodeTypeRecord(i)->Name());
  return names;
}

std::vector<std::string> FlashTypeNames(const TSettingsImage& image) {
  std::vector<std::string> names;
  const std::size_t n = FlashTypeListLength(image);
  // Same bound reasoning as CodeTypeNames; each flash entry contributes its FlashNameEdit text.
  for (std::size_t i = 0; i < n; ++i) names.push_back(image.FlashTypeRecord(i)->FlashNameEdit());
  return names;
}

}  // namespace viduza::settings
