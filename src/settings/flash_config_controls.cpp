/*
 * Describes every edit control of the flash type page and converts between a control's text and
 * its field in a flash type record. The named controls and the JumpBits check boxes are built at
 * compile time into one table, in the page's order, and each entry points at the FieldDef it
 * edits. ControlText renders a field for its control, and ReadControlText parses the text back
 * into either a value to store or a refusal that names the control. ControlAcceptsKey filters
 * keystrokes before any parse. The table's pointers refer to namespace-scope constants, so the
 * spans and pointers handed out stay valid for the program's life.
 */
#include "settings/flash_config_controls.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace viduza::settings {
namespace {

namespace f = flash_type_fields;
using K = ControlKind;

// Index n is the bit number, counted from bit 0 of the first JumpBits byte.
constexpr std::array<std::string_view, kJumpBitCount> kJumpBitNames{
    "bJmp_mainloop",        "bJmp_isr0",           "bJmp_isr1",
    "bJmp_TIMER1_intr",     "bJmp_SofErrCheck",    "bJmp_ProcCbw",
    "bJmp_SendCsw",         "RsvByte0Bit7",        "bJmpEcc_correct_data",
    "bJmpPHY_PbaEraseBlk",  "bJmpPHY_PbaRdSectors", "bJmpPHY_PbaWrSectors",
    "bJmpPHY_PbaReadSpare", "bJmpPHY_PbaRdSectors2Buf", "bJmpPHY_NAND_SelFlash",
    "RsvByte1Bit7",         "bJmpLOG_RdFlash",     "bJmpLOG_WrFlash",
    "bJmpLOG_CpLastSector", "bJmpBZ_GetZoneTbl",   "bJmpBZ_GetBlkState",
    "bJmpBZ_illegal_sel_blk", "RsvByte2Bit6",      "RsvByte2Bit7",
};

constexpr std::array<FieldDef, kJumpBitCount> MakeJumpBitFields() {
  std::array<FieldDef, kJumpBitCount> out{};
  for (std::size_t n = 0; n < kJumpBitCount; ++n) {
    // Bit n lies in byte 106 + n / 8 at bit n % 8; for example, n = 9 (bJmpPHY_PbaEraseBlk) is bit
    // 1 of byte 107.
    out[n] = FieldDef{kJumpBitNames[n], 106 + n / 8, 1, FieldKind::Bits, static_cast<std::uint8_t>(n % 8), 1};
  }
  return out;
}
constexpr std::array<FieldDef, kJumpBitCount> kJumpBitFields = MakeJumpBitFields();

// The field's own name doubles as the control name; `empty` is the value that an empty decimal
// text stands for in ReadControlText.
constexpr FlashControl Dec(const FieldDef& field, std::uint32_t empty, std::string_view label = {},
                           std::string_view hint = {}) {
  return {field.name, &field, K::Decimal, empty, label, hint};
}
// HexByte controls have no empty value: an empty text is taken without a value.
constexpr FlashControl Hex(const FieldDef& field, std::string_view label = {}, std::string_view hint = "Hex data") {
  return {field.name, &field, K::HexByte, 0, label, hint};
}
constexpr FlashControl Check(const FieldDef& field, std::string_view label, std::string_view hint) {
  return {field.name, &field, K::CheckBox, 0, label, hint};
}
constexpr FlashControl Bits(const FieldDef& field, std::string_view hint = {}) {
  return {field.name, &field, K::BitField, 0, {}, hint};
}

// The controls with fields of their own, in the page's order.
constexpr FlashControl kNamed[] = {
      {"FlashNameEdit", &f::FlashNameEdit, K::Name, 0, "FlashName", "Name of the flash type"},
      {"MainFlashID", &f::MainFlashID, K::FlashId, 0, "Flash ID", "The first four ID bytes of the chip"},
      {"ExtFlashID", &f::ExtFlashID, K::FlashId, 0, "Flash ID", "Further ID byte"},
      Hex(f::BackData, "ScanData", "Hex data, background data for the fixed-data scan"),
      Hex(f::ForeData, "ScanData", "Hex data, fore data for the fixed-data scan"),
      {"FlashType", &f::FlashType, K::FlashKind, 0, "FlashType", "Kind of flash"},
      Dec(f::BlockPerChip2, 0, "BlkPerChip2", "Block count of the one chip that differs; 0 = all alike"),
      Check(f::IsSameFlashID, "Check the Same Flash ID", ""),
      Dec(f::RsvBlks, 0, "Rsv Blocks", "Reserved blocks; also sets bWRE_CARE, CacheStatus and ProgStatus"),
      Dec(f::BlkPerScanStep, 1, "BlockPerScan", "Blocks per scan step"),
      {"CodeType", &f::CodeType, K::CodeIndex, 0, "CodeType", "Code type downloaded for production"},
      {"ScanCode", &f::ScanCode, K::CodeIndex, 0, "ScanCode", "Code type downloaded for the bad-block scan"},
      Dec(f::BlockPerChip, 0, "BlockPerChip"),
      Dec(f::PagePerBlock, 0, "PagePerBlk"),
      Check(f::r5_low, "", "UREG_MODE_CONFIG bit5 low"),
      Dec(f::SectorPerPage, 4, "SecPerPage"),
      Dec(f::ColumCycle, 0, "ColCycle"),
      Dec(f::RowCycle, 0, "RowCycle"),
      Check(f::DoubleDie, "DualDie", "Dual Die"),
      Check(f::Flash_16Bit, "", "16 bits Flash"),
      Hex(f::Cache, "CacheCmd"),
      Check(f::Copyback, "Copyback", "Physical copy back support"),
      Hex(f::ReadSpeed, "Speed", "Hex data, read cycle"),
      Hex(f::WriteSpeed, "Speed", "Hex data, write cycle"),
      Hex(f::CacheStatus),
      Hex(f::ProgStatus),
      Hex(f::EraseStatus),
      Check(f::bWRE_CARE, "", "Care for write error"),
      Check(f::bCBP_CARE, "", "Care for copy back error"),
      Check(f::bECC_CARE, "", "Care for ecc error"),
      Check(f::IsM18Nor, "", "Two-chip-enable M18 NOR flash"),
      Check(f::E2promType, "2CycleE2Type", "2 cycle e2prom"),
      Check(f::NorType, "AmdNor", "AMD-style NOR flash"),
      Check(f::NandType, "Agand", "AG-AND flash"),
      Check(f::bNotChkTimeOut, "FCWT", "Do not use FC wait timeout"),
      Check(f::IsMlcFlash, "IsMlc", "MLC flash"),
      Check(f::cyl00DlyEnab, "WriteDelay", "Cycle 00 write delay"),
      Check(f::i2cPinSel, "", "I2C output pin group select"),
      Check(f::useFC_CYL2, "", "Enable FC_CYCLE2"),
      Hex(f::bFc_CYL2, "AndCycle", "Hex data, AND flash address cycle"),
      Hex(f::bBankNumRd, "RdBanks", "Hex data, banks per block when reading"),
      Hex(f::bBankNumWr, "WrBanks", "Hex data, banks per block when writing"),
      Hex(f::bBlkEraseTimes, "EraseTimes", "Hex data, erase times per block"),
      Hex(f::bBankNumErs, "ErBanks", "Hex data, banks per block when erasing"),
      Hex(f::bBankProgCmd, "BankPrgCmd", "Hex data, bank program command"),
      Hex(f::bBlkEraseIncAddr, "EraseIncPage"),
      Check(f::buildReplaceZoneEn, "BuildRpZone", "Build Replace Zone"),
      Check(f::rand_enable, "", ""),
      Check(f::setError, "SetError", "Test physical write error"),
      Check(f::log2phyLogRW, "Log2Phy", "Logical to Physical one by one"),
      Check(f::speedLow, "SpeedLow", "Change Usb2.0 to 1.1"),
      Check(f::bootloadEn, "BootLoadEn", "Do bootloader when run from PC0"),
      Check(f::bSpeedChangeEn, "SpeedChgEn", "Change Usb speed when sof error"),
      Check(f::pRstDisa, "ResetEnable", "Mcu reset enable when run from pc0"),
      Check(f::pLogRdRstDisa, "LogRdRstEn", "Mcu reset enable when logical read and run from pc0"),
      Check(f::pLogWrRstDisa, "LogWrRstEn", "Mcu reset enable when logical write and run from pc0"),
      Dec(f::InitVal, 2008, "Scan InitVal", "Scan random seed"),
      Dec(f::BytePos, 384, "ForeDataPos", "Fore data byte position in page"),
      Dec(f::JumpPage, 128, "JumpPage", "Scan jump pages in block, can be 1,2,4,8,16,32,64,128"),
      Dec(f::MarkPage, 0, "Bad MarkPage", "Bad block mark page for high format scan"),
      Dec(f::MarkByte, 2048, "MarkBytePos", "Bad block mark byte for high format scan"),
      {"GoodBlkValue", &f::GoodBlkValue, K::MarkValue, 0xFFFFFFFFU, "GoodBlkValue", "Hex data, good block mark value"},
      Dec(f::bSofCheckIntvTime, 0, "SofCheckTime", "Sof check error interval time"),
      Dec(f::bSofErrNum, 0, "SofErrNum", "Sof error count for speed change"),
      Dec(f::bPramUse, 0, "ProgRamUse", "How much program RAM to use"),
      Bits(f::led_sel),
      Bits(f::rref_sel),
      Bits(f::q_mode),
      Dec(f::bANA_CTLB, 0),
      Dec(f::bANA_CTLC, 0),
      Dec(f::NorSpecBlkAddr, 0, {}, "NOR special block address (the same bytes as the four multi-plane bytes)"),
      Dec(f::bSectPerMtpChip, 0, {}, "Most sectors per plane chip in multi-plane operation"),
      Dec(f::bRowInc2NextMtPlane, 0, "bRowInc2NxtPlane", "Row address increment to the next multi-plane operation"),
      Dec(f::bRowInc2Intlv, 0, {}, "Row address increment between interleaves"),
      Dec(f::bRowInc2Plane, 0, {}, "Row address increment between planes"),
      Dec(f::bSectPerIntlv, 0, {}, "Most sectors per interleave in multi-plane operation"),
      Bits(f::mulitPlaneOp, "Split mode supports multi-plane operations"),
      Bits(f::maxChipNum, "Most chips"),
      Bits(f::maxIntlvNum, "Most interleaves"),
      Bits(f::maxPlaneNum, "Most planes in one multi-plane operation"),
};
constexpr std::size_t kNamedControls = std::size(kNamed);

// The result is sized for exactly one bANA_CTLC in kNamed. Without it, the jump bits are left out
// and the end of the array stays default; with two, filling would go past the end, which constant
// evaluation does not allow.
constexpr std::array<FlashControl, kNamedControls + kJumpBitCount> MakeControls() {
  std::array<FlashControl, kNamedControls + kJumpBitCount> all{};
  std::size_t at = 0;
  // The JumpBits marks come after bANA_CTLC, where the page fills them.
  for (const FlashControl& c : kNamed) {
    all[at++] = c;
    if (c.name == "bANA_CTLC") {
      for (const FieldDef& bit : kJumpBitFields) {
        // The jump-bit controls point into kJumpBitFields, a namespace-scope constant, and are
        // flagged jumpBit so that kFirstJumpBit can find their run.
        all[at++] = FlashControl{bit.name, &bit, K::CheckBox, 0, {}, "JumpBits", true};
      }
    }
  }
  return all;
}

constexpr std::array kControls = MakeControls();
// This is the index of the first jump-bit control. MakeControls inserts all of them in one run, so
// JumpBitControls can take kJumpBitCount controls from here.
constexpr std::size_t kFirstJumpBit = [] {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    if (kControls[i].jumpBit) return i;
  }
  return kControls.size();
}();
// Checks at compile time that the table ends with the last named control, which holds only when
// every slot was filled, and that jump bits were found.
static_assert(kControls.back().name == "maxPlaneNum" && kFirstJumpBit < kControls.size());

