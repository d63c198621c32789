/*
 * Turns the produce command's settings options into edits of the settings image, made through the
 * settings panel's own model. AddOptions registers each option with a callback that checks its
 * text and appends an edit to edits_ in command-line order. Zone percentages and types are
 * gathered in fields instead, and one placeholder edit lays them out. Apply loads a copy of the
 * image into a panel model and runs the edits in order. It then stores the model and replaces the
 * image only when nothing was refused.
 */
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

// The group's heading in the help: CLI11 takes it on one line.
constexpr const char* kGroup =
    "Production settings, applied in order over --settings FILE or the default by the settings panel's rules "
    "(what it would refuse is refused)";

// "K:VALUE" with K a zone number below `zones`.
bool ZoneAndValue(const std::string& text, unsigned zones, unsigned& zone, std::string& value) {
  // The zone must be a single digit and at least one character must follow the colon. With zones
  // 3, '2:DATA' gives zone 2 and 'DATA', while '3:x', '1:' and '12:x' are refused.
  if (text.size() < 3 || text[1] != ':' || text[0] < '0' || text[0] >= static_cast<char>('0' + zones)) return false;
  zone = static_cast<unsigned>(text[0] - '0');
  value = text.substr(2);
  return true;
}

// cdrom is allowed only for zone 0; any other name, empty included, gives no type.
std::optional<std::uint8_t> DiskType(const std::string& name, bool zone0) {
  if (name == "removable") return settings::kDiskTypeRemovable;
  if (name == "fixed") return settings::kDiskTypeFixed;
  if (name == "cdrom" && zone0) return settings::kDiskTypeCdRom;
  return std::nullopt;
}

bool Number(const std::string& text, unsigned long long max, unsigned long long& value) {
  // Accepts decimal or 0x hex up to max: with max 16, '0x10' passes and '17' fails.
  return ParseUnsigned(text, value) && value <= max;
}

// What a value should be, and the value.
std::string Refused(const std::string& what, const std::string& value) { return what + ", not '" + value + "'"; }

}  // namespace

