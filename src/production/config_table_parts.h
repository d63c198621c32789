#pragma once
// The pieces of BuildConfigTable, in the order it runs them. Internal to the
// configuration table builder.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ports/port_record.h"
#include "production/config_table.h"

namespace viduza::production::config_table_parts {

using Table = std::span<std::uint8_t, ports::kConfigTableSize>;

inline void PutBit(Table table, std::size_t offset, unsigned bit, bool on) {
  const auto mask = static_cast<std::uint8_t>(1U << bit);
  table[offset] = static_cast<std::uint8_t>(on ? (table[offset] | mask) : (table[offset] & ~mask));
}

inline bool BitOf(Table table, std::size_t offset, unsigned bit) {
  return (static_cast<unsigned>(table[offset]) >> bit & 1U) != 0;
}

// Zones, protections and the private zone (steps that follow the geometry).
// `sectorsPerBlock` is the block size the zones are counted in (already
// reduced for NOR flash).
void WriteZones(ports::TPortRecord& record, ConfigTableVariant variant, bool testMode, const ConfigTableInputs& inputs,
                std::int64_t sectorsPerBlock);

// USB device and string descriptors, the serial characters and the INQUIRY
// data of zone 0.
void WriteIdentity(ports::TPortRecord& record, const ConfigTableInputs& inputs);

}  // namespace viduza::production::config_table_parts
