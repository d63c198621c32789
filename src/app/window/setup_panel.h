#pragma once
// The production settings panel (SetupPanel): the flash, format, product
// and private zone groups on the left, the zone layout bar, the three zone
// groups and the settings file on the right, BrowserTool and ReturnBtn at
// the foot. Its widgets show the core's settings panel model and the
// station's flash choice, and pass the operator's edits to them; the
// model's rules decide what each edit changes.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include "app/panel/setup_panel_model.h"
#include "app/station/station.h"
#include "app/window/caption_panel.h"
#include "app/window/zone_bar_widget.h"

namespace viduza::window {

class SetupPanel final : public CaptionPanel {
 public:
  explicit SetupPanel(QWidget* parent);

  // Connects the widgets to the model and the station; `changed` runs after
  // every edit the operator makes. Everything must outlive the panel.
  void Bind(app::TSetupPanelModel& model, app::TStation& station, std::function<void()> changed);
  // Fills the lists from the language file.
  void SetLists(const std::vector<std::string>& scanLevels, const std::vector<std::string>& eccOpens);
  // Shows the model and the flash choice (the panel load, and after every
  // edit); the widgets' signals are held meanwhile.
  void Refresh();
  // The zone types as the summary strip names them: the checked buttons'
  // captions of the zones in use, joined by "+"; empty with no zone in use.
  QString ZoneTypesText() const;

  // Flash group.
  QComboBox* flashTypeList;
  QSpinBox* flashCount;
  QRadioButton* singleChannelBtn;
  QRadioButton* doubleChannelBtn;
  QCheckBox* disAutoSelect;
  // Format group.
  QCheckBox* onlyScan;
  QCheckBox* preTest;
  QLineEdit* replaceBlocks;
  QComboBox* scanLevel;
  QComboBox* eccOpen;
  QLineEdit* fromBlock;
  QLineEdit* toBlock;
  QRadioButton* bad;
  QRadioButton* good;
  // Product group.
  QLineEdit* vendorCode;
  QLineEdit* productCode;
  QLineEdit* vendorInfo;
  QLineEdit* productInfo;
  QComboBox* ledStatus;
  QComboBox* workLed;
  QLineEdit* serialNumber;
  std::array<QRadioButton*, 3> serialModes{};  // Auto, Fix, Inc
  QLineEdit* serialStartValue;
  // Private zone group.
  QLineEdit* pZoneFixSize;
  QLineEdit* pZonePassword;
  QCheckBox* autorSecure;
  QLineEdit* loginCount;
  // Zones.
  ZoneBarWidget* zoneBar;
  std::array<QGroupBox*, 3> zoneGroups{};
  QRadioButton* removeDisk;
  QRadioButton* localDisk;
  QRadioButton* cdromDisk;
  std::array<QRadioButton*, 3> removeDisks{};  // zones 0..2 ([0] is removeDisk)
  std::array<QRadioButton*, 3> localDisks{};
  QCheckBox* bootable;
  std::array<QRadioButton*, 3> bootTypes{};  // ZIP32, ZIP63, HDD
  QLineEdit* isoFile;
  QToolButton* isoBrowse;
  QLineEdit* zone0FixSize;
  QLineEdit* zone1FixSize;
  std::array<QLineEdit*, 3> labels{};
  std::array<QCheckBox*, 3> readProtects{};
  std::array<QCheckBox*, 3> writeProtects{};
  std::array<QCheckBox*, 3> hides{};  // [0] unused
  QLineEdit* zone0FilePath;
  QLineEdit* zone1FilePath;
  QToolButton* zone0FileBrowse;
  QToolButton* zone1FileBrowse;
  // Settings file and foot.
  QLineEdit* settingFile;
  QToolButton* settingFileBrowse;
  QPushButton* returnBtn;
  QPushButton* browserTool;

  // Switches the settings file as the SettingFile edit asks (also after the
  // browse dialog, with the folder the file was picked in); refused with a
  // message while ports run, and the edit shows the current name again.
  void SettingFileChange(const QString& text, const std::string& pickedFolder = {});
  // A warning the panel shows (the tests read it instead of a box).
  std::function<void(const std::string& text)> warn;

 private:
  void Edited();
  void ShowRefusal(const app::PanelEdit& refusal);
  std::optional<std::uint64_t> Capacity() const;

  app::TSetupPanelModel* model_ = nullptr;
  app::TStation* station_ = nullptr;
  std::function<void()> changed_;
  bool guard_ = true;
};

}  // namespace viduza::window
