// Serial numbers of the three modes, made from a port's TProductConfig copy
// and the counter in the settings image.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "production/serial_number.h"
#include "settings/settings_image.h"

namespace viduza::production {
namespace {

using settings::TSettingsImage;

// Fixed clock reading that differs between calls only in its milliseconds; Auto mode writes the
// fields as digits in order, so At(7) yields "2007111614302507" and At(123) yields
// "20071116143025123".
platform::LocalTime At(std::uint16_t ms) {
  platform::LocalTime t;
  t.year = 2007;
  t.month = 11;
  t.day = 16;
  t.dayOfWeek = 5;
  t.hour = 14;
  t.minute = 30;
  t.second = 25;
  t.milliseconds = ms;
  return t;
}

class SerialNumberTest : public ::testing::Test {
 protected:
  // The port's copy of TProductConfig, taken when it starts.
  std::string Make(std::uint8_t mode, const std::string& base) {
    // A fresh copy of portConfig on each call keeps one call's mode and base from reaching the
    // next, while the counter in image.Tail() persists across calls.
    settings::TProductConfig config(portConfig);
    config.SetSerialMode(mode);
    EXPECT_TRUE(config.SetSerialNumber(base));
    // The text is read up to the first NUL in serial; the next two checks require that terminator
    // and a length within kSerialMaxLength.
    const std::string text(MakeSerialNumber(config, image.Tail(), clock, serial));
    EXPECT_EQ(serial[text.size()], '\0');
    EXPECT_LE(text.size(), kSerialMaxLength);
    return text;
  }
  // Inc mode advances this stored value; the other modes must leave it as it was.
  std::uint32_t Counter() const { return image.Tail().SerialStartValue(); }

  std::array<std::uint8_t, settings::kProductConfigSize> portConfig{};
  TSettingsImage image;
  platform::FixedClock clock{At(7)};
  // Starts all NUL; some tests fill it first to see what a call leaves behind.
  SerialText serial{};
};

TEST_F(SerialNumberTest, AutoIsTheLocalTime) {
  EXPECT_EQ(Make(settings::kSerialModeAuto, "ignored"), "2007111614302507");
  clock.Set(At(123));
  EXPECT_EQ(Make(settings::kSerialModeAuto, ""), "20071116143025123");
  EXPECT_EQ(Counter(), 0U);
}

TEST_F(SerialNumberTest, FixIsTheBaseCutTo16) {
  EXPECT_EQ(Make(settings::kSerialModeFix, "ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(Make(settings::kSerialModeFix, "ABCDEFGHIJKLMNOPQRSTUVWX"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(Make(settings::kSerialModeFix, "SN1"), "SN1");
  EXPECT_EQ(Counter(), 0U);
}

TEST_F(SerialNumberTest, IncAddsTheNextCounterValue) {
  const struct {
    const char* base;
    std::uint32_t counter;
    const char* text;
    std::uint32_t after;
  } cases[] = {
      {"O20070925A", 41, "O20070925A000042", 42},
      {"ABCD", 0, "ABCD000001", 1},
      {"", 7, "000008", 8},
      {"O20070925AXYZ", 5, "O20070925A000006", 6},         // first 10 characters only
      {"O20070925A", 999999, "O20070925A1000000", 1000000},  // 7 digits still fit
      // More than 7 digits: the prefix gives way, every digit of the counter stays.
      {"O20070925A", 9999999, "O2007092510000000", 10000000},
      {"O20070925A", 4294967294U, "O2007094294967295", 4294967295U},
      {"AB", 4294967294U, "AB4294967295", 4294967295U},
      // The 32-bit counter wraps.
      {"O20070925A", 4294967295U, "O20070925A000000", 0},
  };
  // Inc takes up to 10 characters of the base, then the counter plus one in at least six digits,
  // with at most 17 characters in all. For 9999999 the eight digits of 10000000 cut the prefix to
  // 9 characters. For 4294967295 the counter wraps to 0, printed as "000000".
  for (const auto& c : cases) {
    image.Tail().SetSerialStartValue(c.counter);
    EXPECT_EQ(Make(settings::kSerialModeInc, c.base), c.text) << c.base << " " << c.counter;
    EXPECT_EQ(Counter(), c.after);
  }
}

// Two calls in a row share one counter: 99 gives P000100, then P000101, and 101 is stored.
TEST_F(SerialNumberTest, PortsStartedTogetherGetConsecutiveNumbers) {
  image.Tail().SetSerialStartValue(99);
  EXPECT_EQ(Make(settings::kSerialModeInc, "P"), "P000100");
  EXPECT_EQ(Make(settings::kSerialModeInc, "P"), "P000101");
  EXPECT_EQ(Counter(), 101U);
}

// Modes 3 and 0xFF are not one of the three, so serial keeps "KEEP" and the counter stays at 5.
TEST_F(SerialNumberTest, UnknownModeLeavesTheDestination) {
  serial = {'K', 'E', 'E', 'P'};
  image.Tail().SetSerialStartValue(5);
  EXPECT_EQ(Make(3, "X"), "KEEP");
  EXPECT_EQ(Make(0xFF, "X"), "KEEP");
  EXPECT_EQ(Counter(), 5U);
}

// With every byte of serial set to 'Z', a two-character Fix result must leave positions 2 to the
// end as NUL.
TEST_F(SerialNumberTest, ShorterTextClearsTheRestOfTheDestination) {
  serial.fill('Z');
  EXPECT_EQ(Make(settings::kSerialModeFix, "AB"), "AB");
  for (std::size_t i = 2; i < serial.size(); ++i) EXPECT_EQ(serial[i], '\0') << i;
}

}  // namespace
}  // namespace viduza::production
