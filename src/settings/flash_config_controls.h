#pragma once
// The controls of the Flash Config page, one per field of a flash type, in
// the order the page shows them: each with the field it edits, the kind of
// text it takes, what an empty text stores, its caption and its hint. The
// window lays its controls out from this table and the command line takes
// field names from it, so both read and write every field the same way.
//
// The 24 marks of the JumpBits drop-down are check boxes of their own here,
// each over one bit of bytes 106 to 108.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/admin_edit.h"
#include "settings/field_table.h"
#include "settings/flash_type.h"

namespace viduza::settings {

enum class ControlKind : std::uint8_t {
  Name,       // the record's name, at most 30 bytes
  Decimal,    // a whole number in decimal; empty stores the control's empty value
  HexByte,    // hexadecimal byte shown as two digits; empty changes nothing
  FlashId,    // hexadecimal, "0x" allowed; empty stores 0
  MarkValue,  // hexadecimal word shown with at least 4 digits; empty stores 0xFFFFFFFF
  BitField,   // decimal number kept in some bits of a byte; empty clears them
  CheckBox,   // "1" checked, "0" clear
  FlashKind,  // item of "nand", "and", "nor", "e2prom"
  CodeIndex,  // item of the code type list; -1 is none (stored as 0xFF)
};

struct FlashControl {
  std::string_view name;
  const FieldDef* field;
  ControlKind kind;
  std::uint32_t emptyValue = 0;
  std::string_view label;  // caption of the label or check box ("" = the name)
  std::string_view hint;
  bool jumpBit = false;    // one of the JumpBits marks
};

inline constexpr std::size_t kFlashNameBytes = 30;
inline constexpr std::string_view kUnnamedFlashType = "not_named_flash_type";
inline constexpr std::array<std::string_view, 4> kFlashKindItems{"nand", "and", "nor", "e2prom"};
inline constexpr std::uint8_t kNoCodeType = 0xFF;

// Every control, in the order the page shows a record.
std::span<const FlashControl> FlashControls();
// The control of that name (a JumpBits mark by its item text), or nullptr.
const FlashControl* FindFlashControl(std::string_view name);
// The JumpBits marks, items 0 to 23 (bits 0..7 of byte 106, then 107, 108).
std::span<const FlashControl> JumpBitControls();

// Whether the control's edit takes a typed character: the hexadecimal
// edits and RsvBlks take only 0-9, a-f, A-F and Backspace; others take all.
bool ControlAcceptsKey(const FlashControl& control, char key);

// The text the control shows for a record.
std::string ControlText(const FlashControl& control, TConstFlashType record);

// Reads a control's text as the value its field is to store: nullopt when
// the text changes nothing (an empty hexadecimal byte). A text that is not
// of the control's kind, or a number outside the field, is refused.
// codeTypes: the number of code types, the items of a CodeIndex list.
struct ControlValue {
  AdminEdit edit;
  std::optional<std::uint32_t> value;
};
ControlValue ReadControlText(const FlashControl& control, std::string_view text, std::size_t codeTypes);

}  // namespace viduza::settings
