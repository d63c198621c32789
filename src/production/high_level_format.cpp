#include "production/high_level_format.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "device/vendor_commands.h"
#include "fat/fat_layout.h"
#include "fat/sector_sink.h"
#include "fat/tfat.h"
#include "fat/volume_label.h"
#include "production/job_checks.h"
#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "production/port_status.h"
#include "production/run_options.h"
#include "settings/product_config.h"
#include "shared/byte_order.h"

namespace viduza::production {

namespace {

constexpr std::uint32_t kTransferTimeout = 5;
constexpr std::size_t kChunkBytes = 65536;
constexpr std::uint32_t kChunkSectors = kChunkBytes / device::kLogicalSectorSize;
constexpr double kImageShare = 10.0;
constexpr std::size_t kPasswordBytes = 17;
constexpr std::size_t kSecuredPasswordBytes = 16;
// Bit 2 of zone 1's protection byte: zone 1's fixed size did not fit, and
// zone 0's volume takes its alternative size.
constexpr std::uint8_t kSizeDidNotFit = 0x04;

// Reads the next piece of an image into `buffer`; returns the bytes read
// (0 at the end).
template <typename Read>
std::uint32_t CopyToDisk(PortContext& context, Read read, std::uint64_t size, std::uint32_t startSector,
                         int zoneCount, int& progressBase) {
  ports::TPortRecord& record = context.record;
  const double share = kImageShare / std::max(zoneCount, 1);
  std::vector<std::uint8_t> buffer(kChunkBytes);
  std::vector<std::uint8_t> readBack(kChunkBytes);
  std::uint64_t written = 0;
  std::uint32_t sector = startSector;
  int position = progressBase;
  for (;;) {
    if (StopRequested(context)) return ShowCancel(context);
    const std::size_t got = read(std::span<std::uint8_t>(buffer));
    if (got == 0) break;
    position = BarPosition(share * static_cast<double>(written) / static_cast<double>(size) + progressBase);
    context.view.SetPosition(position);
    // Whole sectors only: a short last piece goes out padded with zeros.
    const std::size_t bytes =
        (got + device::kLogicalSectorSize - 1) / device::kLogicalSectorSize * device::kLogicalSectorSize;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.begin() + static_cast<std::ptrdiff_t>(bytes),
              0);
    const auto count = static_cast<std::uint32_t>(bytes);
    device::CommandResult result = device::WriteSectors(context.device, record.hDevice, sector, count,
                                                        std::span<const std::uint8_t>(buffer).first(bytes), 0,
                                                        kTransferTimeout);
    if (result == device::kCommandOk) {
      result = device::ReadSectors(context.device, record.hDevice, sector, count,
                                   std::span<std::uint8_t>(readBack).first(bytes), 0, kTransferTimeout);
    }
    if (result != device::kCommandOk) {
      ShowFailure(context, kMsgFileVerifyFailed);
      return result;
    }
    written += got;
    sector += kChunkSectors;
  }
  progressBase = position;
  return 0;
}

// The zone's label as the volume carries it (upper case); CheckVolumeLabels
// has refused the labels FAT does not allow.
std::string LabelOf(const settings::TConstProductConfig& config, std::size_t zone) {
  std::string label;
  switch (zone) {
    case 0:
      label = config.VolumLabel_0();
      break;
    case 1:
      label = config.VolumLabel_1();
      break;
    default:
      label = config.VolumLabel_2();
      break;
  }
  return fat::FatVolumeLabel(label).value_or(std::string());
}

std::uint32_t WritePrivateZoneHeader(PortContext& context, std::uint32_t sector) {
  ports::TPortRecord& record = context.record;
  const settings::TConstProductConfig config(record.productConfig);
  const RunOptionValues options = context.options.Get();

  std::vector<std::uint8_t> header(kPrivateHeaderSize, 0);
  const std::string password = config.pZonePassword();
  std::copy_n(password.begin(), std::min(password.size(), kPasswordBytes - 1),
              header.begin() + kPrivateHeaderPassword);
  if (options.autorSecure) {
    for (std::size_t i = 0; i < kSecuredPasswordBytes; ++i) {
      header[kPrivateHeaderPassword + i] ^= static_cast<std::uint8_t>(record.serialText[i]);
    }
  }
  SetU32Le(header, kPrivateHeaderLoginCount, static_cast<std::uint32_t>(DecimalEditValue(options.loginCount)));

  std::vector<std::uint8_t> readBack(kPrivateHeaderSize);
  device::CommandResult result =
      device::WriteSectors(context.device, record.hDevice, sector, kPrivateHeaderSize, header, 0, kTransferTimeout);
  if (result == device::kCommandOk) {
    result = device::ReadSectors(context.device, record.hDevice, sector, kPrivateHeaderSize, readBack, 0,
                                 kTransferTimeout);
  }
  if (result != device::kCommandOk) {
    ShowFailure(context, kMsgFileVerifyFailed);
    return result;
  }
  if (!std::equal(header.begin(), header.begin() + device::kLogicalSectorSize, readBack.begin())) {
    return ShowFailure(context, kMsgFileVerifyFailed);
  }
  return 0;
}

}  // namespace

