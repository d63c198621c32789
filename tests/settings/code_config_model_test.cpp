// The Code Config page's model: loading a code file seals every copy as
// the simulated disk checks it, short and unreadable files and bad sizes
// are refused, names come from the file, and deleting an entry keeps every
// flash type on its code and the fixed roles of entries 0 and 14.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/disk/rom_code_seal.h"
#include "settings/code_config_model.h"
#include "settings/temp_folder.h"

namespace viduza::settings {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace sim = platform::sim;

// The first entries are named "codeN", with length 4 and count 2, and their code area is filled
// with 0xA0+N. The tests rely on these writes landing in image, for example the 0xA0 byte after
// the sealed copies.
TSettingsImage StoreWith(std::size_t entries) {
  TSettingsImage image;
  for (std::size_t i = 0; i < entries; ++i) {
    TCodeType code = *image.CodeTypeRecord(i);
    code.SetName("code" + std::to_string(i));
    code.SetCodeLength(4);
    code.SetCodeCount(2);
    std::fill(code.Code().begin(), code.Code().end(), static_cast<std::uint8_t>(0xA0 + i));
  }
  return image;
}

// Copies the entry's code area out of image, so it can be compared with later states.
Bytes CodeArea(const TSettingsImage& image, std::size_t entry) {
  const auto code = image.CodeTypeRecord(entry)->Code();
  return {code.begin(), code.end()};
}

// Little-endian 32-bit word starting at byte offset at.
std::uint32_t WordAt(const Bytes& b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
}

// Each copy is length × 512 bytes. checkWordAt is where its check word sits, and that word must
// equal the XOR of all the words before it in the copy. For NAND with length 4 this is the 255
// words before offset 1020.
TEST(CodeConfigModel, LoadSealsEveryCopyAsTheDiskChecksIt) {
  const struct {
    int length;
    int count;
    CodeSealKind kind;
    std::size_t checkWordAt;  // in each copy
  } cases[] = {
      {4, 1, CodeSealKind::Nand, 1020}, {4, 2, CodeSealKind::Nor, 2044}, {3, 8, CodeSealKind::Nand, 508},
      {6, 4, CodeSealKind::Nand, 2044}, {8, 8, CodeSealKind::Nor, 4092}, {1, 3, CodeSealKind::Nor, 508},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("CodeLength " + std::to_string(c.length) + " CodeCount " + std::to_string(c.count) +
                 (c.kind == CodeSealKind::Nor ? " NOR" : " NAND"));
    TSettingsImage image = StoreWith(1);
    CodeConfigModel model(image);
    ASSERT_TRUE(model.SetCodeLength(std::to_string(c.length)));
    ASSERT_TRUE(model.SetCodeCount(std::to_string(c.count)));
    const std::size_t copyBytes = static_cast<std::size_t>(c.length) * 512;
    // The file has 100 bytes more than count copies; those bytes are not taken in, since Code()
    // ends up exactly copies × copyBytes long.
    const Bytes file = viduza::testing::Pattern(copyBytes * static_cast<std::size_t>(c.count) + 100, 9);
    ASSERT_TRUE(model.LoadBytes(file, c.kind, "code.img"));
    const Bytes area = CodeArea(image, 0);
    // Number of words the simulated disk checks for this kind and length, used by CodeSealHolds.
    const std::size_t words = c.kind == CodeSealKind::Nor ? sim::NorSealWords(static_cast<std::size_t>(c.length))
                                                          : sim::NandSealWords(static_cast<std::size_t>(c.length));
    for (int i = 0; i < c.count; ++i) {
      const std::size_t start = static_cast<std::size_t>(i) * copyBytes;
      const std::span<const std::uint8_t> copy(area.data() + start, copyBytes);
      EXPECT_TRUE(sim::CodeSealHolds(copy, words)) << "copy " << i;
      std::uint32_t x = 0;
      // Rebuilds the expected check word independently of the model by XOR-ing each word that
      // comes before it in this copy.
      for (std::size_t w = 0; w * 4 < c.checkWordAt; ++w) x ^= WordAt(area, start + 4 * w);
      EXPECT_EQ(WordAt(area, start + c.checkWordAt), x) << "copy " << i;
      // Every other byte is the file's.
      for (std::size_t b = 0; b < copyBytes; ++b) {
        // Only the four check-word bytes may differ from the file, byte for byte at the same
        // offset.
        if (b >= c.checkWordAt && b < c.checkWordAt + 4) continue;
        ASSERT_EQ(area[start + b], file[start + b]) << "copy " << i << " byte " << b;
      }
    }
    // Bytes beyond the copies keep what the entry held.
    if (copyBytes * static_cast<std::size_t>(c.count) < area.size()) {
      // Entry 0 was filled with 0xA0 by StoreWith, so the byte just after the last copy shows that
      // the load wrote no further.
      EXPECT_EQ(area[copyBytes * static_cast<std::size_t>(c.count)], 0xA0);
    }
    EXPECT_EQ(model.Code().size(), copyBytes * static_cast<std::size_t>(c.count));
  }
}

TEST(CodeConfigModel, LoadIsRefusedWithoutChangeForFilesAndSizesThatCannotServe) {
  viduza::testing::TempFolder folder;
  // 2·4·512−1 = 4095 bytes, one short of the 4096 that length 4 and StoreWith's count 2 need. With
  // length 2 the same file would be long enough (2048), so that case is refused only because NAND
  // needs at least 3 sectors.
  viduza::testing::WriteBytes(folder / "short.img", Bytes(2 * 4 * 512 - 1, 0x11));
  std::filesystem::create_directories(folder / "folder.img");
  const struct {
    const char* what;
    std::filesystem::path file;
    const char* length;
    CodeSealKind kind;
    const char* says;
  } cases[] = {
      {"a file one byte short", folder / "short.img", "4", CodeSealKind::Nand, "need 4096"},
      {"a missing file", folder / "missing.img", "4", CodeSealKind::Nand, "no such file"},
      {"a folder", folder / "folder.img", "4", CodeSealKind::Nand, "not a regular file"},
      {"NAND code of two sectors", folder / "short.img", "2", CodeSealKind::Nand, "at least 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSettingsImage image = StoreWith(1);
    CodeConfigModel model(image);
    ASSERT_TRUE(model.SetCodeLength(c.length));
    // The whole image is snapshotted so that any refused load can be shown to leave every byte
    // unchanged.
    const Bytes before(image.Bytes().begin(), image.Bytes().end());
    const AdminEdit edit = model.Load(c.file, c.kind);
    EXPECT_FALSE(edit);
    EXPECT_NE(edit.refusal.find(c.says), std::string::npos) << edit.refusal;
    // Comparing against the snapshot covers names, sizes and code areas alike, not just entry 0.
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), before);
  }
}

