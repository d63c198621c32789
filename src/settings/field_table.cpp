/*
 * Reads and writes a record's fields as a FieldDef describes them. Numbers go through the
 * byte-order helpers chosen by kind, bit fields through a mask on one byte, and texts as
 * NUL-terminated or blank-padded bytes; a field can also be looked up by name. The functions do
 * not check that a field lies inside the record; that is left to FieldsAreWellFormed over the
 * tables.
 */
#include "settings/field_table.h"

#include <algorithm>

#include "shared/byte_order.h"

namespace viduza::settings {

namespace {
// Example: firstBit 3 and bitCount 2 give ((1 << 2) - 1) << 3 = 0x18.
std::uint8_t BitMask(const FieldDef& f) {
  return static_cast<std::uint8_t>(((1U << f.bitCount) - 1U) << f.firstBit);
}
}  // namespace

std::uint32_t ReadNumber(std::span<const std::uint8_t> record, const FieldDef& f) {
  switch (f.kind) {
    case FieldKind::U8: return GetU8(record, f.offset);
    case FieldKind::U16: return GetU16Le(record, f.offset);
    case FieldKind::U24: return GetU24Le(record, f.offset);
    case FieldKind::U32: return GetU32Le(record, f.offset);
    case FieldKind::U16Be: return GetU16Be(record, f.offset);
    case FieldKind::U32Be: return GetU32Be(record, f.offset);
    case FieldKind::Bits: return static_cast<std::uint32_t>((record[f.offset] & BitMask(f)) >> f.firstBit);
    case FieldKind::Text:
    case FieldKind::PaddedText: return 0;
  }
  return 0;
}

void WriteNumber(std::span<std::uint8_t> record, const FieldDef& f, std::uint32_t value) {
  switch (f.kind) {
    case FieldKind::U8: SetU8(record, f.offset, static_cast<std::uint8_t>(value)); return;
    case FieldKind::U16: SetU16Le(record, f.offset, static_cast<std::uint16_t>(value)); return;
    case FieldKind::U24: SetU24Le(record, f.offset, value); return;
    case FieldKind::U32: SetU32Le(record, f.offset, value); return;
    case FieldKind::U16Be: SetU16Be(record, f.offset, static_cast<std::uint16_t>(value)); return;
    case FieldKind::U32Be: SetU32Be(record, f.offset, value); return;
    case FieldKind::Bits: {
      const std::uint8_t mask = BitMask(f);
      // Writing 5 into that 0x18 field keeps (5 << 3) & 0x18 = 0x08, which is only the low two
      // bits of 5.
      const auto shifted = static_cast<std::uint8_t>((value << f.firstBit) & mask);
      record[f.offset] = static_cast<std::uint8_t>((record[f.offset] & ~mask) | shifted);
      return;
    }
    case FieldKind::Text:
    case FieldKind::PaddedText: return;
  }
}

std::string ReadText(std::span<const std::uint8_t> record, const FieldDef& f) {
  const auto field = record.subspan(f.offset, f.width);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

bool WriteText(std::span<std::uint8_t> record, const FieldDef& f, std::string_view text) {
  if (!IsTextKind(f.kind) || f.width == 0) return false;
  // One byte is always kept for the NUL, so a width of 60 holds 59 characters.
  const std::size_t capacity = f.width - 1;
  auto field = record.subspan(f.offset, f.width);
  if (f.kind == FieldKind::Text) {
    if (text.size() > capacity) return false;
    // The whole field is zeroed first, so a shorter new text leaves no tail of the old one.
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    std::copy(text.begin(), text.end(), field.begin());
    return true;
  }
  const std::size_t used = std::min(text.size(), capacity);
  // Blanks cover only the first width - 1 bytes; the last byte gets the NUL below.
  std::fill(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(capacity), std::uint8_t{' '});
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(used), field.begin());
  field[capacity] = 0;
  return true;
}

const FieldDef* FindField(std::span<const FieldDef> fields, std::string_view name) {
  for (const FieldDef& f : fields) {
    // This is a linear search; with duplicate names, the first in table order wins.
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace viduza::settings
