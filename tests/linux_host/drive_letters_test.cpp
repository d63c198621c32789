// Drive letters as the system hands them to volumes.
#include <gtest/gtest.h>

#include "platform/linux/drive_letters.h"

namespace viduza::test {
namespace {

using platform::linux_host::DriveLetterMap;

const DriveLetterMap::VolumeId kA{1}, kB{2}, kC{3};

TEST(DriveLetters, VolumesGetTheFirstFreeLetterFromD) {
  DriveLetterMap map;
  EXPECT_EQ(map.Assign(kA), 'D');
  EXPECT_EQ(map.Assign(kB), 'E');
  EXPECT_EQ(map.InUseMask(), (1u << 3) | (1u << 4));
  map.Release('D');
  // A volume never seen takes the lowest free letter, even one another had.
  EXPECT_EQ(map.Assign(kC), 'D');
  ASSERT_NE(map.LastVolume('D'), nullptr);
  EXPECT_EQ(*map.LastVolume('D'), kC);
  EXPECT_EQ(map.LastVolume('F'), nullptr);
}

TEST(DriveLetters, AVolumeThatComesBackGetsItsLetterAgainWhileItIsFree) {
  DriveLetterMap map;
  map.Assign(kA);  // D
  map.Assign(kB);  // E
  map.Release('D');
  map.Release('E');
  EXPECT_EQ(map.Assign(kB), 'E');
  EXPECT_EQ(map.Assign(kA), 'D');
  // Its letter taken meanwhile: the first free one.
  map.Release('D');
  EXPECT_EQ(map.Assign(kC), 'D');
  EXPECT_EQ(map.Assign(kA), 'F');
}

TEST(DriveLetters, NoLetterIsLeftAfterZ) {
  DriveLetterMap map;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    EXPECT_EQ(map.Assign({static_cast<std::uint8_t>(letter)}), letter);
  }
  EXPECT_EQ(map.Assign(kA), 0);
  map.Release('Q');
  EXPECT_EQ(map.Assign(kA), 'Q');
  map.Release('?');  // not a letter: nothing happens
  EXPECT_EQ(map.Assign(kB), 0);
}

}  // namespace
}  // namespace viduza::test
