// The administrator pages in the window: a database built through the Code
// Config and Flash Config pages alone, from an empty code store and flash
// type table, comes out byte for byte as the simulated disks' own; showing
// records writes nothing; the list operations keep a bound port and the
// flash choice on their records, a bound port's bar follows a new name and
// a port whose record was deleted is identified again when the pages are
// left; refused texts are named and keys filtered.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/disk/rom_code_seal.h"
#include "platform/sim/disk/sim_settings.h"
#include "settings/flash_config_controls.h"
#include "window/window_fixture.h"

#include <QStyle>
#include <QStyleOptionButton>

namespace viduza::window::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using settings::TSettingsImage;

// Keeps only the table region, from the first code type to the tail, so the comparison below
// ignores the header and the tail of the image.
Bytes Tables(std::span<const std::uint8_t> image) {
  return Bytes(image.begin() + TSettingsImage::kCodeTypeOffset, image.begin() + TSettingsImage::kTailOffset);
}

// Where two images' tables first differ: the entry and the offset in it.
std::string FirstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Walks only the table region; both spans must reach kTailOffset, which the caller makes sure of
  // by asserting the saved size first. Offsets below kFlashTypeOffset fall in a code type. For
  // example, at = kCodeTypeOffset + kCodeTypeSize + 3 gives "code type 1 byte 3".
  for (std::size_t at = TSettingsImage::kCodeTypeOffset; at < TSettingsImage::kTailOffset; ++at) {
    if (a[at] == b[at]) continue;
    if (at < TSettingsImage::kFlashTypeOffset) {
      const std::size_t off = at - TSettingsImage::kCodeTypeOffset;
      return "code type " + std::to_string(off / settings::kCodeTypeSize) + " byte " +
             std::to_string(off % settings::kCodeTypeSize);
    }
    const std::size_t off = at - TSettingsImage::kFlashTypeOffset;
    return "flash type " + std::to_string(off / settings::kFlashTypeSize) + " byte " +
           std::to_string(off % settings::kFlashTypeSize);
  }
  // Reached only when every table byte matches.
  return "none";
}

// Clears the old text with a Delete key press and then types the new text key by key, so the
// edit's handlers run after each keystroke. The SectorPerPage check below relies on this.
void Retype(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// A click on a check box's mark (its caption may end before the box's
// middle).
void ClickMark(QCheckBox* box) {
  // Asks the style where the indicator is drawn and clicks its centre, so the click lands on the
  // box even when the caption is short.
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, mark.center());
}

// Opens the browser panel first, then switches its page stack directly to the wanted page.
void OpenPage(TMainForm& form, QWidget* page) {
  form.BrowserToolClick();
  form.browserPanel->pages->setCurrentWidget(page);
}

