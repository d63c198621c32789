// The configuration table of each variant, byte for byte, for one disk: two
// zones (a fixed, write-protected zone 0 of 60 % and a fixed, read-protected
// zone 1 of 40 %), a private zone, a position of the system information,
// LED choices and identity texts. Every field is named by its offset as a
// number; every byte not named must be zero.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "production/config_table.h"
#include "production/port_fixture.h"

namespace viduza::production {
namespace {

using testing::PortFixture;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::size_t, Bytes>;

Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

Bytes Be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A USB string descriptor of `text` (UTF-16LE).
Bytes StringDescriptor(const std::string& text) {
  Bytes out{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (const char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// 1,000 good blocks of 64 pages of 4 sectors: 256,000 sectors; the private
// zone takes 1,000 + 2, leaving Q = 254,998. Zone 0: 60 % of Q = 152,998,
// rounded down to 152,992; zone 1: 40 % of Q = 101,999, rounded down to
// 101,992; zone 2: none.
PortFixture GoldenPort() {
  PortFixture f;
  f.flash.SetReadSpeed(0x33);        // flash type byte 78
  f.flash.SetbFc_CYL2(0x11);         // flash type byte 80
  f.flash.SetSysInfoPage(0x123);     // page 291 = block 4, page 35
  f.flash.SetSysInfoBlock(4);
  f.flash.SetSysInfoSector(35 * 4);
  f.flash.SetMapSectorOffset(8);
  f.flash.SetbSofErrNum(5);          // flash type byte 123
  for (std::uint8_t i = 0; i < 20; ++i) f.record.sysInfoExtra[i] = static_cast<std::uint8_t>(i + 1);
  f.config.SetEccOpen(3);
  f.config.SetZoneCount(2);
  f.config.SetZone0Percent(60);
  f.config.SetZone0DiskType(settings::kDiskTypeFixed);
  f.config.SetZone0WriteProtect(1);
  f.config.SetZone1Percent(40);
  f.config.SetZone1DiskType(settings::kDiskTypeFixed);
  f.config.SetZone1ReadProtect(1);
  f.config.SetpZoneFixSize(1000);
  EXPECT_TRUE(f.config.SetVendorCode("0x1234"));
  EXPECT_TRUE(f.config.SetProductCode("0x5678"));
  EXPECT_TRUE(f.config.SetVendorInfo("VENDOR"));
  EXPECT_TRUE(f.config.SetProductInfo("PRODUCT"));
  f.config.SetSerialMode(settings::kSerialModeFix);
  f.SetSerial("SERIAL0123456789");
  f.inputs.controllerRevision = 7;
  f.inputs.productRevision = "2.10";
  f.inputs.ledStatus = 1;
  f.inputs.workLed = 2;
  f.inputs.portNumber = 3;
  return f;
}

// What every variant holds.
Fields CommonFields() {
  Fields f;
  f[0] = {0x5A, 0xA5, 0x5A, 0xA5};
  f[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  f[14] = Be16(64);   // pages per block
  f[16] = Be16(256);  // sectors per block
  f[18] = {4};        // sectors per page, as the flash type holds it
  f[19] = {8};        // log2 of 256
  f[31] = {1};        // single channel
  f[32] = {4};
  f[35] = {0x33};     // flash type byte 78
  f[37] = {0x11};     // flash type byte 80
  f[55] = {1};        // zone order
  f[57] = {3};
  f[90] = Be32(1002);           // private zone + its header
  f[98] = Be16(409);   // FAT structures of zone 0 (152,992 sectors)
  f[100] = Be16(305);  // and of zone 1 (101,992 sectors)
  f[102] = Be16(0);    // and of no zone 2
  f[114] = Be32(0x123);         // SysInfoPage
  f[118] = Be16(4);             // SysInfoBlock
  f[120] = Be16(140);           // SysInfoSector
  f[122] = {6};                 // NAND code sectors
  f[123] = {8};                 // MapSectorOffset
  f[124] = {0x23, 0x40, 0x0B};  // jump bits
  f[128] = {0x00};              // LedStatus item 1
  f[129] = {0x51};              // WorkLed item 2
  f[141] = {5};                 // flash type byte 123
  Bytes extra;
  for (std::uint8_t i = 1; i <= 20; ++i) extra.push_back(i);
  f[146] = extra;
  f[166] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 0, 1, 2, 3, 1};
  f[202] = {18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 0, 1, 2, 3, 1};
  f[220] = Text("SERIAL0123456789");
  f[238] = {4, 3, 0x09, 0x04};
  f[274] = StringDescriptor("VENDOR  ");
  f[310] = StringDescriptor("PRODUCT         ");
  f[346] = StringDescriptor("SERIAL0123456789");
  Bytes inquiry{0x00, 0x00, 2, 2, 31, 0, 0, 0};  // zone 0 fixed
  const Bytes texts = Text("VENDOR  PRODUCT         2.10");
  inquiry.insert(inquiry.end(), texts.begin(), texts.end());
  inquiry.push_back(0);
  f[382] = inquiry;
  f[508] = {0x16, 0x07, 0x07, 0x20};
  return f;
}

// The zones as the variants other than the scan table present them.
Fields ZoneFields(Fields f) {
  f[41] = {5};
  f[53] = {1};  // two zones
  f[56] = {2};
  f[58] = {0x01};  // zone 0 is no CD-ROM
  f[62] = {0x00, 0x00, 0x00};  // disk types of zones 0, 1, 2
  f[66] = Be32(152992);        // zone 1 start
  f[70] = Be32(254984);        // zone 2 start
  f[74] = Be32(254984);        // end
  f[78] = Be32(152992);
  f[82] = Be32(101992);
  f[86] = Be32(0);
  f[107] = {0x01};  // zone 1 read-protected
  f[143] = {7};     // controller revision
  return f;
}

void ExpectTable(const PortFixture& port, const Fields& fields) {
  std::array<std::uint8_t, 512> expected{};
  for (const auto& [offset, bytes] : fields) {
    ASSERT_LE(offset + bytes.size(), expected.size());
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(port.record.configTable[i], expected[i]) << "byte " << i;
  }
}

TEST(ConfigTableGolden, ScanTable) {
  PortFixture f = GoldenPort();
  f.Build(ConfigTableVariant::Scan);
  Fields fields = CommonFields();
  fields[41] = {3};                  // EccOpen item
  fields[56] = {0xFF};
  fields[62] = {0x80, 0x80, 0x80};   // one removable zone of all good sectors
  for (const std::size_t at : {std::size_t{78}, std::size_t{82}, std::size_t{86}}) fields[at] = Be32(256000);
  ExpectTable(f, fields);
}

TEST(ConfigTableGolden, FinalTable) {
  PortFixture f = GoldenPort();
  f.Build(ConfigTableVariant::Final);
  Fields fields = ZoneFields(CommonFields());
  fields[106] = {0x02};  // zone 0 write-protected
  ExpectTable(f, fields);
}

TEST(ConfigTableGolden, CopyTable) {
  PortFixture f = GoldenPort();
  f.Build(ConfigTableVariant::Copy);
  ExpectTable(f, ZoneFields(CommonFields()));  // no write protection
}

TEST(ConfigTableGolden, CopyTableForZone1) {
  PortFixture f = GoldenPort();
  f.Build(ConfigTableVariant::CopyZone1);
  Fields fields = ZoneFields(CommonFields());
  fields[62] = {0x80, 0x00, 0x00};  // zone 0 presented as a removable disk
  ExpectTable(f, fields);
}

}  // namespace
}  // namespace viduza::production
