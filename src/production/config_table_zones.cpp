// Zones of the configuration table: sizes, disk types, protections, order,
// the private zone and the FAT structure sizes.
//
// Sizes are worked out in 64-bit signed arithmetic: percentages round toward
// zero, and no product of a percentage and a sector count can overflow. A
// zone never gets a negative size: when the space left is 0 or less the zone
// is empty. A fixed size that does not fit is flagged (bit 2 of the zone's
// protection byte, zoneFallback) and the zone's percentage is used instead,
// so that every zone the table presents lies on the disk.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "shared/byte_order.h"
#include "fat/tfat.h"
#include "production/config_table_parts.h"
#include "settings/product_config.h"

namespace viduza::production::config_table_parts {

using namespace config_table;

namespace {

constexpr unsigned kReadProtectBit = 0;
constexpr unsigned kWriteProtectBit = 1;
constexpr unsigned kDidNotFitBit = 2;

std::int64_t Percent(std::int64_t percent, std::int64_t sectors) { return percent * sectors / 100; }

std::int64_t RoundDownTo8(std::int64_t sectors) { return sectors / 8 * 8; }

// A sector count as the controller takes it: the low 32 bits.
std::uint32_t Wire32(std::int64_t sectors) { return static_cast<std::uint32_t>(sectors & 0xFFFFFFFF); }

void StoreSize(Table table, std::size_t offset, std::int64_t sectors) {
  SetU32Be(table, offset, Wire32(sectors));
}

void StoreFatSectors(Table table, std::size_t zone, std::int64_t sectors) {
  const std::uint32_t fatSectors = fat::FatSystemSectors(Wire32(sectors));
  SetU16Be(table, kFatSectors + 2 * zone, static_cast<std::uint16_t>(fatSectors));
}

void WriteProtections(Table table, std::size_t zone, ConfigTableVariant variant, bool readProtect,
                      bool writeProtect) {
  PutBit(table, kProtection + zone, kWriteProtectBit, variant == ConfigTableVariant::Final && writeProtect);
  PutBit(table, kProtection + zone, kReadProtectBit, variant != ConfigTableVariant::Scan && readProtect);
}

void DecrementZoneCount(Table table) {
  if (table[kZoneCount] > 0) --table[kZoneCount];
}

}  // namespace

void WriteZones(ports::TPortRecord& record, ConfigTableVariant variant, bool testMode,
                const ConfigTableInputs& inputs, std::int64_t sectorsPerBlock) {
  const bool scan = variant == ConfigTableVariant::Scan;
  Table table(record.configTable);
  const settings::TConstProductConfig config(record.productConfig);

  // A fallback belongs to the disk the table is built for; it does not
  // carry over from an earlier build.
  record.zoneFallback = 0;
  record.zoneAltSectors.fill(0);

  WriteProtections(table, 0, variant, config.Zone0ReadProtect() != 0, config.Zone0WriteProtect() != 0);

  const std::uint8_t zoneCount = config.ZoneCount();
  table[kZoneCount] = scan || zoneCount == 0 ? 0 : static_cast<std::uint8_t>(zoneCount - 1);

  const std::int64_t privateZone = std::int64_t{config.pZoneFixSize()} + 2;
  record.privateZoneSectors =
      static_cast<std::uint32_t>(std::min<std::int64_t>(privateZone, std::numeric_limits<std::uint32_t>::max()));
  SetU32Be(table, kPrivateZoneSize, record.privateZoneSectors);

  const std::int64_t allSectors = std::int64_t{record.goodBlocks} * sectorsPerBlock;
  const std::int64_t space = allSectors - privateZone;

  // Zone 0.
  const std::int64_t fixed0 = config.Zone0FixSize();
  const std::int64_t percent0 = config.Zone0Percent();
  std::int64_t zone0 = 0;
  std::int64_t alt0 = 0;
  if (space > 0) {
    if (fixed0 > 0) {
      if (fixed0 > space) {
        // The percentage serves instead, so the zone stays on the disk.
        record.zoneFallback = 1;
        PutBit(table, kProtection, kDidNotFitBit, true);
        alt0 = Percent(percent0, space);
        zone0 = alt0;
      } else {
        alt0 = fixed0;
        zone0 = fixed0;
      }
    } else {
      zone0 = inputs.zone0ImageSectors != 0 ? std::int64_t{config.Zone0ImageSectors()} : Percent(percent0, space);
      alt0 = zone0;
    }
  }
  zone0 = RoundDownTo8(zone0);
  if (zone0 > space) zone0 = std::max<std::int64_t>(space, 0);
  StoreFatSectors(table, 0, zone0);

  const bool cdRom = config.Zone0DiskType() == settings::kDiskTypeCdRom;
  if (scan) {
    table[kZoneDiskTypes] = settings::kDiskTypeRemovable;
    for (std::size_t zone = 0; zone < 3; ++zone) StoreSize(table, kZoneSizes + 4 * zone, allSectors);
    table[kCdRom] = 0;
  } else {
    StoreSize(table, kZoneSizes, zone0);
    if (variant == ConfigTableVariant::CopyZone1) {
      table[kZoneDiskTypes] = settings::kDiskTypeRemovable;
      table[kCdRom] = 0;
    } else {
      table[kZoneDiskTypes] = config.Zone0DiskType();
      table[kCdRom] = cdRom ? 2 : 0;
    }
  }
  // Bit 0: zone 0 is configured as a disk rather than a CD-ROM; the copy
  // table for zone 1, which presents a CD-ROM zone 0 as a removable disk,
  // still tells the controller what zone 0 is.
  PutBit(table, kZoneFlags, 0, !scan && !cdRom);
  PutBit(table, kZoneFlags, 1, false);

  // Zone 1.
  const std::int64_t remaining1 = space - zone0;
  const std::int64_t fixed1 = config.Zone1FixSize();
  const std::int64_t percent1 = config.Zone1Percent();
  const bool zone0DidNotFit = BitOf(table, kProtection, kDidNotFitBit);
  std::int64_t zone1 = 0;
  std::int64_t alt1 = 0;
  if (remaining1 > 0) {
    if (fixed1 > 0) {
      if (fixed1 > remaining1) {
        record.zoneFallback = 1;
        PutBit(table, kProtection + 1, kDidNotFitBit, true);
        alt1 = Percent(percent1, space);
        zone1 = alt1;
      } else {
        alt1 = fixed1;
        zone1 = fixed1;
      }
    } else {
      // After a fixed zone 0, zone 1 takes both shares of what is left.
      zone1 = fixed0 > 0 && !zone0DidNotFit ? Percent(percent0 + percent1, remaining1) : Percent(percent1, space);
    }
  }
  zone1 = RoundDownTo8(zone1);
  if (zone1 > remaining1) zone1 = std::max<std::int64_t>(remaining1, 0);

  WriteProtections(table, 1, variant, config.Zone1ReadProtect() != 0, config.Zone1WriteProtect() != 0);
  StoreFatSectors(table, 1, zone1);
  if (config.Zone1Hide() != 0) DecrementZoneCount(table);
  table[kZoneOrder] = 1;

  if (scan) {
    table[kZoneDiskTypes + 1] = settings::kDiskTypeRemovable;
    StoreSize(table, kZone1Start, 0);
  } else {
    StoreSize(table, kZoneSizes + 4, zone1);
    table[kZoneDiskTypes + 1] = config.Zone1DiskType();
    StoreSize(table, kZone1Start, zone0);
  }

  // Zone 2: by percentage only, never rounded.
  const std::int64_t remaining2 = remaining1 - zone1;
  const std::int64_t percent2 = config.Zone2Percent();
  std::int64_t zone2 = remaining2 > 0 ? std::min(Percent(percent2, space), remaining2) : 0;
  zone2 = std::max<std::int64_t>(zone2, 0);
  WriteProtections(table, 2, variant, config.Zone2ReadProtect() != 0, config.Zone2WriteProtect() != 0);
  StoreFatSectors(table, 2, zone2);

  // Zone order: a hidden zone 1 goes behind zone 2.
  if (config.Zone2Hide() != 0) {
    table[kZoneOrder] = 1;
    table[kZoneOrder + 1] = 2;
    DecrementZoneCount(table);
  } else if (config.Zone1Hide() != 0) {
    table[kZoneOrder] = 2;
    table[kZoneOrder + 1] = 1;
  } else {
    table[kZoneOrder] = 1;
    table[kZoneOrder + 1] = 2;
  }

  if (scan) {
    table[kZoneDiskTypes + 2] = settings::kDiskTypeRemovable;
    StoreSize(table, kZone2Start, 0);
    table[kZoneOrder + 1] = 0xFF;
  } else {
    StoreSize(table, kZoneSizes + 8, zone2);
    table[kZoneDiskTypes + 2] = config.Zone2DiskType();
    StoreSize(table, kZone2Start, zone0 + zone1);
    StoreSize(table, kZonesEnd, zone0 + zone1 + zone2);
    if (testMode) PutBit(table, kRunOptionsB, 1, true);  // setError: test physical write errors
  }

  record.zoneSectors = {Wire32(zone0), Wire32(zone1), Wire32(zone2)};
  record.zoneAltSectors = {Wire32(alt0), Wire32(alt1)};
}

}  // namespace viduza::production::config_table_parts
