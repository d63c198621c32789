#pragma once
// The simulated host: a PC with USB ports into which simulated disks are
// plugged, and everything of the operating system the tool meets: storage
// devices and their discovery, volume notifications, drive letters with FAT
// file systems on them, the registry entries of mounted devices, the
// desktop's windows and the system's settings.
//
// What it models:
// - Plugging a disk powers it on and makes each of its logical units a
//   storage device (a device interface of the disk or CD-ROM class) and a
//   volume with a drive letter: the letter the unit's volume had last, when
//   it is free, otherwise the first free letter from D:. Arrival is
//   announced with a volume notification per volume. Pulling a disk powers it
//   off, removes its devices and volumes and announces the removal; a disk
//   pulled while anything of it was open (a device or volume handle, a file)
//   brings up the "Unsafe Removal of Device" window. A disk that comes up
//   with another identity than at its previous power-on brings up the
//   "System setup changed" question with its "No" button. Both are in the
//   language of the user locale.
// - Handles on a pulled disk fail every call with kErrorDeviceNotConnected;
//   a disk that reports itself gone in the middle of a command is pulled.
// - File operations on a drive letter go through the FAT driver over the
//   unit's sectors; the volume is read afresh after the unit reports a
//   change of medium. Files open across a change of medium fail with
//   kErrorMediaChanged, and a volume sends nothing more to a unit whose
//   medium changed after it was mounted; a file write whose data reached the
//   unit before its medium changed (a command the disk's firmware acts on at
//   once) counts as done. Paths without a drive letter are the local file
//   system of this machine, relative ones taken from the current folder.
// - The registry holds "SYSTEM\MountedDevices" (a "\DosDevices\X:" value per
//   letter ever given, naming the volume that had it last) and
//   "SYSTEM\CurrentControlSet\Enum\USBSTOR" (a key per device kind ever seen,
//   an instance key per unit with its "ParentIdPrefix"), as the system keeps
//   them. A fixed-disk volume is named by its disk signature and offset, as
//   the system names hard disk volumes; only removable and CD-ROM volumes
//   carry their USB device in the name.
// - The system disk (device 0, volume C:) is present and not USB.
//
// Thread safety: every operation may be called from any thread; the host's
// state is guarded by its own locks and each volume by a lock of its own, so
// ports working on different disks do not wait for each other.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/host_path.h"
#include "platform/local_files.h"
#include "platform/sim/host/sim_windows.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

inline constexpr std::size_t kDefaultPortCount = 18;

struct SimHostOptions {
  std::size_t portCount = kDefaultPortCount;
  std::uint32_t lcid = 1033;
  // The program's file; its folder is the current folder at the start. Empty:
  // "VIDuza.exe" in the process's working folder.
  std::string programPath;
  // Empty: the system's temporary folder.
  std::string tempPath;
};

class VolumeFileSystem;
class UnitIo;
struct DevicePresence;
class HostLink;
struct ClockSetting;

