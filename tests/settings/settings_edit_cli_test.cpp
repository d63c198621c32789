// viduza-cli settings flash-types / flash-type / codes / code: the pages'
// editors on the command line, their refusals and the file left whole.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/disk/rom_code_seal.h"
#include "settings/settings_image.h"
#include "settings/temp_folder.h"

namespace viduza::settings {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exit code and the captured standard output and error of one CLI run.
struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
};

class SettingsEditCliTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly created, all-zero settings file.
  void SetUp() override {
    file = (dir / "settings.dll").string();
    ASSERT_EQ(Run("settings new '" + file + "'").status, 0);
  }

  // The wait status is decoded with WIFEXITED and WEXITSTATUS so exit codes 1 and 2 can be told
  // apart; a run ended by a signal gives -1.
  CliRun Run(const std::string& args) const {
    const auto out = dir / "stdout.txt";
    const auto err = dir / "stderr.txt";
    const std::string command = std::string("'") + VIDUZA_CLI_PATH + "' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    CliRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testing::ReadText(out);
    run.err = testing::ReadText(err);
    return run;
  }
  // Runs a command that must succeed.
  std::string Ok(const std::string& args) const {
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 0) << args << "\n" << run.err;
    return run.out;
  }
  // Reads the file back into a fresh image so fields can be checked through the record accessors;
  // bytes past the end of a shorter file stay zero.
  TSettingsImage Image() const {
    TSettingsImage image;
    const Bytes bytes = testing::ReadBytes(file);
    std::copy(bytes.begin(), bytes.end(), image.Bytes().begin());
    return image;
  }

  testing::TempFolder dir;
  std::string file;
};

TEST_F(SettingsEditCliTest, FlashTypesAreAddedSetShownAndMovedBetweenFilesAsJson) {
  // Two code types are added first, so CodeType=1 names an existing entry.
  Ok("settings code add '" + file + "' ident");
  Ok("settings code add '" + file + "' production");
  EXPECT_EQ(Ok("settings flash-type add '" + file + "' K9F1G08"), "flash type 0: K9F1G08\n");
  // Values are hexadecimal without a 0x prefix (Cache=1f gives 0x1F); ScanCode=-1 is stored as
  // 0xFF, and bJmp_isr1 shows up as JumpBit(2).
  Ok("settings flash-type set '" + file + "' 0 MainFlashID=ECF18015 Cache=1f RsvBlks=3 CodeType=1 ScanCode=-1 q_mode=2"
     " bJmp_isr1=1 FlashType=0");
  const TSettingsImage image = Image();
  const TConstFlashType record = *image.FlashTypeRecord(0);
  EXPECT_EQ(record.MainFlashID(), 0xECF18015U);
  EXPECT_EQ(record.Cache(), 0x1F);
  EXPECT_EQ(record.RsvBlks(), 3U);
  // bWRE_CARE and ProgStatus are not named in the command, yet they are expected to be set
  // afterwards.
  EXPECT_TRUE(record.bWRE_CARE());
  EXPECT_EQ(record.ProgStatus(), 1);
  EXPECT_EQ(record.CodeType(), 1);
  EXPECT_EQ(record.ScanCode(), 0xFF);
  EXPECT_EQ(record.q_mode(), 2);
  EXPECT_TRUE(record.JumpBit(2));

  // One line per control: its name in a column of 24, then its text.
  const std::string shown = Ok("settings flash-type show '" + file + "' 0");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"MainFlashID", "ECF18015"}, {"ScanCode", "-1"}, {"GoodBlkValue", "0000"}, {"bJmp_isr1", "1"}}) {
    // The name is padded to 25 characters (for example, "MainFlashID" gets 14 spaces), and a field
    // left unset shows as four hex zeros in GoodBlkValue.
    EXPECT_NE(shown.find("\n" + name + std::string(25 - name.size(), ' ') + text + "\n"), std::string::npos)
        << name << "\n" << shown;
  }

  // The record's bytes no field names travel in the JSON too.
  {
    TSettingsImage withReserved = Image();
    // Byte 110 of record 0 is written directly, so the whole-record comparison below shows it
    // crossed over through the JSON.
    withReserved.FlashTypeRecord(0)->Bytes()[110] = 0x77;
    const auto bytes = withReserved.Bytes();
    testing::WriteBytes(file, Bytes(bytes.begin(), bytes.end()));
  }
  testing::WriteText(dir / "record.json", Ok("settings flash-type show '" + file + "' 0 --json"));
  const std::string other = (dir / "other.dll").string();
  Ok("settings new '" + other + "'");
  Ok("settings flash-type add '" + other + "' first");
  // "first" already holds index 0, so the added record becomes index 1, and the command prints the
  // name it took from the JSON.
  EXPECT_EQ(Ok("settings flash-type add '" + other + "' --json '" + (dir / "record.json").string() + "'"),
            "flash type 1: K9F1G08\n");
  const Bytes moved = testing::ReadBytes(other);
  const Bytes original = testing::ReadBytes(file);
  const std::size_t from = TSettingsImage::FlashTypeOffset(0);
  const std::size_t to = TSettingsImage::FlashTypeOffset(1);
  // All kFlashTypeSize bytes of record 0 in the first file must equal record 1 in the other file.
  EXPECT_TRUE(std::equal(original.begin() + from, original.begin() + from + kFlashTypeSize, moved.begin() + to));

  EXPECT_EQ(Ok("settings flash-types '" + other + "'"), "2 flash type(s)\n[0] first\n[1] K9F1G08\n");
  // Trace: [first, K9F1G08] becomes [K9F1G08, first] after the move; "copy 0 1" overwrites entry
  // 1, giving [K9F1G08, K9F1G08]; deleting 0 leaves one entry.
  Ok("settings flash-type move '" + other + "' 1 up");
  Ok("settings flash-type copy '" + other + "' 0 1");
  Ok("settings flash-type delete '" + other + "' 0");
  EXPECT_EQ(Ok("settings flash-types '" + other + "'"), "1 flash type(s)\n[0] K9F1G08\n");
}

