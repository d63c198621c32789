// The settings panel in the window: it shows the image, the operator's edits
// reach the settings file when the panel is left, a value the store cannot
// take keeps the panel open and the file unchanged, the zone bar follows
// the mouse, and the settings file switch is refused while ports run.

#include "window/window_fixture.h"

namespace viduza::window::testing {
namespace {

// Reads the settings file in the fixture's folder as raw bytes, so a test can compare the file
// byte by byte before and after the panel is left.
std::vector<std::uint8_t> SettingsFile(const WindowFixture& f, const char* name = "settings.dll") {
  return viduza::testing::ReadBytes(f.folder / name);
}

// Replaces an edit's whole text by keystrokes: select all, then Delete clears it before typing, so
// the panel's handlers react to each character as they would to the operator's.
void Retype(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

TEST(SetupPanel, ShowsTheImageAndStoresTheEditsWhenLeft) {
  WindowFixture f;
  TMainForm& form = f.Show();
  // Ctrl+S on the progress panel opens the settings panel.
  QTest::keyClick(form.mainPanel, Qt::Key_S, Qt::ControlModifier);
  SetupPanel& panel = *form.setupPanel;
  ASSERT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.vendorCode->text(), QStringLiteral("0x3150"));
  EXPECT_EQ(panel.vendorInfo->text(), QStringLiteral("VIDUZA"));
  EXPECT_EQ(panel.labels[0]->text(), QStringLiteral("VIDUZA"));
  EXPECT_TRUE(panel.removeDisk->isChecked());
  EXPECT_TRUE(panel.zoneGroups[0]->isEnabled());
  EXPECT_FALSE(panel.zoneGroups[1]->isEnabled());
  EXPECT_EQ(panel.settingFile->text(), QStringLiteral("settings.dll"));

  Retype(panel.vendorInfo, QStringLiteral("ACME"));
  Retype(panel.labels[0], QStringLiteral("data"));
  QTest::mouseClick(panel.bootable, Qt::LeftButton);
  EXPECT_FALSE(panel.writeProtects[0]->isEnabled());
  QTest::mouseClick(panel.bootTypes[2], Qt::LeftButton);
  EXPECT_TRUE(panel.localDisk->isChecked());
  // Typing "12" ends as "8": the panel holds ReplaceBlocks to 8 as the digits arrive.
  Retype(panel.replaceBlocks, QStringLiteral("12"));
  EXPECT_EQ(panel.replaceBlocks->text(), QStringLiteral("8"));

  // The snapshot is taken just before leaving, so the diff below holds only what leaving the panel
  // writes; Escape in an edit leaves the panel.
  const auto before = SettingsFile(f);
  QTest::keyClick(panel.vendorInfo, Qt::Key_Escape);
  EXPECT_TRUE(form.mainPanel->isVisible());
  const auto after = SettingsFile(f);
  // The file keeps its size and changes in place, so comparing position by position lists exactly
  // the changed offsets.
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) changed.push_back(i);
  }
  // VendorInfo "ACME    ", zone 0 fixed, label "DATA", bootable HDD, and the
  // tail's ReplaceBlocks "8" with the block range's "0" texts.
  const std::vector<std::size_t> expected{23, 24, 25, 26, 27, 28, 112, 113, 114, 115, 116, 117, 118, 125, 126,
                                          530489 + 805, 530489 + 817, 530489 + 823};
  EXPECT_EQ(changed, expected);
  // VendorInfo is eight bytes padded with spaces: "VIDUZA  " becomes "ACME    ", and the two
  // differ only in the first six positions, which is why 23 to 28 are listed and 29 and 30 are
  // not.
  EXPECT_EQ(std::string(after.begin() + 23, after.begin() + 31), "ACME    ");
  EXPECT_EQ(form.mainPanel->vInfoText->text(), QStringLiteral("ACME"));
  EXPECT_EQ(form.mainPanel->diskTypeText->text(), form.setupPanel->localDisk->text());
}

