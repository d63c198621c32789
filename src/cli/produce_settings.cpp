#include "cli/produce_settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/command_registry.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::cli {
namespace {

constexpr std::uint32_t kSectorsPerMegabyte = 2048;
constexpr std::uint32_t kIsoMinimumSectors = 2048;
constexpr std::uint32_t kIsoExtraSectors = 4096;

// "K:VALUE" with K a zone number below `zones`.
bool ZoneAndValue(const std::string& text, unsigned zones, unsigned& zone, std::string& value) {
  if (text.size() < 3 || text[1] != ':' || text[0] < '0' || text[0] >= static_cast<char>('0' + zones)) return false;
  zone = static_cast<unsigned>(text[0] - '0');
  value = text.substr(2);
  return true;
}

std::optional<std::uint8_t> DiskType(const std::string& name, bool zone0) {
  if (name == "removable") return settings::kDiskTypeRemovable;
  if (name == "fixed") return settings::kDiskTypeFixed;
  if (name == "cdrom" && zone0) return settings::kDiskTypeCdRom;
  return std::nullopt;
}

bool Number(const std::string& text, unsigned long long max, unsigned long long& value) {
  return ParseUnsigned(text, value) && value <= max;
}

// Zone 0's image size as the panel stores it for a CD-ROM zone.
void StoreIsoSectors(settings::TProductConfig config) {
  config.SetZone0ImageSectors(0);
  if (config.Zone0DiskType() != settings::kDiskTypeCdRom) return;
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(config.IsoFile(), ec);
  if (ec) return;
  const auto imageSectors = static_cast<std::uint32_t>((bytes + 511) / 512);
  std::uint32_t sectors = config.Zone0FixSize();
  if (sectors < imageSectors) sectors = imageSectors + kIsoExtraSectors;
  if (sectors != 0 && sectors < kIsoMinimumSectors) sectors = kIsoMinimumSectors;
  config.SetZone0ImageSectors(sectors);
}

}  // namespace

const char* ProduceSettings::Usage() {
  return "production settings (applied over --settings FILE or the default, in order):\n"
         "  --scan-level N             ScanLevel item 0..16 (default 1, a fast scan)\n"
         "  --only-scan                scan for bad blocks only\n"
         "  --zone PERCENT[:TYPE]      a zone of PERCENT % of the disk, TYPE removable (default),\n"
         "                             fixed or (zone 0) cdrom; repeat for zones 1 and 2\n"
         "  --zone-size K:MB           fixed size of zone K (0 or 1), in MB\n"
         "  --label K:TEXT             volume label of zone K (0..2)\n"
         "  --protect K:r|w|rw         read and/or write protection of zone K (0..2)\n"
         "  --hide K                   hide zone K (1 or 2)\n"
         "  --boot zip32|zip63|hdd     zone 0 bootable, of that type\n"
         "  --iso FILE                 the ISO image of a CD-ROM zone 0\n"
         "  --zone-folder K:DIR        folder whose files go to zone K (0 or 1)\n"
         "  --vendor-id HEX            USB vendor ID (e.g. 0x1234)\n"
         "  --product-id HEX           USB product ID\n"
         "  --vendor-text TEXT         SCSI vendor text (8 characters)\n"
         "  --product-text TEXT        SCSI product text (16 characters)\n"
         "  --serial auto|fix:TEXT|inc:TEXT[:START]   serial number mode and base\n"
         "  --private-zone KB[:PASSWORD]  a private zone of KB kilobytes\n"
         "  --replace-blocks N         replacement blocks (0..8)\n";
}

