/*
 * Builds the settings panel's controls, binds each one to the panel model, the flash choice model
 * or the station, and mirrors that state back into the controls. The constructor only lays out
 * widgets: flash, format, product and private-zone groups on the left; zone sizes, three zone
 * groups and the settings file on the right; Return and the administrator tool at the foot. Bind
 * must come before any edit. It connects every control so that a user change writes to the model
 * and then runs Edited, which calls Refresh and the changed callback. Refresh rewrites every
 * control from the model with signals blocked and guard_ set, so writing values back never
 * re-enters the handlers.
 */
#include "app/window/setup_panel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include "app/panel/zone_capacity.h"
#include "app/window/window_questions.h"
#include "settings/manual_flash_choice.h"

namespace viduza::window {
namespace {

// Message codes looked up in the station's catalogue: kMsgWarning goes with every warning box,
// kMsgNotUsed into the zone captions, and kMsgIsoMissing is shown when an ISO check reports a
// missing file.
constexpr std::uint32_t kMsgWarning = 0x8004;
constexpr std::uint32_t kMsgNotUsed = 0x800B;
constexpr std::uint32_t kMsgIsoMissing = 0x810A;

// Q and S convert between std::string and QString as UTF-8, via fromStdString and toStdString.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Sets an edit's text only when it differs, so that the cursor of the edit
// being typed in stays where it is.
void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}
std::string S(const QString& text) { return text.toStdString(); }

}  // namespace

