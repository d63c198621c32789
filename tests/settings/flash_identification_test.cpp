// Flash identification: against the simulated disks of the catalogue with
// the settings they come with, and against a scripted controller for the
// readings no catalogue disk gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "device/vendor_commands.h"
#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "shared/byte_order.h"
#include "ports/port_table.h"
#include "production/recording_port_view.h"
#include "settings/flash_choice_fakes.h"
#include "settings/flash_identification.h"
#include "settings/settings_image.h"

namespace viduza::settings {
namespace {

using production::testing::RecordingPortView;
using testing::FakeFlashChoicePanel;
using testing::IdAnswer;
using testing::IdQuery;
using testing::ScriptedFlashHandle;
using Script = std::function<IdAnswer(const IdQuery&)>;

// Identifier the scripted chips answer in most cases; 0xECF1AA95 differs from it only in the third
// byte and 0xECF10096 only in the fourth, which the loose-match cases depend on.
constexpr std::uint32_t kId = 0xECF10095;
// A second identifier used for records that must not match the first chip, and as the answer after
// the channel switch in the loose-only case.
constexpr std::uint32_t kOtherId = 0x2CDA9095;
// Flash kinds as written by SetFlashType and as the script sees them in IdQuery::mode.
constexpr std::uint8_t kNand = 0;
constexpr std::uint8_t kAnd = 1;
constexpr std::uint8_t kNor = 2;

// Gives the message catalogue the same locale 1033 it is built with and no system error text, so
// the expected status texts come only from the catalogue.
class NoSystemText final : public platform::ISystemText {
 public:
  std::uint32_t UserDefaultLcid() const override { return 1033; }
  std::string SystemErrorText(std::uint32_t) const override { return {}; }
};

// One flash type record as a case wants it; SetTypes adds 64 pages per block and 1024 blocks per
// chip to every record.
struct TypeSpec {
  std::string name;
  std::uint8_t kind = kNand;
  std::uint32_t id = 0;
  bool doubleDie = false;
  // Pages of 8 sectors make identification report two channels even with one chip answering, as
  // the "8-sector pages" case shows.
  std::uint8_t sectorsPerPage = 4;
};

// The surroundings of one IdentifyFlash call: a port table, settings image, choice panel and
// recording view; each case builds a fresh station, so no state carries between cases.
class Station {
 public:
  std::unique_ptr<ports::TPortTable> ports = std::make_unique<ports::TPortTable>();
  std::unique_ptr<TSettingsImage> image = std::make_unique<TSettingsImage>();
  FakeFlashChoicePanel panel;
  // Collects the colour, text and position events that identification sends; tests compare them as
  // an ordered list.
  RecordingPortView view;
  NoSystemText systemText;
  // Declared after systemText because it is built from it, and members are initialised in
  // declaration order.
  app::MessageCatalogue messages{1033, systemText};

  ports::TPortRecord& Record(int port = 0) { return ports->RecordByPort(port); }
  device::TPortDevice& Device(int port = 0) { return ports->DeviceByPort(port); }

  // Spec i is written to flash type record i, in order; records past types.size() keep what the
  // image held.
  void SetTypes(const std::vector<TypeSpec>& types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      TFlashType type = *image->FlashTypeRecord(i);
      type.SetFlashNameEdit(types[i].name);
      type.SetFlashType(types[i].kind);
      type.SetMainFlashID(types[i].id);
      type.SetDoubleDie(types[i].doubleDie);
      type.SetSectorPerPage(types[i].sectorsPerPage);
      type.SetPagePerBlock(64);
      type.SetBlockPerChip(1024);
    }
    // The panel's list is rebuilt after the names change, because the expected itemIndex is looked
    // up in it with FindListIndex.
    panel.items = FlashTypeNames(*image);
  }

  // The handle goes into the port record before the context is built from that record, so
  // IdentifyFlash sees it; the call's result code is returned unchanged.
  std::int32_t Identify(platform::DeviceHandle handle, int port = 0) {
    Record(port).hDevice = std::move(handle);
    production::PortContext context{Record(port), Device(port), *image, view, messages, {}};
    return IdentifyFlash(context, port, panel);
  }

