// The window on the simulated host: rows enable as disks arrive, Space
// starts all and every row ends with its final text and colour, Ctrl+C
// stops all with the cancel text, a Disk button stops and restarts its
// port, Exit asks first and the close stops the workers.

#include "window/window_fixture.h"

namespace viduza::window::testing {
namespace {

using platform::sim::SimTimingMode;
using platform::sim::SimTimingOptions;

const QColor kBlue(0x00, 0x00, 0xE0);
const QColor kPurple(0x80, 0x00, 0x80);

SimTimingOptions Slow() {
  SimTimingOptions timing;
  timing.mode = SimTimingMode::Realistic;
  timing.speedFactor = 1.0;
  return timing;
}

bool Running(TMainForm& form, int port) { return form.Station().PortBusy(port); }
// The port's job has set its running flag (a Disk click then asks to stop).
bool Producing(TMainForm& form, int port) { return form.Station().Ports().RecordByPort(port).running.load() != 0; }

TEST(MainWindow, EighteenDisksArriveAndSpaceProducesThemAll) {
  WindowFixture f;
  TMainForm& form = f.Show();
  for (int port = 0; port < 18; ++port) EXPECT_FALSE(form.mainPanel->Disk(port)->isEnabled());
  f.PlugDisks(18);
  ASSERT_TRUE(WaitFor([&] {
    for (int port = 0; port < 18; ++port) {
      if (!form.mainPanel->Disk(port)->isEnabled()) return false;
    }
    return true;
  }));
  for (int port = 0; port < 18; ++port) {
    EXPECT_EQ(form.mainPanel->Disk(port)->text().size(), 1) << port;
    EXPECT_TRUE(form.mainPanel->Bar(port)->Text().contains(QStringLiteral("Type"))) << port;
  }
  EXPECT_FALSE(form.mainPanel->stopAll->isEnabled());

  QTest::keyClick(form.mainPanel, Qt::Key_Space);
  EXPECT_TRUE(form.mainPanel->stopAll->isEnabled() || form.Station().AnyPortRunning());
  ASSERT_TRUE(WaitFor([&] { return !form.Station().AnyPortRunning(); }, 180));
  // The bridge draws the workers' last updates a moment after they end.
  WaitFor([&] {
    for (int port = 0; port < 18; ++port) {
      if (!form.mainPanel->Bar(port)->Text().startsWith(QStringLiteral("Finished"))) return false;
    }
    return true;
  }, 5);
  for (int port = 0; port < 18; ++port) {
    SCOPED_TRACE(port);
    const PortBar* bar = form.mainPanel->Bar(port);
    EXPECT_TRUE(bar->Text().startsWith(QStringLiteral("Finished. Total blocks "))) << bar->Text().toStdString();
    EXPECT_EQ(bar->TextColour(), kBlue);
    EXPECT_EQ(form.Station().LastResult(port)->code, 0U);
  }
  // Every job's node went into the Bad Block View.
  EXPECT_EQ(form.browserPanel->badBlockView->badBlkView->topLevelItemCount(), 18);
  // The bridge drew the busy ports with fewer events than they made updates.
  EXPECT_GT(form.Bridge().Flushes(), 0U);
  EXPECT_LT(form.Bridge().Flushes() * 2, form.Bridge().Updates());
}

TEST(MainWindow, CtrlCAsksAndStopsAllWithTheCancelText) {
  WindowFixture f;
  TMainForm& form = f.Show();
  f.PlugDisks(3, Slow());
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Disk(2)->isEnabled(); }));
  QTest::keyClick(form.mainPanel, Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return Running(form, 0) && Running(form, 1) && Running(form, 2); }));
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->stopAll->isEnabled(); }));

  BoxAnswer cancel(QMessageBox::Cancel);
  QTest::keyClick(form.mainPanel, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(cancel.Answered());
  EXPECT_EQ(cancel.Text(), "Stop all?");
  EXPECT_TRUE(Running(form, 0));

  // Stop All is disabled whatever the answer; the button comes back with
  // the next start, so ask through the station's handler again.
  ASSERT_TRUE(WaitFor([&] { return !form.mainPanel->stopAll->isEnabled(); }));
  BoxAnswer ok(QMessageBox::Ok);
  form.Station().StopAllClick();
  ASSERT_TRUE(ok.Answered());
  ASSERT_TRUE(WaitFor([&] { return !form.Station().AnyPortRunning(); }));
  WaitFor([&] {
    for (int port = 0; port < 3; ++port) {
      if (form.mainPanel->Bar(port)->Text() != QStringLiteral("Cancel")) return false;
    }
    return true;
  }, 5);
  for (int port = 0; port < 3; ++port) {
    EXPECT_EQ(form.mainPanel->Bar(port)->Text(), QStringLiteral("Cancel")) << port;
    EXPECT_EQ(form.mainPanel->Bar(port)->TextColour(), kPurple) << port;
  }
}

