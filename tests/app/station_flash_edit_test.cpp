// The station after the administrator has edited the flash type table while
// disks are bound: a new name reaches the bars of the ports bound to the
// record, and an edit that changes what a disk was identified by (or takes
// its record away) releases the port until it has been identified again.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/station/station.h"
#include "app/station_fixture.h"
#include "ports/record_text.h"
#include "settings/flash_config_model.h"

namespace viduza::app {
namespace {

using testing::NewDisk;
using testing::RunUntilIdle;
using testing::StationFixture;

constexpr const char* kEditedModel = "nand16-128m";
constexpr const char* kOtherModel = "nand-64m-sp";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A station with a disk of one model on port 0 and of another on port 1;
// the flash type page's model drives the table as the window and the
// command line do.
struct BoundDisks {
  StationFixture f;
  settings::FlashConfigModel flash;
  int bound = -1;
  std::string boundName;
  std::string otherBar;

  explicit BoundDisks(const std::function<void(settings::TSettingsImage&)>& edit =
                          [](settings::TSettingsImage&) {})
      : f(edit), flash(f.station->Image(), [this] { return f.station->AnyPortRunning(); }) {
    f.station->StartUp();
    flash.Reload();
    f.Plug(0, NewDisk(kEditedModel));
    f.Plug(1, NewDisk(kOtherModel));
    bound = Record(0).flashTypeIndex;
    boundName = Names().at(static_cast<std::size_t>(bound));
    otherBar = Bar(1);
    flash.Select(bound);
  }

