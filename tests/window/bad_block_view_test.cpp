// The Bad Block View page of the window on the simulated host: the tree's
// look (black, white text, nodes open as lines come), the check boxes that
// exclude each other and name ReviewBadBlk's job, MinByte kept at least 1,
// ReviewBadBlk running the chosen job on the idle ports with its lines and
// colours, SaveToFile (nothing with an empty tree, the file as the tree
// reads, a failed save shown) and ClearBuffer.

#include <QLineEdit>

#include "diagnostics/bad_block_tree.h"
#include "window/window_fixture.h"

namespace viduza::window::testing {
namespace {

BadBlockViewPage& Page(TMainForm& form) { return *form.browserPanel->badBlockView; }

// Plugs one disk of `model` (its ECC correcting `eccBits` bits) and waits
// until its row is ready.
void PlugOne(WindowFixture& f, TMainForm& form, const std::string& model, std::uint8_t eccBits = 8) {
  platform::sim::SimDiskModel m = platform::sim::FindSimDiskModel(model).value();
  m.eccCorrectableBits = eccBits;
  f.disks.push_back(std::make_shared<platform::sim::SimDisk>(m));
  f.host->Plug(0, f.disks.back());
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Disk(0)->isEnabled(); }));
}

TEST(BadBlockViewWindow, BoxesExcludeEachOtherAndTheJobsOptionsFollowThePanel) {
  WindowFixture f;
  TMainForm& form = f.Show();
  BadBlockViewPage& page = Page(form);
  const auto options = [&] { return form.Station().Options().Get(); };

  page.eccTest->click();
  EXPECT_TRUE(page.eccTest->isChecked());
  EXPECT_EQ(page.reviewBadBlk->text(), QStringLiteral("Ecc Test"));
  page.bootLoadTest->click();
  EXPECT_FALSE(page.eccTest->isChecked());
  EXPECT_EQ(page.reviewBadBlk->text(), QStringLiteral("BootLoader Test"));
  EXPECT_TRUE(options().bootLoadTest);
  // ListWhileFormating unchecks the tests and leaves the caption.
  page.listWhileFormating->click();
  EXPECT_FALSE(page.bootLoadTest->isChecked());
  EXPECT_EQ(page.reviewBadBlk->text(), QStringLiteral("BootLoader Test"));
  EXPECT_TRUE(options().listWhileFormating);
  EXPECT_FALSE(options().bootLoadTest);

  // MinByte 0 or empty becomes 1; the edits reach the options.
  page.minByte->selectAll();
  QTest::keyClicks(page.minByte, QStringLiteral("0"));
  EXPECT_EQ(page.minByte->text(), QStringLiteral("1"));
  page.maxByte->selectAll();
  QTest::keyClicks(page.maxByte, QStringLiteral("9"));
  EXPECT_EQ(options().minByte, "1");
  EXPECT_EQ(options().maxByte, "9");
  // Leaving the settings panel pushes its options and leaves these.
  form.mainPanel->setupBtn->click();
  form.setupPanel->returnBtn->click();
  ASSERT_EQ(form.mainPanel->isVisible(), true);
  EXPECT_EQ(options().maxByte, "9");
  EXPECT_TRUE(options().listWhileFormating);
}

TEST(BadBlockViewWindow, ReviewRunsTheChosenJobIntoABlackTreeThatSavesAndClears) {
  WindowFixture f;
  TMainForm& form = f.Show();
  BadBlockViewPage& page = Page(form);
  PlugOne(f, form, "and-32m", 2);

  // The tree is black with white text.
  page.resize(600, 400);
  const QImage picture = page.badBlkView->grab().toImage();
  EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::black));

  // Nothing to save yet: no dialog.
  int asked = 0;
  const auto file = f.folder / "tree";
  page.askSaveFileName = [&] {
    ++asked;
    return QString::fromStdString(file.string());
  };
  page.saveToFile->click();
  EXPECT_EQ(asked, 0);

  // The ECC test with bytes 1 to 1 on a disk whose ECC corrects 2 bits.
  page.eccTest->click();
  page.maxByte->setText(QStringLiteral("1"));
  page.reviewBadBlk->click();
  ASSERT_TRUE(WaitFor([&] { return form.Station().LastResult(0).has_value(); }, 120));
  ASSERT_TRUE(WaitFor(
      [&] { return page.badBlkView->topLevelItemCount() == 1 && page.badBlkView->topLevelItem(0)->childCount() == 2; },
      5));
  const QTreeWidgetItem* node = page.badBlkView->topLevelItem(0);
  EXPECT_TRUE(node->isExpanded());
  EXPECT_TRUE(node->text(0).startsWith(QStringLiteral("D->测试次数：02 Block "))) << node->text(0).toStdString();
  EXPECT_EQ(node->foreground(0).color(), QColor(Qt::white));
  EXPECT_TRUE(node->child(1)->text(0).startsWith(QStringLiteral("修改数据后带ECC物理读 Block ")));
  EXPECT_EQ(node->child(1)->foreground(0).color(), QColor(Qt::white));

  // Saved with the .txt ending, a tab per level and CR LF, in UTF-8.
  page.saveToFile->click();
  EXPECT_EQ(asked, 1);
  const std::string saved = viduza::testing::ReadText(f.folder / "tree.txt");
  EXPECT_EQ(saved, node->text(0).toStdString() + "\r\n\t" + node->child(0)->text(0).toStdString() + "\r\n\t" +
                       node->child(1)->text(0).toStdString() + "\r\n");

  // A save that cannot be made is shown.
  std::string shown;
  page.showSaveError = [&](const std::string& text) { shown = text; };
  page.askSaveFileName = [&] { return QString::fromStdString((f.folder / "no-folder" / "tree.txt").string()); };
  page.saveToFile->click();
  EXPECT_FALSE(shown.empty());

  page.clearBuffer->click();
  EXPECT_EQ(page.badBlkView->topLevelItemCount(), 0);

  // With no box checked, the listing: the disk was produced by the test.
  page.eccTest->click();
  EXPECT_EQ(page.reviewBadBlk->text(), QStringLiteral("Review BadBlk"));
  page.reviewBadBlk->click();
  ASSERT_TRUE(WaitFor([&] { return form.Station().LastResult(0).has_value(); }, 60));
  ASSERT_TRUE(WaitFor(
      [&] { return page.badBlkView->topLevelItemCount() == 1 && page.badBlkView->topLevelItem(0)->childCount() > 0; },
      5));
  const QTreeWidgetItem* listed = page.badBlkView->topLevelItem(0);
  EXPECT_EQ(listed->child(listed->childCount() - 1)->text(0), QStringLiteral("Total Bad Blocks: 0"));
}

}  // namespace
}  // namespace viduza::window::testing
