#pragma once
// How the fields of TProductConfig are read by everything that uses them: the
// USB IDs, the LED settings and the zone 0 inquiry data.

#include <cstdint>
#include <string_view>

#include "settings/product_config.h"

namespace viduza::settings {

// A USB ID text read as hexadecimal: optional "0x"/"0X", then hex digits; any
// other character gives -1. "0x" alone and the empty text give 0.
std::int32_t UsbIdFromText(std::string_view text);

// VendorCode and ProductCode read by that rule (the idVendor and idProduct
// that the configuration table carries; -1 for a text that is not hex).
std::int32_t VendorCodeValue(TConstProductConfig config);
std::int32_t ProductCodeValue(TConstProductConfig config);

// The LED byte of the configuration table: LedStatus 0 ("OFF") gives 0x20,
// 1 ("ON") gives 0x00. Any other stored value reads as 0 ("OFF"), the value of a
// zeroed block, instead of reading past the table.
std::uint8_t LedStatusByte(std::uint8_t ledStatus);

// The blink-rate byte: WorkLed 0..5 ("2Hz".."12Hz") give 236, 118, 81, 59, 48,
// 36. Any other stored value reads as 0 ("2Hz"), the value of a zeroed block.
std::uint8_t WorkLedByte(std::uint8_t workLed);

// Inquiry data of zone 0 from Zone0DiskType: 0x00 fixed disk gives device type
// 0, not removable; 0x80 removable disk gives 0, removable; 0x85 CD-ROM gives 5,
// removable. The disk type byte carries the removable bit (0x80) and the SCSI
// peripheral device type (low five bits), which is how other values read too.
struct InquiryType {
  std::uint8_t peripheralType = 0;  // inquiry byte 0
  std::uint8_t removable = 0;       // inquiry byte 1: 0x80 or 0
};
InquiryType InquiryTypeOf(std::uint8_t zoneDiskType);

}  // namespace viduza::settings
