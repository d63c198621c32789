/*
 * Builds the port's configuration table in place in record.configTable, mostly by copying flash
 * type bytes and then overwriting or OR-ing single fields, so the order of the steps decides which
 * value wins. BuildConfigTable writes geometry, channel mode, flags, ECC and LED bytes, then
 * passes the per-block sector count to WriteZones and finishes with WriteIdentity.
 * WriteChannelMode may double record.sectorsPerPage, and every later block-size value uses the
 * doubled count.
 */
#include "production/config_table.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "shared/byte_order.h"
#include "production/config_table_parts.h"
#include "settings/flash_type.h"
#include "settings/product_config.h"
#include "settings/product_config_rules.h"

namespace viduza::production {

using namespace config_table;
using config_table_parts::BitOf;
using config_table_parts::PutBit;
using config_table_parts::Table;

namespace {

// Flash type bytes 55..95 go to table bytes 12..52, bytes 96..127 to
// 114..145.
constexpr std::size_t kFlashConfigFirst = 55;
// The 41 bytes end at table byte 52, so kFlashKind (47) comes from flash type byte 90.
constexpr std::size_t kFlashConfigCount = 41;
constexpr std::size_t kSysInfoFirst = 96;
constexpr std::size_t kSysInfoCount = 32;

constexpr std::array<std::uint8_t, 4> kPatternA{0x5A, 0xA5, 0x5A, 0xA5};
constexpr std::array<std::uint8_t, 4> kPatternB{0x5A, 0x5A, 0x5A, 0x5A};

// Number of halvings until the value is below 2.
std::uint8_t HalvingsBelowTwo(std::uint32_t value) {
  // Floor of log2: 512 gives 9, 96 gives 6, and 0 or 1 give 0.
  std::uint8_t count = 0;
  while (value >= 2) {
    value /= 2;
    ++count;
  }
  return count;
}

void WriteChannelMode(ports::TPortRecord& record, Table table, std::uint8_t flashSectorsPerPage) {
  if (record.doubleChannel != 0) {
    table[kChannelMode] = 3;
    PutBit(table, kFlags, 1, true);
    table[kChannelWidth] = 8;
    // Expects record.sectorsPerPage to still hold the flash value; with 4 sectors per page the
    // record gets 8, and BuildConfigTable's block size later uses that.
    if (flashSectorsPerPage <= 4) record.sectorsPerPage = static_cast<std::uint8_t>(record.sectorsPerPage * 2);
    if (flashSectorsPerPage == 8) {
      PutBit(table, kFlagsB, 2, true);
      PutBit(table, kFlags, 1, false);
    }
    // Only double channel overwrites byte 18; the other modes keep what flash type byte 61 brought
    // in.
    table[kSectorsPerPage] = record.sectorsPerPage;
  } else if (BitOf(table, kFlags, 0)) {  // 16-bit flash bus
    table[kChannelMode] = 17;
    PutBit(table, kFlags, 1, true);
    table[kChannelWidth] = 4;
  } else {
    table[kChannelMode] = 1;
    PutBit(table, kFlags, 1, false);
    table[kChannelWidth] = 4;
  }
}

}  // namespace

std::int32_t ReplaceBlocksValue(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text.remove_prefix(first);
  text.remove_suffix(text.size() - (text.find_last_not_of(' ') + 1));
  // std::from_chars takes a leading '-' but not '+', so the plus is stripped here: " +12 " gives
  // 12, while "12a" gives 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

std::uint8_t RomCodeSectors(const ports::TPortRecord& record) {
  return record.configTable[kFlashKind] == kNorFlash ? 8 : 6;
}

std::string UsbSerialOf(const ports::TPortRecord& record) {
  const auto& table = record.configTable;
  // Byte 346 is the descriptor length, capped at the 36 bytes before the INQUIRY data at 382.
  const std::size_t length = std::min<std::size_t>(table[kSerialString], 36);
  std::string serial;
  // Characters sit at even offsets from 348; a length of 34 reads 16 of them, 348 through 378, and
  // a NUL stops it early.
  for (std::size_t i = kSerialString + 2; i + 1 < kSerialString + length; i += 2) {
    if (table[i] == 0) break;
    serial += static_cast<char>(table[i]);
  }
  return serial;
}

int BuildConfigTable(ports::TPortRecord& record, ConfigTableVariant variant, bool testMode,
                     const ConfigTableInputs& inputs) {
  const bool scan = variant == ConfigTableVariant::Scan;
  Table table(record.configTable);
  const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
  const settings::TConstProductConfig config(record.productConfig);
  const std::uint8_t flashSectorsPerPage = flash.SectorPerPage();

  // Geometry and the controller's flash configuration from the flash type.
  record.sectorsPerPage = flashSectorsPerPage;
  // Bit 6 of flags A tells the controller it runs double channel.
  std::uint8_t& flagsA = record.flashType[kFlashConfigFirst];
  // Changing flash type byte 55 before the copy below lands bit 6 in table byte 12; the record's
  // flash type keeps the change.
  flagsA = static_cast<std::uint8_t>(record.doubleChannel != 0 ? (flagsA | 0x40U) : (flagsA & ~0x40U));
  std::copy_n(record.flashType.begin() + kFlashConfigFirst, kFlashConfigCount, table.begin() + kFlags);
  std::copy_n(record.flashType.begin() + kSysInfoFirst, kSysInfoCount, table.begin() + kSysInfo);
  std::copy(record.sysInfoExtra.begin(), record.sysInfoExtra.end(), table.begin() + kSysInfoExtra);

  // Replacement blocks.
  const bool replacement = !scan && ReplaceBlocksValue(inputs.replaceBlocks) != 0;
  PutBit(table, kFlags, 3, replacement);
  std::fill_n(table.begin() + kReplacement, 3, static_cast<std::uint8_t>(replacement ? 1 : 0));

  WriteChannelMode(record, table, flashSectorsPerPage);

  PutBit(table, kFlagsB, 1, record.dieDoubled != 0);
  // The copy above filled bytes 124..126 from flash type bytes 106..108; OR only adds bits to
  // them.
  table[kJumpBits] = static_cast<std::uint8_t>(table[kJumpBits] | 0x23U);          // items 0, 1, 5
  table[kJumpBits + 1] = static_cast<std::uint8_t>(table[kJumpBits + 1] | 0x40U);  // item 14
  if (flashSectorsPerPage == 8) {
    table[kJumpBits + 1] = static_cast<std::uint8_t>(table[kJumpBits + 1] | 0x0CU);  // items 10, 11
  }
  table[kJumpBits + 2] = static_cast<std::uint8_t>(table[kJumpBits + 2] | 0x0BU);  // items 16, 17, 19
  PutBit(table, kDieFlags, 2, record.dieDoubled != 0 && record.doubleChannel == 0);

  const std::uint16_t pagesPerBlock = flash.PagePerBlock();
  // Uses the count after WriteChannelMode: 128 pages at 4 sectors in double channel give 1024
  // sectors per block and byte 19 = 10.
  const std::uint32_t sectorsPerBlock = std::uint32_t{pagesPerBlock} * record.sectorsPerPage;
  SetU16Be(table, kPagesPerBlock, pagesPerBlock);
  SetU16Be(table, kSectorsPerBlock, static_cast<std::uint16_t>(sectorsPerBlock));
  table[kLog2SectorsPerBlock] = HalvingsBelowTwo(sectorsPerBlock);
  SetU32Le(table, kSignature, kSignatureValue);

  if (scan) {
    table[kEccMode] = config.EccOpen();
  } else {
    table[kControllerRevision] = inputs.controllerRevision;
    table[kEccMode] = 5;
  }

  std::copy(kPatternA.begin(), kPatternA.end(), table.begin());
  std::copy(kPatternB.begin(), kPatternB.end(), table.begin() + 4);
  table[kLedStatus] = settings::LedStatusByte(inputs.ledStatus);
  table[kWorkLed] = settings::WorkLedByte(inputs.workLed);
  table[kRomCodeSectors] = RomCodeSectors(record);
  std::fill_n(table.begin() + 95, 3, std::uint8_t{0});
  table[54] = 0;
  table[57] = 3;
  // Clears bit 2 of bytes 106..109, the did-not-fit flag WriteZones sets, so a flag from an
  // earlier build does not remain.
  for (std::size_t offset = kProtection; offset <= kProtection + 3; ++offset) PutBit(table, offset, 2, false);

  std::int64_t zoneSectorsPerBlock = sectorsPerBlock;
  if (table[kFlashKind] == kNorFlash) {
    // Byte-swaps the 32-bit NOR address copied from flash type bytes 65..68; ECC 0 overrides the
    // value set above.
    std::reverse(table.begin() + kNorAddress, table.begin() + kNorAddress + 4);
    table[kEccMode] = 0;
    // NOR blocks lose 2 sectors, 8 on two-chip-enable (M18) parts.
    zoneSectorsPerBlock -= BitOf(table, kFlagsB, 0) ? 8 : 2;
  }

  // With 256 sectors per block the zones are counted in 254, or 248 when flags B bit 0 is set; a
  // negative result is passed as 0.
  config_table_parts::WriteZones(record, variant, testMode, inputs, std::max<std::int64_t>(zoneSectorsPerBlock, 0));
  config_table_parts::WriteIdentity(record, inputs);
  return 0;
}

}  // namespace viduza::production
