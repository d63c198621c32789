/*
 * Checks a port's job against the flash geometry and the product configuration. Each check returns
 * 0, or shows its formatted message in red at position 0 and returns that message code.
 * BlockSectorsOf derives the per-block sector counts that CheckGeometry and CheckPrivateZoneFits
 * both build on. CheckVolumeLabels tests the three zone labels with FatVolumeLabel.
 */
#include "production/job_checks.h"

#include <limits>

#include "fat/volume_label.h"
#include "production/port_status.h"
#include "settings/flash_type.h"
#include "settings/product_config.h"

namespace viduza::production {
namespace {

constexpr std::uint8_t kNorFlashType = 2;
constexpr std::uint64_t kMaxTableSectors = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxSectorsPerBlock = 0xFFFF;

std::uint32_t ShowRed(PortContext& context, std::uint32_t code, const std::string& text) {
  SetStatusText(context.record, text);
  context.view.SetTextColour(TextColour::Red);
  context.view.SetBarText(std::string_view(context.record.statusText.data()));
  context.view.SetPosition(0);
  return code;
}

}  // namespace

BlockSectors BlockSectorsOf(const ports::TPortRecord& record) {
  const settings::TConstFlashType flash(record.flashType);
  std::uint32_t sectorsPerPage = flash.SectorPerPage();
  // Only pages of four or fewer sectors double on a double channel; for example, 4 sectors per
  // page with 64 pages per block gives perBlock 512.
  if (record.doubleChannel != 0 && sectorsPerPage <= 4) sectorsPerPage *= 2;
  BlockSectors sectors;
  sectors.perBlock = std::uint32_t{flash.PagePerBlock()} * sectorsPerPage;
  sectors.forZones = sectors.perBlock;
  // NOR flash keeps sectors of each block out of the zones, 8 for M18 NOR and 2 otherwise; a
  // perBlock of 512 leaves 504 or 510.
  if (flash.FlashType() == kNorFlashType) sectors.forZones -= flash.IsM18Nor() != 0 ? 8 : 2;
  return sectors;
}

std::uint32_t CheckGeometry(PortContext& context, std::uint64_t totalBlocks) {
  const BlockSectors sectors = BlockSectorsOf(context.record);
  // The division bound keeps totalBlocks times perBlock within the 32-bit maximum without forming
  // the product.
  const bool usable = totalBlocks > 0 && sectors.forZones > 0 && sectors.perBlock <= kMaxSectorsPerBlock &&
                      totalBlocks <= kMaxTableSectors / sectors.perBlock;
  if (usable) return 0;
  return ShowRed(context, kMsgGeometryUnusable,
                 context.messages.FormatMessageText(kMsgGeometryUnusable, totalBlocks, sectors.perBlock));
}

std::uint32_t CheckPrivateZoneFits(PortContext& context, std::uint64_t blocks) {
  const settings::TConstProductConfig config(context.record.productConfig);
  const std::uint64_t privateSectors = std::uint64_t{config.pZoneFixSize()} + 2;
  const std::int64_t forZones = BlockSectorsOf(context.record).forZones;
  const std::uint64_t diskSectors = forZones > 0 ? blocks * static_cast<std::uint64_t>(forZones) : 0;
  // Passes when no fixed size is set, or when the fixed size plus 2 is below the disk's zone
  // sectors; a fixed size of 1000 on a 1002-sector disk is refused. The message shows both values
  // halved.
  if (config.pZoneFixSize() == 0 || privateSectors < diskSectors) return 0;
  return ShowRed(context, kMsgPrivateZoneTooLarge,
                 context.messages.FormatMessageText(kMsgPrivateZoneTooLarge, config.pZoneFixSize() / 2,
                                                    diskSectors / 2));
}

std::uint32_t CheckVolumeLabels(PortContext& context) {
  const settings::TConstProductConfig config(context.record.productConfig);
  const std::string labels[] = {config.VolumLabel_0(), config.VolumLabel_1(), config.VolumLabel_2()};
  // Stops at the first label refused; the message carries its zone index, 0 to 2.
  for (int zone = 0; zone < 3; ++zone) {
    if (fat::FatVolumeLabel(labels[zone])) continue;
    return ShowRed(context, kMsgVolumeLabelRefused,
                   context.messages.FormatMessageText(kMsgVolumeLabelRefused, zone));
  }
  return 0;
}

}  // namespace viduza::production
