#pragma once
// Every record of the settings image is described by one table of fields
// (name, offset, width, kind). The typed accessors of the record views, the
// decoded dumps of the command-line tool and the layout tests all come from
// these tables, so an offset is written down exactly once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace viduza::settings {

enum class FieldKind : std::uint8_t {
  U8,
  U16,         // little-endian
  U24,         // little-endian; bit n of the value is bit n % 8 of byte n / 8
  U32,         // little-endian
  U16Be,       // big-endian: positions that go to the controller as they are
  U32Be,
  Bits,        // bitCount bits from firstBit of one byte
  Text,        // NUL-terminated single-byte text; width counts the NUL
  PaddedText,  // text written padded with blanks to exactly width - 1 bytes
};

struct FieldDef {
  std::string_view name;
  std::size_t offset = 0;
  std::size_t width = 0;  // bytes the field spans
  FieldKind kind = FieldKind::U8;
  std::uint8_t firstBit = 0;  // Bits only
  std::uint8_t bitCount = 0;  // Bits only
};

constexpr bool IsTextKind(FieldKind k) { return k == FieldKind::Text || k == FieldKind::PaddedText; }

// The number of bytes a kind occupies (0 for texts, whose width is their own).
constexpr std::size_t KindWidth(FieldKind k) {
  switch (k) {
    case FieldKind::U8:
    case FieldKind::Bits: return 1;
    case FieldKind::U16:
    case FieldKind::U16Be: return 2;
    case FieldKind::U24: return 3;
    case FieldKind::U32:
    case FieldKind::U32Be: return 4;
    case FieldKind::Text:
    case FieldKind::PaddedText: return 0;
  }
  return 0;
}

// True when every field lies inside a record of recordSize bytes, has the
// width of its kind and, for bit fields, stays inside its byte.
constexpr bool FieldsAreWellFormed(std::span<const FieldDef> fields, std::size_t recordSize) {
  for (const FieldDef& f : fields) {
    if (f.width == 0 || f.offset + f.width > recordSize) return false;
    if (IsTextKind(f.kind)) continue;
    if (f.width != KindWidth(f.kind)) return false;
    if (f.kind == FieldKind::Bits && (f.bitCount == 0 || f.firstBit + f.bitCount > 8)) return false;
  }
  return true;
}

// The numeric value of a field (0 for text fields).
std::uint32_t ReadNumber(std::span<const std::uint8_t> record, const FieldDef& field);

// Stores a number; the value is cut to the field's width (bit fields to
// their bits), the other bits of a shared byte are kept.
void WriteNumber(std::span<std::uint8_t> record, const FieldDef& field, std::uint32_t value);

// The text of a field up to its first NUL, never past the field.
std::string ReadText(std::span<const std::uint8_t> record, const FieldDef& field);

// Stores a text and never writes outside the field.
// Text: a text longer than width - 1 bytes is refused (false, field unchanged);
// otherwise the text, a NUL and zeros to the end of the field.
// PaddedText: the first width - 1 bytes of the text, blanks up to width - 1
// bytes, then the NUL; always stored (true).
bool WriteText(std::span<std::uint8_t> record, const FieldDef& field, std::string_view text);

// The field of that exact name, or nullptr.
const FieldDef* FindField(std::span<const FieldDef> fields, std::string_view name);

}  // namespace viduza::settings