TEST(SetupPanel, ARefusedValueKeepsThePanelAndTheFile) {
  WindowFixture f;
  TMainForm& form = f.Show();
  // Opens the settings panel by its handler instead of the key.
  form.SetupBtnClick();
  SetupPanel& panel = *form.setupPanel;
  Retype(panel.vendorInfo, QStringLiteral("ACME"));
  // "A.B" is a label the store refuses; leaving then shows a box naming the field, keeps the panel
  // up and writes nothing, not even the valid vendor edit.
  Retype(panel.labels[0], QStringLiteral("A.B"));
  const auto before = SettingsFile(f);
  BoxAnswer ok(QMessageBox::Ok);
  QTest::mouseClick(panel.returnBtn, Qt::LeftButton);
  ASSERT_TRUE(ok.Answered());
  EXPECT_EQ(ok.Text().rfind("VolumLabel_0: ", 0), 0U) << ok.Text();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(SettingsFile(f), before);

  // Once the label is acceptable, the same Return click writes the edits and leaves.
  Retype(panel.labels[0], QStringLiteral("AB"));
  QTest::mouseClick(panel.returnBtn, Qt::LeftButton);
  EXPECT_TRUE(form.mainPanel->isVisible());
  EXPECT_NE(SettingsFile(f), before);
}

TEST(SetupPanel, ZoneBarFollowsTheSplitters) {
  WindowFixture f;
  TMainForm& form = f.Show();
  form.SetupBtnClick();
  SetupPanel& panel = *form.setupPanel;
  ZoneBarWidget* bar = panel.zoneBar;
  // Splitter 1 sits at the bar's right end (zone 0 100 %): drag it to 145.
  const int y = bar->height() / 2;
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(291, y));
  // The move is built by hand so that it carries the held left button while dragging.
  QMouseEvent move(QEvent::MouseMove, QPointF(146, y), bar->mapToGlobal(QPointF(146, y)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(146, y));
  // Dropping at 146 on a bar whose end is near 291 splits it about in half, giving zones 0 and 1
  // fifty percent each; zone 2 keeps 0 and its group stays disabled.
  EXPECT_EQ(form.PanelModel().Values().percent, (std::array<int, 3>{50, 50, 0}));
  EXPECT_TRUE(panel.zoneGroups[1]->isEnabled());
  EXPECT_FALSE(panel.zoneGroups[2]->isEnabled());
  // A fixed size for zone 0 gives it the whole bar again.
  Retype(panel.zone0FixSize, QStringLiteral("64"));
  EXPECT_EQ(form.PanelModel().Values().percent, (std::array<int, 3>{100, 0, 0}));
  EXPECT_FALSE(panel.zoneGroups[1]->isEnabled());
}

TEST(SetupPanel, SettingsFileSwitchIsRefusedWhilePortsRun) {
  WindowFixture f;
  // Realistic timing at speed 1 keeps the job running long enough for the switch to be tried while
  // the port is busy.
  platform::sim::SimTimingOptions slow;
  slow.mode = platform::sim::SimTimingMode::Realistic;
  slow.speedFactor = 1.0;
  TMainForm& form = f.Show();
  f.PlugDisks(1, slow);
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Disk(0)->isEnabled(); }));
  // other.dll is the simulated image with flash type 0 renamed, so a switch that is taken shows in
  // flashTypeList.
  settings::TSettingsImage other = platform::sim::BuildSimSettingsImage();
  other.FlashTypeRecord(0)->SetFlashNameEdit("OTHER");
  viduza::testing::WriteBytes(f.folder / "other.dll",
                              std::vector<std::uint8_t>(other.Bytes().begin(), other.Bytes().end()));
  // Clicking the disk's button starts its port alone.
  QTest::mouseClick(form.mainPanel->Disk(0), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form.Station().PortBusy(0); }));

  form.SetupBtnClick();
  SetupPanel& panel = *form.setupPanel;
  std::vector<std::string> warnings;
  // Warnings are recorded here instead of being shown in a box.
  panel.warn = [&](const std::string& text) { warnings.push_back(text); };
  // The disk's revision chose its settings file as it arrived.
  const std::string current = form.Station().Store().SettingsFileName();
  Retype(panel.settingFile, QStringLiteral("other.dll"));
  QTest::keyClick(panel.settingFile, Qt::Key_Return);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(panel.settingFile->text().toStdString(), current);
  EXPECT_EQ(form.Station().Store().SettingsFileName(), current);

  // Clearing the port's running flag makes its job stop; the switch is tried again once no port
  // runs.
  form.Station().Ports().RecordByPort(0).running.store(0);
  ASSERT_TRUE(WaitFor([&] { return !form.Station().AnyPortRunning(); }));
  Retype(panel.settingFile, QStringLiteral("other.dll"));
  QTest::keyClick(panel.settingFile, Qt::Key_Return);
  // The count stays at 1: this time the switch is taken without a warning.
  EXPECT_EQ(warnings.size(), 1U);
  EXPECT_EQ(form.Station().Store().SettingsFileName(), "other.dll");
  EXPECT_EQ(panel.flashTypeList->itemText(0), QStringLiteral("OTHER"));
}

}  // namespace
}  // namespace viduza::window::testing
