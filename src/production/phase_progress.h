#pragma once
// How the flash phases show their progress on the port's bar, notice a stop
// and report it.

#include <cstdint>
#include <string>
#include <string_view>

#include "production/port_context.h"

namespace viduza::production {

// A blank, then hours, minutes and seconds of `elapsedSeconds` separated by
// colons, in decimal without leading zeros: 187 gives " 0:3:7". A negative
// count reads as 0.
std::string ElapsedTimeText(std::int32_t elapsedSeconds);

// A bar position from a computed share: rounded to the nearest whole number
// (halves away from zero) and kept within 0..100.
int BarPosition(double value);

// True once the operator has asked the port's job to stop.
bool StopRequested(const PortContext& context);

// The bar shows the status text followed by the elapsed time, in blue, at
// `position`.
void ShowProgress(PortContext& context, int position);

// statusText = `text`, then ShowProgress.
void ShowProgress(PortContext& context, std::string_view text, int position);

// The job was stopped: statusText = "Cancel", shown in purple at position 0.
// Returns kMsgCancel.
std::uint32_t ShowCancel(PortContext& context);

}  // namespace viduza::production
