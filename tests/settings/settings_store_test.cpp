// The settings file: start-up name choice, load, switch and save.

#include <gtest/gtest.h>
#include <sys/resource.h>  // RLIMIT_FSIZE: a save that runs out of room part way

#include <csignal>
#include <string>

#include "settings/ini_file.h"
#include "settings/settings_store.h"
#include "settings/temp_folder.h"

namespace viduza::settings {
namespace {

using testing::Pattern;
using testing::ReadBytes;
using testing::WriteBytes;

// The full image length, to which every load is cut or padded.
constexpr std::size_t kImageSize = TSettingsImage::kSize;

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The store is given the program path "viduza"; its INI file and settings file both sit in the
  // same folder.
  SettingsStoreTest() : store(dir / "viduza") {}

  std::string IniName() const { return ReadIniString(store.IniPath(), "SettingFile", "SettingFileName", "<none>"); }
  std::vector<std::uint8_t> ImageBytes() const { return {image.Bytes().begin(), image.Bytes().end()}; }
  // Files in the folder, to see that a save leaves nothing behind.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder dir;
  SettingsStore store;
  TSettingsImage image;
};

// The INI path replaces the program's extension with .ini, or adds .ini when there is none.
TEST_F(SettingsStoreTest, IniFileIsTheProgramPathWithIni) {
  EXPECT_EQ(store.IniPath(), dir / "viduza.ini");
  EXPECT_EQ(SettingsStore(dir / "viduza.exe").IniPath(), dir / "viduza.ini");
}

// With no INI file, the default "settings.dll" is chosen and written back.
TEST_F(SettingsStoreTest, StartUpNameDefaultsAndIsWrittenBack) {
  ASSERT_TRUE(store.ChooseSettingsFileName());  // no INI file at all
  EXPECT_EQ(store.SettingsFileName(), "settings.dll");
  EXPECT_EQ(IniName(), "settings.dll");

  // An empty value is replaced by the default, while the other sections, here [Keep] x=1, stay.
  testing::WriteText(store.IniPath(), "[SettingFile]\r\nSettingFileName=\r\n[Keep]\r\nx=1\r\n");
  ASSERT_TRUE(store.ChooseSettingsFileName());
  EXPECT_EQ(IniName(), "settings.dll");
  EXPECT_EQ(ReadIniString(store.IniPath(), "Keep", "x", ""), "1");

  testing::WriteText(store.IniPath(), "[SettingFile]\nSettingFileName=Settings-v3.dll\n");
  ASSERT_TRUE(store.ChooseSettingsFileName());
  EXPECT_EQ(store.SettingsFileName(), "Settings-v3.dll");
  // A name that is already present is used, and the INI text stays exactly as it was.
  EXPECT_EQ(testing::ReadText(store.IniPath()), "[SettingFile]\nSettingFileName=Settings-v3.dll\n");
}

// The image is filled with 0xAA first, so the all-zero result shows that a failed load clears it.
TEST_F(SettingsStoreTest, LoadMissingFileGivesZeros) {
  std::fill(image.Bytes().begin(), image.Bytes().end(), std::uint8_t{0xAA});
  EXPECT_FALSE(store.LoadSettingsImage(image));
  EXPECT_EQ(ImageBytes(), std::vector<std::uint8_t>(kImageSize, 0));
}

// Load clears the image before reading: the first 1000 bytes come from the file and the rest are
// zero, not 0xAA.
TEST_F(SettingsStoreTest, LoadShortFileFillsOnlyItsLength) {
  const auto file = Pattern(1000);
  WriteBytes(dir / "settings.dll", file);
  std::fill(image.Bytes().begin(), image.Bytes().end(), std::uint8_t{0xAA});
  ASSERT_TRUE(store.LoadSettingsImage(image));
  // TProductConfig and the first 565 bytes of code type 0 come from the file.
  auto expected = file;
  expected.resize(kImageSize, 0);
  EXPECT_EQ(ImageBytes(), expected);
  // Trace: 435 bytes of TProductConfig plus 565 of code type 0 make 1000, so index 999 (435 + 564)
  // is the last byte from the file and index 1000 is zero.
  EXPECT_EQ(image.Bytes()[435 + 564], file[999]);
  EXPECT_EQ(image.Bytes()[435 + 565], 0);
}

// Bytes after kImageSize are not read into the image.
TEST_F(SettingsStoreTest, LoadLongFileIgnoresTheRest) {
  const auto file = Pattern(kImageSize + 777);
  WriteBytes(dir / "settings.dll", file);
  ASSERT_TRUE(store.LoadSettingsImage(image));
  EXPECT_EQ(ImageBytes(), std::vector<std::uint8_t>(file.begin(), file.begin() + kImageSize));
}

// Switching to the current name reads nothing and creates no INI file.
TEST_F(SettingsStoreTest, SwitchToTheSameTextDoesNothing) {
  WriteBytes(dir / "settings.dll", Pattern(kImageSize));
  const auto result = store.SwitchSettingsFile("settings.dll", image);
  EXPECT_FALSE(result.switched);
  EXPECT_EQ(image.Bytes()[0], 0);  // not read
  EXPECT_FALSE(std::filesystem::exists(store.IniPath()));
}

// A name with no file is still switched to and written to the INI, the image stays as it was, and
// the next save creates that file.
TEST_F(SettingsStoreTest, SwitchToAMissingNameKeepsTheImageAndSaveCreatesIt) {
  image.ProductConfig().SetFlashCount(3);
  const auto before = ImageBytes();
  const auto result = store.SwitchSettingsFile("new.dll", image);
  EXPECT_TRUE(result.switched);
  EXPECT_FALSE(result.fileRead);
  EXPECT_TRUE(result.ini.ok);
  EXPECT_EQ(store.SettingsFileName(), "new.dll");
  EXPECT_EQ(IniName(), "new.dll");
  EXPECT_EQ(ImageBytes(), before);

  ASSERT_TRUE(store.SaveSettingsImage(image));
  EXPECT_EQ(ReadBytes(dir / "new.dll"), before);
}

// Unlike Load, a switch does not clear the image: bytes 0..9 come from the file and byte 10
// through the last byte keep 0xAA.
TEST_F(SettingsStoreTest, SwitchReadsOverTheImageWithoutZeroing) {
  std::fill(image.Bytes().begin(), image.Bytes().end(), std::uint8_t{0xAA});
  WriteBytes(dir / "short.dll", Pattern(10));
  const auto result = store.SwitchSettingsFile("short.dll", image);
  EXPECT_TRUE(result.fileRead);
  EXPECT_EQ(result.bytesRead, 10U);
  EXPECT_EQ(image.Bytes()[9], Pattern(10)[9]);
  EXPECT_EQ(image.Bytes()[10], 0xAA);
  EXPECT_EQ(image.Bytes()[kImageSize - 1], 0xAA);
}

// Worked rules: a path gives its last part after '\' or '/', a drive prefix "C:" is dropped, a
// quoted bare name gives "", and a quote in the middle ends the name ("ab\"cd" gives "ab").
TEST_F(SettingsStoreTest, SwitchNameRules) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"\"C:\\Program Files\\Tool\\Settings-v3.dll\"", "Settings-v3.dll"},  // quoted full path
      {"\"/opt/tool/Settings.dll\"", "Settings.dll"},
      {"D:\\other\\x.dll", "x.dll"},
      {"C:y.dll", "y.dll"},
      {"\"Settings.dll\"", ""},  // quoted bare name: empty
      {"ab\"cd", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsStore::SettingsNameFromText(c.text), c.name) << c.text;
  }
}

