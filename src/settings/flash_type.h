/*
 * Describes the 238-byte flash type record and gives typed access to it through a view over its
 * bytes. One field list, VIDUZA_TFLASHTYPE_FIELDS, is expanded three times: into named constants
 * in flash_type_fields, into the kTFlashTypeFields array that is checked at compile time, and into
 * the accessors of BasicFlashType. TFlashType views writable bytes and TConstFlashType read-only
 * ones. A writable view converts to a read-only one, but not the other way. The 24 JumpBits are
 * read and changed one at a time through JumpBit and SetJumpBit, which read and rewrite the whole
 * three-byte field.
 */
#pragma once
// TFlashType: one flash type of the flash type table (238 bytes, packed,
// little-endian unless a field says otherwise). Bytes 55 to 127 are the
// controller's flash configuration; bytes no field names there are still part
// of the record and travel with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/record_view.h"

namespace viduza::settings {

// This is the fixed extent of every view's span, so a view can only be built over exactly 238
// bytes. FieldsAreWellFormed below is checked against this same size.
inline constexpr std::size_t kFlashTypeSize = 238;

// F(kind, name, offset, width, first bit, bit count)
#define VIDUZA_TFLASHTYPE_FIELDS(F)        \
  F(Text, FlashNameEdit, 0, 31, 0, 0)      \
  F(U8, CodeType, 32, 1, 0, 0)             \
  F(U32, MainFlashID, 33, 4, 0, 0)         \
  F(U8, ExtFlashID, 37, 1, 0, 0)           \
  F(U8, ScanCode, 38, 1, 0, 0)             \
  F(U32, RsvBlks, 39, 4, 0, 0)             \
  F(U8, BlkPerScanStep, 43, 1, 0, 0)       \
  F(U8, IsSameFlashID, 44, 1, 0, 0)        \
  F(U32, BlockPerChip2, 45, 4, 0, 0)       \
  F(U8, BackData, 49, 1, 0, 0)             \
  F(U8, ForeData, 50, 1, 0, 0)             \
  F(U32, BlockPerChip, 51, 4, 0, 0)        \
  F(Bits, Flash_16Bit, 55, 1, 0, 1)        \
  F(Bits, Copyback, 55, 1, 2, 1)           \
  F(Bits, bWRE_CARE, 55, 1, 3, 1)          \
  F(Bits, bCBP_CARE, 55, 1, 4, 1)          \
  F(Bits, bECC_CARE, 55, 1, 5, 1)          \
  F(Bits, IsMlcFlash, 55, 1, 7, 1)         \
  F(Bits, IsM18Nor, 56, 1, 0, 1)           \
  F(Bits, DoubleDie, 56, 1, 1, 1)          \
  F(Bits, r5_low, 56, 1, 2, 1)             \
  F(Bits, E2promType, 56, 1, 3, 1)         \
  F(Bits, NorType, 56, 1, 4, 1)            \
  F(Bits, NandType, 56, 1, 5, 1)           \
  F(Bits, bNotChkTimeOut, 56, 1, 6, 1)     \
  F(Bits, cyl00DlyEnab, 56, 1, 7, 1)       \
  F(U16, PagePerBlock, 57, 2, 0, 0)        \
  F(U8, SectorPerPage, 61, 1, 0, 0)        \
  F(Bits, maxPlaneNum, 63, 1, 0, 3)        \
  F(Bits, maxIntlvNum, 63, 1, 3, 2)        \
  F(Bits, maxChipNum, 63, 1, 5, 2)         \
  F(Bits, mulitPlaneOp, 63, 1, 7, 1)       \
  F(U8, bSectPerMtpChip, 64, 1, 0, 0)      \
  F(U8, bSectPerIntlv, 65, 1, 0, 0)        \
  F(U8, bRowInc2Plane, 66, 1, 0, 0)        \
  F(U8, bRowInc2Intlv, 67, 1, 0, 0)        \
  F(U8, bRowInc2NextMtPlane, 68, 1, 0, 0)  \
  F(U32, NorSpecBlkAddr, 65, 4, 0, 0)      \
  F(U8, bBankNumRd, 69, 1, 0, 0)           \
  F(U8, bBankNumWr, 70, 1, 0, 0)           \
  F(U8, bBankNumErs, 71, 1, 0, 0)          \
  F(U8, bBlkEraseTimes, 72, 1, 0, 0)       \
  F(U8, bBlkEraseIncAddr, 73, 1, 0, 0)     \
  F(U8, ColumCycle, 76, 1, 0, 0)           \
  F(U8, RowCycle, 77, 1, 0, 0)             \
  F(U8, ReadSpeed, 78, 1, 0, 0)            \
  F(U8, WriteSpeed, 79, 1, 0, 0)           \
  F(U8, bFc_CYL2, 80, 1, 0, 0)             \
  F(Bits, led_sel, 81, 1, 0, 2)            \
  F(Bits, rref_sel, 81, 1, 2, 4)           \
  F(Bits, q_mode, 81, 1, 6, 2)             \
  F(U8, bANA_CTLB, 82, 1, 0, 0)            \
  F(U8, bANA_CTLC, 83, 1, 0, 0)            \
  F(U8, CacheStatus, 85, 1, 0, 0)          \
  F(U8, ProgStatus, 86, 1, 0, 0)           \
  F(U8, EraseStatus, 87, 1, 0, 0)          \
  F(U8, Cache, 88, 1, 0, 0)                \
  F(U8, bBankProgCmd, 89, 1, 0, 0)         \
  F(U8, FlashType, 90, 1, 0, 0)            \
  F(Bits, i2cPinSel, 91, 1, 0, 1)          \
  F(Bits, useFC_CYL2, 91, 1, 1, 1)         \
  F(U8, ZoneShift, 92, 1, 0, 0)            \
  F(U32Be, SysInfoPage, 96, 4, 0, 0)       \
  F(U16Be, SysInfoBlock, 100, 2, 0, 0)     \
  F(U16Be, SysInfoSector, 102, 2, 0, 0)    \
  F(U8, MapSectorOffset, 105, 1, 0, 0)     \
  F(U24, JumpBits, 106, 3, 0, 0)           \
  F(Bits, speedLow, 120, 1, 0, 1)          \
  F(Bits, bootloadEn, 120, 1, 1, 1)        \
  F(Bits, bSpeedChangeEn, 120, 1, 3, 1)    \
  F(Bits, pRstDisa, 120, 1, 4, 1)          \
  F(Bits, pLogRdRstDisa, 120, 1, 5, 1)     \
  F(Bits, pLogWrRstDisa, 120, 1, 6, 1)     \
  F(Bits, buildReplaceZoneEn, 121, 1, 0, 1) \
  F(Bits, setError, 121, 1, 1, 1)          \
  F(Bits, log2phyLogRW, 121, 1, 2, 1)      \
  F(Bits, rand_enable, 121, 1, 3, 1)       \
  F(U8, bSofCheckIntvTime, 122, 1, 0, 0)   \
  F(U8, bSofErrNum, 123, 1, 0, 0)          \
  F(U8, bPramUse, 124, 1, 0, 0)            \
  F(U8, JumpPage, 128, 1, 0, 0)            \
  F(U16, BytePos, 129, 2, 0, 0)            \
  F(U32, InitVal, 131, 4, 0, 0)            \
  F(U8, MarkPage, 135, 1, 0, 0)            \
  F(U16, MarkByte, 136, 2, 0, 0)           \
  F(U32, GoodBlkValue, 138, 4, 0, 0)

namespace flash_type_fields {
// Each entry of the list becomes a named constant here. The array and the accessors below refer to
// these same constants, so one edit to the list changes all three.
VIDUZA_TFLASHTYPE_FIELDS(VIDUZA_RECORD_FIELD_DEF)
}  // namespace flash_type_fields

// Turns each entry into its constant's name followed by a comma. The trailing comma is allowed in
// a braced initializer.
#define VIDUZA_TFLASHTYPE_REF(K, N, O, W, B, C) flash_type_fields::N,
// The element type and count are deduced from the initializer, so adding or removing a field in
// the list resizes the array by itself.
inline constexpr std::array kTFlashTypeFields{VIDUZA_TFLASHTYPE_FIELDS(VIDUZA_TFLASHTYPE_REF)};
#undef VIDUZA_TFLASHTYPE_REF
// Compilation stops if FieldsAreWellFormed rejects this table for a record of kFlashTypeSize
// bytes.
static_assert(FieldsAreWellFormed(kTFlashTypeFields, kFlashTypeSize));

// The flash type's byte 55 bit 6: not a field of the record; the
// configuration table download sets it in a port's copy when the port runs
// double channel.
inline constexpr FieldDef kFlashTypeDoubleChannelBit{"DoubleChannel", 55, 1, FieldKind::Bits, 6, 1};

// JumpBits is a three-byte (U24) field at offset 106, so it holds 3 × 8 = 24 switches.
inline constexpr std::size_t kJumpBitCount = 24;

template <typename Byte>
class BasicFlashType : public RecordView<Byte, kFlashTypeSize> {
  using Base = RecordView<Byte, kFlashTypeSize>;

