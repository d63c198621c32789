// The fixed bytes of the boot templates that the volume builder relies on:
// it patches the BPB fields around them and keeps everything else.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fat/boot_templates.h"

namespace viduza::fat {
namespace {

// Copies length bytes starting at offset into a string; offset + length must stay within the
// template.
std::string Text(const SectorTemplate& t, std::size_t offset, std::size_t length) {
  return std::string(t.begin() + static_cast<std::ptrdiff_t>(offset),
                     t.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Reads a little-endian 16-bit value, low byte first; bytes 0x55 0xAA at 510 give 0xAA55.
unsigned Word(const SectorTemplate& t, std::size_t offset) { return t[offset] | unsigned{t[offset + 1]} << 8; }

bool Contains(const SectorTemplate& t, std::size_t from, const std::string& text) {
  // std::search returns the end iterator when the text is absent, so only a real match from offset
  // from onward counts.
  return std::search(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(), text.begin(), text.end()) != t.end();
}

TEST(BootTemplateLayout, MasterBootRecordLeavesSignatureAndTableEmpty) {
  // Bytes 440 to 509 hold the disk signature and the four 16-byte partition entries.
  EXPECT_TRUE(std::all_of(kTemplate_mbr.begin() + 440, kTemplate_mbr.begin() + 510, [](auto b) { return b == 0; }))
      << "disk signature and partition table must be zero";
  EXPECT_EQ(Word(kTemplate_mbr, 510), 0xAA55u);
  for (const char* message : {"Invalid partition table", "Error loading operating system", "Missing operating system"}) {
    EXPECT_TRUE(Contains(kTemplate_mbr, 0, message)) << message;
  }
}

struct BootSectorLayout {
  const SectorTemplate* sector;
  // Worked example: FAT16 0x3C + 2 = 62 = 38 + 1 + 4 + 11 + 8; FAT32 0x58 + 2 = 90 = 66 + 24.
  std::uint8_t jump;      // second jump byte: the code start - 2
  std::size_t bootSig;    // BS_BootSig; the serial follows, then label and type
  unsigned heads;
  const char* type;
};

class BootSectorTemplate : public ::testing::TestWithParam<BootSectorLayout> {};

TEST_P(BootSectorTemplate, KeepsJumpSerialHeadsAndPlaceholders) {
  const SectorTemplate& t = *GetParam().sector;
  const std::size_t code = GetParam().jump + 2u;
  EXPECT_EQ(t[0], 0xEB);
  EXPECT_EQ(t[2], 0x90);
  EXPECT_EQ(code, GetParam().bootSig + 1 + 4 + 11 + 8) << "the code starts right after BS_FilSysType";
  EXPECT_EQ(Word(t, 11), 512u);
  // Offset 26 is the BPB heads field; each template carries its own fixed value.
  EXPECT_EQ(Word(t, 26), GetParam().heads);
  EXPECT_EQ(t[GetParam().bootSig], 0x29);
  // ORing both halves makes the check pass if any of the four serial bytes is nonzero.
  EXPECT_NE(Word(t, GetParam().bootSig + 1) | Word(t, GetParam().bootSig + 3), 0u) << "fixed serial number";
  EXPECT_EQ(Text(t, GetParam().bootSig + 5, 11), "USBHDD-BOOT");
  EXPECT_EQ(Text(t, GetParam().bootSig + 16, 8), GetParam().type);
  EXPECT_EQ(Word(t, 510), 0xAA55u);
  for (const char* text : {"Invalid system disk", "Disk I/O error", "Replace the disk, and then press any key"}) {
    // The search starts at the code offset, so text inside the BPB fields cannot satisfy it.
    EXPECT_TRUE(Contains(t, code, text)) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Templates, BootSectorTemplate,
                         ::testing::Values(BootSectorLayout{&kTemplate_fat16_boot, 0x3C, 38, 255, "FAT16   "},
                                           BootSectorLayout{&kTemplate_fat32_boot, 0x58, 66, 128, "FAT32   "}));

TEST(BootTemplateLayout, SystemFileNames) {
  // Searching from 62, the FAT16 code start, skips the BPB; on FAT32 the names sit in the
  // continuation sector instead.
  for (const char* name : {"IO      SYS", "MSDOS   SYS"}) EXPECT_TRUE(Contains(kTemplate_fat16_boot, 62, name)) << name;
  for (const char* name : {"IO      SYS", "MSDOS   SYS", "WINBOOT SYS"}) {
    EXPECT_TRUE(Contains(kTemplate_fat32_continuation, 0, name)) << name;
  }
  EXPECT_EQ(Word(kTemplate_fat32_continuation, 510), 0xAA55u);
}

}  // namespace
}  // namespace viduza::fat
