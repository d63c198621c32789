/*
 * Derives the simulated host's device names from a unit's 36-byte INQUIRY data and passes the
 * texts to the platform's naming functions.
 */
#include "platform/sim/host/device_names.h"

namespace viduza::platform::sim {
namespace {

// Copies up to length bytes from offset and stops at the first zero byte; padding spaces are kept.
std::string Field(const std::array<std::uint8_t, 36>& inquiry, std::size_t offset, std::size_t length) {
  std::string out;
  for (std::size_t i = offset; i < offset + length; ++i) {
    if (inquiry[i] == 0) break;
    out += static_cast<char>(inquiry[i]);
  }
  return out;
}

}  // namespace

InquiryTexts ReadInquiryTexts(const std::array<std::uint8_t, 36>& inquiry) {
  return InquiryTexts{Field(inquiry, 8, 8), Field(inquiry, 16, 16), Field(inquiry, 32, 4)};
}

DeviceInterfaceClass UnitClass(const SimUnitInfo& unit) {
  // Any peripheral type other than 5 counts as a disk.
  return unit.peripheralType == 5 ? DeviceInterfaceClass::CdRom : DeviceInterfaceClass::Disk;
}

std::string EnumeratorKeyName(const SimUnitInfo& unit, std::string_view fallbackRevision) {
  const InquiryTexts texts = ReadInquiryTexts(unit.inquiry);
  // The INQUIRY revision is used only when its device-id text is not empty.
  const std::string_view revision =
      DeviceIdText(texts.revision).empty() ? fallbackRevision : std::string_view(texts.revision);
  return platform::EnumeratorKeyName(UnitClass(unit), texts.vendor, texts.product, revision);
}

// The port number is passed as decimal text.
std::string PortInstanceBase(std::size_t port) { return platform::PortInstanceBase(std::to_string(port)); }

}  // namespace viduza::platform::sim
