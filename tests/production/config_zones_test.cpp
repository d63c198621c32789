// Zone arithmetic of the configuration table: fixed sizes, percentages,
// zone 0's image size, the fallbacks when a fixed size does not fit, the
// private zone, and the table entries each variant writes from them.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "fat/tfat.h"
#include "production/config_table.h"
#include "production/port_fixture.h"

namespace viduza::production {
namespace {

using namespace config_table;
using testing::kAllVariants;
using testing::PortFixture;
using testing::VariantName;

// Runs each zone case through PortFixture in every table variant and compares the record's zone
// sizes, fallback state and private zone size with the protection, FAT and zone entries of the
// table. Q, the usable sectors, is goodBlocks x 256 minus the private zone minus 2. Percentage
// shares of zones 0 and 1 are rounded down to multiples of 8, and any zone asking for more than
// what remains is cut to the rest. The scan variant writes the whole disk as every zone's size,
// and the other variants write the computed sizes and their running starts.
struct ZoneCase {
  const char* name;
  // Disk and settings. 256 sectors per block; Q = goodBlocks x 256 - private.
  std::uint32_t goodBlocks;
  std::uint32_t privateZone;  // pZoneFixSize
  std::uint32_t fixed0;
  std::uint8_t percent0;
  std::uint32_t copyImage0;   // Zone0ImageSectors of the port's copy
  std::uint32_t imageImage0;  // ... of the settings image now
  std::uint32_t fixed1;
  std::uint8_t percent1;
  std::uint8_t percent2;
  // Results.
  std::array<std::uint32_t, 3> zones;
  // Sizes before rounding or cutting: zone 0's share, image or fixed size, and zone 1's only when
  // its fixed size was in play.
  std::array<std::uint32_t, 2> alt;
  // A fixed size did not fit, so its percentage was used instead.
  bool fallback;
  bool zone0DidNotFit;  // bit 2 of byte 106
  bool zone1DidNotFit;  // bit 2 of byte 107
  std::uint32_t byte82;  // zone 1 size entry of the final table
  std::uint32_t byte86;  // zone 2 size entry
};

// Q = 255,998 unless stated.
const ZoneCase kZoneCases[] = {
    {"100/0/0: zone 0 takes all, rounded down to 8", 1000, 0, 0, 100, 0, 0, 0, 0, 0,
     {255'992, 0, 0}, {255'998, 0}, false, false, false, 0, 0},
    {"60/40/0", 1000, 0, 0, 60, 0, 0, 0, 40, 0,
     {153'592, 102'392, 0}, {153'598, 0}, false, false, false, 102'392, 0},
    {"50/30/20: zone 2 is not rounded", 1000, 0, 0, 50, 0, 0, 0, 30, 20,
     {127'992, 76'792, 51'199}, {127'999, 0}, false, false, false, 76'792, 51'199},
    {"fixed zone 0 fits: zone 1 takes both shares of the rest", 1000, 0, 100'000, 50, 0, 0, 0, 50, 0,
     {100'000, 155'992, 0}, {100'000, 0}, false, false, false, 155'992, 0},
    {"fixed zone 0 too big: its percentage serves, zone 1 takes its own", 1000, 0, 300'000, 60, 0, 0, 0, 40, 0,
     {153'592, 102'392, 0}, {153'598, 0}, true, true, false, 102'392, 0},
    {"fixed zone 1 too big: its percentage serves", 1000, 0, 0, 50, 0, 0, 200'000, 40, 10,
     {127'992, 102'392, 25'599}, {127'999, 102'399}, true, false, true, 102'392, 25'599},
    {"both fixed sizes too big: both percentages, cut to the rest", 1000, 0, 300'000, 70, 0, 0, 300'000, 40, 0,
     {179'192, 76'806, 0}, {179'198, 102'399}, true, true, true, 76'806, 0},
    {"fixed zone 1 fits", 1000, 0, 0, 50, 0, 0, 64'000, 30, 20,
     {127'992, 64'000, 51'199}, {127'999, 64'000}, false, false, false, 64'000, 51'199},
    {"zone 0 sized by its image", 1000, 0, 0, 30, 20'480, 20'480, 0, 70, 0,
     {20'480, 179'192, 0}, {20'480, 0}, false, false, false, 179'192, 0},
    {"image size only in the copy: percentage", 1000, 0, 0, 30, 20'480, 0, 0, 70, 0,
     {76'792, 179'192, 0}, {76'799, 0}, false, false, false, 179'192, 0},
    {"image larger than the disk: all the space, unrounded", 1000, 0, 0, 100, 300'000, 300'000, 0, 0, 0,
     {255'998, 0, 0}, {300'000, 0}, false, false, false, 0, 0},
    {"zone 1 share beyond the rest: cut to the rest", 1000, 0, 0, 50, 0, 0, 0, 51, 0,
     {127'992, 128'006, 0}, {127'999, 0}, false, false, false, 128'006, 0},
    {"zone 2 share beyond the rest: cut to the rest", 1000, 0, 0, 50, 0, 0, 0, 30, 30,
     {127'992, 76'792, 51'214}, {127'999, 0}, false, false, false, 76'792, 51'214},
    {"private zone: Q = 254,998", 1000, 1000, 0, 100, 0, 0, 0, 0, 0,
     {254'992, 0, 0}, {254'998, 0}, false, false, false, 0, 0},
    {"no good blocks: Q = -2, every zone empty", 0, 0, 0, 100, 0, 0, 0, 0, 0,
     {0, 0, 0}, {0, 0}, false, false, false, 0, 0},
    {"private zone larger than the disk: every zone empty", 1000, 300'000, 40'000, 60, 0, 0, 0, 40, 0,
     {0, 0, 0}, {0, 0}, false, false, false, 0, 0},
    {"2,000,000 blocks: percentages of 512 M sectors do not overflow", 2'000'000, 0, 0, 60, 0, 0, 0, 40, 0,
     {307'199'992, 204'799'992, 0}, {307'199'998, 0}, false, false, false, 204'799'992, 0},
};

// Worked example, 60/40: Q = 255,998; zone 0 is 60% = 153,598, rounded to 153,592; zone 1 is 40% =
// 102,399, rounded to 102,392; zone 2 gets nothing.
TEST(ConfigTableZoneArithmetic, EveryCaseInEveryVariant) {
  for (const ZoneCase& c : kZoneCases) {
    for (ConfigTableVariant variant : kAllVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + VariantName(variant));
      PortFixture f;
      f.record.goodBlocks = c.goodBlocks;
      f.config.SetpZoneFixSize(c.privateZone);
      f.config.SetZone0FixSize(c.fixed0);
      f.config.SetZone0Percent(c.percent0);
      f.config.SetZone0ImageSectors(c.copyImage0);
      f.inputs.zone0ImageSectors = c.imageImage0;
      f.config.SetZone1FixSize(c.fixed1);
      f.config.SetZone1Percent(c.percent1);
      f.config.SetZone2Percent(c.percent2);
      // In the 2,000,000-block case Q is 511,999,998, and Q x 60 is about 3.1 x 10^10, far beyond
      // 32 bits, so a 32-bit product would wrap.
      f.Build(variant);

      // Both fixed sizes too big: zone 0's 70% gives 179,192, and zone 1's 40%, 102,399, exceeds
      // the remaining 255,998 - 179,192 = 76,806 and is cut to it.
      EXPECT_EQ(f.record.zoneSectors, c.zones);
      EXPECT_EQ(f.record.zoneAltSectors, c.alt);
      EXPECT_EQ(f.record.zoneFallback, c.fallback ? 1 : 0);
      // The private zone is recorded 2 sectors above its configured size in every case; these are
      // the 2 sectors Q loses even without a private zone.
      EXPECT_EQ(f.record.privateZoneSectors, c.privateZone + 2);
      EXPECT_EQ(f.Be32(kPrivateZoneSize), c.privateZone + 2);
      EXPECT_EQ(f.Bit(kProtection, 2), c.zone0DidNotFit);
      EXPECT_EQ(f.Bit(kProtection + 1, 2), c.zone1DidNotFit);
      EXPECT_FALSE(f.Bit(kProtection + 2, 2));
      for (std::size_t zone = 0; zone < 3; ++zone) {
        // Each zone's FAT system sector count comes from fat::FatSystemSectors of the expected
        // size, kept to 16 bits.
        EXPECT_EQ(f.Be16(kFatSectors + 2 * zone), static_cast<std::uint16_t>(fat::FatSystemSectors(c.zones[zone])))
            << "zone " << zone;
      }
      const auto [z0, z1, z2] = c.zones;
      if (variant == ConfigTableVariant::Scan) {
        // The scan table gives every zone the raw disk, good blocks times 256, rather than Q:
        // 256,000 for 1,000 blocks.
        const std::uint32_t all = c.goodBlocks * 256;
        EXPECT_EQ(f.Be32(kZoneSizes), all);
        EXPECT_EQ(f.Be32(kZoneSizes + 4), all);
        EXPECT_EQ(f.Be32(kZoneSizes + 8), all);
        EXPECT_EQ(f.Be32(kZone1Start), 0U);
        EXPECT_EQ(f.Be32(kZone2Start), 0U);
        EXPECT_EQ(f.Be32(kZonesEnd), 0U);  // untouched since the table was zeroed
      } else {
        EXPECT_EQ(f.Be32(kZoneSizes), z0);
        EXPECT_EQ(f.Be32(kZoneSizes + 4), c.byte82);
        EXPECT_EQ(f.Be32(kZoneSizes + 8), c.byte86);
        // Starts accumulate: zone 1 begins after zone 0, zone 2 after both, and the end comes
        // after all three.
        EXPECT_EQ(f.Be32(kZone1Start), z0);
        EXPECT_EQ(f.Be32(kZone2Start), z0 + z1);
        EXPECT_EQ(f.Be32(kZonesEnd), z0 + z1 + z2);
      }
    }
  }
}

// A fallback describes the disk the table was built for: the next disk on
// the same port, whose zones fit, gets neither the flag nor the bits.
TEST(ConfigTableZoneArithmetic, FallbackDoesNotCarryOver) {
  PortFixture f;
  f.config.SetZone0FixSize(300'000);
  f.config.SetZone0Percent(100);
  f.Build(ConfigTableVariant::Final);
  ASSERT_EQ(f.record.zoneFallback, 1);
  // The fixed 300,000 sectors exceed Q = 255,998, so zone 0 falls back to its percentage and bit 2
  // of byte 106 is set.
  ASSERT_TRUE(f.Bit(kProtection, 2));

  f.config.SetZone0FixSize(0);
  f.config.SetZone0ImageSectors(300'000);
  f.inputs.zone0ImageSectors = 300'000;
  // Rebuilt on the same fixture with zone 0 sized by a 300,000-sector image: also too big, but an
  // image is cut to the space instead of falling back.
  f.Build(ConfigTableVariant::Final);
  EXPECT_EQ(f.record.zoneFallback, 0);
  EXPECT_FALSE(f.Bit(kProtection, 2));
  EXPECT_EQ(f.record.zoneSectors[0], 255'998U);  // cut to the space
}

TEST(ConfigTableZoneArithmetic, NorBlocksAreCountedWithoutTheirLastSectors) {
  PortFixture f;
  f.flash.SetFlashType(kNorFlash);
  f.Build(ConfigTableVariant::Final);
  // Q = 1,000 x 254 - 2.
  EXPECT_EQ(f.record.zoneSectors[0], 253'992U);
  f.flash.SetIsM18Nor(true);
  f.Build(ConfigTableVariant::Final);
  // Q = 1,000 x 248 - 2.
  EXPECT_EQ(f.record.zoneSectors[0], 247'992U);
}

}  // namespace
}  // namespace viduza::production
