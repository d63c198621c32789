#pragma once
// TCodeType: one named ROM code image of the code store (32,830 bytes).
// Entry 0 is the identification code, entry 14 the code of the test scan
// level; the others are reached through a flash type's CodeType and ScanCode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/record_view.h"

namespace viduza::settings {

inline constexpr std::size_t kCodeTypeSize = 32830;
inline constexpr std::size_t kCodeAreaOffset = 62;
inline constexpr std::size_t kCodeAreaSize = 32768;
static_assert(kCodeAreaOffset + kCodeAreaSize == kCodeTypeSize);

// F(kind, name, offset, width, first bit, bit count). The name holds at most
// 59 bytes; byte 59 is always written as NUL.
#define VIDUZA_TCODETYPE_FIELDS(F) \
  F(Text, Name, 0, 60, 0, 0)       \
  F(U8, CodeLength, 60, 1, 0, 0)   \
  F(U8, CodeCount, 61, 1, 0, 0)

namespace code_type_fields {
VIDUZA_TCODETYPE_FIELDS(VIDUZA_RECORD_FIELD_DEF)
}  // namespace code_type_fields

#define VIDUZA_TCODETYPE_REF(K, N, O, W, B, C) code_type_fields::N,
inline constexpr std::array kTCodeTypeFields{VIDUZA_TCODETYPE_FIELDS(VIDUZA_TCODETYPE_REF)};
#undef VIDUZA_TCODETYPE_REF
static_assert(FieldsAreWellFormed(kTCodeTypeFields, kCodeTypeSize));

template <typename Byte>
class BasicCodeType : public RecordView<Byte, kCodeTypeSize> {
  using Base = RecordView<Byte, kCodeTypeSize>;

 public:
  explicit BasicCodeType(std::span<Byte, kCodeTypeSize> bytes) : Base(bytes) {}
  template <typename Other>
    requires(std::is_const_v<Byte> && std::is_same_v<Other, std::uint8_t>)
  BasicCodeType(const BasicCodeType<Other>& other)
      : Base(other.Bytes()) {}

#define VIDUZA_TCODETYPE_ACCESSORS(K, N, O, W, B, C) \
  VIDUZA_RECORD_FIELD_ACCESSORS(code_type_fields, K, N, O, W, B, C)
  VIDUZA_TCODETYPE_FIELDS(VIDUZA_TCODETYPE_ACCESSORS)
#undef VIDUZA_TCODETYPE_ACCESSORS

  // The 32,768-byte code area: CodeCount copies of CodeLength x 512 bytes.
  std::span<Byte, kCodeAreaSize> Code() const {
    return this->bytes_.template subspan<kCodeAreaOffset, kCodeAreaSize>();
  }
};

using TCodeType = BasicCodeType<std::uint8_t>;
using TConstCodeType = BasicCodeType<const std::uint8_t>;

}  // namespace viduza::settings
