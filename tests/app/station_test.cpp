// The station on a simulated host: Stop asked and answered, the device
// handle after a job, and a production of
// several disks of different models in parallel that come up afterwards
// with their zones and distinct serial numbers.

#include "app/station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/station_fixture.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/flash/content_store.h"
#include "sim_host/memory_usb_disk.h"
#include "usbdiskapi/zone_mapping_adapter.h"

namespace viduza::app {
namespace {

using testing::NewDisk;
using testing::RowState;
using testing::RunUntilIdle;
using testing::StationFixture;
using platform::sim::SimDisk;

TEST(Station, StopIsAskedAndCancelLeavesTheJob) {
  StationFixture f;
  f.station->StartUp();
  viduza::test::MemoryUnit unit;
  unit.medium.sectors = 2048;
  f.Plug(0, std::make_shared<viduza::test::MemoryUsbDisk>(viduza::test::TestIdentity("SER0001"),
                                                          std::vector<viduza::test::MemoryUnit>{unit}));
  ASSERT_EQ(f.station->Row(0).Caption(), "D");
  ports::TPortRecord& record = f.station->Ports().RecordByPort(0);
  record.running.store(1);  // as the port's worker has it

  f.questions.answer = false;
  f.station->Disk0Click(0);
  EXPECT_EQ(record.running.load(), 1);
  f.questions.answer = true;
  f.station->Disk0Click(0);
  EXPECT_EQ(record.running.load(), 0);
  EXPECT_EQ(f.questions.asked, (std::vector<std::string>{"Information: Stop it?", "Information: Stop it?"}));

  // Stop All answered Cancel still disables its button.
  record.running.store(1);
  f.view.SetStopAllEnabled(true);
  f.questions.answer = false;
  f.station->StopAllClick();
  EXPECT_EQ(record.running.load(), 1);
  EXPECT_FALSE(f.view.StopAllEnabled());
  EXPECT_EQ(f.questions.asked.back(), "Information: Stop all?");
  record.running.store(0);

  // The timer counts running ports only.
  record.running.store(1);
  f.station->Timer1Timer();
  f.station->Timer1Timer();
  record.running.store(0);
  f.station->Timer1Timer();
  EXPECT_EQ(record.elapsedSeconds.load(), 2);
}

TEST(Station, HandleIsClosedAfterAJobAndReopenedByTheNextStart) {
  StationFixture f;
  f.station->StartUp();
  const auto disk = NewDisk("nand16-128m");
  f.Plug(0, disk);
  ASSERT_NE(f.station->Row(0).BarText().find("FlashID"), std::string::npos) << f.station->Row(0).BarText();

  f.station->StartAllClick();
  ASSERT_TRUE(RunUntilIdle(*f.station));
  const ports::TPortRecord& record = f.station->Ports().RecordByPort(0);
  ASSERT_EQ(f.station->LastResult(0)->code, 0U) << record.statusText.data();
  EXPECT_EQ(record.hDevice, nullptr);
  EXPECT_EQ(record.running.load(), 0);
  EXPECT_EQ(f.view.State(0).nodeCaption, "D: DiskSize: " + std::to_string(record.zoneSectors[0] / 2048) + "MB");

  // Started again, the port opens the disk from its path and produces it
  // once more.
  f.station->Disk0Click(0);
  ASSERT_TRUE(RunUntilIdle(*f.station));
  EXPECT_EQ(f.station->LastResult(0)->outcome, production::WorkerOutcome::Ran);
  EXPECT_EQ(f.station->LastResult(0)->code, 0U) << record.statusText.data();
  EXPECT_EQ(f.view.State(0).nodes, 2);

  // A disk that has gone by the next start clears its row.
  f.host->Unplug(0);
  f.station->Disk0Click(0);
  ASSERT_TRUE(RunUntilIdle(*f.station));
  EXPECT_EQ(f.station->LastResult(0)->outcome, production::WorkerOutcome::DiskGone);
  EXPECT_EQ(f.station->Row(0).Caption(), "");
  EXPECT_FALSE(f.station->Row(0).ButtonEnabled());
  EXPECT_EQ(record.driveName[0], '\0');
}

// Every port of the station at once, with disks of seven models.
TEST(Station, EighteenDisksOfSeveralModelsProducedInParallel) {
  const std::vector<std::string> kinds{"nor-4m",      "and-32m",      "nand-64m-sp",         "nand16-128m",
                                       "nand-512m-dual-shifted", "nand-320m-lastchip", "nand-98-512m"};
  std::vector<std::string> models;
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    models.push_back(kinds[static_cast<std::size_t>(port) % kinds.size()]);
  }
  StationFixture f;
  f.station->StartUp();
  std::vector<std::shared_ptr<SimDisk>> disks;
  for (std::size_t i = 0; i < models.size(); ++i) {
    disks.push_back(NewDisk(models[i]));
    f.Plug(i, disks.back());
  }
  for (std::size_t i = 0; i < models.size(); ++i) {
    ASSERT_NE(f.station->Row(static_cast<int>(i)).BarText().find("FlashID"), std::string::npos)
        << models[i] << ": " << f.station->Row(static_cast<int>(i)).BarText();
  }
  f.station->StartAllClick();
  EXPECT_TRUE(f.view.StopAllEnabled());
  ASSERT_TRUE(RunUntilIdle(*f.station));