// The path in the text is ignored for reading; the bare name is read from the program's folder.
TEST_F(SettingsStoreTest, QuotedFullPathReadsTheBareNameBesideTheProgram) {
  WriteBytes(dir / "Settings-v3.dll", Pattern(kImageSize, 7));
  const auto result = store.SwitchSettingsFile("\"C:\\elsewhere\\Settings-v3.dll\"", image);
  EXPECT_TRUE(result.fileRead);
  EXPECT_EQ(store.SettingsFileName(), "Settings-v3.dll");
  EXPECT_EQ(ImageBytes(), Pattern(kImageSize, 7));
}

// An empty name switches but reads nothing, stores "" in the INI and makes save fail with a
// message.
TEST_F(SettingsStoreTest, QuotedBareNameLeavesTheImageAndCannotBeSaved) {
  image.ProductConfig().SetScanLevel(4);
  const auto before = ImageBytes();
  const auto result = store.SwitchSettingsFile("\"settings.dll\"", image);
  EXPECT_TRUE(result.switched);
  EXPECT_FALSE(result.fileRead);
  EXPECT_EQ(store.SettingsFileName(), "");
  EXPECT_EQ(IniName(), "");
  EXPECT_EQ(ImageBytes(), before);
  const auto saved = store.SaveSettingsImage(image);
  EXPECT_FALSE(saved.ok);
  EXPECT_FALSE(saved.error.empty());
  // The next start falls back to the default name.
  SettingsStore next(dir / "viduza");
  ASSERT_TRUE(next.ChooseSettingsFileName());
  EXPECT_EQ(next.SettingsFileName(), "settings.dll");
}

