#pragma once
// The port's status text and how a phase shows its outcome on the port's bar.

#include <cstdint>
#include <string_view>

#include "ports/port_record.h"
#include "production/port_context.h"

namespace viduza::production {

// Puts `text` into record.statusText, cut to fit with its NUL (never inside
// a UTF-8 character), the rest of the field zeroed.
void SetStatusText(ports::TPortRecord& record, std::string_view text);

// The failure of a phase: statusText = the catalogue text of `code`; the bar
// shows it in red at position 0. Returns `code`.
std::uint32_t ShowFailure(PortContext& context, std::uint32_t code);

}  // namespace viduza::production