  // statusText is read up to its first null character.
  std::string Text(int port = 0) { return Record(port).statusText.data(); }
};

// ---------------------------------------------------------------------------
// The catalogue's disks with the settings they come with.

TEST(IdentifyFlashOnSimDisk, EveryCatalogueDiskIsItsOwnFlashType) {
  // Model i must identify as flash type i of the simulated settings image, so the catalogue and
  // the image's type list are kept in the same order.
  const auto& catalogue = platform::sim::SimDiskCatalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const platform::sim::SimDiskModel& model = catalogue[i];
    SCOPED_TRACE(model.name);
    Station station;
    *station.image = platform::sim::BuildSimSettingsImage();
    station.panel.items = FlashTypeNames(*station.image);
    platform::sim::SimDisk disk(model);
    disk.PowerOn();
    const platform::DeviceHandle handle = platform::sim::MakeSimDeviceHandle(disk);
    ASSERT_EQ(device::ReadDeviceInfo(station.Device(), handle), device::kCommandOk);

    ASSERT_EQ(station.Identify(handle), kFlashIdentified) << station.Text();

    const ports::TPortRecord& record = station.Record();
    // On two channels the text doubles the chip count while flashCount does not: a model with 2
    // chips on two channels gives flashCount 2 and "pcs = 4".
    const bool twoChannels = model.RunsDoubleChannel();
    EXPECT_EQ(record.flashTypeIndex, static_cast<std::int32_t>(i));
    EXPECT_EQ(record.flashCount, model.chips);
    EXPECT_EQ(record.doubleChannel, twoChannels ? 1 : 0);
    // dieDoubled is expected whenever the model has more than one chip.
    EXPECT_EQ(record.dieDoubled, model.chips > 1 ? 1 : 0);
    std::array<char, 16> id{};
    // At least four upper-case hex digits: an identifier of 0x95 prints as "0095", a full 32-bit
    // one in all its digits.
    std::snprintf(id.data(), id.size(), "%04X", static_cast<unsigned>(model.FlashId()));
    EXPECT_EQ(station.Text(), "pcs = " + std::to_string(model.chips * (twoChannels ? 2 : 1)) + "  Type = " +
                                  model.name + "  FlashID = 0x" + id.data());
    EXPECT_EQ(station.panel.itemIndex, static_cast<int>(i));
    EXPECT_EQ(station.panel.flashCount, model.chips);
    EXPECT_EQ(station.panel.doubleChecked, twoChannels);
    // gtest evaluates the streamed message only when the check fails, so the refusal is
    // dereferenced only when one exists.
    EXPECT_FALSE(disk.LastRefusal().has_value()) << disk.LastRefusal()->reason;
  }
}

// ---------------------------------------------------------------------------
// Readings from a scripted controller.

// The chips answer in one kind with one selector pair; `answers` by chip.
Script Answers(std::uint8_t mode, std::vector<IdAnswer> answers, std::uint8_t selector5 = 0,
               std::uint8_t selector6 = 1) {
  // An empty answer reads as no chip. Only queries in the given mode, with exactly the given
  // selector pair and for a listed chip, get an answer: Answers(kNand, {one, none, one}) gives kId
  // on chips 0 and 2 and nothing on chips 1 and 3.
  return [=](const IdQuery& q) -> IdAnswer {
    if (q.mode != mode || q.selector5 != selector5 || q.selector6 != selector6 || q.chip >= answers.size()) return {};
    return answers[q.chip];
  };
}

// A part on one channel that answers one identifier in every kind (NOR with
// selectors 1/2).
Script EveryKind(std::uint32_t id) {
  return [=](const IdQuery& q) -> IdAnswer {
    // NOR queries match only with selectors 1/2 and the other kinds only with 0/1, so each kind
    // yields the identifier on exactly one query.
    const bool selectors = q.mode == kNor ? q.selector5 == 1 && q.selector6 == 2 : q.selector5 == 0 && q.selector6 == 1;
    return selectors && q.chip == 0 ? IdAnswer{id, 0} : IdAnswer{};
  };
}

