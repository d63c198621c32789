#pragma once
// Writing the logical sectors of one unit of a simulated disk to an image
// file, as the disk presents the unit after a power-on; and where a
// simulation folder keeps its disks.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

// A simulation folder keeps each disk of a simulated machine in a folder of
// its own, "disk" + its number, the disks numbered from 0 in the order they
// were first plugged.
std::filesystem::path StoredDiskFolder(const std::filesystem::path& simDir, std::size_t number);

// Powers the disk on, reads every logical sector of `unit` with READ(10) and
// writes them to `image` (created or replaced; runs of zero sectors are left
// as holes), then powers the disk off again. False with `error` set when
// the unit does not exist or holds no medium, a read fails or the file
// cannot be written.
bool ExportUnitImage(ISimUsbDisk& disk, std::uint8_t unit, const std::filesystem::path& image, std::string& error);

}  // namespace viduza::platform::sim
