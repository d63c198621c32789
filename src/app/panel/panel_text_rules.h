#pragma once
// What the texts of the production settings panel may hold before they are
// stored: the USB IDs, the identity texts that the disk reports, the FAT
// volume labels and the decimal edits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fat/volume_label.h"

namespace viduza::app {

// A USB ID as the VendorCode and ProductCode edits hold it: an optional
// "0x"/"0X", then one to four hexadecimal digits (a 16-bit number). The text
// "0x" alone is no ID (the store keeps the stored one).
bool IsUsbIdText(std::string_view text);

// Texts that the disk reports as its identity (vendor and product texts,
// serial number): printable ASCII, blanks allowed.
bool IsIdentityText(std::string_view text);

// The FAT volume labels follow the FAT volume builder's rule.
using fat::FatVolumeLabel;

// A decimal edit's value: digits only (no sign, no blanks), at most `max`.
// nullopt for anything else, the empty text included.
std::optional<std::uint64_t> DecimalValue(std::string_view text, std::uint64_t max);

}  // namespace viduza::app