void ProduceSettings::AddOptions(CLI::App& command) {
  using Model = app::TSetupPanelModel;
  using Image = settings::TSettingsImage;
  // plain wraps a change to the panel's plain values as an edit that is never refused.
  const auto plain = [this](auto change) {
    edits_.push_back([change](Model& model, Image&) -> app::PanelEdit {
      change(model.Plain());
      return std::nullopt;
    });
  };
  const auto add = [&command](const std::string& name, const std::string& type, const std::string& description,
                              std::function<std::string(const std::string&)> take) {
    AddEach(command, name, std::move(take), description)->type_name(type)->group(kGroup);
  };

  // Each callback checks its text when the options are read; the change itself waits in edits_
  // until Apply runs.
  add("--scan-level", "N", "ScanLevel item 0..16 (default 1, a fast scan)", [plain](const std::string& value) {
    unsigned long long number = 0;
    if (!Number(value, 16, number)) return Refused("a ScanLevel item 0..16", value);
    plain([n = static_cast<int>(number)](app::TPanelValues& v) { v.scanLevel = n; });
    return std::string();
  });
  AddEachFlag(
      command, "--only-scan", [plain] { plain([](app::TPanelValues& v) { v.onlyScan = true; }); },
      "scan for bad blocks only")
      ->group(kGroup);
  add("--zone", "PERCENT[:TYPE]",
      "a zone of PERCENT % of the disk, TYPE removable (default),\n"
      "fixed or (zone 0) cdrom; repeat for zones 1 and 2, which\n"
      "then fill the disk together with zone 0 (100 %)",
      [this](const std::string& value) {
        const std::size_t colon = value.find(':');
        std::string percent = value.substr(0, colon);
        // A trailing '%' is dropped, so '60%:fixed' and '60:fixed' are the same.
        if (!percent.empty() && percent.back() == '%') percent.pop_back();
        unsigned long long number = 0;
        if (!Number(percent, 100, number) || number == 0) return Refused("a percentage 1..100", value);
        const unsigned k = zonesGiven_;
        // zonesGiven_ is this zone's index, so a fourth --zone is refused.
        if (k >= 3) return Refused("at most three zones", value);
        // Without a colon the type is removable; with one, everything after the first colon is the
        // type name.
        const std::string typeName = colon == std::string::npos ? "removable" : value.substr(colon + 1);
        const std::optional<std::uint8_t> type = DiskType(typeName, k == 0);
        if (!type) {
          return Refused(k == 0 ? "a zone type removable, fixed or cdrom" : "a zone type removable or fixed", value);
        }
        // The values are only kept here; Apply lays them out when it reaches the placeholder.
        zonePercent_[k] = static_cast<int>(number);
        zoneType_[k] = *type;
        // The zones are laid out together where the first --zone stands.
        if (zonesGiven_++ == 0) edits_.push_back(nullptr);
        return std::string();
      });
  add("--zone-size", "K:MB", "fixed size of zone K (0 or 1), in MB", [plain](const std::string& value) {
    unsigned zone = 0;
    std::string rest;
    unsigned long long number = 0;
    // MB is capped at 0xFFFFFFFF / 2048 = 2097151, so MB × 2048 fits in 32 bits. It is stored as
    // decimal text, so '0:0x100' becomes '256'.
    if (!ZoneAndValue(value, 2, zone, rest) || !Number(rest, 0xFFFFFFFFULL / 2048, number)) {
      return Refused("K:MB with K 0 or 1", value);
    }
    plain([zone, text = std::to_string(number)](app::TPanelValues& v) {
      (zone == 0 ? v.zone0FixSize : v.zone1FixSize) = text;
    });
    return std::string();
  });
  add("--label", "K:TEXT", "volume label of zone K (0..2)", [plain](const std::string& value) {
    unsigned zone = 0;
    std::string rest;
    if (!ZoneAndValue(value, 3, zone, rest)) return Refused("K:TEXT with K 0..2", value);
    plain([zone, rest](app::TPanelValues& v) { v.label[zone] = rest; });
    return std::string();
  });
  add("--protect", "K:r|w|rw", "read and/or write protection of zone K (0..2)", [this](const std::string& value) {
    unsigned zone = 0;
    std::string rest;
    if (!ZoneAndValue(value, 3, zone, rest) || (rest != "r" && rest != "w" && rest != "rw")) {
      return Refused("K:r, K:w or K:rw with K 0..2", value);
    }
    const bool read = rest.find('r') != std::string::npos;
    const bool write = rest.find('w') != std::string::npos;
    // Read protection is set directly for every zone, and so is write protection for zones 1 and
    // 2. Zone 0's write protection goes through the panel's click handler, and only when it
    // changes, so that handler may refuse it.
    edits_.push_back([zone, read, write](Model& model, Image&) -> app::PanelEdit {
      model.Plain().readProtect[zone] = read;
      if (zone != 0) {
        model.Plain().writeProtect[zone] = write;
        return std::nullopt;
      }
      if (model.Values().writeProtect[0] == write) return std::nullopt;
      return model.Zone0WriteProtectClick(write);
    });
    return std::string();
  });
  add("--hide", "K", "hide zone K (1 or 2)", [plain](const std::string& value) {
    if (value != "1" && value != "2") return Refused("zone 1 or 2", value);
    // Sets hide[1] or hide[2]; repeating the option sets the same flag again.
    plain([zone2 = value == "2"](app::TPanelValues& v) { v.hide[zone2 ? 2 : 1] = true; });
    return std::string();
  });
  add("--boot", "zip32|zip63|hdd",
      "zone 0 bootable, of that type (removable for ZIP, fixed for\nHDD); never with a write-protected zone 0",
      [this](const std::string& value) {
        static const std::vector<std::string> kTypes{"zip32", "zip63", "hdd"};
        const auto found = std::find(kTypes.begin(), kTypes.end(), value);
        if (found == kTypes.end()) return Refused("zip32, zip63 or hdd", value);
        // The position in kTypes is the boot type, e.g. zip63 gives 1. Making zone 0 bootable
        // comes first, and a refusal there returns before the type is set.
        edits_.push_back([type = static_cast<int>(found - kTypes.begin())](Model& model, Image&) -> app::PanelEdit {
          if (app::PanelEdit refusal = model.BootableClick(true)) return refusal;
          return model.BootTypeClick(type);
        });
        return std::string();
      });
  add("--iso", "FILE", "the ISO image of a CD-ROM zone 0", [this](const std::string& value) {
    std::error_code ec;
    // The path is made absolute when the option is read. A true result from IsoFileChange only
    // prints a warning; the edit is not refused.
    edits_.push_back([path = std::filesystem::absolute(value, ec).string()](Model& model, Image&) -> app::PanelEdit {
      if (model.IsoFileChange(path)) {
        std::fprintf(stderr, "viduza-cli produce: warning: the ISO image %s does not exist\n", path.c_str());
      }
      return std::nullopt;
    });
    return std::string();
  });
  add("--zone-folder", "K:DIR", "folder whose files go to zone K (0 or 1)", [plain](const std::string& value) {
    unsigned zone = 0;
    std::string rest;
    if (!ZoneAndValue(value, 2, zone, rest)) return Refused("K:DIR with K 0 or 1", value);
    std::error_code ec;
    plain([zone, path = std::filesystem::absolute(rest, ec).string()](app::TPanelValues& v) {
      (zone == 0 ? v.zone0FilePath : v.zone1FilePath) = path;
    });
    return std::string();
  });
  // One loop registers four options: --vendor-id and --vendor-text on the first pass, --product-id
  // and --product-text on the second.
  for (const bool vendor : {true, false}) {
    add(vendor ? "--vendor-id" : "--product-id", "HEX", vendor ? "USB vendor ID (e.g. 0x1234)" : "USB product ID",
        [this, vendor](const std::string& value) {
          unsigned long long number = 0;
          if (!Number(value, 0xFFFF, number)) return Refused("a 16-bit number", value);
          char text[8];
          // The ID becomes '0x' and four uppercase hex digits, so 4660 and 0x1234 both give
          // '0x1234'. Those seven characters and the NUL fit text[8].
          std::snprintf(text, sizeof text, "0x%04llX", number);
          edits_.push_back([vendor, id = std::string(text)](Model& model, Image&) {
            if (vendor) {
              model.VendorCodeChange(id);
            } else {
              model.ProductCodeChange(id);
            }
            // The change handlers' results are not used; this edit is never refused.
            return app::PanelEdit();
          });
          return std::string();
        });
    add(vendor ? "--vendor-text" : "--product-text", "TEXT",
        vendor ? "SCSI vendor text (8 characters)" : "SCSI product text (16 characters)",
        [plain, vendor](const std::string& value) {
          plain([vendor, value](app::TPanelValues& v) { (vendor ? v.vendorInfo : v.productInfo) = value; });
          return std::string();
        });
  }
  add("--serial", "auto|fix:TEXT|inc:TEXT[:START]", "serial number mode and base", [this](const std::string& value) {
    int mode = settings::kSerialModeAuto;
    std::string base;
    std::optional<std::uint32_t> start;
    // rfind from position 0 tests for a prefix.
    if (value.rfind("fix:", 0) == 0) {
      mode = settings::kSerialModeFix;
      base = value.substr(4);
    } else if (value.rfind("inc:", 0) == 0) {
      mode = settings::kSerialModeInc;
      base = value.substr(4);
      // The first colon after the prefix splits base and start: 'inc:AB:100' gives base 'AB' and
      // start 100. Without a colon, the image's start value is left unchanged.
      if (const std::size_t colon = base.find(':'); colon != std::string::npos) {
        unsigned long long number = 0;
        if (!Number(base.substr(colon + 1), 0xFFFFFFFFULL, number)) return Refused("inc:TEXT[:START]", value);
        start = static_cast<std::uint32_t>(number);
        base.resize(colon);
      }
    } else if (value != "auto") {
      return Refused("auto, fix:TEXT or inc:TEXT[:START]", value);
    }
    edits_.push_back([mode, base, start](Model& model, Image& image) -> app::PanelEdit {
      model.AutoClick(mode);
      if (mode != settings::kSerialModeAuto) model.Plain().serialNumber = base;
      // The start value is written straight into the image's tail, outside the panel model.
      if (start) image.Tail().SetSerialStartValue(*start);
      return std::nullopt;
    });
    return std::string();
  });
  add("--private-zone", "KB[:PASSWORD]", "a private zone of KB kilobytes", [plain](const std::string& value) {
    const std::size_t colon = value.find(':');
    unsigned long long number = 0;
    if (!Number(value.substr(0, colon), 0x7FFFFFFFULL, number)) return Refused("KB[:PASSWORD]", value);
    plain([kb = std::to_string(number),
           password = colon == std::string::npos ? std::string() : value.substr(colon + 1)](app::TPanelValues& v) {
      v.pZoneFixSize = kb;
      v.pZonePassword = password;
    });
    return std::string();
  });
  add("--replace-blocks", "N", "replacement blocks (0..8)", [this](const std::string& value) {
    unsigned long long number = 0;
    if (!Number(value, 8, number)) return Refused("a number 0..8", value);
    edits_.push_back([value](Model& model, Image&) {
      // The option's text as written, not the parsed number, is handed to the panel, so '0x8' is
      // passed as '0x8'.
      model.ReplaceBlocksChange(value);
      return app::PanelEdit();
    });
    return std::string();
  });
}

std::string ProduceSettings::Apply(settings::TSettingsImage& image) const {
  // With no settings options the image is left untouched and no panel model is built.
  if (edits_.empty()) return {};
  // Relative paths are made absolute as the options are read, so the
  // panel's file rules need no folder of their own.
  const app::LocalPanelFiles files(std::filesystem::current_path());
  app::TSetupPanelModel model(files);
  // The model works on a copy, so a refusal part way through leaves the caller's image as it was.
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
    // The first refused edit ends Apply with its text; later edits are not tried.
    if (refusal) return "the settings are refused: " + refusal->Text();
  }
  // Storing may itself refuse; only when it does not is the edited copy copied back.
  const app::PanelStoreOutcome stored = model.Store(edited);
  if (!stored) return "the settings are refused: " + stored.refusal->Text();
  image = edited;
  return {};
}

}  // namespace viduza::cli
