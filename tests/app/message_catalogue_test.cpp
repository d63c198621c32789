// GetMessageText's three ranges, the choice of language by locale, and the
// "%d" filler.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "platform/host_system_text.h"

namespace viduza::app {
namespace {

// A system that answers a fixed text per code and records what it was asked.
class FakeSystemText final : public platform::ISystemText {
 public:
  // The locale is fixed, so any other locale in a test comes from the catalogue's own argument.
  std::uint32_t UserDefaultLcid() const override { return 1033; }
  std::string SystemErrorText(std::uint32_t code) const override {
    // `asked` is mutable so that this const override can record each lookup. Tests compare it to
    // prove which codes were passed on to the system.
    asked.push_back(code);
    const auto it = texts.find(code);
    return it == texts.end() ? std::string() : it->second;
  }

  std::map<std::uint32_t, std::string> texts;
  mutable std::vector<std::uint32_t> asked;
};

struct LocaleCase {
  std::uint32_t lcid;
  MessageLanguage language;
  const char* error;  // text of 0x8003
};

// Any LCID other than 2052 and 1028 selects English, including 0, a Chinese locale outside the
// two, and the largest value.
TEST(MessageCatalogue, ChoosesTheTableByLocale) {
  const LocaleCase cases[] = {
      {1033, MessageLanguage::English, "Error"},
      {1031, MessageLanguage::English, "Error"},
      {0, MessageLanguage::English, "Error"},
      {3076, MessageLanguage::English, "Error"},  // Chinese (Hong Kong) is not one of the two
      {0xFFFFFFFF, MessageLanguage::English, "Error"},
      {2052, MessageLanguage::SimplifiedChinese, "错误"},
      {1028, MessageLanguage::TraditionalChinese, "錯誤"},
  };
  const platform::HostSystemText system;
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.lcid);
    // The LCID passed here decides the table; the system's own locale is not consulted.
    const MessageCatalogue catalogue(c.lcid, system);
    EXPECT_EQ(catalogue.Language(), c.language);
    EXPECT_EQ(catalogue.GetMessageText(0x8003), c.error);
  }
}

TEST(MessageCatalogue, ForUserTakesTheLocaleTheSystemReports) {
  const platform::HostSystemText chinese(2052);
  // ForUser reads the locale from the ISystemText it is given, so 2052 selects the Simplified
  // Chinese table.
  EXPECT_EQ(MessageCatalogue::ForUser(chinese).GetMessageText(0x8002), "信息");
  const platform::HostSystemText german(1031);
  EXPECT_EQ(MessageCatalogue::ForUser(german).GetMessageText(0x8002), "Information");
}

TEST(MessageCatalogue, CodeZeroHasNoTextEvenWhenTheSystemHasOne) {
  const platform::HostSystemText system;
  // This checks a precondition: the host does have a text for code 0. An empty result therefore
  // shows that the catalogue itself refuses 0.
  ASSERT_FALSE(system.SystemErrorText(0).empty());
  const MessageCatalogue catalogue(1033, system);
  EXPECT_EQ(catalogue.GetMessageText(0), "");
}

