/*
 * Keeps the record's fixed status field filled and paints failures red, reading the stored text
 * back so the bar matches the record.
 */
#include "production/port_status.h"

#include <algorithm>
#include <string>

namespace viduza::production {

void SetStatusText(ports::TPortRecord& record, std::string_view text) {
  // Leaves room for the terminating NUL: a 32-byte field takes at most 31 bytes.
  std::size_t length = std::min(text.size(), record.statusText.size() - 1);
  if (length < text.size()) {
    // Step back over UTF-8 continuation bytes so no character is split.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) --length;
  }
  // Zeroing the whole field first supplies the NUL after the copy and clears any longer previous
  // text.
  std::fill(record.statusText.begin(), record.statusText.end(), '\0');
  std::copy_n(text.begin(), length, record.statusText.begin());
}

std::uint32_t ShowFailure(PortContext& context, std::uint32_t code) {
  SetStatusText(context.record, context.messages.GetMessageText(code));
  context.view.SetTextColour(TextColour::Red);
  context.view.SetBarText(std::string_view(context.record.statusText.data()));
  context.view.SetPosition(0);
  return code;
}

}  // namespace viduza::production
