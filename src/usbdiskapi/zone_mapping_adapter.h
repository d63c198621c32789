#pragma once
// The disk API component as the production's run driver reaches it: the
// switch of the zone of a drive's disk, as the station's workers ask for it
// (production::IZoneMapping).

#include <cstdint>
#include <string_view>

#include "production/zone_mapping.h"
#include "usbdiskapi/usb_disk_api.h"

namespace viduza::usbdiskapi {

class TUsbDiskZoneMapping final : public production::IZoneMapping {
 public:
  // `api` must outlive the adapter. Its commands go straight to the volume,
  // so the production leaves no command file on the disks.
  explicit TUsbDiskZoneMapping(TUsbDiskOcxApi& api) : api_(api) { api_.SetDirectChannel(true); }

  int MapDriveZone(std::string_view drive, int mapFlag, const char* password) override {
    return api_.MapDriveZone(drive, mapFlag, password);
  }

 private:
  TUsbDiskOcxApi& api_;
};

}  // namespace viduza::usbdiskapi
