#pragma once
// The 512-byte configuration table that tells the controller the flash
// geometry and timing, the channel mode, the zones with their sizes, types
// and protections, the private zone, the USB and SCSI identity of the disk,
// the LED behaviour and the signature. It is rebuilt in the port's record
// before every download, in one of four variants.
//
// Values the controller reads as numbers are big-endian; the USB
// descriptors are little-endian as USB defines them; the signature is
// little-endian. Bytes the builder does not write keep what they held (the
// run driver zeroes the table when a job starts); bytes 8..11 are the check
// word the low-level format puts in (config_check_word.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/port_record.h"

namespace viduza::production {

enum class ConfigTableVariant {
  // While the flash is identified and scanned: one zone of all good sectors,
  // no protections.
  Scan,
  // Stored and sent by the low-level format: every zone, every protection.
  Final,
  // After the low-level format, so that files can be copied: write
  // protection left off.
  Copy,
  // As Copy, with zone 0 presented as a removable disk, before files are
  // copied to zone 1.
  CopyZone1,
};

// What the builder takes from the window and the settings image rather than
// from the port's record. The station fills it when a job starts.
struct ConfigTableInputs {
  // The revision byte of the controller of the last arriving disk.
  std::uint8_t controllerRevision = 0xFF;
  // The product revision text of the last arriving disk ("2.0", "2.1", ...).
  std::string productRevision;
  // The ReplaceBlocks edit (decimal; empty = 0).
  std::string replaceBlocks;
  // Item indexes of the LedStatus and WorkLed lists.
  std::uint8_t ledStatus = 0;
  std::uint8_t workLed = 0;
  // Zone0ImageSectors as the settings image holds it now.
  std::uint32_t zone0ImageSectors = 0;
  // The port the record belongs to (0..17): the last character of an
  // automatic serial number in the USB serial string.
  int portNumber = 0;
};

// Fills record.configTable and the zone fields of the record (zoneSectors,
// zoneAltSectors, privateZoneSectors, zoneFallback) and sectorsPerPage, and
// sets bit 6 of byte 55 of record.flashType by doubleChannel. `testMode`
// goes with the test scan level. Reads productConfig, flashType,
// doubleChannel, dieDoubled, goodBlocks, serialText and sysInfoExtra. No I/O.
// Returns 0.
int BuildConfigTable(ports::TPortRecord& record, ConfigTableVariant variant, bool testMode,
                     const ConfigTableInputs& inputs);

// The ReplaceBlocks text as a number: decimal digits with optional blanks
// around them and an optional sign; anything else, and the empty text, is 0.
std::int32_t ReplaceBlocksValue(std::string_view text);

// Table offsets that other phases read back.
namespace config_table {
// Flags A: bit 0 16-bit bus, bit 1 channel, bit 3 replacement, bit 6 double channel.
inline constexpr std::size_t kFlags = 12;
inline constexpr std::size_t kFlagsB = 13;          // bit 1 die doubled, bit 2 8-sector double channel
inline constexpr std::size_t kPagesPerBlock = 14;   // 16-bit
inline constexpr std::size_t kSectorsPerBlock = 16; // 16-bit
inline constexpr std::size_t kSectorsPerPage = 18;
inline constexpr std::size_t kLog2SectorsPerBlock = 19;
inline constexpr std::size_t kNorAddress = 22;      // 32-bit
inline constexpr std::size_t kChannelMode = 31;
inline constexpr std::size_t kChannelWidth = 32;
inline constexpr std::size_t kEccMode = 41;
inline constexpr std::size_t kReplacement = 42;     // 3 bytes
inline constexpr std::size_t kFlashKind = 47;       // 2 = NOR
inline constexpr std::size_t kDieFlags = 48;
inline constexpr std::size_t kZoneShift = 49;
inline constexpr std::size_t kZoneCount = 53;
inline constexpr std::size_t kZoneOrder = 55;       // 2 bytes
inline constexpr std::size_t kZoneFlags = 58;
inline constexpr std::size_t kZoneDiskTypes = 62;   // 3 bytes
inline constexpr std::size_t kZone1Start = 66;
inline constexpr std::size_t kZone2Start = 70;
inline constexpr std::size_t kZonesEnd = 74;
inline constexpr std::size_t kZoneSizes = 78;       // 3 x 32-bit
inline constexpr std::size_t kPrivateZoneSize = 90;
inline constexpr std::size_t kCdRom = 94;
inline constexpr std::size_t kFatSectors = 98;      // 3 x 16-bit
inline constexpr std::size_t kProtection = 106;     // 3 bytes, one per zone
inline constexpr std::size_t kSysInfo = 114;        // 32 bytes from the flash type's byte 96
inline constexpr std::size_t kRomCodeSectors = 122;
inline constexpr std::size_t kJumpBits = 124;       // 3 bytes
inline constexpr std::size_t kLedStatus = 128;
inline constexpr std::size_t kWorkLed = 129;
inline constexpr std::size_t kRunOptionsB = 139;
inline constexpr std::size_t kControllerRevision = 143;
inline constexpr std::size_t kSysInfoExtra = 146;   // 20 bytes
inline constexpr std::size_t kHighSpeedDescriptor = 166;
inline constexpr std::size_t kFullSpeedDescriptor = 202;
inline constexpr std::size_t kSerialAscii = 220;    // 16 bytes
inline constexpr std::size_t kLanguageString = 238;
inline constexpr std::size_t kVendorString = 274;
inline constexpr std::size_t kProductString = 310;
inline constexpr std::size_t kSerialString = 346;
inline constexpr std::size_t kInquiry = 382;        // 36 bytes and a NUL
inline constexpr std::size_t kSignature = 508;

inline constexpr std::uint8_t kNorFlash = 2;
inline constexpr std::uint32_t kSignatureValue = 0x20070716U;
}  // namespace config_table

// The USB serial number that the record's configuration table gives the
// disk (its string descriptor of 16-bit characters, read as ASCII).
std::string UsbSerialOf(const ports::TPortRecord& record);

// ROM code sectors per download: 8 for NOR flash (table byte 47 = 2), else 6.
std::uint8_t RomCodeSectors(const ports::TPortRecord& record);

}  // namespace viduza::production
