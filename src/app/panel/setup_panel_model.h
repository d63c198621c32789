#pragma once
// The production settings panel without its widgets: the load from the
// settings image, the edit rules of its controls and of the zone layout
// bar, which controls are enabled, and the store back into the image. The
// window's panel only connects its widgets to it; the command line's
// settings options edit through it, so both keep the production
// configuration by the same rules.
//
// The store checks every value before it writes any: a value it cannot take
// (text that is no number, a number out of range, a text longer than its
// field or with characters the field may not hold, a zone layout that
// breaks the layout rules) refuses the whole store, names the control and
// leaves the image as it was.

#include <optional>
#include <string>
#include <string_view>

#include "app/panel/panel_files.h"
#include "app/panel/panel_values.h"
#include "app/panel/zone_layout.h"
#include "settings/settings_image.h"

namespace viduza::app {

class TFlashChoiceModel;

// Why an edit or a store was refused: the control (its name on the panel)
// and the reason in words.
struct PanelRefusal {
  std::string control;
  std::string reason;
  std::string Text() const { return control + ": " + reason; }
};
using PanelEdit = std::optional<PanelRefusal>;

struct PanelStoreOutcome {
  PanelEdit refusal;         // set: nothing was written
  bool isoFileMissing = false;  // the CD-ROM zone's ISO image does not exist (stored anyway)
  explicit operator bool() const { return !refusal; }
};

// The layout rules of the zones: percentages 0..100 that add up to at most
// 100, and to exactly 100 once zone 1 is in use; zone 1 only with zone 0 and
// zone 2 only with zone 1; zone 0 removable, fixed or CD-ROM and zones 1
// and 2 removable or fixed; zone 0 never both bootable and write-protected.
PanelEdit CheckZoneLayout(const TPanelValues& values);

class TSetupPanelModel {
 public:
  // `files` must outlive the model.
  explicit TSetupPanelModel(const IPanelFiles& files) : files_(&files) {}

  // Image to values (the panel load). The bar shows the stored percentages.
  void Load(const settings::TSettingsImage& image);
  const TPanelValues& Values() const { return values_; }
  const TZoneBar& Bar() const { return bar_; }

  // The sizes of the ScanLevel and EccOpen lists, for the store's range check
  // (0: not checked beyond a byte).
  void SetListSizes(int scanLevels, int eccOpens);

  // Which controls the operator can use.
  bool ZoneGroupEnabled(int zone) const { return values_.percent[static_cast<std::size_t>(zone)] != 0; }
  bool BootTypeEnabled() const { return values_.bootable; }
  bool BootableEnabled() const { return !values_.writeProtect[0]; }
  bool Zone0WriteProtectEnabled() const { return !values_.bootable; }
  bool IsoFileEnabled() const { return values_.diskType[0] == settings::kDiskTypeCdRom; }
  bool SerialNumberEnabled() const { return values_.serialMode != settings::kSerialModeAuto; }

  // Controls without rules of their own: the value as the control shows it.
  TPanelValues& Plain() { return values_; }

  // --- Handlers with rules ------------------------------------------------
  // OnlyScan follows PreTest.
  void PreTestClick(bool checked);
  // Empty becomes "0", a number of 9 or more "8". Returns the edit's text.
  const std::string& ReplaceBlocksChange(std::string_view text);
  // An emptied edit reads "0x" again. Returns the edit's text.
  const std::string& VendorCodeChange(std::string_view text);
  const std::string& ProductCodeChange(std::string_view text);
  // An emptied edit reads "0" again. Returns the edit's text.
  const std::string& LoginCountChange(std::string_view text);
  // The Auto / Fix / Inc group (tags 0, 1, 2).
  void AutoClick(int mode);

  // The zone bar's splitters dragged to `left` (bar pixels).
  void Splitter1Moved(int left);
  void Splitter2Moved(int left);
  // All three percentages at once (the command line's zones): refused unless
  // they follow the layout rules.
  PanelEdit SetZonePercents(const ZonePercents& percents);

  // Zone 0's type (RemoveDisk, LocalDisk, CdromDisk: 0x80, 0x00, 0x85). A
  // CD-ROM clears write protection and sizes the zone for its ISO image.
  // Returns true when the ISO image named does not exist (the operator is
  // warned).
  bool RemoveDiskClick(std::uint8_t type);
  // Zone 1's or 2's type: removable or fixed only.
  PanelEdit ZoneDiskTypeClick(int zone, std::uint8_t type);
  // Bootable and Zone0WriteProtect exclude each other: the other box is
  // disabled, and checking a disabled box is refused.
  PanelEdit BootableClick(bool checked);
  PanelEdit Zone0WriteProtectClick(bool checked);
  // ZIP32Boot, ZIP63Boot, HDDBoot (tags 0, 1, 2): a ZIP emulation makes
  // zone 0 removable, HDD makes it fixed. Refused while Bootable is clear.
  PanelEdit BootTypeClick(int tag);
  // The ISO image's path: enclosing quotes are dropped; a CD-ROM zone 0 is
  // sized for it. Returns true when the file does not exist.
  bool IsoFileChange(std::string_view text);
  // A nonzero fixed size gives a removable or fixed zone 0 (not
  // write-protected) the whole bar.
  void Zone0FixSizeChange(std::string_view text);

  // --- Store ---------------------------------------------------------------
  // The first value the store cannot take, or nullopt.
  PanelEdit Check() const;
  // Checks, then writes every value into TProductConfig and the tail
  // (FlashTypeList and FlashCount from `flashChoice` when given).
  PanelStoreOutcome Store(settings::TSettingsImage& image, TFlashChoiceModel* flashChoice = nullptr) const;

 private:
  // The bar moved: the percentages from it.
  void ApplyBar();
  // Zone 0's image size for its ISO image (CD-ROM); true when it is missing.
  bool SizeForIsoImage(bool anyFixText);

  const IPanelFiles* files_;
  TPanelValues values_;
  TZoneBar bar_;
  int scanLevels_ = 0;
  int eccOpens_ = 0;
};

}  // namespace viduza::app
