// The zone layout bar: pixels to percentages, captions in MB or percent, and
// the sizes zone 0's content dictates.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/panel/zone_layout.h"
#include "settings/temp_folder.h"

namespace viduza::app {
namespace {

// Tests of the zone layout bar: each bar case shows percentages with ShowPercents, drags one
// splitter and reads Percents and Widths back; the free functions are checked against worked
// sizes. P builds a ZonePercents from zones 0, 1 and 2.
ZonePercents P(int a, int b, int c) {
  ZonePercents p;
  p.percent = {a, b, c};
  return p;
}

TEST(ZoneBar, DragsGivePercentagesByTheBarRules) {
  struct Case {
    const char* name;
    ZonePercents shown;
    int splitter;  // 1 or 2
    int left;
    ZonePercents expected;
  };
  // 145 pixels giving 50 % and 290 giving 100 % set the scale, so 116 pixels is zone 0's 40 % and
  // 102 pixels rounds to zone 1's 35 %.
  const Case cases[] = {
      {"splitter 1 to the far left: no zone", P(40, 35, 25), 1, 0, P(0, 0, 0)},
      {"splitter 1 past the far left", P(40, 60, 0), 1, -20, P(0, 0, 0)},
      {"145 pixels are 50 %, zone 2 closed gives zone 1 the rest", P(100, 0, 0), 1, 145, P(50, 50, 0)},
      {"zone 0 takes the whole bar", P(40, 35, 25), 1, 290, P(100, 0, 0)},
      {"splitter 2 to the right end", P(40, 35, 25), 2, kZoneBarWidth, P(40, 60, 0)},
      {"zone 0 40 %, zone 1 35 %", P(40, 60, 0), 2, 116 + 5 + 102, P(40, 35, 25)},
      {"splitter 2 onto splitter 1: zone 1 unused", P(40, 35, 25), 2, 0, P(40, 0, 0)},
      {"zone 1 squeezed out: the rest lies unused", P(50, 20, 30), 1, 280, P(96, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZoneBar bar;
    bar.ShowPercents(c.shown);
    if (c.splitter == 1) {
      bar.DragSplitter1(c.left);
    } else {
      bar.DragSplitter2(c.left);
    }
    EXPECT_EQ(bar.Percents(), c.expected);
    // Whatever percentages result, the three widths must still fill the bar's scale.
    const auto w = bar.Widths();
    EXPECT_EQ(w[0] + w[1] + w[2], kZoneBarScale);
  }
}

TEST(ZoneBar, ShownPercentagesReadBackUnchanged) {
  for (int p0 = 1; p0 < 100; ++p0) {
    for (int p1 = 0; p0 + p1 <= 100; ++p1) {
      // A closed zone 1 forces zone 2 closed too; otherwise zone 2 takes what is left of 100.
      const int p2 = p1 == 0 ? 0 : 100 - p0 - p1;
      TZoneBar bar;
      bar.ShowPercents(P(p0, p1, p2));
      ASSERT_EQ(bar.Percents(), P(p0, p1 == 0 ? 0 : p1, p2)) << p0 << "/" << p1;
    }
  }
}

// Wherever the operator drags, the zones never cover more than the disk, and
// once zone 1 is in use they cover all of it.
TEST(ZoneBar, NoDragBreaksTheLayoutRules) {
  // The steps of 3 and 7, starting at -5, also try positions past both ends of the bar.
  for (int s1 = -5; s1 <= kZoneBarWidth; s1 += 3) {
    for (int s2 = -5; s2 <= kZoneBarWidth + 5; s2 += 7) {
      TZoneBar bar;
      bar.ShowPercents(P(30, 30, 40));
      bar.DragSplitter1(s1);
      bar.DragSplitter2(s2);
      const ZonePercents p = bar.Percents();
      const int sum = p.percent[0] + p.percent[1] + p.percent[2];
      ASSERT_LE(sum, 100) << s1 << "," << s2;
      // Once zone 1 is in use the three zones must cover the whole disk; with zone 0 at zero
      // nothing at all may be covered.
      if (p.percent[1] != 0) {
        ASSERT_EQ(sum, 100) << s1 << "," << s2;
      }
      if (p.percent[0] == 0) {
        ASSERT_EQ(sum, 0) << s1 << "," << s2;
      }
    }
  }
}

TEST(ZoneBar, CaptionsInPercentOrMegabytes) {
  EXPECT_EQ(ZoneBarCaption(0, 50, std::nullopt, "Not Used"), "50%");
  // 2048 sectors make one MB, so 2048000 sectors are 1000 MB and 50 % of them is 500 MB.
  EXPECT_EQ(ZoneBarCaption(0, 50, 2048000, "Not Used"), "500 MB");
  EXPECT_EQ(ZoneBarCaption(1, 0, 2048000, "Not Used"), "Not Used");
  // Zones 1 and 2 round to the nearest MB, zone 0 rounds down.
  EXPECT_EQ(ZoneBarCaption(0, 33, 2048000 + 2048 * 2, "-"), "330 MB");
  // 33 % of 1002 MB is 330.66 MB, so zone 0 shows 330 and zone 1 shows 331.
  EXPECT_EQ(ZoneBarCaption(1, 33, 2048000 + 2048 * 2, "-"), "331 MB");
  // A 128 GiB disk: percent times capacity does not fit 32 bits.
  EXPECT_EQ(ZoneBarCaption(0, 100, 268435456ULL, "-"), "131072 MB");
  // 268435456 sectors are 131072 MB, and 100 times that sector count passes 2^32.
  EXPECT_EQ(ZoneBarCaption(2, 25, 268435456ULL, "-"), "32768 MB");
}

TEST(ZoneSizes, IsoAndLoginFilesRules) {
  struct Case {
    const char* name;
    std::uint64_t sectors;
    std::uint64_t expected;
  };
  // Each ISO size is rounded up to whole sectors and 4096 sectors are added, e.g. 1433600 becomes
  // 1437696 and 100 bytes become 4097. A fixed size wins where that sum is below it. An empty or
  // missing login folder gets 2048 sectors.
  const Case cases[] = {
      {"700 MB ISO, no fixed size", IsoZoneSectors(1433600ULL * 512, 0), 1437696},
      {"100-byte ISO", IsoZoneSectors(100, 0), 4097},
      {"ISO smaller than the fixed size", IsoZoneSectors(1024 * 1024, 10 * 2048), 20480},
      {"ISO larger than the fixed size", IsoZoneSectors(20ULL * 1024 * 1024, 10 * 2048), 40960 + 4096},
      {"ISO of 8 GiB", IsoZoneSectors(8ULL << 30, 0), (8ULL << 21) + 4096},
      {"empty login folder", LoginZoneSectors(0), 2048},
      {"missing login folder", LoginZoneSectors(kLoginFilesFallbackBytes), 2048},
      {"10,000,000 bytes of login files", LoginZoneSectors(10000000), 19575},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sectors, c.expected);
  }
  EXPECT_EQ(SectorsToWholeMegabytes(1437696), 702U);
  // 4097 sectors are just over 2 MB and give 3, so the conversion rounds up.
  EXPECT_EQ(SectorsToWholeMegabytes(4097), 3U);
}

TEST(ZoneSizes, FolderSizeCountsSubfoldersIn64Bits) {
  viduza::testing::TempFolder dir;
  std::filesystem::create_directories(dir / "login/sub/deeper");
  viduza::testing::WriteText(dir / "login/a.txt", "12345");
  viduza::testing::WriteText(dir / "login/sub/b.txt", "123");
  // A sparse file of 5 GiB: the sum passes 32 bits.
  {
    std::ofstream(dir / "login/sub/deeper/big.bin").close();
    std::filesystem::resize_file(dir / "login/sub/deeper/big.bin", 5ULL << 30);
  }
  // The 5 GiB sparse file plus the 5 and 3 bytes of the text files give 5 GiB + 8, a sum that
  // needs 64 bits; a folder that does not exist gives no size.
  EXPECT_EQ(FolderSize((dir / "login").string()), (5ULL << 30) + 8);
  EXPECT_EQ(FolderSize((dir / "missing").string()), std::nullopt);
}

}  // namespace
}  // namespace viduza::app
