// Field offsets of the settings records against hand-computed image bytes,
// and the consistency of the field tables themselves.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "shared/byte_order.h"
#include "settings/settings_image.h"

namespace viduza::settings {
namespace {

// Flash type records are 238 bytes each from offset 492885, so record 2 starts at 493361 and
// kFlash2 + 238 is the first byte of record 3.
constexpr std::size_t kFlash2 = 492885 + 2 * 238;  // image offset of flash type 2
// Code type records are 32830 bytes each from offset 435, right after the product configuration;
// record 3 starts at 98925.
constexpr std::size_t kCode3 = 435 + 3 * 32830;    // image offset of code type 3
// Start of the settings tail; the image ends 829 bytes after it.
constexpr std::size_t kTail = 530489;

// No two fields of a table share a bit, except NorSpecBlkAddr, which is the
// second view of the four multi-plane bytes 65..68. Catches a wrong offset,
// width or bit position in a table.
void ExpectNoOverlaps(std::span<const FieldDef> fields, std::size_t size) {
  // For each record byte, the bits already claimed by the fields seen so far; a whole-byte field
  // claims all eight.
  std::vector<std::uint8_t> used(size, 0);
  std::set<std::string_view> names;
  for (const FieldDef& f : fields) {
    EXPECT_TRUE(names.insert(f.name).second) << "duplicate field " << f.name;
    // Skipped only after its name is recorded, so it is still checked for duplicates.
    if (f.name == "NorSpecBlkAddr") continue;
    for (std::size_t i = f.offset; i < f.offset + f.width; ++i) {
      // A bitCount of 2 and a firstBit of 3, as for maxIntlvNum, give (3 << 3) = 0x18.
      const auto bits = f.kind == FieldKind::Bits ? static_cast<std::uint8_t>(((1U << f.bitCount) - 1U) << f.firstBit)
                                                  : std::uint8_t{0xFF};
      // A bit claimed earlier fails the check; the mask is then merged in so that later fields are
      // checked against it too.
      EXPECT_EQ(used[i] & bits, 0) << f.name << " overlaps another field at byte " << i;
      used[i] = static_cast<std::uint8_t>(used[i] | bits);
    }
  }
}

TEST(FieldTables, FieldsDoNotOverlap) {
  ExpectNoOverlaps(kTProductConfigFields, kProductConfigSize);
  ExpectNoOverlaps(kTCodeTypeFields, kCodeTypeSize);
  ExpectNoOverlaps(kTFlashTypeFields, kFlashTypeSize);
  ExpectNoOverlaps(kTSettingsTailFields, kSettingsTailSize);
}

// Numbers are stored low byte first, except the SysInfo fields at 96 to 103, which are stored most
// significant byte first. MainFlashID 0xECD35195 at offset 33 reads 95 51 D3 EC, while SysInfoPage
// 0x00012345 reads 00 01 23 45.
TEST(FlashTypeLayout, NumbersLandOnTheirBytes) {
  TSettingsImage image;
  // ft is a view, so its setters write straight into the image's bytes.
  auto ft = *image.FlashTypeRecord(2);
  ft.SetMainFlashID(0xECD35195);
  ft.SetPagePerBlock(0x0180);
  ft.SetGoodBlkValue(0x11223344);
  ft.SetSysInfoPage(0x00012345);  // big-endian: goes to the controller as is
  ft.SetSysInfoBlock(0x0123);
  ft.SetSysInfoSector(0x4567);
  ft.SetZoneShift(3);
  ft.SetMapSectorOffset(0x20);
  const auto b = image.Bytes();
  EXPECT_EQ((std::array{b[kFlash2 + 33], b[kFlash2 + 34], b[kFlash2 + 35], b[kFlash2 + 36]}),
            (std::array<std::uint8_t, 4>{0x95, 0x51, 0xD3, 0xEC}));
  EXPECT_EQ(b[kFlash2 + 57], 0x80);
  EXPECT_EQ(b[kFlash2 + 58], 0x01);
  // GoodBlkValue fills bytes 138 to 141, with the low byte 0x44 first and the high byte 0x11 last.
  EXPECT_EQ(b[kFlash2 + 138], 0x44);
  EXPECT_EQ(b[kFlash2 + 141], 0x11);
  EXPECT_EQ((std::array{b[kFlash2 + 96], b[kFlash2 + 97], b[kFlash2 + 98], b[kFlash2 + 99]}),
            (std::array<std::uint8_t, 4>{0x00, 0x01, 0x23, 0x45}));
  EXPECT_EQ(b[kFlash2 + 100], 0x01);
  EXPECT_EQ(b[kFlash2 + 101], 0x23);
  EXPECT_EQ(b[kFlash2 + 102], 0x45);
  EXPECT_EQ(b[kFlash2 + 103], 0x67);
  EXPECT_EQ(b[kFlash2 + 92], 3);
  EXPECT_EQ(b[kFlash2 + 105], 0x20);
  // Nothing spilled into the neighbouring records.
  EXPECT_EQ(b[kFlash2 - 1], 0);
  EXPECT_EQ(b[kFlash2 + 238], 0);
}

TEST(FlashTypeLayout, BitFieldsShareTheirBytes) {
  TSettingsImage image;
  auto ft = *image.FlashTypeRecord(2);
  // It is taken before the setters run and still shows their effect, so it spans the image's
  // storage.
  const auto b = image.Bytes();
  ft.SetIsMlcFlash(true);
  ft.SetCopyback(true);
  // IsMlcFlash is bit 7 and Copyback is bit 2 of byte 55: 0x80 | 0x04 = 0x84.
  EXPECT_EQ(b[kFlash2 + 55], 0x84);
  ft.SetCopyback(false);
  EXPECT_EQ(b[kFlash2 + 55], 0x80);

  ft.SetmaxIntlvNum(3);     // bits 3-4
  ft.SetmaxChipNum(2);      // bits 5-6
  // 9 is binary 1001, and only the low bits 001 fit in three bits.
  ft.SetmaxPlaneNum(9);     // bits 0-2: cut to 1
  // 3 << 3 = 0x18 and 2 << 5 = 0x40; bit 7, mulitPlaneOp, stays clear.
  EXPECT_EQ(b[kFlash2 + 63], 0x18 | 0x40 | 0x01);
  EXPECT_EQ(ft.maxIntlvNum(), 3);
  EXPECT_FALSE(ft.mulitPlaneOp());

  // 0xD9 is 1101 1001: bits 6-7 hold 3, bits 2-5 hold 6 and bits 0-1 hold 1.
  b[kFlash2 + 81] = 0xD9;  // q_mode 3, rref_sel 6, led_sel 1
  EXPECT_EQ(ft.led_sel(), 1);
  EXPECT_EQ(ft.rref_sel(), 6);
  EXPECT_EQ(ft.q_mode(), 3);

  // 0x42 sets bits 1 and 6, which belong to DoubleDie and bNotChkTimeOut; IsM18Nor, bit 0, stays
  // clear.
  b[kFlash2 + 56] = 0x42;
  EXPECT_TRUE(ft.DoubleDie());
  EXPECT_TRUE(ft.bNotChkTimeOut());
  EXPECT_FALSE(ft.IsM18Nor());

  b[kFlash2 + 121] = 0x08;
  EXPECT_TRUE(ft.rand_enable());
  b[kFlash2 + 120] = 0x04;  // bit 2 is no field
  EXPECT_FALSE(ft.speedLow() || ft.bootloadEn() || ft.bSpeedChangeEn());
}

TEST(FlashTypeLayout, JumpBitsItemsAreBitsOfBytes106To108) {
  TSettingsImage image;
  auto ft = *image.FlashTypeRecord(2);
  const auto b = image.Bytes();
  // Item n is bit n % 8 of byte 106 + n / 8.
  ft.SetJumpBit(0, true);
  ft.SetJumpBit(14, true);  // byte 107 bit 6
  ft.SetJumpBit(23, true);  // byte 108 bit 7
  ft.SetJumpBit(24, true);  // no such item: nothing stored
  EXPECT_EQ(b[kFlash2 + 106], 0x01);
  EXPECT_EQ(b[kFlash2 + 107], 0x40);
  EXPECT_EQ(b[kFlash2 + 108], 0x80);
  EXPECT_EQ(b[kFlash2 + 109], 0x00);
  EXPECT_TRUE(ft.JumpBit(14));
  EXPECT_FALSE(ft.JumpBit(13));
  EXPECT_FALSE(ft.JumpBit(24));
  ft.SetJumpBit(14, false);
  // Bytes 106 to 108 are read as one little-endian number, so items 0 and 23 give 0x800001.
  EXPECT_EQ(ft.JumpBits(), 0x800001U);
}

TEST(FlashTypeLayout, NorSpecBlkAddrIsTheMultiPlaneBytes) {
  TSettingsImage image;
  auto ft = *image.FlashTypeRecord(2);
  ft.SetbSectPerMtpChip(0x99);
  ft.SetbBankNumRd(0x77);
  ft.SetbSectPerIntlv(0x11);
  ft.SetbRowInc2Plane(0x22);
  ft.SetbRowInc2Intlv(0x33);
  ft.SetbRowInc2NextMtPlane(0x44);
  // Bytes 65 to 68 hold 0x11, 0x22, 0x33 and 0x44; read low byte first, they make 0x44332211.
  EXPECT_EQ(ft.NorSpecBlkAddr(), 0x44332211U);
  // All four bytes are replaced: 0xD4 goes into byte 65 and 0xA1 into byte 68.
  ft.SetNorSpecBlkAddr(0xA1B2C3D4);
  EXPECT_EQ(ft.bSectPerIntlv(), 0xD4);
  EXPECT_EQ(ft.bRowInc2NextMtPlane(), 0xA1);
  EXPECT_EQ(ft.bSectPerMtpChip(), 0x99);  // byte 64 is outside the address
  EXPECT_EQ(ft.bBankNumRd(), 0x77);       // so is byte 69
}

TEST(FlashTypeLayout, NameKeepsItsTerminatingNul) {
  TSettingsImage image;
  auto ft = *image.FlashTypeRecord(2);
  const auto b = image.Bytes();
  // The name takes bytes 0 to 30: at most 30 characters and a NUL.
  b[kFlash2 + 31] = 0x5A;  // reserved byte after the name
  EXPECT_TRUE(ft.SetFlashNameEdit(std::string(30, 'N')));
  EXPECT_EQ(b[kFlash2 + 29], 'N');
  EXPECT_EQ(b[kFlash2 + 30], 0);
  EXPECT_FALSE(ft.SetFlashNameEdit(std::string(31, 'M')));  // refused, record unchanged
  EXPECT_EQ(ft.FlashNameEdit(), std::string(30, 'N'));
  EXPECT_EQ(b[kFlash2 + 31], 0x5A);
  // A shorter name zero-fills the rest of the field.
  EXPECT_TRUE(ft.SetFlashNameEdit("K9"));
  EXPECT_EQ(b[kFlash2 + 2], 0);
  EXPECT_EQ(b[kFlash2 + 29], 0);  // the rest of the field is cleared
}

TEST(FlashTypeLayout, ViewWorksOverAPortCopy) {
  TSettingsImage image;
  auto inImage = *image.FlashTypeRecord(5);
  inImage.SetFlashNameEdit("H27UAG8T2A");
  inImage.SetBlockPerChip(4096);
  inImage.SetFlash_16Bit(true);

  std::array<std::uint8_t, kFlashTypeSize> portCopy{};
  const auto src = inImage.Bytes();
  std::copy(src.begin(), src.end(), portCopy.begin());
  // The view works just as well over a separate kFlashTypeSize-byte array outside the image.
  TFlashType copy(portCopy);
  EXPECT_EQ(copy.FlashNameEdit(), "H27UAG8T2A");
  EXPECT_EQ(copy.BlockPerChip(), 4096U);
  EXPECT_TRUE(copy.Flash_16Bit());
  copy.SetRsvBlks(24);  // the low-level format's change stays in the copy
  EXPECT_EQ(inImage.RsvBlks(), 0U);
  // RsvBlks is a little-endian 32-bit value at offset 39.
  EXPECT_EQ(GetU32Le(portCopy, 39), 24U);
  const TConstFlashType readOnly = copy;
  EXPECT_EQ(readOnly.RsvBlks(), 24U);
}

TEST(ProductConfigLayout, FieldsAtTheirOffsets) {
  TSettingsImage image;
  auto pc = image.ProductConfig();
  const auto b = image.Bytes();
  // The offsets are FlashCount 5, SerialMode 51 (kSerialModeInc is stored as 2), pZoneFixSize 82
  // to 85, Zone0ImageSectors 389 to 392, Zone1FixSize from 393 and Zone2Hide 434.
  pc.SetFlashCount(4);
  pc.SetSerialMode(kSerialModeInc);
  pc.SetpZoneFixSize(0x00010203);
  pc.SetZone0ImageSectors(0x0A0B0C0D);
  pc.SetZone1FixSize(0x01020304);
  pc.SetZone2Hide(1);
  EXPECT_EQ(b[5], 4);
  EXPECT_EQ(b[51], 2);
  EXPECT_EQ(b[82], 0x03);
  EXPECT_EQ(b[85], 0x00);
  EXPECT_EQ(b[389], 0x0D);
  EXPECT_EQ(b[392], 0x0A);
  EXPECT_EQ(b[393], 0x04);
  EXPECT_EQ(b[434], 1);
  EXPECT_EQ(b[435], 0);  // code type 0 starts here

  EXPECT_TRUE(pc.SetVolumLabel_1("DATA"));
  EXPECT_EQ(b[399], 'D');
  EXPECT_FALSE(pc.SetVolumLabel_1("TWELVECHARSX"));  // 11 characters at most
}

TEST(ProductConfigLayout, IsoFileNeverWritesPastItsField) {
  TSettingsImage image;
  auto pc = image.ProductConfig();
  const auto b = image.Bytes();
  // Zone0ImageSectors sits right behind IsoFile, so none of the refused texts may touch it.
  pc.SetZone0ImageSectors(0xCAFEBABE);
  // 259 characters fill bytes 129 to 387, and the NUL takes byte 388, the last byte of the field.
  EXPECT_TRUE(pc.SetIsoFile(std::string(259, 'p')));
  EXPECT_EQ(b[387], 'p');
  EXPECT_EQ(b[388], 0);
  // From 260 characters on there is no room for the NUL, so the text is refused whole and the old
  // text is kept.
  for (const std::size_t n : {260U, 261U, 400U}) {
    EXPECT_FALSE(pc.SetIsoFile(std::string(n, 'q'))) << n;
  }
  EXPECT_EQ(pc.IsoFile(), std::string(259, 'p'));
  EXPECT_EQ(pc.Zone0ImageSectors(), 0xCAFEBABEU);
}

TEST(ProductConfigLayout, InfoTextsArePaddedAndCut) {
  TSettingsImage image;
  auto pc = image.ProductConfig();
  const auto b = image.Bytes();
  pc.SetLedStatus(1);  // byte 49, right after ProductInfo's NUL
  // VendorInfo takes bytes 23 to 30 and ProductInfo bytes 32 to 47, each followed by a NUL; short
  // texts are padded with spaces.
  pc.SetVendorInfo("ACME");
  pc.SetProductInfo("Flash Disk");
  EXPECT_EQ(pc.VendorInfo(), "ACME    ");
  EXPECT_EQ(pc.ProductInfo(), "Flash Disk      ");
  EXPECT_EQ(b[31], 0);
  EXPECT_EQ(b[48], 0);
  // Long info texts are cut to fit the field rather than refused.
  pc.SetVendorInfo("ABCDEFGHIJ");
  pc.SetProductInfo("0123456789ABCDEFGHIJ");
  EXPECT_EQ(pc.VendorInfo(), "ABCDEFGH");
  EXPECT_EQ(pc.ProductInfo(), "0123456789ABCDEF");
  EXPECT_EQ(b[31], 0);
  EXPECT_EQ(b[48], 0);
  EXPECT_EQ(pc.LedStatus(), 1);
  pc.SetVendorInfo("");
  EXPECT_EQ(pc.VendorInfo(), std::string(8, ' '));
}

TEST(CodeTypeLayout, NameCountsAndCodeArea) {
  TSettingsImage image;
  auto ct = *image.CodeTypeRecord(3);
  const auto b = image.Bytes();
  // The name holds 59 characters plus the NUL at byte 59; CodeLength and CodeCount follow at bytes
  // 60 and 61.
  EXPECT_TRUE(ct.SetName(std::string(59, 'c')));
  EXPECT_FALSE(ct.SetName(std::string(60, 'c')));
  ct.SetCodeLength(8);
  ct.SetCodeCount(4);
  EXPECT_EQ(b[kCode3 + 58], 'c');
  EXPECT_EQ(b[kCode3 + 59], 0);
  EXPECT_EQ(b[kCode3 + 60], 8);
  EXPECT_EQ(b[kCode3 + 61], 4);
  // Code() is a span into the image from byte 62 to the end of the record, 32768 bytes long.
  const auto code = ct.Code();
  EXPECT_EQ(code.data(), b.data() + kCode3 + 62);
  code.back() = 0xEE;
  EXPECT_EQ(b[kCode3 + 32829], 0xEE);
  EXPECT_EQ(b[kCode3 + 32830], 0);  // code type 4's name
}

TEST(SettingsTailLayout, TextsAndCounter) {
  TSettingsImage image;
  auto tail = image.Tail();
  const auto b = image.Bytes();
  // SerialStartValue fills bytes 813 to 816 low byte first, ReplaceBlocks fills 805 to 812 with
  // room for 7 characters and the NUL, and Zone0FilePath starts at 285.
  tail.SetSerialStartValue(0x01020304);
  EXPECT_TRUE(tail.SetReplaceBlocks("1234567"));
  EXPECT_FALSE(tail.SetReplaceBlocks("12345678"));
  EXPECT_TRUE(tail.SetToBlock("99999"));
  EXPECT_TRUE(tail.SetZone0FilePath("C:\\zone0"));
  EXPECT_EQ(b[kTail + 813], 0x04);
  EXPECT_EQ(b[kTail + 816], 0x01);
  EXPECT_EQ(b[kTail + 805], '1');
  EXPECT_EQ(b[kTail + 812], 0);
  EXPECT_EQ(b[kTail + 823], '9');
  EXPECT_EQ(b[kTail + 828], 0);  // last byte of the image
  EXPECT_EQ(b[kTail + 285], 'C');
  EXPECT_EQ(b.size(), kTail + 829);
}

}  // namespace
}  // namespace viduza::settings
