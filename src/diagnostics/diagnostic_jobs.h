#pragma once
// The jobs a port's worker runs instead of production when one of the port
// record's mode flags is set (ReviewBadBlk sets exactly one). Each opens the
// device itself (a disk that has gone clears the row), writes its lines
// under the port's node of the bad-block view and closes the handle.
//
// - ListBadBlocks: the bad blocks of the map that the disk's last
//   production stored in its system area, one line each, and their total.
//   It does not set `running` and takes no notice of Stop.
// - BootLoaderTest: production runs one after the other, each placing the
//   system information at the next position of the low-level format's
//   search; after each the controller is asked whether its boot loader
//   comes up from there, and a line gives the page and the answer.
// - EccTest: a production, then bit errors put into a page of a good block
//   outside the system area, read back through the controller's ECC.

#include "production/run_driver.h"

namespace viduza::diagnostics {

production::WorkerResult ListBadBlocks(production::WorkerPort& worker);
production::WorkerResult BootLoaderTest(production::WorkerPort& worker);
production::WorkerResult EccTest(production::WorkerPort& worker);

}  // namespace viduza::diagnostics
