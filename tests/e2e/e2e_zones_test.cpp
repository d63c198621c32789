// Zone layouts end to end: each case produces a disk through the station,
// pulls and plugs it again, checks what it presents, and reads every zone
// back with fsck.fat and mtools (or compares it with the ISO image).

#include <gtest/gtest.h>

#include "e2e/e2e_checks.h"
#include "e2e/e2e_readers.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::e2e {
namespace {

using settings::kDiskTypeFixed;
using settings::kDiskTypeRemovable;

TEST(E2eZones, OneZoneWithItsFolder) {
  const FolderFiles files = SampleFiles("zone0", 1);
  E2eStation station({{"nand16-128m"}}, [](settings::TSettingsImage& image, const std::filesystem::path& folder) {
    settings::TProductConfig config = image.ProductConfig();
    config.SetVolumLabel_0("E2E ZONE0");
    image.Tail().SetZone0FilePath((folder / "Zone0").string());
  });
  station.WriteProgramFolder("Zone0", files);
  ASSERT_TRUE(station.PlugAll());
  ASSERT_TRUE(station.ProduceAll());
  ASSERT_EQ(station.Result(0), 0U) << station.Explain(0);

  DiskExpect expect;
  expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(100), .files = files, .label = "E2E ZONE0"}};
  ExpectComesUp(station, 0, expect, IncSerial(1));
  ExpectZoneContents(station, 0, expect);
}

}  // namespace
}  // namespace viduza::e2e
