// The component's list of disks: drive letters mapped through the registry
// entries of mounted devices, the working drive, the device information
// block, and the list following plug and unplug.

#include <atomic>
#include <thread>
#include <tuple>
#include <utility>

#include "usbdiskapi/produced_disk.h"

namespace viduza::usbdiskapi::testing {
namespace {

std::string IsoFile(const viduza::testing::TempFolder& folder, std::size_t bytes) {
  const auto path = folder / "zone0.iso";
  viduza::testing::WriteBytes(path, Pattern(bytes, 99));
  return path.string();
}

std::string SlotDrive(const std::array<std::uint8_t, kDeviceInfoBytes>& block, std::size_t unit) {
  return std::string(reinterpret_cast<const char*>(block.data() + 7 * unit + 4));
}

TEST(DeviceTracking, CdRomUnitThenRemovableUnit) {
  Machine m;
  DiskRecipe recipe;
  recipe.zone0Type = settings::kDiskTypeCdRom;
  recipe.zone0FixSize = 2048;
  recipe.isoFile = IsoFile(m.folder, 300000);
  ASSERT_TRUE(m.host.Plug(0, ProduceDisk(recipe)));
  ASSERT_EQ(m.host.DriveLetters(0), (std::vector<char>{'D', 'E'}));

  TUsbDiskOcxApi api(m.host);
  ASSERT_EQ(api.DeviceCount(), 1);
  TUsbDevice& device = *api.Device(0);
  // D: (the CD-ROM) refuses writing, so E: becomes the working drive.
  EXPECT_EQ(device.DriveList(), "D:E:");
  EXPECT_EQ(device.WorkingDrive(), "E:");
  EXPECT_EQ(device.DeviceId(), "SIM0000000000001");
  EXPECT_EQ(api.GetWriteProtect("D:"), 1);
  EXPECT_EQ(api.GetWriteProtect("E:"), 0);
  EXPECT_EQ(api.Text(), "D:E:");

  std::array<std::uint8_t, kDeviceInfoBytes> block{};
  ASSERT_EQ(api.GetDeviceInfo(0, block), 1);
  EXPECT_EQ(block[0], 5);   // CD-ROM
  EXPECT_EQ(block[7], 2);   // removable
  EXPECT_EQ(block[14], 3);  // zone 2: fixed (no such zone, type byte 0)
  EXPECT_EQ(SlotDrive(block, 0), "D:");
  EXPECT_EQ(SlotDrive(block, 1), "E:");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 21)), "SIM0000000000001");
  EXPECT_EQ(api.GetDeviceInfo(1, block), 0);
  EXPECT_EQ(api.GetDeviceInfo(0, std::span(block).first(37)), 0);

  // Capturing again updates, it does not add.
  EXPECT_EQ(api.CaptureAllDevice(), 1);
  EXPECT_EQ(api.Device(0)->DriveList(), "D:E:");
  EXPECT_EQ(api.GetDeviceIndex("E:"), 0);
  EXPECT_EQ(api.GetDeviceIndex("Q:"), kNoDeviceIndex);
}

TEST(DeviceTracking, ListFollowsPlugAndUnplug) {
  Machine m;
  TUsbDiskOcxApi api(m.host);
  std::vector<std::pair<int, int>> events;
  api.SetOnUsbDeviceChange([&](int kind, int index) { events.emplace_back(kind, index); });
  EXPECT_EQ(api.DeviceCount(), 0);

  const auto firstDisk = ProduceDisk(DiskRecipe{});
  ASSERT_TRUE(m.host.Plug(0, firstDisk));  // D:, E:
  DiskRecipe second;
  second.serial = "SIM0000000000002";
  second.revision = "2.10";  // the later members of the family
  second.zone1Type = settings::kDiskTypeFixed;  // its volume is named by disk signature
  ASSERT_TRUE(m.host.Plug(1, ProduceDisk(second)));  // F:, G:
  EXPECT_EQ(api.DeviceCount(), 0);  // nothing before the owner handles the notifications
  EXPECT_EQ(api.ProcessNotifications(), 4u);
  ASSERT_EQ(api.DeviceCount(), 2);
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 1}}));
  EXPECT_EQ(api.Device(0)->DriveList(), "D:E:");
  EXPECT_EQ(api.Device(1)->DriveList(), "F:");
  EXPECT_EQ(api.AddDevice("G:"), -1);  // the fixed volume names no USB device
  EXPECT_EQ(api.Text(), "F:");
  // Each disk works on a drive of its own.
  EXPECT_EQ(api.Device(0)->WorkingDrive(), "D:");
  EXPECT_EQ(api.Device(1)->WorkingDrive(), "F:");
  std::array<char, 17> serial{};
  ASSERT_NE(api.GetSerialNumber(1, serial, 16), nullptr);
  EXPECT_STREQ(serial.data(), "SIM0000000000002");

  // The first volume's removal takes the whole disk; the second disk moves up.
  events.clear();
  m.host.Unplug(0);
  api.ProcessNotifications();
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{1, 0}}));
  ASSERT_EQ(api.DeviceCount(), 1);
  EXPECT_EQ(api.GetDeviceIndex("F:"), 0);
  EXPECT_EQ(api.GetDeviceIndex("D:"), kNoDeviceIndex);
  EXPECT_EQ(api.Text(), "");
  ASSERT_NE(api.GetSerialNumber(0, serial, 16), nullptr);
  EXPECT_STREQ(serial.data(), "SIM0000000000002");

  // Plugged again, it comes back at the end of the list.
  ASSERT_TRUE(m.host.Plug(0, firstDisk));
  api.ProcessNotifications();
  ASSERT_EQ(api.DeviceCount(), 2);
  EXPECT_EQ(api.Device(1)->DeviceId(), "SIM0000000000001");
  m.host.Unplug(1);
  api.ProcessNotifications();
  EXPECT_EQ(api.Text(), "");
  ASSERT_EQ(api.DeviceCount(), 1);
  EXPECT_EQ(api.Device(0)->DeviceId(), "SIM0000000000001");
}

