// Zone layouts end to end: each case produces a disk through the station,
// pulls it, powers it on by itself, checks what it presents, and reads every
// zone back with fsck.fat and mtools (or compares it with the ISO image).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/station_fixture.h"
#include "e2e/e2e_checks.h"
#include "e2e/e2e_readers.h"
#include "fat/fat_layout.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"
#include "usbdiskapi/usb_disk_api.h"

namespace viduza::e2e {
namespace {

namespace fs = std::filesystem;
using settings::kDiskTypeCdRom;
using settings::kDiskTypeFixed;
using settings::kDiskTypeRemovable;
using settings::TProductConfig;
using settings::TSettingsImage;

constexpr const char* kModel = "nand16-128m";
constexpr const char* kPassword = "pw";

// Folders of the program's folder a case copies to its disk.
using Folders = std::map<std::string, FolderFiles>;

// Produces one disk with the settings `edit` makes and the folders given;
// the disk's job must finish.
std::unique_ptr<E2eStation> ProduceOne(const E2eStation::SettingsEdit& edit, const Folders& folders = {},
                                       const E2eStation::OptionsEdit& options = {}, DiskPlan plan = {kModel}) {
  auto station = std::make_unique<E2eStation>(std::vector<DiskPlan>{std::move(plan)}, edit, options);
  for (const auto& [name, files] : folders) station->WriteProgramFolder(name, files);
  EXPECT_TRUE(station->PlugAll()) << station->Explain(0);
  EXPECT_TRUE(station->ProduceAll());
  EXPECT_EQ(station->Result(0), 0U) << station->Explain(0);
  return station;
}

void ExpectProduced(E2eStation& station, const DiskExpect& expect) {
  ASSERT_EQ(station.Result(0), 0U) << station.Explain(0);
  ExpectComesUp(station, 0, expect, IncSerial(1));
  ExpectZoneContents(station, 0, expect);
}

// Zones as the settings panel lays them out; folders "Zone0" and "Zone1"
// in the program's folder, labels "E2E ZONEk".
struct ZoneSettings {
  std::uint8_t count = 1;
  std::array<std::uint8_t, 3> percent{100, 0, 0};
  std::array<std::uint32_t, 2> fixed{0, 0};
  std::array<std::uint8_t, 3> type{kDiskTypeRemovable, kDiskTypeRemovable, kDiskTypeRemovable};
};

E2eStation::SettingsEdit Zones(const ZoneSettings& z) {
  return [z](TSettingsImage& image, const fs::path& folder) {
    TProductConfig config = image.ProductConfig();
    config.SetZoneCount(z.count);
    config.SetZone0Percent(z.percent[0]);
    config.SetZone1Percent(z.percent[1]);
    config.SetZone2Percent(z.percent[2]);
    config.SetZone0FixSize(z.fixed[0]);
    config.SetZone1FixSize(z.fixed[1]);
    config.SetZone0DiskType(z.type[0]);
    config.SetZone1DiskType(z.type[1]);
    config.SetZone2DiskType(z.type[2]);
    config.SetVolumLabel_0("E2E ZONE0");
    config.SetVolumLabel_1("E2E ZONE1");
    config.SetVolumLabel_2("E2E ZONE2");
    config.SetpZonePassword(kPassword);
    image.Tail().SetZone0FilePath((folder / "Zone0").string());
    image.Tail().SetZone1FilePath((folder / "Zone1").string());
  };
}

// Sizes of zones after fixed ones: what is left, or a share of the space.
SizeRule RestAfter(std::uint64_t before) {
  return [before](const Sizing& s) { return (s.space - before) / 8 * 8; };
}
SizeRule ShareUnrounded(std::uint64_t percent) {
  return [percent](const Sizing& s) { return percent * s.space / 100; };
}

struct LayoutCase {
  const char* name;
  ZoneSettings zones;
  std::vector<SizeRule> sizes;  // of the zones in use, in order
};

// One to three zones by percentages and by fixed sizes; a fixed size that
// does not fit the disk falls back to the zone's percentage.
TEST(E2eZones, LayoutsByPercentagesAndFixedSizes) {
  const FolderFiles zone0Files = SampleFiles("zone0", 1);
  const FolderFiles zone1Files = SampleFiles("zone1", 2, 300000);
  const std::vector<LayoutCase> cases = {
      {"one zone", {}, {PercentOfSpace(100)}},
      {"60 % removable, 40 % fixed",
       {.count = 2, .percent = {60, 40, 0}, .type = {kDiskTypeRemovable, kDiskTypeFixed, kDiskTypeRemovable}},
       {PercentOfSpace(60), PercentOfSpace(40)}},
      {"40/30/30", {.count = 3, .percent = {40, 30, 30}},
       {PercentOfSpace(40), PercentOfSpace(30), ShareUnrounded(30)}},
      {"zone 0 fixed, zone 1 the rest", {.count = 2, .percent = {30, 70, 0}, .fixed = {40'000, 0}},
       {FixedSectors(40'000), RestAfter(40'000)}},
      {"zones 0 and 1 fixed, zone 2 by percentage", {.count = 3, .percent = {20, 30, 20}, .fixed = {24'000, 16'000}},
       {FixedSectors(24'000), FixedSectors(16'000), ShareUnrounded(20)}},
      {"zone 0 larger than the disk: its percentage", {.count = 2, .percent = {70, 30, 0}, .fixed = {4'000'000, 0}},
       {PercentOfSpace(70), PercentOfSpace(30)}},
      {"zone 1 larger than the rest: its percentage", {.count = 2, .percent = {50, 40, 0}, .fixed = {0, 4'000'000}},
       {PercentOfSpace(50), PercentOfSpace(40)}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto station = ProduceOne(Zones(c.zones), {{"Zone0", zone0Files}, {"Zone1", zone1Files}});
    DiskExpect expect;
    for (std::uint8_t zone = 0; zone < c.sizes.size(); ++zone) {
      ZoneExpect z;
      z.zone = zone;
      z.diskType = c.zones.type[zone];
      z.size = c.sizes[zone];
      z.files = zone == 0 ? zone0Files : zone == 1 ? zone1Files : FolderFiles{};
      z.label = "E2E ZONE" + std::to_string(zone);
      expect.units.push_back(z);
    }
    ExpectProduced(*station, expect);
  }
}

// A hidden zone 1 is not presented; its files went there through the disk
// API's zone switch.
TEST(E2eZones, HiddenZone1HoldsItsFolder) {
  const FolderFiles zone0Files = SampleFiles("public", 3);
  const FolderFiles zone1Files = SampleFiles("hidden", 4);
  ZoneSettings zones{.count = 2, .percent = {50, 50, 0}};
  const auto station = ProduceOne(
      [&](TSettingsImage& image, const fs::path& folder) {
        Zones(zones)(image, folder);
        image.ProductConfig().SetZone1Hide(1);
      },
      {{"Zone0", zone0Files}, {"Zone1", zone1Files}});
  DiskExpect expect;
  expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(50), .files = zone0Files, .label = "E2E ZONE0"}};
  expect.hidden = {ZoneExpect{.zone = 1, .size = PercentOfSpace(50), .files = zone1Files, .label = "E2E ZONE1"}};
  ExpectProduced(*station, expect);
}

// Zone 0 as a CD-ROM holding an ISO image made by xorriso, zone 1 a
// removable disk with its folder.
TEST(E2eZones, CdRomZoneHoldsTheIsoImage) {
  const FolderFiles zone1Files = SampleFiles("data", 5);
  std::uint64_t imageSectors = 0;
  fs::path iso;
  const auto station = ProduceOne(
      [&](TSettingsImage& image, const fs::path& folder) {
        WriteFolder(folder / "iso", SampleFiles("autorun", 6, 700000));
        iso = folder / "image.iso";
        ASSERT_EQ(MakeIso(folder / "iso", iso), "");
        // The settings panel's rule: the image's sectors and 4,096 more.
        imageSectors = (fs::file_size(iso) + 511) / 512 + 4096;
        Zones({.count = 2, .percent = {0, 100, 0}, .type = {kDiskTypeCdRom, kDiskTypeRemovable, kDiskTypeRemovable}})(
            image, folder);
        TProductConfig config = image.ProductConfig();
        config.SetIsoFile(iso.string());
        config.SetZone0ImageSectors(static_cast<std::uint32_t>(imageSectors));
      },
      {{"Zone1", zone1Files}});
  DiskExpect expect;
  expect.imageSectors = imageSectors / 8 * 8;
  expect.iso = iso;
  expect.units = {
      ZoneExpect{.zone = 0, .diskType = kDiskTypeCdRom, .size = ImageSectors(), .content = Content::Iso},
      ZoneExpect{.zone = 1, .size = [](const Sizing& s) { return s.space - s.imageSectors; }, .files = zone1Files,
                 .label = "E2E ZONE1"},
  };
  ExpectProduced(*station, expect);
}

// A bootable zone 0 in each boot emulation gets the files of ".\BootFiles"
// before those of its folder; hard-disk emulation starts its volume at
// sector 63, the ZIP emulations of a FAT16 volume at 32.
TEST(E2eZones, BootableZoneInEveryEmulation) {
  const FolderFiles bootFiles = {{"IO.SYS", viduza::testing::Pattern(4000, 7)},
                                 {"MSDOS.SYS", viduza::testing::Pattern(100, 8)}};
  const FolderFiles zone0Files = SampleFiles("tools", 9);
  FolderFiles both = bootFiles;
  both.insert(zone0Files.begin(), zone0Files.end());
  for (const auto& [bootType, start] : {std::pair{fat::kBootZip32, 32U}, std::pair{fat::kBootZip63, 32U},
                                        std::pair{fat::kBootHdd, 63U}}) {
    SCOPED_TRACE("boot type " + std::to_string(bootType));
    const auto station = ProduceOne(
        [bootType](TSettingsImage& image, const fs::path& folder) {
          Zones({})(image, folder);
          image.ProductConfig().SetBootable(1);
          image.ProductConfig().SetBootType(bootType);
        },
        {{"BootFiles", bootFiles}, {"Zone0", zone0Files}});
    DiskExpect expect;
    expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(100), .files = both, .label = "E2E ZONE0",
                               .partitionStart = start}};
    ExpectProduced(*station, expect);
  }
}

// A write-protected zone 0 sized for ".\LoginFiles" holds those files only
// (not its folder's) and presents itself write-protected; zone 1 holds the
// rest of the disk.
TEST(E2eZones, WriteProtectedLoginZone) {
  const FolderFiles loginFiles = SampleFiles("login", 10, 400000);
  const FolderFiles zone1Files = SampleFiles("user", 11);
  // The settings panel's rule for the login zone's size.
  std::uint64_t sectors = (TotalBytes(loginFiles) + 511) / 512;
  sectors += sectors * 9 / 12712 + 30;
  sectors = std::max<std::uint64_t>(sectors, 2048);
  const auto station = ProduceOne(
      [&](TSettingsImage& image, const fs::path& folder) {
        Zones({.count = 2, .percent = {0, 100, 0}})(image, folder);
        TProductConfig config = image.ProductConfig();
        config.SetZone0WriteProtect(1);
        config.SetZone0ImageSectors(static_cast<std::uint32_t>(sectors));
      },
      {{"LoginFiles", loginFiles}, {"Zone0", SampleFiles("not copied", 12)}, {"Zone1", zone1Files}});
  DiskExpect expect;
  expect.imageSectors = sectors / 8 * 8;
  expect.units = {
      ZoneExpect{.zone = 0, .size = ImageSectors(), .writeProtected = true, .files = loginFiles,
                 .label = "E2E ZONE0"},
      ZoneExpect{.zone = 1, .size = [](const Sizing& s) { return s.space - s.imageSectors; }, .files = zone1Files,
                 .label = "E2E ZONE1"},
  };
  ExpectProduced(*station, expect);
}

// A private zone behind the others, its header written with the password
// plain or (AutorSecure) mixed with the serial number: on another PC the
// disk API opens it with the password and refuses another.
TEST(E2eZones, PrivateZoneOpensWithItsPassword) {
  constexpr std::uint32_t kPrivateSectors = 4096;
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "AutorSecure" : "plain password");
    const auto station = ProduceOne(
        [](TSettingsImage& image, const fs::path& folder) {
          Zones({})(image, folder);
          image.ProductConfig().SetpZoneFixSize(kPrivateSectors);
          image.ProductConfig().SetpZonePassword("secret");
        },
        {{"Zone0", SampleFiles("zone0", 13)}},
        [secure](production::RunOptionValues& o) {
          o.autorSecure = secure;
          o.loginCount = "7";
        });
    DiskExpect expect;
    expect.privateSectors = kPrivateSectors;
    expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(100), .files = SampleFiles("zone0", 13),
                               .label = "E2E ZONE0"}};
    ExpectProduced(*station, expect);

    platform::sim::SimHost host(app::testing::HostOptions(station->Scratch()));
    usbdiskapi::TUsbDiskOcxApi api(host);
    ASSERT_TRUE(host.Plug(0, station->DiskPtr(0)));
    api.ProcessNotifications();
    const std::vector<char> letters = host.DriveLetters(0);
    ASSERT_EQ(letters.size(), 1U);
    const int index = api.GetDeviceIndex(std::string(1, letters[0]) + ":");
    ASSERT_NE(index, usbdiskapi::kNoDeviceIndex);
    EXPECT_EQ(api.VerifyKeyString(index, "secret"), 1);
    EXPECT_EQ(api.VerifyKeyString(index, "secreT"), 0);
    EXPECT_EQ(api.GetSecureSectorCount(index), kPrivateSectors);
    EXPECT_EQ(api.GetLoginCount(index), 7U);
  }
}

}  // namespace
}  // namespace viduza::e2e