  std::set<std::string> serials;
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i]);
    const int port = static_cast<int>(i);
    const ports::TPortRecord& record = f.station->Ports().RecordByPort(port);
    ASSERT_TRUE(f.station->LastResult(port).has_value());
    EXPECT_EQ(f.station->LastResult(port)->code, 0U) << record.statusText.data();
    EXPECT_EQ(std::string(record.statusText.data()).rfind("Finished. Total blocks ", 0), 0U);
    EXPECT_EQ(f.view.State(port).colour, production::TextColour::Blue);

    // Pulled and plugged again, the disk comes up with its zone and the
    // identity of the settings; the new arrival erases nothing.
    const std::uint64_t erased = disks[i]->Stats().blocksErased;
    ASSERT_TRUE(f.host->Replug(i));
    f.station->PumpNotifications();
    EXPECT_EQ(disks[i]->Stats().blocksErased, erased);
    const platform::sim::SimPowerOnReport report = disks[i]->PowerOnReport();
    EXPECT_TRUE(report.mounted) << report.detail;
    const auto units = disks[i]->Units();
    ASSERT_EQ(units.size(), 1U);
    EXPECT_GE(units[0].sectors, record.zoneSectors[0]);
    EXPECT_TRUE(units[0].removable);
    // Its file system answers through the drive letter.
    const std::vector<char> letters = f.host->DriveLetters(i);
    ASSERT_EQ(letters.size(), 1U);
    platform::DiskSpace space;
    EXPECT_EQ(f.host->Files().QueryDiskSpace(std::string(1, letters[0]) + ":\\", space), 0U);
    EXPECT_GT(space.totalBytes, std::uint64_t{record.zoneSectors[0]} * 512 * 9 / 10);
    const platform::sim::SimUsbIdentity identity = disks[i]->Identity();
    EXPECT_EQ(identity.vendorId, 0x3150);
    EXPECT_EQ(identity.productId, 0x6000);
    EXPECT_EQ(identity.productRevision, disks[i]->Model().productRevision);
    serials.insert(identity.serial);
  }
  EXPECT_EQ(serials.size(), models.size());
}