  ports::TPortRecord& Record(int port) { return f.station->Ports().RecordByPort(port); }
  std::string Bar(int port) const { return f.station->Row(port).BarText(); }
  std::vector<std::string> Names() const { return settings::FlashTypeNames(f.station->Image()); }
};

TEST(StationFlashEdit, ANewNameReachesTheBarsOfThePortsBoundToTheRecord) {
  struct Case {
    const char* name;
    bool byHand;  // the panel's choice instead of identification
  };
  for (const Case& c : {Case{"identified", false}, Case{"chosen on the panel", true}}) {
    SCOPED_TRACE(c.name);
    // By hand every port takes the panel's item: the edited model's record.
    std::optional<int> chosen;
    if (c.byHand) {
      StationFixture probe;
      probe.station->StartUp();
      probe.Plug(0, NewDisk(kEditedModel));
      chosen = probe.station->Ports().RecordByPort(0).flashTypeIndex;
    }
    BoundDisks d([&](settings::TSettingsImage& image) {
      if (!chosen) return;
      image.ProductConfig().SetDisAutoSelect(1);
      image.ProductConfig().SetFlashTypeList(static_cast<std::uint8_t>(*chosen));
      image.ProductConfig().SetFlashCount(1);
    });
    const std::string before = d.Bar(0);
    ASSERT_NE(before.find("Type = " + d.boundName + (c.byHand ? " " : "  FlashID")), std::string::npos) << before;

    ASSERT_TRUE(d.flash.Edit("FlashNameEdit", "renamed part"));
    d.f.station->FlashTypesEdited();
    EXPECT_EQ(d.Bar(0), Replaced(before, "= " + d.boundName, "= renamed part"));
    EXPECT_EQ(ports::RecordText(d.Record(0).statusText), d.Bar(0));
    EXPECT_EQ(d.Record(0).flashTypeIndex, d.bound);
    if (c.byHand) {
      EXPECT_EQ(d.Bar(1), Replaced(d.otherBar, "= " + d.boundName, "= renamed part"));
    } else {
      EXPECT_EQ(d.Bar(1), d.otherBar);
    }

    // A second rename follows the first; the port still produces its disk
    // with the record it is bound to.
    ASSERT_TRUE(d.flash.Edit("FlashNameEdit", "renamed again"));
    d.f.station->FlashTypesEdited();
    EXPECT_EQ(d.Bar(0), Replaced(before, "= " + d.boundName, "= renamed again"));
    d.f.station->Disk0Click(0);
    ASSERT_TRUE(RunUntilIdle(*d.f.station));
    ASSERT_TRUE(d.f.station->LastResult(0).has_value());
    EXPECT_EQ(d.f.station->LastResult(0)->code, 0U) << d.Bar(0);
    EXPECT_EQ(settings::TConstFlashType(d.Record(0).flashType).FlashNameEdit(), "renamed again");

    // A bar that shows the job's outcome is left as it is.
    const std::string outcome = d.Bar(0);
    ASSERT_TRUE(d.flash.Edit("FlashNameEdit", "third name"));
    d.f.station->FlashTypesEdited();
    EXPECT_EQ(d.Bar(0), outcome);
  }
}

TEST(StationFlashEdit, EditsThatTakeTheDiskFromItsRecordHaveItIdentifiedAgain) {
  using Edit = std::function<bool(BoundDisks&)>;
  const auto field = [](const char* control, std::function<std::string(BoundDisks&)> text) -> Edit {
    return [control, text](BoundDisks& d) {
      const bool taken = static_cast<bool>(d.flash.Edit(control, text(d)));
      d.f.station->FlashTypesEdited();
      return taken;
    };
  };
  const auto listChange = [](std::function<settings::FlashConfigModel::ListChange(BoundDisks&)> change) -> Edit {
    return [change](BoundDisks& d) {
      const settings::FlashConfigModel::ListChange made = change(d);
      if (made.edit) d.f.station->FlashTypesMoved(made.moved);
      return static_cast<bool>(made.edit);
    };
  };
  // The bound record's identifier with some bits flipped, as typed.
  const auto idText = [](std::uint32_t flipped) {
    return [flipped](BoundDisks& d) {
      const auto record = std::as_const(d.f.station->Image()).FlashTypeRecord(static_cast<std::size_t>(d.bound));
      std::array<char, 16> digits{};
      std::snprintf(digits.data(), digits.size(), "0x%08X", static_cast<unsigned>(record->MainFlashID() ^ flipped));
      return std::string(digits.data());
    };
  };
  // What the port is bound to in the end: the index (relative to the
  // record's first place) and name, or nothing (its flash is unknown now).
  struct Bound {
    int shift;
    bool renamedCopy;
  };
  struct Case {
    const char* name;
    Edit edit;
    bool released;
    std::optional<Bound> after;
  };
  const std::vector<Case> cases{
      {"identifier changed", field("MainFlashID", idText(0x00010000)), true, std::nullopt},
      {"only the byte loose matching ignores changed", field("MainFlashID", idText(0x00000100)), true, Bound{0, false}},
      {"kind changed", field("FlashType", [](BoundDisks&) { return "2"; }), true, std::nullopt},
      // A dual-die record also takes a disk whose second die did not answer.
      {"dies changed", field("DoubleDie", [](BoundDisks&) { return "1"; }), true, Bound{0, false}},
      {"deleted", listChange([](BoundDisks& d) { return d.flash.Delete(); }), true, std::nullopt},
      {"another record pasted over it",
       [](BoundDisks& d) {
         d.flash.Select(d.Record(1).flashTypeIndex);
         (void)d.flash.Copy();
         d.flash.Select(d.bound);
         const bool taken = static_cast<bool>(d.flash.Paste());
         d.f.station->FlashTypesEdited();
         return taken;
       },
       true, std::nullopt},
      {"copied to the end and deleted where it was",
       [](BoundDisks& d) {
         settings::FlashConfigModel::Record bytes{};
         const auto from = std::as_const(d.f.station->Image()).FlashTypeRecord(static_cast<std::size_t>(d.bound))->Bytes();
         std::copy(from.begin(), from.end(), bytes.begin());
         std::copy_n("moved part", 11, bytes.begin());
         const settings::FlashConfigModel::ListChange added = d.flash.AddRecord(bytes);
         if (!added.edit) return false;
         d.f.station->FlashTypesMoved(added.moved);
         d.flash.Select(d.bound);
         const settings::FlashConfigModel::ListChange deleted = d.flash.Delete();
         if (deleted.edit) d.f.station->FlashTypesMoved(deleted.moved);
         return static_cast<bool>(deleted.edit);
       },
       true, Bound{0, true}},
      {"moved up", listChange([](BoundDisks& d) { return d.flash.MoveUp(); }), false, Bound{-1, false}},
      {"another field edited", field("RsvBlks", [](BoundDisks&) { return "7"; }), false, Bound{0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundDisks d;
    ASSERT_GT(d.bound, 0);
    const std::string before = d.Bar(0);
    ASSERT_TRUE(c.edit(d));
    EXPECT_EQ(d.Bar(1), d.otherBar);

    if (c.released) {
      EXPECT_EQ(d.Bar(0), "Flash type edited: the disk will be identified again");
      EXPECT_EQ(d.f.view.State(0).colour, production::TextColour::Red);
      EXPECT_EQ(d.Record(0).flashTypeIndex, -1);
      // Not started until it has been identified again.
      d.f.station->Disk0Click(0);
      EXPECT_FALSE(d.f.station->AnyPortRunning());
      EXPECT_FALSE(d.f.station->LastResult(0).has_value());
    } else {
      EXPECT_EQ(d.Bar(0), before);
    }

    d.f.station->IdentifyEditedPorts();
    EXPECT_EQ(d.Bar(1), d.otherBar);
    if (!c.after) {
      EXPECT_NE(d.Bar(0).find("Type = Unknown"), std::string::npos) << d.Bar(0);
      EXPECT_EQ(d.Record(0).flashTypeIndex, -1);
      continue;
    }
    const int index = c.after->renamedCopy ? static_cast<int>(d.Names().size()) - 1 : d.bound + c.after->shift;
    EXPECT_EQ(d.Record(0).flashTypeIndex, index);
    const std::string name = c.after->renamedCopy ? "moved part" : d.boundName;
    EXPECT_EQ(d.Names().at(static_cast<std::size_t>(index)), name);
    EXPECT_NE(d.Bar(0).find("Type = " + name + "  FlashID"), std::string::npos) << d.Bar(0);
    d.f.station->Disk0Click(0);
    ASSERT_TRUE(RunUntilIdle(*d.f.station));
    ASSERT_TRUE(d.f.station->LastResult(0).has_value());
    EXPECT_EQ(d.f.station->LastResult(0)->code, 0U) << d.Bar(0);
  }
}

}  // namespace
}  // namespace viduza::app
