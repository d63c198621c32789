// The configuration table: geometry and channel mode, the flash type's
// bytes, NOR flash, protections and disk types per variant, zone count and
// order, and the identity (USB descriptors, serial, INQUIRY).

#include "production/config_table.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "production/config_check_word.h"
#include "production/port_fixture.h"

namespace viduza::production {
namespace {

using namespace config_table;
using testing::kAllVariants;
using testing::PortFixture;
using testing::VariantName;
using V = ConfigTableVariant;

// Builds the port's configuration table through PortFixture and checks its bytes against values
// worked out by hand. Each test sets up the fixture's record, flash type, configuration and
// inputs, then calls Build with a variant. It reads the result back with At, Bit, Be16, Be32 and
// Bytes, or looks at fields of the record that the build also fills. Several tests rebuild one
// fixture, so a later build must overwrite what an earlier one wrote. The last test checks
// ConfigTableCheckWord and SetConfigTableCheckWord on a bare array.
TEST(ConfigTableGeometry, ChannelModes) {
  struct Case {
    const char* name;
    bool doubleChannel;
    bool bus16;
    std::uint8_t flashSpp;
    std::uint8_t sectorsPerPage;  // as driven
    std::uint8_t mode;            // byte 31
    std::uint8_t width;           // byte 32
    std::uint8_t byte18;
    bool channelBit;      // byte 12 bit 1
    bool eightSectorBit;  // byte 13 bit 2
  };
  // A double channel doubles the driven sectors per page, 2 to 4 and 4 to 8, but 8-sector pages
  // stay at 8 and set the eight-sector bit instead of the channel bit; a 16-bit bus gives mode 17
  // with width 4.
  const Case cases[] = {
      {"double channel, 4-sector pages", true, false, 4, 8, 3, 8, 8, true, false},
      {"double channel, 2-sector pages", true, false, 2, 4, 3, 8, 4, true, false},
      {"double channel, 8-sector pages", true, false, 8, 8, 3, 8, 8, false, true},
      {"16-bit bus", false, true, 4, 4, 17, 4, 4, true, false},
      {"single channel", false, false, 4, 4, 1, 4, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fixture, so no bit left by an earlier case's build can satisfy an
    // expectation.
    PortFixture f;
    f.record.doubleChannel = c.doubleChannel ? 1 : 0;
    f.flash.SetFlash_16Bit(c.bus16);
    f.flash.SetSectorPerPage(c.flashSpp);
    f.Build(V::Final);
    EXPECT_EQ(f.record.sectorsPerPage, c.sectorsPerPage);
    EXPECT_EQ(f.At(kChannelMode), c.mode);
    EXPECT_EQ(f.At(kChannelWidth), c.width);
    EXPECT_EQ(f.At(kSectorsPerPage), c.byte18);
    EXPECT_EQ(f.Bit(kFlags, 1), c.channelBit);
    EXPECT_EQ(f.Bit(kFlagsB, 2), c.eightSectorBit);
    // Bit 6 of flags A: set in the port's flash type copy, then copied.
    EXPECT_EQ(f.Bit(kFlags, 6), c.doubleChannel);
    // The builder also changes the record's own flash type byte 55, not only the table, so this
    // check reads the record directly.
    EXPECT_EQ((f.record.flashType[55] >> 6 & 1U) != 0, c.doubleChannel);
    // Sectors per block follow the driven page size: the fixture's 64 pages times 8 give 512 in
    // the first case, and times 4 give 256 for a single channel.
    EXPECT_EQ(f.Be16(kSectorsPerBlock), 64 * c.sectorsPerPage);
  }
}

TEST(ConfigTableGeometry, BlockSizeFields) {
  PortFixture f;  // 64 pages of 4 sectors
  f.Build(V::Scan);
  // Pages per block 64 appear as 0x0040, followed by sectors per block 64 x 4 = 256 as 0x0100,
  // high byte first in both; log2 of 256 is 8.
  EXPECT_EQ(f.Bytes(kPagesPerBlock, 4), (std::vector<std::uint8_t>{0x00, 0x40, 0x01, 0x00}));
  EXPECT_EQ(f.At(kLog2SectorsPerBlock), 8);

  // The same fixture is rebuilt: 128 x 8 = 1,024 sectors with log2 10, which must replace the
  // earlier values.
  f.flash.SetPagePerBlock(128);
  f.flash.SetSectorPerPage(8);
  f.Build(V::Scan);
  EXPECT_EQ(f.Be16(kSectorsPerBlock), 1024);
  EXPECT_EQ(f.At(kLog2SectorsPerBlock), 10);

  f.flash.SetPagePerBlock(0);  // an empty record: no block, no division
  f.Build(V::Final);
  EXPECT_EQ(f.Be16(kSectorsPerBlock), 0);
  EXPECT_EQ(f.At(kLog2SectorsPerBlock), 0);
  // With no pages in a block, every zone size is zero as well.
  EXPECT_EQ(f.record.zoneSectors, (std::array<std::uint32_t, 3>{0, 0, 0}));
}

// Every byte of flash type 55..95 and 96..127 travels into the table unless
// the builder owns it; sysInfoExtra follows at 146.
TEST(ConfigTableGeometry, FlashTypeBytesAreCopied) {
  PortFixture f;
  // Each flash type byte holds its own index, so the value of a table byte names the flash byte it
  // came from.
  for (std::size_t i = 55; i < 128; ++i) f.record.flashType[i] = static_cast<std::uint8_t>(i);
  std::iota(f.record.sysInfoExtra.begin(), f.record.sysInfoExtra.end(), std::uint8_t{0xA0});
  f.flash.SetFlashType(0);
  f.flash.SetPagePerBlock(64);
  f.flash.SetSectorPerPage(4);
  f.Build(V::Final);
  // Table bytes 20..52 come from flash bytes 63..95, 43 higher: table byte 20 must hold 63. Only a
  // sample of positions is checked.
  for (std::size_t t : std::vector<std::size_t>{20, 21, 23, 27, 33, 40, 45, 46, 50, 52}) {
    EXPECT_EQ(f.At(t), t + 43) << "table byte " << t;
  }
  // Table bytes 114..145 come from flash bytes 96..127, 18 lower: table byte 114 must hold 96.
  for (std::size_t t : std::vector<std::size_t>{114, 117, 118, 120, 123, 130, 138, 140, 142, 145}) {
    EXPECT_EQ(f.At(t), t - 18) << "table byte " << t;
  }
  // The flash kind follows SetFlashType(0) and not flash byte 63, which would give 63 here.
  EXPECT_EQ(f.At(kFlashKind), 0);
  EXPECT_EQ(f.At(kZoneShift), 92);
  // iota gave sysInfoExtra byte i the value 0xA0 + i, so the first 20 must appear in order from
  // kSysInfoExtra.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(f.At(kSysInfoExtra + i), 0xA0 + i);
}

// Jump bits: the fixed items (0, 1, 5, 14, 16, 17, 19; 10 and 11 for 8-sector
// pages) on top of the record's own.
TEST(ConfigTableGeometry, JumpBits) {
  PortFixture f;
  // One bit per item in a 24-bit mask, lowest item in bit 0 of the first byte.
  f.flash.SetJumpBits(0x800180);  // items 7, 8 and 23
  f.Build(V::Scan);
  // Byte 0: fixed items 0, 1 and 5 give 0x23, and item 7 makes it 0xA3. Byte 1: item 8 and fixed
  // item 14 give 0x41. Byte 2: fixed items 16, 17 and 19 give 0x0B, and item 23 makes it 0x8B.
  EXPECT_EQ(f.Bytes(kJumpBits, 3), (std::vector<std::uint8_t>{0xA3, 0x41, 0x8B}));
  f.flash.SetSectorPerPage(8);
  f.Build(V::Scan);
  // 8-sector pages add items 10 and 11, bits 2 and 3 of byte 1: 0x41 | 0x0C = 0x4D.
  EXPECT_EQ(f.Bytes(kJumpBits, 3), (std::vector<std::uint8_t>{0xA3, 0x4D, 0x8B}));
}

TEST(ConfigTableGeometry, FixedBytesAndWhatIsKept) {
  PortFixture f;
  // Filling with 0xEE shows which bytes the build writes and which it leaves as they were.
  f.record.configTable.fill(0xEE);
  f.config.SetEccOpen(3);
  f.inputs.controllerRevision = 0x42;
  f.flash.Bytes()[125] = 0x77;  // table byte 143 in the scan table
  f.Build(V::Scan);
  EXPECT_EQ(f.Bytes(0, 8), (std::vector<std::uint8_t>{0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(f.Bytes(8, 4), (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));  // the check word stays
  EXPECT_EQ(f.Bytes(kSignature, 4), (std::vector<std::uint8_t>{0x16, 0x07, 0x07, 0x20}));
  EXPECT_EQ(f.At(54), 0);
  EXPECT_EQ(f.At(57), 3);
  EXPECT_EQ(f.Bytes(95, 3), (std::vector<std::uint8_t>{0, 0, 0}));
  // Byte 109 keeps its earlier bits except bit 2, which the build clears: 0xEE & ~0x04 = 0xEA.
  EXPECT_EQ(f.At(109), 0xEE & ~0x04);
  EXPECT_EQ(f.At(kRomCodeSectors), 6);
  // In the scan table the ECC byte follows SetEccOpen(3), and the revision comes from flash byte
  // 125 rather than from the inputs' controllerRevision.
  EXPECT_EQ(f.At(kEccMode), 3);
  EXPECT_EQ(f.At(kControllerRevision), 0x77);
  EXPECT_EQ(f.At(184), 0xEE);                // between the two device descriptors
  EXPECT_EQ(f.Be32(kZonesEnd), 0xEEEEEEEE);  // not written in the scan table

  // Rebuilding the same fixture as the copy table changes both: the ECC byte becomes 5 and the
  // revision comes from the inputs.
  f.Build(V::Copy);
  EXPECT_EQ(f.At(kEccMode), 5);
  EXPECT_EQ(f.At(kControllerRevision), 0x42);
}

TEST(ConfigTableGeometry, DieDoubledAndReplacementBlocks) {
  struct Case {
    const char* name;
    bool dieDoubled;
    bool doubleChannel;
    V variant;
    const char* replaceBlocks;
    bool byte13bit1, byte48bit2, replacement;
  };
  // The replacement text counts only when it parses as a number above zero once blanks are
  // trimmed: "2" and " 3 " do, while "", "0" and "2x" do not. The scan table ignores the text.
  const Case cases[] = {
      {"die doubled, single channel", true, false, V::Final, "", true, true, false},
      {"die doubled, double channel", true, true, V::Final, "0", true, false, false},
      {"replacement blocks", false, false, V::Copy, "2", false, false, true},
      {"replacement text with blanks", false, false, V::Final, " 3 ", false, false, true},
      {"replacement text not a number", false, false, V::Final, "2x", false, false, false},
      {"scan table never replaces", false, false, V::Scan, "2", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortFixture f;
    // Flags B and the I/O bits start as all ones, so each false expectation shows that the build
    // clears the bit instead of keeping the flash type's.
    f.record.flashType[56] = 0xFF;  // flags B
    f.record.flashType[91] = 0xFF;  // I/O bits
    f.record.flashType[55] = 0x08;  // bWRE_CARE, replaced by the replacement flag
    f.record.dieDoubled = c.dieDoubled ? 1 : 0;
    f.record.doubleChannel = c.doubleChannel ? 1 : 0;
    f.inputs.replaceBlocks = c.replaceBlocks;
    f.Build(c.variant);
    EXPECT_EQ(f.Bit(kFlagsB, 1), c.byte13bit1);
    // Byte 48 bit 2 needs die doubling on a single channel; the double channel case leaves it
    // clear.
    EXPECT_EQ(f.Bit(kDieFlags, 2), c.byte48bit2);
    EXPECT_EQ(f.Bit(kFlags, 3), c.replacement);
    const std::uint8_t r = c.replacement ? 1 : 0;
    // All three replacement bytes are 1 when the flag is set and 0 otherwise.
    EXPECT_EQ(f.Bytes(kReplacement, 3), (std::vector<std::uint8_t>{r, r, r}));
  }
}

TEST(ConfigTableNor, NorFlashRules) {
  struct Case {
    const char* name;
    std::uint8_t flashKind;
    bool m18;
    V variant;
    std::uint8_t eccByte, codeSectors;
    std::vector<std::uint8_t> address;  // table 22..25
    std::uint32_t scanSectors;          // all good sectors, bytes 78..81 of the scan table
  };
  // NOR, flash kind 2, sets the ECC byte to 0 and the code to 8 sectors, stores the address high
  // byte first and counts fewer sectors per block. That is 254 of 256, or 248 for M18, so 1,000
  // blocks give 254,000 or 248,000 against 256,000 for NAND.
  const Case cases[] = {
      {"NAND", 0, false, V::Final, 5, 6, {0x11, 0x22, 0x33, 0x44}, 256'000},
      {"NOR", 2, false, V::Final, 0, 8, {0x44, 0x33, 0x22, 0x11}, 254'000},
      {"NOR, scan table", 2, false, V::Scan, 0, 8, {0x44, 0x33, 0x22, 0x11}, 254'000},
      {"M18 NOR", 2, true, V::Scan, 0, 8, {0x44, 0x33, 0x22, 0x11}, 248'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortFixture f;  // 256 sectors per block, 1,000 good blocks
    f.config.SetEccOpen(4);
    f.flash.SetFlashType(c.flashKind);
    f.flash.SetIsM18Nor(c.m18);
    f.flash.SetNorSpecBlkAddr(0x44332211);  // little-endian in the record
    f.Build(c.variant);
    EXPECT_EQ(f.At(kFlashKind), c.flashKind);
    EXPECT_EQ(f.At(kEccMode), c.eccByte);
    EXPECT_EQ(f.At(kRomCodeSectors), c.codeSectors);
    // NAND keeps the record's little-endian order 11 22 33 44; NOR reverses it.
    EXPECT_EQ(f.Bytes(kNorAddress, 4), c.address);
    EXPECT_EQ(f.Be16(kSectorsPerBlock), 256);  // the table keeps the whole block
    // RomCodeSectors reads the same count back from the built record.
    EXPECT_EQ(RomCodeSectors(f.record), c.codeSectors);
    if (c.variant == V::Scan) {
      EXPECT_EQ(f.Be32(kZoneSizes), c.scanSectors);
    }
  }
}

TEST(ConfigTableZones, ProtectionsDiskTypesAndCdRomPerVariant) {
  struct Case {
    V variant;
    std::uint8_t protection;  // bits 0 and 1 of bytes 106..108
    std::vector<std::uint8_t> diskTypes;
    std::uint8_t cdRom;  // byte 94
    bool diskBit;        // byte 58 bit 0
  };
  // The final table keeps both protection bits, the copy variants only bit 0 and the scan table
  // none. Zone 0's CD-ROM type shows as 0x85, with CD-ROM byte 2, only in the final and copy
  // tables; the scan table marks every zone 0x80.
  const Case cases[] = {
      {V::Scan, 0, {0x80, 0x80, 0x80}, 0, false},
      {V::Final, 3, {0x85, 0x00, 0x80}, 2, false},
      {V::Copy, 1, {0x85, 0x00, 0x80}, 2, false},
      {V::CopyZone1, 1, {0x80, 0x00, 0x80}, 0, false},  // byte 58 by zone 0's configured type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VariantName(c.variant));
    PortFixture f;
    f.record.configTable.fill(0xFF);  // a previous build's bits must not survive
    f.config.SetZoneCount(3);
    f.config.SetZone0Percent(50);
    f.config.SetZone1Percent(30);
    f.config.SetZone2Percent(20);
    f.config.SetZone0DiskType(settings::kDiskTypeCdRom);
    f.config.SetZone1DiskType(settings::kDiskTypeFixed);
    f.config.SetZone2DiskType(settings::kDiskTypeRemovable);
    f.config.SetZone0ReadProtect(1);
    f.config.SetZone0WriteProtect(1);
    f.config.SetZone1ReadProtect(1);
    f.config.SetZone1WriteProtect(1);
    f.config.SetZone2ReadProtect(1);
    f.config.SetZone2WriteProtect(1);
    f.Build(c.variant);
    for (std::size_t zone = 0; zone < 3; ++zone) {
      // The mask 0x07 also requires bit 2 to be clear in every variant.
      EXPECT_EQ(f.At(kProtection + zone) & 0x07, c.protection) << "zone " << zone;
    }
    EXPECT_EQ(f.Bytes(kZoneDiskTypes, 3), c.diskTypes);
    EXPECT_EQ(f.At(kCdRom), c.cdRom);
    EXPECT_EQ(f.Bit(kZoneFlags, 0), c.diskBit);
    EXPECT_FALSE(f.Bit(kZoneFlags, 1));
  }
  // Each protection flag reaches only its own zone and bit.
  PortFixture f;
  f.config.SetZone1WriteProtect(1);
  f.config.SetZone2ReadProtect(1);
  f.Build(V::Final);
  // Zone 1's write protection is bit 1, value 2; zone 2's read protection is bit 0, value 1.
  EXPECT_EQ(f.Bytes(kProtection, 3), (std::vector<std::uint8_t>{0, 2, 1}));
}

TEST(ConfigTableZones, ZoneCountAndOrder) {
  struct Case {
    const char* name;
    V variant;
    std::uint8_t zoneCount;
    bool hide1, hide2;
    std::uint8_t byte53, first, second;
  };
  // Byte 53 counts the zones after zone 0 that are shown: 2 with three zones and none hidden, 1
  // with one hidden, and never below 0. Hiding only zone 1 swaps the order to 2, 1, while hiding
  // zone 2 changes nothing because it is already last. The scan table writes 0 and a second entry
  // of 0xFF.
  const Case cases[] = {
      {"three zones", V::Final, 3, false, false, 2, 1, 2},
      {"zone 1 hidden", V::Final, 3, true, false, 1, 2, 1},
      {"zone 2 hidden", V::Final, 3, false, true, 1, 1, 2},
      {"both hidden", V::Copy, 3, true, true, 0, 1, 2},
      {"one zone, zone 1 hidden", V::Final, 1, true, false, 0, 2, 1},
      {"no zones", V::Final, 0, true, true, 0, 1, 2},
      {"scan table", V::Scan, 3, false, false, 0, 1, 0xFF},
      {"scan table, zone 1 hidden", V::Scan, 3, true, false, 0, 2, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortFixture f;
    f.config.SetZoneCount(c.zoneCount);
    f.config.SetZone1Hide(c.hide1 ? 1 : 0);
    f.config.SetZone2Hide(c.hide2 ? 1 : 0);
    f.Build(c.variant);
    EXPECT_EQ(f.At(kZoneCount), c.byte53);
    EXPECT_EQ(f.At(kZoneOrder), c.first);
    EXPECT_EQ(f.At(kZoneOrder + 1), c.second);
  }
}

TEST(ConfigTableZones, TestModeSetsSetErrorOutsideTheScanTable) {
  for (V variant : kAllVariants) {
    for (bool test : {false, true}) {
      SCOPED_TRACE(std::string(VariantName(variant)) + (test ? ", test mode" : ""));
      PortFixture f;
      f.Build(variant, test);
      // Bit 1 of the second run options byte is set only for a test mode build outside the scan
      // table.
      EXPECT_EQ(f.Bit(kRunOptionsB, 1), test && variant != V::Scan);
    }
  }
}

TEST(ConfigTableIdentity, LedBytes) {
  const std::uint8_t workLed[] = {0xEC, 0x76, 0x51, 0x3B, 0x30, 0x24};
  PortFixture f;
  // One fixture is rebuilt for each item, so every build must overwrite the previous LED byte.
  for (std::uint8_t item = 0; item < 6; ++item) {
    f.inputs.workLed = item;
    f.Build(V::Final);
    EXPECT_EQ(f.At(kWorkLed), workLed[item]) << "WorkLed item " << int{item};
  }
  // ledStatus 0 gives 0x20 and 1 gives 0x00.
  f.inputs.ledStatus = 0;
  f.Build(V::Final);
  EXPECT_EQ(f.At(kLedStatus), 0x20);
  f.inputs.ledStatus = 1;
  f.Build(V::Final);
  EXPECT_EQ(f.At(kLedStatus), 0x00);
}

TEST(ConfigTableIdentity, DeviceDescriptors) {
  struct Case {
    const char* vendorCode;
    const char* productCode;
    std::uint8_t vid0, vid1, pid0, pid1;
  };
  // Codes are read as hexadecimal with or without a 0x or 0X prefix and stored low byte first.
  // "0x" and "" give 0, and "0xZZ" gives 0xFFFF.
  const Case cases[] = {
      {"0x1234", "0XABCD", 0x34, 0x12, 0xCD, 0xAB},
      {"1234", "0x", 0x34, 0x12, 0x00, 0x00},
      {"0xZZ", "", 0xFF, 0xFF, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendorCode);
    PortFixture f;
    ASSERT_TRUE(f.config.SetVendorCode(c.vendorCode));
    ASSERT_TRUE(f.config.SetProductCode(c.productCode));
    f.Build(V::Final);
    for (std::size_t at : {kHighSpeedDescriptor, kFullSpeedDescriptor}) {
      // High speed reports USB 2.00 as bcdUSB bytes 00 02, and full speed reports 1.10 as 10 01.
      const std::uint8_t usb = at == kHighSpeedDescriptor ? 0x00 : 0x10;
      const std::uint8_t usbHigh = at == kHighSpeedDescriptor ? 0x02 : 0x01;
      // A standard 18-byte device descriptor: type 1, class, subclass and protocol 0, max packet
      // 64, VID, PID, device release 0, string indices 1, 2 and 3, and one configuration.
      EXPECT_EQ(f.Bytes(at, 18), (std::vector<std::uint8_t>{18, 1, usb, usbHigh, 0, 0, 0, 64, c.vid0, c.vid1, c.pid0,
                                                            c.pid1, 0, 0, 1, 2, 3, 1}));
    }
  }
}

// Turns each char into a UTF-16LE unit by adding a zero high byte.
std::vector<std::uint8_t> Utf16(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (char ch : text) {
    out.push_back(static_cast<std::uint8_t>(ch));
    out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  // The length byte is 2 plus 2 per character and the type is 3, a string descriptor; "Acme    "
  // gives 18 bytes.
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  const auto chars = Utf16(text);
  out.insert(out.end(), chars.begin(), chars.end());
  return out;
}

TEST(ConfigTableIdentity, StringsAndSerial) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    const char* serial;
    int port;
    std::string ascii;   // 16 bytes at 220
    std::string string;  // 16 characters at 348
  };
  using namespace std::string_literals;
  // Auto stores the first 16 characters as ASCII, and the string descriptor replaces its last
  // character with the port number as one digit, 0..9 and then letters: 11 is B, 17 is H, 0 is 0.
  // Fix pads a short text with NUL, and Inc keeps the first 16 characters.
  const Case cases[] = {
      {"Auto, 17 characters, port 11", settings::kSerialModeAuto, "20071116143025123", 11, "2007111614302512",
       "200711161430251B"},
      {"Auto, 16 characters, port 7", settings::kSerialModeAuto, "2007111614302507", 7, "2007111614302507",
       "2007111614302507"},
      {"Auto, port 17", settings::kSerialModeAuto, "2007111614302507", 17, "2007111614302507", "200711161430250H"},
      {"Auto, port 0", settings::kSerialModeAuto, "2007111614302507", 0, "2007111614302507", "2007111614302500"},
      {"Fix, 16 characters", settings::kSerialModeFix, "ABCDEFGHIJKLMNOP", 11, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"Fix, short text padded with NUL", settings::kSerialModeFix, "SN1", 3, "SN1"s + std::string(13, '\0'),
       "SN1"s + std::string(13, '\0')},
      {"Inc, 17 characters", settings::kSerialModeInc, "ABCDEFGHIJ0000001", 4, "ABCDEFGHIJ000000", "ABCDEFGHIJ000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortFixture f;
    // Filling with 0xEE makes the NUL padding of short serials show up as zeros that the build
    // wrote.
    f.record.configTable.fill(0xEE);
    f.config.SetSerialMode(c.mode);
    f.SetSerial(c.serial);
    f.inputs.portNumber = c.port;
    f.Build(V::Final);
    EXPECT_EQ(f.Bytes(kSerialAscii, 16), std::vector<std::uint8_t>(c.ascii.begin(), c.ascii.end()));
    // 34 bytes: the 2-byte header and 16 UTF-16 characters.
    EXPECT_EQ(f.Bytes(kSerialString, 34), StringDescriptor(c.string));
  }

  PortFixture f;
  ASSERT_TRUE(f.config.SetVendorInfo("Acme"));
  ASSERT_TRUE(f.config.SetProductInfo("Flash Disk"));
  f.Build(V::Scan);
  // A language descriptor with the single language ID 0x0409, low byte first.
  EXPECT_EQ(f.Bytes(kLanguageString, 4), (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
  // The vendor text is padded with spaces to 8 characters and the product text to 16.
  EXPECT_EQ(f.Bytes(kVendorString, 18), StringDescriptor("Acme    "));
  EXPECT_EQ(f.Bytes(kProductString, 34), StringDescriptor("Flash Disk      "));
}

TEST(ConfigTableIdentity, Inquiry) {
  struct Case {
    std::uint8_t diskType;
    const char* revisionText;
    std::uint8_t peripheral, removable;
    const char* revision;
  };
  // Fixed and removable disks are peripheral type 0 and CD-ROM is type 5; removable and CD-ROM set
  // the removable bit 0x80. The revision is trimmed and padded with zeros to 4 characters, and an
  // empty text gives 2.00.
  const Case cases[] = {
      {settings::kDiskTypeFixed, "2.0", 0, 0, "2.00"},
      {settings::kDiskTypeRemovable, "2.1", 0, 0x80, "2.10"},
      {settings::kDiskTypeCdRom, "  2.10 ", 5, 0x80, "2.10"},
      {settings::kDiskTypeRemovable, "", 0, 0x80, "2.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revisionText);
    PortFixture f;
    f.record.configTable.fill(0xEE);
    ASSERT_TRUE(f.config.SetVendorInfo("VENDOR"));
    ASSERT_TRUE(f.config.SetProductInfo("PRODUCT"));
    f.config.SetZone0DiskType(c.diskType);
    f.inputs.productRevision = c.revisionText;
    f.Build(V::Copy);
    // Version 2, response format 2 and additional length 31, then three zero bytes, the 8-byte
    // vendor, the 16-byte product, the 4-byte revision and a trailing 0: 37 bytes in all.
    std::vector<std::uint8_t> expected{c.peripheral, c.removable, 2, 2, 31, 0, 0, 0};
    for (char ch : std::string("VENDOR  PRODUCT         ") + c.revision) {
      expected.push_back(static_cast<std::uint8_t>(ch));
    }
    expected.push_back(0);
    EXPECT_EQ(f.Bytes(kInquiry, 37), expected);
  }
}

TEST(ConfigTableCheckWord, XorOfTheOtherWords) {
  std::array<std::uint8_t, ports::kConfigTableSize> table{};
  // The check word covers every 32-bit little-endian word except word 2, bytes 8..11, which is
  // where it is stored.
  table[8] = 0xAA;  // the check word's own place does not count
  EXPECT_EQ(ConfigTableCheckWord(table), 0U);
  table[0] = 0x01;
  table[5] = 0x02;    // word 1, second byte
  table[511] = 0x80;  // word 127, top byte
  table[12] = 0x01;   // word 3 cancels word 0
  // Word 0 = 0x01 and word 3 = 0x01 cancel each other, while word 1 = 0x00000200 and word 127 =
  // 0x80000000 remain, so the XOR is 0x80000200.
  EXPECT_EQ(ConfigTableCheckWord(table), 0x80000200U);
  SetConfigTableCheckWord(table);
  // The word is stored low byte first in bytes 8..11.
  EXPECT_EQ((std::vector<std::uint8_t>{table[8], table[9], table[10], table[11]}),
            (std::vector<std::uint8_t>{0x00, 0x02, 0x00, 0x80}));
  // A stored table XORs to zero over all 128 words.
  std::uint32_t all = 0;
  // Adding the stored word makes the total zero, because it equals the XOR of all the other words.
  for (std::size_t i = 0; i < table.size(); i += 4) all ^= GetU32Le(table, i);
  EXPECT_EQ(all, 0U);
}

}  // namespace
}  // namespace viduza::production
