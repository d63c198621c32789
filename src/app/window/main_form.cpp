/*
 * Runs the operator's window: a fixed-size form that stacks the main, setup and browser panels and
 * owns the station. It feeds operator input to the station and shows the station's output as its
 * IStationDisplay, reached through a StationBridge. Setup happens in two steps: the constructor
 * wires widgets and timers and applies the language file, and the first show starts the station,
 * the disk API and the page bindings. A 50 ms timer pumps station and disk notifications, and a 1
 * s timer drives the station's Timer1Timer. Closing waits on its own timer until no port runs. Run
 * options are merged from the settings panel and the Bad Block View page, each keeping the fields
 * the other owns.
 */
#include "app/window/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "app/language/language_file.h"
#include "app/station/panel_run_options.h"

namespace viduza::window {
namespace {

constexpr std::uint32_t kMsgInformation = 0x8002;
constexpr std::uint32_t kMsgExitQuestion = 0x800A;
constexpr auto kPumpInterval = std::chrono::milliseconds(50);

// Black, and any value not listed, draws in black.
QColor ColourOf(production::TextColour colour) {
  switch (colour) {
    case production::TextColour::Blue: return QColor(0x00, 0x00, 0xE0);
    case production::TextColour::Red: return QColor(0xE0, 0x00, 0x00);
    case production::TextColour::Purple: return QColor(0x80, 0x00, 0x80);
    case production::TextColour::White: return Qt::white;
    case production::TextColour::Black: break;
  }
  return Qt::black;
}

}  // namespace

// These window flags give a title bar without the system buttons. panelFiles_ is rooted in the
// folder that holds the program.
TMainForm::TMainForm(platform::IHost& host, bool hasDisks)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      host_(host),
      hasDisks_(hasDisks),
      panelFiles_(std::make_unique<app::LocalPanelFiles>(
          std::filesystem::path(host.System().ProgramPath()).parent_path())),
      panelModel_(*panelFiles_) {
  setObjectName(QString::fromLatin1(app::kFormName));
  setWindowTitle(QString::fromLatin1(kWindowCaption));
  setFixedSize(kClientWidth, kClientHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  stack_ = new QStackedWidget(this);
  mainPanel = new MainPanel(stack_);
  setupPanel = new SetupPanel(stack_);
  browserPanel = new BrowserPanel(stack_);
  stack_->addWidget(mainPanel);
  stack_->addWidget(setupPanel);
  stack_->addWidget(browserPanel);
  layout->addWidget(stack_);

  // The station reaches the window only through bridge_, which wraps this form as an
  // IStationDisplay. closer_ is built from the host's window access and the station's messages.
  bridge_ = std::make_unique<StationBridge>(static_cast<IStationDisplay&>(*this));
  station_ = std::make_unique<app::TStation>(host_, *bridge_, questions_);
  closer_ = std::make_unique<ports::TDialogCloser>(host_.Windows(), station_->Messages());

  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    // Each disk button's handler captures its own port number by value.
    connect(mainPanel->Disk(port), &QPushButton::clicked, this, [this, port] { station_->Disk0Click(port); });
  }
  connect(mainPanel->startAll, &QPushButton::clicked, this, [this] { StartAllClick(); });
  connect(mainPanel->stopAll, &QPushButton::clicked, this, [this] { StopAllClick(); });
  connect(mainPanel->setupBtn, &QPushButton::clicked, this, [this] { SetupBtnClick(); });
  connect(mainPanel->helpMe, &QPushButton::clicked, this, [this] { HelpMeClick(); });
  connect(mainPanel->exitBtn, &QPushButton::clicked, this, [this] { ExitBtnClick(); });
  connect(setupPanel->returnBtn, &QPushButton::clicked, this, [this] { ReturnBtnClick(); });
  connect(setupPanel->CloseButton(), &QToolButton::clicked, this, [this] { ReturnBtnClick(); });
  connect(setupPanel->browserTool, &QPushButton::clicked, this, [this] { BrowserToolClick(); });
  connect(browserPanel->CloseButton(), &QToolButton::clicked, this, [this] {
    // The administrator pages may have changed the flash type names, and
    // disks whose flash type was edited away from them are identified again.
    station_->IdentifyEditedPorts();
    setupPanel->Refresh();
    ShowPanel(setupPanel);
  });
  // Switching tabs redraws both config pages from the image.
  connect(browserPanel->pages, &QTabWidget::currentChanged, this, [this] {
    browserPanel->codeConfig->Refresh();
    browserPanel->flashConfig->Refresh();
  });
  // The Bad Block View's side panel: its boxes and byte edits are options
  // the jobs read; Review BadBlk starts the chosen job on every idle port.
  browserPanel->badBlockView->onOptionsChanged = [this] { PushDiagnosticOptions(); };
  // A review request is ignored once closing has begun.
  browserPanel->badBlockView->onReview = [this](diagnostics::DiagnosticJob job) {
    if (!closing_) station_->ReviewBadBlkClick(job);
  };
  // The application's filter sees every key and the mouse press on
  // ReturnBtn before the widgets do.
  qApp->installEventFilter(this);

  pumpTimer_.setInterval(kPumpInterval);
  connect(&pumpTimer_, &QTimer::timeout, this, [this] {
    station_->PumpNotifications();
    if (diskApi_) diskApi_->ProcessNotifications();
    // A pre-scan checks the OnlyScan box (the station sets it in the image).
    const bool onlyScan = std::as_const(station_->Image()).ProductConfig().OnlyScan() != 0;
    // Only a change from off to on in the image sets the panel's box. imageOnlyScan_ holds the
    // last value seen, so the box is not forced again while the image stays on, and turning it off
    // in the image does not clear it.
    if (onlyScan && !imageOnlyScan_) {
      panelModel_.Plain().onlyScan = true;
      setupPanel->Refresh();
    }
    imageOnlyScan_ = onlyScan;
  });
  secondTimer_.setInterval(std::chrono::seconds(1));
  connect(&secondTimer_, &QTimer::timeout, this, [this] { station_->Timer1Timer(); });
  closeTimer_.setInterval(kPumpInterval);
  // After a close request, notifications keep being pumped so the workers' last updates are shown.
  // FinishClose runs on the first tick with no port running.
  connect(&closeTimer_, &QTimer::timeout, this, [this] {
    station_->PumpNotifications();
    if (!station_->AnyPortRunning()) FinishClose();
  });

  FormCreate();
}

// Removes the app-wide filter and stops the timers before shutting the station down. It then
// clears the station's disk API pointer, which points at zoneMapping_, owned here.
TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  pumpTimer_.stop();
  closeTimer_.stop();
  secondTimer_.stop();
  closer_->Stop();
  station_->ShutDown();
  station_->SetDiskApi(nullptr);
}