// Maker 0x45 answers its maker byte alone unless the Read ID is repeated.
Script RereadMaker() {
  return [](const IdQuery& q) -> IdAnswer {
    if (q.mode != kNand || q.chip != 0) return {};
    // The first read gives only the maker byte, in the top byte; only the repeated read gives
    // 0x45DE9493, which the case expects in the text.
    return {q.repeated ? 0x45DE9493U : 0x45000000U, 0};
  };
}

// typeIndex 99 and chips 7 equal the values the loop seeds into the record, so expecting them
// shows the record left untouched.
struct IdentifyCase {
  const char* what;
  std::vector<TypeSpec> types;
  Script script;
  std::int32_t result;
  std::int32_t typeIndex;  // 99: left as it was
  int chips;               // 7: left as it was
  int doubleChannel;
  int dieDoubled;
  std::string text;
  // Seeded into dieDoubled before the run, to show whether identification clears it.
  std::uint8_t dieDoubledBefore = 0;
};

TEST(IdentifyFlash, Readings) {
  // IdAnswer{a, b}: a is the channel 0 reading and b the channel 1 reading of a chip, so one
  // answers on one channel and both on two channels alike.
  const IdAnswer one{kId, 0};
  const IdAnswer none{};
  const IdAnswer both{kId, kId};
  // Failure texts use commas and print the identifier unpadded (0x7A11020); success texts use two
  // spaces and at least four digits (0x0000). No chip in any kind gives "No flash " alone.
  const std::vector<IdentifyCase> cases = {
      {"no chip answers in any kind", {{"N", kNand, kId}}, nullptr, kFlashNotIdentified, 99, 7, 0, 0, "No flash "},
      {"a silent disk matches a record with identifier 0 of the kind tried",
       {{"N", kNand, kId}, {"Zero", kNand, 0}}, nullptr, kFlashIdentified, 1, 0, 0, 0,
       "pcs = 0  Type = Zero  FlashID = 0x0000"},
      {"an identifier read in an earlier kind stays when a later kind finds no chip", {{"N", kNand, kId}},
       Answers(kAnd, {{0x07A11020, 0}}), kFlashNotIdentified, 99, 7, 0, 0,
       "pcs = 0, Type = Unknown, FlashID = 0x7A11020"},
      {"NOR is tried first: other kinds with the same identifier are passed over",
       {{"Nand", kNand, kId}, {"And", kAnd, kId}, {"Nor", kNor, kId}}, EveryKind(kId), kFlashIdentified, 2, 1, 0, 0,
       "pcs = 1  Type = Nor  FlashID = 0xECF10095"},
      {"NOR parts answer on the last selector pair only", {{"Nor", kNor, kId}}, Answers(kNor, {one}, 1, 2),
       kFlashIdentified, 0, 1, 0, 0, "pcs = 1  Type = Nor  FlashID = 0xECF10095"},
      {"the loose pass ignores the third ID byte", {{"Other", kNand, 0xECF10096}, {"Near", kNand, 0xECF1AA95}},
       Answers(kNand, {one}), kFlashIdentified, 1, 1, 0, 0, "pcs = 1  Type = Near  FlashID = 0xECF10095"},
      {"an exact record wins over an earlier loose one", {{"Near", kNand, 0xECF1AA95}, {"Exact", kNand, kId}},
       Answers(kNand, {one}), kFlashIdentified, 1, 1, 0, 0, "pcs = 1  Type = Exact  FlashID = 0xECF10095"},
      {"the fourth ID byte counts even loosely", {{"Other", kNand, 0xECF10096}}, Answers(kNand, {one}),
       kFlashNotIdentified, 99, 7, 0, 0, "pcs = 1, Type = Unknown, FlashID = 0xECF10095"},
      {"records after the first empty name are not searched",
       {{"N", kNand, kOtherId}, {"", kNand, 0}, {"Hidden", kNand, kId}}, Answers(kNand, {one}), kFlashNotIdentified,
       99, 7, 0, 0, "pcs = 1, Type = Unknown, FlashID = 0xECF10095"},
      {"a duplicate name: the port keeps the record that matched", {{"Same", kNand, kOtherId}, {"Same", kNand, kId}},
       Answers(kNand, {one}), kFlashIdentified, 1, 1, 0, 0, "pcs = 1  Type = Same  FlashID = 0xECF10095"},
      {"maker 0x45 is read twice", {{"M45", kNand, 0x45DE9493}}, RereadMaker(), kFlashIdentified, 0, 1, 0, 0,
       "pcs = 1  Type = M45  FlashID = 0x45DE9493"},
      {"chips 0 and 2 alike with chip 1 silent: two dies, DoubleDie records only",
       {{"Single", kNand, kId}, {"Dual die", kNand, kId, true}}, Answers(kNand, {one, none, one}), kFlashIdentified,
       1, 2, 0, 1, "pcs = 2  Type = Dual die  FlashID = 0xECF10095"},
      {"chip 2 with another identifier is no second die; the old dieDoubled is cleared", {{"Single", kNand, kId}},
       Answers(kNand, {one, none, {kOtherId, 0}}), kFlashIdentified, 0, 1, 0, 0,
       "pcs = 1  Type = Single  FlashID = 0xECF10095", 1},
      {"a second chip needs a DoubleDie record", {{"Single", kNand, kId}}, Answers(kNand, {one, one}),
       kFlashNotIdentified, 99, 7, 0, 1, "pcs = 2, Type = Unknown, FlashID = 0xECF10095"},
      {"both channels alike: two channels, the text counts both", {{"Dual", kNand, kId, true}},
       Answers(kNand, {both, both}), kFlashIdentified, 0, 2, 1, 1, "pcs = 4  Type = Dual  FlashID = 0xECF10095"},
      {"channels alike on chip 0 and apart on chip 1 fail", {{"Dual", kNand, kId, true}},
       Answers(kNand, {both, one}), kFlashNotIdentified, 99, 7, 0, 0, "pcs = 2, Type = Unknown, FlashID = 0xECF10095"},
      {"8-sector pages run on two channels", {{"Big pages", kNand, kId, false, 8}}, Answers(kNand, {one}),
       kFlashIdentified, 0, 1, 1, 0, "pcs = 2  Type = Big pages  FlashID = 0xECF10095"},
  };

  // Port 0 is seeded with type 99 and 7 chips, and port 1 with 5 chips, so only changes that
  // identification makes to the given port show up.
  for (const IdentifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Station station;
    station.SetTypes(c.types);
    ports::TPortRecord& record = station.Record();
    record.flashTypeIndex = 99;
    record.flashCount = 7;
    record.dieDoubled = c.dieDoubledBefore;
    station.Record(1).flashCount = 5;
    // Shared between the port record and the test, which inspects the tables and commands sent
    // after the run.
    auto flash = std::make_shared<ScriptedFlashHandle>();
    flash->script = c.script;

    EXPECT_EQ(station.Identify(flash), c.result);

    EXPECT_EQ(record.flashTypeIndex, c.typeIndex);
    EXPECT_EQ(record.flashCount, c.chips);
    EXPECT_EQ(record.doubleChannel, c.doubleChannel);
    EXPECT_EQ(record.dieDoubled, c.dieDoubled);
    EXPECT_EQ(station.Text(), c.text);
    const bool found = c.result == kFlashIdentified;
    // Exactly two events: the colour (blue on success, red otherwise), then the status text.
    EXPECT_EQ(station.view.events,
              (std::vector<std::string>{found ? "colour blue" : "colour red", "text " + c.text}));
    // Another port keeps the chip count of its own disk.
    EXPECT_EQ(station.Record(1).flashCount, 5);
    if (found) {
      // The panel is searched by name, so with the duplicate name "Same" the panel selects list
      // index 0 while the record keeps type 1.
      const int listIndex =
          FindListIndex(station.panel.items, station.panel.items[static_cast<std::size_t>(c.typeIndex)]);
      // The panel count is clamped to 1..8: the silent disk matched with 0 chips shows 1 on the
      // panel.
      const int count = std::clamp(c.chips, 1, 8);
      EXPECT_EQ(station.panel.itemIndex, listIndex);
      EXPECT_EQ(station.panel.flashCount, count);
      EXPECT_EQ(station.panel.doubleChecked, c.doubleChannel == 1);
      ASSERT_TRUE(station.panel.stored.has_value());
      EXPECT_EQ(station.panel.stored->first, listIndex);
      EXPECT_EQ(station.panel.stored->second, count);
    } else {
      // Without identification the panel gets no selection and nothing stored.
      EXPECT_EQ(station.panel.itemIndex, -1);
      EXPECT_FALSE(station.panel.stored.has_value());
    }
    // No restart: one table, no erase.
    EXPECT_EQ(flash->tables.size(), 1U);
    EXPECT_EQ(flash->Count(testing::kOpErase), 0U);
  }
}