TEST(CodeConfigModel, LoadReadsTheFileAndNamesTheEntryAfterIt) {
  viduza::testing::TempFolder folder;
  const Bytes file = viduza::testing::Pattern(3 * 512, 4);
  viduza::testing::WriteBytes(folder / "boot.v2.img", file);
  TSettingsImage image = StoreWith(1);
  CodeConfigModel model(image);
  ASSERT_TRUE(model.SetCodeLength("3"));
  ASSERT_TRUE(model.SetCodeCount("1"));
  // The name is taken from "boot.v2.img" up to its first dot, which gives "boot".
  ASSERT_TRUE(model.Load(folder / "boot.v2.img", CodeSealKind::Nor));
  EXPECT_EQ(model.Names(), std::vector<std::string>{"boot"});
  const Bytes area = CodeArea(image, 0);
  // The last four bytes are left out of the comparison because sealing may change them; every
  // earlier byte must be the file's.
  EXPECT_TRUE(std::equal(file.begin(), file.end() - 4, area.begin()));
}

// Only the final path part counts, split on '/' or '\\', so the dot in "folder.d" is ignored. A
// name longer than 59 characters keeps its first 59: the 68-character stem is cut after "…efg".
TEST(CodeConfigModel, NamesOfFiles) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"boot.v2.img", "boot"},
      {"/some/folder.d/rom.img", "rom"},
      {"C:\\codes\\nand6.img", "nand6"},
      {"plaincode", "plaincode"},
      {".img", ""},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnop.img",
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefg"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeNameOfFile(c.file), c.name) << c.file;

  TSettingsImage image = StoreWith(1);
  CodeConfigModel model(image);
  ASSERT_TRUE(model.SetCodeLength("1"));
  ASSERT_TRUE(model.SetCodeCount("1"));
  // A file named ".img" gives an empty name, which the entry stores as the placeholder
  // "not_named_code_type".
  ASSERT_TRUE(model.LoadBytes(Bytes(512, 1), CodeSealKind::Nor, ".img"));
  EXPECT_EQ(model.Name(), "not_named_code_type");
}

