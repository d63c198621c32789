// The language file in the window: a missing file is written from the
// window's own captions and the lists fall back to the built-in ones; a
// file in the simplified Chinese code page and one in UTF-8 both translate
// the window.

#include "app/language/language_file.h"
#include "platform/legacy_text.h"
#include "settings/ini_file.h"
#include "window/window_fixture.h"

namespace viduza::window::testing {
namespace {

TEST(WindowLanguage, AMissingFileIsWrittenFromTheCaptions) {
  WindowFixture f;
  TMainForm& form = f.Show();
  const std::filesystem::path file = f.folder / "Lang" / "English.lng";
  ASSERT_TRUE(form.Language().created);
  EXPECT_EQ(form.Language().file, file);
  const auto texts = app::ReadLanguageFile(file, 1033);
  ASSERT_TRUE(texts);
  const auto has = [&](const std::string& key, const std::string& value) {
    for (const auto& t : texts->translations) {
      if (t.first == key) return t.second == value;
    }
    return false;
  };
  EXPECT_TRUE(has("MainForm.Caption", "KDC3150 VIDuza  V20070518"));
  EXPECT_TRUE(has("MainForm.StartAll.Caption", "\xE5\x85\xA8\xE9\x83\xA8\xE5\xBC\x80\xE5\xA7\x8B\nSpace"));
  EXPECT_TRUE(has("MainForm.ReturnBtn.Caption", "\xE8\xBF\x94\xE5\x9B\x9E\xE5\x88\xB0\xE4\xB8\xBB\xE7\x95\x8C\xE9\x9D\xA2"));
  // The INI file names it under the locale's section; the lists are the
  // built-in ones, not empty.
  EXPECT_EQ(settings::ReadIniString(f.folder / "VIDuza.ini", "0409", "MainForm", ""), ".\\Lang\\English.lng");
  EXPECT_EQ(form.setupPanel->scanLevel->count(), 17);
  EXPECT_GT(form.setupPanel->eccOpen->count(), 0);
}

TEST(WindowLanguage, FilesInBothCodePagesTranslateTheWindow) {
  const std::string text = std::string("[TRANSLATIONS]\r\n") +
                           "MainForm.Caption=\xE9\x87\x8F\xE4\xBA\xA7\r\n"                       // 量产
                           "MainForm.StartAll.Caption=\xE5\xBC\x80\xE5\xA7\x8B~~Space\r\n"      // 开始
                           "MainForm.Unknown.Caption=x\r\n"
                           "[ScanLevel]\r\n0=\xE5\xBF\xAB\r\n1=\xE6\x85\xA2\r\n"                 // 快, 慢
                           "[EccOpen]\r\n0=ECC\r\n";
  for (const bool gbk : {false, true}) {
    SCOPED_TRACE(gbk ? "GBK" : "UTF-8");
    WindowFixture f(2052);
    std::filesystem::create_directories(f.folder / "Lang");
    viduza::testing::WriteText(f.folder / "Lang" / "zh.lng", gbk ? platform::Utf8ToLegacy(text, 2052).value() : text);
    settings::WriteIniString(f.folder / "VIDuza.ini", "0804", "MainForm", ".\\Lang\\zh.lng");
    TMainForm& form = f.Show();
    EXPECT_FALSE(form.Language().created);
    EXPECT_EQ(form.Language().legacyCodePage, gbk);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("量产"));
    EXPECT_EQ(form.mainPanel->startAll->text(), QString::fromUtf8("开始\nSpace"));
    ASSERT_EQ(form.setupPanel->scanLevel->count(), 2);
    EXPECT_EQ(form.setupPanel->scanLevel->itemText(1), QString::fromUtf8("慢"));
    // The station's texts follow the locale too.
    EXPECT_EQ(form.Messages().GetMessageText(0x800B), "\xE6\x9C\xAA\xE7\x94\xA8\xE7\xA9\xBA\xE9\x97\xB4");
  }
}

TEST(WindowDialogCloser, ClosesTheHostsDialogsWhileTheWindowRuns) {
  WindowFixture f;
  TMainForm& form = f.Show();
  ASSERT_TRUE(form.DialogCloser().Running());
  f.host->Desktop().AddWindow("Unsafe Removal of Device");
  EXPECT_TRUE(WaitFor([&] { return f.host->Desktop().EnumerateWindows().empty(); }, 5));
}

}  // namespace
}  // namespace viduza::window::testing
