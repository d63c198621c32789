// The high-level format against a scripted controller: where each zone's
// image lands and what it is, the CD-ROM image, boot modes, the private zone
// header, progress, and the failures.

#include "production/high_level_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fat/sector_sink.h"
#include "fat/tfat.h"
#include "production/phase_fixture.h"
#include "shared/byte_order.h"

namespace viduza::production {
namespace {

using testing::FakeFlashDevice;
using testing::PhaseFixture;
using Command = FakeFlashDevice::Command;

// Builds the image the test expects by running the same FAT builder into memory, with the volume
// size, the zone size, the boot mode and the label in that order. The test fails here if the
// builder returns 0.
std::vector<std::uint8_t> FatImage(std::uint32_t volume, std::uint32_t zone, std::uint8_t mode,
                                   const std::string& label) {
  fat::TFAT builder(volume, zone, std::string(), mode, label);
  fat::MemorySectorSink sink;
  EXPECT_NE(builder.BuildImage(sink), 0);
  return sink.Bytes();
}

// Rounds up to whole 512-byte sectors. For example, 1000 bytes give (1000 + 511) / 512 = 2
// sectors, which is the 1024-byte write seen for a 1000-byte file.
std::uint32_t Sectors(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>((bytes.size() + 511) / 512);
}

// A file in the test's temporary folder, removed with the object.
class TempFile {
 public:
  // Writes the bytes in binary mode, so the image on disk matches the vector exactly. The
  // destructor deletes the file at the end of each loop pass, so the next case can reuse the same
  // name.
  TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
      : path_(std::filesystem::path(::testing::TempDir()) / name) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Without the i / 512 term, the bytes would repeat every 256 bytes, so every sector would be the
// same and a sector written in the wrong place would go unnoticed. With it, byte 0 is 0 but byte
// 512 is 512 * 7 + 1 = 3585, which is 1 modulo 256.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  return bytes;
}

// Keeps only the progress-bar events and parses the number after the 9-character "position "
// prefix. Colour and text events are skipped.
std::vector<int> Positions(const std::vector<std::string>& events) {
  std::vector<int> positions;
  for (const auto& e : events) {
    if (e.rfind("position ", 0) == 0) positions.push_back(std::stoi(e.substr(9)));
  }
  return positions;
}

class HighLevelFormatTest : public ::testing::Test {
 protected:
  HighLevelFormatTest() {
    // One zone by default, with a distinct label for each zone, so each test only sets what it
    // needs.
    f.Options([](RunOptionValues& o) { o.zoneCount = 1; });
    f.port.config.SetVolumLabel_0("ZONE0");
    f.port.config.SetVolumLabel_1("ZONE1");
    f.port.config.SetVolumLabel_2("ZONE2");
  }

  // Sets the zone sizes in sectors. A zone of 0 sectors produces no image.
  void Zones(std::uint32_t z0, std::uint32_t z1, std::uint32_t z2) { f.port.record.zoneSectors = {z0, z1, z2}; }

  // The logical sectors written, in order, with their lengths.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Writes() const {
    // The fake records each kWrite10 in the order sent. The length is in bytes, so a full chunk of
    // 128 sectors shows as 65536.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (const auto& c : f.fake->Of(testing::kWrite10)) writes.emplace_back(c.lba(), c.length);
    return writes;
  }