std::vector<std::uint8_t> ReadDriveFile(platform::IHostFiles& files, const std::string& path) {
  std::unique_ptr<platform::IHostFile> file;
  if (files.OpenFile(path, {}, file) != 0) return {};
  std::uint64_t size = 0;
  file->GetSize(size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::uint32_t read = 0;
  if (file->Read(bytes, read) != 0 || read != size) return {};
  return bytes;
}

// The folder of Zone0FilePath goes to zone 0 through the drive letter; a
// disk whose zone cannot hold it fails with the copy error while the other
// finishes.
TEST(Station, ZoneFolderIsCopiedToTheDrive) {
  viduza::testing::TempFolder source;
  std::filesystem::create_directories(source / "Docs");
  const std::vector<std::uint8_t> small = viduza::testing::Pattern(1000, 1);
  const std::vector<std::uint8_t> large = viduza::testing::Pattern(4u << 20, 2);
  viduza::testing::WriteBytes(source / "readme.txt", small);
  viduza::testing::WriteBytes(source / "Docs" / "big.bin", large);
  StationFixture f([&](settings::TSettingsImage& image) { image.Tail().SetZone0FilePath(source.Path().string()); });
  f.station->StartUp();
  const auto roomy = NewDisk("nand16-128m");
  const auto tiny = NewDisk("nor-4m");
  f.Plug(0, roomy);
  f.Plug(1, tiny);
  f.station->StartAllClick();
  ASSERT_TRUE(RunUntilIdle(*f.station));

  EXPECT_EQ(f.station->LastResult(0)->code, 0U) << f.station->Row(0).BarText();
  EXPECT_EQ(f.station->LastResult(1)->code, 0x8216U);
  EXPECT_EQ(f.station->Row(1).BarText(), " Error while copying file to flash ");
  EXPECT_EQ(f.view.State(1).colour, production::TextColour::Red);

  ASSERT_TRUE(f.host->Replug(0));
  f.station->PumpNotifications();
  const std::string drive(1, f.host->DriveLetters(0).at(0));
  EXPECT_EQ(ReadDriveFile(f.host->Files(), drive + ":\\readme.txt"), small);
  EXPECT_EQ(ReadDriveFile(f.host->Files(), drive + ":\\Docs\\big.bin"), large);
}

// Eighteen disks produced in parallel with the same folder hold its data
// once between them in the process's content store, and each reads it back.
TEST(Station, EighteenDisksWithTheSameFolderShareItsContents) {
  viduza::testing::TempFolder source;
  std::mt19937 random(15);
  std::vector<std::uint8_t> data(256 * 1024);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  viduza::testing::WriteBytes(source / "data.bin", data);
  const std::size_t dataSectors = data.size() / 512;
  StationFixture f([&](settings::TSettingsImage& image) { image.Tail().SetZone0FilePath(source.Path().string()); });
  f.station->StartUp();
  const platform::sim::flash::ContentStore& store = platform::sim::flash::ContentStore::Shared();
  const std::size_t before = store.LiveContents();
  std::vector<std::shared_ptr<SimDisk>> disks;
  for (std::size_t i = 0; i < ports::kUsedPortCount; ++i) {
    disks.push_back(NewDisk("and-32m"));
    f.Plug(i, disks.back());
  }
  f.station->StartAllClick();
  ASSERT_TRUE(RunUntilIdle(*f.station));
  for (std::size_t i = 0; i < disks.size(); ++i) {
    EXPECT_EQ(f.station->LastResult(static_cast<int>(i))->code, 0U) << f.station->Row(static_cast<int>(i)).BarText();
  }
  // The folder's sectors once, and the few each disk has of its own (its
  // file system's tables and identity); each disk's own copy would be 18
  // times the folder.
  const std::size_t added = store.LiveContents() - before;
  EXPECT_GE(added, dataSectors);
  EXPECT_LT(added, 2 * dataSectors);
  for (const std::size_t i : {std::size_t{0}, disks.size() - 1}) {
    ASSERT_TRUE(f.host->Replug(i));
    f.station->PumpNotifications();
    const std::string drive(1, f.host->DriveLetters(i).at(0));
    EXPECT_EQ(ReadDriveFile(f.host->Files(), drive + ":\\data.bin"), data);
  }
}

// With two zones and a folder for zone 1, the disk API component switches
// the drive to zone 1 for the copy; the disk then comes up with both zones
// as drives, each with its own files.
TEST(Station, Zone1FolderIsCopiedThroughTheDiskApi) {
  viduza::testing::TempFolder zone0;
  viduza::testing::TempFolder zone1;
  const std::vector<std::uint8_t> first = viduza::testing::Pattern(3000, 3);
  const std::vector<std::uint8_t> second = viduza::testing::Pattern(70000, 4);
  viduza::testing::WriteBytes(zone0 / "public.txt", first);
  viduza::testing::WriteBytes(zone1 / "second.bin", second);
  StationFixture f([&](settings::TSettingsImage& image) {
    settings::TProductConfig config = image.ProductConfig();
    config.SetZoneCount(2);
    config.SetZone0Percent(50);
    config.SetZone1Percent(50);
    config.SetZone1DiskType(settings::kDiskTypeRemovable);
    config.SetpZonePassword("pw");
    image.Tail().SetZone0FilePath(zone0.Path().string());
    image.Tail().SetZone1FilePath(zone1.Path().string());
  });
  f.station->StartUp();
  production::RunOptionValues options = f.station->Options().Get();
  options.zoneCount = 2;
  f.station->Options().Set(options);
  usbdiskapi::TUsbDiskOcxApi api(*f.host);
  usbdiskapi::TUsbDiskZoneMapping mapping(api);
  f.station->SetDiskApi(&mapping);
  const auto disk = NewDisk("nand16-128m");
  f.Plug(0, disk);
  api.ProcessNotifications();
  f.station->StartAllClick();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (f.station->AnyPortRunning() && std::chrono::steady_clock::now() < deadline) {
    f.station->PumpNotifications();
    api.ProcessNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(f.station->AnyPortRunning());
  ASSERT_EQ(f.station->LastResult(0)->code, 0U) << f.station->Row(0).BarText();

  ASSERT_TRUE(f.host->Replug(0));
  const std::vector<char> letters = f.host->DriveLetters(0);
  ASSERT_EQ(letters.size(), 2U);
  EXPECT_EQ(ReadDriveFile(f.host->Files(), std::string(1, letters[0]) + ":\\public.txt"), first);
  EXPECT_EQ(ReadDriveFile(f.host->Files(), std::string(1, letters[1]) + ":\\second.bin"), second);
  EXPECT_TRUE(ReadDriveFile(f.host->Files(), std::string(1, letters[0]) + ":\\second.bin").empty());
}

// Serial numbers of the incrementing mode are on the disk as soon as a start
// hands them out: a crash before shut-down cannot hand them out again.
TEST(Station, IncrementingSerialsAreSavedWhenTheyAreHandedOut) {
  StationFixture f([](settings::TSettingsImage& image) {
    image.ProductConfig().SetSerialMode(settings::kSerialModeInc);
    image.ProductConfig().SetSerialNumber("VZ");
    image.Tail().SetSerialStartValue(41);
  });
  f.station->StartUp();
  f.Plug(0, NewDisk("nand16-128m"));
  f.Plug(1, NewDisk("nand16-128m"));
  const auto savedCounter = [&] {
    settings::TSettingsImage saved;
    const auto bytes = viduza::testing::ReadBytes(f.folder / "settings.dll");
    std::copy(bytes.begin(), bytes.end(), saved.Bytes().begin());
    return std::as_const(saved).Tail().SerialStartValue();
  };
  f.station->StartAllClick();
  EXPECT_EQ(savedCounter(), 43U);
  ASSERT_TRUE(RunUntilIdle(*f.station));
  f.station->Disk0Click(1);
  EXPECT_EQ(savedCounter(), 44U);
  ASSERT_TRUE(RunUntilIdle(*f.station));
}

// Every job that runs leaves a record in the day's file of the folder the
// INI file names, with what the port ended with; the disk that fails is
// logged as well as the one that finishes.
TEST(Station, EndedJobsAreLoggedWhereTheIniFileSays) {
  StationFixture f;
  viduza::testing::WriteText(f.folder / "VIDuza.ini", "[ProductionLog]\nFolder=.\\Shift\nStationName=Line 3\n");
  f.host->SetLocalTime({2026, 12, 0, 13, 10, 32, 43, 0});
  f.station->StartUp();
  EXPECT_EQ(f.station->LogPlace().folder, (f.folder / "Shift").lexically_normal());
  platform::sim::SimDiskModel allBad = platform::sim::FindSimDiskModel("nand16-128m").value();
  allBad.defects.factoryBadPer10k = 10000;
  f.Plug(0, NewDisk("nand16-128m"));
  f.Plug(1, std::make_shared<SimDisk>(allBad));
  f.station->StartAllClick();
  ASSERT_TRUE(RunUntilIdle(*f.station));

  const std::string text = viduza::testing::ReadText(f.folder / "Shift" / "2026-12-13.jsonl");
  std::vector<ProductionRecord> records;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << text;
    const auto record = ParseRecordLine(std::string_view(text).substr(start, end - start));
    ASSERT_TRUE(record.has_value()) << text;
    records.push_back(*record);
    start = end + 1;
  }
  ASSERT_EQ(records.size(), 2U) << text;
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    const ProductionRecord& r = records[static_cast<std::size_t>(port)];
    const ports::TPortRecord& record = f.station->Ports().RecordByPort(port);
    EXPECT_EQ(r.port, port);
    EXPECT_EQ(r.time, "2026-12-13T10:32:43");
    EXPECT_EQ(r.station, "Line 3");
    EXPECT_EQ(r.drive, f.station->Row(port).Caption());
    EXPECT_EQ(r.flashType, "nand16-128m");
    EXPECT_EQ(r.chips, record.flashCount);
    EXPECT_EQ(r.totalBlocks, record.totalBlocks);
    EXPECT_EQ(r.badBlocks, record.badBlocks);
    EXPECT_EQ(r.zoneSectors, record.zoneSectors);
    EXPECT_EQ(r.result, f.station->LastResult(port)->code);
    EXPECT_EQ(r.resultText, std::string(record.statusText.data()));
    EXPECT_EQ(f.station->LogProblem(port), "");
  }
  EXPECT_EQ(records[0].result, 0U);
  EXPECT_FALSE(records[0].serial.empty());
  EXPECT_GT(records[0].zoneSectors[0], 0U);
  EXPECT_EQ(records[1].result, production::kMsgTooManyBadBlocks);
}

