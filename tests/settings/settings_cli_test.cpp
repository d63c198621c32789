// viduza-cli settings show on a small settings file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/settings_store.h"
#include "settings/temp_folder.h"

namespace viduza::settings {
namespace {

// Exit status and the captured standard output and error of one CLI run.
struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
};

// The program path and file paths are wrapped in single quotes so the shell keeps spaces in them;
// both streams go to files in the temp folder and are read back after the run.
CliRun RunCli(const testing::TempFolder& dir, const std::string& args) {
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  const std::string command = std::string("'") + VIDUZA_CLI_PATH + "' " + args + " >'" + out.string() + "' 2>'" +
                              err.string() + "'";
  CliRun run;
  // The raw value from std::system is kept undecoded, so callers only compare it with 0.
  run.status = std::system(command.c_str());
  run.out = testing::ReadText(out);
  run.err = testing::ReadText(err);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SettingsCliTest : public ::testing::Test {
 protected:
  // Builds a small image: FlashTypeList 1 makes the flash list two long, ProductInfo has quotes
  // and byte 0xE9 to test escaping, and record 3 is named but lies beyond the list.
  void SetUp() override {
    TSettingsImage image;
    auto pc = image.ProductConfig();
    pc.SetFlashTypeList(1);
    pc.SetVendorCode("0x1234");
    pc.SetProductInfo("Disk \"Q\"\xE9");
    image.CodeTypeRecord(0)->SetName("ID code");
    image.CodeTypeRecord(0)->SetCodeLength(2);
    image.CodeTypeRecord(0)->SetCodeCount(3);
    for (const std::size_t i : {0U, 1U}) {
      // The setters must write through to the image, since the JSON below shows these names.
      auto ft = *image.FlashTypeRecord(i);
      ft.SetFlashNameEdit(i == 0 ? "K9F1G08" : "H27UBG8T2A");
      ft.SetMainFlashID(0xECF18015);
      ft.SetPagePerBlock(64);
      ft.SetFlash_16Bit(i == 1);
    }
    image.FlashTypeRecord(3)->SetFlashNameEdit("beyond the end of the list");
    image.Tail().SetSerialStartValue(41);
    // With no name chosen, the store saves to settings.dll beside the given program path, which is
    // the file the tests then read.
    SettingsStore store(dir / "viduza");
    ASSERT_TRUE(store.SaveSettingsImage(image));
    file = (dir / "settings.dll").string();
  }

  testing::TempFolder dir;
  std::string file;
};

TEST_F(SettingsCliTest, JsonCarriesTheFieldNames) {
  const CliRun run = RunCli(dir, "settings show '" + file + "' --json");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // With exceptions off, bad JSON parses to a discarded value, so the object check fails and
  // prints the output instead of throwing.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(run.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.out;
  EXPECT_EQ(json["file"], file);
  EXPECT_EQ(json["size"], TSettingsImage::kSize);
  nlohmann::ordered_json& config = json["TProductConfig"];
  EXPECT_EQ(config["FlashTypeList"], 1);
  EXPECT_EQ(config["VendorCode"], "0x1234");
  // The text "0x1234" is read as hexadecimal: 0x1234 is 4660.
  EXPECT_EQ(config["VendorCodeValue"], 4660);
  // Bytes of the settings file's texts come back as the code points of
  // the same values, and are written escaped.
  EXPECT_EQ(config["ProductInfo"], "Disk \"Q\"\u00e9       ");
  EXPECT_TRUE(Has(run.out, "\"ProductInfo\": \"Disk \\\"Q\\\"\\u00e9       \","));

  // Only record 0 has a name, so the code list holds one entry.
  ASSERT_EQ(json["CodeTypeList"].size(), 1U);
  nlohmann::ordered_json& code = json["CodeTypeList"][0];
  EXPECT_EQ(code["index"], 0);
  EXPECT_EQ(code["Name"], "ID code");
  EXPECT_EQ(code["CodeLength"], 2);
  EXPECT_EQ(code["CodeCount"], 3);
  // The list's length is FlashTypeList + 1; records beyond it are not shown.
  ASSERT_EQ(json["FlashNameList"].size(), 2U);
  nlohmann::ordered_json& flash = json["FlashNameList"][1];
  EXPECT_EQ(flash["index"], 1);
  EXPECT_EQ(flash["FlashNameEdit"], "H27UBG8T2A");
  // 0xECF18015 written as an unsigned decimal is 3975249941.
  EXPECT_EQ(flash["MainFlashID"], 3975249941U);
  EXPECT_EQ(flash["PagePerBlock"], 64);
  // The bool set on record 1 comes out as the number 1.
  EXPECT_EQ(flash["Flash_16Bit"], 1);
  EXPECT_FALSE(Has(run.out, "beyond the end"));
  EXPECT_EQ(json["TSettingsTail"]["SerialStartValue"], 41);
  // The fields keep the order of the records.
  EXPECT_EQ(code.begin().key(), "index");
  EXPECT_EQ(std::next(code.begin()).key(), "Name");
}

TEST_F(SettingsCliTest, PlainTextShowsTheLists) {
  const CliRun run = RunCli(dir, "settings show '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "CodeTypeList: 1 code type(s)"));
  EXPECT_TRUE(Has(run.out, "[0] \"ID code\"  CodeLength=2  CodeCount=3"));
  EXPECT_TRUE(Has(run.out, "FlashNameList: 2 flash type(s)"));
  EXPECT_TRUE(Has(run.out, "[1] \"H27UBG8T2A\""));
}

// A missing file fails with "cannot open" and prints nothing to stdout; a 1000-byte file still
// shows with exit 0, a warning and its real size; a missing path or an unknown format option
// fails.
TEST_F(SettingsCliTest, MissingShortAndBadArguments) {
  const CliRun missing = RunCli(dir, "settings show '" + (dir / "none.dll").string() + "' --json");
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(Has(missing.err, "cannot open")) << missing.err;
  EXPECT_EQ(missing.out, "");

  testing::WriteBytes(dir / "short.dll", std::vector<std::uint8_t>(1000, 0));
  const CliRun shortFile = RunCli(dir, "settings show '" + (dir / "short.dll").string() + "' --json");
  EXPECT_EQ(shortFile.status, 0);
  EXPECT_TRUE(Has(shortFile.err, "warning")) << shortFile.err;
  EXPECT_TRUE(Has(shortFile.out, "\"size\": 1000"));

  EXPECT_NE(RunCli(dir, "settings show").status, 0);
  EXPECT_NE(RunCli(dir, "settings show '" + file + "' --xml").status, 0);
}

// "new" writes kSize zero bytes and refuses a second time because the file then exists.
TEST_F(SettingsCliTest, NewWritesADefaultFileOnce) {
  const auto path = dir / "fresh.dll";
  ASSERT_EQ(RunCli(dir, "settings new '" + path.string() + "'").status, 0);
  EXPECT_EQ(testing::ReadBytes(path), std::vector<std::uint8_t>(TSettingsImage::kSize, 0));
  EXPECT_NE(RunCli(dir, "settings new '" + path.string() + "'").status, 0);
}

}  // namespace
}  // namespace viduza::settings
