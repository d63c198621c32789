#pragma once
// USB serial numbers of produced disks, fixed for a port when it is started.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/clock.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::production {

// A port's serialText: at most 17 characters and a NUL.
using SerialText = std::array<char, 18>;
inline constexpr std::size_t kSerialMaxLength = 17;

// Makes the serial number of a port from its TProductConfig copy (SerialMode
// at 51, SerialNumber base text at 52) into serialText and returns it:
//   Auto (0): local date and time "%04d%02d%02d%02d%02d%02d%02d" (year, month,
//             day, hour, minute, second, milliseconds): 16 or 17 characters.
//   Fix (1):  the base text, cut to 16 characters.
//   Inc (2):  the first 10 characters of the base text followed by the shared
//             counter (SerialStartValue of the tail) after incrementing it,
//             printed with at least six digits. Once the counter has more
//             than seven digits the prefix gives up characters from its end,
//             so that every digit of the counter stays and the text keeps to
//             17 characters. The 32-bit counter wraps from 4,294,967,295 to 0.
// Any other mode leaves serialText as it was. The text ends with a NUL and
// the rest of serialText is zero.
std::string_view MakeSerialNumber(settings::TConstProductConfig config, settings::TSettingsTail tail,
                                  const platform::IClock& clock, SerialText& serialText);

}  // namespace viduza::production
