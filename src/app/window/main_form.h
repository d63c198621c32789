#pragma once
// TMainForm: the operator's window over the station. It owns the station,
// the bridge that brings the workers' updates to the GUI thread, the disk
// API component, the dialog closer and the three panels, of which one shows
// at a time: the progress panel, the settings panel and the administrator
// panel. Start-up, the keys, the panel switches and the close are its own;
// everything else is the station's and the core's models'.

#include <memory>
#include <string>

#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include "app/messages/message_catalogue.h"
#include "app/panel/setup_panel_model.h"
#include "app/station/station.h"
#include "app/window/browser_panel.h"
#include "app/window/language_applier.h"
#include "app/window/main_panel.h"
#include "app/window/setup_panel.h"
#include "app/window/station_bridge.h"
#include "app/window/station_display.h"
#include "app/window/window_questions.h"
#include "platform/host.h"
#include "ports/dialog_closer.h"
#include "usbdiskapi/usb_disk_api.h"
#include "usbdiskapi/zone_mapping_adapter.h"

namespace viduza::window {

inline constexpr const char* kWindowCaption = "KDC3150 VIDuza  V20070518";
inline constexpr int kClientWidth = 614;
inline constexpr int kClientHeight = 513;

class TMainForm final : public QWidget, private IStationDisplay {
 public:
  // `host` must outlive the window. `hasDisks` false: the host has no back
  // end for real disks, which the summary strip says.
  explicit TMainForm(platform::IHost& host, bool hasDisks = true);
  ~TMainForm() override;

  app::TStation& Station() { return *station_; }
  StationBridge& Bridge() { return *bridge_; }
  ports::TDialogCloser& DialogCloser() { return *closer_; }
  app::TSetupPanelModel& PanelModel() { return panelModel_; }
  const app::MessageCatalogue& Messages() const { return station_->Messages(); }
  const AppliedLanguage& Language() const { return language_; }

  MainPanel* mainPanel;
  SetupPanel* setupPanel;
  BrowserPanel* browserPanel;

  // The command buttons and their keys.
  void StartAllClick();
  void StopAllClick();
  void SetupBtnClick();
  // Stores the settings panel and returns to the progress panel; false (and
  // the panel stays) when the store was refused.
  bool ReturnBtnClick();
  void HelpMeClick();
  void ExitBtnClick();
  void BrowserToolClick();

  // True once the close has stopped the workers, saved the settings and
  // stopped the dialog closer.
  bool ShutDownDone() const { return shutDownDone_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // IStationDisplay
  void ShowBar(int port, const std::string& text, production::TextColour colour, int position) override;
  void ShowButton(int port, const std::string& caption, bool enabled) override;
  void ShowStopAllEnabled(bool enabled) override;
  void ShowSummary() override;
  void ClearTree() override;
  void AddTreeNode(int port, const std::string& caption) override;
  void AddTreeLine(int port, const std::string& text) override;
  void AppendToTreeNode(int port, const std::string& text) override;
  void SetTreeNodeCaption(int port, const std::string& text) override;
  void SetTreeColour(int port, production::TextColour colour) override;

  void FormCreate();
  void FormShow();
  void ShowPanel(QWidget* panel);
  // Stores the settings panel into the image and saves it; the refusal
  // when the store could not take a value.
  app::PanelEdit StoreSettingsPanel();
  // The panel's live controls to the options the jobs read.
  void PushRunOptions();
  // The Bad Block View's boxes and byte edits to the options the jobs read.
  void PushDiagnosticOptions();
  // The close, once every worker has ended.
  void FinishClose();
  QString Text(std::uint32_t code) const;

  platform::IHost& host_;
  const bool hasDisks_;
  WindowQuestions questions_;
  std::unique_ptr<StationBridge> bridge_;
  std::unique_ptr<app::TStation> station_;
  std::unique_ptr<usbdiskapi::TUsbDiskOcxApi> diskApi_;
  std::unique_ptr<usbdiskapi::TUsbDiskZoneMapping> zoneMapping_;
  std::unique_ptr<ports::TDialogCloser> closer_;
  std::unique_ptr<app::LocalPanelFiles> panelFiles_;
  app::TSetupPanelModel panelModel_;
  AppliedLanguage language_;
  QStackedWidget* stack_;
  QTimer pumpTimer_;
  QTimer secondTimer_;
  QTimer closeTimer_;
  bool shown_ = false;
  bool imageOnlyScan_ = false;
  bool closing_ = false;
  bool shutDownDone_ = false;
};

}  // namespace viduza::window