// Only plain text "1" to "8" is taken; signs, spaces, trailing characters and empty text are
// refused.
TEST(CodeConfigModel, SizesAreWholeNumbersFromOneToEight) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {{"1", true}, {"8", true}, {"5", true}, {"0", false}, {"9", false}, {"12", false},
               {"-1", false}, {"", false}, {"4x", false}, {" 4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TSettingsImage image = StoreWith(1);
    CodeConfigModel model(image);
    EXPECT_EQ(static_cast<bool>(model.SetCodeLength(c.text)), c.taken);
    EXPECT_EQ(static_cast<bool>(model.SetCodeCount(c.text)), c.taken);
    const TConstCodeType code = *std::as_const(image).CodeTypeRecord(0);
    // A refused size leaves StoreWith's length 4 and count 2 in the record.
    EXPECT_EQ(code.CodeLength(), c.taken ? std::stoi(c.text) : 4);
    EXPECT_EQ(code.CodeCount(), c.taken ? std::stoi(c.text) : 2);
  }
}

// A fresh image has no entries. Add creates one with length 4, count 8 and a name ending in its
// index, and 15 entries (0–14) is the most before Add is disabled.
TEST(CodeConfigModel, RenameAndAdd) {
  TSettingsImage image;
  CodeConfigModel model(image);
  EXPECT_FALSE(model.Rename("x"));  // nothing selected
  ASSERT_TRUE(model.Add());
  EXPECT_EQ(model.Names(), std::vector<std::string>{"not_named_code_type0"});
  EXPECT_EQ(model.CodeLengthText(), "4");
  EXPECT_EQ(model.CodeCountText(), "8");
  ASSERT_TRUE(model.Rename(""));
  EXPECT_EQ(model.Name(), "not_named_code_type");
  // 60 characters are refused and 59 taken, the same limit that CodeNameOfFile cuts to.
  EXPECT_FALSE(model.Rename(std::string(60, 'n')));
  ASSERT_TRUE(model.Rename(std::string(59, 'n')));
  for (int i = 1; i < 15; ++i) ASSERT_TRUE(model.Add());
  EXPECT_EQ(model.Names()[14], "not_named_code_type14");
  EXPECT_FALSE(model.Enabling().add);
  EXPECT_FALSE(model.Add());
}

