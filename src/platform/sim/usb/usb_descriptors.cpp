/*
 * Builds the byte images of the descriptors a host reads during enumeration, each a vector that
 * starts with its own length and type. The device descriptor takes its IDs, its BCD release and
 * the presence of each string from the identity. The configuration is fixed. StringDescriptor
 * serves the identity's texts at the same indices the device descriptor advertises.
 */
#include "platform/sim/usb/usb_descriptors.h"

#include <algorithm>

namespace viduza::platform::sim::usb {
namespace {

constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::size_t kMaxStringChars = 126;  // a descriptor's length is one byte

void Put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
  d.push_back(static_cast<std::uint8_t>(v));
  d.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::uint16_t RevisionBcd(const std::string& revision) {
  const auto digit = [&](std::size_t i) { return revision.size() > i && revision[i] >= '0' && revision[i] <= '9'; };
  // Only digit, dot, digit, digit at the start is accepted: "2.10" gives 0x0210, while "2.1" or
  // "v2.10" give 0x0100.
  if (!digit(0) || revision.size() < 4 || revision[1] != '.' || !digit(2) || !digit(3)) return 0x0100;
  return static_cast<std::uint16_t>((revision[0] - '0') << 8 | (revision[2] - '0') << 4 | (revision[3] - '0'));
}

std::vector<std::uint8_t> DeviceDescriptor(const SimUsbIdentity& identity) {
  std::vector<std::uint8_t> d{18, kDeviceDescriptorType};
  Put16(d, 0x0200);  // USB 2.0
  d.insert(d.end(), {0, 0, 0, kControlMaxPacket});  // class per interface
  Put16(d, identity.vendorId);
  Put16(d, identity.productId);
  Put16(d, RevisionBcd(identity.productRevision));
  // Index 0 tells the host there is no such string; StringDescriptor returns nullopt for the same
  // empty fields.
  d.push_back(identity.manufacturer.empty() ? 0 : kManufacturerIndex);
  d.push_back(identity.product.empty() ? 0 : kProductIndex);
  d.push_back(identity.serial.empty() ? 0 : kSerialIndex);
  d.push_back(1);  // one configuration
  return d;
}

std::vector<std::uint8_t> DeviceQualifierDescriptor() {
  std::vector<std::uint8_t> d{10, kDeviceQualifierType};
  Put16(d, 0x0200);
  d.insert(d.end(), {0, 0, 0, kControlMaxPacket, 1, 0});
  return d;
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
  // The total length 32 is 9 configuration bytes, 9 interface bytes and 2 * 7 endpoint bytes.
  // There is one interface, bus powered, with 50 units of 2 mA, that is 100 mA.
  std::vector<std::uint8_t> d{9, kConfigurationDescriptorType, 32, 0, 1, kConfigurationValue, 0, 0x80, 50};
  // Interface 0: mass storage (8), SCSI transparent command set (6), bulk-only transport (0x50).
  d.insert(d.end(), {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0});
  for (const std::uint8_t endpoint : {kBulkInEndpoint, kBulkOutEndpoint}) {
    d.insert(d.end(), {7, 5, endpoint, 0x02});
    Put16(d, kBulkMaxPacket);
    d.push_back(0);
  }
  return d;
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const SimUsbIdentity& identity, std::uint8_t index) {
  if (index == 0) return std::vector<std::uint8_t>{4, kStringDescriptorType, 0x09, 0x04};
  const std::string* text = nullptr;
  if (index == kManufacturerIndex) text = &identity.manufacturer;
  if (index == kProductIndex) text = &identity.product;
  if (index == kSerialIndex) text = &identity.serial;
  if (text == nullptr || text->empty()) return std::nullopt;
  // Longer text is cut so that the length 2 + 2 * 126 = 254 still fits in the one length byte.
  const std::size_t chars = std::min(text->size(), kMaxStringChars);
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * chars), kStringDescriptorType};
  // Each byte becomes one UTF-16LE code unit with the same value and a zero high byte.
  for (std::size_t i = 0; i < chars; ++i) Put16(d, static_cast<std::uint8_t>((*text)[i]));
  return d;
}

}  // namespace viduza::platform::sim::usb