// The fixture zeroes the code and flash type tables, so both pages start empty and every table
// byte must come from the clicks below.
TEST(AdminPages, BuildTheSimulatedDisksDatabaseByteForByte) {
  const TSettingsImage reference = platform::sim::BuildSimSettingsImage();
  WindowFixture f(1033, [](TSettingsImage& image) {
    const auto bytes = image.Bytes();
    std::fill(bytes.begin() + TSettingsImage::kCodeTypeOffset, bytes.begin() + TSettingsImage::kTailOffset, 0);
  });
  TMainForm& form = f.Show();

  CodeConfigPage& code = *form.browserPanel->codeConfig;
  OpenPage(form, &code);
  ASSERT_EQ(code.codeTypeList->count(), 0);
  // With no code type selected there is nothing to load into, so Load Code is disabled.
  EXPECT_FALSE(code.loadCode->isEnabled());
  for (std::size_t i = 0; i < settings::CodeTypeListLength(reference); ++i) {
    const settings::TConstCodeType source = *reference.CodeTypeRecord(i);
    SCOPED_TRACE(source.Name());
    // One copy is CodeLength sectors of 512 bytes, and the file holds CodeCount copies. For
    // example, CodeLength 16 and CodeCount 2 give 8192 bytes per copy and 16384 in the file.
    const std::size_t copyBytes = source.CodeLength() * 512U;
    const std::span<const std::uint8_t> saved = source.Code().first(copyBytes * source.CodeCount());
    const std::filesystem::path file = f.folder / (source.Name() + ".img");
    viduza::testing::WriteBytes(file, Bytes(saved.begin(), saved.end()));
    // Whether the type is NOR is read from the reference code itself, by checking the seal on its
    // first copy.
    const bool nor = platform::sim::CodeSealHolds(saved.first(copyBytes), platform::sim::NorSealWords(source.CodeLength()));

    QTest::mouseClick(code.addCodeType, Qt::LeftButton);
    Retype(code.codeLength, QString::number(source.CodeLength()));
    Retype(code.codeCount, QString::number(source.CodeCount()));
    // A click toggles the box, so it is clicked only when its state differs from the wanted one.
    if (code.norFlash->isChecked() != nor) ClickMark(code.norFlash);
    ASSERT_EQ(code.norFlash->isChecked(), nor);
    // Replaces the file dialog so Load Code picks the file just written.
    code.chooseCodeFile = [file] { return QString::fromStdString(file.string()); };
    QTest::mouseClick(code.loadCode, Qt::LeftButton);
    EXPECT_EQ(code.message->text(), QString());
    EXPECT_EQ(code.codeTypeList->currentItem()->text().toStdString(), source.Name());
  }
  // Once every reference code type has been added, the Add button is expected to be disabled.
  EXPECT_FALSE(code.addCodeType->isEnabled());
  // The view shows the selected code up to the last copy's last line.
  const settings::TConstCodeType last = *reference.CodeTypeRecord(settings::CodeTypeListLength(reference) - 1);
  // The view labels each 16-byte line with its offset as five uppercase hex digits and a space.
  // For example, with CodeCount 2 and CodeLength 16, the last line starts at 16384 - 16 = 0x3FF0,
  // shown as "03FF0 ". The next check makes sure no line starts at the end offset.
  const QString lastLine = QStringLiteral("%1 ").arg(last.CodeCount() * last.CodeLength() * 512 - 16, 5, 16, QChar('0')).toUpper();
  EXPECT_TRUE(code.codeView->toPlainText().contains(lastLine)) << lastLine.toStdString();
  EXPECT_FALSE(code.codeView->toPlainText().contains(
      QStringLiteral("%1 ").arg(last.CodeCount() * last.CodeLength() * 512, 5, 16, QChar('0')).toUpper()));

  FlashConfigPage& flash = *form.browserPanel->flashConfig;
  OpenPage(form, &flash);
  for (std::size_t i = 0; i < settings::FlashTypeListLength(reference); ++i) {
    const settings::TConstFlashType source = *reference.FlashTypeRecord(i);
    SCOPED_TRACE(source.FlashNameEdit());
    // Each Add appends a row and selects it, so the row number must equal the reference index.
    QTest::mouseClick(flash.addFlash, Qt::LeftButton);
    ASSERT_EQ(flash.flashNameList->currentRow(), static_cast<int>(i));
    for (const settings::FlashControl& control : settings::FlashControls()) {
      const QString text = QString::fromStdString(settings::ControlText(control, source));
      // Each control gets the text that the reference record gives it. Jump bits are set directly,
      // line edits are retyped only when they differ, check boxes are clicked only when they
      // differ, and lists take the text as an item index.
      if (control.jumpBit) {
        flash.JumpBit(control.name)->setCheckState(text == QStringLiteral("1") ? Qt::Checked : Qt::Unchecked);
      } else if (QLineEdit* edit = flash.Edit(control.name)) {
        if (edit->text() != text) Retype(edit, text);
      } else if (QCheckBox* check = flash.Check(control.name)) {
        if (check->isChecked() != (text == QStringLiteral("1"))) ClickMark(check);
        ASSERT_EQ(check->isChecked(), text == QStringLiteral("1")) << control.name;
      } else if (QComboBox* list = flash.List(control.name)) {
        list->setCurrentIndex(text.toInt());
      }
      // An empty message means the page accepted the value.
      ASSERT_EQ(flash.message->text(), QString()) << control.name;
    }
  }

  // Closing the browser and pressing Escape on the setup panel should bring back the main panel.
  // By then settings.dll is expected to hold the edited image.
  QTest::mouseClick(form.browserPanel->CloseButton(), Qt::LeftButton);
  QTest::keyClick(form.setupPanel, Qt::Key_Escape);
  ASSERT_TRUE(form.mainPanel->isVisible());
  const Bytes saved = viduza::testing::ReadBytes(f.folder / "settings.dll");
  ASSERT_EQ(saved.size(), TSettingsImage::kSize);
  // Only the tables are compared; on a mismatch the message names the first differing entry and
  // byte.
  EXPECT_TRUE(Tables(saved) == Tables(reference.Bytes())) << FirstDifference(saved, reference.Bytes());
}