SetupPanel::SetupPanel(QWidget* parent)
    : CaptionPanel(QStringLiteral("SetupPanel"), QString::fromUtf8("量产信息设置界面"), true, parent) {
  // Children inherit this 8-point font unless they set their own.
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  const auto label = [this](const char* name, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  // A maxLength of 0 or less leaves QLineEdit's default limit; the settings file edit relies on
  // this. Each edit starts with `text`.
  const auto edit = [this](const char* name, int maxLength, const QString& text = {}) {
    auto* e = new QLineEdit(text, this);
    e->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0) e->setMaxLength(maxLength);
    e->setFixedHeight(18);
    return e;
  };
  const auto check = [this](const char* name, const char* text) {
    auto* c = new QCheckBox(QString::fromUtf8(text), this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  const auto radio = [this](const char* name, const char* text) {
    auto* r = new QRadioButton(QString::fromUtf8(text), this);
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };
  const auto combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    c->setFixedHeight(19);
    return c;
  };
  const auto browse = [this](const char* name) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QStringLiteral("..."));
    b->setFixedSize(20, 18);
    return b;
  };
  // Returns the box and its grid, so callers place rows and columns directly in the box.
  const auto group = [this](const char* name, const char* title) {
    auto* g = new QGroupBox(QString::fromUtf8(title), this);
    g->setObjectName(QString::fromLatin1(name));
    auto* grid = new QGridLayout(g);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    return std::pair{g, grid};
  };
  // Radio groups of one kind, so that each pair or triple excludes itself only.
  const auto exclusive = [this](std::initializer_list<QRadioButton*> buttons) {
    // A QButtonGroup is exclusive by default and, parented to the panel, lives as long as the
    // panel.
    auto* g = new QButtonGroup(this);
    for (QRadioButton* b : buttons) g->addButton(b);
  };

  auto* columns = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  auto* right = new QVBoxLayout();
  left->setSpacing(2);
  right->setSpacing(2);

  // Flash group.
  auto [flashGroup, flash] = group("FlashGroup", "闪存设置");
  flashTypeList = combo("FlashTypeList");
  flashCount = new QSpinBox(this);
  flashCount->setObjectName(QStringLiteral("FlashCount"));
  // QSpinBox keeps the value within 1..8, so the flash count handler only ever sees that range.
  flashCount->setRange(1, 8);
  flashCount->setFixedHeight(19);
  singleChannelBtn = radio("SingleChannelBtn", "单通道");
  doubleChannelBtn = radio("DoubleChannelBtn", "双通道");
  exclusive({singleChannelBtn, doubleChannelBtn});
  disAutoSelect = check("DisAutoSelect", "禁止自动选择");
  flash->addWidget(flashTypeList, 0, 0, 1, 3);
  flash->addWidget(flashCount, 0, 3);
  flash->addWidget(singleChannelBtn, 1, 0);
  flash->addWidget(doubleChannelBtn, 1, 1);
  flash->addWidget(disAutoSelect, 1, 2, 1, 2);
  left->addWidget(flashGroup);

  // Format group.
  auto [formatGroup, format] = group("FormatGroup", "格式化设置");
  onlyScan = check("OnlyScan", "仅扫描坏块");
  preTest = check("PreTest", "预扫描");
  // Starts at "0", at most 8 characters; the text goes to the model unparsed through
  // ReplaceBlocksChange.
  replaceBlocks = edit("ReplaceBlocks", 8, QStringLiteral("0"));
  replaceBlocks->setFixedWidth(30);
  scanLevel = combo("ScanLevel");
  eccOpen = combo("EccOpen");
  fromBlock = edit("FromBlock", 5, QStringLiteral("0"));
  toBlock = edit("ToBlock", 5, QStringLiteral("0"));
  bad = radio("Bad", "Bad");
  good = radio("Good", "Good");
  exclusive({bad, good});
  format->addWidget(onlyScan, 0, 0, 1, 2);
  format->addWidget(preTest, 0, 2);
  format->addWidget(label("ReplaceLabel", "替换块:"), 0, 3);
  format->addWidget(replaceBlocks, 0, 4);
  format->addWidget(label("ScanLevelTitle", "扫描:"), 1, 0);
  format->addWidget(scanLevel, 1, 1, 1, 2);
  format->addWidget(label("EccTitle", "ECC:"), 1, 3);
  format->addWidget(eccOpen, 1, 4);
  format->addWidget(label("FromLabel", "块:"), 2, 0);
  format->addWidget(fromBlock, 2, 1);
  format->addWidget(toBlock, 2, 2);
  format->addWidget(bad, 2, 3);
  format->addWidget(good, 2, 4);
  left->addWidget(formatGroup);

  // Product group.
  auto [productGroup, product] = group("ProductGroup", "产品信息设置");
  // Both codes start with the "0x" prefix and allow six characters, which leaves four after the
  // prefix.
  vendorCode = edit("VendorCode", 6, QStringLiteral("0x"));
  productCode = edit("ProductCode", 6, QStringLiteral("0x"));
  vendorInfo = edit("VendorInfo", 8, QStringLiteral("Kelda"));
  productInfo = edit("ProductInfo", 16, QStringLiteral("Flash Disk"));
  ledStatus = combo("LedStatus");
  // The combo index is stored as is in v.ledStatus: 0 is OFF, 1 is ON. workLed likewise stores
  // 0..5 for the six rates.
  ledStatus->addItems({QStringLiteral("OFF"), QStringLiteral("ON")});
  workLed = combo("WorkLed");
  workLed->addItems({QStringLiteral("2Hz"), QStringLiteral("4Hz"), QStringLiteral("6Hz"), QStringLiteral("8Hz"),
                     QStringLiteral("10Hz"), QStringLiteral("12Hz")});
  serialNumber = edit("SerialNumber", 16);
  // Order fixes the mode number: Auto is 0, Fix is 1, Inc is 2. Bind passes it to AutoClick, and
  // Refresh checks the radio at v.serialMode.
  serialModes = {radio("Auto", "自动"), radio("Fix", "固定"), radio("Inc", "递增")};
  exclusive({serialModes[0], serialModes[1], serialModes[2]});
  serialStartValue = edit("SerialStartValue", 16);
  // Read-only: only Refresh fills it, from the image tail's SerialStartValue.
  serialStartValue->setReadOnly(true);
  serialStartValue->setToolTip(QStringLiteral("Start Value"));
  product->addWidget(label("VidLabel", "VID:"), 0, 0);
  product->addWidget(vendorCode, 0, 1);
  product->addWidget(label("PidLabel", "PID:"), 0, 2);
  product->addWidget(productCode, 0, 3);
  product->addWidget(label("VendorLabel", "厂商:"), 1, 0);
  product->addWidget(vendorInfo, 1, 1);
  product->addWidget(label("ProductLabel", "产品:"), 1, 2);
  product->addWidget(productInfo, 1, 3);
  product->addWidget(label("LedLabel", "LED:"), 2, 0);
  product->addWidget(ledStatus, 2, 1);
  product->addWidget(label("BlinkLabel", "闪烁:"), 2, 2);
  product->addWidget(workLed, 2, 3);
  product->addWidget(label("SerialLabel", "序列号:"), 3, 0);
  product->addWidget(serialNumber, 3, 1, 1, 3);
  auto* modes = new QHBoxLayout();
  for (QRadioButton* mode : serialModes) modes->addWidget(mode);
  modes->addWidget(serialStartValue, 1);
  product->addLayout(modes, 4, 0, 1, 4);
  left->addWidget(productGroup);

  // Private zone group.
  auto [privateGroup, privateZone] = group("PrivateGroup", "私密区设置（增值开发）");
  pZoneFixSize = edit("pZoneFixSize", 10, QStringLiteral("0"));
  pZonePassword = edit("pZonePassword", 16);
  autorSecure = check("AutorSecure", "加密");
  // Checked only until the first Refresh writes v.autorSecure over it.
  autorSecure->setChecked(true);
  loginCount = edit("LoginCount", 5, QStringLiteral("0"));
  privateZone->addWidget(label("PZoneSizeLabel", "容量(KB):"), 0, 0);
  privateZone->addWidget(pZoneFixSize, 0, 1);
  privateZone->addWidget(label("PasswordLabel", "密码:"), 0, 2);
  privateZone->addWidget(pZonePassword, 0, 3);
  privateZone->addWidget(autorSecure, 1, 0, 1, 2);
  privateZone->addWidget(label("LoginCountLabel", "登录次数:"), 1, 2);
  privateZone->addWidget(loginCount, 1, 3);
  left->addWidget(privateGroup);
  left->addStretch(1);

  // Zone sizes.
  auto [sizeGroup, sizes] = group("ZoneSizeGroup", "分区容量调节");
  zoneBar = new ZoneBarWidget(this);
  sizes->addWidget(zoneBar, 0, 0, 1, 4);
  const char* legends[] = {" 分区一", " 分区二", " 分区三", "未用区"};
  const char* legendNames[] = {"Legend0", "Legend1", "Legend2", "Legend3"};
  const QColor legendColours[] = {QColor(0x00, 0xA0, 0x00), QColor(0x30, 0x30, 0xE0), QColor(0x00, 0x90, 0x90),
                                  QColor(0xB0, 0xB0, 0xB0)};
  // Legends 0..2 name the three zones and legend 3 the unused area, each in its own colour.
  for (int i = 0; i < 4; ++i) {
    QLabel* legend = label(legendNames[i], legends[i]);
    QPalette palette = legend->palette();
    palette.setColor(QPalette::WindowText, legendColours[i]);
    legend->setPalette(palette);
    sizes->addWidget(legend, 1, i);
  }
  right->addWidget(sizeGroup);

  // Zone 0.
  auto [zone0Group, zone0] = group("Zone0Panel", "分区一设置");
  removeDisk = radio("RemoveDisk", "可移动盘");
  localDisk = radio("LocalDisk", "本地盘");
  cdromDisk = radio("CdromDisk", "CD-ROM");
  exclusive({removeDisk, localDisk, cdromDisk});
  bootable = check("Bootable", "启动功能");
  bootTypes = {radio("ZIP32Boot", "ZIP(32扇区)"), radio("ZIP63Boot", "ZIP(63扇区)"), radio("HDDBoot", "HDD")};
  exclusive({bootTypes[0], bootTypes[1], bootTypes[2]});
  isoFile = edit("IsoFile", 259);
  isoBrowse = browse("IsoBrowse");
  zone0FixSize = edit("Zone0FixSize", 7, QStringLiteral("0"));
  zone0FixSize->setFixedWidth(48);
  labels[0] = edit("VolumLabel_0", 11);
  readProtects[0] = check("Zone0ReadProtect", "读保护");
  writeProtects[0] = check("Zone0WriteProtect", "写保护");
  zone0FilePath = edit("Zone0FilePath", 259);
  zone0FileBrowse = browse("Zone0FileBrowse");
  zone0->addWidget(removeDisk, 0, 0);
  zone0->addWidget(localDisk, 0, 1);
  zone0->addWidget(cdromDisk, 0, 2);
  zone0->addWidget(bootable, 0, 3);
  zone0->addWidget(bootTypes[0], 1, 0);
  zone0->addWidget(bootTypes[1], 1, 1);
  zone0->addWidget(bootTypes[2], 1, 2);
  zone0->addWidget(readProtects[0], 1, 3);
  auto* isoRow = new QHBoxLayout();
  isoRow->addWidget(label("IsoLabel", "ISO:"));
  isoRow->addWidget(isoFile, 1);
  isoRow->addWidget(isoBrowse);
  zone0->addLayout(isoRow, 2, 0, 1, 3);
  zone0->addWidget(writeProtects[0], 2, 3);
  auto* zone0Row = new QHBoxLayout();
  zone0Row->addWidget(label("Zone0SizeLabel", "容量(MB):"));
  zone0Row->addWidget(zone0FixSize);
  zone0Row->addWidget(label("Label0Title", "卷标:"));
  zone0Row->addWidget(labels[0], 1);
  zone0->addLayout(zone0Row, 3, 0, 1, 4);
  auto* files0 = new QHBoxLayout();
  files0->addWidget(label("Files0Label", "文件:"));
  files0->addWidget(zone0FilePath, 1);
  files0->addWidget(zone0FileBrowse);
  zone0->addLayout(files0, 4, 0, 1, 4);
  right->addWidget(zone0Group);
  // Zone 0's group and its two shared disk-type radios also go into the per-zone arrays, so loops
  // over k = 0..2, such as in ZoneTypesText, treat zone 0 like the others.
  zoneGroups[0] = zone0Group;
  removeDisks[0] = removeDisk;
  localDisks[0] = localDisk;

  // Zones 1 and 2.
  const char* zoneNames[] = {"", "Zone1Panel", "Zone2Panel"};
  const char* zoneTitles[] = {"", "分区二设置", "分区三设置"};
  const char* removeNames[] = {"", "RemoveDisk_1", "RemoveDisk_2"};
  const char* localNames[] = {"", "LocalDisk_1", "LocalDisk_2"};
  const char* labelNames[] = {"", "VolumLabel_1", "VolumLabel_2"};
  const char* readNames[] = {"", "Zone1ReadProtect", "Zone2ReadProtect"};
  const char* writeNames[] = {"", "Zone1WriteProtect", "Zone2WriteProtect"};
  const char* hideNames[] = {"", "Zone1Hide", "Zone2Hide"};
  const char* labelTitles[] = {"", "Label1Title", "Label2Title"};
  // hides is set only for zones 1 and 2; Refresh skips hides[0].
  for (std::size_t k = 1; k < 3; ++k) {
    auto [zoneGroup, zone] = group(zoneNames[k], zoneTitles[k]);
    removeDisks[k] = radio(removeNames[k], "可移动盘");
    localDisks[k] = radio(localNames[k], "本地盘");
    exclusive({removeDisks[k], localDisks[k]});
    labels[k] = edit(labelNames[k], 11);
    readProtects[k] = check(readNames[k], "读保护");
    writeProtects[k] = check(writeNames[k], "写保护");
    hides[k] = check(hideNames[k], "隐藏");
    zone->addWidget(removeDisks[k], 0, 0);
    zone->addWidget(localDisks[k], 0, 1);
    zone->addWidget(label(labelTitles[k], "卷标:"), 0, 2);
    zone->addWidget(labels[k], 0, 3);
    zone->addWidget(readProtects[k], 1, 0);
    zone->addWidget(writeProtects[k], 1, 1);
    zone->addWidget(hides[k], 1, 2);
    // Only zone 1 gets a size edit and a files path; zone 2 has neither.
    if (k == 1) {
      zone1FixSize = edit("Zone1FixSize", 7, QStringLiteral("0"));
      zone1FixSize->setFixedWidth(48);
      auto* sizeRow = new QHBoxLayout();
      sizeRow->addWidget(label("Zone1SizeLabel", "MB:"));
      sizeRow->addWidget(zone1FixSize);
      zone->addLayout(sizeRow, 1, 3);
      zone1FilePath = edit("Zone1FilePath", 259);
      zone1FileBrowse = browse("Zone1FileBrowse");
      auto* files1 = new QHBoxLayout();
      files1->addWidget(label("Files1Label", "文件:"));
      files1->addWidget(zone1FilePath, 1);
      files1->addWidget(zone1FileBrowse);
      zone->addLayout(files1, 2, 0, 1, 4);
    }
    right->addWidget(zoneGroup);
    zoneGroups[k] = zoneGroup;
  }

  // Settings file.
  auto [fileGroup, file] = group("SettingFileGroup", "选择设置文件");
  // 0 sets no length limit, since the file name can be any length.
  settingFile = edit("SettingFile", 0);
  settingFileBrowse = browse("SettingFileBrowse");
  file->addWidget(settingFile, 0, 0);
  file->addWidget(settingFileBrowse, 0, 1);
  right->addWidget(fileGroup);
  right->addStretch(1);

  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  Body()->addLayout(columns, 1);

  auto* foot = new QHBoxLayout();
  returnBtn = new QPushButton(QString::fromUtf8("返回到主界面"), this);
  returnBtn->setObjectName(QStringLiteral("ReturnBtn"));
  browserTool = new QPushButton(QString::fromUtf8("管理员配置工具"), this);
  browserTool->setObjectName(QStringLiteral("BrowserTool"));
  // The administrator tool button starts disabled; nothing in this file enables it.
  browserTool->setEnabled(false);
  foot->addStretch(1);
  foot->addWidget(browserTool);
  foot->addWidget(returnBtn);
  Body()->addLayout(foot);
}

