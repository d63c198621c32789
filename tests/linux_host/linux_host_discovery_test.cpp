// The Linux host over a fake /sys: which units become drives, how they are
// named to the core and in the registry, and the notifications of disks
// that come and go while the host runs (its monitor thread's rescan).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/pass_through_request.h"
#include "linux_host/fake_sysfs.h"
#include "platform/linux/linux_host.h"
#include "usbdiskapi/drive_mapping.h"

namespace viduza::test {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using platform::linux_host::LinuxHost;
using platform::linux_host::LinuxHostOptions;
using testing::FakeSysfs;
using testing::TempFolder;

constexpr std::uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

LinuxHostOptions OptionsFor(const FakeSysfs& sys) {
  LinuxHostOptions options;
  options.sysRoot = sys.Root();
  options.devRoot = sys.Root() / "dev";  // no nodes: nothing can be opened or mounted
  return options;
}

// Waits (up to a few rescans) for a notification.
bool WaitForEvent(VolumeNotificationQueue& queue, VolumeEvent& event) {
  for (int i = 0; i < 50 && queue.Pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return queue.Pump([&](const VolumeEvent& e) { event = e; }) == 1;
}

TEST(LinuxHostDiscovery, UnitsOfTheFamilyBecomeDrivesNamedAsTheSystemNamesThem) {
  TempFolder folder;
  FakeSysfs sys(folder.Path());
  const fs::path first = sys.UsbDevice("1-2", "VZ0001") / "1-2:1.0";
  sys.Unit(first, "3:0:0:0", "sdc", 0, "sg4", 154056, "8:32");
  sys.Unit(first, "3:0:0:1", "sr0", 5, "sg5", 2048, "11:0");
  sys.Unit(sys.UsbDevice("1-3", "") / "1-3:1.0", "4:0:0:0", "sdd", 0, "sg6", 0, "8:48");
  // Not on USB, and not of the family: no drives.
  sys.Unit(sys.Root() / "devices/pci0000:00/ata1", "0:0:0:0", "sda", 0, "sg0", 1000, "8:0");
  sys.Unit(sys.UsbDevice("1-4", "OTHER") / "1-4:1.0", "5:0:0:0", "sde", 0, "sg7", 1000, "8:64", "1.00");
  LinuxHost host(OptionsFor(sys));
  IHostStorage& storage = host.Storage();

  EXPECT_EQ(storage.LogicalDrives(), Bit('D') | Bit('E') | Bit('F'));
  const std::vector<DeviceInterfaceInfo> disks = storage.EnumerateDeviceInterfaces(DeviceInterfaceClass::Disk);
  const std::vector<DeviceInterfaceInfo> cds = storage.EnumerateDeviceInterfaces(DeviceInterfaceClass::CdRom);
  ASSERT_EQ(disks.size(), 2u);
  ASSERT_EQ(cds.size(), 1u);
  EXPECT_EQ(disks[0].devicePath,
            "\\\\?\\usbstor#disk&ven_kdc&prod_usb_flash_disk&rev_2.00#vz0001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(cds[0].devicePath,
            "\\\\?\\usbstor#cdrom&ven_kdc&prod_usb_flash_disk&rev_2.00#vz0001&1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  // A disk without a serial number gets an instance text made up from its port.
  EXPECT_NE(disks[1].devicePath.find("#6&"), std::string::npos) << disks[1].devicePath;

  // A volume and the device interface it lives on share their number.
  StorageDeviceNumber volume, device, cd;
  ASSERT_EQ(storage.GetDeviceNumber("\\\\.\\D:", volume), kErrorSuccess);
  ASSERT_EQ(storage.GetDeviceNumber(disks[0].devicePath, device), kErrorSuccess);
  ASSERT_EQ(storage.GetDeviceNumber("\\\\.\\E:", cd), kErrorSuccess);
  EXPECT_EQ(volume.deviceType, kFileDeviceDisk);
  EXPECT_EQ(volume.deviceNumber, device.deviceNumber);
  EXPECT_EQ(volume.partitionNumber, 1u);
  EXPECT_EQ(device.partitionNumber, 0u);
  EXPECT_EQ(cd.deviceType, kFileDeviceCdRom);
  EXPECT_EQ(storage.GetDeviceNumber("\\\\.\\G:", volume), kErrorFileNotFound);

  StorageDeviceDescriptor descriptor;
  ASSERT_EQ(storage.QueryDeviceDescriptor("\\\\.\\D:", descriptor), kErrorSuccess);
  EXPECT_EQ(descriptor.productRevision, "2.00");
  EXPECT_EQ(descriptor.vendorId, "KDC     ");
  EXPECT_EQ(descriptor.serialNumber, "VZ0001");
  EXPECT_EQ(descriptor.busType, kBusTypeUsb);
  EXPECT_TRUE(descriptor.removableMedia);

  // The registry leads from each drive to its USB device and unit.
  const auto d = usbdiskapi::MapDrive(host.Registry(), usbdiskapi::OsFamilyOf(host.System().SystemMajorVersion()), "D:");
  const auto e = usbdiskapi::MapDrive(host.Registry(), 6, "E:");
  const auto f = usbdiskapi::MapDrive(host.Registry(), 6, "F:");
  ASSERT_TRUE(d && e && f);
  EXPECT_EQ(d->deviceId, "VZ0001");
  EXPECT_EQ(d->unit, 0);
  EXPECT_EQ(e->deviceId, "VZ0001");
  EXPECT_EQ(e->unit, 1);
  EXPECT_EQ(f->deviceId.substr(0, 2), "6&");
  EXPECT_FALSE(usbdiskapi::MapDrive(host.Registry(), 6, "G:").has_value());

  // A handle for queries takes no pass-through; a unit without a medium
  // has no volume to give files.
  HostError error = kErrorSuccess;
  const DeviceHandle queries = storage.OpenDevice(disks[0].devicePath, DeviceAccess::None, error);
  ASSERT_NE(queries, nullptr);
  std::array<std::uint8_t, kPassThroughRequestSize> request{};
  std::uint32_t systemError = 0;
  EXPECT_FALSE(queries->PassThroughDirect(request, nullptr, systemError));
  EXPECT_EQ(systemError, kErrorAccessDenied);
  EXPECT_EQ(storage.OpenDevice("\\\\?\\usbstor#none", DeviceAccess::None, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
  DiskSpace space;
  EXPECT_EQ(host.Files().QueryDiskSpace("F:\\", space), kErrorNotReady);
  EXPECT_EQ(host.Files().QueryDiskSpace("G:\\", space), kErrorPathNotFound);
}

TEST(LinuxHostDiscovery, DisksThatComeAndGoAreAnnouncedAndGetTheirLetterBack) {
  TempFolder folder;
  FakeSysfs sys(folder.Path());
  sys.Unit(sys.UsbDevice("1-1", "VZ0001") / "1-1:1.0", "3:0:0:0", "sdb", 0, "sg1", 1000, "8:16");
  LinuxHost host(OptionsFor(sys));
  VolumeNotificationQueue queue;
  const NotificationRegistration registration = host.Notifications().RegisterForDeviceChanges(&queue);

  sys.Unit(sys.UsbDevice("1-2", "VZ0002") / "1-2:1.0", "4:0:0:0", "sdc", 0, "sg2", 1000, "8:32");
  VolumeEvent event;
  ASSERT_TRUE(WaitForEvent(queue, event));
  EXPECT_EQ(event.kind, VolumeEventKind::Arrival);
  EXPECT_EQ(event.unitMask, Bit('E'));

  sys.RemoveBlock("sdb");
  ASSERT_TRUE(WaitForEvent(queue, event));
  EXPECT_EQ(event.kind, VolumeEventKind::RemoveComplete);
  EXPECT_EQ(event.unitMask, Bit('D'));
  EXPECT_EQ(host.Storage().LogicalDrives(), Bit('E'));

  // Back under another SCSI address (a new attach): its letter again.
  sys.Unit(sys.UsbDevice("1-1", "VZ0001") / "1-1:1.0", "5:0:0:0", "sdd", 0, "sg3", 1000, "8:48");
  ASSERT_TRUE(WaitForEvent(queue, event));
  EXPECT_EQ(event.kind, VolumeEventKind::Arrival);
  EXPECT_EQ(event.unitMask, Bit('D'));

  host.Notifications().UnregisterForDeviceChanges(registration);
  sys.RemoveBlock("sdd");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(queue.Pending(), 0u);
}

}  // namespace
}  // namespace viduza::test
