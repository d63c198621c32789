#include "cli/produce_settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/cli_parse.h"
#include "cli/command_registry.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::cli {
namespace {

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

}  // namespace

const char* ProduceSettings::Usage() {
  return "production settings (applied over --settings FILE or the default, in order, by the settings\n"
         "panel's rules; settings the panel would refuse are refused):\n"
         "  --scan-level N             ScanLevel item 0..16 (default 1, a fast scan)\n"
         "  --only-scan                scan for bad blocks only\n"
         "  --zone PERCENT[:TYPE]      a zone of PERCENT % of the disk, TYPE removable (default),\n"
         "                             fixed or (zone 0) cdrom; repeat for zones 1 and 2, which\n"
         "                             then fill the disk together with zone 0 (100 %)\n"
         "  --zone-size K:MB           fixed size of zone K (0 or 1), in MB\n"
         "  --label K:TEXT             volume label of zone K (0..2)\n"
         "  --protect K:r|w|rw         read and/or write protection of zone K (0..2)\n"
         "  --hide K                   hide zone K (1 or 2)\n"
         "  --boot zip32|zip63|hdd     zone 0 bootable, of that type (removable for ZIP, fixed for\n"
         "                             HDD); never with a write-protected zone 0\n"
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
  using Model = app::TSetupPanelModel;
  using Image = settings::TSettingsImage;
  const auto plain = [this](auto change) {
    edits_.push_back([change](Model& model, Image&) -> app::PanelEdit {
      change(model.Plain());
      return std::nullopt;
    });
  };
  if (option == "--only-scan") {
    plain([](app::TPanelValues& v) { v.onlyScan = true; });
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
    plain([n = static_cast<int>(number)](app::TPanelValues& v) { v.scanLevel = n; });
  } else if (option == "--zone") {
    const std::size_t colon = value.find(':');
    std::string percent = value.substr(0, colon);
    if (!percent.empty() && percent.back() == '%') percent.pop_back();
    if (!Number(percent, 100, number) || number == 0) return bad("a percentage 1..100");
    const unsigned k = zonesGiven_;
    if (k >= 3) return bad("at most three zones");
    const std::string typeName = colon == std::string::npos ? "removable" : value.substr(colon + 1);
    const std::optional<std::uint8_t> type = DiskType(typeName, k == 0);
    if (!type) return bad(k == 0 ? "a zone type removable, fixed or cdrom" : "a zone type removable or fixed");
    zonePercent_[k] = static_cast<int>(number);
    zoneType_[k] = *type;
    // The zones are laid out together where the first --zone stands.
    if (zonesGiven_++ == 0) edits_.push_back(nullptr);
  } else if (option == "--zone-size") {
    if (!ZoneAndValue(value, 2, zone, rest) || !Number(rest, 0xFFFFFFFFULL / 2048, number)) {
      return bad("K:MB with K 0 or 1");
    }
    plain([zone, text = std::to_string(number)](app::TPanelValues& v) {
      (zone == 0 ? v.zone0FixSize : v.zone1FixSize) = text;
    });
  } else if (option == "--label") {
    if (!ZoneAndValue(value, 3, zone, rest)) return bad("K:TEXT with K 0..2");
    plain([zone, rest](app::TPanelValues& v) { v.label[zone] = rest; });
  } else if (option == "--protect") {
    if (!ZoneAndValue(value, 3, zone, rest) || (rest != "r" && rest != "w" && rest != "rw")) {
      return bad("K:r, K:w or K:rw with K 0..2");
    }
    const bool read = rest.find('r') != std::string::npos;
    const bool write = rest.find('w') != std::string::npos;
    edits_.push_back([zone, read, write](Model& model, Image&) -> app::PanelEdit {
      model.Plain().readProtect[zone] = read;
      if (zone != 0) {
        model.Plain().writeProtect[zone] = write;
        return std::nullopt;
      }
      if (model.Values().writeProtect[0] == write) return std::nullopt;
      return model.Zone0WriteProtectClick(write);
    });
  } else if (option == "--hide") {
    if (value != "1" && value != "2") return bad("zone 1 or 2");
    plain([zone2 = value == "2"](app::TPanelValues& v) { v.hide[zone2 ? 2 : 1] = true; });
  } else if (option == "--boot") {
    int type = 0;
    if (value == "zip32") {
      type = 0;
    } else if (value == "zip63") {
      type = 1;
    } else if (value == "hdd") {
      type = 2;
    } else {
      return bad("zip32, zip63 or hdd");
    }
    edits_.push_back([type](Model& model, Image&) -> app::PanelEdit {
      if (app::PanelEdit refusal = model.BootableClick(true)) return refusal;
      return model.BootTypeClick(type);
    });
  } else if (option == "--iso") {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(value, ec).string();
    edits_.push_back([path](Model& model, Image&) -> app::PanelEdit {
      if (model.IsoFileChange(path)) {
        std::fprintf(stderr, "viduza-cli produce: warning: the ISO image %s does not exist\n", path.c_str());
      }
      return std::nullopt;
    });
  } else if (option == "--zone-folder") {
    if (!ZoneAndValue(value, 2, zone, rest)) return bad("K:DIR with K 0 or 1");
    std::error_code ec;
    plain([zone, path = std::filesystem::absolute(rest, ec).string()](app::TPanelValues& v) {
      (zone == 0 ? v.zone0FilePath : v.zone1FilePath) = path;
    });
  } else if (option == "--vendor-id" || option == "--product-id") {
    if (!ParseUnsigned(value, number) || number > 0xFFFF) return bad("a 16-bit number");
    char text[8];
    std::snprintf(text, sizeof text, "0x%04llX", number);
    edits_.push_back([vendor = option == "--vendor-id", id = std::string(text)](Model& model, Image&) {
      if (vendor) {
        model.VendorCodeChange(id);
      } else {
        model.ProductCodeChange(id);
      }
      return app::PanelEdit();
    });
  } else if (option == "--vendor-text" || option == "--product-text") {
    plain([vendor = option == "--vendor-text", value](app::TPanelValues& v) {
      (vendor ? v.vendorInfo : v.productInfo) = value;
    });
  } else if (option == "--serial") {
    int mode = settings::kSerialModeAuto;
    std::string base;
    std::optional<std::uint32_t> start;
    if (value == "auto") {
      mode = settings::kSerialModeAuto;
    } else if (value.rfind("fix:", 0) == 0) {
      mode = settings::kSerialModeFix;
      base = value.substr(4);
    } else if (value.rfind("inc:", 0) == 0) {
      mode = settings::kSerialModeInc;
      base = value.substr(4);
      if (const std::size_t colon = base.find(':'); colon != std::string::npos) {
        if (!Number(base.substr(colon + 1), 0xFFFFFFFFULL, number)) return bad("inc:TEXT[:START]");
        start = static_cast<std::uint32_t>(number);
        base.resize(colon);
      }
    } else {
      return bad("auto, fix:TEXT or inc:TEXT[:START]");
    }
    edits_.push_back([mode, base, start](Model& model, Image& image) -> app::PanelEdit {
      model.AutoClick(mode);
      if (mode != settings::kSerialModeAuto) model.Plain().serialNumber = base;
      if (start) image.Tail().SetSerialStartValue(*start);
      return std::nullopt;
    });
  } else if (option == "--private-zone") {
    const std::size_t colon = value.find(':');
    if (!Number(value.substr(0, colon), 0x7FFFFFFFULL, number)) return bad("KB[:PASSWORD]");
    plain([kb = std::to_string(number),
           password = colon == std::string::npos ? std::string() : value.substr(colon + 1)](app::TPanelValues& v) {
      v.pZoneFixSize = kb;
      v.pZonePassword = password;
    });
  } else if (option == "--replace-blocks") {
    if (!Number(value, 8, number)) return bad("a number 0..8");
    edits_.push_back([value](Model& model, Image&) {
      model.ReplaceBlocksChange(value);
      return app::PanelEdit();
    });
  }
  return true;
}

