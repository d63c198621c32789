/*
 * Builds SysfsUnit records by reading text attributes from a sysfs tree rooted at a folder the
 * caller supplies. ReadSysfsUnits lists sysRoot/block, sorts the names and hands each one to
 * ReadSysfsUnit. That function filters on the sd/sr naming, resolves the block and device links,
 * and reads numbers and INQUIRY strings through Attribute and NumberAttribute. It then collects
 * partitions from the block folder and climbs from the SCSI device toward sysRoot to find the USB
 * device. A missing or malformed optional attribute falls back to a default, while an unreadable
 * dev number or SCSI address drops the unit.
 */
#include "platform/linux/sysfs_units.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace viduza::platform::linux_host {
namespace {

namespace fs = std::filesystem;

// An attribute's text without its line break; nullopt when it cannot be read.
std::optional<std::string> Attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
  return value;
}

// Accepts only text that is one whole number once spaces are trimmed at both ends: " 42 " gives
// 42, while "", "42x" or a value out of T's range return false.
template <typename T>
bool ParseInteger(std::string_view text, T& value, int base = 10) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

template <typename T>
T NumberAttribute(const fs::path& file, T fallback = 0, int base = 10) {
  const std::optional<std::string> text = Attribute(file);
  T value{};
  return text && ParseInteger(*text, value, base) ? value : fallback;
}

// Accepts "sd" followed by one or more lowercase letters ("sdb", "sdab") or "sr" followed by
// digits ("sr0"); partitions such as "sdb1" and a bare "sd" are rejected.
bool IsScsiBlockName(std::string_view name) {
  const auto letters = [](std::string_view rest) {
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  const auto digits = [](std::string_view rest) {
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return (name.starts_with("sd") && letters(name.substr(2))) || (name.starts_with("sr") && digits(name.substr(2)));
}

// The USB device a SCSI device hangs from: the nearest folder above it that
// has the USB device's identifiers.
std::optional<SysfsUsbDevice> UsbDeviceAbove(const fs::path& scsiDevice, const fs::path& sysRoot) {
  std::error_code ec;
  // The walk stops at the canonical sysRoot so it never climbs out of the given tree; if
  // canonicalising fails, top is empty and only the filesystem root ends the walk.
  const fs::path top = fs::weakly_canonical(sysRoot, ec);
  for (fs::path dir = scsiDevice.parent_path(); !dir.empty() && dir != dir.root_path() && dir != top;
       dir = dir.parent_path()) {
    // A folder counts as the USB device only when it holds both idVendor and busnum; nearer
    // folders lacking either are passed over.
    if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "busnum", ec)) continue;
    SysfsUsbDevice usb;
    usb.port = dir.filename().string();
    // Identifiers are hex text; one that cannot be read or parsed gives 0.
    usb.vendorId = NumberAttribute<std::uint16_t>(dir / "idVendor", 0, 16);
    usb.productId = NumberAttribute<std::uint16_t>(dir / "idProduct", 0, 16);
    usb.manufacturer = Attribute(dir / "manufacturer").value_or("");
    usb.product = Attribute(dir / "product").value_or("");
    usb.serial = Attribute(dir / "serial").value_or("");
    return usb;
  }
  return std::nullopt;
}

}  // namespace

// Splits at the first colon and needs both sides to be whole decimal numbers: "8:17" gives 8 and
// 17, while "8", ":17" or "8:17:1" fail.
bool ParseDeviceNumbers(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && ParseInteger(text.substr(0, colon), major) &&
         ParseInteger(text.substr(colon + 1), minor);
}

