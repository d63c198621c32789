#pragma once
// The command sectors of the disk API's firmware channel: 512 bytes, the
// command letter at 0, the signature at 1..8, the parameters from 9, the
// password and the serial number text at 14 and 30 or the no-password marker
// at 46, and the scrambling with the 4-byte key of the last status answer.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace viduza::usbdiskapi {

inline constexpr std::size_t kSectorBytes = 512;
using CommandSector = std::array<std::uint8_t, kSectorBytes>;
using CommandKey = std::array<std::uint8_t, 4>;

inline constexpr std::array<std::uint8_t, 8> kCommandSignature{'s', 'l', 'p', 'u', 'u', 'p', 'l', 's'};
inline constexpr std::size_t kParameter1 = 9;
inline constexpr std::size_t kParameter2 = 10;
inline constexpr std::size_t kParameter3 = 11;
inline constexpr std::size_t kPasswordField = 14;
inline constexpr std::size_t kSerialField = 30;
inline constexpr std::size_t kFieldBytes = 16;
inline constexpr std::size_t kNoPasswordMarker = 46;
inline constexpr std::uint8_t kNoPassword = 0xF8;

// Where the status answer carries the key bytes 0..3.
inline constexpr std::array<std::size_t, 4> kKeyOffsets{9, 14, 19, 24};

// Configuration table offsets the component reads (information sector 0).
inline constexpr std::size_t kTableDiskTypes = 62;      // zones 0, 1, 2
inline constexpr std::size_t kTableZoneOrder = 55;      // zones of units 1 and 2
inline constexpr std::size_t kTableZone0Size = 78;      // 32-bit big-endian
inline constexpr std::size_t kTablePrivateSize = 90;    // 32-bit big-endian
inline constexpr std::size_t kTableSerialText = 220;    // 16 characters
inline constexpr std::size_t kTableVendorString = 276;  // 8 characters, each followed by a zero byte
inline constexpr std::size_t kTableProductString = 312; // 16
inline constexpr std::size_t kTableSerialString = 348;  // 16
inline constexpr std::uint8_t kDiskTypeCdRom = 0x85;

// A zeroed sector with the letter and the signature.
CommandSector NewCommandSector(char letter);

// Puts `password` (at most 16 characters, then zero bytes) at 14 and the 16
// bytes of `serialText` at 30.
void PutPassword(CommandSector& sector, std::string_view password, std::span<const std::uint8_t, kFieldBytes> serialText);

// Scrambles bytes 1..8 with the key repeated; with `fields` also bytes 14..45
// (key byte 0 at 14) and byte 46 (key byte 0).
void Scramble(CommandSector& sector, const CommandKey& key, bool fields);

// The key of a status answer.
CommandKey KeyOfStatusAnswer(std::span<const std::uint8_t, kSectorBytes> answer);

}  // namespace viduza::usbdiskapi