TEST(MainWindow, DiskButtonStopsAndRestartsItsPort) {
  WindowFixture f;
  TMainForm& form = f.Show();
  f.PlugDisks(2, Slow());
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Disk(1)->isEnabled(); }));
  QTest::mouseClick(form.mainPanel->Disk(0), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Producing(form, 0); }));
  EXPECT_FALSE(Running(form, 1));

  BoxAnswer ok(QMessageBox::Ok);
  QTest::mouseClick(form.mainPanel->Disk(0), Qt::LeftButton);
  ASSERT_TRUE(ok.Answered());
  EXPECT_EQ(ok.Text(), "Stop it?");
  ASSERT_TRUE(WaitFor([&] { return !Running(form, 0); }));
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Bar(0)->Text() == QStringLiteral("Cancel"); }, 5));

  QTest::mouseClick(form.mainPanel->Disk(0), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Running(form, 0); }));
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Bar(0)->Text() != QStringLiteral("Cancel"); }, 5));
}

TEST(MainWindow, ExitAsksAndTheCloseStopsRunningPorts) {
  WindowFixture f;
  TMainForm& form = f.Show();
  f.PlugDisks(2, Slow());
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Disk(1)->isEnabled(); }));
  QTest::keyClick(form.mainPanel, Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return Running(form, 0) && Running(form, 1); }));

  BoxAnswer cancel(QMessageBox::Cancel);
  QTest::keyClick(form.mainPanel, Qt::Key_Escape);
  ASSERT_TRUE(cancel.Answered());
  EXPECT_EQ(cancel.Text(), "Exit VIDuza?");
  EXPECT_EQ(cancel.Title(), "Information");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(Running(form, 0));

  BoxAnswer ok(QMessageBox::Ok);
  QTest::mouseClick(form.mainPanel->exitBtn, Qt::LeftButton);
  ASSERT_TRUE(ok.Answered());
  // The window stays up and drawing while the workers end.
  ASSERT_TRUE(WaitFor([&] { return form.ShutDownDone(); }));
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Station().AnyPortRunning());
  EXPECT_EQ(form.DialogCloser().Running(), false);
  EXPECT_EQ(form.mainPanel->Bar(0)->Text(), QStringLiteral("Cancel"));
}

TEST(MainWindow, BrowserToolIsToggledByCtrlAltOnReturn) {
  WindowFixture f;
  TMainForm& form = f.Show();
  QTest::keyClick(form.mainPanel, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(form.setupPanel->isVisible());
  EXPECT_FALSE(form.setupPanel->browserTool->isEnabled());
  QTest::mousePress(form.setupPanel->returnBtn, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(form.setupPanel->browserTool->isEnabled());
  QTest::mouseRelease(form.setupPanel->returnBtn, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier);
  // The click still returns to the progress panel.
  EXPECT_TRUE(form.mainPanel->isVisible());
  QTest::keyClick(form.mainPanel, Qt::Key_S, Qt::ControlModifier);
  QTest::mouseClick(form.setupPanel->browserTool, Qt::LeftButton);
  EXPECT_TRUE(form.browserPanel->isVisible());
  EXPECT_EQ(form.browserPanel->pages->count(), 3);
  QTest::mouseClick(form.browserPanel->CloseButton(), Qt::LeftButton);
  EXPECT_TRUE(form.setupPanel->isVisible());
  // Esc on the settings panel stores and returns.
  QTest::keyClick(form.setupPanel, Qt::Key_Escape);
  EXPECT_TRUE(form.mainPanel->isVisible());
}

}  // namespace
}  // namespace viduza::window::testing
