/*
 * Tests the FAT name helpers against tables of inputs and expected outputs. The helpers covered
 * are: turning a long name into an 11-byte short-name basis, and deciding whether it needs a
 * numeric tail or long-name entries; fitting a tail into the name part; turning stored short names
 * back into text under the case flags; cleaning path components; converting UTF-8 both ways; and
 * comparing names without regard to case. Short and Show convert between 11-character literals and
 * ShortName arrays, so expected values can be written as plain text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/fatfs/fat_names.h"

namespace viduza::platform::sim::fatfs {
namespace {

// Copies the first 11 characters of a literal into a ShortName. The 12-element array parameter
// takes the terminating null, which is left out, so every literal passed here must be exactly 11
// characters long.
ShortName Short(const char (&text)[12]) {
  ShortName n{};
  for (std::size_t i = 0; i < 11; ++i) n[i] = static_cast<std::uint8_t>(text[i]);
  return n;
}

// Keeps all 11 bytes, blank padding included, so comparisons see the exact stored layout, such as
// "README  TXT" with two blanks before the extension.
std::string Show(const ShortName& n) { return std::string(n.begin(), n.end()); }

TEST(ShortNameBasis, FollowsTheLongName) {
  struct Case {
    std::u16string longName;
    const char* basis;
    bool tail;
    bool longEntries;
  };
  // Each basis is 8 name bytes then 3 extension bytes, padded with blanks. For "photo.jpeg" the
  // name part is PHOTO and the extension keeps only the first three letters of jpeg; since
  // characters were lost, it needs both a tail and long entries.
  const Case cases[] = {
      {u"README.TXT", "README  TXT", false, false},
      {u"NOEXT", "NOEXT      ", false, false},
      {u"readme.txt", "README  TXT", false, true},   // fits 8.3, only the case differs
      {u"Long File Name.txt", "LONGFILETXT", true, true},
      {u"a.b.c.txt", "ABC     TXT", true, true},     // inner dots go
      {u"archive.tar.gz", "ARCHIVETGZ ", true, true},
      {u".bashrc", "BASHRC     ", true, true},       // leading dots go
      {u"file+1.dat", "FILE_1  DAT", true, true},    // not a short-name character
      {u"photo.jpeg", "PHOTO   JPE", true, true},
      {u"\u4e2d\u6587.txt", "__      TXT", true, true},
      {u"(1)$~!.A", "(1)$~!  A  ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basis);
    const ShortNameBasis b = MakeShortNameBasis(c.longName);
    EXPECT_EQ(Show(b.name), c.basis);
    EXPECT_EQ(b.needsTail, c.tail);
    EXPECT_EQ(b.needsLongName, c.longEntries);
  }
}

// The tail overwrites the end of the 8-byte name part with "~" and the digits. "~1" leaves 6 name
// characters, "~10" leaves 5, and "~999999" leaves just 1. A short name part like AB gets the tail
// directly after it. 1000000 would need all 8 bytes and leave no name character, so it is refused.
TEST(ShortNameBasis, NumericTailsMakeRoomInTheNamePart) {
  ShortName out{};
  ASSERT_TRUE(WithNumericTail(Short("LONGFILETXT"), 1, out));
  EXPECT_EQ(Show(out), "LONGFI~1TXT");
  ASSERT_TRUE(WithNumericTail(Short("LONGFILETXT"), 10, out));
  EXPECT_EQ(Show(out), "LONGF~10TXT");
  ASSERT_TRUE(WithNumericTail(Short("AB      TXT"), 3, out));
  EXPECT_EQ(Show(out), "AB~3    TXT");
  ASSERT_TRUE(WithNumericTail(Short("LONGFILETXT"), 999999, out));
  EXPECT_EQ(Show(out), "L~999999TXT");
  EXPECT_FALSE(WithNumericTail(Short("LONGFILETXT"), 1000000, out));
}

TEST(ShortNameText, JoinsNameAndExtension) {
  EXPECT_EQ(ShortNameText(Short("README  TXT")), u"README.TXT");
  // Case flag 0x18 lowers both the name and the extension, while 0x08 (next line) lowers only the
  // name part.
  EXPECT_EQ(ShortNameText(Short("README  TXT"), 0x18), u"readme.txt");
  EXPECT_EQ(ShortNameText(Short("README  TXT"), 0x08), u"readme.TXT");
  EXPECT_EQ(ShortNameText(Short("NOEXT      ")), u"NOEXT");
  // 0x05 stands for a first byte of 0xE5, code page 437 sigma.
  EXPECT_EQ(ShortNameText(Short("\x05" "ABC    TXT")), u"\u03c3ABC.TXT");
}

// CleanComponent edits the name in place. Trailing dots and blanks are dropped but leading blanks
// stay; a name made only of dots is refused, as are the listed reserved and control characters;
// 255 characters is accepted and 256 is not.
TEST(PathComponents, FollowTheFileApiRules) {
  struct Case {
    std::u16string in;
    FatError result;
    std::u16string cleaned;
  };
  const Case cases[] = {
      {u"abc", FatError::Ok, u"abc"},
      {u"abc.", FatError::Ok, u"abc"},
      {u"abc . .", FatError::Ok, u"abc"},
      {u" lead", FatError::Ok, u" lead"},
      {u"...", FatError::InvalidName, u""},
      {u"a*b", FatError::InvalidName, u""},
      {u"a?b", FatError::InvalidName, u""},
      {u"a<b", FatError::InvalidName, u""},
      {u"a>b", FatError::InvalidName, u""},
      {u"a|b", FatError::InvalidName, u""},
      {u"a:b", FatError::InvalidName, u""},
      {u"a\"b", FatError::InvalidName, u""},
      {u"a\x01" u"b", FatError::InvalidName, u""},
      {std::u16string(255, u'x'), FatError::Ok, std::u16string(255, u'x')},
      {std::u16string(256, u'x'), FatError::InvalidName, u""},
  };
  for (const Case& c : cases) {
    std::u16string name = c.in;
    EXPECT_EQ(CleanComponent(name), c.result) << EncodeUtf8(c.in);
    // Only successful cases carry a cleaned value, so only they are compared.
    if (c.result == FatError::Ok) {
      EXPECT_EQ(name, c.cleaned);
    }
  }
}

TEST(Utf8, RoundTripsAndRefusesMalformedInput) {
  const std::string text = "\xc3\x9cnic\xc3\xb6" "de \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80";
  std::u16string wide;
  ASSERT_TRUE(DecodeUtf8(text, wide));
  EXPECT_EQ(wide, u"\u00dcnic\u00f6de \u4e2d\u6587 \U0001F600");
  EXPECT_EQ(EncodeUtf8(wide), text);
  // Each of these byte strings is malformed UTF-8, and DecodeUtf8 must return false for it.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xff", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(DecodeUtf8(bad, wide)) << bad;
  }
  // Encoding does not fail on a lone surrogate; it emits a three-byte replacement sequence in its
  // place and carries on with the next character.
  EXPECT_EQ(EncodeUtf8(u"a\xd800" u"b"), "a\xef\xbf\xbd" "b");
}

// Folding works beyond ASCII, as the second pair shows, and a name does not match a longer name
// that it is a prefix of.
TEST(NameComparison, IgnoresCase) {
  EXPECT_TRUE(SameName(u"ReadMe.TXT", u"readme.txt"));
  EXPECT_TRUE(SameName(u"\u00e4\u00ff\u044f\u03b1", u"\u00c4\u0178\u042f\u0391"));
  EXPECT_FALSE(SameName(u"a", u"b"));
  EXPECT_FALSE(SameName(u"ab", u"a"));
}

}  // namespace
}  // namespace viduza::platform::sim::fatfs
