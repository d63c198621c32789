#pragma once
// RecordView: a typed window onto the bytes of one record of the settings
// image. The same view works over the image itself and over a port's copy of a
// record (any span of the record's size). Byte is std::uint8_t for a view that
// may change the bytes and const std::uint8_t for a read-only one.
//
// A record header lists its fields once, in a macro of the form
//   #define VIDUZA_X_FIELDS(F) F(Kind, Name, Offset, Width, FirstBit, BitCount) ...
// from which it generates (see VIDUZA_RECORD_FIELD_* below) one FieldDef
// constant per field, the field table and a getter Name() and setter
// SetName(value) per field.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "settings/field_table.h"

namespace viduza::settings {

// The C++ type a field reads as and the type its setter takes.
template <FieldKind K, std::uint8_t BitCount>
struct FieldTypes {
  using Get = std::uint32_t;
  using Set = std::uint32_t;
};
template <std::uint8_t C>
struct FieldTypes<FieldKind::U8, C> {
  using Get = std::uint8_t;
  using Set = std::uint8_t;
};
template <std::uint8_t C>
struct FieldTypes<FieldKind::U16, C> {
  using Get = std::uint16_t;
  using Set = std::uint16_t;
};
template <std::uint8_t C>
struct FieldTypes<FieldKind::U16Be, C> {
  using Get = std::uint16_t;
  using Set = std::uint16_t;
};
template <std::uint8_t C>
struct FieldTypes<FieldKind::Bits, C> {
  using Get = std::uint8_t;
  using Set = std::uint8_t;
};
template <>
struct FieldTypes<FieldKind::Bits, 1> {
  using Get = bool;
  using Set = bool;
};
template <std::uint8_t C>
struct FieldTypes<FieldKind::Text, C> {
  using Get = std::string;
  using Set = std::string_view;
};
template <std::uint8_t C>
struct FieldTypes<FieldKind::PaddedText, C> {
  using Get = std::string;
  using Set = std::string_view;
};

template <FieldKind K, std::uint8_t C>
using FieldGet = typename FieldTypes<K, C>::Get;
template <FieldKind K, std::uint8_t C>
using FieldSet = typename FieldTypes<K, C>::Set;

template <typename Byte, std::size_t Size>
class RecordView {
  static_assert(std::is_same_v<std::remove_const_t<Byte>, std::uint8_t>);

 public:
  static constexpr std::size_t kSize = Size;
  static constexpr bool kMutable = !std::is_const_v<Byte>;

  explicit RecordView(std::span<Byte, Size> bytes) : bytes_(bytes) {}

  std::span<Byte, Size> Bytes() const { return bytes_; }

  template <const FieldDef& F>
  FieldGet<F.kind, F.bitCount> Get() const {
    static_assert(F.offset + F.width <= Size, "field outside its record");
    using T = FieldGet<F.kind, F.bitCount>;
    if constexpr (IsTextKind(F.kind)) {
      return ReadText(bytes_, F);
    } else if constexpr (std::is_same_v<T, bool>) {
      return ReadNumber(bytes_, F) != 0;
    } else {
      return static_cast<T>(ReadNumber(bytes_, F));
    }
  }

  // Numbers: stores the value. Texts: see WriteText (false = refused).
  template <const FieldDef& F>
  auto Put(FieldSet<F.kind, F.bitCount> value) const
    requires kMutable
  {
    static_assert(F.offset + F.width <= Size, "field outside its record");
    if constexpr (IsTextKind(F.kind)) {
      return WriteText(bytes_, F, value);
    } else {
      WriteNumber(bytes_, F, static_cast<std::uint32_t>(value));
    }
  }

 protected:
  std::span<Byte, Size> bytes_;
};

}  // namespace viduza::settings

// Expansions of a record's field list. FIELDS_NS is the namespace that holds
// the record's FieldDef constants.
#define VIDUZA_RECORD_FIELD_DEF(K, N, O, W, B, C)                                          \
  inline constexpr ::viduza::settings::FieldDef N{#N, O, W, ::viduza::settings::FieldKind::K, \
                                                  B, C};

#define VIDUZA_RECORD_FIELD_ACCESSORS(FIELDS_NS, K, N, O, W, B, C)                     \
  ::viduza::settings::FieldGet<::viduza::settings::FieldKind::K, C> N() const {         \
    return this->template Get<FIELDS_NS::N>();                                         \
  }                                                                                    \
  auto Set##N(::viduza::settings::FieldSet<::viduza::settings::FieldKind::K, C> value) \
      const requires Base::kMutable {                                                  \
    return this->template Put<FIELDS_NS::N>(value);                                    \
  }
