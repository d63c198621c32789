#pragma once
// What the texts of the production settings panel may hold before they are
// stored: the USB IDs, the identity texts that the disk reports, the FAT
// volume labels and the decimal edits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace viduza::app {

// A USB ID as the VendorCode and ProductCode edits hold it: an optional
// "0x"/"0X", then one to four hexadecimal digits (a 16-bit number). The text
// "0x" alone is no ID (the store keeps the stored one).
bool IsUsbIdText(std::string_view text);

// Texts that the disk reports as its identity (vendor and product texts,
// serial number): printable ASCII, blanks allowed.
bool IsIdentityText(std::string_view text);

// The label a FAT volume can carry for the text typed: letters upper-cased,
// at most 11 characters, none of the characters a FAT label may not hold
// (controls, '"' '*' '+' ',' '.' '/' ':' ';' '<' '=' '>' '?' '[' '\' ']'
// '|', anything outside ASCII) and no leading blank. nullopt when the text
// cannot be one; the empty text stays empty (no label).
std::optional<std::string> FatVolumeLabel(std::string_view text);

// A decimal edit's value: digits only (no sign, no blanks), at most `max`.
// nullopt for anything else, the empty text included.
std::optional<std::uint64_t> DecimalValue(std::string_view text, std::uint64_t max);

}  // namespace viduza::app