  PhaseFixture f;
};

TEST_F(HighLevelFormatTest, OnlyZone1) {
  // Zone 0 is empty, so zone 1's image starts at logical sector 0 and the 2-sector header lands
  // right after it, at 0 + 1,000,000.
  Zones(0, 1'000'000, 0);
  ASSERT_EQ(HighLevelFormat(f.context, 80), 0U);
  const auto image = FatImage(1'000'000, 1'000'000, fat::kBootNotBootable, "ZONE1");
  EXPECT_EQ(f.fake->Logical(0, Sectors(image)), image);

  const auto writes = Writes();
  // The image goes out in pieces of 128 sectors. A 300-sector image, for example, gives (300 +
  // 127) / 128 = 3 writes, at 0, 128 and 256, plus one more write for the header.
  const std::uint32_t chunks = (Sectors(image) + 127) / 128;
  ASSERT_EQ(writes.size(), chunks + 1);
  for (std::uint32_t i = 0; i < chunks; ++i) EXPECT_EQ(writes[i].first, i * 128);
  EXPECT_EQ(writes.back(), (std::pair<std::uint32_t, std::uint32_t>{1'000'000, 1024}));
  // Every write is read back from the same place, with a 5 s time-out.
  const auto reads = f.fake->Of(testing::kRead10);
  ASSERT_EQ(reads.size(), writes.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].lba(), writes[i].first);
    EXPECT_EQ(reads[i].length, writes[i].second);
    EXPECT_EQ(reads[i].timeout, 5U);
  }
}