// Clearing a combo emits currentIndexChanged(-1), and adding the first item emits it again. The
// blockers keep these from reaching the handlers, which would otherwise write -1 or 0 into
// v.scanLevel and v.eccOpen.
void SetupPanel::SetLists(const std::vector<std::string>& scanLevels, const std::vector<std::string>& eccOpens) {
  const QSignalBlocker blockScan(scanLevel);
  const QSignalBlocker blockEcc(eccOpen);
  scanLevel->clear();
  for (const std::string& item : scanLevels) scanLevel->addItem(Q(item));
  eccOpen->clear();
  for (const std::string& item : eccOpens) eccOpen->addItem(Q(item));
}

// Every accepted edit redraws the whole panel before notifying the owner, so derived states such
// as enabled groups and zone captions follow at once.
void SetupPanel::Edited() {
  Refresh();
  if (changed_) changed_();
}

// The refusal is optional-like: a warning shows only when it holds a value and a warn callback
// exists.
void SetupPanel::ShowRefusal(const app::PanelEdit& refusal) {
  if (refusal && warn) warn(refusal->Text());
}

// The zone bar's capacity is taken only from port 0's record. When port 0 is disabled or busy
// there is no capacity, and the captions are built without one.
std::optional<std::uint64_t> SetupPanel::Capacity() const {
  // Port 0's disk, while its button is enabled and no job owns its record.
  if (!station_->Row(0).ButtonEnabled() || station_->PortBusy(0)) return std::nullopt;
  return app::ZoneBarCapacity(station_->Ports().RecordByPort(0), station_->Image());
}