QString TMainForm::Text(std::uint32_t code) const {
  return QString::fromStdString(station_->Messages().GetMessageText(code));
}

// The language file is applied before the panel lists are sized, because the scan level and ECC
// lists come from it.
void TMainForm::FormCreate() {
  language_ = ApplyLanguageFile(*this, station_->Store().ProgramFolder(), station_->Store().IniPath(),
                                host_.Text().UserDefaultLcid());
  panelModel_.SetListSizes(static_cast<int>(language_.scanLevels.size()),
                           static_cast<int>(language_.eccOpens.size()));
  setupPanel->SetLists(language_.scanLevels, language_.eccOpens);
}

// The station starts before the disk API is made; zoneMapping_ wraps diskApi_ and is what the
// station uses. panelModel_ is loaded before imageOnlyScan_ is seeded from it, so the pump timer
// does not treat an OnlyScan already set in the image as a new pre-scan. The timers start last,
// once every object they touch exists.
void TMainForm::FormShow() {
  station_->StartUp();
  diskApi_ = std::make_unique<usbdiskapi::TUsbDiskOcxApi>(host_);
  zoneMapping_ = std::make_unique<usbdiskapi::TUsbDiskZoneMapping>(*diskApi_);
  station_->SetDiskApi(zoneMapping_.get());
  closer_->Start();
  // The code page's callback redraws the flash page, whose code type lists depend on the code
  // configuration.
  browserPanel->codeConfig->Bind(*station_, questions_, [this] { browserPanel->flashConfig->Refresh(); });
  browserPanel->flashConfig->Bind(*station_, questions_);
  panelModel_.Load(station_->Image());
  imageOnlyScan_ = panelModel_.Values().onlyScan;
  setupPanel->Bind(panelModel_, *station_, [this] { PushRunOptions(); });
  setupPanel->Refresh();
  PushRunOptions();
  ShowSummary();
  pumpTimer_.start();
  secondTimer_.start();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // shown_ limits FormShow to the first show; later shows only do the base class work.
  if (shown_) return;
  shown_ = true;
  FormShow();
}