// With CodeLength 6 and CodeCount 2, each copy is 6 × 512 = 3072 bytes; the loaded file holds 6144
// + 7 bytes and is accepted.
TEST_F(SettingsEditCliTest, CodeIsLoadedSealedSavedAndSized) {
  Ok("settings code add '" + file + "'");
  Ok("settings code set '" + file + "' 0 CodeLength=6 CodeCount=2");
  const Bytes code = testing::Pattern(2 * 6 * 512 + 7, 5);
  testing::WriteBytes(dir / "nand6.img", code);
  Ok("settings code load '" + file + "' 0 '" + (dir / "nand6.img").string() + "'");
  // The entry takes the name "nand6" from the loaded file's name, without the extension.
  EXPECT_EQ(Ok("settings codes '" + file + "'"), "1 code type(s)\n[0] nand6  CodeLength=6  CodeCount=2\n");
  Ok("settings code save '" + file + "' 0 '" + (dir / "saved.img").string() + "'");
  const Bytes saved = testing::ReadBytes(dir / "saved.img");
  // The save writes exactly 6144 bytes, and the seal must hold on each 3072-byte copy.
  ASSERT_EQ(saved.size(), 2U * 6 * 512);
  for (std::size_t copy = 0; copy < 2; ++copy) {
    EXPECT_TRUE(platform::sim::CodeSealHolds(std::span<const std::uint8_t>(saved).subspan(copy * 3072, 3072),
                                             platform::sim::NandSealWords(6)));
  }
  // Saved code loads into another entry of the same sizes as the same bytes.
  Ok("settings code add '" + file + "' second");
  Ok("settings code set '" + file + "' 1 CodeLength=6 CodeCount=2");
  Ok("settings code load '" + file + "' 1 '" + (dir / "saved.img").string() + "'");
  Ok("settings code rename '" + file + "' 1 copy");
  const TSettingsImage image = Image();
  const auto first = image.CodeTypeRecord(0)->Code();
  const auto second = image.CodeTypeRecord(1)->Code();
  // Entry 1, loaded from the saved file, holds the same code as entry 0.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
  EXPECT_EQ(image.CodeTypeRecord(1)->Name(), "copy");
}

