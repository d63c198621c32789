// The INI reader and writer: Windows-like reading, writing one value while
// keeping everything else.

#include <gtest/gtest.h>

#include <string>

#include "settings/ini_file.h"
#include "settings/temp_folder.h"

namespace viduza::settings {
namespace {

// Lines end in CRLF; the text also holds a comment line, a key padded with spaces on both sides of
// '=', a commented-out copy of that key, a quoted value and three sections, so both reading and a
// one-line write can be checked against it.
const std::string kCrlfFile =
    "; written by hand\r\n"
    "[0804]\r\n"
    "MainForm=.\\Lang\\Chinese.lng\r\n"
    "\r\n"
    "[SettingFile]\r\n"
    "  SettingFileName =  Settings-v3.dll  \r\n"
    ";SettingFileName=commented.dll\r\n"
    "Quoted=\"two words\"\r\n"
    "\r\n"
    "[Other]\r\n"
    "Key=1\r\n";

// Section and key names match without regard to case, spaces around key and value are trimmed,
// surrounding double quotes are removed, and a line starting with ';' is never taken as the key,
// so ";SettingFileName=commented.dll" does not win.
TEST(IniFile, ReadsLikeWindows) {
  const IniFile ini = IniFile::FromText(kCrlfFile);
  EXPECT_EQ(ini.Read("settingfile", "SETTINGFILENAME"), "Settings-v3.dll");
  EXPECT_EQ(ini.Read("SettingFile", "Quoted"), "two words");
  EXPECT_EQ(ini.Read("0804", "MainForm"), ".\\Lang\\Chinese.lng");
  EXPECT_FALSE(ini.Read("SettingFile", "Key").has_value());  // in another section
  EXPECT_FALSE(ini.Read("Missing", "Key").has_value());
  EXPECT_EQ(ini.ReadString("Other", "Nope", "fallback"), "fallback");
  // When two sections differ only in case, the first one in the file is the one read, so this
  // gives "first", not "second".
  EXPECT_EQ(IniFile::FromText("[A]\nk=first\n[a]\nk=second\n").Read("A", "K"), "first");
}

// A write changes only the matched line: the file's own spelling of the key ("SettingFileName",
// not the caller's "settingfilename") is kept, the padding is dropped, and comments, other
// sections and CRLF endings stay byte for byte.
TEST(IniFile, WritingOneValueKeepsTheRest) {
  IniFile ini = IniFile::FromText(kCrlfFile);
  ASSERT_TRUE(ini.Write("SETTINGFILE", "settingfilename", "settings.dll"));
  std::string expected = kCrlfFile;
  // Only the line's content is swapped; its "\r\n" is left in place, so the rewritten line keeps
  // the file's CRLF ending.
  expected.replace(expected.find("  SettingFileName =  Settings-v3.dll  "),
                   std::string("  SettingFileName =  Settings-v3.dll  ").size(), "SettingFileName=settings.dll");
  EXPECT_EQ(ini.ToText(), expected);
}

TEST(IniFile, AddsKeysAndSections) {
  IniFile ini = IniFile::FromText("[A]\nx=1\n\n[B]\ny=2\n");
  ASSERT_TRUE(ini.Write("A", "z", "3"));  // at the end of A, before the blank line
  ASSERT_TRUE(ini.Write("C", "w", "4"));
  // Trace: z=3 goes after x=1 and before the blank line that ends A; C is new, so it is appended
  // after a blank line, giving "...y=2\n\n[C]\nw=4\n".
  EXPECT_EQ(ini.ToText(), "[A]\nx=1\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n");

  // An empty file gets no leading blank line before its first section, and its lines end in "\n".
  IniFile empty;
  ASSERT_TRUE(empty.Write("SettingFile", "SettingFileName", "settings.dll"));
  EXPECT_EQ(empty.ToText(), "[SettingFile]\nSettingFileName=settings.dll\n");
}

// Empty names, a ']' in a section name and a '=' or line break in a key name are refused, since
// such names could not be read back as the same section or key.
TEST(IniFile, RefusesWhatWouldBreakTheFile) {
  IniFile ini;
  EXPECT_FALSE(ini.Write("", "k", "v"));
  EXPECT_FALSE(ini.Write("S", "", "v"));
  EXPECT_FALSE(ini.Write("S]", "k", "v"));
  EXPECT_FALSE(ini.Write("S", "a=b", "v"));
  EXPECT_FALSE(ini.Write("S", "k\nx", "v"));
  // A value with line breaks is accepted, but only the text before the first break reads back, and
  // no [Injected] section appears.
  ASSERT_TRUE(ini.Write("S", "k", "one\r\n[Injected]\r\nk=two"));
  EXPECT_EQ(ini.Read("S", "k"), "one");
  EXPECT_FALSE(ini.Read("Injected", "k").has_value());
}

// ReadIniString falls back to its default when the file is missing; WriteIniString returns an
// empty string on success and a message otherwise; a file it creates uses "\n" endings.
TEST(IniFile, FileRoundTrip) {
  testing::TempFolder dir;
  const auto path = dir / "viduza.ini";
  EXPECT_EQ(ReadIniString(path, "SettingFile", "SettingFileName", "none"), "none");  // no file yet
  ASSERT_EQ(WriteIniString(path, "SettingFile", "SettingFileName", "a.dll"), "");
  ASSERT_EQ(WriteIniString(path, "0409", "MainForm", ".\\Lang\\English.lng"), "");
  ASSERT_EQ(WriteIniString(path, "SettingFile", "SettingFileName", "b.dll"), "");
  EXPECT_EQ(ReadIniString(path, "SettingFile", "SettingFileName", ""), "b.dll");
  EXPECT_EQ(ReadIniString(path, "0409", "MainForm", ""), ".\\Lang\\English.lng");
  EXPECT_EQ(testing::ReadText(path), "[SettingFile]\nSettingFileName=b.dll\n\n[0409]\nMainForm=.\\Lang\\English.lng\n");

  // Rewriting a file that already uses CRLF keeps CRLF on every line.
  testing::WriteText(path, "[SettingFile]\r\nSettingFileName=c.dll\r\n");  // made on Windows
  ASSERT_EQ(WriteIniString(path, "SettingFile", "SettingFileName", "d.dll"), "");
  EXPECT_EQ(testing::ReadText(path), "[SettingFile]\r\nSettingFileName=d.dll\r\n");

  // A folder that does not exist makes the write fail with a non-empty message.
  EXPECT_NE(WriteIniString(dir / "no-such-folder" / "x.ini", "S", "k", "v"), "");
}

}  // namespace
}  // namespace viduza::settings