bool ProduceSettings::Parse(const std::vector<std::string>& args, std::size_t& i, std::string& error) {
  const std::string& option = args[i];
  static const std::vector<std::string> kWithValue{
      "--scan-level", "--zone",       "--zone-size",  "--label",        "--protect",     "--hide",
      "--boot",       "--iso",        "--zone-folder", "--vendor-id",   "--product-id",  "--vendor-text",
      "--product-text", "--serial",   "--private-zone", "--replace-blocks"};
  using Image = settings::TSettingsImage;
  if (option == "--only-scan") {
    edits_.push_back([](Image& image) { image.ProductConfig().SetOnlyScan(1); });
    ++i;
    return true;
  }
  if (std::find(kWithValue.begin(), kWithValue.end(), option) == kWithValue.end()) return false;
  if (i + 1 >= args.size()) {
    error = option + " needs a value";
    return true;
  }
  const std::string value = args[i + 1];
  i += 2;
  const auto bad = [&](const std::string& what) {
    error = option + ": " + what + ", not '" + value + "'";
    return true;
  };
  unsigned long long number = 0;
  unsigned zone = 0;
  std::string rest;

  if (option == "--scan-level") {
    if (!Number(value, 16, number)) return bad("a ScanLevel item 0..16");
    edits_.push_back([n = static_cast<std::uint8_t>(number)](Image& image) { image.ProductConfig().SetScanLevel(n); });
  } else if (option == "--zone") {
    const std::size_t colon = value.find(':');
    std::string percent = value.substr(0, colon);
    if (!percent.empty() && percent.back() == '%') percent.pop_back();
    if (!Number(percent, 100, number) || number == 0) return bad("a percentage 1..100");
    const unsigned k = zonesGiven_;
    if (k >= 3) return bad("at most three zones");
    zonePercentSum_ += static_cast<unsigned>(number);
    if (zonePercentSum_ > 100) return bad("zones that add up to at most 100 %");
    const std::string typeName = colon == std::string::npos ? "removable" : value.substr(colon + 1);
    const std::optional<std::uint8_t> type = DiskType(typeName, k == 0);
    if (!type) return bad(k == 0 ? "a zone type removable, fixed or cdrom" : "a zone type removable or fixed");
    ++zonesGiven_;
    edits_.push_back([k, p = static_cast<std::uint8_t>(number), t = *type](Image& image) {
      settings::TProductConfig config = image.ProductConfig();
      if (k == 0) {
        config.SetZone0Percent(p);
        config.SetZone0DiskType(t);
        config.SetZone1Percent(0);
        config.SetZone2Percent(0);
      } else if (k == 1) {
        config.SetZone1Percent(p);
        config.SetZone1DiskType(t);
      } else {
        config.SetZone2Percent(p);
        config.SetZone2DiskType(t);
      }
      config.SetZoneCount(static_cast<std::uint8_t>(k + 1));
    });
  } else if (option == "--zone-size") {
    if (!ZoneAndValue(value, 2, zone, rest) || !Number(rest, 0xFFFFFFFFULL / kSectorsPerMegabyte, number)) {
      return bad("K:MB with K 0 or 1");
    }
    edits_.push_back([zone, s = static_cast<std::uint32_t>(number * kSectorsPerMegabyte)](Image& image) {
      if (zone == 0) {
        image.ProductConfig().SetZone0FixSize(s);
      } else {
        image.ProductConfig().SetZone1FixSize(s);
      }
    });
  } else if (option == "--label") {
    if (!ZoneAndValue(value, 3, zone, rest)) return bad("K:TEXT with K 0..2");
    rest = rest.substr(0, 11);
    edits_.push_back([zone, rest](Image& image) {
      settings::TProductConfig config = image.ProductConfig();
      if (zone == 0) config.SetVolumLabel_0(rest);
      if (zone == 1) config.SetVolumLabel_1(rest);
      if (zone == 2) config.SetVolumLabel_2(rest);
    });
  } else if (option == "--protect") {
    if (!ZoneAndValue(value, 3, zone, rest) || (rest != "r" && rest != "w" && rest != "rw")) {
      return bad("K:r, K:w or K:rw with K 0..2");
    }
    const std::uint8_t read = rest.find('r') != std::string::npos ? 1 : 0;
    const std::uint8_t write = rest.find('w') != std::string::npos ? 1 : 0;
    edits_.push_back([zone, read, write](Image& image) {
      settings::TProductConfig config = image.ProductConfig();
      if (zone == 0) {
        config.SetZone0ReadProtect(read);
        config.SetZone0WriteProtect(write);
      } else if (zone == 1) {
        config.SetZone1ReadProtect(read);
        config.SetZone1WriteProtect(write);
      } else {
        config.SetZone2ReadProtect(read);
        config.SetZone2WriteProtect(write);
      }
    });
  } else if (option == "--hide") {
    if (value != "1" && value != "2") return bad("zone 1 or 2");
    edits_.push_back([zone2 = value == "2"](Image& image) {
      if (zone2) {
        image.ProductConfig().SetZone2Hide(1);
      } else {
        image.ProductConfig().SetZone1Hide(1);
      }
    });
  } else if (option == "--boot") {
    std::uint8_t type = 0;
    if (value == "zip32") {
      type = 0;
    } else if (value == "zip63") {
      type = 1;
    } else if (value == "hdd") {
      type = 2;
    } else {
      return bad("zip32, zip63 or hdd");
    }
    edits_.push_back([type](Image& image) {
      image.ProductConfig().SetBootable(1);
      image.ProductConfig().SetBootType(type);
    });
  } else if (option == "--iso") {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(value, ec).string();
    if (path.size() > 259) return bad("a path of at most 259 characters");
    edits_.push_back([path](Image& image) { image.ProductConfig().SetIsoFile(path); });
  } else if (option == "--zone-folder") {
    if (!ZoneAndValue(value, 2, zone, rest)) return bad("K:DIR with K 0 or 1");
    std::error_code ec;
    const std::string path = std::filesystem::absolute(rest, ec).string();
    if (path.size() > 259) return bad("a folder path of at most 259 characters");
    edits_.push_back([zone, path](Image& image) {
      if (zone == 0) {
        image.Tail().SetZone0FilePath(path);
      } else {
        image.Tail().SetZone1FilePath(path);
      }
    });
  } else if (option == "--vendor-id" || option == "--product-id") {
    if (!ParseUnsigned(value, number) || number > 0xFFFF) return bad("a 16-bit number");
    char text[8];
    std::snprintf(text, sizeof text, "0x%04llX", number);
    edits_.push_back([vendor = option == "--vendor-id", id = std::string(text)](Image& image) {
      if (vendor) {
        image.ProductConfig().SetVendorCode(id);
      } else {
        image.ProductConfig().SetProductCode(id);
      }
    });
  } else if (option == "--vendor-text" || option == "--product-text") {
    const bool vendor = option == "--vendor-text";
    std::string text = value.substr(0, vendor ? 8 : 16);
    text.resize(vendor ? 8 : 16, ' ');
    edits_.push_back([vendor, text](Image& image) {
      if (vendor) {
        image.ProductConfig().SetVendorInfo(text);
      } else {
        image.ProductConfig().SetProductInfo(text);
      }
    });
  } else if (option == "--serial") {
    if (value == "auto") {
      edits_.push_back([](Image& image) { image.ProductConfig().SetSerialMode(settings::kSerialModeAuto); });
    } else if (value.rfind("fix:", 0) == 0) {
      edits_.push_back([base = value.substr(4, 24)](Image& image) {
        image.ProductConfig().SetSerialMode(settings::kSerialModeFix);
        image.ProductConfig().SetSerialNumber(base);
      });
    } else if (value.rfind("inc:", 0) == 0) {
      std::string base = value.substr(4);
      std::optional<std::uint32_t> start;
      if (const std::size_t colon = base.find(':'); colon != std::string::npos) {
        if (!Number(base.substr(colon + 1), 0xFFFFFFFFULL, number)) return bad("inc:TEXT[:START]");
        start = static_cast<std::uint32_t>(number);
        base.resize(colon);
      }
      edits_.push_back([base = base.substr(0, 24), start](Image& image) {
        image.ProductConfig().SetSerialMode(settings::kSerialModeInc);
        image.ProductConfig().SetSerialNumber(base);
        if (start) image.Tail().SetSerialStartValue(*start);
      });
    } else {
      return bad("auto, fix:TEXT or inc:TEXT[:START]");
    }
  } else if (option == "--private-zone") {
    const std::size_t colon = value.find(':');
    if (!Number(value.substr(0, colon), 0x7FFFFFFFULL, number)) return bad("KB[:PASSWORD]");
    const std::string password = colon == std::string::npos ? std::string() : value.substr(colon + 1, 16);
    edits_.push_back([s = static_cast<std::uint32_t>(number * 2), password](Image& image) {
      image.ProductConfig().SetpZoneFixSize(s);
      image.ProductConfig().SetpZonePassword(password);
    });
  } else if (option == "--replace-blocks") {
    if (!Number(value, 8, number)) return bad("a number 0..8");
    edits_.push_back([text = value](Image& image) { image.Tail().SetReplaceBlocks(text); });
  }
  return true;
}

void ProduceSettings::Apply(settings::TSettingsImage& image) const {
  for (const auto& edit : edits_) edit(image);
  StoreIsoSectors(image.ProductConfig());
}

}  // namespace viduza::cli