// Starts from the image's run options and overwrites the settings panel's fields. It keeps the
// five values owned by the Bad Block View page and the NoFAT box: listWhileFormating,
// bootLoadTest, noFat, minByte and maxByte. An empty From or To block is sent as "0".
void TMainForm::PushRunOptions() {
  const app::TPanelValues& v = panelModel_.Values();
  production::RunOptionValues options = app::PanelRunOptions(station_->Image());
  options.preTest = v.preTest;
  options.fromBlock = v.fromBlock.empty() ? "0" : v.fromBlock;
  options.toBlock = v.toBlock.empty() ? "0" : v.toBlock;
  options.bad = v.bad;
  options.replaceBlocks = v.replaceBlocks;
  options.loginCount = v.loginCount;
  options.autorSecure = v.autorSecure;
  options.zoneCount = v.ZoneCount();
  station_->Options().Update([&](production::RunOptionValues& values) {
    const bool listWhileFormating = values.listWhileFormating;
    const bool bootLoadTest = values.bootLoadTest;
    const bool noFat = values.noFat;
    std::string minByte = values.minByte;
    std::string maxByte = values.maxByte;
    values = options;
    values.listWhileFormating = listWhileFormating;
    values.bootLoadTest = bootLoadTest;
    values.noFat = noFat;
    values.minByte = std::move(minByte);
    values.maxByte = std::move(maxByte);
  });
}

// Writes only four of the fields PushRunOptions preserves and leaves every other option as it is.
void TMainForm::PushDiagnosticOptions() {
  const BadBlockViewPage& page = *browserPanel->badBlockView;
  station_->Options().Update([&](production::RunOptionValues& values) {
    values.listWhileFormating = page.Choice().ListWhileFormating();
    values.bootLoadTest = page.Choice().BootLoadTest();
    values.minByte = page.minByte->text().toStdString();
    values.maxByte = page.maxByte->text().toStdString();
  });
}

void TMainForm::ShowPanel(QWidget* panel) {
  stack_->setCurrentWidget(panel);
  panel->setFocus();
}

void TMainForm::StartAllClick() {
  if (closing_) return;
  station_->StartAllClick();
}

void TMainForm::StopAllClick() {
  // The enabled test keeps the Ctrl+C shortcut from stopping the ports while the button itself is
  // disabled.
  if (closing_ || !mainPanel->stopAll->isEnabled()) return;
  station_->StopAllClick();
}

void TMainForm::SetupBtnClick() {
  setupPanel->Refresh();
  ShowPanel(setupPanel);
}

// A refusal is returned before anything is pushed or saved, so the stored settings stay unchanged.
// nullopt means the panel was stored, pushed and saved.
app::PanelEdit TMainForm::StoreSettingsPanel() {
  const app::PanelStoreOutcome outcome = panelModel_.Store(station_->Image(), &station_->FlashChoice());
  if (outcome.refusal) return outcome.refusal;
  PushRunOptions();
  station_->SaveSettings();
  return std::nullopt;
}

