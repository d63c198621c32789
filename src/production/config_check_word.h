#pragma once
// The check word of a stored configuration table: bytes 8..11 (the third
// little-endian 32-bit word) hold the XOR of the other 127 little-endian
// words of the 512-byte table. The low-level format sets it before it stores
// the table in the system area; later builds of the table leave it as it is.

#include <cstdint>
#include <span>

#include "ports/port_record.h"

namespace viduza::production {

inline constexpr std::size_t kCheckWordOffset = 8;

// XOR of every little-endian word of the table except the one at bytes 8..11.
std::uint32_t ConfigTableCheckWord(std::span<const std::uint8_t, ports::kConfigTableSize> table);

// Writes ConfigTableCheckWord into bytes 8..11 (little-endian).
void SetConfigTableCheckWord(std::span<std::uint8_t, ports::kConfigTableSize> table);

}  // namespace viduza::production