// Bind stores the model, station and callback, then connects the controls. It must run once before
// edits reach the model, since Refresh does nothing while model_ is null.
void SetupPanel::Bind(app::TSetupPanelModel& model, app::TStation& station, std::function<void()> changed) {
  model_ = &model;
  station_ = &station;
  changed_ = std::move(changed);
  // A warn callback installed before Bind is kept; otherwise warnings go to ShowWarning with the
  // kMsgWarning text.
  if (!warn) {
    warn = [this](const std::string& text) {
      ShowWarning(this, text, station_->Messages().GetMessageText(kMsgWarning));
    };
  }
  // Model calls that check the ISO return true when it is missing, and only then is the warning
  // shown.
  const auto isoWarning = [this](bool missing) {
    if (missing && warn) warn(station_->Messages().GetMessageText(kMsgIsoMissing));
  };
  app::TFlashChoiceModel& choice = station.FlashChoice();
  // Handlers that write through `v` change the plain values directly. The others call model
  // methods that can derive further values or refuse the change.
  auto& v = model.Plain();
  // Wraps each connection: while guard_ is set the signal is dropped; otherwise the handler gets
  // the signal's arguments and Edited follows. Every control connected this way therefore
  // refreshes the panel after its change.
  const auto on = [this](auto* widget, auto signal, auto handler) {
    connect(widget, signal, this, [this, handler](auto... args) {
      if (guard_) return;
      handler(args...);
      Edited();
    });
  };

  // Records the new index in the flash choice, then lets FlashTypeListChange apply it against the
  // ports and the image.
  on(flashTypeList, &QComboBox::currentIndexChanged, [this, &choice](int index) {
    choice.SetFlashTypeItemIndex(index);
    settings::FlashTypeListChange(station_->Ports(), station_->Image(), choice);
  });
  on(flashCount, &QSpinBox::valueChanged, [this, &choice](int value) {
    choice.SetFlashCountValue(value);
    settings::FlashCountChange(station_->Ports(), choice);
  });
  // Only the double-channel radio is watched. toggled fires on both check and uncheck, so picking
  // single channel arrives here as false.
  on(doubleChannelBtn, &QRadioButton::toggled, [&choice](bool checked) { choice.CheckChannelButton(checked); });
  on(disAutoSelect, &QCheckBox::toggled, [&v, &choice](bool checked) {
    v.disAutoSelect = checked;
    settings::DisAutoSelectClick(choice, checked);
  });
  on(onlyScan, &QCheckBox::toggled, [&v](bool checked) { v.onlyScan = checked; });
  on(preTest, &QCheckBox::toggled, [&model](bool checked) { model.PreTestClick(checked); });
  // textEdited fires only on user typing, not on setText, so Refresh writing text back cannot loop
  // into these handlers.
  on(replaceBlocks, &QLineEdit::textEdited, [&model](const QString& t) { model.ReplaceBlocksChange(S(t)); });
  on(scanLevel, &QComboBox::currentIndexChanged, [&v](int index) { v.scanLevel = index; });
  on(eccOpen, &QComboBox::currentIndexChanged, [&v](int index) { v.eccOpen = index; });
  on(fromBlock, &QLineEdit::textEdited, [&v](const QString& t) { v.fromBlock = S(t); });
  on(toBlock, &QLineEdit::textEdited, [&v](const QString& t) { v.toBlock = S(t); });
  on(bad, &QRadioButton::toggled, [&v](bool checked) { v.bad = checked; });
  on(vendorCode, &QLineEdit::textEdited, [&model](const QString& t) { model.VendorCodeChange(S(t)); });
  on(productCode, &QLineEdit::textEdited, [&model](const QString& t) { model.ProductCodeChange(S(t)); });
  on(vendorInfo, &QLineEdit::textEdited, [&v](const QString& t) { v.vendorInfo = S(t); });
  on(productInfo, &QLineEdit::textEdited, [&v](const QString& t) { v.productInfo = S(t); });
  on(ledStatus, &QComboBox::currentIndexChanged, [&v](int index) { v.ledStatus = index; });
  on(workLed, &QComboBox::currentIndexChanged, [&v](int index) { v.workLed = index; });
  on(serialNumber, &QLineEdit::textEdited, [&v](const QString& t) { v.serialNumber = S(t); });
  // mode is captured by value, so each radio passes its own 0, 1 or 2.
  for (int mode = 0; mode < 3; ++mode) {
    on(serialModes[static_cast<std::size_t>(mode)], &QRadioButton::clicked, [&model, mode](bool) { model.AutoClick(mode); });
  }
  on(pZoneFixSize, &QLineEdit::textEdited, [&v](const QString& t) { v.pZoneFixSize = S(t); });
  on(pZonePassword, &QLineEdit::textEdited, [&v](const QString& t) { v.pZonePassword = S(t); });
  on(autorSecure, &QCheckBox::toggled, [&v](bool checked) { v.autorSecure = checked; });
  on(loginCount, &QLineEdit::textEdited, [&model](const QString& t) { model.LoginCountChange(S(t)); });

  // The zone bar calls a plain callback rather than a signal, so it checks guard_ itself. Splitter
  // 1 moves the first split; any other number moves the second.
  zoneBar->onDrag = [this, &model](int splitter, int left) {
    if (guard_) return;
    if (splitter == 1) {
      model.Splitter1Moved(left);
    } else {
      model.Splitter2Moved(left);
    }
    Edited();
  };
  // Types line up with the buttons by index: removable, fixed, CD-ROM.
  const std::array<std::uint8_t, 3> zone0Types{settings::kDiskTypeRemovable, settings::kDiskTypeFixed,
                                               settings::kDiskTypeCdRom};
  const std::array<QRadioButton*, 3> zone0Buttons{removeDisk, localDisk, cdromDisk};
  for (std::size_t i = 0; i < 3; ++i) {
    on(zone0Buttons[i], &QRadioButton::clicked,
       [&model, isoWarning, type = zone0Types[i]](bool) { isoWarning(model.RemoveDiskClick(type)); });
  }
  for (int k = 1; k < 3; ++k) {
    on(removeDisks[static_cast<std::size_t>(k)], &QRadioButton::clicked,
       [&model, k](bool) { model.ZoneDiskTypeClick(k, settings::kDiskTypeRemovable); });
    on(localDisks[static_cast<std::size_t>(k)], &QRadioButton::clicked,
       [&model, k](bool) { model.ZoneDiskTypeClick(k, settings::kDiskTypeFixed); });
  }
  // clicked, unlike toggled, fires only on user clicks, so Refresh's setChecked never runs
  // BootableClick. A refusal is shown as a warning, and the Refresh in Edited puts the model's
  // value back.
  on(bootable, &QCheckBox::clicked, [this, &model](bool checked) { ShowRefusal(model.BootableClick(checked)); });
  for (int tag = 0; tag < 3; ++tag) {
    on(bootTypes[static_cast<std::size_t>(tag)], &QRadioButton::clicked,
       [this, &model, tag](bool) { ShowRefusal(model.BootTypeClick(tag)); });
  }
  on(isoFile, &QLineEdit::textEdited, [&model, isoWarning](const QString& t) { isoWarning(model.IsoFileChange(S(t))); });
  // Connected directly rather than through on, so it skips the guard_ check and calls Edited
  // itself, after the dialog closes.
  connect(isoBrowse, &QToolButton::clicked, this, [this, &model, isoWarning] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Iso File"), isoFile->text(),
                                                      QStringLiteral("Iso File (*.iso);;All files (*.*)"));
    // Cancelling the dialog keeps the path there was.
    if (path.isEmpty()) return;
    isoWarning(model.IsoFileChange(S(path)));
    Edited();
  });
  on(zone0FixSize, &QLineEdit::textEdited, [&model](const QString& t) { model.Zone0FixSizeChange(S(t)); });
  on(zone1FixSize, &QLineEdit::textEdited, [&v](const QString& t) { v.zone1FixSize = S(t); });
  // Zone 0's write protect goes through the model, which can refuse it. Zones 1 and 2 write their
  // flags straight into the values.
  for (std::size_t k = 0; k < 3; ++k) {
    on(labels[k], &QLineEdit::textEdited, [&v, k](const QString& t) { v.label[k] = S(t); });
    on(readProtects[k], &QCheckBox::clicked, [&v, k](bool checked) { v.readProtect[k] = checked; });
    if (k == 0) {
      on(writeProtects[0], &QCheckBox::clicked,
         [this, &model](bool checked) { ShowRefusal(model.Zone0WriteProtectClick(checked)); });
    } else {
      on(writeProtects[k], &QCheckBox::clicked, [&v, k](bool checked) { v.writeProtect[k] = checked; });
      on(hides[k], &QCheckBox::clicked, [&v, k](bool checked) { v.hide[k] = checked; });
    }
  }
  on(zone0FilePath, &QLineEdit::textEdited, [&v](const QString& t) { v.zone0FilePath = S(t); });
  on(zone1FilePath, &QLineEdit::textEdited, [&v](const QString& t) { v.zone1FilePath = S(t); });
  // `path` is a member pointer that selects which path field the folder goes into. The dialog
  // opens at the current value, and cancelling leaves the field unchanged.
  const auto folderBrowse = [this, &v](QToolButton* button, const char* title, std::string app::TPanelValues::*path) {
    connect(button, &QToolButton::clicked, this, [this, &v, title, path] {
      const QString folder = QFileDialog::getExistingDirectory(this, QString::fromLatin1(title), Q(v.*path));
      if (folder.isEmpty()) return;
      v.*path = S(folder);
      Edited();
    });
  };
  folderBrowse(zone0FileBrowse, "Zone0 Files Path", &app::TPanelValues::zone0FilePath);
  folderBrowse(zone1FileBrowse, "Zone1 Files Path", &app::TPanelValues::zone1FilePath);

  // editingFinished fires on Enter or when focus leaves, not on each keystroke, so a typed name is
  // applied once.
  connect(settingFile, &QLineEdit::editingFinished, this, [this] {
    if (!guard_) SettingFileChange(settingFile->text());
  });
  // The picked path is split into the file name, which is shown and compared, and its folder,
  // which is passed on. For example, "/a/b/x.dll" gives "x.dll" and "/a/b".
  connect(settingFileBrowse, &QToolButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Setting File"), QString(),
                                                      QStringLiteral("Setting File (*.dll);;All files (*.*)"));
    if (path.isEmpty()) return;
    const std::filesystem::path picked(S(path));
    SettingFileChange(Q(picked.filename().string()), picked.parent_path().string());
  });
  // Edits reach the model only from here on.
  guard_ = false;
}

