/*
 * Describes the 435-byte production configuration block as one list of typed fields at fixed
 * offsets. From that single list it generates a FieldDef constant per field, a field table checked
 * at compile time, and a getter and setter per field on a view class. BasicProductConfig owns no
 * bytes: it is a span over storage held elsewhere, so that storage must outlive the view, and
 * writes through a mutable view change it directly. The const-byte form only reads, and a mutable
 * view converts to it implicitly.
 */
#pragma once
// TProductConfig: the production configuration block, the first 435 bytes of
// the settings image and the copy a port takes when its run starts. Texts are
// NUL-terminated single-byte strings; a zeroed block is the default of every
// field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/record_view.h"

namespace viduza::settings {

// The span extent of the view and the field table check both use this size, and TSettingsImage
// asserts that the code type table starts right after it, at 435. Growing the block therefore
// breaks the image layout asserts.
inline constexpr std::size_t kProductConfigSize = 435;

// F(kind, name, offset, width, first bit, bit count). Reserved bytes (4, 6, 8,
// 77..80, 86, 104..106, 414..417) are no fields and stay as loaded.
#define VIDUZA_TPRODUCTCONFIG_FIELDS(F)       \
  F(U8, FlashTypeList, 0, 1, 0, 0)            \
  F(U8, DisAutoSelect, 1, 1, 0, 0)            \
  F(U8, OnlyScan, 2, 1, 0, 0)                 \
  F(U8, EccOpen, 3, 1, 0, 0)                  \
  F(U8, FlashCount, 5, 1, 0, 0)               \
  F(U8, ScanLevel, 7, 1, 0, 0)                \
  F(Text, VendorCode, 9, 7, 0, 0)             \
  F(Text, ProductCode, 16, 7, 0, 0)           \
  F(PaddedText, VendorInfo, 23, 9, 0, 0)      \
  F(PaddedText, ProductInfo, 32, 17, 0, 0)    \
  F(U8, LedStatus, 49, 1, 0, 0)               \
  F(U8, WorkLed, 50, 1, 0, 0)                 \
  F(U8, SerialMode, 51, 1, 0, 0)              \
  F(Text, SerialNumber, 52, 25, 0, 0)         \
  F(U8, ZoneCount, 81, 1, 0, 0)               \
  F(U32, pZoneFixSize, 82, 4, 0, 0)           \
  F(Text, pZonePassword, 87, 17, 0, 0)        \
  F(U32, Zone0FixSize, 107, 4, 0, 0)          \
  F(U8, Zone0Percent, 111, 1, 0, 0)           \
  F(U8, Zone0DiskType, 112, 1, 0, 0)          \
  F(Text, VolumLabel_0, 113, 12, 0, 0)        \
  F(U8, Bootable, 125, 1, 0, 0)               \
  F(U8, BootType, 126, 1, 0, 0)               \
  F(U8, Zone0ReadProtect, 127, 1, 0, 0)       \
  F(U8, Zone0WriteProtect, 128, 1, 0, 0)      \
  F(Text, IsoFile, 129, 260, 0, 0)            \
  F(U32, Zone0ImageSectors, 389, 4, 0, 0)     \
  F(U32, Zone1FixSize, 393, 4, 0, 0)          \
  F(U8, Zone1Percent, 397, 1, 0, 0)           \
  F(U8, Zone1DiskType, 398, 1, 0, 0)          \
  F(Text, VolumLabel_1, 399, 12, 0, 0)        \
  F(U8, Zone1ReadProtect, 411, 1, 0, 0)       \
  F(U8, Zone1WriteProtect, 412, 1, 0, 0)      \
  F(U8, Zone1Hide, 413, 1, 0, 0)              \
  F(U8, Zone2Percent, 418, 1, 0, 0)           \
  F(U8, Zone2DiskType, 419, 1, 0, 0)          \
  F(Text, VolumLabel_2, 420, 12, 0, 0)        \
  F(U8, Zone2ReadProtect, 432, 1, 0, 0)       \
  F(U8, Zone2WriteProtect, 433, 1, 0, 0)      \
  F(U8, Zone2Hide, 434, 1, 0, 0)

namespace product_config_fields {
// One constexpr FieldDef per list entry, named after the field, kept in product_config_fields so
// the generated accessors can refer to them as product_config_fields::Name.
VIDUZA_TPRODUCTCONFIG_FIELDS(VIDUZA_RECORD_FIELD_DEF)
}  // namespace product_config_fields

#define VIDUZA_TPRODUCTCONFIG_REF(K, N, O, W, B, C) product_config_fields::N,
// The element type is deduced from the FieldDef constants, and the entries keep the order of the
// field list.
inline constexpr std::array kTProductConfigFields{VIDUZA_TPRODUCTCONFIG_FIELDS(VIDUZA_TPRODUCTCONFIG_REF)};
#undef VIDUZA_TPRODUCTCONFIG_REF
// A field list edit that FieldsAreWellFormed rejects for a 435-byte block stops the build here
// rather than at run time.
static_assert(FieldsAreWellFormed(kTProductConfigFields, kProductConfigSize));

// Values of SerialMode.
inline constexpr std::uint8_t kSerialModeAuto = 0;
inline constexpr std::uint8_t kSerialModeFix = 1;
inline constexpr std::uint8_t kSerialModeInc = 2;

// Values of the zone disk types.
inline constexpr std::uint8_t kDiskTypeFixed = 0x00;
inline constexpr std::uint8_t kDiskTypeRemovable = 0x80;
inline constexpr std::uint8_t kDiskTypeCdRom = 0x85;

template <typename Byte>
class BasicProductConfig : public RecordView<Byte, kProductConfigSize> {
  using Base = RecordView<Byte, kProductConfigSize>;

 public:
  // The fixed-extent span means a span of any other length does not compile, so a view always
  // covers exactly one whole block.
  explicit BasicProductConfig(std::span<Byte, kProductConfigSize> bytes) : Base(bytes) {}
  // Converts only from a mutable view to a read-only one over the same bytes. The requires clause
  // blocks the reverse, so a const view never becomes writable.
  template <typename Other>
    requires(std::is_const_v<Byte> && std::is_same_v<Other, std::uint8_t>)
  BasicProductConfig(const BasicProductConfig<Other>& other)
      : Base(other.Bytes()) {}

#define VIDUZA_TPRODUCTCONFIG_ACCESSORS(K, N, O, W, B, C) \
  VIDUZA_RECORD_FIELD_ACCESSORS(product_config_fields, K, N, O, W, B, C)
  // Generates Name() and SetName(value) for every field. Setters exist only when Byte is
  // non-const. Text setters return WriteText's result, and number setters return nothing.
  VIDUZA_TPRODUCTCONFIG_FIELDS(VIDUZA_TPRODUCTCONFIG_ACCESSORS)
#undef VIDUZA_TPRODUCTCONFIG_ACCESSORS
};

using TProductConfig = BasicProductConfig<std::uint8_t>;
using TConstProductConfig = BasicProductConfig<const std::uint8_t>;

}  // namespace viduza::settings