TEST(AdminPages, ShowingRecordsWritesNothing) {
  // Records whose RsvBlks, CacheStatus and ProgStatus disagree with the
  // RsvBlks rule, as the simulated disks' flash types do.
  WindowFixture f;
  TMainForm& form = f.Show();
  FlashConfigPage& flash = *form.browserPanel->flashConfig;
  // Snapshot of the whole image; selecting rows must leave every byte of it unchanged.
  const Bytes before(form.Station().Image().Bytes().begin(), form.Station().Image().Bytes().end());
  OpenPage(form, &flash);
  ASSERT_GT(flash.flashNameList->count(), 3);
  for (int row = 0; row < flash.flashNameList->count(); ++row) {
    // Each row is selected twice, by a mouse click and by setCurrentRow, and the name edit must
    // follow the selection both times.
    QTest::mouseClick(flash.flashNameList->viewport(), Qt::LeftButton, {},
                      flash.flashNameList->visualItemRect(flash.flashNameList->item(row)).center());
    flash.flashNameList->setCurrentRow(row);
    EXPECT_EQ(flash.Edit("FlashNameEdit")->text(), flash.flashNameList->item(row)->text());
  }
  // The last record's stored values are shown as they are, even though they break the RsvBlks
  // rule.
  EXPECT_EQ(flash.Edit("CacheStatus")->text(), QStringLiteral("40"));
  EXPECT_EQ(flash.Edit("RsvBlks")->text(), QStringLiteral("0"));
  OpenPage(form, form.browserPanel->codeConfig);
  for (int row = 0; row < form.browserPanel->codeConfig->codeTypeList->count(); ++row) {
    form.browserPanel->codeConfig->codeTypeList->setCurrentRow(row);
  }
  EXPECT_EQ(Bytes(form.Station().Image().Bytes().begin(), form.Station().Image().Bytes().end()), before);
}

TEST(AdminPages, ListOperationsKeepTheBoundPortAndTheFlashChoiceOnTheirRecords) {
  WindowFixture f;
  TMainForm& form = f.Show();
  f.PlugDisks(3);
  ASSERT_TRUE(WaitFor([&] { return form.mainPanel->Disk(2)->isEnabled(); }));
  app::TStation& station = form.Station();
  const int port = 2;
  const int bound = station.Ports().RecordByPort(port).flashTypeIndex;
  // A bound index of 2 or more keeps the port's record in the list after row 0 is deleted and the
  // record is moved up. For example, with bound 3, the delete gives 2 and the move up gives 1.
  ASSERT_GE(bound, 2);
  const std::string boundName = settings::FlashTypeNames(station.Image())[static_cast<std::size_t>(bound)];
  // The flash choice points at item 1; after row 0 is deleted it must follow its item to index 0.
  station.FlashChoice().SetFlashTypeItemIndex(1);
  const std::string chosenName = station.FlashChoice().FlashTypeItems()[1];
  const auto boundNow = [&] {
    const int index = station.Ports().RecordByPort(port).flashTypeIndex;
    return settings::FlashTypeNames(station.Image())[static_cast<std::size_t>(index)];
  };

  FlashConfigPage& flash = *form.browserPanel->flashConfig;
  OpenPage(form, &flash);
  flash.flashNameList->setCurrentRow(0);
  {
    BoxAnswer ok(QMessageBox::Ok);
    QTest::mouseClick(flash.delFlash, Qt::LeftButton);
    ASSERT_TRUE(ok.Answered());
    EXPECT_EQ(ok.Text(), "Delete selected flash type?");
  }
  // Deleting a row above the bound record shifts the port's index down by one, and the name it
  // points at stays the same.
  EXPECT_EQ(station.Ports().RecordByPort(port).flashTypeIndex, bound - 1);
  EXPECT_EQ(boundNow(), boundName);
  EXPECT_EQ(station.FlashChoice().FlashTypeItemIndex(), 0);
  EXPECT_EQ(station.FlashChoice().FlashTypeItems()[0], chosenName);

  flash.flashNameList->setCurrentRow(bound - 1);
  QTest::mouseClick(flash.moveUp, Qt::LeftButton);
  EXPECT_EQ(station.Ports().RecordByPort(port).flashTypeIndex, bound - 2);
  EXPECT_EQ(boundNow(), boundName);
  EXPECT_EQ(flash.flashNameList->currentRow(), bound - 2);

  // Copy carries the record itself: deleting the row it came from first
  // does not change what is pasted.
  const Bytes copied(station.Image().FlashTypeRecord(static_cast<std::size_t>(bound - 2))->Bytes().begin(),
                     station.Image().FlashTypeRecord(static_cast<std::size_t>(bound - 2))->Bytes().end());
  // Copy keeps the record's bytes. The next delete removes the bound record itself, so the port
  // loses its index (-1) and its bar asks for a new identification.
  flash.CopyClick();
  EXPECT_TRUE(flash.pasteAction->isEnabled());
  {
    BoxAnswer ok(QMessageBox::Ok);
    QTest::mouseClick(flash.delFlash, Qt::LeftButton);
  }
  EXPECT_EQ(station.Ports().RecordByPort(port).flashTypeIndex, -1);
  const QString identifyAgain = QStringLiteral("Flash type edited: the disk will be identified again");
  EXPECT_TRUE(WaitFor([&] { return form.mainPanel->Bar(port)->Text() == identifyAgain; }))
      << form.mainPanel->Bar(port)->Text().toStdString();
  flash.flashNameList->setCurrentRow(flash.flashNameList->count() - 1);
  // Paste goes after the selected last row; the pasted bytes must equal the copied ones, whatever
  // was deleted in between.
  flash.PasteClick();
  const int last = flash.flashNameList->count() - 1;
  const auto pasted = station.Image().FlashTypeRecord(static_cast<std::size_t>(last))->Bytes();
  EXPECT_EQ(Bytes(pasted.begin(), pasted.end()), copied);
  EXPECT_EQ(flash.flashNameList->currentItem()->text().toStdString(), boundName);
  EXPECT_EQ(form.mainPanel->Bar(port)->Text(), identifyAgain);

  // Leaving the pages identifies the disk again: it finds its record in its
  // new place. A new name typed on the page then reaches its bar.
  const auto barShows = [&](const std::string& name) {
    return WaitFor([&] {
      return form.mainPanel->Bar(port)->Text().contains(QString::fromStdString("Type = " + name + "  FlashID"));
    });
  };
  // Leaving the pages identifies the disk again, and it now finds its record at the last row.
  QTest::mouseClick(form.browserPanel->CloseButton(), Qt::LeftButton);
  EXPECT_EQ(station.Ports().RecordByPort(port).flashTypeIndex, last);
  EXPECT_TRUE(barShows(boundName)) << form.mainPanel->Bar(port)->Text().toStdString();
  OpenPage(form, &flash);
  flash.flashNameList->setCurrentRow(last);
  // A rename on the page must reach the bar of a port bound to that record, and the binding must
  // not change.
  Retype(flash.Edit("FlashNameEdit"), QStringLiteral("renamed part"));
  EXPECT_TRUE(barShows("renamed part")) << form.mainPanel->Bar(port)->Text().toStdString();
  EXPECT_EQ(station.Ports().RecordByPort(port).flashTypeIndex, last);
}