// Each partial name is tried as the user types: only "ab" exists, so it alone is read over the
// image without clearing (byte 10 stays 0xAA), and the missing names read nothing.
TEST_F(SettingsStoreTest, TypingANameTriesEveryPartialName) {
  WriteBytes(dir / "ab", Pattern(10, 50));
  WriteBytes(dir / "abc.dll", Pattern(kImageSize, 9));
  std::fill(image.Bytes().begin(), image.Bytes().end(), std::uint8_t{0xAA});
  bool readAb = false;
  for (const std::string text : {"a", "ab", "abc", "abc.", "abc.d", "abc.dl"}) {
    const auto result = store.SwitchSettingsFile(text, image);
    if (text == "ab") {
      readAb = result.fileRead;
      EXPECT_EQ(image.Bytes()[0], Pattern(10, 50)[0]);
      EXPECT_EQ(image.Bytes()[10], 0xAA);
    } else {
      EXPECT_FALSE(result.fileRead) << text;
    }
  }
  EXPECT_TRUE(readAb);
  // The full name reads the whole file and is what the INI ends up holding.
  EXPECT_TRUE(store.SwitchSettingsFile("abc.dll", image).fileRead);
  EXPECT_EQ(ImageBytes(), Pattern(kImageSize, 9));
  EXPECT_EQ(IniName(), "abc.dll");
}

TEST_F(SettingsStoreTest, PickedFileIsReadThereButSavedBesideTheProgram) {
  testing::TempFolder other;
  WriteBytes(other / "picked.dll", Pattern(kImageSize, 3));
  // The third argument gives the folder to read from; the save still goes beside the program, and
  // the picked file is left unchanged.
  const auto result = store.SwitchSettingsFile("picked.dll", image, other.Path());
  EXPECT_TRUE(result.fileRead);
  EXPECT_EQ(ImageBytes(), Pattern(kImageSize, 3));
  image.ProductConfig().SetFlashCount(8);
  ASSERT_TRUE(store.SaveSettingsImage(image));
  EXPECT_EQ(ReadBytes(dir / "picked.dll"), ImageBytes());
  EXPECT_EQ(ReadBytes(other / "picked.dll"), Pattern(kImageSize, 3));
}

