/*
 * Derives a port's disk capacity in sectors from its record's chip count and channel mode and from
 * the geometry of its flash type record in the image.
 */
#include "app/panel/zone_capacity.h"

namespace viduza::app {

std::optional<std::uint64_t> ZoneBarCapacity(const ports::TPortRecord& record, const settings::TSettingsImage& image) {
  if (record.flashTypeIndex < 0 || static_cast<std::size_t>(record.flashTypeIndex) >= settings::FlashTypeListLength(image)) {
    return std::nullopt;
  }
  const auto flash = image.FlashTypeRecord(static_cast<std::size_t>(record.flashTypeIndex));
  if (!flash) return std::nullopt;
  // A double channel doubles the sectors per page, and every factor is widened to 64 bits before
  // the product is taken.
  const std::uint64_t sectorsPerPage = std::uint64_t{flash->SectorPerPage()} * (record.doubleChannel != 0 ? 2 : 1);
  return std::uint64_t{record.flashCount} * flash->PagePerBlock() * sectorsPerPage * flash->BlockPerChip();
}

}  // namespace viduza::app