// A log that cannot be written is said on the port, after the job's own
// text, and the job's result stands.
TEST(Station, AFailedLogRecordIsShownAndTheResultStands) {
  StationFixture f;
  viduza::testing::WriteText(f.folder / "blocked", "a file where the folder would be");
  viduza::testing::WriteText(f.folder / "VIDuza.ini", "[ProductionLog]\nFolder=blocked/Logs\n");
  f.station->StartUp();
  f.Plug(0, NewDisk("nand16-128m"));
  f.station->StartAllClick();
  ASSERT_TRUE(RunUntilIdle(*f.station));

  EXPECT_EQ(f.station->LastResult(0)->code, 0U);
  const std::string problem = f.station->LogProblem(0);
  EXPECT_NE(problem.find("blocked"), std::string::npos) << problem;
  const RowState row = f.view.State(0);
  EXPECT_EQ(row.barText.rfind("Finished. Total blocks ", 0), 0U) << row.barText;
  EXPECT_NE(row.barText.find("  Production log not written"), std::string::npos) << row.barText;
  EXPECT_EQ(row.colour, production::TextColour::Blue);
  ASSERT_FALSE(row.treeLines.empty());
  EXPECT_EQ(row.treeLines.back(), "Production log not written: " + problem);
  EXPECT_EQ(viduza::testing::ReadText(f.folder / "blocked"), "a file where the folder would be");
}

}  // namespace
}  // namespace viduza::app
