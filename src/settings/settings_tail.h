#pragma once
// TSettingsTail: the last 829 bytes of the settings image: texts of the
// production settings panel and the running serial number counter. Its first
// 285 bytes are reserved and kept exactly as loaded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/record_view.h"

namespace viduza::settings {

inline constexpr std::size_t kSettingsTailSize = 829;

// F(kind, name, offset, width, first bit, bit count). SerialStartValue is the
// running serial number counter shared by all ports.
#define VIDUZA_TSETTINGSTAIL_FIELDS(F)     \
  F(Text, Zone0FilePath, 285, 260, 0, 0)   \
  F(Text, Zone1FilePath, 545, 260, 0, 0)   \
  F(Text, ReplaceBlocks, 805, 8, 0, 0)     \
  F(U32, SerialStartValue, 813, 4, 0, 0)   \
  F(Text, FromBlock, 817, 6, 0, 0)         \
  F(Text, ToBlock, 823, 6, 0, 0)

namespace settings_tail_fields {
VIDUZA_TSETTINGSTAIL_FIELDS(VIDUZA_RECORD_FIELD_DEF)
}  // namespace settings_tail_fields

#define VIDUZA_TSETTINGSTAIL_REF(K, N, O, W, B, C) settings_tail_fields::N,
inline constexpr std::array kTSettingsTailFields{VIDUZA_TSETTINGSTAIL_FIELDS(VIDUZA_TSETTINGSTAIL_REF)};
#undef VIDUZA_TSETTINGSTAIL_REF
static_assert(FieldsAreWellFormed(kTSettingsTailFields, kSettingsTailSize));

template <typename Byte>
class BasicSettingsTail : public RecordView<Byte, kSettingsTailSize> {
  using Base = RecordView<Byte, kSettingsTailSize>;

 public:
  explicit BasicSettingsTail(std::span<Byte, kSettingsTailSize> bytes) : Base(bytes) {}
  template <typename Other>
    requires(std::is_const_v<Byte> && std::is_same_v<Other, std::uint8_t>)
  BasicSettingsTail(const BasicSettingsTail<Other>& other)
      : Base(other.Bytes()) {}

#define VIDUZA_TSETTINGSTAIL_ACCESSORS(K, N, O, W, B, C) \
  VIDUZA_RECORD_FIELD_ACCESSORS(settings_tail_fields, K, N, O, W, B, C)
  VIDUZA_TSETTINGSTAIL_FIELDS(VIDUZA_TSETTINGSTAIL_ACCESSORS)
#undef VIDUZA_TSETTINGSTAIL_ACCESSORS
};

using TSettingsTail = BasicSettingsTail<std::uint8_t>;
using TConstSettingsTail = BasicSettingsTail<const std::uint8_t>;

}  // namespace viduza::settings
