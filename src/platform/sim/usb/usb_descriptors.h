#pragma once
// The USB descriptors of a simulated disk's mass-storage face: one
// configuration with one bulk-only SCSI interface and two bulk endpoints.
// The device's IDs, revision and strings are the identity the disk took at
// power-on from its held configuration table (a blank disk's defaults when
// it holds none).

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim::usb {

inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint16_t kBulkMaxPacket = 512;  // high speed
inline constexpr std::uint8_t kControlMaxPacket = 64;
inline constexpr std::uint8_t kConfigurationValue = 1;

// Descriptor types of GET_DESCRIPTOR's high byte.
inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kStringDescriptorType = 3;
inline constexpr std::uint8_t kDeviceQualifierType = 6;

// "2.10" -> 0x0210; anything that is not d.dd gives 0x0100.
std::uint16_t RevisionBcd(const std::string& revision);

std::vector<std::uint8_t> DeviceDescriptor(const SimUsbIdentity& identity);
std::vector<std::uint8_t> DeviceQualifierDescriptor();
std::vector<std::uint8_t> ConfigurationDescriptor();
// Index 0 is the language list (US English); 1 manufacturer, 2 product,
// 3 serial number. nullopt for an index the device does not have (the
// serial's when the identity has none).
std::optional<std::vector<std::uint8_t>> StringDescriptor(const SimUsbIdentity& identity, std::uint8_t index);

}  // namespace viduza::platform::sim::usb
