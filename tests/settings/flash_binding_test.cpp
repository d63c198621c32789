// A port's binding to a flash type after an edit of the table: which edits
// leave it, which only change what it shows, and which leave it stale; and
// the bar text that follows a new name.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "settings/flash_binding.h"
#include "settings/flash_choice_texts.h"

namespace viduza::settings {
namespace {

// A platform text stub for the message catalogue, giving a fixed locale identifier and no system
// error texts.
class NoSystemText final : public platform::ISystemText {
 public:
  std::uint32_t UserDefaultLcid() const override { return 1033; }
  std::string SystemErrorText(std::uint32_t) const override { return {}; }
};

// Each case binds record 1 of a fresh image by index and identifier, applies one edit and then
// checks the binding. Edited means only what the port shows has changed, and a refresh brings it
// back to Kept. Stale means the record no longer matches: an identifier that differs even in one
// byte, another kind, a die change, or sectors per page set to 8.
TEST(FlashBinding, EditsOfTheBoundRecordAreToldApart) {
  struct Case {
    const char* what;
    std::function<void(TSettingsImage&)> edit;
    FlashBinding state;
  };
  const Case cases[] = {
      {"nothing", [](TSettingsImage&) {}, FlashBinding::Kept},
      {"name", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetFlashNameEdit("other name"); }, FlashBinding::Edited},
      {"reserved blocks", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetRsvBlks(9); }, FlashBinding::Edited},
      {"sectors per page, not to 8", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetSectorPerPage(2); },
       FlashBinding::Edited},
      {"sectors per page to 8", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetSectorPerPage(8); },
       FlashBinding::Stale},
      {"identifier", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetMainFlashID(0xECDA1095); }, FlashBinding::Stale},
      {"identifier byte loose matching ignores",
       [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetMainFlashID(0x2CC18115); }, FlashBinding::Stale},
      {"kind", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetFlashType(2); }, FlashBinding::Stale},
      {"dies", [](TSettingsImage& i) { i.FlashTypeRecord(1)->SetDoubleDie(true); }, FlashBinding::Stale},
      {"last record gone, the index past the list",
       [](TSettingsImage& i) {
         // Zeroing record 1 leaves record 0 as the whole list, so the bound index points past its
         // end.
         const auto bytes = i.FlashTypeRecord(1)->Bytes();
         std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
       },
       FlashBinding::Stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSettingsImage image;
    image.FlashTypeRecord(0)->SetFlashNameEdit("first");
    // The view is const, yet its setters still change the image's bytes.
    const TFlashType bound = *image.FlashTypeRecord(1);
    bound.SetFlashNameEdit("bound part");
    bound.SetMainFlashID(0x2CC18015);
    bound.SetSectorPerPage(4);
    ports::TPortRecord record;
    // The binding keeps the record's index and identifier along with its name as it was at binding
    // time.
    BindFlashType(record, image, 1, 0x2CC18015);
    ASSERT_TRUE(IsBoundToFlashType(record));

    c.edit(image);
    const FlashBindingCheck check = CheckFlashBinding(record, image);
    EXPECT_EQ(check.state, c.state);
    // boundName is still the name from binding time, even after the record was renamed.
    EXPECT_EQ(check.boundName, "bound part");
    if (c.state == FlashBinding::Edited) {
      // Refreshing takes over the edited record, so the same check finds nothing left to report.
      RefreshFlashBinding(record, image);
      EXPECT_EQ(CheckFlashBinding(record, image).state, FlashBinding::Kept);
    }
  }

  // A port bound to nothing (an index off the list) has nothing to check.
  TSettingsImage image;
  ports::TPortRecord record;
  // Index 3 names no record in an empty list, so the port counts as unbound.
  BindFlashType(record, image, 3, 0);
  EXPECT_EQ(CheckFlashBinding(record, image).state, FlashBinding::Unbound);
  UnbindFlashType(record);
  EXPECT_EQ(record.flashTypeIndex, -1);
  EXPECT_FALSE(IsBoundToFlashType(record));
}

TEST(FlashBinding, RenamedTextReplacesOnlyTheBoundNameOfABindingText) {
  NoSystemText system;
  const app::MessageCatalogue messages{1033, system};
  const std::uint32_t id = 0x2CC18015;
  // The bars are built by the same text functions, so each case matches their exact format.
  const std::string identified = IdentifiedText(messages, 2, "A", id);
  struct Case {
    const char* what;
    std::string bar;
    std::uint32_t flashId;
    std::optional<std::string> renamed;
  };
  const Case cases[] = {
      {"identified", identified, id, IdentifiedText(messages, 2, "B b", id)},
      {"chosen on the panel", ChosenFlashText(messages, 1, "A"), 0, ChosenFlashText(messages, 1, "B b")},
      {"chip count changed since", ChosenFlashText(messages, 16, "A"), 0, ChosenFlashText(messages, 16, "B b")},
      {"another identifier", identified, 0x2CC18016, std::nullopt},
      {"identified, taken as chosen", identified, 0, std::nullopt},
      {"a name that only ends like the bound one", IdentifiedText(messages, 2, "XA", id), id, std::nullopt},
      {"unknown flash", UnknownFlashText(messages, 1, id), id, std::nullopt},
      {"a job's outcome", "Finished", id, std::nullopt},
      {"the tail alone", "  Type = A  FlashID = 0x2CC18015", id, std::nullopt},
      {"no count", "pcs =   Type = A ", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new text comes back only for a bar built for the old name A: an identified bar with the
    // matching identifier, or a panel choice with identifier 0, whatever its chip count. Other
    // identifiers, names merely ending in A, unknown flash texts and fragments give nothing.
    EXPECT_EQ(RenamedFlashText(messages, c.bar, c.flashId, "A", "B b"), c.renamed);
  }
}

}  // namespace
}  // namespace viduza::settings
