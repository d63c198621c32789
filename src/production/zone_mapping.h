#pragma once
// The disk API component as the run driver uses it: making the disk behind a
// drive show another zone on that drive. The
// component itself (TUsbDiskOcxApi) answers these; the station is given one
// by its owner.
//
// Called from the ports' worker threads; implementations must be safe to
// call from any thread.

#include <cstdint>
#include <string_view>

namespace viduza::production {

class IZoneMapping {
 public:
  virtual ~IZoneMapping() = default;
  // Shows (mapFlag 1) or hides (0) the further zone of the disk whose volume
  // has `drive` ("F:"). The disk is found and switched in one step, so a
  // disk removed meanwhile cannot make the switch (and its password) reach
  // another disk. 1 on success, 0 otherwise (also when no disk has the
  // drive).
  virtual int MapDriveZone(std::string_view drive, int mapFlag, const char* password) = 0;
};

}  // namespace viduza::production
