// The settings panel's model: the store writes exactly the bytes its
// controls stand for, refuses what it cannot take without touching the
// image, and the edit rules of the zone 0 options.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/panel/setup_panel_model.h"
#include "platform/sim/disk/sim_settings.h"
#include "settings/temp_folder.h"

namespace viduza::app {
namespace {

// A file system that holds only what the test puts in. A path not in `files` counts as missing,
// and `login` unset means there are no login files.
class FakeFiles final : public IPanelFiles {
 public:
  std::map<std::string, std::uint64_t> files;
  std::optional<std::uint64_t> login;
  std::optional<std::uint64_t> FileSize(const std::string& path) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::uint64_t> LoginFilesSize() const override { return login; }
};

// Raw characters with no padding, for fields the store pads with blanks.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
// A text field's bytes: the text, then NULs to the field's width.
std::vector<std::uint8_t> Field(const std::string& text, std::size_t width) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.resize(width, 0);
  return bytes;
}
// Little-endian: the least significant byte comes first, so 2048 becomes {0x00, 0x08, 0x00, 0x00}.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Offsets into the image (the tail's at 530,489).
constexpr std::size_t kTail = 530489;

// A run of bytes expected at an image offset.
struct Write {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

class PanelModelTest : public ::testing::Test {
 protected:
  // The simulated disks' settings, as one store leaves them (it writes the
  // block range's "0" texts into the empty tail fields).
  PanelModelTest() : image_(platform::sim::BuildSimSettingsImage()), model_(files_) {
    // The first load, store and reload put the tail's "0" texts into `image_`, so every test's
    // baseline already holds what a store would fill in.
    model_.Load(image_);
    EXPECT_TRUE(model_.Store(image_));
    model_.Load(image_);
  }

  // Stores and returns every byte offset that changed, with its new value.
  std::map<std::size_t, std::uint8_t> StoreDiff() {
    settings::TSettingsImage after = image_;
    const PanelStoreOutcome outcome = model_.Store(after);
    // The refusal's text is only evaluated when the expectation fails, that is, when a refusal is
    // present.
    EXPECT_FALSE(outcome.refusal) << outcome.refusal->Text();
    std::map<std::size_t, std::uint8_t> diff;
    // Every byte of the image is compared, so a write at any unexpected offset shows up in the
    // diff.
    for (std::size_t i = 0; i < settings::TSettingsImage::kSize; ++i) {
      if (after.Bytes()[i] != image_.Bytes()[i]) diff[i] = after.Bytes()[i];
    }
    return diff;
  }

