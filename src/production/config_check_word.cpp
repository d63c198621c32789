/*
 * Computes the stored table's XOR check word and writes it into bytes 8..11, where the low-level
 * format expects it.
 */
#include "production/config_check_word.h"

#include "shared/byte_order.h"

namespace viduza::production {

std::uint32_t ConfigTableCheckWord(std::span<const std::uint8_t, ports::kConfigTableSize> table) {
  std::uint32_t check = 0;
  for (std::size_t offset = 0; offset < table.size(); offset += 4) {
    // Skipping the check word itself gives the same result on a table that already holds one, so
    // setting it again changes nothing.
    if (offset != kCheckWordOffset) check ^= GetU32Le(table, offset);
  }
  return check;
}

void SetConfigTableCheckWord(std::span<std::uint8_t, ports::kConfigTableSize> table) {
  SetU32Le(table, kCheckWordOffset, ConfigTableCheckWord(table));
}

}  // namespace viduza::production