// Flash types name their code by index: deleting an entry moves the later
// ones down and the references with them; a flash type that used the
// deleted entry is left with none rather than with its neighbour's code.
TEST(CodeConfigModel, DeleteRenumbersTheFlashTypesCodeIndexes) {
  // Four code entries, 0 to 3. Deleting entry 2 turns references to 3 into 2 and references to 2
  // into 0xFF, while 0, 1 and 0xFF stay as they are. Flash 4's code type 9 is also kept.
  TSettingsImage image = StoreWith(4);
  const struct {
    std::uint8_t codeType, scanCode;
    std::uint8_t codeTypeAfter, scanCodeAfter;
  } flashes[] = {{0, 1, 0, 1}, {2, 3, 0xFF, 2}, {3, 2, 2, 0xFF}, {1, 0xFF, 1, 0xFF}, {9, 3, 9, 2}};
  for (std::size_t i = 0; i < std::size(flashes); ++i) {
    TFlashType flash = *image.FlashTypeRecord(i);
    flash.SetFlashNameEdit("flash" + std::to_string(i));
    flash.SetCodeType(flashes[i].codeType);
    flash.SetScanCode(flashes[i].scanCode);
  }
  // Entry 3's bytes must reappear in entry 2 after the delete, and the vacated last entry must be
  // all zero.
  const Bytes third = CodeArea(image, 3);
  CodeConfigModel model(image);
  model.Select(2);
  const CodeConfigModel::DeleteOutcome outcome = model.Delete();
  ASSERT_TRUE(outcome.edit) << outcome.edit.refusal;
  // Flash types 1 and 2 each lost one reference to entry 2, so both are reported.
  EXPECT_EQ(outcome.withoutCode, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(model.Names(), (std::vector<std::string>{"code0", "code1", "code3"}));
  EXPECT_EQ(CodeArea(image, 2), third);
  EXPECT_EQ(CodeArea(image, 3), Bytes(kCodeAreaSize, 0));
  EXPECT_EQ(FlashTypeListLength(image), std::size(flashes));  // no flash type is removed
  for (std::size_t i = 0; i < std::size(flashes); ++i) {
    const TConstFlashType flash = *std::as_const(image).FlashTypeRecord(i);
    EXPECT_EQ(flash.CodeType(), flashes[i].codeTypeAfter) << i;
    EXPECT_EQ(flash.ScanCode(), flashes[i].scanCodeAfter) << i;
  }
  EXPECT_EQ(model.Selected(), 2);
}

TEST(CodeConfigModel, DeleteNeverMovesTheIdentificationOrTestLevelCode) {
  const struct {
    std::size_t entries;
    int selected;
    bool taken;
  } cases[] = {
      {3, 0, false},   // entry 1 would identify the flash
      {1, 0, true},    // nothing moves into entry 0
      {15, 5, false},  // entry 14 would move to 13
      {15, 14, true},
      {14, 5, true},   // no test level code yet
      {3, 2, true},
  };
  // When a delete is refused, Count stays the same and the image matches its snapshot byte for
  // byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, delete " + std::to_string(c.selected));
    TSettingsImage image = StoreWith(c.entries);
    const Bytes before(image.Bytes().begin(), image.Bytes().end());
    CodeConfigModel model(image);
    model.Select(c.selected);
    const CodeConfigModel::DeleteOutcome outcome = model.Delete();
    EXPECT_EQ(static_cast<bool>(outcome.edit), c.taken) << outcome.edit.refusal;
    EXPECT_EQ(model.Count(), c.taken ? c.entries - 1 : c.entries);
    if (!c.taken) {
      EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), before);
    }
  }
}

// The callback is asked on every edit. While it returns true every change is refused and the image
// is untouched, and once it returns false the same Rename goes through.
TEST(CodeConfigModel, NothingChangesWhileAPortRuns) {
  TSettingsImage image = StoreWith(3);
  bool running = true;
  CodeConfigModel model(image, [&] { return running; });
  model.Select(2);
  const Bytes before(image.Bytes().begin(), image.Bytes().end());
  EXPECT_FALSE(model.Rename("x"));
  EXPECT_FALSE(model.SetCodeLength("3"));
  EXPECT_FALSE(model.SetCodeCount("3"));
  EXPECT_FALSE(model.Add());
  EXPECT_FALSE(model.Delete().edit);
  EXPECT_FALSE(model.LoadBytes(Bytes(32768, 1), CodeSealKind::Nor, "x.img"));
  EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().end()), before);
  running = false;
  EXPECT_TRUE(model.Rename("x"));
}

}  // namespace
}  // namespace viduza::settings
