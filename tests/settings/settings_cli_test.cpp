// viduza-cli settings show on a small settings file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings/settings_store.h"
#include "settings/temp_folder.h"

namespace viduza::settings {
namespace {

struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
};

CliRun RunCli(const testing::TempFolder& dir, const std::string& args) {
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  const std::string command = std::string("'") + VIDUZA_CLI_PATH + "' " + args + " >'" + out.string() + "' 2>'" +
                              err.string() + "'";
  CliRun run;
  run.status = std::system(command.c_str());
  run.out = testing::ReadText(out);
  run.err = testing::ReadText(err);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SettingsCliTest : public ::testing::Test {
 protected:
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
      auto ft = *image.FlashTypeRecord(i);
      ft.SetFlashNameEdit(i == 0 ? "K9F1G08" : "H27UBG8T2A");
      ft.SetMainFlashID(0xECF18015);
      ft.SetPagePerBlock(64);
      ft.SetFlash_16Bit(i == 1);
    }
    image.FlashTypeRecord(3)->SetFlashNameEdit("beyond the end of the list");
    image.Tail().SetSerialStartValue(41);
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
  EXPECT_TRUE(Has(run.out, "\"FlashTypeList\": 1,"));
  EXPECT_TRUE(Has(run.out, "\"VendorCode\": \"0x1234\","));
  EXPECT_TRUE(Has(run.out, "\"VendorCodeValue\": 4660"));
  EXPECT_TRUE(Has(run.out, "\"ProductInfo\": \"Disk \\\"Q\\\"\\u00e9       \","));
  EXPECT_TRUE(Has(run.out, "\"Name\": \"ID code\",\n      \"CodeLength\": 2,\n      \"CodeCount\": 3"));
  EXPECT_TRUE(Has(run.out, "\"FlashNameEdit\": \"H27UBG8T2A\""));
  EXPECT_TRUE(Has(run.out, "\"MainFlashID\": 3975249941"));
  EXPECT_TRUE(Has(run.out, "\"PagePerBlock\": 64"));
  EXPECT_TRUE(Has(run.out, "\"Flash_16Bit\": 1"));
  EXPECT_TRUE(Has(run.out, "\"SerialStartValue\": 41"));
  EXPECT_FALSE(Has(run.out, "beyond the end"));
  EXPECT_TRUE(Has(run.out, "\"index\": 1,"));
  EXPECT_FALSE(Has(run.out, "\"index\": 2,"));
}

TEST_F(SettingsCliTest, PlainTextShowsTheLists) {
  const CliRun run = RunCli(dir, "settings show '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "CodeTypeList: 1 code type(s)"));
  EXPECT_TRUE(Has(run.out, "[0] \"ID code\"  CodeLength=2  CodeCount=3"));
  EXPECT_TRUE(Has(run.out, "FlashNameList: 2 flash type(s)"));
  EXPECT_TRUE(Has(run.out, "[1] \"H27UBG8T2A\""));
}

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

TEST_F(SettingsCliTest, NewWritesADefaultFileOnce) {
  const auto path = dir / "fresh.dll";
  ASSERT_EQ(RunCli(dir, "settings new '" + path.string() + "'").status, 0);
  EXPECT_EQ(testing::ReadBytes(path), std::vector<std::uint8_t>(TSettingsImage::kSize, 0));
  EXPECT_NE(RunCli(dir, "settings new '" + path.string() + "'").status, 0);
}

}  // namespace
}  // namespace viduza::settings