// When the ROM code download fails, identification returns 0x8221 instead of a flash result, sends
// no Read ID, reports in red with position 0 and stores no panel choice.
TEST(IdentifyFlash, AFailedPreparationReadsNoChip) {
  Station station;
  station.SetTypes({{"N", kNand, kId}});
  auto flash = std::make_shared<ScriptedFlashHandle>();
  flash->script = Answers(kNand, {{kId, 0}});
  flash->failingOpcode = testing::kOpRomCode;

  EXPECT_EQ(station.Identify(flash), 0x8221);

  EXPECT_EQ(flash->Count(testing::kOpReadId), 0U);
  EXPECT_EQ(station.view.events,
            (std::vector<std::string>{"colour red", "text Error while downloading rom code", "position 0"}));
  EXPECT_FALSE(station.panel.stored.has_value());
}

// ---------------------------------------------------------------------------
// The second channel answering one chip late until the controller runs two
// channels.

// Channel 1's chip k answers at chip k + 1 while the table runs one channel;
// with two channels both answer `afterSwitch` on chips 0 and 1.
Script ShiftedSecondChannel(std::optional<IdAnswer> afterSwitch) {
  // On the one-channel table chip 0 answers {kId, 0}, chip 1 {kId, kId} and chip 2 {0, kId}, so
  // channel 1 looks one chip late.
  return [=](const IdQuery& q) -> IdAnswer {
    if (q.mode != kNand) return {};
    // doubleTable tells the script that the two-channel table was sent; with nullopt the shifted
    // readings go on after it.
    if (q.doubleTable && afterSwitch) return q.chip < 2 ? *afterSwitch : IdAnswer{};
    IdAnswer answer;
    if (q.chip < 2) answer.a = kId;
    if (q.chip == 1 || q.chip == 2) answer.b = kId;
    return answer;
  };
}

