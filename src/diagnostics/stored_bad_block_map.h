#pragma once
// The bad-block map that the disk's last production stored in its system
// area, read back without changing what the disk shows.
//
// Where the system area lies comes from the table the disk came up with or
// the one the controller holds now (the last production's); the
// information page there must hold that table (patterns, signature, check
// word and its own page), so that a disk never produced, or one whose
// system area has gone, is told apart from a disk without bad blocks. The
// flash is read through the scan table (flash access only) and the scan
// code in code slot 0; then the controller gets back the table it held, so
// that the disk shows again what it showed.

#include <cstdint>
#include <string>

#include "production/bad_block_map.h"
#include "production/port_context.h"

namespace viduza::diagnostics {

struct StoredMapRead {
  bool read = false;
  std::string problem;                 // why it was not read
  std::uint32_t systemFirstBlock = 0;  // the system area's blocks, set in the stored map
  std::uint32_t systemBlocks = 0;
};

// Fills `map` (all of its own size, no more) from the stored map; the map
// keeps the system area's blocks set, as stored.
StoredMapRead ReadStoredBadBlockMap(production::PortContext& context, production::BadBlockMap& map);

}  // namespace viduza::diagnostics