  FakeFiles files_;
  settings::TSettingsImage image_;
  TSetupPanelModel model_;
};

TEST_F(PanelModelTest, LoadThenStoreChangesNothing) {
  EXPECT_TRUE(StoreDiff().empty());
  settings::TSettingsImage fresh = platform::sim::BuildSimSettingsImage();
  model_.Load(fresh);
  image_ = fresh;
  // Only the first byte of each six-byte block range field changes, because the rest are already
  // NUL.
  const std::map<std::size_t, std::uint8_t> filled{{kTail + 817, '0'}, {kTail + 823, '0'}};
  EXPECT_EQ(StoreDiff(), filled);
}

TEST_F(PanelModelTest, EachControlStoresExactlyItsBytes) {
  struct Case {
    const char* name;
    std::function<void(TSetupPanelModel&)> edit;
    std::vector<Write> writes;  // every byte that must change, and no other
  };
  // Sizes are in 512-byte sectors: 1000 KB gives 2000 sectors and 16 MB gives 16 × 2048. A
  // left-at-"0x" vendor code writes nothing. ReplaceBlocks above 8 is stored as '8'. In the
  // splitter cases, the last zone takes the remainder, so the percentages sum to 100: 40+60,
  // 40+35+25, 50+50.
  const std::vector<Case> cases = {
      {"VendorCode", [](auto& m) { m.VendorCodeChange("0xAb12"); }, {{9, Field("0xAb12", 7)}}},
      {"VendorCode short", [](auto& m) { m.VendorCodeChange("0x1"); }, {{9, Field("0x1", 7)}}},
      {"VendorCode left at 0x keeps the stored ID", [](auto& m) { m.VendorCodeChange(""); }, {}},
      {"ProductCode without prefix", [](auto& m) { m.ProductCodeChange("BEEF"); }, {{16, Field("BEEF", 7)}}},
      {"VendorInfo padded to 8", [](auto& m) { m.Plain().vendorInfo = "AB"; }, {{23, Bytes("AB      ")}}},
      {"ProductInfo padded to 16", [](auto& m) { m.Plain().productInfo = "Disk"; },
       {{32, Bytes("Disk" + std::string(12, ' '))}}},
      {"LedStatus OFF", [](auto& m) { m.Plain().ledStatus = 0; }, {{49, {0}}}},
      {"WorkLed 12Hz", [](auto& m) { m.Plain().workLed = 5; }, {{50, {5}}}},
      {"Inc serial", [](auto& m) {
         m.AutoClick(2);
         m.Plain().serialNumber = "AB";
       },
       {{51, {2}}, {52, Field("AB", 25)}}},
      {"ScanLevel", [](auto& m) { m.Plain().scanLevel = 16; }, {{7, {16}}}},
      {"EccOpen", [](auto& m) { m.Plain().eccOpen = 3; }, {{3, {3}}}},
      {"PreTest checks OnlyScan", [](auto& m) { m.PreTestClick(true); }, {{2, {1}}}},
      {"DisAutoSelect", [](auto& m) { m.Plain().disAutoSelect = true; }, {{1, {1}}}},
      {"private zone in KB and its password", [](auto& m) {
         m.Plain().pZoneFixSize = "1000";
         m.Plain().pZonePassword = "secret";
       },
       {{82, Le32(2000)}, {87, Field("secret", 17)}}},
      {"Zone0FixSize in MB gives zone 0 the bar", [](auto& m) { m.Zone0FixSizeChange("16"); },
       {{107, Le32(16 * 2048)}}},
      {"label upper-cased", [](auto& m) { m.Plain().label[0] = "data 1"; }, {{113, Field("DATA 1", 12)}}},
      {"splitter 1 to 40 %: two zones", [](auto& m) { m.Splitter1Moved(116); },
       {{81, {2}}, {111, {40}}, {397, {60}}}},
      {"three zones", [](auto& m) {
         m.Splitter1Moved(116);
         m.Splitter2Moved(116 + 5 + 102);
       },
       {{81, {3}}, {111, {40}}, {397, {35}}, {418, {25}}}},
      {"zone 1 fixed, read-protected and hidden", [](auto& m) {
         m.Splitter1Moved(145);
         m.ZoneDiskTypeClick(1, 0x00);
         m.Plain().readProtect[1] = true;
         m.Plain().hide[1] = true;
         m.Plain().zone1FixSize = "8";
       },
       {{81, {2}}, {111, {50}}, {393, Le32(8 * 2048)}, {397, {50}}, {398, {0}}, {411, {1}}, {413, {1}}}},
      {"bootable ZIP63", [](auto& m) {
         m.BootableClick(true);
         m.BootTypeClick(1);
       },
       {{125, {1}}, {126, {1}}}},
      {"bootable HDD makes zone 0 fixed", [](auto& m) {
         m.BootableClick(true);
         m.BootTypeClick(2);
       },
       {{112, {0}}, {125, {1}}, {126, {2}}}},
      {"write-protected zone 0 with no login files", [](auto& m) { m.Zone0WriteProtectClick(true); },
       {{107, Le32(2048)}, {128, {1}}, {389, Le32(2048)}}},
      {"ReplaceBlocks 12 becomes 8", [](auto& m) { m.ReplaceBlocksChange("12"); }, {{kTail + 805, {'8'}}}},
      {"block range", [](auto& m) {
         m.Plain().fromBlock = "12";
         m.Plain().toBlock = "99999";
       },
       {{kTail + 817, Field("12", 6)}, {kTail + 823, Field("99999", 6)}}},
      {"zone folder", [](auto& m) { m.Plain().zone1FilePath = "/z1"; }, {{kTail + 545, Field("/z1", 260)}}},
  };
  // Each case starts from the same baseline image, so edits from one case never leak into the
  // next.
  const settings::TSettingsImage base = image_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_ = base;
    model_.Load(image_);
    c.edit(model_);
    std::map<std::size_t, std::uint8_t> expected;
    // Only bytes that differ from the baseline are expected. A Write that restates a byte already
    // present, such as a value that is already 0, asks for no change.
    for (const Write& w : c.writes) {
      for (std::size_t i = 0; i < w.bytes.size(); ++i) {
        if (base.Bytes()[w.offset + i] != w.bytes[i]) expected[w.offset + i] = w.bytes[i];
      }
    }
    EXPECT_EQ(StoreDiff(), expected);
  }
}

TEST_F(PanelModelTest, RefusedStoreNamesTheControlAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(TSetupPanelModel&)> edit;
    const char* control;
  };
  // 2147483647 KB is 4294967294 sectors, which leaves no room under 2^32 for the private zone's
  // header. 2097152 MB × 2048 is exactly 2^32 sectors. A 12-character label fills the whole
  // 12-byte field. The percent cases break the rule that zone 2 needs zone 1 and that the total
  // stays within 100.
  const std::vector<Case> cases = {
      {"USB ID too wide", [](auto& m) { m.VendorCodeChange("0x12345"); }, "VendorCode"},
      {"USB ID not hexadecimal", [](auto& m) { m.ProductCodeChange("0xZZ"); }, "ProductCode"},
      {"vendor text too long", [](auto& m) { m.Plain().vendorInfo = "123456789"; }, "VendorInfo"},
      {"product text not ASCII", [](auto& m) { m.Plain().productInfo = "Fl\xC3\xA4sh"; }, "ProductInfo"},
      {"serial with a control character", [](auto& m) { m.Plain().serialNumber = "A\tB"; }, "SerialNumber"},
      {"private zone not a number", [](auto& m) { m.Plain().pZoneFixSize = "12a"; }, "pZoneFixSize"},
      {"private zone too large", [](auto& m) { m.Plain().pZoneFixSize = "2147483648"; }, "pZoneFixSize"},
      {"private zone and its header beyond 32 bits of sectors",
       [](auto& m) { m.Plain().pZoneFixSize = "2147483647"; }, "pZoneFixSize"},
      {"zone 0 size too large", [](auto& m) { m.Plain().zone0FixSize = "2097152"; }, "Zone0FixSize"},
      {"zone 1 size with a sign", [](auto& m) { m.Plain().zone1FixSize = "-1"; }, "Zone1FixSize"},
      {"label with a dot", [](auto& m) { m.Plain().label[2] = "A.B"; }, "VolumLabel_2"},
      {"label too long", [](auto& m) { m.Plain().label[0] = "ABCDEFGHIJKL"; }, "VolumLabel_0"},
      {"label starting with a blank", [](auto& m) { m.Plain().label[1] = " A"; }, "VolumLabel_1"},
      {"ReplaceBlocks not a number", [](auto& m) { m.ReplaceBlocksChange("x"); }, "ReplaceBlocks"},
      {"FromBlock of six digits", [](auto& m) { m.Plain().fromBlock = "123456"; }, "FromBlock"},
      {"ISO path too long", [](auto& m) { m.Plain().isoFile = std::string(260, 'a'); }, "IsoFile"},
      {"two zones of 30 %", [](auto& m) { m.Plain().percent = {30, 30, 0}; }, "Zone1Percent"},
      {"zone 2 without zone 1", [](auto& m) { m.Plain().percent = {50, 0, 50}; }, "Zone2Percent"},
      {"zones over 100 %", [](auto& m) { m.Plain().percent = {60, 60, 0}; }, "Zone1Percent"},
      {"zone 1 as a CD-ROM", [](auto& m) { m.Plain().diskType[1] = 0x85; }, "Zone1DiskType"},
      {"bootable and write-protected", [](auto& m) {
         m.Plain().bootable = true;
         m.Plain().writeProtect[0] = true;
       },
       "Zone0WriteProtect"},
      {"scan level beyond the list", [](auto& m) { m.Plain().scanLevel = 17; }, "ScanLevel"},
  };
  // A scan-level list of 17 entries allows levels up to 16, so level 17 is refused.
  model_.SetListSizes(17, 8);
  const settings::TSettingsImage base = image_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.Load(base);
    // An edit the store can take comes first, so a partial store would show.
    model_.Plain().vendorInfo = "CHANGED";
    c.edit(model_);
    settings::TSettingsImage after = base;
    const PanelStoreOutcome outcome = model_.Store(after);
    ASSERT_TRUE(outcome.refusal);
    EXPECT_EQ(outcome.refusal->control, c.control) << outcome.refusal->Text();
    EXPECT_FALSE(outcome.refusal->reason.empty());
    // A refusal must leave every byte as it was, even the vendor text edit that would otherwise
    // have been stored.
    EXPECT_TRUE(std::equal(after.Bytes().begin(), after.Bytes().end(), base.Bytes().begin()));
  }
}

