// Language files: the translations with their line breaks, the two list
// sections, files in UTF-8 and in the locale's legacy code page, and a new
// file written from captions.

#include <gtest/gtest.h>

#include "app/language/language_file.h"
#include "platform/legacy_text.h"
#include "settings/temp_folder.h"

namespace viduza::app {
namespace {

// 全部 ("all") in UTF-8: characters that both Chinese code pages hold.
const char* kChineseStart = "\xE5\x85\xA8\xE9\x83\xA8";

// Writes one translation file three ways, as UTF-8 and as the GBK and Big5 bytes of the same text,
// and expects every read to give the same UTF-8 results, with only the reported encoding
// differing.
TEST(LanguageFile, ReadsTranslationsAndListsInUtf8AndInTheLegacyCodePage) {
  viduza::testing::TempFolder dir;
  // The "~~" inside the caption marks a line break, which the read turns into "\n". The blank line
  // and the two list sections show that only TRANSLATIONS lines become translations.
  // "0=Fast=quick" shows that a list entry keeps everything after its first "=", later "=" signs
  // included.
  const std::string text = std::string("[TRANSLATIONS]\r\nMainForm.StartAll.Caption=") + kChineseStart +
                           "~~Space\r\nMainForm.Caption=Tool\r\n\r\n[ScanLevel]\r\n0=Fast=quick\r\n1=Full\r\n"
                           "[EccOpen]\r\nA=On\r\n";
  struct Case {
    const char* name;
    std::uint32_t lcid;
    std::string bytes;
    // Whether the bytes are legacy-encoded, and therefore what legacyCodePage the reader must
    // report.
    bool legacy;
  };
  const Case cases[] = {
      {"UTF-8", 2052, text, false},
      {"GBK", 2052, platform::Utf8ToLegacy(text, 2052).value(), true},
      {"Big5", 1028, platform::Utf8ToLegacy(text, 1028).value(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A legacy case must differ from the UTF-8 text, or it would not exercise decoding at all. The
    // UTF-8 case only has to be nonempty.
    ASSERT_NE(c.bytes, c.legacy ? text : "");
    viduza::testing::WriteText(dir / "lang.lng", c.bytes);
    const std::optional<LanguageTexts> texts = ReadLanguageFile(dir / "lang.lng", c.lcid);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->legacyCodePage, c.legacy);
    // Two entries, because the blank line and the list sections add nothing to the translations.
    ASSERT_EQ(texts->translations.size(), 2U);
    EXPECT_EQ(texts->translations[0].first, "MainForm.StartAll.Caption");
    EXPECT_EQ(texts->translations[0].second, std::string(kChineseStart) + "\nSpace");
    EXPECT_EQ(texts->scanLevels, (std::vector<std::string>{"Fast=quick", "Full"}));
    EXPECT_EQ(texts->eccOpens, (std::vector<std::string>{"On"}));
  }
  // Windows-1252 for every other locale.
  viduza::testing::WriteText(dir / "lang.lng", "[TRANSLATIONS]\nMainForm.Caption=Caf\xE9\n");
  // 1031 is neither of the Chinese locales, so the byte 0xE9 is read as Windows-1252 "é" and comes
  // back as its two-byte UTF-8 form.
  const auto western = ReadLanguageFile(dir / "lang.lng", 1031);
  ASSERT_TRUE(western);
  EXPECT_EQ(western->translations[0].second, "Caf\xC3\xA9");
  // A file that does not exist gives no value at all, not empty texts.
  EXPECT_FALSE(ReadLanguageFile(dir / "missing.lng", 1033));
}

TEST(LanguageFile, WrittenFileReadsBackWithItsLineBreaks) {
  viduza::testing::TempFolder dir;
  const std::vector<std::pair<std::string, std::string>> captions{{"MainForm.Caption", "KDC3150"},
                                                                  {"MainForm.StopAll.Caption", "Stop\nCtrlC"}};
  // An empty answer means success; the "Lang" folder does not exist beforehand.
  ASSERT_EQ(WriteLanguageFile(dir / "Lang" / "New.lng", captions), "");
  // The newline in a caption is written as "~~", and every line ends with CRLF.
  EXPECT_EQ(viduza::testing::ReadText(dir / "Lang" / "New.lng"),
            "[TRANSLATIONS]\r\nMainForm.Caption=KDC3150\r\nMainForm.StopAll.Caption=Stop~~CtrlC\r\n");
  const auto texts = ReadLanguageFile(dir / "Lang" / "New.lng", 1033);
  ASSERT_TRUE(texts);
  // Reading the written file back gives exactly the captions, so the "~~" marker survives the
  // round trip in both directions.
  EXPECT_EQ(texts->translations, captions);
  EXPECT_TRUE(texts->scanLevels.empty());
}

TEST(LanguageFile, IniPathsAndSections) {
  // The section name is the LCID as four zero-padded hex digits; for example, 2052 is 0x804, which
  // becomes "0804".
  EXPECT_EQ(LocaleSection(2052), "0804");
  EXPECT_EQ(LocaleSection(1028), "0404");
  EXPECT_EQ(LocaleSection(1033), "0409");
  // A relative path with backslashes resolves under the program folder, while an absolute path is
  // kept as it is.
  EXPECT_EQ(ProgramRelativePath("/opt/v", ".\\Lang\\English.lng"), std::filesystem::path("/opt/v/Lang/English.lng"));
  EXPECT_EQ(ProgramRelativePath("/opt/v", "/x/y.lng"), std::filesystem::path("/x/y.lng"));
  EXPECT_EQ(BuiltInScanLevels().size(), 17U);
  EXPECT_FALSE(BuiltInEccOpens().empty());
}

}  // namespace
}  // namespace viduza::app
