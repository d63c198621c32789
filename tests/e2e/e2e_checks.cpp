/*
 * Checks a simulated disk after production from the outside. ExpectComesUp and ExpectZoneContents
 * take the disk and the port record's three zone sizes from an E2eStation and hand them to the
 * Disk variants. ExpectDiskComesUp powers the disk on, checks the mount and the USB identity, then
 * checks each visible unit's SCSI type, removability, size and protection against a DiskExpect.
 * ExpectDiskZoneContents reads each zone into one scratch file and compares it with an ISO prefix
 * or with the files of a FAT volume. The SizeRule factories turn a Sizing into an expected sector
 * count.
 */
#include "e2e/e2e_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/e2e_readers.h"
#include "settings/product_config.h"

namespace viduza::e2e {

namespace fs = std::filesystem;

// The percentage is taken first and then rounded down to a multiple of 8 sectors. For example, 50
// percent of 1000 sectors is 500, which becomes 496.
SizeRule PercentOfSpace(std::uint64_t percent) {
  return [percent](const Sizing& s) { return percent * s.space / 100 / 8 * 8; };
}
SizeRule FixedSectors(std::uint64_t sectors) {
  return [sectors](const Sizing&) { return sectors; };
}
SizeRule ImageSectors() {
  return [](const Sizing& s) { return s.imageSectors; };
}

namespace {

// The string is never truncated, because resize gets the larger of the two lengths. Text longer
// than the field therefore comes back whole.
std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

std::string ZoneName(const ZoneExpect& z) { return "zone " + std::to_string(z.zone); }

// The names are compared first, in the maps' own order. The ASSERT returns before at() could throw
// on a name that is missing from actual.
void ExpectFiles(const FolderFiles& actual, const FolderFiles& expected) {
  std::vector<std::string> actualNames, expectedNames;
  for (const auto& entry : actual) actualNames.push_back(entry.first);
  for (const auto& entry : expected) expectedNames.push_back(entry.first);
  ASSERT_EQ(actualNames, expectedNames);
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(actual.at(name) == bytes) << name << ": " << actual.at(name).size() << " bytes read back, "
                                          << bytes.size() << " copied";
  }
}

// An ISO zone is cut to the ISO image's length, so only its beginning is compared and anything
// after the image is ignored. For FAT, the label, partition start and media byte are checked only
// when the expectation sets them.
void ExpectContent(const fs::path& image, const ZoneExpect& z, const DiskExpect& disk, const fs::path& scratch) {
  SCOPED_TRACE(ZoneName(z));
  if (z.content == Content::Iso) {
    const std::vector<std::uint8_t> iso = viduza::testing::ReadBytes(disk.iso);
    std::vector<std::uint8_t> zone = viduza::testing::ReadBytes(image);
    ASSERT_FALSE(iso.empty());
    ASSERT_GE(zone.size(), iso.size());
    zone.resize(iso.size());
    EXPECT_TRUE(zone == iso) << "the CD-ROM zone does not begin with the ISO image";
    return;
  }
  const FatZone fat = ReadFatZone(image, scratch);
  ASSERT_EQ(fat.problem, "");
  ExpectFiles(fat.files, z.files);
  if (!z.label.empty()) {
    EXPECT_EQ(fat.label, z.label);
  }
  if (z.partitionStart) {
    EXPECT_EQ(fat.partitionStart, *z.partitionStart);
  }
  if (z.media) {
    EXPECT_EQ(fat.media, *z.media);
  }
}

}  // namespace

void ExpectComesUp(E2eStation& station, std::size_t disk, const DiskExpect& expect, const std::string& serial) {
  // Away from the station, whose arrival handler would download its scan
  // table and identification code to the disk.
  station.Unplug(disk);
  // The record is read after the unplug. Its zone sizes are what the station reported, and each
  // unit is compared with them.
  const ports::TPortRecord& record = station.Record(disk);
  SCOPED_TRACE("good blocks " + std::to_string(record.goodBlocks) + " of the record's capacity " +
               std::to_string(record.capacitySectors));
  ExpectDiskComesUp(station.Disk(disk), expect, serial,
                    {record.zoneSectors[0], record.zoneSectors[1], record.zoneSectors[2]});
}