std::uint32_t WriteImageToDisk(PortContext& context, const std::filesystem::path& file, std::uint32_t startSector,
                               int zoneCount, int& progressBase) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  std::ifstream stream(file, std::ios::binary);
  if (error || !stream) return ShowFailure(context, kMsgOpenFileFailed);
  auto read = [&stream](std::span<std::uint8_t> buffer) -> std::size_t {
    stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    return static_cast<std::size_t>(stream.gcount());
  };
  return CopyToDisk(context, read, size, startSector, zoneCount, progressBase);
}

std::uint32_t WriteImageToDisk(PortContext& context, std::span<const std::uint8_t> image, std::uint32_t startSector,
                               int zoneCount, int& progressBase) {
  std::size_t offset = 0;
  auto read = [&](std::span<std::uint8_t> buffer) -> std::size_t {
    const std::size_t bytes = std::min(buffer.size(), image.size() - offset);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), bytes, buffer.begin());
    offset += bytes;
    return bytes;
  };
  return CopyToDisk(context, read, image.size(), startSector, zoneCount, progressBase);
}

std::uint32_t HighLevelFormat(PortContext& context, int progressBase) {
  ports::TPortRecord& record = context.record;
  const settings::TConstProductConfig config(record.productConfig);
  const int zoneCount = context.options.Get().zoneCount;
  if (const std::uint32_t result = CheckVolumeLabels(context); result != 0) return result;

  // 1. Volume sizes: zone 0 takes its alternative size when zone 1's fixed
  //    size did not fit.
  //    The volume never runs past its zone.
  std::array<std::uint32_t, ports::kZoneCount> volumes = record.zoneSectors;
  if ((record.configTable[config_table::kProtection + 1] & kSizeDidNotFit) != 0) {
    volumes[0] = std::min(record.zoneAltSectors[0], record.zoneSectors[0]);
  }

  // 2. The zones in order, each from the sector after the previous one.
  std::uint32_t start = 0;
  int base = progressBase;
  for (std::size_t zone = 0; zone < ports::kZoneCount; ++zone) {
    const std::uint32_t zoneSize = record.zoneSectors[zone];
    if (zone == 0 && config.Zone0DiskType() == settings::kDiskTypeCdRom) {
      // An image larger than the zone would run into zone 1, whose own
      // image then cuts it: refuse it before anything is written.
      const std::filesystem::path iso(config.IsoFile());
      std::error_code error;
      const std::uintmax_t isoBytes = std::filesystem::file_size(iso, error);
      if (!error && isoBytes > std::uintmax_t{zoneSize} * device::kLogicalSectorSize) {
        return ShowFailure(context, kMsgOpenFileFailed);
      }
      if (const std::uint32_t result = WriteImageToDisk(context, iso, start, zoneCount, base);
          result != 0) {
        return result;
      }
    } else {
      if (zoneSize == 0) continue;
      const std::uint8_t bootMode =
          zone == 0 && config.Bootable() != 0 ? config.BootType() : std::uint8_t{fat::kBootNotBootable};
      fat::TFAT builder(volumes[zone], zoneSize, std::string(), bootMode, LabelOf(config, zone));
      fat::MemorySectorSink sink;
      if (builder.BuildImage(sink) == 0) return ShowFailure(context, kMsgOpenFileFailed);
      if (const std::uint32_t result = WriteImageToDisk(context, sink.Bytes(), start, zoneCount, base);
          result != 0) {
        return result;
      }
    }
    start += zoneSize;
  }

  // 4.-5. The private zone's header. A fixed size that did not fit has
  //    fallen back to its percentage, so the zones end on the disk and the
  //    header after them does too.
  return WritePrivateZoneHeader(context, start);
}

}  // namespace viduza::production
