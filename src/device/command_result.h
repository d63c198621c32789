#pragma once
// The result of one vendor command.

#include <cstdint>

namespace viduza::device {

// 0 = success; otherwise the sense key << 16 | ASC << 8 | ASCQ reported by the
// controller, or the system error code of a failed pass-through call. The two
// kinds of failure are not told apart: any non-zero value is a failure.
using CommandResult = std::uint32_t;

inline constexpr CommandResult kCommandOk = 0;

// -1 as a 32-bit value: the command was not sent because the handle or a
// buffer the command needs was missing (or too small for the transfer).
inline constexpr CommandResult kCommandNotSent = 0xFFFFFFFFu;

}  // namespace viduza::device