// The same name as the store's current file does nothing. While any port runs, a warning is shown
// and Refresh puts the current name back in the edit. Otherwise the station switches files and the
// panel redraws.
void SetupPanel::SettingFileChange(const QString& text, const std::string& pickedFolder) {
  if (S(text) == station_->Store().SettingsFileName()) return;
  if (station_->AnyPortRunning()) {
    if (warn) warn("The settings file cannot be switched while ports are running.");
    Refresh();
    return;
  }
  station_->SwitchSettingsFile(S(text), pickedFolder);
  Refresh();
  if (changed_) changed_();
}

// Does nothing before Bind.
void SetupPanel::Refresh() {
  if (model_ == nullptr) return;
  // The earlier guard_ value is restored at the end rather than cleared, so a Refresh inside a
  // guarded phase keeps that phase guarded.
  const bool wasGuarded = guard_;
  guard_ = true;
  std::vector<std::unique_ptr<QSignalBlocker>> blockers;
  // Every child widget's signals stay blocked until `blockers` is destroyed at return, after
  // guard_ has already been restored.
  for (QWidget* widget : findChildren<QWidget*>()) blockers.push_back(std::make_unique<QSignalBlocker>(widget));
  const app::TPanelValues& v = model_->Values();
  const app::TFlashChoiceModel& choice = station_->FlashChoice();

  // The flash list is rebuilt from the choice model on every Refresh, then its index, count and
  // channel are set.
  flashTypeList->clear();
  for (const std::string& name : choice.FlashTypeItems()) flashTypeList->addItem(Q(name));
  flashTypeList->setCurrentIndex(choice.FlashTypeItemIndex());
  flashCount->setValue(choice.FlashCountValue());
  (choice.DoubleChannelChecked() ? doubleChannelBtn : singleChannelBtn)->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{flashTypeList, flashCount, singleChannelBtn, doubleChannelBtn}) {
    w->setEnabled(choice.ControlsEnabled());
  }
  disAutoSelect->setChecked(v.disAutoSelect);

  onlyScan->setChecked(v.onlyScan);
  preTest->setChecked(v.preTest);
  SetText(replaceBlocks, Q(v.replaceBlocks));
  // An index past the list's end clears the selection. For example, v.scanLevel 5 with 3 items
  // shows blank.
  scanLevel->setCurrentIndex(v.scanLevel < scanLevel->count() ? v.scanLevel : -1);
  eccOpen->setCurrentIndex(v.eccOpen < eccOpen->count() ? v.eccOpen : -1);
  SetText(fromBlock, Q(v.fromBlock));
  SetText(toBlock, Q(v.toBlock));
  (v.bad ? bad : good)->setChecked(true);

  SetText(vendorCode, Q(v.vendorCode));
  SetText(productCode, Q(v.productCode));
  SetText(vendorInfo, Q(v.vendorInfo));
  SetText(productInfo, Q(v.productInfo));
  ledStatus->setCurrentIndex(v.ledStatus);
  workLed->setCurrentIndex(v.workLed);
  SetText(serialNumber, Q(v.serialNumber));
  serialNumber->setEnabled(model_->SerialNumberEnabled());
  // A serialMode outside 0..2 leaves the mode radios as they were.
  if (v.serialMode >= 0 && v.serialMode < 3) serialModes[static_cast<std::size_t>(v.serialMode)]->setChecked(true);
  // std::as_const calls Image() through a const reference for this read.
  serialStartValue->setText(QString::number(std::as_const(station_->Image()).Tail().SerialStartValue()));

  SetText(pZoneFixSize, Q(v.pZoneFixSize));
  SetText(pZonePassword, Q(v.pZonePassword));
  autorSecure->setChecked(v.autorSecure);
  SetText(loginCount, Q(v.loginCount));

  const std::optional<std::uint64_t> capacity = Capacity();
  const std::string notUsed = station_->Messages().GetMessageText(kMsgNotUsed);
  std::array<QString, 3> captions;
  for (int k = 0; k < 3; ++k) {
    captions[static_cast<std::size_t>(k)] =
        Q(app::ZoneBarCaption(k, v.percent[static_cast<std::size_t>(k)], capacity, notUsed));
    // Each zone group's enabled state comes from the model.
    zoneGroups[static_cast<std::size_t>(k)]->setEnabled(model_->ZoneGroupEnabled(k));
  }
  zoneBar->Show(model_->Bar(), v.percent, captions);

  (v.diskType[0] == settings::kDiskTypeCdRom   ? cdromDisk
   : v.diskType[0] == settings::kDiskTypeFixed ? localDisk
                                               : removeDisk)
      ->setChecked(true);
  // In zones 1 and 2, any type other than fixed shows as removable.
  for (std::size_t k = 1; k < 3; ++k) {
    (v.diskType[k] == settings::kDiskTypeFixed ? localDisks[k] : removeDisks[k])->setChecked(true);
  }
  bootable->setChecked(v.bootable);
  bootable->setEnabled(model_->BootableEnabled());
  for (std::size_t tag = 0; tag < 3; ++tag) bootTypes[tag]->setEnabled(model_->BootTypeEnabled());
  // Out-of-range boot types leave the boot radios unchanged.
  if (v.bootType >= 0 && v.bootType < 3) bootTypes[static_cast<std::size_t>(v.bootType)]->setChecked(true);
  SetText(isoFile, Q(v.isoFile));
  isoFile->setEnabled(model_->IsoFileEnabled());
  isoBrowse->setEnabled(model_->IsoFileEnabled());
  SetText(zone0FixSize, Q(v.zone0FixSize));
  SetText(zone1FixSize, Q(v.zone1FixSize));
  // Zone 0 has no hide box, so hides are written only for k > 0.
  for (std::size_t k = 0; k < 3; ++k) {
    SetText(labels[k], Q(v.label[k]));
    readProtects[k]->setChecked(v.readProtect[k]);
    writeProtects[k]->setChecked(v.writeProtect[k]);
    if (k > 0) hides[k]->setChecked(v.hide[k]);
  }
  writeProtects[0]->setEnabled(model_->Zone0WriteProtectEnabled());
  SetText(zone0FilePath, Q(v.zone0FilePath));
  SetText(zone1FilePath, Q(v.zone1FilePath));
  // The edit always shows the store's current settings file name, not whatever was typed.
  SetText(settingFile, Q(station_->Store().SettingsFileName()));
  guard_ = wasGuarded;
}

// Joins with "+" the disk-type radio captions of the zones, stopping at the first zone with
// percent 0. Percents {60, 40, 0} with removable then fixed give the RemoveDisk and LocalDisk_1
// captions. When zone 0 has 0 percent, the result is empty.
QString SetupPanel::ZoneTypesText() const {
  if (model_ == nullptr) return {};
  const app::TPanelValues& v = model_->Values();
  QStringList parts;
  for (std::size_t k = 0; k < 3 && v.percent[k] != 0; ++k) {
    if (k == 0 && v.diskType[0] == settings::kDiskTypeCdRom) {
      parts << cdromDisk->text();
    } else {
      // For k = 0, removeDisks and localDisks hold zone 0's own radios, stored when the panel was
      // built.
      parts << (v.diskType[k] == settings::kDiskTypeFixed ? localDisks[k] : removeDisks[k])->text();
    }
  }
  return parts.join(QStringLiteral("+"));
}

}  // namespace viduza::window