// The production's workers show zone 1 of their disks while the owner
// thread handles another disk coming and going.
TEST(DeviceTracking, WorkersMapTheirDisksWhileTheOwnerHandlesNotifications) {
  Machine m;
  DiskRecipe recipe;
  recipe.zone1Hidden = true;  // one drive per disk
  ASSERT_TRUE(m.host.Plug(0, ProduceDisk(recipe)));
  recipe.serial = "SIM0000000000002";
  ASSERT_TRUE(m.host.Plug(1, ProduceDisk(recipe)));
  recipe.serial = "SIM0000000000003";
  const auto visitor = ProduceDisk(recipe);
  TUsbDiskOcxApi api(m.host);
  ASSERT_EQ(api.DeviceCount(), 2);

  std::atomic<int> mapped{0};  // zone 1 shown and written
  auto worker = [&](const std::string& drive) {
    for (int i = 0; i < 3; ++i) {
      const std::uint8_t index = api.GetDeviceIndex(drive);
      if (index == kNoDeviceIndex) continue;
      if (api.MapHideZone(index, 1, "Zone-Pass") == 1 &&
          WriteHostFile(m.host.Files(), drive + "\\copied.txt", Pattern(100, static_cast<std::uint32_t>(i))) ==
              platform::kErrorSuccess) {
        ++mapped;
      }
      api.MapHideZone(api.GetDeviceIndex(drive), 0, "Zone-Pass");
    }
  };
  std::thread first(worker, std::string("D:"));
  std::thread second(worker, std::string("E:"));
  for (int i = 0; i < 3; ++i) {
    m.host.Plug(2, visitor);
    api.ProcessNotifications();
    m.host.Unplug(2);
    api.ProcessNotifications();
  }
  first.join();
  second.join();
  EXPECT_EQ(mapped.load(), 6);
  EXPECT_EQ(api.DeviceCount(), 2);
}

// The production's switch names the drive: the disk is found and switched
// under one lock, so a disk that leaves the list ahead of it (shifting the
// indexes) never makes the switch miss or reach another disk, and a drive
// no disk has switches nothing.
TEST(DeviceTracking, DriveZoneSwitchFindsItsDiskWhileTheListShifts) {
  Machine m;
  DiskRecipe recipe;
  recipe.zone1Hidden = true;  // one drive per disk
  const auto first = ProduceDisk(recipe);
  ASSERT_TRUE(m.host.Plug(0, first));
  recipe.serial = "SIM0000000000002";
  ASSERT_TRUE(m.host.Plug(1, ProduceDisk(recipe)));
  TUsbDiskOcxApi api(m.host);
  ASSERT_EQ(api.DeviceCount(), 2);

  std::atomic<int> switched{0};
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) {
      if (api.MapDriveZone("E:", 1, "Zone-Pass") == 1 && api.MapDriveZone("E:", 0, "Zone-Pass") == 1) ++switched;
    }
  });
  for (int i = 0; i < 10; ++i) {
    m.host.Unplug(0);
    api.ProcessNotifications();
    ASSERT_TRUE(m.host.Plug(0, first));
    api.ProcessNotifications();
  }
  worker.join();
  EXPECT_EQ(switched.load(), 20);

  m.host.Unplug(0);
  api.ProcessNotifications();
  ASSERT_EQ(api.DeviceCount(), 1);
  EXPECT_EQ(api.MapDriveZone("D:", 1, "Zone-Pass"), 0);
  EXPECT_EQ(api.MapDriveZone("", 1, "Zone-Pass"), 0);
  EXPECT_EQ(api.MapDriveZone("E:", 1, "wrong"), 0);
  EXPECT_EQ(api.MapDriveZone("E:", 1, "Zone-Pass"), 1);
}

