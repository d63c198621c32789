// The character rules of the settings panel's texts.

#include <gtest/gtest.h>

#include "app/panel/panel_text_rules.h"

namespace viduza::app {
namespace {

TEST(PanelTextRules, UsbIds) {
  // As the cases show, one to four hex digits are taken, with or without a 0x or 0X prefix; "0x"
  // alone, five digits, signs and blanks are refused.
  for (const char* good : {"0x1234", "0XabCD", "0x1", "FFFF", "0"}) EXPECT_TRUE(IsUsbIdText(good)) << good;
  for (const char* bad : {"0x", "", "0x12345", "0x12G4", "0x-1", "x12", "0x 12", "10000"}) {
    EXPECT_FALSE(IsUsbIdText(bad)) << bad;
  }
}

TEST(PanelTextRules, IdentityTextsArePrintableAscii) {
  EXPECT_TRUE(IsIdentityText("Flash Disk ~!"));
  EXPECT_TRUE(IsIdentityText(""));
  EXPECT_FALSE(IsIdentityText("tab\there"));
  EXPECT_FALSE(IsIdentityText("caf\xC3\xA9"));
  // Built with an explicit length of 5 so that the embedded NUL stays in the string; a bare
  // literal would stop at it.
  EXPECT_FALSE(IsIdentityText(std::string("nul\0x", 5)));
  EXPECT_FALSE(IsIdentityText("del\x7F"));
}

TEST(PanelTextRules, FatVolumeLabels) {
  struct Case {
    const char* text;
    std::optional<std::string> label;
  };
  // Accepted labels come back in upper case; at most 11 characters are taken, so the 12-character
  // case fails.
  const Case cases[] = {
      {"", ""},
      {"data", "DATA"},
      {"My Disk 01", "MY DISK 01"},
      {"A!#$%&'()-@", "A!#$%&'()-@"},
      {"^_`{}~", "^_`{}~"},
      {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"ABCDEFGHIJKL", std::nullopt},
      {" LEAD", std::nullopt},
      {"A.B", std::nullopt},
      {"A*B", std::nullopt},
      {"A?", std::nullopt},
      {"A\"B", std::nullopt},
      {"A\\B", std::nullopt},
      {"A|B", std::nullopt},
      {"A+B", std::nullopt},
      {"A=B", std::nullopt},
      {"\xE7\x9B\x98", std::nullopt},
      {"A\tB", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FatVolumeLabel(c.text), c.label) << c.text;
}

TEST(PanelTextRules, DecimalEdits) {
  EXPECT_EQ(DecimalValue("0", 8), 0U);
  EXPECT_EQ(DecimalValue("8", 8), 8U);
  EXPECT_EQ(DecimalValue("9", 8), std::nullopt);
  EXPECT_EQ(DecimalValue("", 8), std::nullopt);
  EXPECT_EQ(DecimalValue(" 1", 8), std::nullopt);
  EXPECT_EQ(DecimalValue("+1", 8), std::nullopt);
  // 4294967296 is one more than the maximum, and 20 nines is more than 64 bits can hold, so an
  // overflow is refused rather than wrapped.
  EXPECT_EQ(DecimalValue("4294967296", 0xFFFFFFFFULL), std::nullopt);
  EXPECT_EQ(DecimalValue("99999999999999999999", ~0ULL), std::nullopt);
}

}  // namespace
}  // namespace viduza::app
