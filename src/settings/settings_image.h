#pragma once
// TSettingsImage: the settings file as one 531,318-byte block in memory, an
// exact image of the file. Regions: TProductConfig at 0, 15 TCodeType entries
// from 435, 158 TFlashType records from 492,885 and TSettingsTail at 530,489.
// Both tables are lists that end at the first entry whose name starts with a
// NUL byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "settings/code_type.h"
#include "settings/flash_type.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::settings {

class TSettingsImage {
 public:
  static constexpr std::size_t kSize = 531318;

  static constexpr std::size_t kProductConfigOffset = 0;
  static constexpr std::size_t kCodeTypeOffset = 435;
  static constexpr std::size_t kCodeTypeCount = 15;
  static constexpr std::size_t kFlashTypeOffset = 492885;
  static constexpr std::size_t kFlashTypeCount = 158;
  static constexpr std::size_t kTailOffset = 530489;

  static_assert(kProductConfigOffset + kProductConfigSize == kCodeTypeOffset);
  static_assert(kCodeTypeOffset + kCodeTypeCount * kCodeTypeSize == kFlashTypeOffset);
  static_assert(kFlashTypeOffset + kFlashTypeCount * kFlashTypeSize == kTailOffset);
  static_assert(kTailOffset + kSettingsTailSize == kSize);

  // A zeroed image: what a missing settings file gives.
  TSettingsImage();
  TSettingsImage(const TSettingsImage&) = default;
  TSettingsImage& operator=(const TSettingsImage&) = default;

  std::span<std::uint8_t, kSize> Bytes() { return std::span<std::uint8_t, kSize>(bytes_.data(), kSize); }
  std::span<const std::uint8_t, kSize> Bytes() const {
    return std::span<const std::uint8_t, kSize>(bytes_.data(), kSize);
  }
  void Clear();
  // The code type and flash type tables together: what a disk's flash
  // identification and its production read from the image.
  std::span<const std::uint8_t> DatabaseBytes() const {
    return Bytes().subspan(kCodeTypeOffset, kTailOffset - kCodeTypeOffset);
  }

  TProductConfig ProductConfig();
  TConstProductConfig ProductConfig() const;
  TSettingsTail Tail();
  TConstSettingsTail Tail() const;

  // Code type i (0..14) and flash type i (0..157); nullopt outside the table.
  std::optional<TCodeType> CodeTypeRecord(std::size_t i);
  std::optional<TConstCodeType> CodeTypeRecord(std::size_t i) const;
  std::optional<TFlashType> FlashTypeRecord(std::size_t i);
  std::optional<TConstFlashType> FlashTypeRecord(std::size_t i) const;

  static constexpr std::size_t CodeTypeOffset(std::size_t i) { return kCodeTypeOffset + i * kCodeTypeSize; }
  static constexpr std::size_t FlashTypeOffset(std::size_t i) { return kFlashTypeOffset + i * kFlashTypeSize; }

 private:
  std::vector<std::uint8_t> bytes_;  // always kSize bytes; too big for a stack
};

// Number of entries in the list: the index of the first entry whose name
// starts with NUL, or the table size when every name is set.
std::size_t CodeTypeListLength(const TSettingsImage& image);
std::size_t FlashTypeListLength(const TSettingsImage& image);

// The names of the list entries, in table order (what CodeTypeList and
// FlashNameList show).
std::vector<std::string> CodeTypeNames(const TSettingsImage& image);
std::vector<std::string> FlashTypeNames(const TSettingsImage& image);

}  // namespace viduza::settings
