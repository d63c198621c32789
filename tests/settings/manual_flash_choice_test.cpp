// The flash choice made by hand: what an arriving disk takes from the
// panel, the panel's handlers and whether a port can be produced.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "ports/port_table.h"
#include "production/recording_port_view.h"
#include "settings/flash_choice_fakes.h"
#include "settings/manual_flash_choice.h"
#include "settings/settings_image.h"

namespace viduza::settings {
namespace {

using production::testing::RecordingPortView;
using testing::FakeFlashChoicePanel;

// Gives a fixed LCID of 1033 and empty error texts, enough for the MessageCatalogue below to be
// built without the platform.
class NoSystemText final : public platform::ISystemText {
 public:
  std::uint32_t UserDefaultLcid() const override { return 1033; }
  std::string SystemErrorText(std::uint32_t) const override { return {}; }
};

constexpr int kPlain = 0;       // list item of a plain type
constexpr int kDoubleDie = 1;   // list item of a DoubleDie type
// Port 4 is marked running in the fixture, so every handler must leave it alone.
constexpr int kRunning = 4;     // a port whose run is active
// 3 differs from the counts the handlers write (2 and 6), so an untouched port shows up at once.
constexpr std::uint8_t kOthers = 3;  // chip count every other port starts with

class ManualChoiceTest : public ::testing::Test {
 protected:
  // Only the first two flash type records get names, so FlashTypeNames lists exactly two and the
  // panel offers items 0 and 1.
  ManualChoiceTest() {
    const char* names[] = {"Plain", "Two dies"};
    for (std::size_t i = 0; i < 2; ++i) {
      // The setters must reach the image's bytes, because the status texts below expect "Plain"
      // and "Two dies".
      TFlashType type = *image->FlashTypeRecord(i);
      type.SetFlashNameEdit(names[i]);
      type.SetDoubleDie(i == kDoubleDie);
    }
    panel.items = FlashTypeNames(*image);
    // kPortSlotCount covers every slot, including 18..23 beyond kUsedPortCount, which the tests
    // then check stay at 3.
    for (int port = 0; port < ports::kPortSlotCount; ++port) ports->RecordByPort(port).flashCount = kOthers;
    ports->RecordByPort(kRunning).running = 1;
    // 7 is an index no handler writes, so any assignment to the running port would show.
    ports->RecordByPort(kRunning).flashTypeIndex = 7;
  }

  ports::TPortRecord& Record(int port) { return ports->RecordByPort(port); }

  // Runs the arrival handler for one port with the fixture's panel, catalogue and view.
  void Arrive(int port) { AssignManualFlashChoice(*ports, port, *image, panel, messages, view); }

  // Chip counts of ports 0..17.
  std::vector<int> Counts() {
    std::vector<int> counts;
    for (int port = 0; port < ports::kUsedPortCount; ++port) counts.push_back(Record(port).flashCount);
    return counts;
  }