std::string ProduceSettings::Apply(settings::TSettingsImage& image) const {
  if (edits_.empty()) return {};
  // Relative paths are made absolute as the options are read, so the
  // panel's file rules need no folder of their own.
  const app::LocalPanelFiles files(std::filesystem::current_path());
  app::TSetupPanelModel model(files);
  settings::TSettingsImage edited = image;
  model.Load(edited);
  for (const Edit& edit : edits_) {
    app::PanelEdit refusal;
    if (edit) {
      refusal = edit(model, edited);
    } else {
      app::ZonePercents percents;
      percents.percent = zonePercent_;
      refusal = model.SetZonePercents(percents);
      if (!refusal && model.Values().diskType[0] != zoneType_[0]) model.RemoveDiskClick(zoneType_[0]);
      for (int k = 1; k < static_cast<int>(zonesGiven_) && !refusal; ++k) {
        refusal = model.ZoneDiskTypeClick(k, zoneType_[static_cast<std::size_t>(k)]);
      }
    }
    if (refusal) return "the settings are refused: " + refusal->Text();
  }
  const app::PanelStoreOutcome stored = model.Store(edited);
  if (!stored) return "the settings are refused: " + stored.refusal->Text();
  image = edited;
  return {};
}

}  // namespace viduza::cli