 public:
  // Because the span has a static extent, a span of unknown or other length needs an explicit
  // conversion before it can be passed here.
  explicit BasicFlashType(std::span<Byte, kFlashTypeSize> bytes) : Base(bytes) {}
  // A read-only view of a writable one.
  template <typename Other>
    requires(std::is_const_v<Byte> && std::is_same_v<Other, std::uint8_t>)
  BasicFlashType(const BasicFlashType<Other>& other)
      : Base(other.Bytes()) {}

// Each field gets its accessors from VIDUZA_RECORD_FIELD_ACCESSORS with its kind, offset and bit
// range. SetJumpBits, used below, is one of the setters made by this expansion.
#define VIDUZA_TFLASHTYPE_ACCESSORS(K, N, O, W, B, C) \
  VIDUZA_RECORD_FIELD_ACCESSORS(flash_type_fields, K, N, O, W, B, C)
  VIDUZA_TFLASHTYPE_FIELDS(VIDUZA_TFLASHTYPE_ACCESSORS)
#undef VIDUZA_TFLASHTYPE_ACCESSORS

  // Item n (0..23) of the firmware patch switches: bit n % 8 of byte
  // 106 + n / 8. Items beyond 23 read as clear and are not stored.
  bool JumpBit(std::size_t n) const { return n < kJumpBitCount && ((JumpBits() >> n) & 1U) != 0; }
  // The method is const because it changes the viewed bytes, not the view itself. The requires
  // clause leaves it out of TConstFlashType. Example: with n = 10, on = false and JumpBits
  // 0x000C00, the mask is 0x400 and 0x000800 is stored. Any n of 24 or more writes nothing.
  void SetJumpBit(std::size_t n, bool on) const
    requires Base::kMutable
  {
    if (n >= kJumpBitCount) return;
    const std::uint32_t mask = 1U << n;
    SetJumpBits(on ? (JumpBits() | mask) : (JumpBits() & ~mask));
  }
};

using TFlashType = BasicFlashType<std::uint8_t>;
using TConstFlashType = BasicFlashType<const std::uint8_t>;

}  // namespace viduza::settings
