// Device arrival and removal: the unit mask, revision and instance-text
// rules; which volumes bind which rows on a simulated host; and that the
// start-up pass never looks at drives A: to C:.

#include "ports/device_arrival.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/station_fixture.h"
#include "platform/sim/disk/sim_disk.h"
#include "shared/byte_order.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::ports {
namespace {

using app::testing::StationFixture;
using viduza::test::MemoryUnit;
using viduza::test::MemoryUsbDisk;
using viduza::test::TestIdentity;

TEST(ArrivalRules, UnitMaskRevisionAndInstanceText) {
  struct MaskCase {
    std::uint32_t mask;
    char letter;
  };
  for (const MaskCase& c : {MaskCase{1U << 4, 'E'}, MaskCase{1U << 4 | 1U << 5, 'F'}, MaskCase{1U, 'A'},
                            MaskCase{1U << 25, 'Z'}, MaskCase{0, 0}, MaskCase{1U << 31 | 1U << 4, 0}}) {
    EXPECT_EQ(DriveLetterOfUnitMask(c.mask), c.letter) << std::hex << c.mask;
  }

  EXPECT_EQ(SettingsFileForRevision("1.00"), "");
  EXPECT_EQ(SettingsFileForRevision("2.10"), "Settings-v3.dll");
  EXPECT_EQ(SettingsFileForRevision("2.00"), "Settings.dll");
  EXPECT_EQ(SettingsFileForRevision("v2.1"), "Settings-v3.dll");

  EXPECT_EQ(InstanceTextOf("\\\\?\\usbstor#disk&ven_kdc&prod_flash_disk&rev_2.00#0123456789abcdef&0#{53f56307}"),
            "0123456789abcdef");
  EXPECT_EQ(InstanceTextOf("\\\\?\\usbstor#cdrom&ven_kdc#6&1a2b3c4d&0&1#{53f56308}"), "6&1a2b3c4d&0");
  EXPECT_EQ(InstanceTextOf("\\\\?\\usbstor#disk#ab#{x}"), "");
  EXPECT_EQ(InstanceTextOf("no marks at all"), "");
}

std::shared_ptr<MemoryUsbDisk> Disk(const std::string& serial, const std::string& revision = "2.00") {
  MemoryUnit unit;
  unit.medium.sectors = 2048;
  return std::make_shared<MemoryUsbDisk>(TestIdentity(serial, revision), std::vector<MemoryUnit>{unit});
}

TEST(DeviceArrival, RevisionDecidesTheFamilyAndTheSettingsFile) {
  struct Case {
    const char* revision;
    const char* caption;
    const char* settingsFile;
  };
  for (const Case& c : {Case{"1.00", "", "settings.dll"}, Case{"2.10", "D", "Settings-v3.dll"},
                        Case{"2.00", "D", "Settings.dll"}}) {
    SCOPED_TRACE(c.revision);
    StationFixture f;
    f.station->StartUp();
    f.Plug(0, Disk("SER0001", c.revision));
    EXPECT_EQ(f.station->Row(0).Caption(), c.caption);
    EXPECT_EQ(f.station->Store().SettingsFileName(), c.settingsFile);
    if (*c.caption != 0) {
      EXPECT_TRUE(f.station->Row(0).ButtonEnabled());
      EXPECT_NE(f.station->Ports().RecordByPort(0).hDevice, nullptr);
      EXPECT_EQ(f.station->Ports().ControllerRevision(), kArrivalControllerRevision);
    } else {
      EXPECT_EQ(f.station->Ports().ControllerRevision(), kNoControllerRevision);
    }
  }
}

// A disk whose revision selects the other settings file while a port runs
// is neither opened nor identified against the image of the family loaded
// for the running port: its row says why it waits, disabled, and once no
// port runs it goes through arrival again with its own settings file. A
// waiting disk that is pulled is forgotten.
TEST(DeviceArrival, OtherFamilyWaitsWhileAPortRuns) {
  StationFixture f;
  f.station->StartUp();
  f.Plug(0, Disk("SER0001", "2.00"));
  ASSERT_EQ(f.station->Store().SettingsFileName(), "Settings.dll");
  TPortRecord& running = f.station->Ports().RecordByPort(0);
  running.running.store(1);

  f.Plug(1, Disk("SER0002", "2.10"));
  EXPECT_EQ(f.station->Store().SettingsFileName(), "Settings.dll");
  EXPECT_EQ(f.Captions()[1], "E");
  EXPECT_FALSE(f.station->Row(1).ButtonEnabled());
  EXPECT_EQ(f.station->Row(1).BarText(), "Waits until no port runs, then loads Settings-v3.dll");
  EXPECT_EQ(f.station->Ports().RecordByPort(1).hDevice, nullptr);
  f.station->PumpNotifications();  // still running: still waiting
  EXPECT_FALSE(f.station->Row(1).ButtonEnabled());

  // A disk of the loaded file's family is bound at once.
  f.Plug(3, Disk("SER0004", "2.00"));
  EXPECT_EQ(f.Captions()[2], "F");
  EXPECT_TRUE(f.station->Row(2).ButtonEnabled());
  EXPECT_NE(f.station->Ports().RecordByPort(2).hDevice, nullptr);
  f.host->Unplug(3);
  f.station->PumpNotifications();
  EXPECT_EQ(f.Captions()[2], "");

  // A second disk of that family waits as well; pulled, it is forgotten.
  f.Plug(2, Disk("SER0003", "2.10"));
  EXPECT_EQ(f.Captions()[2], "F");
  f.host->Unplug(2);
  f.station->PumpNotifications();
  EXPECT_EQ(f.Captions()[2], "");

  running.running.store(0);
  f.station->PumpNotifications();
  EXPECT_EQ(f.station->Store().SettingsFileName(), "Settings-v3.dll");
  EXPECT_EQ(f.Captions()[1], "E");
  EXPECT_TRUE(f.station->Row(1).ButtonEnabled());
  EXPECT_NE(f.station->Ports().RecordByPort(1).hDevice, nullptr);
  EXPECT_NE(f.station->Row(1).BarText().rfind("Waits", 0), 0U) << f.station->Row(1).BarText();
  EXPECT_EQ(f.Captions()[2], "");
}

// "Settings-v3.dll" with tables of its own: every flash type's name marked.
void WriteOwnTablesForRevision21(const std::filesystem::path& folder) {
  app::testing::WriteSettingsFile(folder, "Settings-v3.dll", [](settings::TSettingsImage& image) {
    for (std::size_t i = 0; i < settings::TSettingsImage::kFlashTypeCount; ++i) {
      settings::TFlashType record = *image.FlashTypeRecord(i);
      if (!record.FlashNameEdit().empty()) record.SetFlashNameEdit(("v3 " + record.FlashNameEdit()).substr(0, 30));
    }
  });
}

std::string ProducedFlashName(const app::TStation& station, int port) {
  return settings::TConstFlashType(station.Ports().RecordByPort(port).flashType).FlashNameEdit();
}

// An idle disk bound under the loaded settings file keeps a disk of the
// other family waiting when that family's file has other tables: the idle
// disk is still produced with the flash record it was identified with, and
// the waiting disk goes through arrival once the first is pulled. Files
// with the same tables are switched at once, and both disks stay bound.
TEST(DeviceArrival, OtherFamilyWaitsWhileDisksOfTheLoadedTablesAreBound) {
  const std::string first = "nand16-128m";   // revision 2.00
  const std::string second = "nand-98-512m";  // revision 2.10
  {
    SCOPED_TRACE("tables of their own");
    StationFixture f;
    WriteOwnTablesForRevision21(f.folder.Path());
    f.station->StartUp();
    f.Plug(0, app::testing::NewDisk(first));
    ASSERT_EQ(f.station->Store().SettingsFileName(), "Settings.dll");
    ASSERT_NE(f.station->Row(0).BarText().find(kFlashIdMark), std::string::npos) << f.station->Row(0).BarText();

    f.Plug(1, app::testing::NewDisk(second));
    EXPECT_EQ(f.station->Store().SettingsFileName(), "Settings.dll");
    EXPECT_EQ(f.Captions()[1], "E");
    EXPECT_FALSE(f.station->Row(1).ButtonEnabled());
    EXPECT_EQ(f.station->Row(1).BarText(),
              "Waits until the disks of the loaded settings file are pulled, then loads Settings-v3.dll");
    EXPECT_EQ(f.station->Ports().RecordByPort(1).hDevice, nullptr);

    f.station->StartAllClick();
    ASSERT_TRUE(app::testing::RunUntilIdle(*f.station));
    ASSERT_TRUE(f.station->LastResult(0).has_value());
    EXPECT_EQ(f.station->LastResult(0)->code, 0U) << f.station->Row(0).BarText();
    EXPECT_EQ(ProducedFlashName(*f.station, 0), first);
    EXPECT_FALSE(f.station->LastResult(1).has_value());
    // The produced disk is still there: the other one still waits.
    EXPECT_FALSE(f.station->Row(1).ButtonEnabled());

    f.host->Unplug(0);
    f.station->PumpNotifications();
    EXPECT_EQ(f.Captions()[0], "");
    EXPECT_EQ(f.station->Store().SettingsFileName(), "Settings-v3.dll");
    EXPECT_TRUE(f.station->Row(1).ButtonEnabled());
    EXPECT_NE(f.station->Row(1).BarText().find(kFlashIdMark), std::string::npos) << f.station->Row(1).BarText();
    f.station->StartAllClick();
    ASSERT_TRUE(app::testing::RunUntilIdle(*f.station));
    ASSERT_TRUE(f.station->LastResult(1).has_value());
    EXPECT_EQ(f.station->LastResult(1)->code, 0U) << f.station->Row(1).BarText();
    EXPECT_EQ(ProducedFlashName(*f.station, 1), "v3 " + second);
  }
  {
    SCOPED_TRACE("the same tables");
    StationFixture f;
    f.station->StartUp();
    f.Plug(0, app::testing::NewDisk(first));
    f.Plug(1, app::testing::NewDisk(second));
    EXPECT_EQ(f.station->Store().SettingsFileName(), "Settings-v3.dll");
    for (const int port : {0, 1}) {
      EXPECT_TRUE(f.station->Row(port).ButtonEnabled()) << port;
      EXPECT_NE(f.station->Row(port).BarText().find(kFlashIdMark), std::string::npos) << port;
    }
  }
}

// A switch of the settings file by hand that brings other tables disables
// the idle disks identified with the old ones: Start leaves them alone, and
// plugged in again a disk is identified anew. A switch to a file with the
// same tables leaves them as they are.
TEST(DeviceArrival, SwitchToOtherTablesDisablesTheBoundIdleDisks) {
  StationFixture f;
  WriteOwnTablesForRevision21(f.folder.Path());
  app::testing::WriteSettingsFile(f.folder.Path(), "Same.dll", [](settings::TSettingsImage&) {});
  f.station->StartUp();
  f.Plug(0, app::testing::NewDisk("nand16-128m"));
  ASSERT_TRUE(f.station->Row(0).ButtonEnabled());

  EXPECT_TRUE(f.station->SwitchSettingsFile("Same.dll"));
  EXPECT_TRUE(f.station->Row(0).ButtonEnabled());
  EXPECT_NE(f.station->Row(0).BarText().find(kFlashIdMark), std::string::npos);

  EXPECT_TRUE(f.station->SwitchSettingsFile("Settings-v3.dll"));
  EXPECT_EQ(f.Captions()[0], "D");
  EXPECT_FALSE(f.station->Row(0).ButtonEnabled());
  EXPECT_EQ(f.station->Row(0).BarText(), "Identified with another settings file: plug the disk in again");
  f.station->StartAllClick();
  EXPECT_FALSE(f.station->AnyPortRunning());
  EXPECT_FALSE(f.station->LastResult(0).has_value());
  f.station->Disk0Click(0);
  EXPECT_FALSE(f.station->AnyPortRunning());

  // Plugged in again, its revision brings its own file back.
  ASSERT_TRUE(f.host->Replug(0));
  f.station->PumpNotifications();
  EXPECT_EQ(f.station->Store().SettingsFileName(), "Settings.dll");
  EXPECT_TRUE(f.station->Row(0).ButtonEnabled());
  EXPECT_NE(f.station->Row(0).BarText().find(kFlashIdMark), std::string::npos) << f.station->Row(0).BarText();
}

TEST(DeviceArrival, WhichVolumesBindWhichRows) {
  {
    SCOPED_TRACE("a unit mask with two letters binds the higher one");
    StationFixture f;
    f.station->StartUp();
    f.host->Plug(0, Disk("SER0001"));
    f.host->Plug(1, Disk("SER0002"));
    f.station->Arrival().OnVolumeEvent({platform::VolumeEventKind::Arrival, platform::kDeviceTypeVolume,
                                        1U << ('D' - 'A') | 1U << ('E' - 'A'), 0});
    EXPECT_EQ(f.Captions()[0], "E");
    EXPECT_EQ(f.Captions()[1], "");
  }
  {
    SCOPED_TRACE("the same letter twice binds the same row");
    StationFixture f;
    f.station->StartUp();
    f.Plug(0, Disk("SER0001"));
    f.station->Arrival().OnVolumeEvent({platform::VolumeEventKind::Arrival, platform::kDeviceTypeVolume,
                                        1U << ('D' - 'A'), 0});
    EXPECT_EQ(f.Captions()[0], "D");
    EXPECT_EQ(f.Captions()[1], "");
  }
  {
    SCOPED_TRACE("the CD-ROM volume of a disk with a removable unit is left alone");
    StationFixture f;
    f.station->StartUp();
    MemoryUnit cd;
    cd.peripheralType = 5;
    cd.medium.sectors = 1024;
    MemoryUnit removable;
    removable.medium.sectors = 2048;
    f.Plug(0, std::make_shared<MemoryUsbDisk>(TestIdentity("SER0001"), std::vector<MemoryUnit>{cd, removable}));
    const std::vector<char> letters = f.host->DriveLetters(0);
    ASSERT_EQ(letters.size(), 2U);
    EXPECT_EQ(f.Captions()[0], std::string(1, letters[1]));
    EXPECT_EQ(f.Captions()[1], "");
  }
  {
    SCOPED_TRACE("a disk that arrives with every row taken is ignored");
    StationFixture f([](settings::TSettingsImage&) {}, kUsedPortCount + 1);
    f.station->StartUp();
    for (std::size_t p = 0; p <= kUsedPortCount; ++p) f.Plug(p, Disk("SER" + std::to_string(1000 + p)));
    const std::vector<std::string> captions = f.Captions();
    for (int p = 0; p < kUsedPortCount; ++p) {
      EXPECT_EQ(captions[static_cast<std::size_t>(p)], std::string(1, static_cast<char>('D' + p)));
    }
    const char last = f.host->DriveLetters(kUsedPortCount).at(0);
    EXPECT_EQ(std::count(captions.begin(), captions.end(), std::string(1, last)), 0);
  }
}

TEST(DeviceArrival, RemovalFreesIdleRowsOnly) {
  StationFixture f;
  f.station->StartUp();
  f.Plug(0, Disk("SER0001"));
  f.Plug(1, Disk("SER0002"));
  ASSERT_EQ(f.Captions()[1], "E");

  // The disk of a running port is pulled: its row stays as it is.
  TPortRecord& record = f.station->Ports().RecordByPort(1);
  record.running.store(1);
  f.host->Unplug(1);
  f.station->PumpNotifications();
  EXPECT_EQ(f.Captions()[1], "E");
  EXPECT_TRUE(f.station->Row(1).ButtonEnabled());
  EXPECT_NE(record.hDevice, nullptr);

  // Once idle, the removal frees it; the next disk takes the first free row.
  record.running.store(0);
  f.station->Arrival().ReleasePort('E');
  EXPECT_EQ(f.Captions()[1], "");
  EXPECT_FALSE(f.station->Row(1).ButtonEnabled());
  EXPECT_EQ(record.hDevice, nullptr);
  f.Plug(2, Disk("SER0003"));
  EXPECT_EQ(f.Captions()[1], "E");
}

TEST(DeviceArrival, ManualFlashChoiceAndTheEraseOfBlockZero) {
  StationFixture f([](settings::TSettingsImage& image) {
    image.ProductConfig().SetDisAutoSelect(1);
    image.ProductConfig().SetFlashTypeList(3);
    image.ProductConfig().SetFlashCount(2);
  });
  f.station->StartUp();
  const auto disk = Disk("SER0001");
  f.Plug(0, disk);
  const TPortRecord& record = f.station->Ports().RecordByPort(0);
  EXPECT_EQ(record.flashTypeIndex, 3);
  EXPECT_EQ(record.flashCount, 2);
  const std::string type = settings::FlashTypeNames(f.station->Image())[3];
  EXPECT_EQ(f.station->Row(0).BarText(), "pcs = 2  Type = " + type + " ");
  EXPECT_EQ(f.view.State(0).colour, production::TextColour::Blue);
  // The disk holds no table: the last command was the erase of chip 0's
  // block 0.
  const auto cdb = disk->LastVendorCdb();
  EXPECT_EQ(cdb[0], 0xD2);
  EXPECT_EQ(GetU32Be(cdb, 1), 0U);
  EXPECT_EQ(GetU32Be(cdb, 5), 1U);
  EXPECT_EQ(cdb[9], 0);
}

// A storage that records which volumes the arrival path asks about.
class RecordingStorage final : public platform::IHostStorage {
 public:
  std::uint32_t drives = 0;
  mutable std::vector<std::string> queried;