// Returns true when leaving is allowed. Off the setup panel there is nothing to store. On it, a
// refused value shows a warning and the setup panel stays.
bool TMainForm::ReturnBtnClick() {
  if (stack_->currentWidget() != setupPanel) return true;
  if (const app::PanelEdit refusal = StoreSettingsPanel()) {
    ShowWarning(this, refusal->Text(), station_->Messages().GetMessageText(0x8004));
    return false;
  }
  ShowPanel(mainPanel);
  ShowSummary();
  return true;
}

void TMainForm::BrowserToolClick() {
  // The settings file may have been switched since the pages were shown.
  browserPanel->codeConfig->Refresh();
  browserPanel->flashConfig->Refresh();
  ShowPanel(browserPanel);
}

// Opens help.chm beside the program with the desktop's handler; nothing happens when the file is
// absent.
void TMainForm::HelpMeClick() {
  const std::filesystem::path help = std::filesystem::path(host_.System().ProgramPath()).parent_path() / "help.chm";
  std::error_code ec;
  if (std::filesystem::exists(help, ec)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(help.string())));
  }
}

void TMainForm::ExitBtnClick() {
  QMessageBox box(QMessageBox::Question, Text(kMsgInformation), Text(kMsgExitQuestion),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.setObjectName(QStringLiteral("ExitQuestion"));
  // Ok leads to close(), which goes through closeEvent's staged shutdown.
  if (box.exec() == QMessageBox::Ok) close();
}

// Closing takes two passes. The first request is ignored and starts closeTimer_, and further
// requests are ignored while it runs. FinishClose then sets shutDownDone_ and calls close() again,
// which is accepted.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (shutDownDone_) {
    event->accept();
    return;
  }
  event->ignore();
  if (closing_) return;
  // The workers are asked to stop and the window goes on drawing their
  // last updates until every one has ended.
  closing_ = true;
  // Clearing each port's running flag asks its worker to stop.
  for (int port = 0; port < ports::kUsedPortCount; ++port) station_->Ports().RecordByPort(port).running.store(0);
  mainPanel->startAll->setEnabled(false);
  mainPanel->stopAll->setEnabled(false);
  closeTimer_.start();
}

// The settings panel is still stored on close; a refusal is shown but does not stop the close.
void TMainForm::FinishClose() {
  closeTimer_.stop();
  pumpTimer_.stop();
  secondTimer_.stop();
  if (const app::PanelEdit refusal = StoreSettingsPanel()) {
    // The stored settings stay as they were; the operator is told which
    // value of the panel was not taken.
    ShowWarning(this, refusal->Text(), station_->Messages().GetMessageText(0x8004));
  }
  station_->ShutDown();
  closer_->Stop();
  shutDownDone_ = true;
  close();
}

// Installed on qApp, so it sees events for every object in the application.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == setupPanel->returnBtn && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
    // Ctrl+Alt with a press on ReturnBtn toggles whether BrowserTool is enabled. Returning false
    // lets the press reach the button as usual.
    if ((mouse->modifiers() & both) == both) setupPanel->browserTool->setEnabled(!setupPanel->browserTool->isEnabled());
    return false;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Key presses aimed at other top-level windows, such as message boxes, pass untouched.
  if (widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  // On the main panel, Space without Ctrl, Ctrl+C, Ctrl+S, Ctrl+H or Backspace, and Escape are
  // shortcuts and are consumed; any other key goes on to the widget.
  if (stack_->currentWidget() == mainPanel) {
    if (key->key() == Qt::Key_Space && !ctrl) {
      StartAllClick();
    } else if (ctrl && key->key() == Qt::Key_C) {
      StopAllClick();
    } else if (ctrl && key->key() == Qt::Key_S) {
      SetupBtnClick();
    } else if ((ctrl && key->key() == Qt::Key_H) || key->key() == Qt::Key_Backspace) {
      HelpMeClick();
    } else if (key->key() == Qt::Key_Escape) {
      ExitBtnClick();
    } else {
      return false;
    }
    return true;
  }
  // Escape on the setup panel is consumed even when the return is refused.
  if (stack_->currentWidget() == setupPanel && key->key() == Qt::Key_Escape) {
    ReturnBtnClick();
    return true;
  }
  return false;
}

