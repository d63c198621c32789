#pragma once
// The host over Linux's storage stack: the USB disks of the machine as the
// core expects a PC to show them.
//
// - Discovery: the SCSI disk and CD-ROM units of USB storage devices whose
//   INQUIRY revision marks the controller family (2.0x, 2.1x), read from
//   sysfs at start and again whenever the kernel announces a block device
//   coming, going or changing (libudev's monitor: udev's events where a udev
//   daemon runs, the kernel's own where none does), and every second in
//   case an event was missed. Each unit is a device interface of the disk or
//   CD-ROM class, named as the system names USB storage units (the USB serial
//   number as instance text, or one made up from the USB port), with a
//   storage device number and the INQUIRY texts as its descriptor.
// - Drive letters: every unit gets one, with or without a medium (the
//   letter it had last in this run when free, else the first free from D:),
//   announced with a volume arrival; a unit that goes is announced as
//   removed after its volume has been unmounted.
// - Files on a drive letter go to the unit's volume (its first partition, or
//   the whole unit), mounted on first use (volume_mount.h). Paths without a
//   letter are the local file system, relative ones from the current folder.
// - Pass-through goes to the unit's generic SCSI node (sg_device_handle.h).
// - The registry shows the mounted-device entries and the USB storage
//   enumerator keys of the units seen in this run, as the system keeps them.
// - The desktop has no windows of the system's dialogs: the search for one
//   finds nothing. Error mode is a no-op; error texts are the system's
//   English texts of the code, else strerror's.
//
// Thread safety: every operation may be called from any thread. The sinks
// of notifications are called on the host's monitor thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/host_path.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/sysfs_units.h"
#include "platform/local_files.h"

namespace viduza::platform::linux_host {

struct LinuxHostOptions {
  std::uint32_t lcid = 1033;
  // The program's file, whose folder holds the INI file. Empty: the running
  // program's own file. The current folder at the start is the process's.
  std::string programPath;
  // Empty: $TMPDIR, else /tmp.
  std::string tempPath;
  std::filesystem::path sysRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
};

class UnitVolume;
struct UnitState;

class LinuxHost final : public IHost,
                        private IHostStorage,
                        private IHostNotifications,
                        private IHostFiles,
                        private IHostRegistry,
                        private IHostSystem,
                        private ISystemText,
                        private IClock,
                        private IHostWindows {
 public:
  explicit LinuxHost(LinuxHostOptions options = {});
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  // The units present now, for a caller's own report: drive letter, block
  // device and the folder its volume is mounted on (empty when not mounted).
  struct UnitView {
    char letter = 0;
    std::string blockName;
    std::string genericName;
    std::string usbPort;
    std::string serial;
  };
  std::vector<UnitView> Units() const;
  // Unmounts every volume the host mounted (as before the disks are pulled).
  void UnmountAll();

  // --- IHost --------------------------------------------------------------
  IHostStorage& Storage() override { return *this; }
  IHostNotifications& Notifications() override { return *this; }
  IHostFiles& Files() override { return *this; }
  IHostRegistry& Registry() override { return *this; }
  IHostWindows& Windows() override { return *this; }
  IHostSystem& System() override { return *this; }
  const ISystemText& Text() const override { return *this; }
  const IClock& Clock() const override { return *this; }

 private:
  struct Unit {
    SysfsUnit sys;
    std::string key;  // what tells this unit from one that came later under the same name
    DeviceInterfaceClass cls = DeviceInterfaceClass::Disk;
    std::string keyName;
    std::string instanceId;
    std::string devicePath;
    std::string parentIdPrefix;
    std::vector<std::uint8_t> volumeId;
    std::uint32_t deviceNumber = 0;
    char letter = 0;
    std::shared_ptr<UnitState> state;
    std::shared_ptr<UnitVolume> volume;
  };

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
  // IHostWindows: the system's dialogs are no windows here.
  WindowId FindTopLevelWindow(std::string_view) const override { return kNoWindow; }
  WindowId FindChildWindow(WindowId, std::string_view, std::string_view) const override { return kNoWindow; }
  bool CloseWindow(WindowId) override { return false; }
  bool ClickButton(WindowId) override { return false; }
  std::vector<WindowId> EnumerateWindows() const override { return {}; }
  std::string WindowTitle(WindowId) const override { return {}; }
  bool BringWindowToTop(WindowId) override { return false; }
  bool PostKey(WindowId, std::uint32_t, KeyAction) override { return false; }

  // Reads sysfs again and announces what came and went.
  void Rescan();
  // The kernel says a unit's medium changed.
  void NoteMediaChange(std::string_view blockName);
  void MonitorLoop();
  void Notify(VolumeEventKind kind, const std::vector<char>& letters);

  // The unit a device interface path or a volume name names (mutex_ held).
  const Unit* FindUnit(std::string_view path) const;
  // A file path taken apart, with the volume of its drive letter mounted.
  HostError Route(std::string_view path, HostPath& parsed, struct MountedRoot& root, bool& onVolume);
  // Runs a file operation on the volume of a path; an I/O error that comes
  // from a medium the kernel changed under the mount is taken as the change
  // it is, and the operation runs once more on the volume mounted afresh.
  template <typename Operation>
  HostError OnVolume(std::string_view path, Operation operation);

  const std::filesystem::path sysRoot_;
  const std::filesystem::path devRoot_;
  const std::filesystem::path mountFolder_;

  // Serialises rescans, so that arrivals and removals are announced in order.
  std::mutex scanMutex_;
  // Guards the state below; never held while a sink is called or a volume
  // is mounted.
  mutable std::mutex mutex_;
  std::vector<Unit> units_;
  DriveLetterMap letters_;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> usbstor_;
  std::uint32_t lcid_;
  std::string programPath_;
  std::string currentDirectory_;
  std::string tempPath_;
  std::atomic<std::uint32_t> errorMode_{0};

  std::recursive_mutex deliveryMutex_;
  std::vector<std::pair<NotificationRegistration, IVolumeNotificationSink*>> sinks_;
  NotificationRegistration nextRegistration_ = 1;

  LocalFiles localFiles_;
  int wakeFd_ = -1;  // an eventfd that ends the monitor thread
  std::thread monitor_;
};

}  // namespace viduza::platform::linux_host
