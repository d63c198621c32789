// The Flash Config page's model: every control to its bytes and back, the
// refusals, the RsvBlks rule, the list operations with where each record
// goes, and no change while a port runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings/flash_config_model.h"

namespace viduza::settings {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An image whose list holds flash types named by `names`, each filled with
// bytes of its own so that records can be told apart byte for byte.
TSettingsImage ImageWith(const std::vector<std::string>& names) {
  // Each byte gets b * 7 + i * 31 + 1 cut to 8 bits, so the same offset differs between records:
  // byte 0 is 1 in record 0 and 32 in record 1. The name is written afterwards, so the record
  // counts in the list under that name.
  TSettingsImage image;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto bytes = image.FlashTypeRecord(i)->Bytes();
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<std::uint8_t>(b * 7 + i * 31 + 1);
    image.FlashTypeRecord(i)->SetFlashNameEdit(names[i]);
  }
  return image;
}

// This is a copy, so it keeps the old bytes after the image changes.
Bytes RecordBytes(const TSettingsImage& image, std::size_t i) {
  const auto bytes = image.FlashTypeRecord(i)->Bytes();
  return {bytes.begin(), bytes.end()};
}

// The text typed, the bytes it leaves at the field's offset
// and the text the control shows afterwards.
TEST(FlashConfigModel, ControlsStoreTheirBytesAndShowThemAgain) {
  // An empty text stores the control's default, such as 4 sectors per page or 0xFFFFFFFF for
  // GoodBlkValue. Hex texts are stored low byte first and shown in upper case with two digits per
  // byte, except GoodBlkValue, which shows at least four digits. A 0x prefix and extra leading
  // zeros are accepted. Four-byte decimals are shown signed, so both -1 and 4294967295 store FF FF
  // FF FF and show -1.
  const struct {
    const char* control;
    const char* text;
    std::size_t offset;
    Bytes bytes;
    const char* shown;
  } cases[] = {
      {"SectorPerPage", "", 61, {4}, "4"},
      {"JumpPage", "", 128, {128}, "128"},
      {"BytePos", "", 129, {0x80, 0x01}, "384"},
      {"InitVal", "", 131, {0xD8, 0x07, 0, 0}, "2008"},
      {"MarkByte", "", 136, {0x00, 0x08}, "2048"},
      {"BlkPerScanStep", "", 43, {1}, "1"},
      {"BlockPerChip", "", 51, {0, 0, 0, 0}, "0"},
      {"GoodBlkValue", "", 138, {0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFF"},
      {"GoodBlkValue", "ff00", 138, {0x00, 0xFF, 0, 0}, "FF00"},
      {"GoodBlkValue", "7", 138, {0x07, 0, 0, 0}, "0007"},
      {"Cache", "1f", 88, {0x1F}, "1F"},
      {"Cache", "0A", 88, {0x0A}, "0A"},
      {"bBankProgCmd", "0080", 89, {0x80}, "80"},
      {"MainFlashID", "ECDA1095", 33, {0x95, 0x10, 0xDA, 0xEC}, "ECDA1095"},
      {"MainFlashID", "95", 33, {0x95, 0, 0, 0}, "00000095"},
      {"MainFlashID", "0x2C", 33, {0x2C, 0, 0, 0}, "0000002C"},
      {"MainFlashID", "", 33, {0, 0, 0, 0}, "00000000"},
      {"ExtFlashID", "a5", 37, {0xA5}, "A5"},
      {"BlockPerChip", "4096", 51, {0x00, 0x10, 0, 0}, "4096"},
      {"BlockPerChip", "-1", 51, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {"InitVal", "4294967295", 131, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {"PagePerBlock", "65535", 57, {0xFF, 0xFF}, "65535"},
      {"FlashType", "2", 90, {2}, "2"},
      {"IsSameFlashID", "1", 44, {1}, "1"},
      {"IsSameFlashID", "0", 44, {0}, "0"},
      {"RsvBlks", "24", 39, {24, 0, 0, 0}, "24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " <- '" + c.text + "'");
    TSettingsImage image = ImageWith({"only"});
    FlashConfigModel model(image);
    // The edit result converts to bool and carries a refusal text; the second Edit call only runs
    // to print that text once the assertion has failed.
    ASSERT_TRUE(model.Edit(c.control, c.text)) << model.Edit(c.control, c.text).refusal;
    const Bytes record = RecordBytes(image, 0);
    EXPECT_EQ(Bytes(record.begin() + static_cast<std::ptrdiff_t>(c.offset),
                    record.begin() + static_cast<std::ptrdiff_t>(c.offset + c.bytes.size())),
              c.bytes);
    // The shown text is formatted from the stored value, which is why 4294967295 comes back as -1.
    EXPECT_EQ(model.Text(*FindFlashControl(c.control)), c.shown);
  }
}

// The byte is preset before the edit, so each case shows which bits the field owns and that the
// other bits keep their values.
TEST(FlashConfigModel, BitsAndChecksKeepTheRestOfTheirByte) {
  const struct {
    const char* control;
    const char* text;
    std::size_t offset;
    std::uint8_t before;
    std::uint8_t after;
  } cases[] = {
      {"q_mode", "1", 81, 0x00, 0x40},         {"q_mode", "", 81, 0xFF, 0x3F},
      {"rref_sel", "15", 81, 0x00, 0x3C},      {"led_sel", "2", 81, 0xFF, 0xFE},
      {"maxChipNum", "3", 63, 0x00, 0x60},     {"mulitPlaneOp", "1", 63, 0x7F, 0xFF},
      {"maxPlaneNum", "5", 63, 0xF8, 0xFD},    {"maxIntlvNum", "0", 63, 0xFF, 0xE7},
      {"Copyback", "1", 55, 0x00, 0x04},       {"IsMlcFlash", "0", 55, 0xFF, 0x7F},
      {"cyl00DlyEnab", "1", 56, 0x00, 0x80},   {"IsM18Nor", "1", 56, 0x00, 0x01},
      {"useFC_CYL2", "1", 91, 0xFC, 0xFE},     {"pLogWrRstDisa", "1", 120, 0x00, 0x40},
      {"rand_enable", "0", 121, 0xFF, 0xF7},   {"bJmp_isr0", "1", 106, 0x00, 0x02},
      {"bJmpEcc_correct_data", "1", 107, 0x00, 0x01}, {"RsvByte2Bit7", "0", 108, 0xFF, 0x7F},
  };
  // For example, q_mode '' on 0xFF gives 0x3F, because the empty text clears bits 6-7; maxPlaneNum
  // 5 on 0xF8 gives 0xFD, with 101 in bits 0-2; bJmp_isr0 is jump item 1 and bJmpEcc_correct_data
  // is item 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " <- '" + c.text + "'");
    TSettingsImage image = ImageWith({"only"});
    image.FlashTypeRecord(0)->Bytes()[c.offset] = c.before;
    FlashConfigModel model(image);
    ASSERT_TRUE(model.Edit(c.control, c.text));
    EXPECT_EQ(RecordBytes(image, 0)[c.offset], c.after);
  }
}

// Every control of the page: a text of its kind goes in, changes only the
// bytes of its own field and is shown again as typed.
TEST(FlashConfigModel, EveryControlChangesOnlyItsFieldAndShowsWhatItStored) {
  // Each control gets a text that fits its kind and width, chosen so that the stored value differs
  // from the filler and the record must change.
  for (const FlashControl& control : FlashControls()) {
    SCOPED_TRACE(std::string(control.name));
    if (control.name == "RsvBlks") continue;  // has side effects of its own, below
    TSettingsImage image = ImageWith({"only"});
    // CodeIndex controls take an index into the code types, so naming two of them makes index 1
    // valid.
    image.CodeTypeRecord(0)->SetName("a");
    image.CodeTypeRecord(1)->SetName("b");
    FlashConfigModel model(image);
    const Bytes before = RecordBytes(image, 0);
    std::string text;
    switch (control.kind) {
      case ControlKind::Name: text = "NEW NAME"; break;
      // 201, 40001 and -5 fit in one, two and four bytes.
      case ControlKind::Decimal: text = control.field->width == 1 ? "201" : control.field->width == 2 ? "40001" : "-5"; break;
      case ControlKind::HexByte: text = "C3"; break;
      case ControlKind::FlashId: text = control.field->width == 1 ? "5A" : "12AB34CD"; break;
      case ControlKind::MarkValue: text = "A5A5"; break;
      case ControlKind::BitField: {
        // A bit field gets its top value, or 0 when it already holds the top value, so the stored
        // value always changes.
        const std::uint32_t max = (1U << control.field->bitCount) - 1U;
        text = std::to_string(ReadNumber(before, *control.field) == max ? 0U : max);
        break;
      }
      // A check box is flipped from its current state.
      case ControlKind::CheckBox: text = ReadNumber(before, *control.field) != 0 ? "0" : "1"; break;
      case ControlKind::FlashKind: text = "3"; break;
      case ControlKind::CodeIndex: text = "1"; break;
    }
    ASSERT_TRUE(model.Edit(control, text));
    EXPECT_EQ(model.Text(control), text);
    const Bytes after = RecordBytes(image, 0);
    const FieldDef& field = *control.field;
    // Bytes outside the field must keep their value, and inside a bit field only the field's own
    // bits may change; the bytes of a whole-byte field may take any value.
    for (std::size_t b = 0; b < after.size(); ++b) {
      const bool inField = b >= field.offset && b < field.offset + field.width;
      std::uint8_t mask = 0xFF;
      if (inField && field.kind == FieldKind::Bits) mask = static_cast<std::uint8_t>(~(((1U << field.bitCount) - 1U) << field.firstBit));
      if (!inField || field.kind == FieldKind::Bits) {
        EXPECT_EQ(after[b] & mask, before[b] & mask) << "byte " << b;
      }
    }
    EXPECT_NE(after, before);
  }
}

// Each text is refused, its refusal names the control, and the record stays as it was. The cases
// include leading blanks, a 0x prefix on a decimal, an empty check box, FlashType 4, CodeType 2
// when only code types 0 and 1 are named, a 31-character name and an unknown control.
TEST(FlashConfigModel, TextsThatAreNotTheControlsKindOrTooLargeAreRefused) {
  const struct {
    const char* control;
    const char* text;
  } cases[] = {
      {"SectorPerPage", "300"},     {"SectorPerPage", "-1"},    {"SectorPerPage", "4x"},
      {"SectorPerPage", " 4"},      {"PagePerBlock", "65536"},  {"BlockPerChip", "4294967296"},
      {"InitVal", "-2147483649"},   {"RsvBlks", "a"},           {"Cache", "123"},
      {"Cache", "1G"},              {"ReadSpeed", "0x1"},       {"MainFlashID", "123456789"},
      {"MainFlashID", "ECDA10Z5"},  {"ExtFlashID", "100"},      {"GoodBlkValue", "1FFFFFFFF"},
      {"GoodBlkValue", "-1"},       {"q_mode", "5"},            {"rref_sel", "16"},
      {"maxChipNum", "4"},          {"mulitPlaneOp", "2"},      {"Copyback", "2"},
      {"Copyback", ""},             {"FlashType", "4"},         {"FlashType", "-1"},
      {"CodeType", "2"},            {"ScanCode", "-2"},         {"FlashNameEdit", "0123456789012345678901234567890"},
      {"NoSuchField", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " <- '" + c.text + "'");
    TSettingsImage image = ImageWith({"only"});
    image.CodeTypeRecord(0)->SetName("a");
    image.CodeTypeRecord(1)->SetName("b");
    FlashConfigModel model(image);
    const Bytes before = RecordBytes(image, 0);
    const AdminEdit edit = model.Edit(c.control, c.text);
    EXPECT_FALSE(edit);
    EXPECT_NE(edit.refusal.find(c.control), std::string::npos) << edit.refusal;
    EXPECT_EQ(RecordBytes(image, 0), before);
  }
}

// Every field of a flash type has its control, but those the low-level
// format fills in a port's copy; JumpBits has one mark per bit.
TEST(FlashConfigModel, EveryEditedFieldHasAControl) {
  // The fields that the low-level format writes into a port's copy have no control. JumpBits is
  // among them, and each of its items gets a control of its own instead.
  const std::vector<std::string_view> filledByTheFormat = {"ZoneShift", "SysInfoPage", "SysInfoBlock", "SysInfoSector",
                                                           "MapSectorOffset", "JumpBits"};
  for (const FieldDef& field : kTFlashTypeFields) {
    const bool format = std::find(filledByTheFormat.begin(), filledByTheFormat.end(), field.name) !=
                        filledByTheFormat.end();
    EXPECT_EQ(FindFlashControl(field.name) != nullptr, !format) << field.name;
  }
  EXPECT_EQ(JumpBitControls().size(), kJumpBitCount);
  // By the checks above, RsvByte2Bit7 is item 23, bit 7 of byte 108.
  EXPECT_EQ(JumpBitControls().front().name, "bJmp_mainloop");
  EXPECT_EQ(JumpBitControls().back().name, "RsvByte2Bit7");
  // The page has one control for each table field, minus these six, plus one for each jump item.
  EXPECT_EQ(FlashControls().size(), kTFlashTypeFields.size() - filledByTheFormat.size() + kJumpBitCount);
}

TEST(FlashConfigModel, NameRules) {
  TSettingsImage image = ImageWith({"first", "second"});
  FlashConfigModel model(image);
  model.Select(0);
  // Thirty characters are accepted, and the NUL lands at byte 30.
  ASSERT_TRUE(model.Edit("FlashNameEdit", "012345678901234567890123456789"));
  EXPECT_EQ(model.Names()[0], "012345678901234567890123456789");
  EXPECT_EQ(RecordBytes(image, 0)[30], 0);
  // An empty name would end the list here; the record is named instead.
  ASSERT_TRUE(model.Edit("FlashNameEdit", ""));
  EXPECT_EQ(model.Names(), (std::vector<std::string>{"not_named_flash_type", "second"}));
}

// RsvBlks also decides write error care. Zero, empty or 00 clears bWRE_CARE and sets CacheStatus
// and ProgStatus to 0x00. Any other value, -1 included, sets bWRE_CARE and sets both bytes to
// 0x01. EraseStatus keeps its 0x40.
TEST(FlashConfigModel, ReservedBlocksSetWriteErrorCareAndBothStatusBytes) {
  const struct {
    const char* text;
    bool care;
    std::uint8_t status;
  } cases[] = {{"0", false, 0x00}, {"", false, 0x00}, {"1", true, 0x01}, {"-1", true, 0x01}, {"00", false, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TSettingsImage image = ImageWith({"only"});
    // The view is taken before the model exists and still reads the bytes the model writes.
    TFlashType record = *image.FlashTypeRecord(0);
    record.SetbWRE_CARE(!c.care);
    record.SetCacheStatus(0x40);
    record.SetProgStatus(0x40);
    record.SetEraseStatus(0x40);
    FlashConfigModel model(image);
    ASSERT_TRUE(model.Edit("RsvBlks", c.text));
    EXPECT_EQ(record.bWRE_CARE(), c.care);
    EXPECT_EQ(record.CacheStatus(), c.status);
    EXPECT_EQ(record.ProgStatus(), c.status);
    EXPECT_EQ(record.EraseStatus(), 0x40);
  }
}

TEST(FlashConfigModel, MultiPlaneBytesAndNorAddressAreOneField) {
  TSettingsImage image = ImageWith({"only"});
  FlashConfigModel model(image);
  ASSERT_TRUE(model.Edit("bRowInc2Plane", "7"));
  // bRowInc2Plane is byte 66, inside bytes 65 to 68 of NorSpecBlkAddr, so the later address write
  // wins and that control now shows 0.
  ASSERT_TRUE(model.Edit("NorSpecBlkAddr", "5"));
  const Bytes record = RecordBytes(image, 0);
  EXPECT_EQ(Bytes(record.begin() + 65, record.begin() + 69), (Bytes{5, 0, 0, 0}));
  EXPECT_EQ(model.Text(*FindFlashControl("bRowInc2Plane")), "0");
}

// Hex controls accept hex digits of either case and backspace, but not 'x' or '-'; BlockPerChip
// accepts the minus sign.
TEST(FlashConfigModel, HexadecimalEditsTakeOnlyHexDigitKeys) {
  const struct {
    const char* control;
    char key;
    bool taken;
  } cases[] = {
      {"Cache", 'f', true},       {"Cache", 'F', true},     {"Cache", 'g', false},   {"Cache", 'x', false},
      {"Cache", '\b', true},      {"Cache", '-', false},    {"MainFlashID", 'x', false},
      {"GoodBlkValue", '9', true}, {"RsvBlks", 'a', true},  {"RsvBlks", '-', false},
      {"BlockPerChip", '-', true}, {"InitVal", 'x', true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControlAcceptsKey(*FindFlashControl(c.control), c.key), c.taken) << c.control << " '" << c.key << "'";
  }
}

// The list operations: after each, every record that is still there is
// where the reported moves say, the image's flash choice follows its record,
// and the selection is where the page leaves it.
TEST(FlashConfigModel, ListOperationsReportWhereEveryRecordWent) {
  // moves[i] is the index that record i ends up at, or -1 if it was deleted. choiceBefore and
  // choiceAfter are the flash choice byte, which becomes 0xFF when its record is deleted.
  enum class Op { Delete, Up, Down, Add };
  const struct {
    const char* what;
    int select;
    Op op;
    std::vector<int> moves;
    int selectedAfter;
    std::uint8_t choiceBefore;
    std::uint8_t choiceAfter;
  } cases[] = {
      {"delete the middle", 1, Op::Delete, {0, -1, 1, 2}, 1, 2, 1},
      {"delete the chosen one", 2, Op::Delete, {0, 1, -1, 2}, 2, 2, 0xFF},
      {"delete the last selects the one before", 3, Op::Delete, {0, 1, 2, -1}, 2, 0, 0},
      {"move up", 2, Op::Up, {0, 2, 1, 3}, 1, 2, 1},
      {"move down", 2, Op::Down, {0, 1, 3, 2}, 3, 3, 2},
      {"add", 1, Op::Add, {0, 1, 2, 3}, 4, 3, 3},
      {"a choice outside the list stays", 0, Op::Delete, {-1, 0, 1, 2}, 0, 0xFF, 0xFF},
  };
  // For instance, deleting B at index 1 moves C to 1 and D to 2, the choice 2 follows C to 1, and
  // the selection stays at 1. Moving C down swaps it with D, and a choice of 3 follows D to 2.
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSettingsImage image = ImageWith(names);
    image.ProductConfig().SetFlashTypeList(c.choiceBefore);
    std::vector<Bytes> before;
    for (std::size_t i = 0; i < names.size(); ++i) before.push_back(RecordBytes(image, i));
    FlashConfigModel model(image);
    model.Select(c.select);
    FlashConfigModel::ListChange change;
    switch (c.op) {
      case Op::Delete: change = model.Delete(); break;
      case Op::Up: change = model.MoveUp(); break;
      case Op::Down: change = model.MoveDown(); break;
      case Op::Add: change = model.Add(); break;
    }
    ASSERT_TRUE(change.edit) << change.edit.refusal;
    EXPECT_EQ(change.moved.moves, c.moves);
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Only the surviving records are compared, each at the place its move reports.
      if (c.moves[i] >= 0) {
        EXPECT_EQ(RecordBytes(image, static_cast<std::size_t>(c.moves[i])), before[i]) << i;
      }
    }
    EXPECT_EQ(model.Selected(), c.selectedAfter);
    EXPECT_EQ(image.ProductConfig().FlashTypeList(), c.choiceAfter);
  }
}

// Deleting A moves B to slot 0 and leaves the freed slot 1 as all zeros, so the list ends there.
TEST(FlashConfigModel, DeleteZeroesTheFreedSlotAndTheOnlyEntryLeavesNoSelection) {
  TSettingsImage image = ImageWith({"A", "B"});
  FlashConfigModel model(image);
  model.Select(0);
  ASSERT_TRUE(model.Delete().edit);
  EXPECT_EQ(RecordBytes(image, 1), Bytes(kFlashTypeSize, 0));
  // Deleting the last entry leaves no selection and disables the delete button, and any further
  // Delete is refused.
  ASSERT_TRUE(model.Delete().edit);
  EXPECT_EQ(model.Count(), 0U);
  EXPECT_EQ(model.Selected(), -1);
  EXPECT_FALSE(model.Enabling().deleteButton);
  EXPECT_FALSE(model.Delete().edit);
}

// Copy keeps the record's bytes, not its index, so C's bytes are still what gets pasted after A is
// deleted. Paste overwrites the selected record, F at index 4, which gives B, C, D, E, C.
TEST(FlashConfigModel, PasteCarriesTheCopiedBytesEvenAfterTheListChanged) {
  TSettingsImage image = ImageWith({"A", "B", "C", "D", "E", "F"});
  const Bytes copied = RecordBytes(image, 2);
  FlashConfigModel model(image);
  EXPECT_FALSE(model.Enabling().paste);
  model.Select(2);
  ASSERT_TRUE(model.Copy());
  model.Select(0);
  ASSERT_TRUE(model.Delete().edit);
  model.Select(4);
  EXPECT_TRUE(model.Enabling().paste);
  ASSERT_TRUE(model.Paste());
  EXPECT_EQ(RecordBytes(image, 4), copied);
  EXPECT_EQ(model.Names(), (std::vector<std::string>{"B", "C", "D", "E", "C"}));
}

// A fresh image has an empty list. The record added at index 5 is named not_named_flash_type5.
TEST(FlashConfigModel, AddNamesAfterTheCountAndStopsAtTheTableSize) {
  TSettingsImage image;
  FlashConfigModel model(image);
  EXPECT_FALSE(model.Enabling().add);  // no selection: the menu is disabled
  EXPECT_TRUE(model.Enabling().addButton);
  // This fills all slots but one; the button stays enabled until the last slot is taken.
  for (std::size_t i = 0; i + 1 < TSettingsImage::kFlashTypeCount; ++i) ASSERT_TRUE(model.Add().edit);
  EXPECT_EQ(model.Names()[5], "not_named_flash_type5");
  EXPECT_TRUE(model.Enabling().addButton);
  ASSERT_TRUE(model.Add().edit);
  EXPECT_EQ(model.Count(), TSettingsImage::kFlashTypeCount);
  // With the last record selected in a full table, it can still be removed or moved up, but
  // nothing can be added and it cannot move down.
  const FlashListEnabling full = model.Enabling();
  EXPECT_FALSE(full.addButton);
  EXPECT_FALSE(full.add);
  EXPECT_TRUE(full.remove);
  EXPECT_TRUE(full.moveUp);
  EXPECT_FALSE(full.moveDown);
  EXPECT_FALSE(model.Add().edit);
}

// AddRecord appends the whole record and selects it. An all-zero record has an empty name and is
// refused. A record filled with 0x5A gets byte 30 set to 0, so its name ends within the field.
TEST(FlashConfigModel, AddRecordTakesTheWholeRecordAndNeedsAName) {
  TSettingsImage image = ImageWith({"A"});
  FlashConfigModel model(image);
  FlashConfigModel::Record record{};
  std::fill(record.begin(), record.end(), std::uint8_t{0x5A});
  EXPECT_FALSE(model.AddRecord(FlashConfigModel::Record{}).edit);
  ASSERT_TRUE(model.AddRecord(record).edit);
  Bytes expected(record.begin(), record.end());
  expected[30] = 0;
  EXPECT_EQ(RecordBytes(image, 1), expected);
  EXPECT_EQ(model.Selected(), 1);
}

// The predicate is asked at each change. While it returns true, every edit and list operation is
// refused, the selection stays where it is and the image keeps every byte. Copy still succeeds
// because it does not touch the image.
TEST(FlashConfigModel, NothingChangesWhileAPortRuns) {
  TSettingsImage image = ImageWith({"A", "B", "C"});
  bool running = true;
  FlashConfigModel model(image, [&] { return running; });
  model.Select(1);
  ASSERT_TRUE(model.Copy());
  const Bytes before(image.Bytes().begin(), image.Bytes().end());
  EXPECT_FALSE(model.Edit("Cache", "12"));
  EXPECT_FALSE(model.Edit("FlashNameEdit", "X"));
  EXPECT_FALSE(model.Add().edit);
  EXPECT_FALSE(model.Delete().edit);
  EXPECT_FALSE(model.Paste());
  EXPECT_FALSE(model.MoveUp().edit);
  EXPECT_FALSE(model.MoveDown().edit);
  EXPECT_EQ(model.Selected(), 1);
  EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), before);
  // The lambda captures running by reference, so the model sees the cleared flag and the same edit
  // now goes through.
  running = false;
  EXPECT_TRUE(model.Edit("Cache", "12"));
}

}  // namespace
}  // namespace viduza::settings