  std::vector<platform::DeviceInterfaceInfo> EnumerateDeviceInterfaces(platform::DeviceInterfaceClass) const override {
    return {};
  }
  std::uint32_t LogicalDrives() const override { return drives; }
  platform::DeviceHandle OpenDevice(std::string_view, platform::DeviceAccess, platform::HostError& error) override {
    error = platform::kErrorFileNotFound;
    return nullptr;
  }
  platform::HostError GetDeviceNumber(std::string_view, platform::StorageDeviceNumber&) const override {
    return platform::kErrorFileNotFound;
  }
  platform::HostError QueryDeviceDescriptor(std::string_view path,
                                            platform::StorageDeviceDescriptor& descriptor) const override {
    queried.emplace_back(path);
    descriptor.productRevision = "2.00";
    return platform::kErrorSuccess;
  }
};

TEST(DeviceArrival, StartUpPassSkipsDrivesAToC) {
  StationFixture owner;  // only for its rows, image, panel and catalogue
  RecordingStorage storage;
  ports::TPortTable table;
  production::RunOptions options;
  settings::TSettingsImage image;
  TDeviceArrival arrival({storage, table, image, owner.station->FlashChoice(), owner.station->Messages(), options,
                          static_cast<IArrivalOwner&>(*owner.station)});
  storage.drives = 1U << 31 | 0b111111;  // A: to F:, and bit 31
  arrival.ScanPresentDrives();
  EXPECT_EQ(storage.queried, (std::vector<std::string>{"\\\\.\\D:", "\\\\.\\E:", "\\\\.\\F:"}));

  storage.queried.clear();
  storage.drives = 0b111;
  arrival.ScanPresentDrives();
  EXPECT_TRUE(storage.queried.empty());
}

}  // namespace
}  // namespace viduza::ports