TEST(DeviceTracking, GroupedNotificationAddsEveryLetter) {
  Machine m;
  m.host.SetGroupedVolumeNotifications(true);
  TUsbDiskOcxApi api(m.host);
  ASSERT_TRUE(m.host.Plug(0, ProduceDisk(DiskRecipe{})));
  EXPECT_EQ(api.ProcessNotifications(), 1u);
  ASSERT_EQ(api.DeviceCount(), 1);
  EXPECT_EQ(api.Device(0)->DriveList(), "D:E:");
}

TEST(DeviceTracking, Mask2Volume) {
  char text[2] = {'x', 'x'};
  const struct {
    std::uint32_t mask;
    bool ok;
    char letter;
  } cases[] = {{0x10, true, 'E'}, {0x1, true, 'A'}, {0x6, true, 'B'}, {0x02000000, true, 'Z'},
               {0x80000010, false, 0}, {0, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TUsbDiskOcxApi::Mask2Volume(c.mask, text, false), c.ok) << c.mask;
    if (c.ok) {
      EXPECT_EQ(text[0], c.letter);
      EXPECT_EQ(text[1], 0);
    }
  }
  EXPECT_FALSE(TUsbDiskOcxApi::Mask2Volume(0x10, nullptr, false));
}

// The oldest systems keep the drive letters under the configuration
// manager's dynamic data.
class DynDataRegistry final : public platform::IHostRegistry {
 public:
  platform::HostError ReadValue(platform::RegistryRoot root, std::string_view key, std::string_view name,
                                platform::RegistryValue& value) const override {
    for (const auto& [r, k, n, text] : values) {
      if (r == root && platform::EqualsNoCase(k, key) && platform::EqualsNoCase(n, name)) {
        value.type = platform::kRegSz;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return platform::kErrorSuccess;
      }
    }
    return platform::kErrorFileNotFound;
  }
  platform::HostError EnumerateSubkeys(platform::RegistryRoot root, std::string_view key,
                                       std::vector<std::string>& names) const override {
    if (root != platform::RegistryRoot::DynData || !platform::EqualsNoCase(key, "\\Config Manager\\Enum")) {
      return platform::kErrorFileNotFound;
    }
    names = {"C29A5F10", "C29A6000", "C29A7000"};
    return platform::kErrorSuccess;
  }
  std::vector<std::tuple<platform::RegistryRoot, std::string, std::string, std::string>> values{
      {platform::RegistryRoot::DynData, "\\Config Manager\\Enum\\C29A5F10", "HardWareKey", "PCI\\VEN_8086"},
      {platform::RegistryRoot::DynData, "\\Config Manager\\Enum\\C29A6000", "HardWareKey",
       "SCSI\\USBSTOR&REV_2.00&SIM42&1"},
      {platform::RegistryRoot::LocalMachine, "\\Enum\\SCSI\\USBSTOR&REV_2.00&SIM42&1", "CurrentDriveLetterAssignment",
       "K"},
      {platform::RegistryRoot::DynData, "\\Config Manager\\Enum\\C29A7000", "HardWareKey",
       "SCSI\\USBSTOR&REV_2.00&SIM43&X"},
      {platform::RegistryRoot::LocalMachine, "\\Enum\\SCSI\\USBSTOR&REV_2.00&SIM43&X", "CurrentDriveLetterAssignment",
       "L"},
  };
};

class OldSystemHost final : public platform::IHost {
 public:
  explicit OldSystemHost(platform::sim::SimHost& base) : base_(base) { base_.SetSystemMajorVersion(4); }
  platform::IHostStorage& Storage() override { return base_.Storage(); }
  platform::IHostNotifications& Notifications() override { return base_.Notifications(); }
  platform::IHostFiles& Files() override { return base_.Files(); }
  platform::IHostRegistry& Registry() override { return registry_; }
  platform::IHostWindows& Windows() override { return base_.Windows(); }
  platform::IHostSystem& System() override { return base_.System(); }
  const platform::ISystemText& Text() const override { return base_.Text(); }
  const platform::IClock& Clock() const override { return base_.Clock(); }

 private:
  platform::sim::SimHost& base_;
  DynDataRegistry registry_;
};

TEST(DeviceTracking, OldestSystemsMapByTheAssignedLetter) {
  Machine m;
  OldSystemHost host(m.host);
  TUsbDiskOcxApi api(host);
  EXPECT_EQ(api.AddDevice("K:"), 0);
  ASSERT_EQ(api.DeviceCount(), 1);
  EXPECT_EQ(api.Device(0)->DeviceId(), "SIM42");
  EXPECT_EQ(api.Device(0)->UnitLetter(1), 'K');
  EXPECT_EQ(api.AddDevice("L:"), -1);  // the key does not end in a unit number
  EXPECT_EQ(api.AddDevice("M:"), -1);
}

}  // namespace
}  // namespace viduza::usbdiskapi::testing
