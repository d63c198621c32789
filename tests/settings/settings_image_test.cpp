// Record access and the list rule of the two tables.

#include <gtest/gtest.h>

#include <string>

#include "settings/settings_image.h"

namespace viduza::settings {
namespace {

// A new image is 531318 zero bytes; code type indexes run from 0 to 14 and flash type indexes from
// 0 to 157, and an index past the end gives an empty optional.
TEST(SettingsImage, IsZeroedAndRecordsAreBoundsChecked) {
  TSettingsImage image;
  ASSERT_EQ(image.Bytes().size(), 531318U);
  EXPECT_EQ(std::count(image.Bytes().begin(), image.Bytes().end(), 0), 531318);
  EXPECT_TRUE(image.CodeTypeRecord(14).has_value());
  EXPECT_FALSE(image.CodeTypeRecord(15).has_value());
  EXPECT_TRUE(image.FlashTypeRecord(157).has_value());
  EXPECT_FALSE(image.FlashTypeRecord(158).has_value());
  // The last flash type ends right where the tail starts.
  EXPECT_EQ(image.FlashTypeRecord(157)->Bytes().data() + 238, image.Tail().Bytes().data());
  EXPECT_EQ(image.CodeTypeRecord(14)->Bytes().data() + 32830, image.FlashTypeRecord(0)->Bytes().data());
}

TEST(SettingsImage, CopiesAreIndependent) {
  TSettingsImage a;
  a.ProductConfig().SetFlashCount(2);
  // Copying gives separate bytes, so writing to b leaves a at 2.
  TSettingsImage b = a;
  b.ProductConfig().SetFlashCount(7);
  EXPECT_EQ(a.ProductConfig().FlashCount(), 2);
  EXPECT_EQ(b.ProductConfig().FlashCount(), 7);
}

// Names 3 and 4 are not listed because entry 2 is empty; with entry 0 empty, the flash list is
// empty even though entry 1 has a name.
TEST(ListRule, EndsAtTheFirstEmptyName) {
  TSettingsImage image;
  for (const std::size_t i : {0U, 1U, 3U, 4U}) image.CodeTypeRecord(i)->SetName("code " + std::to_string(i));
  EXPECT_EQ(CodeTypeNames(image), (std::vector<std::string>{"code 0", "code 1"}));

  image.FlashTypeRecord(1)->SetFlashNameEdit("second");  // entry 0 empty: nothing listed
  EXPECT_TRUE(FlashTypeNames(image).empty());
  EXPECT_EQ(FlashTypeListLength(image), 0U);
}

TEST(ListRule, FullTablesStopAtTheirSize) {
  TSettingsImage image;
  for (std::size_t i = 0; i < TSettingsImage::kCodeTypeCount; ++i) {
    image.CodeTypeRecord(i)->SetName("C" + std::to_string(i));
  }
  for (std::size_t i = 0; i < TSettingsImage::kFlashTypeCount; ++i) {
    image.FlashTypeRecord(i)->SetFlashNameEdit("F" + std::to_string(i));
  }
  // The bytes right after each table are not a further entry.
  image.Bytes()[TSettingsImage::kTailOffset] = 'T';
  const auto codes = CodeTypeNames(image);
  const auto flashes = FlashTypeNames(image);
  ASSERT_EQ(codes.size(), 15U);
  ASSERT_EQ(flashes.size(), 158U);
  EXPECT_EQ(codes.back(), "C14");
  EXPECT_EQ(flashes.back(), "F157");
}

}  // namespace
}  // namespace viduza::settings