TEST(MessageCatalogue, CodesBelow0x8000AreSystemTextsInEveryLanguage) {
  const platform::HostSystemText system;
  for (const std::uint32_t lcid : {1033U, 2052U, 1028U}) {
    const MessageCatalogue catalogue(lcid, system);
    // System texts come back unchanged, trailing CRLF included, whatever table the locale chose.
    EXPECT_EQ(catalogue.GetMessageText(2), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(catalogue.GetMessageText(1167), "The device is not connected.\r\n");
    EXPECT_EQ(catalogue.GetMessageText(1168), "");  // the system has no text for it
  }

  FakeSystemText fake;
  // The fake holds texts at 0x8000 and 0x8003 that should never be used. The results, together
  // with `asked`, show that 0x7FFF is the last code passed to the system and that 0x8000 and above
  // are answered from the catalogue alone.
  fake.texts = {{0x7FFF, "last system code"}, {0x8000, "not asked"}, {0x8003, "not asked"}};
  const MessageCatalogue catalogue(1033, fake);
  EXPECT_EQ(catalogue.GetMessageText(0x7FFF), "last system code");
  EXPECT_EQ(catalogue.GetMessageText(0x8000), "");
  EXPECT_EQ(catalogue.GetMessageText(0x8003), "Error");
  EXPECT_EQ(fake.asked, std::vector<std::uint32_t>{0x7FFF});
}

// The limit counts characters, not bytes. For example, 127 "a" plus "错" makes 128 characters, so
// "误\r\n" is dropped, while 126 "a" plus CRLF is exactly 128 characters and is kept whole.
TEST(MessageCatalogue, SystemTextsAreCutAfter128Characters) {
  const std::string ascii128(128, 'a');
  std::string chinese130;
  for (int i = 0; i < 130; ++i) chinese130 += "错";
  std::string chinese128;
  for (int i = 0; i < 128; ++i) chinese128 += "错";
  struct {
    std::string system;
    std::string shown;
  } const cases[] = {
      {ascii128, ascii128},
      {ascii128 + "b", ascii128},
      {std::string(300, 'x'), std::string(128, 'x')},
      {chinese130, chinese128},                                     // 384 bytes, no sequence split
      {std::string(127, 'a') + "错误\r\n", std::string(127, 'a') + "错"},  // cut inside a multi-byte run
      {std::string(126, 'a') + "\r\n", std::string(126, 'a') + "\r\n"},
  };
  FakeSystemText fake;
  const MessageCatalogue catalogue(1033, fake);
  for (const auto& c : cases) {
    // Code 5 is reused, with its text replaced between cases. The catalogue built once before the
    // loop must see each new text.
    fake.texts[5] = c.system;
    EXPECT_EQ(catalogue.GetMessageText(5), c.shown) << "system text of " << c.system.size() << " bytes";
  }
}

TEST(MessageCatalogue, UnknownCatalogueCodesHaveNoText) {
  FakeSystemText fake;
  for (const std::uint32_t lcid : {1033U, 2052U, 1028U}) {
    const MessageCatalogue catalogue(lcid, fake);
    // Codes above the table, including 0x18003, whose low 16 bits match a known code, are empty in
    // every language.
    for (const std::uint32_t code : {0x8000U, 0x8005U, 0x8100U, 0x8224U, 0x18003U, 0x80000000U, 0xFFFFFFFFU}) {
      EXPECT_EQ(catalogue.GetMessageText(code), "") << std::hex << code << " lcid " << std::dec << lcid;
    }
  }
  // None of these codes was passed to the system.
  EXPECT_TRUE(fake.asked.empty());
}

TEST(MessageCatalogue, FormatFillsTheNumbersOfCatalogueTexts) {
  const platform::HostSystemText system;
  const MessageCatalogue english(1033, system);
  const MessageCatalogue simplified(2052, system);
  const MessageCatalogue traditional(1028, system);

  // Only "%d" is filled, in order; "$p%" stays verbatim in the English text.
  EXPECT_EQ(english.FormatMessageText(0x8010, 4096, 17), "Scaning......Total: 4096  Bad: 17  ...Progress: $p%...");
  EXPECT_EQ(simplified.FormatMessageText(0x8010, 4096, 17), "正在进行扫描...... 总块数: 4096  坏块数: 17 ");
  EXPECT_EQ(english.FormatMessageText(0x8016, 4096, 17, 1953),
            "Finished. Total blocks 4096  Bad blocks 17  Size: 1953 MB");
  EXPECT_EQ(traditional.FormatMessageText(0x8016, 4096, 17, 1953),
            "格式化完畢。總塊數: 4096  壞塊數: 17  容量：1953 MB");
  EXPECT_EQ(english.FormatMessageText(0x8219, 4096, 4090),
            "Too many bad blocks.  Total blocks: 4096  Bad blocks: 4090");
  EXPECT_EQ(simplified.FormatMessageText(0x8219, 4096, 4090), "坏块太多，磁盘空间不足。 总块数: 4096  坏块数: 4090");

  // Too few numbers leave the rest as text; surplus numbers are dropped.
  EXPECT_EQ(english.FormatMessageText(0x8016, 4096), "Finished. Total blocks 4096  Bad blocks %d  Size: %d MB");
  EXPECT_EQ(english.FormatMessageText(0x8016), "Finished. Total blocks %d  Bad blocks %d  Size: %d MB");
  EXPECT_EQ(english.FormatMessageText(0x8003, 1, 2), "Error");
  // Unknown codes stay empty.
  EXPECT_EQ(english.FormatMessageText(0x8005, 1), "");
}

TEST(FillNumbers, FillsOnlyPercentD) {
  // A negative number and one above the 32-bit signed range check sign and width. With three
  // numbers, a fourth "%d" stays as text.
  const std::int64_t numbers[] = {7, -3, 4294967295};
  struct {
    const char* text;
    const char* filled;
  } const cases[] = {
      {"$p%...%d", "$p%...7"},
      {"$p%d %d", "$p%d 7"},  // the placeholder never starts a directive
      {"%s %x %n %5d %% 100%", "%s %x %n %5d %% 100%"},
      {"%", "%"},
      {"%d%d%d", "7-34294967295"},
      {"%d %d %d %d", "7 -3 4294967295 %d"},
      {"%D %d", "%D 7"},
      {"", ""},
  };
  // Other directives, "%%", a lone "%" and an uppercase "%D" all stay untouched.
  for (const auto& c : cases) EXPECT_EQ(FillNumbers(c.text, numbers), c.filled) << c.text;
}

TEST(FillNumbers, WideValuesAreNotTruncated) {
  const platform::HostSystemText system;
  const MessageCatalogue english(1033, system);
  // Each argument is widened from its own type: an unsigned 32-bit value stays positive, an int8
  // -1 stays -1, and the int64 minimum prints in full.
  EXPECT_EQ(english.FormatMessageText(0x8016, std::uint32_t{4000000000U}, std::int8_t{-1},
                                      std::numeric_limits<std::int64_t>::min()),
            "Finished. Total blocks 4000000000  Bad blocks -1  Size: -9223372036854775808 MB");
}

}  // namespace
}  // namespace viduza::app
