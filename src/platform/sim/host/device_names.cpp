#include "platform/sim/host/device_names.h"

#include <cstdio>

#include "platform/host_path.h"

namespace viduza::platform::sim {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Field(const std::array<std::uint8_t, 36>& inquiry, std::size_t offset, std::size_t length) {
  std::string out;
  for (std::size_t i = offset; i < offset + length; ++i) {
    if (inquiry[i] == 0) break;
    out += static_cast<char>(inquiry[i]);
  }
  return out;
}

std::string HexText(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

InquiryTexts ReadInquiryTexts(const std::array<std::uint8_t, 36>& inquiry) {
  return InquiryTexts{Field(inquiry, 8, 8), Field(inquiry, 16, 16), Field(inquiry, 32, 4)};
}

std::string DeviceIdText(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (u <= 0x20 || u >= 0x7F || c == ',') ? '_' : c;
  }
  return out;
}

DeviceInterfaceClass UnitClass(const SimUnitInfo& unit) {
  return unit.peripheralType == 5 ? DeviceInterfaceClass::CdRom : DeviceInterfaceClass::Disk;
}

std::string EnumeratorKeyName(const SimUnitInfo& unit, std::string_view fallbackRevision) {
  const InquiryTexts texts = ReadInquiryTexts(unit.inquiry);
  std::string revision = DeviceIdText(texts.revision);
  if (revision.empty()) revision = DeviceIdText(fallbackRevision);
  const char* kind = UnitClass(unit) == DeviceInterfaceClass::CdRom ? "CdRom" : "Disk";
  return std::string(kind) + "&Ven_" + DeviceIdText(texts.vendor) + "&Prod_" + DeviceIdText(texts.product) +
         "&Rev_" + revision;
}

bool IsUsableSerial(std::string_view serial) {
  if (serial.empty()) return false;
  for (const char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',') return false;
  }
  return true;
}

std::string PortInstanceBase(std::size_t port) {
  return "6&" + HexText(HashNoCase("port " + std::to_string(port))) + "&0";
}

std::string InstanceId(std::string_view base, std::uint8_t lun) {
  return std::string(base) + "&" + std::to_string(lun);
}

std::string DeviceInterfacePath(std::string_view keyName, std::string_view instanceId, DeviceInterfaceClass cls) {
  const std::string_view guid = cls == DeviceInterfaceClass::CdRom ? kCdRomInterfaceGuid : kDiskInterfaceGuid;
  return "\\\\?\\usbstor#" + Lower(keyName) + "#" + Lower(instanceId) + "#" + std::string(guid);
}

std::uint32_t HashNoCase(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : ToUpperAscii(text)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string ParentIdPrefix(std::string_view keyName, std::string_view instanceId) {
  const std::string id = "USBSTOR\\" + std::string(keyName) + "\\" + std::string(instanceId);
  return "7&" + HexText(HashNoCase(id)) + "&0";
}

std::vector<std::uint8_t> Utf16Le(std::string_view ascii) {
  std::vector<std::uint8_t> out;
  out.reserve(ascii.size() * 2);
  for (const char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> RemovableVolumeId(std::string_view parentIdPrefix) {
  return Utf16Le("\\??\\STORAGE#RemovableMedia#" + std::string(parentIdPrefix) + "&RM#" +
                 std::string(kVolumeInterfaceGuid));
}

std::vector<std::uint8_t> CdRomVolumeId(std::string_view keyName, std::string_view instanceId) {
  return Utf16Le("\\??\\USBSTOR#" + std::string(keyName) + "#" + std::string(instanceId) + "#" +
                 std::string(kCdRomInterfaceGuid));
}

std::vector<std::uint8_t> FixedVolumeId(std::uint32_t diskSignature, std::uint64_t partitionOffsetBytes) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(diskSignature >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(partitionOffsetBytes >> (8 * i)));
  return out;
}

}  // namespace viduza::platform::sim