class SimHost final : public IHost,
                      private IHostStorage,
                      private IHostNotifications,
                      private IHostFiles,
                      private IHostRegistry,
                      private IHostSystem,
                      private ISystemText,
                      private IClock {
 public:
  explicit SimHost(SimHostOptions options = {});
  ~SimHost() override;
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // --- The machine -------------------------------------------------------
  std::size_t PortCount() const { return portCount_; }
  // Plugs a disk into a free port (0-based) and powers it on. False for a
  // port out of range or taken, a null disk or one plugged elsewhere.
  bool Plug(std::size_t port, std::shared_ptr<ISimUsbDisk> disk);
  // Pulls the disk out of a port and powers it off; null when none is there.
  std::shared_ptr<ISimUsbDisk> Unplug(std::size_t port);
  // Pulls the disk of a port and plugs it in again (it powers up afresh).
  bool Replug(std::size_t port);
  std::shared_ptr<ISimUsbDisk> DiskAt(std::size_t port) const;
  // The drive letters of a port's units in unit order (0 for a unit without
  // one); empty for an empty port.
  std::vector<char> DriveLetters(std::size_t port) const;

  // --- Settings a test makes --------------------------------------------
  void SetUserDefaultLcid(std::uint32_t lcid);
  void SetTempPath(std::string path);
  // Also makes the program's folder the current folder.
  void SetProgramPath(std::string path);
  // Replaces the English system text of an error code (empty restores it).
  void SetSystemErrorText(std::uint32_t code, std::string text);
  // Fixes the local time; before the first call the host's clock runs.
  void SetLocalTime(const LocalTime& time);
  void SetSystemMajorVersion(std::uint32_t version);
  // With grouping on, the volumes of one disk arrive and leave in one
  // notification whose unit mask holds all their letters.
  void SetGroupedVolumeNotifications(bool grouped);
  std::uint32_t ErrorMode() const;

  // The desktop, for tests to look at and to add windows to.
  SimWindows& Desktop() { return windows_; }

  // --- IHost --------------------------------------------------------------
  IHostStorage& Storage() override { return *this; }
  IHostNotifications& Notifications() override { return *this; }
  IHostFiles& Files() override { return *this; }
  IHostRegistry& Registry() override { return *this; }
  IHostWindows& Windows() override { return windows_; }
  IHostSystem& System() override { return *this; }
  const ISystemText& Text() const override { return *this; }
  const IClock& Clock() const override { return *this; }

 private:
  struct Unit {
    std::uint8_t lun = 0;
    SimUnitInfo info;
    DeviceInterfaceClass cls = DeviceInterfaceClass::Disk;
    std::string keyName;
    std::string instanceId;
    std::string devicePath;
    std::string parentIdPrefix;
    std::uint32_t deviceNumber = 0;
    char letter = 0;
    std::vector<std::uint8_t> volumeId;  // its mounted-device value
    std::shared_ptr<UnitIo> io;
    std::shared_ptr<VolumeFileSystem> volume;
  };
  struct Device {
    std::uint64_t id = 0;  // plug order
    std::size_t port = 0;
    std::shared_ptr<ISimUsbDisk> disk;
    SimUsbIdentity identity;
    std::shared_ptr<DevicePresence> presence;
    std::vector<Unit> units;
  };
  struct Target;  // what a device path or volume name names
  friend class HostLink;

  // IHostStorage
  std::vector<DeviceInterfaceInfo> EnumerateDeviceInterfaces(DeviceInterfaceClass cls) const override;
  std::uint32_t LogicalDrives() const override;
  DeviceHandle OpenDevice(std::string_view path, DeviceAccess access, HostError& error) override;
  HostError GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) const override;
  HostError QueryDeviceDescriptor(std::string_view path, StorageDeviceDescriptor& descriptor) const override;
  // IHostNotifications
  NotificationRegistration RegisterForDeviceChanges(IVolumeNotificationSink* sink) override;
  void UnregisterForDeviceChanges(NotificationRegistration registration) override;
  // IHostFiles
  HostError OpenFile(std::string_view path, const FileOpenOptions& options, std::unique_ptr<IHostFile>& file) override;
  HostError MakeDirectory(std::string_view path) override;
  HostError RemoveEmptyDirectory(std::string_view path) override;
  HostError RemoveFile(std::string_view path) override;
  HostError RenamePath(std::string_view from, std::string_view to) override;
  HostError CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) override;
  HostError QueryAttributes(std::string_view path, std::uint32_t& attributes) override;
  HostError FindFiles(std::string_view pattern, std::vector<FindData>& entries) override;
  HostError QueryDiskSpace(std::string_view path, DiskSpace& space) override;
  // IHostRegistry
  HostError ReadValue(RegistryRoot root, std::string_view key, std::string_view name,
                      RegistryValue& value) const override;
  HostError EnumerateSubkeys(RegistryRoot root, std::string_view key, std::vector<std::string>& names) const override;
  // IHostSystem
  std::string ProgramPath() const override;
  std::string CurrentDirectory() const override;
  HostError ChangeDirectory(std::string_view path) override;
  std::string TempPath() const override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::uint32_t SystemMajorVersion() const override;
  // ISystemText
  std::uint32_t UserDefaultLcid() const override;
  std::string SystemErrorText(std::uint32_t code) const override;
  // IClock
  LocalTime Now() const override;

  // Pulls the disk of a port (machineMutex_ held).
  std::shared_ptr<ISimUsbDisk> PullLocked(std::size_t port);
  // A disk answered that it is gone: pull it if it is still plugged.
  void OnDeviceGone(std::uint64_t deviceId);
  // Hands a notification to every sink (mutex_ not held).
  void Notify(const VolumeEvent& event);
  void NotifyVolumes(VolumeEventKind kind, const std::vector<char>& letters);
  // The volume of a drive letter, or null.
  std::shared_ptr<VolumeFileSystem> VolumeOf(char letter) const;
  // Takes a file path apart: a path with a drive letter gets the letter's
  // volume (kErrorPathNotFound when no volume has it), one without a letter
  // stays local (volume null).
  HostError Route(std::string_view path, HostPath& parsed, std::shared_ptr<VolumeFileSystem>& volume) const;
  bool FindTarget(std::string_view path, Target& target) const;
  std::string DialogText(std::uint32_t code) const;

  const std::size_t portCount_;
  // Held through a whole plug or pull (power, disk commands, notifications)
  // so that they happen one at a time and are announced in order.
  std::recursive_mutex machineMutex_;
  // Guards the state below; never held while a disk or a sink is called.
  mutable std::mutex mutex_;
  std::vector<std::optional<Device>> ports_;
  std::uint64_t nextDeviceId_ = 1;
  // The "\DosDevices\X:" values: the volume name each letter had last.
  std::array<std::vector<std::uint8_t>, 26> mountedDevices_{};
  // USBSTOR: key name -> instance id -> parent id prefix, for every unit seen.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> usbstor_;
  // The identity of each disk at its last power-on, to spot a change.
  std::vector<std::pair<std::weak_ptr<ISimUsbDisk>, std::string>> lastIdentities_;
  bool groupedNotifications_ = false;

  // Settings.
  std::uint32_t lcid_;
  std::string programPath_;
  std::string currentDirectory_;
  std::string tempPath_;
  std::vector<std::pair<std::uint32_t, std::string>> errorTexts_;
  std::shared_ptr<ClockSetting> clock_;
  std::uint32_t majorVersion_ = 5;
  std::atomic<std::uint32_t> errorMode_{0};

  // Notifications.
  std::recursive_mutex deliveryMutex_;
  std::vector<std::pair<NotificationRegistration, IVolumeNotificationSink*>> sinks_;  // guarded by deliveryMutex_
  NotificationRegistration nextRegistration_ = 1;

  SimWindows windows_;
  LocalFiles localFiles_;
  std::shared_ptr<HostLink> link_;
};

}  // namespace viduza::platform::sim