void ExpectDiskComesUp(platform::sim::SimDisk& d, const DiskExpect& expect, const std::string& serial,
                       const ZoneSectors& reported) {
  // The guard powers the disk off when the scope ends, also when an ASSERT returns early. Each
  // call therefore leaves the disk off.
  d.PowerOn();
  struct PowerOffAtEnd {
    platform::sim::SimDisk& disk;
    ~PowerOffAtEnd() { disk.PowerOff(); }
  } powerOff{d};
  const platform::sim::SimPowerOnReport report = d.PowerOnReport();
  ASSERT_TRUE(report.mounted) << report.detail;

  const platform::sim::SimUsbIdentity identity = d.Identity();
  EXPECT_EQ(identity.vendorId, kVendorId);
  EXPECT_EQ(identity.productId, kProductId);
  // The SCSI texts fill their fields with blanks; the string descriptors
  // carry them so.
  EXPECT_EQ(identity.manufacturer, Padded(kVendorText, 8));
  EXPECT_EQ(identity.product, Padded(kProductText, 16));
  EXPECT_EQ(identity.serial, serial);
  EXPECT_EQ(identity.productRevision, d.Model().productRevision);

  // The space excludes the private sectors plus 2. For example, a capacity of 100000 with 0
  // private sectors gives 99998, and PercentOfSpace(100) turns that into 99992.
  const Sizing sizing{report.capacitySectors - (std::uint64_t{expect.privateSectors} + 2), expect.imageSectors};
  const std::vector<UnitView> units = LookAtUnits(d);
  ASSERT_EQ(units.size(), expect.units.size());
  for (std::size_t u = 0; u < units.size(); ++u) {
    const ZoneExpect& z = expect.units[u];
    SCOPED_TRACE("unit " + std::to_string(u) + ", " + ZoneName(z));
    const platform::sim::SimUnitInfo& info = units[u].info;
    // Peripheral type 5 is expected for CD-ROM and 0 otherwise. Only a fixed disk is
    // non-removable, and inquiry byte 0 must repeat the type.
    EXPECT_EQ(info.peripheralType, z.diskType == settings::kDiskTypeCdRom ? 5 : 0);
    EXPECT_EQ(info.removable, z.diskType != settings::kDiskTypeFixed);
    EXPECT_EQ(info.inquiry[0], info.peripheralType);
    EXPECT_EQ(info.sectors, z.size(sizing));
    // The unit's size must match both the size rule and the record's zone size, so the disk and
    // the station must agree.
    EXPECT_EQ(info.sectors, reported[z.zone]) << "capacity " << report.capacitySectors;
    EXPECT_EQ(units[u].readRefused, z.readProtected);
    EXPECT_EQ(units[u].writeProtected, z.writeProtected);
  }
  // Hidden zones expose no unit, so only the size the record reports for them is checked.
  for (const ZoneExpect& z : expect.hidden) {
    SCOPED_TRACE("hidden " + ZoneName(z));
    EXPECT_EQ(reported[z.zone], z.size(sizing));
  }
}

void ExpectZoneContents(E2eStation& station, std::size_t disk, const DiskExpect& expect) {
  const ports::TPortRecord& record = station.Record(disk);
  ExpectDiskZoneContents(station.Disk(disk), expect,
                         {record.zoneSectors[0], record.zoneSectors[1], record.zoneSectors[2]}, station.Scratch());
}

void ExpectDiskZoneContents(platform::sim::SimDisk& d, const DiskExpect& expect, const ZoneSectors& reported,
                            const fs::path& scratch) {
  const fs::path image = scratch / "zone.img";
  std::string error;
  for (std::size_t u = 0; u < expect.units.size(); ++u) {
    const ZoneExpect& z = expect.units[u];
    // Units marked Unread are skipped, but the positions of the following units are kept, so u
    // still names the SCSI unit.
    if (z.content == Content::Unread) continue;
    // The same zone.img is overwritten for each zone, so each comparison must finish before the
    // next read.
    ASSERT_TRUE(ReadZoneImage(d, static_cast<std::uint8_t>(u), std::nullopt, reported[z.zone], image, error))
        << ZoneName(z) << ": " << error;
    ExpectContent(image, z, expect, scratch);
  }
  for (const ZoneExpect& z : expect.hidden) {
    // Hidden zones are read through unit 0 with the zone named explicitly.
    ASSERT_TRUE(ReadZoneImage(d, 0, z.zone, reported[z.zone], image, error)) << ZoneName(z) << ": " << error;
    ExpectContent(image, z, expect, scratch);
  }
}

}  // namespace viduza::e2e
