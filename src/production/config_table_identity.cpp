// The identity part of the configuration table: the USB device descriptors,
// the string descriptors, the serial characters and the SCSI INQUIRY data of
// zone 0.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "shared/byte_order.h"
#include "production/config_table_parts.h"
#include "settings/product_config.h"
#include "settings/product_config_rules.h"

namespace viduza::production::config_table_parts {

using namespace config_table;

namespace {

constexpr std::size_t kSerialCharacters = 16;
constexpr std::size_t kVendorCharacters = 8;
constexpr std::size_t kProductCharacters = 16;
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::size_t kInquirySize = 36;
constexpr std::uint8_t kDescriptorTypeDevice = 1;
constexpr std::uint8_t kDescriptorTypeString = 3;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// The characters of a fixed-size text field up to its first NUL; the rest
// of `count` is 0, so a short text never brings in bytes past its end.
template <std::size_t N, typename Char>
std::array<std::uint8_t, N> FieldCharacters(std::span<const Char> text) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N && i < text.size() && text[i] != 0; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}

void WriteDeviceDescriptor(Table table, std::size_t offset, std::uint16_t usbVersion, std::uint16_t vendorId,
                           std::uint16_t productId) {
  auto d = table.subspan(offset, kDeviceDescriptorSize);
  std::fill(d.begin(), d.end(), std::uint8_t{0});
  d[0] = kDeviceDescriptorSize;
  d[1] = kDescriptorTypeDevice;
  SetU16Le(d, 2, usbVersion);
  d[4] = 0;   // class
  d[5] = 0;   // subclass
  d[6] = 0;   // protocol
  d[7] = 64;  // maximum packet size of endpoint 0
  SetU16Le(d, 8, vendorId);
  SetU16Le(d, 10, productId);
  SetU16Le(d, 12, 0);  // device release
  d[14] = 1;                    // manufacturer string
  d[15] = 2;                    // product string
  d[16] = 3;                    // serial number string
  d[17] = 1;                    // configurations
}

// A string descriptor of single-byte characters as UTF-16LE.
void WriteStringDescriptor(Table table, std::size_t offset, std::span<const std::uint8_t> characters) {
  const std::size_t length = 2 + 2 * characters.size();
  auto d = table.subspan(offset, length);
  d[0] = static_cast<std::uint8_t>(length);
  d[1] = kDescriptorTypeString;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    d[2 + 2 * i] = characters[i];
    d[3 + 2 * i] = 0;
  }
}

// The port number as one character: 0..9, then A, B, ... from port 10.
std::uint8_t PortCharacter(int port) {
  port = std::clamp(port, 0, 35);
  return static_cast<std::uint8_t>(port < 10 ? '0' + port : 'A' + (port - 10));
}

}  // namespace

void WriteIdentity(ports::TPortRecord& record, const ConfigTableInputs& inputs) {
  Table table(record.configTable);
  const settings::TConstProductConfig config(record.productConfig);
  const auto configBytes = config.Bytes();

  // A text that is not hexadecimal reads as -1: ID 0xFFFF.
  const auto vendorId = static_cast<std::uint16_t>(static_cast<std::uint32_t>(settings::VendorCodeValue(config)));
  const auto productId = static_cast<std::uint16_t>(static_cast<std::uint32_t>(settings::ProductCodeValue(config)));
  WriteDeviceDescriptor(table, kHighSpeedDescriptor, 0x0200, vendorId, productId);
  WriteDeviceDescriptor(table, kFullSpeedDescriptor, 0x0110, vendorId, productId);

  auto serial = FieldCharacters<kSerialCharacters>(std::span<const char>(record.serialText));
  std::copy(serial.begin(), serial.end(), table.begin() + kSerialAscii);

  table[kLanguageString] = 4;
  table[kLanguageString + 1] = kDescriptorTypeString;
  SetU16Le(table, kLanguageString + 2, kLanguageEnglishUs);

  const auto vendor = FieldCharacters<kVendorCharacters, std::uint8_t>(
      configBytes.subspan(settings::product_config_fields::VendorInfo.offset, kVendorCharacters));
  const auto product = FieldCharacters<kProductCharacters, std::uint8_t>(
      configBytes.subspan(settings::product_config_fields::ProductInfo.offset, kProductCharacters));
  WriteStringDescriptor(table, kVendorString, vendor);
  WriteStringDescriptor(table, kProductString, product);

  // An automatic serial number (the time, 16 or 17 digits) ends in the port
  // number, so that disks made in the same millisecond differ.
  if (config.SerialMode() == settings::kSerialModeAuto) {
    serial[kSerialCharacters - 1] = PortCharacter(inputs.portNumber);
  }
  WriteStringDescriptor(table, kSerialString, serial);

  auto inquiry = table.subspan(kInquiry, kInquirySize + 1);
  std::fill(inquiry.begin(), inquiry.end(), std::uint8_t{0});
  const settings::InquiryType type = settings::InquiryTypeOf(config.Zone0DiskType());
  inquiry[0] = type.peripheralType;
  inquiry[1] = type.removable;
  inquiry[2] = 2;   // version
  inquiry[3] = 2;   // response data format
  inquiry[4] = 31;  // additional length
  std::copy(vendor.begin(), vendor.end(), inquiry.begin() + 8);
  std::copy(product.begin(), product.end(), inquiry.begin() + 16);
  const std::string_view revision =
      inputs.productRevision.find("2.1") != std::string::npos ? std::string_view("2.10") : std::string_view("2.00");
  std::copy(revision.begin(), revision.end(), inquiry.begin() + 32);
  // inquiry[36], table byte 418, stays NUL.
}

}  // namespace viduza::production::config_table_parts
