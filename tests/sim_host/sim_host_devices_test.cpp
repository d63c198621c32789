// Disks plugged into the simulated host: arrival, discovery, handles,
// removal, letters, the registry and the system dialogs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/pass_through.h"
#include "platform/sim/host/sim_host.h"
#include "sim_host/memory_usb_disk.h"
#include "sim_host/part_helpers.h"

namespace viduza::test {
namespace {

using namespace platform;
using platform::sim::SimHost;

// Every disk-class interface path in the expectations below ends with this suffix.
constexpr std::string_view kDiskGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Builds a disk with one removable FAT unit of 20000 sectors. Revision "2.00" matches the
// "Rev_2.0" that DriveFromRegistry requires; the registry test passes "1.00" to make a disk
// outside that family.
std::shared_ptr<MemoryUsbDisk> RemovableDisk(const std::string& serial, std::string revision = "2.00") {
  return std::make_shared<MemoryUsbDisk>(TestIdentity(serial, std::move(revision)),
                                         std::vector<MemoryUnit>{FatUnit(20000)});
}

// A CD-ROM unit followed by a removable one.
std::shared_ptr<MemoryUsbDisk> CdRomAndRemovableDisk(const std::string& serial) {
  // This unit has a medium of 2048 sectors and no volume on it.
  MemoryUnit cd;
  cd.peripheralType = 5;
  cd.medium.sectors = 2048;
  // Unit order matters: the CD-ROM is unit 0 and the removable unit is unit 1. That order is what
  // produces the &0 and &1 in paths and the LUNs checked below.
  return std::make_shared<MemoryUsbDisk>(TestIdentity(serial), std::vector<MemoryUnit>{cd, FatUnit(20000)});
}

// Pump hands each queued event to the callback, and the queue is left empty. A later Drain
// therefore sees only newer events, which is why the tests call it to discard the arrivals.
std::vector<VolumeEvent> Drain(VolumeNotificationQueue& queue) {
  std::vector<VolumeEvent> events;
  queue.Pump([&](const VolumeEvent& e) { events.push_back(e); });
  return events;
}

// Sends a 512-byte data-in command with only the opcode set. The result is kCommandOk, a sense
// value, or a host error such as kErrorAccessDenied, and the tests compare it with all three
// kinds.
device::CommandResult Vendor(const DeviceHandle& handle, std::uint8_t opcode, std::uint8_t unit = 0) {
  device::Cdb cdb{};
  cdb[0] = opcode;
  std::vector<std::uint8_t> buffer(512);
  return device::SendPassThrough(device::DataDirection::In, handle, cdb, buffer, 512, unit, 5);
}

// Each test gets a fresh host whose queue is registered before any disk is plugged, so every
// arrival gets queued. Member order matters here, because registration uses both host and queue.
struct Fixture : ::testing::Test {
  SimHost host;
  VolumeNotificationQueue queue;
  NotificationRegistration registration = host.Notifications().RegisterForDeviceChanges(&queue);
  IHostStorage& storage = host.Storage();
};

using SimHostDiscovery = Fixture;

TEST_F(SimHostDiscovery, ArrivingVolumesAreFoundByDeviceNumberAsTheToolDoes) {
  const auto a = RemovableDisk("AA11");
  const auto b = CdRomAndRemovableDisk("BB22");
  // Letters follow plug order, not port order: a gets D: even on port 0, and b's two units get E:
  // and F:.
  ASSERT_TRUE(host.Plug(0, a));
  ASSERT_TRUE(host.Plug(5, b));

  const auto events = Drain(queue);
  // There are three arrivals: one volume for a and two for b.
  ASSERT_EQ(events.size(), 3u);
  std::string letters;
  for (const VolumeEvent& e : events) {
    EXPECT_EQ(e.kind, VolumeEventKind::Arrival);
    EXPECT_EQ(e.deviceType, kDeviceTypeVolume);
    // Each event here carries one letter bit, and MaskLetter turns bit 3 into 'D'.
    letters += MaskLetter(e.unitMask);
  }
  EXPECT_EQ(letters, "DEF");
  // 0b111100 is bits 2 to 5. Bit 2 (C:) is set even with nothing plugged, as the thread test's end
  // state shows. D:, E: and F: are the new volumes.
  EXPECT_EQ(storage.LogicalDrives(), 0b111100u);
  EXPECT_EQ(host.DriveLetters(5), (std::vector<char>{'E', 'F'}));

  EXPECT_EQ(FindDevicePath(storage, 'D'),
            "\\\\?\\usbstor#disk&ven_kdc&prod_flash_disk&rev_2.00#aa11&0#" + std::string(kDiskGuid));
  // The path ends in &1 because F: is unit 1 of BB22.
  EXPECT_EQ(FindDevicePath(storage, 'F'),
            "\\\\?\\usbstor#disk&ven_kdc&prod_flash_disk&rev_2.00#bb22&1#" + std::string(kDiskGuid));
  // The CD-ROM volume of the second disk finds the disk path of its own
  // device listed before its CD-ROM path, and so no path of its own.
  EXPECT_EQ(FindDevicePath(storage, 'E'), "");

  StorageDeviceNumber cd, d;
  ASSERT_EQ(storage.GetDeviceNumber(VolumeName('E'), cd), kErrorSuccess);
  ASSERT_EQ(storage.GetDeviceNumber(VolumeName('D'), d), kErrorSuccess);
  EXPECT_EQ(cd.deviceType, kFileDeviceCdRom);
  EXPECT_EQ(d.deviceType, kFileDeviceDisk);
  EXPECT_NE(d.deviceNumber, 0u);  // 0 is the system disk

  StorageDeviceDescriptor descriptor;
  ASSERT_EQ(storage.QueryDeviceDescriptor(VolumeName('D'), descriptor), kErrorSuccess);
  EXPECT_EQ(descriptor.productRevision, "2.00");
  // The vendor field is padded with spaces to eight characters.
  EXPECT_EQ(descriptor.vendorId, "KDC     ");
  EXPECT_EQ(descriptor.busType, kBusTypeUsb);
  EXPECT_TRUE(descriptor.removableMedia);
  ASSERT_EQ(storage.QueryDeviceDescriptor(VolumeName('E'), descriptor), kErrorSuccess);
  // This is the peripheral type 5 that was given to the CD-ROM unit.
  EXPECT_EQ(descriptor.deviceType, 5);
}

TEST_F(SimHostDiscovery, PassThroughReachesTheUnitOpenedAndNeedsAccessRights) {
  const auto b = CdRomAndRemovableDisk("BB22");
  ASSERT_TRUE(host.Plug(0, b));
  // error starts non-zero so that the check below proves OpenDevice actually wrote kErrorSuccess.
  HostError error = 1;
  // With b alone, D: is the CD-ROM and E: is the removable unit, so this opens the disk path of
  // unit 1.
  const DeviceHandle handle = storage.OpenDevice(FindDevicePath(storage, 'E'), DeviceAccess::ReadWrite, error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(error, kErrorSuccess);
  // The request's unit is replaced by the unit of the device opened.
  EXPECT_EQ(Vendor(handle, 0xF0, 7), device::kCommandOk);
  EXPECT_EQ(b->LastVendorCdb()[0], 0xF0);
  // LUN 1 is the unit behind the opened path; the 7 passed in is ignored.
  EXPECT_EQ(b->LastVendorLun(), 1);
  // A refused command comes back as its sense.
  EXPECT_EQ(Vendor(handle, 0x55), 0x052000u);

  // The lower-case "d:" still opens the volume of unit 0, the CD-ROM.
  const DeviceHandle volume = storage.OpenDevice("\\\\.\\d:", DeviceAccess::ReadWrite, error);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(Vendor(volume, 0xF1), device::kCommandOk);
  EXPECT_EQ(b->LastVendorLun(), 0);

  // Opening with no access rights succeeds for queries, but pass-through commands are then
  // refused.
  const DeviceHandle queryOnly = storage.OpenDevice(VolumeName('E'), DeviceAccess::None, error);
  ASSERT_NE(queryOnly, nullptr);
  EXPECT_EQ(Vendor(queryOnly, 0xF0), kErrorAccessDenied);

  EXPECT_EQ(storage.OpenDevice(VolumeName('Q'), DeviceAccess::None, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
}

using SimHostRemoval = Fixture;

TEST_F(SimHostRemoval, PullAnnouncesRemovalFailsStaleHandlesAndWarnsWhenOpen) {
  const auto a = RemovableDisk("AA11");
  const auto b = RemovableDisk("BB22");
  ASSERT_TRUE(host.Plug(0, a));
  ASSERT_TRUE(host.Plug(1, b));
  Drain(queue);
  // D: is a's only volume. The handle stays open so that the unplug finds an open device and
  // warns.
  const std::string path = FindDevicePath(storage, 'D');
  HostError error = 0;
  const DeviceHandle handle = storage.OpenDevice(path, DeviceAccess::ReadWrite, error);
  ASSERT_NE(handle, nullptr);

  EXPECT_EQ(host.Unplug(0), a);
  // Unplug powers the disk off and detaches the host's listener from it.
  EXPECT_FALSE(a->IsPowered());
  EXPECT_FALSE(a->HasListener());
  const auto events = Drain(queue);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, VolumeEventKind::RemoveComplete);
  // The removal names D:, bit 3.
  EXPECT_EQ(events[0].unitMask, 1u << 3);

  // The stale handle fails with kErrorDeviceNotConnected instead of reaching any other disk.
  EXPECT_EQ(Vendor(handle, 0xF0), kErrorDeviceNotConnected);
  EXPECT_EQ(storage.OpenDevice(path, DeviceAccess::ReadWrite, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
  StorageDeviceNumber number;
  EXPECT_EQ(storage.GetDeviceNumber(VolumeName('D'), number), kErrorFileNotFound);
  EXPECT_EQ(host.Desktop().CountWindows("Unsafe Removal of Device"), 1u);

  // Nothing of the second disk is open: no warning.
  EXPECT_EQ(host.Unplug(1), b);
  EXPECT_EQ(host.Desktop().CountWindows("Unsafe Removal of Device"), 1u);
  // A second unplug of an empty port returns nullptr.
  EXPECT_EQ(host.Unplug(1), nullptr);

  // In the operator's language.
  host.SetUserDefaultLcid(2052);
  ASSERT_TRUE(host.Plug(2, a));
  // A handle opened with no access rights still counts as open, so this unplug warns in the
  // language set just above.
  const DeviceHandle again = storage.OpenDevice(VolumeName('D'), DeviceAccess::None, error);
  host.Unplug(2);
  EXPECT_NE(host.Windows().FindTopLevelWindow("不安全的设备删除"), kNoWindow);
}

TEST_F(SimHostRemoval, DiskGoneDuringACommandIsPulled) {
  const auto a = RemovableDisk("AA11");
  ASSERT_TRUE(host.Plug(3, a));
  Drain(queue);
  HostError error = 0;
  const DeviceHandle handle = storage.OpenDevice(FindDevicePath(storage, 'D'), DeviceAccess::ReadWrite, error);
  // The next command finds the disk gone. The host then pulls the port itself, raising the removal
  // event and the warning because a handle is open.
  a->GoneAtNextCommand();
  EXPECT_EQ(Vendor(handle, 0xF0), kErrorDeviceNotConnected);
  EXPECT_EQ(host.DiskAt(3), nullptr);
  const auto events = Drain(queue);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, VolumeEventKind::RemoveComplete);
  EXPECT_NE(host.Windows().FindTopLevelWindow("Unsafe Removal of Device"), kNoWindow);
  // The port is free for the next disk.
  EXPECT_TRUE(host.Plug(3, RemovableDisk("CC33")));
}

TEST_F(SimHostRemoval, GroupedNotificationsCarryEveryLetterOfTheDisk) {
  // In grouped mode, one event carries every letter of the disk instead of one event per letter.
  host.SetGroupedVolumeNotifications(true);
  ASSERT_TRUE(host.Plug(0, CdRomAndRemovableDisk("BB22")));
  host.Unplug(0);
  const auto events = Drain(queue);
  // There are two events, one for the plug and one for the unplug, and each carries both letters.
  ASSERT_EQ(events.size(), 2u);
  // D: and E: are bits 3 and 4. MaskLetter returns only the highest one, 'E'.
  EXPECT_EQ(events[0].unitMask, (1u << 3) | (1u << 4));
  EXPECT_EQ(MaskLetter(events[0].unitMask), 'E');
  EXPECT_EQ(events[1].kind, VolumeEventKind::RemoveComplete);
  EXPECT_EQ(events[1].unitMask, events[0].unitMask);

  // After unregistering, plugging a disk queues nothing.
  host.Notifications().UnregisterForDeviceChanges(registration);
  ASSERT_TRUE(host.Plug(0, RemovableDisk("AA11")));
  EXPECT_EQ(queue.Pending(), 0u);
}

using SimHostLetters = Fixture;

TEST_F(SimHostLetters, ADiskGetsItsLetterBackWhenItIsFree) {
  const auto a = RemovableDisk("AA11");
  const auto b = RemovableDisk("BB22");
  const auto c = RemovableDisk("CC33");
  ASSERT_TRUE(host.Plug(0, a));
  ASSERT_TRUE(host.Plug(1, b));
  host.Unplug(0);
  host.Unplug(1);
  // b comes back first and still gets E: with D: free, so each disk's earlier letter is
  // remembered.
  ASSERT_TRUE(host.Plug(1, b));
  EXPECT_EQ(host.DriveLetters(1), std::vector<char>{'E'});
  ASSERT_TRUE(host.Plug(0, a));
  EXPECT_EQ(host.DriveLetters(0), std::vector<char>{'D'});
  // A's letter taken by a newcomer: A gets the first free one.
  host.Unplug(0);
  // c is a newcomer and takes the first free letter, D:.
  ASSERT_TRUE(host.Plug(2, c));
  EXPECT_EQ(host.DriveLetters(2), std::vector<char>{'D'});
  ASSERT_TRUE(host.Plug(0, a));
  // D: is held by c and E: by b, so a gets F:.
  EXPECT_EQ(host.DriveLetters(0), std::vector<char>{'F'});

  EXPECT_FALSE(host.Plug(0, RemovableDisk("DD44")));  // port taken
  EXPECT_FALSE(host.Plug(4, a));                      // plugged elsewhere
  // Ports run from 0 to PortCount() - 1, so a port index equal to the count is refused.
  EXPECT_FALSE(host.Plug(host.PortCount(), RemovableDisk("EE55")));
}

TEST_F(SimHostLetters, EighteenDisksGetEighteenLettersAndDeviceNumbers) {
  ASSERT_EQ(host.PortCount(), 18u);
  for (std::size_t port = 0; port < 18; ++port) {
    ASSERT_TRUE(host.Plug(port, RemovableDisk("S" + std::to_string(port))));
  }
  std::vector<std::uint32_t> numbers;
  for (std::size_t port = 0; port < 18; ++port) {
    // Port k gets the letter 'D' + k, so the 18 disks take D: through U:.
    const char letter = host.DriveLetters(port).at(0);
    EXPECT_EQ(letter, static_cast<char>('D' + port));
    StorageDeviceNumber number;
    ASSERT_EQ(storage.GetDeviceNumber(FindDevicePath(storage, letter), number), kErrorSuccess);
    numbers.push_back(number.deviceNumber);
  }
  std::sort(numbers.begin(), numbers.end());
  // After sorting, unique returns end only when no two neighbours are equal, which means all 18
  // device numbers differ.
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // There is one arrival per disk.
  EXPECT_EQ(Drain(queue).size(), 18u);
}

TEST_F(SimHostLetters, DisksWithoutUsableSerialsStillGetDistinctPaths) {
  // Two disks share the serial "SAME" and a third has an empty serial. FindDevicePath must still
  // give each drive its own non-empty path.
  ASSERT_TRUE(host.Plug(0, RemovableDisk("SAME")));
  ASSERT_TRUE(host.Plug(1, RemovableDisk("SAME")));
  ASSERT_TRUE(host.Plug(2, RemovableDisk("")));
  const std::string d = FindDevicePath(storage, 'D');
  const std::string e = FindDevicePath(storage, 'E');
  const std::string f = FindDevicePath(storage, 'F');
  EXPECT_FALSE(d.empty());
  EXPECT_FALSE(e.empty());
  EXPECT_FALSE(f.empty());
  EXPECT_NE(d, e);
  EXPECT_NE(e, f);
}

TEST(SimHostRegistry, MountedDevicesLeadToTheUsbDeviceOfEachDrive) {
  SimHost host;
  MemoryUnit fixed = FatUnit(20000, 5, false);
  const auto fixedDisk = std::make_shared<MemoryUsbDisk>(TestIdentity("FF66"), std::vector<MemoryUnit>{fixed});
  ASSERT_TRUE(host.Plug(0, CdRomAndRemovableDisk("BB22")));  // D: CD-ROM, E: removable
  // F: is the hard-disk volume used by the check below.
  ASSERT_TRUE(host.Plug(1, fixedDisk));                      // F:
  ASSERT_TRUE(host.Plug(2, RemovableDisk("OLD1", "1.00")));  // G:

  const auto cd = DriveFromRegistry(host.Registry(), 'D');
  ASSERT_TRUE(cd.has_value());
  EXPECT_EQ(cd->deviceId, "BB22");
  // unit is the last character of the instance read as a digit, so an instance ending "&0" gives
  // 0.
  EXPECT_EQ(cd->unit, 0);
  const auto removable = DriveFromRegistry(host.Registry(), 'E');
  ASSERT_TRUE(removable.has_value());
  EXPECT_EQ(removable->deviceId, "BB22");
  EXPECT_EQ(removable->unit, 1);
  // A hard-disk volume is named by its disk signature, not by its device.
  EXPECT_FALSE(DriveFromRegistry(host.Registry(), 'F').has_value());
  RegistryValue value;
  // A direct read of the raw value. Its 12 binary bytes contain neither "STORAGE" nor "Rev_2.0",
  // so DriveFromRegistry gave nothing for F:.
  ASSERT_EQ(host.Registry().ReadValue(RegistryRoot::LocalMachine, "SYSTEM\\MountedDevices", "\\DosDevices\\F:", value),
            kErrorSuccess);
  EXPECT_EQ(value.type, kRegBinary);
  EXPECT_EQ(value.data.size(), 12u);
  // Another revision is not of the family.
  EXPECT_FALSE(DriveFromRegistry(host.Registry(), 'G').has_value());
  // H: has no MountedDevices value, so ReadValue fails first.
  EXPECT_FALSE(DriveFromRegistry(host.Registry(), 'H').has_value());

  // The entries stay when the disk goes, as the system keeps them.
  host.Unplug(0);
  EXPECT_TRUE(DriveFromRegistry(host.Registry(), 'E').has_value());
  std::vector<std::string> keys;
  ASSERT_EQ(host.Registry().EnumerateSubkeys(RegistryRoot::LocalMachine, "\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR",
                                             keys),
            kErrorSuccess);
  // There is one subkey for each device kind and revision, listed in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"CdRom&Ven_KDC&Prod_Flash_Disk&Rev_2.00",
                                            "Disk&Ven_KDC&Prod_Flash_Disk&Rev_1.00",
                                            "Disk&Ven_KDC&Prod_Flash_Disk&Rev_2.00"}));
  // The DynData root holds no such value here.
  EXPECT_EQ(host.Registry().ReadValue(RegistryRoot::DynData, "Config Manager\\Enum", "HardWareKey", value),
            kErrorFileNotFound);
}

TEST(SimHostWindows, SetupChangedQuestionComesWithANewIdentityAndGoesWithNo) {
  SimHost host;
  const auto a = RemovableDisk("AA11");
  ASSERT_TRUE(host.Plug(0, a));
  // A replug with the same identity raises no window.
  ASSERT_TRUE(host.Replug(0));
  EXPECT_EQ(host.Windows().EnumerateWindows().size(), 0u);

  SimUsbIdentity produced = TestIdentity("AA11");
  produced.product = "Produced Disk";
  // The next replug reports a changed product name, and that changed identity is what raises the
  // question.
  a->SetNextIdentity(produced);
  ASSERT_TRUE(host.Replug(0));
  IHostWindows& windows = host.Windows();
  const WindowId question = windows.FindTopLevelWindow("System setup changed");
  ASSERT_NE(question, kNoWindow);
  const WindowId no = windows.FindChildWindow(question, "BUTTON", "No(&N)");
  ASSERT_NE(no, kNoWindow);
  EXPECT_EQ(windows.FindChildWindow(question, "BUTTON", "Cancel"), kNoWindow);
  EXPECT_TRUE(windows.ClickButton(no));
  EXPECT_EQ(windows.FindTopLevelWindow("System setup changed"), kNoWindow);
  const auto messages = host.Desktop().Messages();
  ASSERT_FALSE(messages.empty());
  // A click is recorded as a Click message, with the button's caption as its window.
  EXPECT_EQ(messages.back().kind, platform::sim::SimWindowMessage::Kind::Click);
  EXPECT_EQ(messages.back().window, "No(&N)");

  // Traditional Chinese wording.
  host.SetUserDefaultLcid(1028);
  // The serial changes as well, so this replug is again a new identity and the question appears
  // again.
  produced.serial = "AA12";
  a->SetNextIdentity(produced);
  ASSERT_TRUE(host.Replug(0));
  const WindowId chinese = windows.FindTopLevelWindow("系統設置改變");
  ASSERT_NE(chinese, kNoWindow);
  // The lower-case class name still matches, so class lookup ignores case.
  EXPECT_NE(windows.FindChildWindow(chinese, "button", "否(&N)"), kNoWindow);
  EXPECT_TRUE(windows.CloseWindow(chinese));
  // A second close fails because the window is already gone.
  EXPECT_FALSE(windows.CloseWindow(chinese));
}

TEST(SimHostWindows, WindowsAreListedTopmostFirstAndTakeKeys) {
  SimHost host;
  IHostWindows& windows = host.Windows();
  const WindowId e = host.Desktop().AddWindow("Removable Disk (E:)", "ExploreWClass");
  const WindowId f = host.Desktop().AddWindow("Removable Disk (F:)", "ExploreWClass");
  const WindowId plain = host.Desktop().AddWindow("Notes", "Notepad", {{"BUTTON", "OK", false}});
  // The newest window is listed first.
  EXPECT_EQ(windows.EnumerateWindows(), (std::vector<WindowId>{plain, f, e}));
  EXPECT_TRUE(windows.BringWindowToTop(e));
  // e moves to the front, and the others keep their order.
  EXPECT_EQ(windows.EnumerateWindows(), (std::vector<WindowId>{e, plain, f}));
  EXPECT_EQ(windows.WindowTitle(f), "Removable Disk (F:)");
  EXPECT_TRUE(windows.PostKey(e, kVirtualKeyF5, KeyAction::Down));
  EXPECT_TRUE(windows.PostKey(e, kVirtualKeyF5, KeyAction::Up));
  const auto messages = host.Desktop().Messages();
  // The key down and key up are messages 1 and 2, so one message comes before them.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].kind, platform::sim::SimWindowMessage::Kind::Key);
  EXPECT_EQ(messages[1].virtualKey, kVirtualKeyF5);
  EXPECT_EQ(messages[2].action, KeyAction::Up);
  EXPECT_EQ(messages[2].window, "Removable Disk (E:)");
  // A button that does not close its window leaves it open.
  EXPECT_TRUE(windows.ClickButton(windows.FindChildWindow(plain, "BUTTON", "OK")));
  EXPECT_EQ(windows.FindTopLevelWindow("Notes"), plain);
  EXPECT_FALSE(windows.ClickButton(kNoWindow));
  // 0x7777 is the id of no window, so the key cannot be posted.
  EXPECT_FALSE(windows.PostKey(0x7777, kVirtualKeyF5, KeyAction::Down));
}

// Plugging and pulling on several threads while others enumerate, open and
// send commands, and a dialog closer polls the desktop.
TEST(SimHostThreads, PlugAndPullWhileWorkersUseTheDisks) {
  SimHost host;
  VolumeNotificationQueue queue;
  // The closer thread pumps this queue so that the events of 90 plug/unplug cycles do not pile up.
  host.Notifications().RegisterForDeviceChanges(&queue);
  std::atomic<bool> done{false};
  std::vector<std::thread> pluggers;
  for (int t = 0; t < 3; ++t) {
    pluggers.emplace_back([&, t] {
      for (int round = 0; round < 15; ++round) {
        for (int k = 0; k < 2; ++k) {
          // Thread t owns ports 2t and 2t+1, so no two pluggers touch the same port; for example,
          // thread 2 uses ports 4 and 5.
          const std::size_t port = static_cast<std::size_t>(t * 2 + k);
          host.Plug(port, RemovableDisk("T" + std::to_string(port)));
        }
        for (int k = 0; k < 2; ++k) host.Unplug(static_cast<std::size_t>(t * 2 + k));
      }
    });
  }
  std::thread worker([&] {
    while (!done.load()) {
      for (const auto& info : host.Storage().EnumerateDeviceInterfaces(DeviceInterfaceClass::Disk)) {
        HostError error = 0;
        const DeviceHandle handle = host.Storage().OpenDevice(info.devicePath, DeviceAccess::ReadWrite, error);
        // The open can fail if the disk went away after enumeration. The command's result is
        // ignored because the disk may also vanish mid-command.
        if (handle) Vendor(handle, 0xF0);
      }
    }
  });
  std::thread closer([&] {
    while (!done.load()) {
      IHostWindows& windows = host.Windows();
      // This closes the warnings raised by unplugs that happen while the worker holds handles.
      if (const WindowId w = windows.FindTopLevelWindow("Unsafe Removal of Device")) windows.CloseWindow(w);
      queue.Pump([](const VolumeEvent&) {});
    }
  });
  for (std::thread& t : pluggers) t.join();
  // done is set only after every plugger has joined, so the worker and closer run through all the
  // plugging.
  done = true;
  worker.join();
  closer.join();
  // Every port ends empty and only C: (bit 2) is left.
  for (std::size_t port = 0; port < host.PortCount(); ++port) EXPECT_EQ(host.DiskAt(port), nullptr);
  EXPECT_EQ(host.Storage().LogicalDrives(), 1u << 2);
}

}  // namespace
}  // namespace viduza::test