// Every 4-byte field is shown and read as signed 32-bit in decimal controls; narrower fields are
// unsigned.
bool IsSigned32(const FlashControl& c) { return c.field->width == 4; }

std::uint32_t FieldMax(const FieldDef& field) {
  if (field.kind == FieldKind::Bits) return (1U << field.bitCount) - 1U;
  // This avoids shifting 1 by 32 bits, which C++ leaves undefined for a 32-bit unsigned value;
  // width 2 gives 0xFFFF.
  if (field.width >= 4) return 0xFFFFFFFFU;
  return (1U << (8 * field.width)) - 1U;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

AdminEdit Refuse(const FlashControl& c, const std::string& why) {
  return AdminEdit::Refused(std::string(c.name) + ": " + why);
}

// A whole decimal number with an optional sign.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // std::from_chars accepts a leading '-' but not '+', hence the strip.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond the 64-bit range comes back as the largest value, so callers refuse it as out
  // of range rather than as not a number; trailing characters, as in "12a", give nullopt.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class HexRead : std::uint8_t { Ok, NotHex, TooWide };

// Hexadecimal digits (after an optional "0x" where allowed) to a number of
// at most 32 bits.
HexRead ParseHex(std::string_view text, bool prefixAllowed, std::uint32_t& value) {
  // Only FlashId controls accept a "0x" or "0X" prefix.
  if (prefixAllowed && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  std::uint64_t v = 0;
  bool wide = false;
  for (const char ch : text) {
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return HexRead::NotHex;
    v = (v << 4) | static_cast<std::uint64_t>(digit);
    // Once a digit pushes the value past 32 bits, the text is refused. The mask keeps v within 36
    // bits, so further shifts cannot overflow. Leading zeros never trigger this, so "000000012"
    // reads as 0x12.
    if (v > 0xFFFFFFFFULL) wide = true;
    v &= 0xFFFFFFFFFULL;
  }
  if (wide) return HexRead::TooWide;
  value = static_cast<std::uint32_t>(v);
  return HexRead::Ok;
}

std::string HexText(std::uint32_t value, int digits) {
  char buf[16];
  // A digits value of 0 prints without padding, as the refusal message uses it: FF for a byte.
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

}  // namespace

std::span<const FlashControl> FlashControls() { return kControls; }

std::span<const FlashControl> JumpBitControls() {
  return std::span<const FlashControl>(kControls).subspan(kFirstJumpBit, kJumpBitCount);
}

// Returns the first control of that exact name, found by linear search, or nullptr for none.
const FlashControl* FindFlashControl(std::string_view name) {
  for (const FlashControl& c : kControls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool ControlAcceptsKey(const FlashControl& c, char key) {
  // RsvBlks is a decimal control but takes the hex key set too. Every key of the other kinds
  // passes here and is checked only by ReadControlText.
  const bool hexKeys = c.kind == K::HexByte || c.kind == K::FlashId || c.kind == K::MarkValue || c.name == "RsvBlks";
  if (!hexKeys) return true;
  // '\b' lets backspace through, so the text can still be edited.
  return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F') || key == '\b';
}

std::string ControlText(const FlashControl& c, TConstFlashType record) {
  const std::span<const std::uint8_t> bytes = record.Bytes();
  if (c.kind == K::Name) return ReadText(bytes, *c.field);
  const std::uint32_t value = ReadNumber(bytes, *c.field);
  switch (c.kind) {
    case K::Decimal:
      // A 4-byte field holding 0xFFFFFFFF shows as -1.
      return IsSigned32(c) ? std::to_string(static_cast<std::int32_t>(value)) : std::to_string(value);
    case K::HexByte: return HexText(value, 2);
    // Eight digits for a 4-byte field, two otherwise.
    case K::FlashId: return HexText(value, c.field->width == 4 ? 8 : 2);
    // At least four digits; wider values print in full.
    case K::MarkValue: return HexText(value, 4);
    case K::BitField:
    case K::FlashKind: return std::to_string(value);
    // Any non-zero byte shows as checked.
    case K::CheckBox: return value != 0 ? "1" : "0";
    // The no-code marker shows as -1, the text that ReadControlText reads back to it.
    case K::CodeIndex: return value == kNoCodeType ? "-1" : std::to_string(value);
    case K::Name: break;
  }
  return {};
}

// The returned pair is a verdict plus, when the edit is taken, the value to store. A taken edit
// can carry no value, as for an empty HexByte text.
ControlValue ReadControlText(const FlashControl& c, std::string_view text, std::size_t codeTypes) {
  const std::uint32_t max = FieldMax(*c.field);
  switch (c.kind) {
    case K::Name:
      return {Refuse(c, "the name is set through the name edit"), std::nullopt};
    case K::Decimal:
    case K::BitField: {
      // An empty text is taken as the control's empty value, for example 2008 for InitVal, or as 0
      // for a bit field.
      if (text.empty()) return {AdminEdit::Taken(), c.kind == K::Decimal ? c.emptyValue : 0U};
      const std::optional<std::int64_t> n = ParseDecimal(text);
      if (!n) return {Refuse(c, Quoted(text) + " is not a whole decimal number"), std::nullopt};
      // A 32-bit field takes both readings of its bits: -1 and 4294967295.
      const std::int64_t low = IsSigned32(c) ? std::numeric_limits<std::int32_t>::min() : 0;
      // For a one-byte field, "300" is refused as outside 0..255; a 4-byte field spans
      // -2147483648..4294967295.
      if (*n < low || *n > static_cast<std::int64_t>(max)) {
        return {Refuse(c, Quoted(text) + " is outside " + std::to_string(low) + ".." + std::to_string(max)),
                std::nullopt};
      }
      return {AdminEdit::Taken(), static_cast<std::uint32_t>(*n)};
    }
    case K::HexByte:
    case K::FlashId:
    case K::MarkValue: {
      if (text.empty()) {
        if (c.kind == K::HexByte) return {AdminEdit::Taken(), std::nullopt};
        return {AdminEdit::Taken(), c.kind == K::MarkValue ? c.emptyValue : 0U};
      }
      std::uint32_t v = 0;
      const HexRead read = ParseHex(text, c.kind == K::FlashId, v);
      if (read == HexRead::NotHex) return {Refuse(c, Quoted(text) + " is not hexadecimal"), std::nullopt};
      // Example: HexByte "1FF" parses to 0x1FF, which is above max 0xFF, so it is refused as more
      // than FF.
      if (read == HexRead::TooWide || v > max) {
        return {Refuse(c, Quoted(text) + " is more than " + HexText(max, 0) + " (hexadecimal)"), std::nullopt};
      }
      return {AdminEdit::Taken(), v};
    }
    case K::CheckBox:
      // Only the exact texts 1 and 0 are accepted; "true", " 1" and an empty text are refused.
      if (text == "1") return {AdminEdit::Taken(), 1U};
      if (text == "0") return {AdminEdit::Taken(), 0U};
      return {Refuse(c, Quoted(text) + " is neither 1 (checked) nor 0 (clear)"), std::nullopt};
    case K::FlashKind:
    case K::CodeIndex: {
      // An empty or non-numeric text fails here and is refused with the list's range.
      const std::optional<std::int64_t> n = ParseDecimal(text);
      const std::int64_t items = c.kind == K::FlashKind ? static_cast<std::int64_t>(kFlashKindItems.size())
                                                        : static_cast<std::int64_t>(codeTypes);
      const std::int64_t low = c.kind == K::CodeIndex ? -1 : 0;
      // With codeTypes 15, a CodeIndex takes -1..14; FlashKind ranges over kFlashKindItems.
      if (!n || *n < low || *n >= items) {
        return {Refuse(c, Quoted(text) + " is not an item of the list (" + std::to_string(low) + ".." +
                              std::to_string(items - 1) + ")"),
                std::nullopt};
      }
      // -1 becomes kNoCodeType; FlashKind never arrives here with a negative number, since its low
      // bound is 0.
      return {AdminEdit::Taken(), *n < 0 ? std::uint32_t{kNoCodeType} : static_cast<std::uint32_t>(*n)};
    }
  }
  // Reached only for a kind outside the enumerators handled above.
  return {Refuse(c, "unknown control"), std::nullopt};
}

}  // namespace viduza::settings