// A truthy PanelEdit is a refusal. Bootable disables zone 0 write-protect, so clicking it is
// refused by name and the value stays false. In the other order, write-protect disables Bootable,
// and the boot type buttons refuse too.
TEST_F(PanelModelTest, BootableAndWriteProtectExcludeEachOther) {
  ASSERT_FALSE(model_.BootableClick(true));
  EXPECT_FALSE(model_.Zone0WriteProtectEnabled());
  const PanelEdit refused = model_.Zone0WriteProtectClick(true);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->control, "Zone0WriteProtect");
  EXPECT_FALSE(model_.Values().writeProtect[0]);

  ASSERT_FALSE(model_.BootableClick(false));
  ASSERT_FALSE(model_.Zone0WriteProtectClick(true));
  EXPECT_FALSE(model_.BootableEnabled());
  EXPECT_TRUE(model_.BootableClick(true));
  EXPECT_FALSE(model_.Values().bootable);
  EXPECT_TRUE(model_.BootTypeClick(0));  // boot buttons are disabled
}

TEST_F(PanelModelTest, CdRomZoneIsSizedForItsIsoImage) {
  // The large image is 1433600 sectors. The zone gets 1433600 + 4096 = 1437696 sectors, exactly
  // 702 MB of 2048 sectors each.
  files_.files["/iso/700.iso"] = 1433600ULL * 512;
  files_.files["/iso/tiny.iso"] = 100;
  ASSERT_FALSE(model_.Zone0WriteProtectClick(true));
  // Surrounding quotes are stripped from the path. Sizing waits until zone 0 becomes a CD-ROM, and
  // choosing that type also clears write-protect.
  EXPECT_FALSE(model_.IsoFileChange("\"/iso/700.iso\""));  // not a CD-ROM yet: only the path
  EXPECT_EQ(model_.Values().isoFile, "/iso/700.iso");
  model_.Plain().zone0FixSize = "0";
  EXPECT_FALSE(model_.RemoveDiskClick(0x85));
  EXPECT_FALSE(model_.Values().writeProtect[0]);
  EXPECT_TRUE(model_.IsoFileEnabled());
  EXPECT_EQ(model_.Values().zone0ImageSectors, 1437696U);
  EXPECT_EQ(model_.Values().zone0FixSize, "702");

  model_.Plain().zone0FixSize = "0";
  // 100 bytes round up to 1 sector, plus 4096, giving 4097. 4097 / 2048 is just over 2, so the
  // shown size rounds up to 3 MB.
  EXPECT_FALSE(model_.IsoFileChange("/iso/tiny.iso"));
  EXPECT_EQ(model_.Values().zone0ImageSectors, 4097U);
  EXPECT_EQ(model_.Values().zone0FixSize, "3");
  // The store sizes the zone from the MB the edit now shows: 3 MB hold it.
  settings::TSettingsImage stored = image_;
  ASSERT_TRUE(model_.Store(stored));
  EXPECT_EQ(settings::TConstProductConfig(stored.ProductConfig()).Zone0DiskType(), 0x85);
  EXPECT_EQ(settings::TConstProductConfig(stored.ProductConfig()).Zone0ImageSectors(), 3U * 2048);

  // A missing image is warned about; the path is kept and the zone unsized.
  EXPECT_TRUE(model_.IsoFileChange("/iso/gone.iso"));
  EXPECT_EQ(model_.Values().zone0ImageSectors, 0U);
  settings::TSettingsImage after = image_;
  // A missing image does not refuse the store. The outcome only flags it, and the path is written
  // with zone 0 left at 0 sectors.
  const PanelStoreOutcome outcome = model_.Store(after);
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(outcome.isoFileMissing);
  EXPECT_EQ(settings::TConstProductConfig(after.ProductConfig()).IsoFile(), "/iso/gone.iso");
  EXPECT_EQ(settings::TConstProductConfig(after.ProductConfig()).Zone0ImageSectors(), 0U);
}