// "Settings.dll" finds the existing "settings.dll", and the save rewrites that file instead of
// adding a second one.
TEST_F(SettingsStoreTest, NamesDifferingOnlyInCaseNameTheSameFile) {
  WriteBytes(dir / "settings.dll", Pattern(kImageSize, 4));
  ASSERT_TRUE(store.SwitchSettingsFile("Settings.dll", image).fileRead);
  EXPECT_EQ(ImageBytes(), Pattern(kImageSize, 4));
  image.ProductConfig().SetFlashCount(2);
  ASSERT_TRUE(store.SaveSettingsImage(image));
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"settings.dll", "viduza.ini"}));
  EXPECT_EQ(ReadBytes(dir / "settings.dll"), ImageBytes());
}

// The save writes exactly the image and leaves no other file in the folder.
TEST_F(SettingsStoreTest, SaveWritesExactlyTheImage) {
  image.Tail().SetSerialStartValue(42);
  const auto saved = store.SaveSettingsImage(image);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(ReadBytes(dir / "settings.dll"), ImageBytes());
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.dll"});

  // An existing shorter file is replaced by the full image.
  WriteBytes(dir / "settings.dll", Pattern(100));  // a shorter file is replaced whole
  ASSERT_TRUE(store.SaveSettingsImage(image));
  EXPECT_EQ(ReadBytes(dir / "settings.dll"), ImageBytes());
}

// Bytes past kImageSize in a longer file are kept after the new image, and the file's 0640
// permissions survive the save.
TEST_F(SettingsStoreTest, SaveKeepsTheBytesBeyondTheImage) {
  const auto old = Pattern(kImageSize + 100000, 1);
  WriteBytes(dir / "settings.dll", old);
  std::filesystem::permissions(dir / "settings.dll", std::filesystem::perms(0640));
  image.ProductConfig().SetFlashCount(5);
  ASSERT_TRUE(store.SaveSettingsImage(image));
  auto expected = ImageBytes();
  expected.insert(expected.end(), old.begin() + kImageSize, old.end());
  EXPECT_EQ(ReadBytes(dir / "settings.dll"), expected);
  EXPECT_EQ(std::filesystem::status(dir / "settings.dll").permissions(), std::filesystem::perms(0640));
}

// The link stays a link, and the file it points to gets the new bytes.
TEST_F(SettingsStoreTest, SaveThroughALinkReplacesTheLinkedFile) {
  testing::TempFolder other;
  WriteBytes(other / "real.dll", Pattern(kImageSize, 2));
  std::filesystem::create_symlink(other / "real.dll", dir / "settings.dll");
  image.ProductConfig().SetFlashCount(6);
  ASSERT_TRUE(store.SaveSettingsImage(image));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.dll"));
  EXPECT_EQ(ReadBytes(other / "real.dll"), ImageBytes());
}

// A save that fails half way (here: the file size limit is reached, as when
// the disk fills up) leaves the old file whole and says why.
TEST_F(SettingsStoreTest, InterruptedSaveLeavesTheOldFileWhole) {
  const auto old = Pattern(kImageSize, 5);
  WriteBytes(dir / "settings.dll", old);
  image.ProductConfig().SetFlashCount(1);

  // SIGXFSZ is ignored so the write fails with an error instead of ending the process; the limit
  // of 100000 bytes is below kImageSize, so the write stops part way.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = store.SaveSettingsImage(image);
  // The limit and the signal handler are restored before the checks, so the later checks and tests
  // run normally.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("cannot write"), std::string::npos) << result.error;
  EXPECT_EQ(ReadBytes(dir / "settings.dll"), old);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.dll"});
}

// A missing folder makes the save fail with a message that names the path.
TEST_F(SettingsStoreTest, SaveFailuresAreReported) {
  SettingsStore noFolder(dir / "missing" / "viduza");
  const auto a = noFolder.SaveSettingsImage(image);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("missing"), std::string::npos) << a.error;

  // A folder in place of the file makes the save fail; the folder stays, and nothing else is
  // created next to it.
  std::filesystem::create_directory(dir / "settings.dll");  // a folder where the file should be
  const auto b = store.SaveSettingsImage(image);
  EXPECT_FALSE(b.ok);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.dll"));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.dll"});
}

}  // namespace
}  // namespace viduza::settings
