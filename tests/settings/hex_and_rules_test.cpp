// Reading rules of hexadecimal texts, USB IDs, LED settings and zone 0's
// inquiry type.

#include <gtest/gtest.h>

#include <string>

#include "settings/parse_hex_text.h"
#include "settings/product_config_rules.h"
#include "settings/settings_image.h"

namespace viduza::settings {
namespace {

TEST(ParseHexText, Cases) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"1f", 31},
      {"0X1F", 31},
      {"0x1f", 31},
      {"", 0},
      {"0x", 0},
      {"0", 0},
      {"12G", kParseHexFailed},
      {"G", kParseHexFailed},
      {"x1f", kParseHexFailed},
      {" 1f", kParseHexFailed},
      {"0x0x1", kParseHexFailed},
      {"-1", kParseHexFailed},
      {"123456789", 0x23456789},  // digits beyond the eighth push the leading ones out
      {"deadBEEF", 0xDEADBEEF},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHexText(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseHexText, FailureIsToldFromAllOnes) {
  EXPECT_EQ(TryParseHexText("FFFFFFFF"), 0xFFFFFFFFU);
  EXPECT_FALSE(TryParseHexText("FFFFFFFZ").has_value());
}

TEST(UsbIds, VendorAndProductCodeAreHex) {
  TSettingsImage image;
  auto pc = image.ProductConfig();
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"0x1234", 0x1234}, {"0XABCD", 0xABCD}, {"abcd", 0xABCD}, {"0x", 0},
               {"", 0},            {"0x12 4", -1},     {"0x-1", -1},     {"0x12g4", -1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(pc.SetVendorCode(c.text));
    ASSERT_TRUE(pc.SetProductCode(c.text));
    EXPECT_EQ(VendorCodeValue(pc), c.value) << c.text;
    EXPECT_EQ(ProductCodeValue(pc), c.value) << c.text;
  }
  // Each field holds six characters: a seventh would run into the next one.
  EXPECT_FALSE(pc.SetVendorCode("0x12345"));
}

TEST(LedTables, ValuesAndOutOfRangeIndexes) {
  EXPECT_EQ(LedStatusByte(0), 0x20);
  EXPECT_EQ(LedStatusByte(1), 0x00);
  const std::uint8_t rates[] = {236, 118, 81, 59, 48, 36};
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(WorkLedByte(i), rates[i]) << int{i};
  // A damaged file may hold anything: such values read as item 0.
  for (const int bad : {2, 0x80, 0xFF}) EXPECT_EQ(LedStatusByte(static_cast<std::uint8_t>(bad)), 0x20) << bad;
  for (const int bad : {6, 7, 0xFF}) EXPECT_EQ(WorkLedByte(static_cast<std::uint8_t>(bad)), 236) << bad;
}

TEST(InquiryType, FromZone0DiskType) {
  EXPECT_EQ(InquiryTypeOf(kDiskTypeFixed).peripheralType, 0);
  EXPECT_EQ(InquiryTypeOf(kDiskTypeFixed).removable, 0);
  EXPECT_EQ(InquiryTypeOf(kDiskTypeRemovable).peripheralType, 0);
  EXPECT_EQ(InquiryTypeOf(kDiskTypeRemovable).removable, 0x80);
  EXPECT_EQ(InquiryTypeOf(kDiskTypeCdRom).peripheralType, 5);
  EXPECT_EQ(InquiryTypeOf(kDiskTypeCdRom).removable, 0x80);
}

}  // namespace
}  // namespace viduza::settings
