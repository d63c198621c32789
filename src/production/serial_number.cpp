/*
 * Builds a port's USB serial number from the product configuration in one of three modes and
 * writes it, padded with NULs, into a fixed SerialText buffer. Store cuts any text to 17
 * characters and zeroes the rest, and TextOf reads the text back up to the first NUL. The returned
 * view therefore points into the caller's buffer and is valid only as long as that buffer.
 */
#include "production/serial_number.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace viduza::production {

namespace {

constexpr std::size_t kFixLength = 16;
constexpr std::size_t kIncPrefixLength = 10;

void Store(std::string_view text, SerialText& out) {
  // Cut to kSerialMaxLength so the last of the 18 bytes stays NUL after the fill.
  text = text.substr(0, kSerialMaxLength);
  out.fill('\0');
  std::copy(text.begin(), text.end(), out.begin());
}

std::string_view TextOf(const SerialText& serial) {
  // Stops at the first NUL, or at the buffer's end if there is none.
  const auto end = std::find(serial.begin(), serial.end(), '\0');
  return std::string_view(serial.data(), static_cast<std::size_t>(end - serial.begin()));
}

std::string AutoSerial(const platform::LocalTime& t) {
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d%02d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return std::string(buf.data());
}

std::string IncSerial(std::string_view base, std::uint32_t counter) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%06u", static_cast<unsigned>(counter));
  const std::string_view number(digits.data());
  // The prefix is the smallest of the base's length, 10, and what 17 leaves after the digits:
  // counter 1234567890 has 10 digits, so at most 7 base characters are kept.
  const std::size_t prefix = std::min({base.size(), kIncPrefixLength, kSerialMaxLength - number.size()});
  return std::string(base.substr(0, prefix)) + std::string(number);
}

}  // namespace

std::string_view MakeSerialNumber(settings::TConstProductConfig config, settings::TSettingsTail tail,
                                  const platform::IClock& clock, SerialText& serialText) {
  const std::string base = config.SerialNumber();
  switch (config.SerialMode()) {
    case settings::kSerialModeAuto:
      Store(AutoSerial(clock.Now()), serialText);
      break;
    case settings::kSerialModeFix:
      Store(std::string_view(base).substr(0, kFixLength), serialText);
      break;
    case settings::kSerialModeInc: {
      // The stored value is advanced on every call, so each port started in this mode takes the
      // next number.
      const std::uint32_t next = tail.SerialStartValue() + 1U;
      tail.SetSerialStartValue(next);
      Store(IncSerial(base, next), serialText);
      break;
    }
    default:
      break;
  }
  return TextOf(serialText);
}

}  // namespace viduza::production
