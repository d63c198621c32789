/*
 * Resets a port record to all zeros one field at a time; the atomics in the record forbid
 * assigning a fresh TPortRecord over it, so any new field must also be cleared here.
 */
#include "ports/port_record.h"

namespace viduza::ports {

void TPortRecord::Reset() {
  hDevice.reset();
  driveName.fill(0);
  running.store(0);
  elapsedSeconds.store(0);
  // Only the pointer is forgotten; the node belongs to the bad-block view.
  badBlkNode = nullptr;
  listBadBlocksMode = 0;
  bootLoaderTestMode = 0;
  eccTestMode = 0;
  sysInfoSearchStart = 0;
  sysInfoSearchStep = 0;
  totalBlocks = 0;
  badBlocks = 0;
  flashCount = 0;
  doubleChannel = 0;
  dieDoubled = 0;
  flashTypeIndex = 0;
  boundFlashType.fill(0);
  identifiedFlashId = 0;
  statusText.fill(0);
  serialText.fill(0);
  goodBlocks = 0;
  zoneSectors.fill(0);
  privateZoneSectors = 0;
  zoneAltSectors.fill(0);
  sectorsPerPage = 0;
  productConfig.fill(0);
  sysInfoExtra.fill(0);
  configTable.fill(0);
  capacitySectors = 0;
  romCode.fill(0);
  flashType.fill(0);
  devicePath.fill(0);
  zoneFallback = 0;
  eccCounters.fill(0);
}

}  // namespace viduza::ports
