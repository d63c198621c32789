/*
 * Builds the identifier strings and byte sequences a USB storage unit is known by. Sanitised
 * vendor, product and revision fields join into an enumerator key name, and case-insensitive
 * hashes of a port name or a full device id give instance and parent prefixes. These combine into
 * interface paths and UTF-16LE volume ids. A fixed disk is identified instead by the disk
 * signature and first-partition offset read from its sector 0.
 */
#include "platform/storage_names.h"

#include <cstdio>

#include "platform/host_path.h"

namespace viduza::platform {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower-case hex without leading zeros; nine chars hold any 32-bit value's eight digits plus the
// NUL, e.g. 0xA1B gives "a1b".
std::string HexText(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Little-endian read; the caller must ensure that at + 3 lies inside `b`.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

}  // namespace

std::string DeviceIdText(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (u <= 0x20 || u >= 0x7F || c == ',') ? '_' : c;
  }
  return out;
}

std::string EnumeratorKeyName(DeviceInterfaceClass cls, std::string_view vendor, std::string_view product,
                              std::string_view revision) {
  const char* kind = cls == DeviceInterfaceClass::CdRom ? "CdRom" : "Disk";
  return std::string(kind) + "&Ven_" + DeviceIdText(vendor) + "&Prod_" + DeviceIdText(product) + "&Rev_" +
         DeviceIdText(revision);
}

bool IsUsableSerial(std::string_view serial) {
  // Rejects empty text and any character that DeviceIdText would replace.
  if (serial.empty()) return false;
  for (const char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',') return false;
  }
  return true;
}

std::string PortInstanceBase(std::string_view port) {
  return "6&" + HexText(HashNoCase("port " + std::string(port))) + "&0";
}

std::string InstanceId(std::string_view base, std::uint8_t lun) {
  return std::string(base) + "&" + std::to_string(lun);
}

std::string DeviceInterfacePath(std::string_view keyName, std::string_view instanceId, DeviceInterfaceClass cls) {
  const std::string_view guid = cls == DeviceInterfaceClass::CdRom ? kCdRomInterfaceGuid : kDiskInterfaceGuid;
  return "\\\\?\\usbstor#" + Lower(keyName) + "#" + Lower(instanceId) + "#" + std::string(guid);
}

std::uint32_t HashNoCase(std::string_view text) {
  // 32-bit FNV-1a over the upper-cased text, so inputs differing only in ASCII case hash alike.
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

std::vector<std::uint8_t> FixedVolumeIdOfSector0(const std::vector<std::uint8_t>& sector) {
  constexpr std::uint64_t kSectorBytes = 512;
  // A sector shorter than 512 bytes yields twelve zero bytes.
  if (sector.size() < kSectorBytes) return FixedVolumeId(0, 0);
  std::uint64_t offset = 0;
  // A leading jump opcode marks a volume boot record rather than a partition table, so the offset
  // stays 0.
  const bool bootSector = sector[0] == 0xEB || sector[0] == 0xE9;
  // With the 0x55AA signature and a non-zero first partition type, the offset is that entry's
  // start sector times 512, e.g. 2048 gives 1048576.
  if (!bootSector && sector[510] == 0x55 && sector[511] == 0xAA && sector[450] != 0) {
    offset = std::uint64_t{Le32(sector, 454)} * kSectorBytes;
  }
  return FixedVolumeId(Le32(sector, 440), offset);
}

}  // namespace viduza::platform
