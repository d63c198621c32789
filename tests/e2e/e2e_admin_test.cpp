// A flash database made only with the command line's editors, starting
// from an empty settings file: the flash types moved in as JSON from the
// simulated disks' database, its code images saved from there and loaded.
// Disks produced with it come up whole; a code image with one word changed
// after it was sealed is refused by the disk, and the port says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_checks.h"
#include "e2e/e2e_station.h"
#include "platform/sim/disk/rom_code_seal.h"
#include "platform/sim/disk/sim_settings.h"
#include "production/message_codes.h"
#include "shared/run_command.h"

namespace viduza::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using settings::TSettingsImage;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Cli(const std::string& args) {
  const viduza::testing::CommandRun run = viduza::testing::RunCommand(std::string("'") + VIDUZA_CLI_PATH + "' " + args);
  EXPECT_EQ(run.status, 0) << args << "\n" << run.output;
  return run.output;
}

// The database built by the editors, and the one it was built from.
struct Databases {
  Bytes built;
  Bytes reference;
};

Databases BuildWithTheEditors(const fs::path& dir) {
  const fs::path built = dir / "built.dll";
  const fs::path reference = dir / "reference.dll";
  Cli("settings new " + Quote(built));
  Cli("sim make-settings " + Quote(reference));
  const auto json = nlohmann::ordered_json::parse(Cli("settings show --json " + Quote(reference)));

  const Bytes referenceBytes = viduza::testing::ReadBytes(reference);
  for (const auto& code : json["CodeTypeList"]) {
    const std::string index = std::to_string(code["index"].get<int>());
    const int length = code["CodeLength"].get<int>();
    // Named after the code type: the load names the entry after its file.
    const fs::path image = dir / (code["Name"].get<std::string>() + ".img");
    Cli("settings code add " + Quote(built));
    Cli("settings code set " + Quote(built) + " " + index + " CodeLength=" + std::to_string(length) +
        " CodeCount=" + std::to_string(code["CodeCount"].get<int>()));
    Cli("settings code save " + Quote(reference) + " " + index + " " + Quote(image));
    // Code sealed for NOR flash is loaded as NOR code.
    const Bytes saved = viduza::testing::ReadBytes(image);
    const bool nor = platform::sim::CodeSealHolds(std::span<const std::uint8_t>(saved).first(static_cast<std::size_t>(length) * 512),
                                                  platform::sim::NorSealWords(static_cast<std::size_t>(length)));
    Cli("settings code load " + Quote(built) + " " + index + " " + Quote(image) + (nor ? " --nor" : ""));
  }
  for (const auto& flash : json["FlashNameList"]) {
    const fs::path record = dir / ("flash" + std::to_string(flash["index"].get<int>()) + ".json");
    viduza::testing::WriteText(record, flash.dump());
    Cli("settings flash-type add " + Quote(built) + " --json " + Quote(record));
  }
  return {viduza::testing::ReadBytes(built), referenceBytes};
}

// The code store and the flash type table of `database` over the image;
// the production settings stay those of the end-to-end runs. The disks
// whose chips are cut short get their flash types cut to match, as the
// runs do it.
E2eStation::SettingsEdit TablesOf(const Bytes& database, const std::vector<DiskPlan>& disks) {
  return [database, disks](TSettingsImage& image, const fs::path&) {
    std::copy(database.begin() + TSettingsImage::kCodeTypeOffset, database.begin() + TSettingsImage::kTailOffset,
              image.Bytes().begin() + TSettingsImage::kCodeTypeOffset);
    const std::vector<std::string> names = settings::FlashTypeNames(image);
    for (const DiskPlan& plan : disks) {
      const auto it = std::find(names.begin(), names.end(), plan.model);
      ASSERT_NE(it, names.end()) << plan.model;
      if (plan.blocksPerChip != 0) {
        image.FlashTypeRecord(static_cast<std::size_t>(it - names.begin()))->SetBlockPerChip(plan.blocksPerChip);
      }
    }
  };
}

TEST(E2eAdmin, DatabaseBuiltByTheEditorsProducesDisksThatComeUpWhole) {
  viduza::testing::TempFolder dir;
  const Databases db = BuildWithTheEditors(dir.Path());
  ASSERT_EQ(db.built.size(), TSettingsImage::kSize);
  // Byte for byte the code store and the flash types of the database they
  // came from.
  EXPECT_TRUE(std::equal(db.built.begin() + TSettingsImage::kCodeTypeOffset,
                         db.built.begin() + TSettingsImage::kTailOffset,
                         db.reference.begin() + TSettingsImage::kCodeTypeOffset));

  const std::vector<DiskPlan> disks = {{"nand16-128m", 256}, {"nor-4m"}, {"nand-2g-dual", 512}, {"nand-2g-8k", 256}};
  E2eStation station(disks, TablesOf(db.built, disks));
  ASSERT_TRUE(station.PlugAll());
  ASSERT_TRUE(station.ProduceAll());
  DiskExpect expect;
  expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(100)}};
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(disks[i].model);
    ASSERT_EQ(station.Result(i), 0U) << station.Explain(i);
  }
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(disks[i].model);
    int rank = 1;
    for (std::size_t other = 0; other < disks.size(); ++other) {
      if (station.PortOf(other) < station.PortOf(i)) ++rank;
    }
    ExpectComesUp(station, i, expect, IncSerial(rank));
  }
}

TEST(E2eAdmin, CodeChangedAfterSealingIsRefusedByTheDisk) {
  viduza::testing::TempFolder dir;
  Databases db = BuildWithTheEditors(dir.Path());
  const platform::sim::SimDiskModel model = platform::sim::FindSimDiskModel("nand16-128m").value();
  const std::size_t scanCode = platform::sim::SimCodeTypesFor(model).scanCode;
  // One word inside the sealed part of the scan code's first copy.
  db.built[TSettingsImage::CodeTypeOffset(scanCode) + settings::kCodeAreaOffset + 4 * 40] ^= 0x01;

  const std::vector<DiskPlan> disks = {{"nand16-128m", 256}};
  E2eStation station(disks, TablesOf(db.built, disks));
  ASSERT_TRUE(station.PlugAll());
  ASSERT_TRUE(station.ProduceAll());
  EXPECT_EQ(station.Result(0), production::kMsgDownloadFailed) << station.Explain(0);
  EXPECT_EQ(station.Row(0).barText, station.Station().Messages().GetMessageText(production::kMsgDownloadFailed));
  EXPECT_EQ(station.Row(0).colour, production::TextColour::Red);
  const auto refusal = station.Disk(0).LastRefusal();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->reason.find("check word"), std::string::npos) << refusal->reason;
}

}  // namespace
}  // namespace viduza::e2e