std::optional<SysfsUnit> ReadSysfsUnit(const fs::path& sysRoot, std::string_view blockName) {
  if (!IsScsiBlockName(blockName)) return std::nullopt;
  std::error_code ec;
  // canonical resolves the block entry's link into the real device hierarchy, so the later parent
  // walk follows it; a missing entry ends here.
  const fs::path block = fs::canonical(sysRoot / "block" / std::string(blockName), ec);
  if (ec) return std::nullopt;
  const fs::path device = fs::canonical(block / "device", ec);
  if (ec) return std::nullopt;

  SysfsUnit unit;
  unit.blockName = std::string(blockName);
  const std::optional<std::string> dev = Attribute(block / "dev");
  // The dev numbers are required; without them the unit is dropped.
  if (!dev || !ParseDeviceNumbers(*dev, unit.major, unit.minor)) return std::nullopt;
  unit.diskSequence = NumberAttribute<std::uint64_t>(block / "diskseq");
  unit.scsiAddress = device.filename().string();
  // The device folder's name is the SCSI address and the LUN is the text after its last colon, so
  // "2:0:0:1" gives 1; anything that is not a number up to 255 drops the unit.
  const std::size_t lastColon = unit.scsiAddress.rfind(':');
  unsigned lun = 0;
  if (lastColon == std::string::npos || !ParseInteger(std::string_view(unit.scsiAddress).substr(lastColon + 1), lun) ||
      lun > 255) {
    return std::nullopt;
  }
  unit.lun = static_cast<std::uint8_t>(lun);
  // When the type attribute cannot be read, sr names default to 5 and sd names to 0.
  unit.peripheralType = NumberAttribute<std::uint8_t>(device / "type", blockName.starts_with("sr") ? 5 : 0);
  unit.removable = NumberAttribute<int>(block / "removable") != 0;
  unit.readOnly = NumberAttribute<int>(block / "ro") != 0;
  unit.sectors = NumberAttribute<std::uint64_t>(block / "size");
  unit.vendor = Attribute(device / "vendor").value_or("");
  unit.product = Attribute(device / "model").value_or("");
  unit.revision = Attribute(device / "rev").value_or("");
  // Only the first entry of scsi_generic is taken; without that folder genericName stays empty.
  for (fs::directory_iterator it(device / "scsi_generic", ec), end; !ec && it != end; it.increment(ec)) {
    unit.genericName = it->path().filename().string();
    break;
  }
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Partitions are subfolders named after the disk that hold a partition attribute; other
    // subfolders fail one of the two tests.
    if (!name.starts_with(unit.blockName) || !fs::exists(it->path() / "partition", ec)) continue;
    SysfsPartition partition;
    partition.name = name;
    const std::optional<std::string> partDev = Attribute(it->path() / "dev");
    // A partition whose dev cannot be parsed is skipped instead of dropping the whole unit.
    if (!partDev || !ParseDeviceNumbers(*partDev, partition.major, partition.minor)) continue;
    partition.number = NumberAttribute<std::uint32_t>(it->path() / "partition");
    partition.startSector = NumberAttribute<std::uint64_t>(it->path() / "start");
    partition.sectors = NumberAttribute<std::uint64_t>(it->path() / "size");
    unit.partitions.push_back(std::move(partition));
  }
  // Directory order is not defined, so partitions are sorted by number, which puts sdb10 after
  // sdb2.
  std::sort(unit.partitions.begin(), unit.partitions.end(),
            [](const SysfsPartition& a, const SysfsPartition& b) { return a.number < b.number; });
  // usb stays empty when no folder with USB identifiers lies between the device and sysRoot.
  unit.usb = UsbDeviceAbove(device, sysRoot);
  return unit;
}

std::vector<SysfsUnit> ReadSysfsUnits(const fs::path& sysRoot) {
  std::vector<SysfsUnit> units;
  std::vector<std::string> names;
  std::error_code ec;
  // Names are gathered and sorted first so the result comes out by name whatever order the
  // directory gives; an unreadable block folder yields an empty list.
  for (fs::directory_iterator it(sysRoot / "block", ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Names that are not units or cannot be read are skipped without error.
    if (std::optional<SysfsUnit> unit = ReadSysfsUnit(sysRoot, name)) units.push_back(std::move(*unit));
  }
  return units;
}

}  // namespace viduza::platform::linux_host