TEST(AdminPages, RefusedTextsAreNamedAndHexEditsTakeOnlyHexDigits) {
  WindowFixture f;
  TMainForm& form = f.Show();
  FlashConfigPage& flash = *form.browserPanel->flashConfig;
  OpenPage(form, &flash);
  flash.flashNameList->setCurrentRow(0);
  // The record reads the image live, so the checks below see each stored edit.
  const auto record = *form.Station().Image().FlashTypeRecord(0);

  // The x and g keystrokes are filtered out, leaving "12", which is stored as hex 0x12.
  Retype(flash.Edit("Cache"), QStringLiteral("1xg2"));
  EXPECT_EQ(flash.Edit("Cache")->text(), QStringLiteral("12"));
  EXPECT_EQ(record.Cache(), 0x12);

  const std::uint8_t sectors = record.SectorPerPage();
  // The keystrokes give 3, then 30, then 300. The third value is out of range, so 30 stays stored
  // and the message names the field and the refused text.
  Retype(flash.Edit("SectorPerPage"), QStringLiteral("300"));
  EXPECT_EQ(record.SectorPerPage(), 30);  // "30" was taken before the third digit
  EXPECT_TRUE(flash.message->text().startsWith(QStringLiteral("SectorPerPage: '300' is outside 0..255")))
      << flash.message->text().toStdString();
  // Typing back a valid value clears the message.
  Retype(flash.Edit("SectorPerPage"), QString::number(sectors));
  EXPECT_EQ(flash.message->text(), QString());

  // A list choice stores its item's index.
  QComboBox* codeType = flash.List("CodeType");
  const int stored = codeType->currentIndex();
  // The list stores its item's index, so choosing the last item stores count - 1.
  codeType->setCurrentIndex(codeType->count() - 1);
  EXPECT_EQ(record.CodeType(), codeType->count() - 1);
  codeType->setCurrentIndex(stored);

  CodeConfigPage& code = *form.browserPanel->codeConfig;
  OpenPage(form, &code);
  code.codeTypeList->setCurrentRow(1);
  // CodeCount is refused outside 1..8, and the record keeps its old value of 1.
  Retype(code.codeCount, QStringLiteral("9"));
  EXPECT_TRUE(code.message->text().contains(QStringLiteral("CodeCount: 9 is outside 1..8")));
  EXPECT_EQ(form.Station().Image().CodeTypeRecord(1)->CodeCount(), 1);
  // The chooser returns a path with no file behind it, and Load Code must report it in the
  // message.
  code.chooseCodeFile = [&] { return QString::fromStdString((f.folder / "missing.img").string()); };
  QTest::mouseClick(code.loadCode, Qt::LeftButton);
  EXPECT_TRUE(code.message->text().contains(QStringLiteral("no such file"))) << code.message->text().toStdString();
}

}  // namespace
}  // namespace viduza::window::testing
