/*
 * Turns a phase's state into bar updates. ShowProgress reads statusText back from the record and
 * appends the elapsed time, so the overload taking text stores it with SetStatusText first, and
 * the bar shows the possibly cut text. ShowCancel likewise stores the catalogue's cancel text
 * before drawing it.
 */
#include "production/phase_progress.h"

#include <algorithm>
#include <cmath>

#include "production/message_codes.h"
#include "production/port_status.h"

namespace viduza::production {

std::string ElapsedTimeText(std::int32_t elapsedSeconds) {
  const std::int32_t seconds = std::max(elapsedSeconds, 0);
  // Minutes come from the remainder after whole hours: 3725 gives 1, then 125 / 60 = 2, then 3725
  // % 60 = 5, so " 1:2:5".
  return " " + std::to_string(seconds / 3600) + ":" + std::to_string(seconds % 3600 / 60) + ":" +
         std::to_string(seconds % 60);
}

int BarPosition(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  if (value >= 100.0) return 100;
  // Only reached for values strictly between 0 and 100, so lround stays within int; 99.5 rounds to
  // 100.
  return static_cast<int>(std::lround(value));
}

bool StopRequested(const PortContext& context) { return context.record.running.load() == 0; }

void ShowProgress(PortContext& context, int position) {
  const std::string text =
      std::string(context.record.statusText.data()) + ElapsedTimeText(context.record.elapsedSeconds.load());
  context.view.SetTextColour(TextColour::Blue);
  context.view.SetBarText(text);
  context.view.SetPosition(position);
}

void ShowProgress(PortContext& context, std::string_view text, int position) {
  SetStatusText(context.record, text);
  ShowProgress(context, position);
}

std::uint32_t ShowCancel(PortContext& context) {
  SetStatusText(context.record, context.messages.GetMessageText(kMsgCancel));
  context.view.SetTextColour(TextColour::Purple);
  context.view.SetBarText(std::string_view(context.record.statusText.data()));
  context.view.SetPosition(0);
  return kMsgCancel;
}

}  // namespace viduza::production
