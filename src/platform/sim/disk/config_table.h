#pragma once
// The 512-byte configuration table as the simulated controller reads it.
// Multi-byte values are big-endian, except the signature at 508.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/sim/disk/sim_disk_model.h"

namespace viduza::platform::sim {

inline constexpr std::size_t kTableSize = 512;
using ConfigTable = std::array<std::uint8_t, kTableSize>;

namespace table {
inline constexpr std::size_t kCheckWord = 8;
inline constexpr std::size_t kFlags12 = 12;     // bit 0 16-bit bus, bit 1 channel, bit 6 double channel, bit 7 MLC
inline constexpr std::size_t kFlags13 = 13;     // bit 0 M18 NOR, bit 1 die doubled, bit 2 8-sector double channel
inline constexpr std::size_t kPagesPerBlock = 14;
inline constexpr std::size_t kSectorsPerBlock = 16;
inline constexpr std::size_t kSectorsPerPage = 18;
inline constexpr std::size_t kChannelMode = 31;
inline constexpr std::size_t kFlashKind = 47;
inline constexpr std::size_t kZoneCountLess1 = 53;
inline constexpr std::size_t kZoneOrder = 55;   // two bytes; byte 56 = 0xFF in the scan table
inline constexpr std::size_t kDiskTypes = 62;   // three bytes
inline constexpr std::size_t kZone1Start = 66;
inline constexpr std::size_t kZone2Start = 70;
inline constexpr std::size_t kZoneEnd = 74;
inline constexpr std::size_t kZoneSizes = 78;   // three 32-bit values
inline constexpr std::size_t kPrivateSize = 90;
inline constexpr std::size_t kProtections = 106;  // three bytes: bit 0 read, bit 1 write
inline constexpr std::size_t kSysInfoPage = 114;
inline constexpr std::size_t kSysInfoBlock = 118;
inline constexpr std::size_t kSysInfoSector = 120;
inline constexpr std::size_t kRomCodeSectors = 122;
inline constexpr std::size_t kMapSectorOffset = 123;
inline constexpr std::size_t kLedStatus = 128;
inline constexpr std::size_t kWorkLed = 129;
inline constexpr std::size_t kControllerRevision = 143;
inline constexpr std::size_t kHighSpeedDescriptor = 166;
inline constexpr std::size_t kFullSpeedDescriptor = 202;
inline constexpr std::size_t kSerialText = 220;
inline constexpr std::size_t kManufacturerString = 274;
inline constexpr std::size_t kProductString = 310;
inline constexpr std::size_t kSerialString = 346;
inline constexpr std::size_t kInquiry = 382;
inline constexpr std::size_t kSignature = 508;
inline constexpr std::uint32_t kSignatureValue = 0x20070716;
}  // namespace table

std::uint32_t TableBe32(std::span<const std::uint8_t, kTableSize> t, std::size_t at);
std::uint16_t TableBe16(std::span<const std::uint8_t, kTableSize> t, std::size_t at);

// XOR of the 127 little-endian words other than the check word (bytes 8..11).
std::uint32_t TableCheckWord(std::span<const std::uint8_t, kTableSize> t);
bool TableCheckWordHolds(std::span<const std::uint8_t, kTableSize> t);

// Empty when the fixed patterns (bytes 0..7) and the signature are right.
std::string TableFrameProblem(std::span<const std::uint8_t, kTableSize> t);

// Empty when the fields the controller takes as they stand hold values it
// can use: the LED status (0x20 or 0) and work LED rate (one of its six
// rates) at 128 and 129; the full-speed device descriptor at 202, which is
// the high-speed one at 166 (length 18, type 1, USB 2.0) with USB 1.1; the
// serial text at 220, printable ASCII padded with NULs; the system
// information's block and sector at 118 and 120, which must name the page
// at 114; and, in every table but the scan table (byte 56 = 0xFF), a
// controller revision at 143 (0xFF is none).
std::string TableFieldsProblem(std::span<const std::uint8_t, kTableSize> t);

// The flash geometry a table gives the controller.
struct TableGeometry {
  std::uint16_t pagesPerBlock = 0;
  std::uint16_t sectorsPerBlock = 0;
  std::uint8_t sectorsPerPage = 0;  // sectorsPerBlock / pagesPerBlock
  std::uint8_t channelMode = 0;
  std::uint8_t kind = 0;
  bool doubleChannel = false;  // byte 12 bit 6
  bool dieDoubled = false;     // byte 13 bit 1
  bool mlc = false;            // byte 12 bit 7
  bool m18Nor = false;         // byte 13 bit 0
};
TableGeometry ReadTableGeometry(std::span<const std::uint8_t, kTableSize> t);

// Empty when the table's geometry lets the controller drive this flash.
std::string TableGeometryProblem(const TableGeometry& g, const SimDiskModel& model);

}  // namespace viduza::platform::sim
