/*
 * Turns stored configuration fields into the values passed on: hex ID texts become integers, the
 * LED settings go through fixed lookup tables, and a zone disk type byte is split into its two
 * inquiry bytes.
 */
#include "settings/product_config_rules.h"

#include <array>

#include "settings/parse_hex_text.h"

namespace viduza::settings {

namespace {
constexpr std::array<std::uint8_t, 2> kLedStatusTable{0x20, 0x00};
constexpr std::array<std::uint8_t, 6> kWorkLedTable{236, 118, 81, 59, 48, 36};
}  // namespace

std::int32_t UsbIdFromText(std::string_view text) {
  const auto value = TryParseHexText(text);
  // -1 is what any text rejected by TryParseHexText yields.
  if (!value) return -1;
  return static_cast<std::int32_t>(*value);
}

std::int32_t VendorCodeValue(TConstProductConfig config) { return UsbIdFromText(config.VendorCode()); }

std::int32_t ProductCodeValue(TConstProductConfig config) { return UsbIdFromText(config.ProductCode()); }

std::uint8_t LedStatusByte(std::uint8_t ledStatus) {
  // The bound check keeps a corrupt stored byte from indexing outside the table.
  return ledStatus < kLedStatusTable.size() ? kLedStatusTable[ledStatus] : kLedStatusTable[0];
}

std::uint8_t WorkLedByte(std::uint8_t workLed) {
  return workLed < kWorkLedTable.size() ? kWorkLedTable[workLed] : kWorkLedTable[0];
}

InquiryType InquiryTypeOf(std::uint8_t zoneDiskType) {
  // Example: 0x85 gives 0x85 & 0x1F = 5 and 0x85 & 0x80 = 0x80; 0x00 gives 0 and 0.
  return InquiryType{static_cast<std::uint8_t>(zoneDiskType & 0x1F), static_cast<std::uint8_t>(zoneDiskType & 0x80)};
}

}  // namespace viduza::settings
