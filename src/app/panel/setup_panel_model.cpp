/*
 * Turns the settings image into panel values and back under the panel's edit rules. Load fills
 * values_ and the zone bar from the image, and the handlers then change values_ one control at a
 * time, keeping the bar, zone 0's size edit and its image size in step. Check walks every value in
 * a fixed order and returns the first refusal. Store calls Check and writes nothing unless it
 * passes. The ISO image and login folder sizes are read through files_, both when a handler sizes
 * zone 0 and again when the store runs.
 */
#include "app/panel/setup_panel_model.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/panel/panel_text_rules.h"
#include "app/station/flash_choice_model.h"
#include "settings/settings_tail.h"

namespace viduza::app {
namespace {

using settings::kDiskTypeCdRom;
using settings::kDiskTypeFixed;
using settings::kDiskTypeRemovable;

// Every sector count goes into a 32-bit field, so 4294967295 is the largest a zone can hold.
constexpr std::uint64_t kMaxSectors = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxZoneMegabytes = kMaxSectors / kSectorsPerMegabyte;
// The table holds the private zone with its 2 header sectors in 32 bits.
constexpr std::uint64_t kMaxPrivateKilobytes = (kMaxSectors - 2) / 2;

// Only blanks are trimmed, not tabs; a text of blanks alone becomes empty, and "  Kelda  " becomes
// "Kelda".
std::string Trimmed(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A size edit: empty or "0" is no size.
std::optional<std::uint64_t> SizeEditValue(const std::string& text, std::uint64_t max) {
  // Non-digits or a value over max give nullopt, which the callers treat as a refusal.
  if (text.empty()) return 0;
  return DecimalValue(text, max);
}

PanelRefusal Refuse(std::string control, std::string reason) { return {std::move(control), std::move(reason)}; }

std::string ZoneName(std::size_t zone) { return "Zone" + std::to_string(zone); }

}  // namespace

// The checks run in a fixed order, so out-of-range shares are caught before the sum. Example: 60,
// 30, 20 sums to 110 and names Zone2Percent. 50, 30, 0 sums to 80 and names Zone1Percent, with 20
// % in no zone. 70, 0, 0 passes, because below 100 is allowed while zone 1 is unused.
PanelEdit CheckZoneLayout(const TPanelValues& v) {
  const auto& p = v.percent;
  for (std::size_t k = 0; k < 3; ++k) {
    if (p[k] < 0 || p[k] > 100) return Refuse(ZoneName(k) + "Percent", "a share of 0 to 100 %");
  }
  if (p[1] != 0 && p[0] == 0) return Refuse("Zone1Percent", "zone 1 is in use only with zone 0");
  if (p[2] != 0 && p[1] == 0) return Refuse("Zone2Percent", "zone 2 is in use only with zone 1");
  const int sum = p[0] + p[1] + p[2];
  if (sum > 100) {
    return Refuse("Zone" + std::to_string(p[2] != 0 ? 2 : 1) + "Percent",
                  "the zones add up to " + std::to_string(sum) + " %, more than the disk");
  }
  if (p[1] != 0 && sum != 100) {
    return Refuse(ZoneName(p[2] != 0 ? 2 : 1) + "Percent",
                  "the zones add up to " + std::to_string(sum) +
                      " %; once zone 1 is in use the zones must fill the disk (100 %), or " +
                      std::to_string(100 - sum) + " % would lie in no zone");
  }
  if (v.diskType[0] != kDiskTypeRemovable && v.diskType[0] != kDiskTypeFixed && v.diskType[0] != kDiskTypeCdRom) {
    return Refuse("Zone0DiskType", "zone 0 is a removable disk, a fixed disk or a CD-ROM");
  }
  for (std::size_t k = 1; k < 3; ++k) {
    if (v.diskType[k] != kDiskTypeRemovable && v.diskType[k] != kDiskTypeFixed) {
      return Refuse(ZoneName(k) + "DiskType", "zones 1 and 2 are removable or fixed disks");
    }
  }
  if (v.bootable && v.writeProtect[0]) {
    return Refuse("Zone0WriteProtect", "a bootable zone 0 cannot be write-protected");
  }
  return std::nullopt;
}

void TSetupPanelModel::SetListSizes(int scanLevels, int eccOpens) {
  scanLevels_ = scanLevels;
  eccOpens_ = eccOpens;
}

// Builds a fresh value set, so nothing edited before the load survives except the four live
// controls copied near the end.
void TSetupPanelModel::Load(const settings::TSettingsImage& image) {
  const settings::TConstProductConfig c = image.ProductConfig();
  const settings::TConstSettingsTail tail = image.Tail();
  TPanelValues v;
  v.disAutoSelect = c.DisAutoSelect() != 0;
  v.onlyScan = c.OnlyScan() != 0;
  v.scanLevel = c.ScanLevel();
  v.eccOpen = c.EccOpen();
  v.vendorCode = c.VendorCode().empty() ? "0x" : c.VendorCode();
  v.productCode = c.ProductCode().empty() ? "0x" : c.ProductCode();
  v.vendorInfo = Trimmed(c.VendorInfo());
  v.productInfo = Trimmed(c.ProductInfo());
  v.ledStatus = c.LedStatus();
  v.workLed = c.WorkLed();
  v.serialMode = c.SerialMode();
  v.serialNumber = c.SerialNumber();
  v.serialStartValue = tail.SerialStartValue();
  v.replaceBlocks = tail.ReplaceBlocks().empty() ? "0" : tail.ReplaceBlocks();
  v.fromBlock = tail.FromBlock().empty() ? "0" : tail.FromBlock();
  v.toBlock = tail.ToBlock().empty() ? "0" : tail.ToBlock();
  // The image holds the private zone in sectors, two per KB, so the division turns them into KB
  // and drops an odd sector: 2049 reads "1024".
  v.pZoneFixSize = std::to_string(c.pZoneFixSize() / 2);
  v.pZonePassword = c.pZonePassword();
  v.percent = {c.Zone0Percent(), c.Zone1Percent(), c.Zone2Percent()};
  // A zone stored without the zone before it is dropped: 0, 40, 60 loads as 0, 0, 0, so the values
  // always follow the layout's order rule.
  if (v.percent[0] == 0) v.percent[1] = 0;
  if (v.percent[1] == 0) v.percent[2] = 0;
  v.diskType = {c.Zone0DiskType(), c.Zone1DiskType(), c.Zone2DiskType()};
  v.label = {c.VolumLabel_0(), c.VolumLabel_1(), c.VolumLabel_2()};
  v.readProtect = {c.Zone0ReadProtect() != 0, c.Zone1ReadProtect() != 0, c.Zone2ReadProtect() != 0};
  v.writeProtect = {c.Zone0WriteProtect() != 0, c.Zone1WriteProtect() != 0, c.Zone2WriteProtect() != 0};
  // Zone 0 has no hide box, so its entry is always false.
  v.hide = {false, c.Zone1Hide() != 0, c.Zone2Hide() != 0};
  v.bootable = c.Bootable() != 0;
  v.bootType = c.BootType();
  v.isoFile = c.IsoFile();
  // The integer division rounds down to whole megabytes, which the edit can show.
  v.zone0FixSize = std::to_string(c.Zone0FixSize() / kSectorsPerMegabyte);
  v.zone1FixSize = std::to_string(c.Zone1FixSize() / kSectorsPerMegabyte);
  v.zone0ImageSectors = c.Zone0ImageSectors();
  v.zone0FilePath = tail.Zone0FilePath();
  v.zone1FilePath = tail.Zone1FilePath();
  // The live controls keep what the operator set.
  v.preTest = values_.preTest;
  v.bad = values_.bad;
  v.autorSecure = values_.autorSecure;
  v.loginCount = values_.loginCount;
  values_ = std::move(v);
  ZonePercents shown;
  shown.percent = values_.percent;
  // The bar is given the normalised percentages, not the raw stored ones.
  bar_.ShowPercents(shown);
}

void TSetupPanelModel::PreTestClick(bool checked) {
  values_.preTest = checked;
  values_.onlyScan = checked;
}

// Texts that are no number stay as typed, so that Check refuses them on store. Example: "12"
// becomes "8", "007" stays.
const std::string& TSetupPanelModel::ReplaceBlocksChange(std::string_view text) {
  values_.replaceBlocks = std::string(text);
  if (text.empty()) {
    values_.replaceBlocks = "0";
  } else if (const auto n = DecimalValue(text, std::numeric_limits<std::uint64_t>::max() / 10); n && *n >= 9) {
    values_.replaceBlocks = "8";
  }
  return values_.replaceBlocks;
}

const std::string& TSetupPanelModel::VendorCodeChange(std::string_view text) {
  // "0x" marks "keep the stored ID": Check accepts it and Store then writes no code.
  values_.vendorCode = text.empty() ? "0x" : std::string(text);
  return values_.vendorCode;
}

const std::string& TSetupPanelModel::ProductCodeChange(std::string_view text) {
  values_.productCode = text.empty() ? "0x" : std::string(text);
  return values_.productCode;
}

const std::string& TSetupPanelModel::LoginCountChange(std::string_view text) {
  values_.loginCount = text.empty() ? "0" : std::string(text);
  return values_.loginCount;
}

void TSetupPanelModel::AutoClick(int mode) { values_.serialMode = mode; }

// Once the bar leaves zone 0 empty, its fixed size is cleared, so a zone with no share keeps no
// size.
void TSetupPanelModel::ApplyBar() {
  values_.percent = bar_.Percents().percent;
  if (values_.percent[0] == 0) values_.zone0FixSize = "0";
}

void TSetupPanelModel::Splitter1Moved(int left) {
  bar_.DragSplitter1(left);
  ApplyBar();
}

void TSetupPanelModel::Splitter2Moved(int left) {
  bar_.DragSplitter2(left);
  ApplyBar();
}

PanelEdit TSetupPanelModel::SetZonePercents(const ZonePercents& percents) {
  // The whole layout rule set runs on a copy, so a clash with the disk types or the boot flags
  // also refuses. values_ and the bar change only after it passes.
  TPanelValues trial = values_;
  trial.percent = percents.percent;
  if (PanelEdit refusal = CheckZoneLayout(trial)) return refusal;
  values_.percent = percents.percent;
  bar_.ShowPercents(percents);
  if (values_.percent[0] == 0) values_.zone0FixSize = "0";
  return std::nullopt;
}

bool TSetupPanelModel::SizeForIsoImage(bool anyFixText) {
  // Cleared first, so a missing ISO file leaves zone 0 with no image size.
  values_.zone0ImageSectors = 0;
  const std::optional<std::uint64_t> bytes = files_->FileSize(values_.isoFile);
  if (!bytes) return true;
  std::uint64_t fixedSectors = 0;
  const std::string& fix = values_.zone0FixSize;
  if (anyFixText || (fix != "0" && !fix.empty())) {
    // A fixed-size text that is no number or is over the limit counts as 0 MB.
    fixedSectors = DecimalValue(fix, kMaxZoneMegabytes).value_or(0) * kSectorsPerMegabyte;
  }
  values_.zone0ImageSectors = IsoZoneSectors(*bytes, fixedSectors);
  // The edit is rewritten from the computed sectors, so it shows the size the image needs rather
  // than the one typed.
  values_.zone0FixSize = std::to_string(SectorsToWholeMegabytes(values_.zone0ImageSectors));
  return false;
}

bool TSetupPanelModel::RemoveDiskClick(std::uint8_t type) {
  values_.diskType[0] = type;
  if (type != kDiskTypeCdRom) {
    // A write-protected zone 0 keeps its size, which comes from the login files. Any other
    // non-CD-ROM type loses it. Returning false means there is no ISO warning.
    if (!values_.writeProtect[0]) values_.zone0FixSize = "0";
    return false;
  }
  // A CD-ROM zone 0 and a write-protected one are sized from different files, so protection is
  // cleared before the zone is sized for the ISO image.
  values_.writeProtect[0] = false;
  return SizeForIsoImage(false);
}

PanelEdit TSetupPanelModel::ZoneDiskTypeClick(int zone, std::uint8_t type) {
  // Zone 0 is not handled here; its type goes through RemoveDiskClick, which allows a CD-ROM.
  if (zone < 1 || zone > 2) return Refuse("Zone" + std::to_string(zone) + "DiskType", "no such zone");
  if (type != kDiskTypeRemovable && type != kDiskTypeFixed) {
    return Refuse("Zone" + std::to_string(zone) + "DiskType", "zones 1 and 2 are removable or fixed disks");
  }
  values_.diskType[static_cast<std::size_t>(zone)] = type;
  return std::nullopt;
}

PanelEdit TSetupPanelModel::BootableClick(bool checked) {
  if (checked && values_.writeProtect[0]) {
    return Refuse("Bootable", "zone 0 is write-protected, and a write-protected zone cannot be made bootable");
  }
  values_.bootable = checked;
  return std::nullopt;
}

PanelEdit TSetupPanelModel::Zone0WriteProtectClick(bool checked) {
  if (checked && values_.bootable) {
    return Refuse("Zone0WriteProtect", "zone 0 is bootable, and a bootable zone cannot be write-protected");
  }
  values_.writeProtect[0] = checked;
  if (!checked) {
    values_.zone0FixSize = "0";
    return std::nullopt;
  }
  // When the login folder cannot be listed, kLoginFilesFallbackBytes stands in for its size, so
  // zone 0 still gets an image size.
  values_.zone0ImageSectors = LoginZoneSectors(files_->LoginFilesSize().value_or(kLoginFilesFallbackBytes));
  values_.zone0FixSize = std::to_string(SectorsToWholeMegabytes(values_.zone0ImageSectors));
  return std::nullopt;
}

PanelEdit TSetupPanelModel::BootTypeClick(int tag) {
  if (!values_.bootable) return Refuse("BootType", "zone 0 is not bootable");
  if (tag < 0 || tag > 2) return Refuse("BootType", "ZIP32, ZIP63 or HDD");
  values_.bootType = tag;
  // RemoveDiskClick is given a removable or fixed type, never a CD-ROM, so its result is always
  // false here and is ignored; its rule for zone 0's fixed size applies.
  RemoveDiskClick(tag == 2 ? kDiskTypeFixed : kDiskTypeRemovable);
  return std::nullopt;
}

bool TSetupPanelModel::IsoFileChange(std::string_view text) {
  // A leading quote drops the first and the last character, whatever the last one is: "\"a.iso\""
  // becomes a.iso, and a lone quote becomes empty.
  if (!text.empty() && text.front() == '"') text = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
  values_.isoFile = std::string(text);
  // An emptied path keeps the previous image size and gives no warning.
  if (text.empty()) return false;
  values_.zone0ImageSectors = 0;
  if (values_.diskType[0] != kDiskTypeCdRom) return false;
  return SizeForIsoImage(true);
}

// The text is kept as typed even when invalid; Check refuses it on store.
void TSetupPanelModel::Zone0FixSizeChange(std::string_view text) {
  values_.zone0FixSize = std::string(text);
  if (text.empty()) return;
  const std::optional<std::uint64_t> megabytes = DecimalValue(text, kMaxZoneMegabytes);
  if (!megabytes || *megabytes == 0) return;
  // A CD-ROM or write-protected zone 0 takes its size from the ISO image or the login files, so a
  // typed size does not move the bar.
  if (values_.diskType[0] == kDiskTypeCdRom || values_.writeProtect[0]) return;
  bar_.FillWithZone0();
  ApplyBar();
}

PanelEdit TSetupPanelModel::Check() const {
  const TPanelValues& v = values_;
  // Indexes go into byte fields, so the range is 0..255; beyond that, an index must lie within the
  // list's size, once SetListSizes has given one.
  const auto listIndex = [](int index, int size) { return index >= 0 && index <= 255 && (size <= 0 || index < size); };
  if (!listIndex(v.scanLevel, scanLevels_)) return Refuse("ScanLevel", "choose one of the scan levels");
  if (!listIndex(v.eccOpen, eccOpens_)) return Refuse("EccOpen", "choose one of the ECC settings");
  if (!DecimalValue(v.replaceBlocks, 8)) return Refuse("ReplaceBlocks", "a number of blocks from 0 to 8");
  // The length is checked as well as the value, so "000001" is refused although it is 1. An empty
  // edit passes and is stored as "0".
  if (!v.fromBlock.empty() && (v.fromBlock.size() > kBlockEditLength || !DecimalValue(v.fromBlock, 99999))) {
    return Refuse("FromBlock", "a block number of up to 5 digits");
  }
  if (!v.toBlock.empty() && (v.toBlock.size() > kBlockEditLength || !DecimalValue(v.toBlock, 99999))) {
    return Refuse("ToBlock", "a block number of up to 5 digits");
  }
  if (v.vendorCode != "0x" && !IsUsbIdText(v.vendorCode)) {
    return Refuse("VendorCode", "a USB vendor ID of 1 to 4 hexadecimal digits after \"0x\"");
  }
  if (v.productCode != "0x" && !IsUsbIdText(v.productCode)) {
    return Refuse("ProductCode", "a USB product ID of 1 to 4 hexadecimal digits after \"0x\"");
  }
  if (v.vendorInfo.size() > kVendorInfoLength || !IsIdentityText(v.vendorInfo)) {
    return Refuse("VendorInfo", "at most 8 printable ASCII characters");
  }
  if (v.productInfo.size() > kProductInfoLength || !IsIdentityText(v.productInfo)) {
    return Refuse("ProductInfo", "at most 16 printable ASCII characters");
  }
  if (v.ledStatus < 0 || v.ledStatus > 1) return Refuse("LedStatus", "OFF or ON");
  if (v.workLed < 0 || v.workLed > 5) return Refuse("WorkLed", "2Hz to 12Hz");
  if (v.serialMode < 0 || v.serialMode > 2) return Refuse("SerialMode", "Auto, Fix or Inc");
  if (v.serialNumber.size() > 24 || !IsIdentityText(v.serialNumber)) {
    return Refuse("SerialNumber", "at most 24 printable ASCII characters");
  }
  // 2147483646 KB is 4294967292 sectors; with the 2 header sectors that is still within 32 bits.
  if (!SizeEditValue(v.pZoneFixSize, kMaxPrivateKilobytes)) {
    return Refuse("pZoneFixSize", "a size in KB from 0 to " + std::to_string(kMaxPrivateKilobytes));
  }
  if (v.pZonePassword.size() > kPasswordLength) return Refuse("pZonePassword", "at most 16 characters");
  if (!SizeEditValue(v.zone0FixSize, kMaxZoneMegabytes)) {
    return Refuse("Zone0FixSize", "a size in MB from 0 to " + std::to_string(kMaxZoneMegabytes));
  }
  if (!SizeEditValue(v.zone1FixSize, kMaxZoneMegabytes)) {
    return Refuse("Zone1FixSize", "a size in MB from 0 to " + std::to_string(kMaxZoneMegabytes));
  }
  for (std::size_t k = 0; k < 3; ++k) {
    if (!FatVolumeLabel(v.label[k])) {
      return Refuse("VolumLabel_" + std::to_string(k),
                    "a FAT volume label: " + std::string(fat::kFatVolumeLabelRule));
    }
  }
  // The layout is checked only after every field check, so a field error is reported first.
  if (PanelEdit layout = CheckZoneLayout(v)) return layout;
  if (v.isoFile.size() > kPathLength) return Refuse("IsoFile", "a path of at most 259 bytes");
  if (v.zone0FilePath.size() > kPathLength) return Refuse("Zone0FilePath", "a path of at most 259 bytes");
  if (v.zone1FilePath.size() > kPathLength) return Refuse("Zone1FilePath", "a path of at most 259 bytes");
  if (v.diskType[0] == kDiskTypeCdRom) {
    // Zone0FixSize was checked above, so the dereferenced optional holds a value. A missing ISO
    // file is not refused here; Store reports it instead.
    if (const auto bytes = files_->FileSize(v.isoFile);
        bytes && IsoZoneSectors(*bytes, *SizeEditValue(v.zone0FixSize, kMaxZoneMegabytes) * kSectorsPerMegabyte) >
                     kMaxSectors) {
      return Refuse("IsoFile", "an ISO image larger than a zone can hold");
    }
  }
  return std::nullopt;
}

PanelStoreOutcome TSetupPanelModel::Store(settings::TSettingsImage& image, TFlashChoiceModel* flashChoice) const {
  PanelStoreOutcome outcome;
  // The check runs before the flash choice and the image are touched, so a refused store changes
  // neither.
  outcome.refusal = Check();
  if (outcome.refusal) return outcome;
  const TPanelValues& v = values_;
  if (flashChoice != nullptr) {
    flashChoice->ReloadItems();
    flashChoice->Store();
  }
  settings::TProductConfig c = image.ProductConfig();
  c.SetOnlyScan(v.onlyScan ? 1 : 0);
  c.SetDisAutoSelect(v.disAutoSelect ? 1 : 0);
  c.SetScanLevel(static_cast<std::uint8_t>(v.scanLevel));
  c.SetEccOpen(static_cast<std::uint8_t>(v.eccOpen));
  // Dereferences below rely on Check having accepted every edit they read.
  if (v.vendorCode != "0x") c.SetVendorCode(v.vendorCode);
  if (v.productCode != "0x") c.SetProductCode(v.productCode);
  c.SetVendorInfo(v.vendorInfo);
  c.SetProductInfo(v.productInfo);
  c.SetLedStatus(static_cast<std::uint8_t>(v.ledStatus));
  c.SetWorkLed(static_cast<std::uint8_t>(v.workLed));
  c.SetSerialMode(static_cast<std::uint8_t>(v.serialMode));
  c.SetSerialNumber(v.serialNumber);
  // Nonzero percentages are counted; under the layout rules they are contiguous from zone 0, so
  // the count is 0 to 3.
  c.SetZoneCount(static_cast<std::uint8_t>(v.ZoneCount()));
  c.SetpZoneFixSize(static_cast<std::uint32_t>(*SizeEditValue(v.pZoneFixSize, kMaxPrivateKilobytes) * 2));
  c.Bytes()[86] = 0;  // the reserved byte before the password
  c.SetpZonePassword(v.pZonePassword);
  const std::uint64_t zone0Fixed = *SizeEditValue(v.zone0FixSize, kMaxZoneMegabytes) * kSectorsPerMegabyte;
  c.SetZone0FixSize(static_cast<std::uint32_t>(zone0Fixed));
  c.SetZone0Percent(static_cast<std::uint8_t>(v.percent[0]));
  c.SetZone0DiskType(v.diskType[0]);
  c.SetVolumLabel_0(*FatVolumeLabel(v.label[0]));
  c.SetZone0ReadProtect(v.readProtect[0] ? 1 : 0);
  c.SetZone0WriteProtect(v.writeProtect[0] ? 1 : 0);
  c.SetBootable(v.bootable ? 1 : 0);
  c.SetBootType(static_cast<std::uint8_t>(v.bootType));
  std::uint64_t imageSectors = 0;
  if (v.diskType[0] == kDiskTypeCdRom) {
    // The sizes are read from the disk again rather than taken from zone0ImageSectors, so a file
    // that changed since the edit is measured as it is now.
    if (const auto bytes = files_->FileSize(v.isoFile)) {
      imageSectors = IsoZoneSectors(*bytes, zone0Fixed);
    } else {
      // The path is stored anyway and the image size stays 0; the caller warns the operator.
      outcome.isoFileMissing = true;
    }
    c.SetIsoFile(v.isoFile);
  } else if (v.writeProtect[0]) {
    imageSectors = LoginZoneSectors(files_->LoginFilesSize().value_or(kLoginFilesFallbackBytes));
  }
  // The clamp keeps the login-files size, or a file that grew after Check, within the 32-bit
  // field.
  c.SetZone0ImageSectors(static_cast<std::uint32_t>(std::min(imageSectors, kMaxSectors)));
  c.SetZone1FixSize(
      static_cast<std::uint32_t>(*SizeEditValue(v.zone1FixSize, kMaxZoneMegabytes) * kSectorsPerMegabyte));
  c.SetZone1Percent(static_cast<std::uint8_t>(v.percent[1]));
  c.SetZone1DiskType(v.diskType[1]);
  c.SetVolumLabel_1(*FatVolumeLabel(v.label[1]));
  c.SetZone1ReadProtect(v.readProtect[1] ? 1 : 0);
  c.SetZone1WriteProtect(v.writeProtect[1] ? 1 : 0);
  c.SetZone1Hide(v.hide[1] ? 1 : 0);
  c.SetZone2Percent(static_cast<std::uint8_t>(v.percent[2]));
  c.SetZone2DiskType(v.diskType[2]);
  c.SetVolumLabel_2(*FatVolumeLabel(v.label[2]));
  c.SetZone2ReadProtect(v.readProtect[2] ? 1 : 0);
  c.SetZone2WriteProtect(v.writeProtect[2] ? 1 : 0);
  c.SetZone2Hide(v.hide[2] ? 1 : 0);
  settings::TSettingsTail tail = image.Tail();
  tail.SetZone0FilePath(v.zone0FilePath);
  tail.SetZone1FilePath(v.zone1FilePath);
  tail.SetReplaceBlocks(v.replaceBlocks);
  // An empty block edit is stored as "0", matching what Load shows for an empty tail field.
  tail.SetFromBlock(v.fromBlock.empty() ? "0" : v.fromBlock);
  tail.SetToBlock(v.toBlock.empty() ? "0" : v.toBlock);
  return outcome;
}

}  // namespace viduza::app
