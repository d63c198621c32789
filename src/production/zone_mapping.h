#pragma once
// The disk API component as the run driver uses it: which disk of its list
// is behind a drive, and making that disk's drive show another zone. The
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
  // The index of the disk whose volume has `drive` ("F:"); 255 for none.
  virtual std::uint8_t GetDeviceIndex(std::string_view drive) = 0;
  // Shows (mapFlag 1) or hides (0) the disk's further zone on its drive;
  // 1 on success, 0 otherwise.
  virtual int MapHideZone(int index, int mapFlag, const char* password) = 0;
};

}  // namespace viduza::production
