// Includes the installed public header and calls into the installed library:
// prints the drive of a volume mask's lowest unit ("F" for bit 5).
#include <cstdio>

#include "usbdiskapi/usb_disk_api.h"

int main() {
  char drive[2] = {};
  if (!viduza::usbdiskapi::TUsbDiskOcxApi::Mask2Volume(1U << 5, drive, false)) return 1;
  std::printf("%s\n", drive);
  return 0;
}
