#pragma once
// The per-port device block: the 1,024-byte device information reply of the
// last ReadDeviceInfo. Bytes 0..511 are the configuration table the
// controller currently holds.

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/byte_order.h"

namespace viduza::device {

inline constexpr std::size_t kDeviceInfoReplySize = 1024;

// Signature at reply offset 508 (little-endian) of a table written by this tool.
inline constexpr std::uint32_t kTableSignature = 0x20070716u;

struct TPortDevice {
  static constexpr std::size_t kOffSysInfoPage = 114;      // 32-bit big-endian
  static constexpr std::size_t kOffMapSectorOffset = 123;  // byte
  static constexpr std::size_t kOffTableSignature = 508;   // 32-bit little-endian
  static constexpr std::size_t kOffTablePresent = 512;     // byte
  static constexpr std::size_t kOffControllerRevision = 517;  // byte

  std::array<std::uint8_t, kDeviceInfoReplySize> DeviceInfoReply{};

  // Page (within chip 0) of the system information of a previous production.
  std::uint32_t SysInfoPage() const { return GetU32Be(DeviceInfoReply, kOffSysInfoPage); }
  // Sector offset of the stored bad-block map from that page.
  std::uint8_t MapSectorOffset() const { return DeviceInfoReply[kOffMapSectorOffset]; }
  std::uint32_t TableSignature() const { return GetU32Le(DeviceInfoReply, kOffTableSignature); }
  bool HasToolSignature() const { return TableSignature() == kTableSignature; }
  // True when the device holds a table from a previous production.
  bool HasPreviousTable() const { return DeviceInfoReply[kOffTablePresent] != 0; }
  std::uint8_t ControllerRevision() const { return DeviceInfoReply[kOffControllerRevision]; }
};

static_assert(sizeof(TPortDevice) == kDeviceInfoReplySize);

}  // namespace viduza::device