  std::unique_ptr<ports::TPortTable> ports = std::make_unique<ports::TPortTable>();
  std::unique_ptr<TSettingsImage> image = std::make_unique<TSettingsImage>();
  FakeFlashChoicePanel panel;
  RecordingPortView view;
  NoSystemText systemText;
  // Refers to systemText, which is declared earlier and so is constructed first; swapping the two
  // members would hand the catalogue an unbuilt object.
  app::MessageCatalogue messages{1033, systemText};
};

// Worked rules: two channels double only the shown pcs (3 becomes 6) and not the stored count; a
// double-die type with FlashCount 1 raises the count to 2 for the port, the panel and every idle
// port; with FlashCount already 2 it stays 2, not 4.
TEST_F(ManualChoiceTest, ArrivalTakesThePanelsChoice) {
  struct Case {
    const char* what;
    int item;
    int flashCount;
    bool doubleChannel;
    int chips;          // the arriving port's count
    int panelCount;     // FlashCount afterwards
    int othersAfter;    // every other idle port's count afterwards
    std::uint8_t dieDoubled;
    std::string text;
  } cases[] = {
      {"plain type", kPlain, 3, false, 3, 3, kOthers, 0, "pcs = 3  Type = Plain "},
      {"plain type, two channels shown doubled", kPlain, 3, true, 3, 3, kOthers, 0, "pcs = 6  Type = Plain "},
      {"two dies: FlashCount becomes 2 and the idle ports follow", kDoubleDie, 1, false, 2, 2, 2, 1,
       "pcs = 2  Type = Two dies "},
      {"two dies with FlashCount 2 already: counted once, not doubled again", kDoubleDie, 2, false, 2, 2, kOthers, 1,
       "pcs = 2  Type = Two dies "},
      {"nothing selected", -1, 1, false, 1, 1, kOthers, 0, "pcs = 1  Type =  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, since the double-die case changes every idle port.
    for (int port = 0; port < ports::kUsedPortCount; ++port) Record(port).flashCount = kOthers;
    // The plain cases then show that arrival clears dieDoubled back to 0.
    Record(2).dieDoubled = 1;  // left by the previous disk
    panel.itemIndex = c.item;
    panel.flashCount = c.flashCount;
    panel.doubleChecked = c.doubleChannel;
    // Cleared so each case sees only the two events of its own arrival.
    view.events.clear();

    Arrive(2);

    EXPECT_EQ(Record(2).flashTypeIndex, c.item);
    EXPECT_EQ(Record(2).flashCount, c.chips);
    EXPECT_EQ(Record(2).dieDoubled, c.dieDoubled);
    EXPECT_EQ(std::string(Record(2).statusText.data()), c.text);
    EXPECT_EQ(view.events, (std::vector<std::string>{"colour blue", "text " + c.text}));
    EXPECT_EQ(panel.flashCount, c.panelCount);
    // The panel is asked to store the index and the count; an index of -1 reaches it as
    // static_cast<uint8_t>(-1), which is 255.
    ASSERT_TRUE(panel.stored.has_value());
    EXPECT_EQ(panel.stored->first, static_cast<std::uint8_t>(c.item));
    EXPECT_EQ(panel.stored->second, c.panelCount);
    EXPECT_EQ(Record(0).flashCount, c.othersAfter);
    // The running port never follows the idle ports' new count.
    EXPECT_EQ(Record(kRunning).flashCount, kOthers);
    EXPECT_EQ(Record(ports::kUsedPortCount).flashCount, kOthers);  // slots 18..23 are never served
  }
}

// On a running port, arrival writes nothing to the record and draws nothing in the view.
TEST_F(ManualChoiceTest, ARunningPortIsNotAssigned) {
  panel.itemIndex = kDoubleDie;
  Arrive(kRunning);
  EXPECT_EQ(Record(kRunning).flashTypeIndex, 7);
  EXPECT_EQ(Record(kRunning).flashCount, kOthers);
  EXPECT_TRUE(view.events.empty());
}

// Choosing the double-die type sets count 2, the type index and dieDoubled=1 on every idle used
// port; the running port keeps 3.
TEST_F(ManualChoiceTest, FlashTypeListChangeSetsEveryIdlePort) {
  panel.itemIndex = kDoubleDie;
  FlashTypeListChange(*ports, *image, panel);
  std::vector<int> expected(ports::kUsedPortCount, 2);
  expected[kRunning] = kOthers;
  EXPECT_EQ(Counts(), expected);
  EXPECT_EQ(panel.flashCount, 2);

  // Choosing it again leaves the counts as they are.
  FlashTypeListChange(*ports, *image, panel);
  EXPECT_EQ(Counts(), expected);
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    if (port == kRunning) continue;
    EXPECT_EQ(Record(port).flashTypeIndex, kDoubleDie) << port;
    EXPECT_EQ(Record(port).dieDoubled, 1) << port;
  }

  // Switching to the plain type keeps the counts at 2 but clears dieDoubled and sets the index on
  // the idle ports; the running port keeps index 7.
  panel.itemIndex = kPlain;
  FlashTypeListChange(*ports, *image, panel);
  EXPECT_EQ(Counts(), expected);
  EXPECT_EQ(Record(0).flashTypeIndex, kPlain);
  EXPECT_EQ(Record(0).dieDoubled, 0);
  EXPECT_EQ(Record(kRunning).flashTypeIndex, 7);
  EXPECT_EQ(Record(kRunning).dieDoubled, 0);
  EXPECT_EQ(Record(ports::kUsedPortCount).flashTypeIndex, 0);
}

// The panel's count 6 is copied to every idle used port; the running port and slot 18 keep 3.
TEST_F(ManualChoiceTest, FlashCountChangeSetsEveryIdlePort) {
  panel.flashCount = 6;
  FlashCountChange(*ports, panel);
  std::vector<int> expected(ports::kUsedPortCount, 6);
  expected[kRunning] = kOthers;
  EXPECT_EQ(Counts(), expected);
  EXPECT_EQ(Record(ports::kUsedPortCount).flashCount, kOthers);
}

// With two named types only indexes 0..1 are producible; -1, 2 and 157 (a real record, but beyond
// the list) are refused, and so is a count of 0 chips.
TEST_F(ManualChoiceTest, APortNeedsAListedFlashTypeAndAChip) {
  const struct {
    std::int32_t index;
    std::uint8_t chips;
    bool producible;
  } cases[] = {{0, 1, true}, {1, 8, true}, {-1, 1, false}, {2, 1, false}, {157, 1, false}, {0, 0, false}};
  ports::TPortRecord& record = Record(0);
  for (const auto& c : cases) {
    record.flashTypeIndex = c.index;
    record.flashCount = c.chips;
    EXPECT_EQ(CanProducePort(record, *image), c.producible) << c.index << " " << int{c.chips};
  }
}

}  // namespace
}  // namespace viduza::settings