// "Shifted" matches kId exactly, and "Loose" differs from kOtherId only in the third byte, so only
// a loose pass would take "Loose"; both records are DoubleDie.
class ShiftedChannelTest : public ::testing::Test {
 protected:
  ShiftedChannelTest() {
    station.SetTypes({{"Shifted", kNand, kId, true}, {"Loose", kNand, 0x2CDA1195, true}});
    // Set so the test can see the production settings copied to the port during the switch.
    station.image->ProductConfig().SetVendorCode("0x1234");
  }

  // Byte 31 and parameter 10 of the tables sent: the identification table,
  // then (after the switch) the two-channel table.
  static std::vector<std::pair<std::uint8_t, std::uint8_t>> Switched() { return {{1, 0}, {3, 1}}; }

  Station station;
  std::shared_ptr<ScriptedFlashHandle> flash = std::make_shared<ScriptedFlashHandle>();
};

// After the switch, identification erases one block and reads again: chips 0 and 1 alike on both
// channels give 2 chips, two channels, dieDoubled and "pcs = 4".
TEST_F(ShiftedChannelTest, SwitchesToTwoChannelsAndReadsAgain) {
  flash->script = ShiftedSecondChannel(IdAnswer{kId, kId});

  EXPECT_EQ(station.Identify(flash), kFlashIdentified);

  const ports::TPortRecord& record = station.Record();
  EXPECT_EQ(flash->tables, Switched());
  ASSERT_EQ(flash->Count(testing::kOpErase), 1U);
  // The erase count was asserted to be 1 just before, so find_if finds a command and the
  // dereference is valid.
  const auto erase = *std::find_if(flash->commands.begin(), flash->commands.end(),
                                   [](const device::Cdb& c) { return c[0] == testing::kOpErase; });
  EXPECT_EQ(erase[9], 0);                                   // chip 0
  EXPECT_EQ(GetU32Be(erase, 1), 0U);                        // block 0
  EXPECT_EQ(GetU32Be(erase, 5), 1U);                        // one block
  // The port took the production settings and the flash type as a run does.
  EXPECT_EQ(TConstProductConfig(record.productConfig).VendorCode(), "0x1234");
  EXPECT_EQ(TConstFlashType(record.flashType).FlashNameEdit(), "Shifted");
  EXPECT_EQ(record.flashCount, 2);
  EXPECT_EQ(record.doubleChannel, 1);
  EXPECT_EQ(record.dieDoubled, 1);
  EXPECT_EQ(station.Text(), "pcs = 4  Type = Shifted  FlashID = 0xECF10095");
  EXPECT_TRUE(station.panel.doubleChecked);
}