TEST_F(HighLevelFormatTest, CdRomImageThenZone1) {
  // 3 MiB is 6144 sectors, so it takes 48 writes of 128 sectors. The last of these starts at 47 *
  // 128 = 6016. Sectors 6144 to 10,239 of zone 0 are never written.
  const auto iso = Pattern(3 * 1024 * 1024);
  TempFile file("cdrom_then_zone1.iso", iso);
  f.port.config.SetZone0DiskType(settings::kDiskTypeCdRom);
  f.port.config.SetIsoFile(file.path().string());
  Zones(10'240, 20'000, 0);
  ASSERT_EQ(HighLevelFormat(f.context, 80), 0U);
  EXPECT_EQ(f.fake->Logical(0, 6144), iso);
  const auto image = FatImage(20'000, 20'000, fat::kBootNotBootable, "ZONE1");
  EXPECT_EQ(f.fake->Logical(10'240, Sectors(image)), image);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 48 + (Sectors(image) + 127) / 128 + 1);
  EXPECT_EQ(writes[47], (std::pair<std::uint32_t, std::uint32_t>{47 * 128, 65536}));
  EXPECT_EQ(writes[48].first, 10'240U);
  // The header follows the last zone, at 10,240 + 20,000.
  EXPECT_EQ(writes.back().first, 30'240U);
  EXPECT_TRUE(std::filesystem::exists(file.path()));  // the image is never deleted
}

TEST_F(HighLevelFormatTest, MissingIsoFailsBeforeAnyWrite) {
  f.port.config.SetZone0DiskType(settings::kDiskTypeCdRom);
  f.port.config.SetIsoFile((std::filesystem::path(::testing::TempDir()) / "no_such_image.iso").string());
  Zones(10'240, 20'000, 0);
  // The file is checked before anything is sent, so a missing image leaves the flash as it was.
  // Only the red status text and a bar reset to 0 are shown.
  EXPECT_EQ(HighLevelFormat(f.context, 80), 0x8213U);
  EXPECT_TRUE(f.fake->commands.empty());
  EXPECT_EQ(f.Status(), "Open file error ");
  EXPECT_EQ(f.view.events, (std::vector<std::string>{"colour red", "text Open file error ", "position 0"}));
}

// An image larger than its zone would run into zone 1 and be cut there.
TEST_F(HighLevelFormatTest, IsoLargerThanZone0FailsBeforeAnyWrite) {
  // 6145 sectors against a zone of 6144 is one sector too many, and that alone is enough to refuse
  // the format.
  TempFile file("too_large.iso", Pattern(6145 * 512));
  f.port.config.SetZone0DiskType(settings::kDiskTypeCdRom);
  f.port.config.SetIsoFile(file.path().string());
  Zones(6144, 20'000, 0);
  EXPECT_EQ(HighLevelFormat(f.context, 80), 0x8213U);
  EXPECT_TRUE(f.fake->commands.empty());
  EXPECT_EQ(f.Status(), "Open file error ");
}

// A label in lower case goes to the volume upper-cased; one FAT does not
// allow (from a settings file the panel never checked) fails the format
// before any zone is written.
TEST_F(HighLevelFormatTest, VolumeLabelsUpperCasedOrRefused) {
  Zones(0, 20'000, 0);
  f.port.config.SetVolumLabel_1("data 1");
  ASSERT_EQ(HighLevelFormat(f.context, 80), 0U);
  const auto image = FatImage(20'000, 20'000, fat::kBootNotBootable, "DATA 1");
  EXPECT_EQ(f.fake->Logical(0, Sectors(image)), image);

  // Each refused label is tried on its own fixture, so earlier writes don't count. The list covers
  // wildcard characters, a leading space, a dot, spaces only, bytes above 0x7F, a control byte and
  // quotes. Zone 2 is given 0 sectors, yet its label is still checked before any command goes out.
  for (const char* label : {"A*B?", " AB", "x.y", "   ", "caf\xC3\xA9", "A\x01", "\"AB\""}) {
    SCOPED_TRACE(label);
    PhaseFixture refused;
    refused.port.record.zoneSectors = {0, 20'000, 0};
    refused.port.config.SetVolumLabel_2(label);
    EXPECT_EQ(HighLevelFormat(refused.context, 80), 0x823CU);
    EXPECT_TRUE(refused.fake->commands.empty());
    EXPECT_EQ(refused.Status(), "Volume label not allowed on a FAT volume: Zone 2");
  }
}

TEST_F(HighLevelFormatTest, BootModesAndVolumeSizes) {
  f.port.config.SetBootable(1);
  f.port.config.SetBootType(fat::kBootHdd);
  Zones(100'000, 50'000, 30'000);
  ASSERT_EQ(HighLevelFormat(f.context, 80), 0U);

  const auto zone0 = FatImage(100'000, 100'000, fat::kBootHdd, "ZONE0");
  EXPECT_EQ(f.fake->Logical(0, Sectors(zone0)), zone0);
  // The boot sector of the HDD-bootable zone 0 sits at logical 63. It holds 32 reserved sectors
  // and 63 hidden sectors, the sectors in front of it.
  const auto boot = f.fake->Logical(63, 1);
  EXPECT_EQ(GetU16Le(boot, 14), 32);  // reserved sectors
  EXPECT_EQ(GetU32Le(boot, 28), 63U);  // hidden sectors
  const auto zone1 = FatImage(50'000, 50'000, fat::kBootNotBootable, "ZONE1");
  EXPECT_EQ(f.fake->Logical(100'000, Sectors(zone1)), zone1);
  const auto zone2 = FatImage(30'000, 30'000, fat::kBootNotBootable, "ZONE2");
  EXPECT_EQ(f.fake->Logical(150'000, Sectors(zone2)), zone2);
  // The zones are laid end to end at 0, 100,000 and 150,000, so the header lands at 100,000 +
  // 50,000 + 30,000.
  EXPECT_EQ(Writes().back().first, 180'000U);

  // Zone 1's fixed size did not fit: zone 0's volume takes its other size,
  // but never more than its zone (an unrounded percentage may be more).
  for (const auto& [alternative, volume] : {std::pair{16'000U, 16'000U}, std::pair{20'007U, 20'000U}}) {
    SCOPED_TRACE(alternative);
    PhaseFixture g;
    g.Options([](RunOptionValues& o) { o.zoneCount = 2; });
    g.port.record.zoneSectors = {20'000, 10'000, 0};
    g.port.record.zoneAltSectors = {alternative, 0};
    // This byte of the configuration table is what selects the alternative size for zone 0 in this
    // case. The volume becomes the smaller of the alternative and the zone: 16,000 stays 16,000,
    // and 20,007 is cut to 20,000.
    g.port.record.configTable[config_table::kProtection + 1] = 0x04;
    ASSERT_EQ(HighLevelFormat(g.context, 80), 0U);
    // The label is empty because this fixture sets no labels.
    const auto image = FatImage(volume, 20'000, fat::kBootNotBootable, "");
    EXPECT_EQ(g.fake->Logical(0, Sectors(image)), image);
  }
}

TEST_F(HighLevelFormatTest, PrivateZoneHeader) {
  struct Case {
    const char* name;
    const char* password;
    bool secure;
  };
  const std::string serial = "ABCDEFGHIJKLMNOPQ";
  for (const Case& c : {Case{"plain", "secret", false}, Case{"secured", "secret", true},
                        Case{"secured, 16 characters", "0123456789abcdef", true}}) {
    SCOPED_TRACE(c.name);
    PhaseFixture g;
    g.port.SetSerial(serial);
    g.port.config.SetpZonePassword(c.password);
    g.Options([&](RunOptionValues& o) {
      o.zoneCount = 1;
      o.autorSecure = c.secure;
      o.loginCount = "1234";
    });
    // With every zone at 0 sectors, the only write is the two-sector header at logical 0.
    g.port.record.zoneSectors = {0, 0, 0};
    ASSERT_EQ(HighLevelFormat(g.context, 80), 0U);
    ASSERT_EQ(g.fake->Of(testing::kWrite10).size(), 1U);
    const auto header = g.fake->Logical(0, 2);
    const std::string password = c.password;
    // Bytes 0 to 16 hold the password, padded with zeros. When the zone is secured, bytes 0 to 15
    // are XORed with the serial's first 16 characters, and byte 16 stays plain. A 16-character
    // password fills bytes 0 to 15 and leaves byte 16 at 0.
    for (std::size_t i = 0; i < 17; ++i) {
      std::uint8_t expected = i < password.size() ? static_cast<std::uint8_t>(password[i]) : 0;
      if (c.secure && i < 16) expected = static_cast<std::uint8_t>(expected ^ serial[i]);
      EXPECT_EQ(header[i], expected) << i;
    }
    // The login count "1234" is stored as a little-endian 32-bit number at byte 79. Every byte
    // from 83 to the header's end at 1024 must be zero.
    EXPECT_EQ(GetU32Le(header, 79), 1234U);
    EXPECT_EQ(std::count(header.begin() + 83, header.end(), 0), 1024 - 83);
  }

  // A zone size that fell back to its percentage still gets the header
  // behind the zones.
  PhaseFixture fallback;
  fallback.port.config.SetpZonePassword("secret");
  fallback.Options([](RunOptionValues& o) { o.autorSecure = false; });
  fallback.port.record.zoneFallback = 1;
  fallback.port.record.zoneSectors = {0, 0, 0};
  EXPECT_EQ(HighLevelFormat(fallback.context, 80), 0U);
  ASSERT_EQ(fallback.fake->Of(testing::kWrite10).size(), 1U);
  // The header is not secured here, so its first byte is the plain 's' of "secret".
  EXPECT_EQ(fallback.fake->Logical(0, 1)[0], 's');
}

TEST_F(HighLevelFormatTest, ProgressSharesTenAmongTheZones) {
  for (int zoneCount : {2, 0}) {
    SCOPED_TRACE(zoneCount);
    PhaseFixture g;
    g.Options([&](RunOptionValues& o) { o.zoneCount = zoneCount; });
    g.port.record.zoneSectors = {4'000'000, 4'000'000, 0};
    ASSERT_EQ(HighLevelFormat(g.context, 80), 0U);
    // The bar starts at the base value of 80 and never moves back.
    const auto positions = Positions(g.view.events);
    ASSERT_GT(positions.size(), 4U);
    EXPECT_EQ(positions.front(), 80);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // Two zones in use: each image moves the bar by up to 5; none counts as one.
    EXPECT_LE(positions.back(), zoneCount == 2 ? 90 : 100);
    EXPECT_GE(positions.back(), zoneCount == 2 ? 88 : 95);
    const auto writes = g.fake->Of(testing::kWrite10);
    const auto zone1 = std::find_if(writes.begin(), writes.end(), [](const Command& c) { return c.lba() >= 4'000'000; });
    const auto before = static_cast<std::size_t>(zone1 - writes.begin());
    // The find_if result is the number of writes before the first one at or past zone 1's start.
    // The position at one less than that index must still be within zone 0's share of the bar.
    EXPECT_LE(positions[before - 1], zoneCount == 2 ? 85 : 90);
    EXPECT_EQ(std::count_if(g.view.events.begin(), g.view.events.end(),
                            [](const std::string& e) { return e.rfind("text ", 0) == 0; }),
              0);
  }
}

TEST_F(HighLevelFormatTest, Failures) {
  // The private zone header reads back different.
  Zones(0, 0, 0);
  f.fake->afterCommand = [&](const Command& c) {
    // This flips one bit in the first sector of every write after it is sent. Only the header's
    // failed readback is expected, with 0x8215.
    if (c.opcode() == testing::kWrite10) f.fake->logical[c.lba()][3] ^= 0x01;
  };
  EXPECT_EQ(HighLevelFormat(f.context, 80), 0x8215U);
  EXPECT_EQ(f.Status(), "Verify error while writting files to flash");

  // A failed command gives its own result with the same message.
  struct Case {
    const char* name;
    std::uint8_t opcode;
    std::uint32_t lba;
  };
  // The three cases fail the second image piece (sector 128), the first readback (sector 0) and
  // the header, which sits at 20,000, right after zone 0. All three share one result and message,
  // and the bar is reset to 0.
  for (const Case& c : {Case{"image write", testing::kWrite10, 128}, Case{"image read", testing::kRead10, 0},
                        Case{"header write", testing::kWrite10, 20'000}}) {
    SCOPED_TRACE(c.name);
    PhaseFixture g;
    g.port.record.zoneSectors = {20'000, 0, 0};
    g.fake->failWhen = [&](const Command& cmd) { return cmd.opcode() == c.opcode && cmd.lba() == c.lba; };
    EXPECT_EQ(HighLevelFormat(g.context, 80), 0x031100U);
    EXPECT_EQ(g.Status(), "Verify error while writting files to flash");
    EXPECT_EQ(g.view.events.back(), "position 0");
  }

  PhaseFixture stopped;
  stopped.port.record.zoneSectors = {20'000, 0, 0};
  // With running cleared before the call, the format returns before any command is sent.
  stopped.port.record.running = 0;
  EXPECT_EQ(HighLevelFormat(stopped.context, 80), 0x8101U);
  EXPECT_TRUE(stopped.fake->commands.empty());
  EXPECT_EQ(stopped.Status(), "Cancel");
}

TEST_F(HighLevelFormatTest, FileImagesGoInWholeSectors) {
  struct Case {
    std::size_t size;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  };
  // 200,000 bytes is 391 sectors: three writes of 128 sectors and one of 7, which is 3584 bytes. A
  // 1000-byte file is padded to one write of 2 sectors. An empty file sends nothing.
  const Case cases[] = {
      {1000, {{500, 1024}}},
      {200'000, {{500, 65536}, {628, 65536}, {756, 65536}, {884, 3584}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    PhaseFixture g;
    const auto bytes = Pattern(c.size);
    TempFile file("whole_sectors.img", bytes);
    int base = 40;
    // base is passed in and out. The test expects 50 only for the case that needs several writes.
    ASSERT_EQ(WriteImageToDisk(g.context, file.path(), 500, 1, base), 0U);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (const auto& w : g.fake->Of(testing::kWrite10)) writes.emplace_back(w.lba(), w.length);
    EXPECT_EQ(writes, c.writes);
    auto held = g.fake->Logical(500, static_cast<std::uint32_t>((c.size + 511) / 512));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), held.begin()));
    // The part of the last sector beyond the file must be zero.
    EXPECT_TRUE(std::all_of(held.begin() + static_cast<std::ptrdiff_t>(c.size), held.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(base, c.size == 200'000 ? 50 : 40);  // the position before the last piece
  }
}

}  // namespace
}  // namespace viduza::production
