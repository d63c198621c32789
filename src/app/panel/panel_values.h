#pragma once
// The production settings panel's controls as values: what each edit, list,
// check box and radio group shows, and the working values the window keeps
// while the panel is edited (serial mode, scan level, zone types, boot type,
// zone percentages, zone 0's image size). The flash group's list, chip
// count and channel buttons live in the flash choice model of the station.

#include <array>
#include <cstdint>
#include <string>

#include "settings/product_config.h"

namespace viduza::app {

// The edits' length limits (characters).
inline constexpr std::size_t kUsbIdEditLength = 6;
inline constexpr std::size_t kVendorInfoLength = 8;
inline constexpr std::size_t kProductInfoLength = 16;
inline constexpr std::size_t kSerialNumberEditLength = 16;
inline constexpr std::size_t kBlockEditLength = 5;
inline constexpr std::size_t kPasswordLength = 16;
inline constexpr std::size_t kVolumeLabelLength = 11;
inline constexpr std::size_t kPathLength = 259;

struct TPanelValues {
  // Flash group.
  bool disAutoSelect = false;
  // Format group.
  bool onlyScan = false;
  bool preTest = false;
  std::string replaceBlocks = "0";
  int scanLevel = 0;
  int eccOpen = 0;
  std::string fromBlock = "0";
  std::string toBlock = "0";
  bool bad = true;  // the Bad / Good pair
  // Product group.
  std::string vendorCode = "0x";
  std::string productCode = "0x";
  std::string vendorInfo = "Kelda";
  std::string productInfo = "Flash Disk";
  int ledStatus = 1;
  int workLed = 0;
  int serialMode = settings::kSerialModeAuto;
  std::string serialNumber = "O20070925A";
  std::uint32_t serialStartValue = 0;  // shown only: the image's running counter
  // Private zone group.
  std::string pZoneFixSize = "0";  // KB
  std::string pZonePassword;
  bool autorSecure = true;
  std::string loginCount = "0";
  // Zones: the working percentages and types, one entry per zone.
  std::array<int, 3> percent{};
  std::array<std::uint8_t, 3> diskType{settings::kDiskTypeRemovable, settings::kDiskTypeRemovable,
                                       settings::kDiskTypeRemovable};
  std::array<std::string, 3> label;
  std::array<bool, 3> readProtect{};
  std::array<bool, 3> writeProtect{};
  std::array<bool, 3> hide{};  // zones 1 and 2
  bool bootable = false;
  int bootType = 0;  // 0 ZIP32, 1 ZIP63, 2 HDD
  std::string isoFile;
  std::string zone0FixSize = "0";  // MB
  std::string zone1FixSize = "0";  // MB
  std::uint64_t zone0ImageSectors = 0;
  std::string zone0FilePath;
  std::string zone1FilePath;

  int ZoneCount() const { return (percent[0] != 0) + (percent[1] != 0) + (percent[2] != 0); }
};

}  // namespace viduza::app