TEST_F(ShiftedChannelTest, ADiskWithAnEarlierTableIsNotSwitched) {
  flash->script = ShiftedSecondChannel(IdAnswer{kId, kId});
  // With a table already present in the device info, the shifted reading is kept as it is: 1 chip,
  // one channel, no second table and no erase.
  station.Device().DeviceInfoReply[device::TPortDevice::kOffTablePresent] = 1;

  EXPECT_EQ(station.Identify(flash), kFlashIdentified);

  EXPECT_EQ(flash->tables.size(), 1U);
  EXPECT_EQ(flash->Count(testing::kOpErase), 0U);
  EXPECT_EQ(station.Record().flashCount, 1);
  EXPECT_EQ(station.Record().doubleChannel, 0);
  EXPECT_EQ(station.Text(), "pcs = 1  Type = Shifted  FlashID = 0xECF10095");
}

TEST_F(ShiftedChannelTest, SwitchesOnceOnly) {
  flash->script = ShiftedSecondChannel(std::nullopt);  // answers shifted whatever the table says

  EXPECT_EQ(station.Identify(flash), kFlashIdentified);

  // Even though the reading still looks shifted after the switch, no third table and no second
  // erase are sent; type 0 with 1 chip stands.
  EXPECT_EQ(flash->tables, Switched());
  EXPECT_EQ(flash->Count(testing::kOpErase), 1U);
  EXPECT_EQ(station.Record().flashTypeIndex, 0);
  EXPECT_EQ(station.Record().flashCount, 1);
}

TEST_F(ShiftedChannelTest, WithoutAnExactMatchAfterTheSwitchTheEarlierTypeStands) {
  // After the switch the disk answers an identifier that only the loose pass
  // would take; there is no loose pass after the switch.
  flash->script = ShiftedSecondChannel(IdAnswer{kOtherId, kOtherId});

  EXPECT_EQ(station.Identify(flash), kFlashIdentified);

  const ports::TPortRecord& record = station.Record();
  EXPECT_EQ(flash->tables, Switched());
  // The earlier type index 0 stays, yet doubleChannel is 1 and the text shows the post-switch
  // identifier with pcs = 2 (1 chip on two channels).
  EXPECT_EQ(record.flashTypeIndex, 0);
  EXPECT_EQ(record.flashCount, 1);
  EXPECT_EQ(record.doubleChannel, 1);
  EXPECT_EQ(station.panel.itemIndex, 0);
  EXPECT_EQ(station.Text(), "pcs = 2  Type = Shifted  FlashID = 0x2CDA9095");
}

// Only an exact, case-sensitive match counts, and the first one wins: "K9F2G08" at indexes 2 and 3
// gives 2, while a prefix, other case or empty list gives -1.
TEST(FindListIndex, ExactAndCaseSensitive) {
  const std::vector<std::string> items{"K9F1G08", "k9f2g08", "K9F2G08", "K9F2G08"};
  EXPECT_EQ(FindListIndex(items, "K9F2G08"), 2);
  EXPECT_EQ(FindListIndex(items, "k9f1g08"), -1);
  EXPECT_EQ(FindListIndex(items, "K9F1G0"), -1);
  EXPECT_EQ(FindListIndex({}, ""), -1);
}

}  // namespace
}  // namespace viduza::settings
