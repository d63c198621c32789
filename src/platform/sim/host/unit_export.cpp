/*
 * Copies one unit of a simulated disk into an image file. ExportUnitImage powers the disk on,
 * checks the unit's size, then reads it with READ(10) in chunks of up to 128 sectors through one
 * reused buffer, skips writing all-zero chunks and finally sizes the file to the whole unit.
 */
#include "platform/sim/host/unit_export.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace viduza::platform::sim {
namespace {

// A chunk of 128 sectors of 512 bytes fills the 64 KiB buffer exactly.
constexpr std::uint32_t kChunkSectors = 128;
constexpr std::size_t kSector = 512;

// A gone disk or a timeout is reported before the sense bytes, which are printed as key/asc/ascq
// in hex.
std::string SenseText(const ScsiReply& reply) {
  if (reply.deviceGone) return "the disk is gone";
  if (reply.timedOut) return "the read timed out";
  char text[48];
  std::snprintf(text, sizeof text, "sense %02X/%02X/%02X", reply.sense.key, reply.sense.asc, reply.sense.ascq);
  return text;
}

}  // namespace

std::filesystem::path StoredDiskFolder(const std::filesystem::path& simDir, std::size_t number) {
  return simDir / ("disk" + std::to_string(number));
}

bool ExportUnitImage(ISimUsbDisk& disk, std::uint8_t unit, const std::filesystem::path& image, std::string& error) {
  disk.PowerOn();
  // Powers the disk off on every return below, failures included.
  struct PowerOffAtEnd {
    ISimUsbDisk& disk;
    ~PowerOffAtEnd() { disk.PowerOff(); }
  } powerOff{disk};

  const std::vector<SimUnitInfo> units = disk.Units();
  if (unit >= units.size()) {
    error = "the disk presents " + std::to_string(units.size()) + " unit(s); there is no unit " + std::to_string(unit);
    return false;
  }
  const std::uint64_t sectors = units[unit].sectors;
  if (sectors == 0) {
    error = "unit " + std::to_string(unit) + " holds no medium";
    return false;
  }
  // READ(10) carries a 32-bit block address, so a larger unit is refused before the file is
  // opened.
  if (sectors > 0xFFFFFFFFull) {
    error = "unit " + std::to_string(unit) + " is larger than READ(10) can address";
    return false;
  }
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot write " + image.string();
    return false;
  }
  std::vector<std::uint8_t> buffer(kChunkSectors * kSector);
  for (std::uint64_t lba = 0; lba < sectors;) {
    // Only the last chunk is shorter: 300 sectors are read as 128, 128 and 44.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSectors, sectors - lba));
    ScsiRequest request;
    request.cdb[0] = 0x28;
    request.cdb[2] = static_cast<std::uint8_t>(lba >> 24);
    request.cdb[3] = static_cast<std::uint8_t>(lba >> 16);
    request.cdb[4] = static_cast<std::uint8_t>(lba >> 8);
    request.cdb[5] = static_cast<std::uint8_t>(lba);
    request.cdb[7] = static_cast<std::uint8_t>(count >> 8);
    request.cdb[8] = static_cast<std::uint8_t>(count);
    request.lun = unit;
    request.dataIn = true;
    request.data = std::span(buffer).first(std::size_t{count} * kSector);
    request.timeoutSeconds = 20;
    const ScsiReply reply = disk.Execute(request);
    if (reply.deviceGone || reply.timedOut || !reply.sense.ok()) {
      error = "reading sector " + std::to_string(lba) + " failed: " + SenseText(reply);
      return false;
    }
    const bool zero = std::all_of(request.data.begin(), request.data.end(), [](std::uint8_t b) { return b == 0; });
    if (zero) {
      // An all-zero chunk is not written; the position just moves past it.
      out.seekp(static_cast<std::streamoff>((lba + count) * kSector));
    } else {
      out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(request.data.size()));
    }
    lba += count;
  }
  out.close();
  std::error_code ec;
  // Needed when the tail is zero: seekp alone does not lengthen the file, so for 300 sectors with
  // a zero last chunk the writes end at 131072 bytes and this brings the file to 153600.
  std::filesystem::resize_file(image, sectors * kSector, ec);
  // The stream's failbit is sticky, so a write that failed inside the loop, or the close, is
  // caught here.
  if (!out || ec) {
    error = "cannot write " + image.string();
    return false;
  }
  return true;
}

}  // namespace viduza::platform::sim