TEST_F(PanelModelTest, WriteProtectedZoneIsSizedForTheLoginFiles) {
  // 10000000 bytes of login files give 19575 sectors. 19575 / 2048 is about 9.56, shown rounded up
  // as "10".
  files_.login = 10000000;
  ASSERT_FALSE(model_.Zone0WriteProtectClick(true));
  EXPECT_EQ(model_.Values().zone0ImageSectors, 19575U);
  EXPECT_EQ(model_.Values().zone0FixSize, "10");
  // A fixed size of a write-protected zone leaves the bar alone.
  model_.Splitter1Moved(145);
  model_.Zone0FixSizeChange("10");
  EXPECT_EQ(model_.Values().percent[0], 50);
  // Turning write-protect off resets the derived size to "0".
  ASSERT_FALSE(model_.Zone0WriteProtectClick(false));
  EXPECT_EQ(model_.Values().zone0FixSize, "0");
}

TEST_F(PanelModelTest, EditRulesOfTheEdits) {
  // Empty edits fall back to "0" or "0x", and a replace-block count above 8 becomes "8".
  EXPECT_EQ(model_.ReplaceBlocksChange(""), "0");
  EXPECT_EQ(model_.ReplaceBlocksChange("9"), "8");
  EXPECT_EQ(model_.ReplaceBlocksChange("7"), "7");
  EXPECT_EQ(model_.VendorCodeChange(""), "0x");
  EXPECT_EQ(model_.LoginCountChange(""), "0");
  model_.Splitter1Moved(0);
  EXPECT_EQ(model_.Values().zone0FixSize, "0");
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(model_.ZoneGroupEnabled(k));
}