// --- IStationDisplay -------------------------------------------------------

void TMainForm::ShowBar(int port, const std::string& text, production::TextColour colour, int position) {
  mainPanel->Bar(port)->SetState(QString::fromStdString(text), ColourOf(colour), position);
}

void TMainForm::ShowButton(int port, const std::string& caption, bool enabled) {
  QPushButton* disk = mainPanel->Disk(port);
  disk->setText(QString::fromStdString(caption));
  disk->setEnabled(enabled);
}

// Stays disabled once closing has begun, whatever the station asks.
void TMainForm::ShowStopAllEnabled(bool enabled) { mainPanel->stopAll->setEnabled(enabled && !closing_); }

// Each text is blank when its index lies outside its list; for example, scan level 4 with four
// entries shows nothing.
void TMainForm::ShowSummary() {
  const app::TPanelValues& v = panelModel_.Values();
  const app::TFlashChoiceModel& flash = station_->FlashChoice();
  const auto items = flash.FlashTypeItems();
  const int index = flash.FlashTypeItemIndex();
  mainPanel->flashTypeText->setText(
      index >= 0 && static_cast<std::size_t>(index) < items.size() ? QString::fromStdString(items[static_cast<std::size_t>(index)])
                                                                   : QString());
  const auto item = [](const std::vector<std::string>& list, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < list.size() ? QString::fromStdString(list[static_cast<std::size_t>(i)])
                                                                : QString();
  };
  mainPanel->scanLevelText->setText(item(language_.scanLevels, v.scanLevel));
  mainPanel->eccOpenText->setText(item(language_.eccOpens, v.eccOpen));
  mainPanel->vInfoText->setText(QString::fromStdString(v.vendorInfo));
  mainPanel->pInfoText->setText(QString::fromStdString(v.productInfo));
  // Without disk access, the disk type line shows the access hint. Otherwise it changes only when
  // the setup panel gives non-empty zone types, and keeps its previous text when they are empty.
  if (!hasDisks_) {
    mainPanel->diskTypeText->setText(
        QStringLiteral("no access to the disks: start as root (CAP_SYS_RAWIO, CAP_SYS_ADMIN), or with --simulate N"));
  } else if (const QString zones = setupPanel->ZoneTypesText(); !zones.isEmpty()) {
    mainPanel->diskTypeText->setText(zones);
  }
}

// The tree calls forward to the Bad Block View page, turning std::string into QString and
// converting colours through ColourOf.
void TMainForm::ClearTree() { browserPanel->badBlockView->Clear(); }
void TMainForm::AddTreeNode(int port, const std::string& caption) {
  browserPanel->badBlockView->AddPortNode(port, QString::fromStdString(caption));
}
void TMainForm::AddTreeLine(int port, const std::string& text) {
  browserPanel->badBlockView->AddLine(port, QString::fromStdString(text));
}
void TMainForm::AppendToTreeNode(int port, const std::string& text) {
  browserPanel->badBlockView->AppendToNode(port, QString::fromStdString(text));
}
void TMainForm::SetTreeNodeCaption(int port, const std::string& text) {
  browserPanel->badBlockView->SetNodeCaption(port, QString::fromStdString(text));
}
void TMainForm::SetTreeColour(int port, production::TextColour colour) {
  browserPanel->badBlockView->SetColour(port, ColourOf(colour));
}

}  // namespace viduza::window