// Every refusal names what was wrong, exits non-zero and leaves the file
// as it was, also when earlier values of the same command were good.
TEST_F(SettingsEditCliTest, RefusalsLeaveTheFileAsItWas) {
  Ok("settings code add '" + file + "' ident");
  Ok("settings code add '" + file + "' other");
  Ok("settings flash-type add '" + file + "' F");
  testing::WriteBytes(dir / "short.img", Bytes(100, 1));
  // One JSON file has an unknown field; the other sets RecordBytes next to a named field, and that
  // is refused with a message naming RecordBytes.
  testing::WriteText(dir / "bad.json", R"({"FlashNameEdit": "X", "NoSuchField": 1})");
  testing::WriteText(dir / "wide.json", R"({"RecordBytes": "00", "FlashNameEdit": "X"})");
  const std::string f = "'" + file + "'";
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"flash-type set " + f + " 0 Cache=12 SectorPerPage=300", 1, "SectorPerPage: '300' is outside 0..255"},
      {"flash-type set " + f + " 0 ReadSpeed=zz", 1, "ReadSpeed: 'zz' is not hexadecimal"},
      {"flash-type set " + f + " 0 Nothing=1", 1, "'Nothing' is no field"},
      {"flash-type set " + f + " 0 CodeType=2", 1, "CodeType"},
      {"flash-type set " + f + " 1 Cache=1", 1, "'1' is no flash type of the list (it holds 1: 0..0)"},
      {"flash-type set " + f + " 0 Cache", 2, "FIELD=VALUE: 'Cache' gives no =VALUE"},
      {"flash-type move " + f + " 0 up", 1, "cannot move up"},
      {"flash-type add " + f + " 0123456789012345678901234567890", 1, "at most 30 bytes"},
      {"flash-type add " + f + " --json '" + (dir / "bad.json").string() + "'", 1, "'NoSuchField' is no field"},
      {"flash-type add " + f + " --json '" + (dir / "wide.json").string() + "'", 1, "RecordBytes"},
      {"flash-type add " + f + " --json '" + (dir / "none.json").string() + "'", 1, "cannot open"},
      {"code set " + f + " 0 CodeLength=0", 1, "CodeLength: 0 is outside 1..8"},
      {"code set " + f + " 0 CodeCount=9", 1, "CodeCount: 9 is outside 1..8"},
      {"code load " + f + " 0 '" + (dir / "short.img").string() + "'", 1, "holds 100 bytes"},
      {"code load " + f + " 0 '" + (dir / "missing.img").string() + "'", 1, "no such file"},
      {"code delete " + f + " 0", 1, "identifies"},
      {"code rename " + f + " 5 x", 1, "no code type of the list"},
      {"code frobnicate " + f, 2, "not expected: frobnicate"},
      {"codes '" + (dir / "missing.dll").string() + "'", 1, "no such file"},
  };
  // Each case must leave the file byte for byte as it was here.
  const Bytes before = testing::ReadBytes(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Run("settings " + c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(testing::ReadBytes(file), before);
  }

  // Unlike show, which only warns, an edit refuses a file of the wrong size, names the expected
  // 531318 bytes and leaves the file at 1000 bytes.
  testing::WriteBytes(dir / "small.dll", Bytes(1000, 0));
  const CliRun small = Run("settings code add '" + (dir / "small.dll").string() + "'");
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(small.err.find("is 1000 bytes, not 531318"), std::string::npos) << small.err;
  EXPECT_EQ(testing::ReadBytes(dir / "small.dll").size(), 1000U);
}

}  // namespace
}  // namespace viduza::settings