// An image of all zeros must load without refusal and store only the padding and the default
// texts.
TEST(PanelModelZeroImage, AnAllZeroImageLoadsAndStoresUnchanged) {
  FakeFiles files;
  TSetupPanelModel model(files);
  const settings::TSettingsImage zero;
  model.Load(zero);
  EXPECT_EQ(model.Values().vendorCode, "0x");
  EXPECT_EQ(model.Values().replaceBlocks, "0");
  settings::TSettingsImage after = zero;
  ASSERT_TRUE(model.Store(after));
  // The empty identity texts are stored padded with blanks, and the edits'
  // texts "0" go to the tail; nothing else changes.
  std::vector<std::size_t> expected;
  // The 8-byte vendor field starts at 23 and the 16-byte product field at 32. Both are filled with
  // blanks.
  for (std::size_t i = 23; i < 31; ++i) expected.push_back(i);
  for (std::size_t i = 32; i < 48; ++i) expected.push_back(i);
  expected.insert(expected.end(), {kTail + 805, kTail + 817, kTail + 823});
  std::vector<std::size_t> changed;
  // The base is all zeros, so any non-zero byte is one the store wrote.
  for (std::size_t i = 0; i < settings::TSettingsImage::kSize; ++i) {
    if (after.Bytes()[i] != 0) changed.push_back(i);
  }
  EXPECT_EQ(changed, expected);
}

}  // namespace
}  // namespace viduza::app
