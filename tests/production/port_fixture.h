#pragma once
// A port record set up as a job would have it, with typed views of its
// product configuration and flash type copies, and readers of the table.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/byte_order.h"
#include "ports/port_record.h"
#include "production/config_table.h"
#include "settings/flash_type.h"
#include "settings/product_config.h"

namespace viduza::production::testing {

struct PortFixture {
  // The record is large and holds atomics: keep it on the heap.
  std::unique_ptr<ports::TPortRecord> owned = std::make_unique<ports::TPortRecord>();
  ports::TPortRecord& record = *owned;
  settings::TProductConfig config{record.productConfig};
  settings::TFlashType flash{record.flashType};
  ConfigTableInputs inputs;

  // NAND, single channel, 64 pages of 4 sectors per block, 1,000 good blocks
  // (256,000 sectors), one zone of 100 %.
  PortFixture() {
    flash.SetPagePerBlock(64);
    flash.SetSectorPerPage(4);
    flash.SetBlockPerChip(1024);
    record.goodBlocks = 1000;
    config.SetZoneCount(1);
    config.SetZone0Percent(100);
    config.SetZone0DiskType(settings::kDiskTypeRemovable);
  }

  void Build(ConfigTableVariant variant, bool testMode = false) { BuildConfigTable(record, variant, testMode, inputs); }

  std::uint8_t At(std::size_t offset) const { return record.configTable[offset]; }
  bool Bit(std::size_t offset, unsigned bit) const {
    return (static_cast<unsigned>(record.configTable[offset]) >> bit & 1U) != 0;
  }
  std::uint32_t Be32(std::size_t offset) const { return GetU32Be(record.configTable, offset); }
  std::uint16_t Be16(std::size_t offset) const {
    return static_cast<std::uint16_t>(record.configTable[offset] << 8 | record.configTable[offset + 1]);
  }
  std::vector<std::uint8_t> Bytes(std::size_t offset, std::size_t count) const {
    return {record.configTable.begin() + static_cast<std::ptrdiff_t>(offset),
            record.configTable.begin() + static_cast<std::ptrdiff_t>(offset + count)};
  }
  void SetSerial(const std::string& text) {
    record.serialText.fill(0);
    std::copy(text.begin(), text.end(), record.serialText.begin());
  }
};

inline constexpr std::array kAllVariants{ConfigTableVariant::Scan, ConfigTableVariant::Final, ConfigTableVariant::Copy,
                                         ConfigTableVariant::CopyZone1};

inline const char* VariantName(ConfigTableVariant variant) {
  switch (variant) {
    case ConfigTableVariant::Scan:
      return "scan";
    case ConfigTableVariant::Final:
      return "final";
    case ConfigTableVariant::Copy:
      return "copy";
    case ConfigTableVariant::CopyZone1:
      return "copy zone 1";
  }
  return "?";
}

}  // namespace viduza::production::testing
