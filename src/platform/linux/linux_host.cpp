/*
 * Presents the sysfs-found USB units of one controller family as a Windows-style storage host:
 * drive letters, device interface paths, device numbers, MountedDevices and USBSTOR registry keys,
 * volume files and change notifications. The constructor scans once and starts a monitor thread.
 * That thread rescans on udev block events and every second, until the destructor wakes it through
 * an eventfd. Rescan compares unit keys, names new units and drops gone ones under mutex_, then
 * unmounts and notifies outside it. Paths with a drive letter run on the unit's mounted volume
 * through OnVolume; all other paths go to localFiles_.
 */
#include "platform/linux/linux_host.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error_texts.h"
#include "platform/linux/host_trace.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/sg_device_handle.h"
#include "platform/linux/unit_state.h"
#include "platform/linux/volume_files.h"
#include "platform/linux/volume_mount.h"
#include "platform/storage_names.h"

namespace viduza::platform::linux_host {
namespace {

namespace fs = std::filesystem;

// Poll timeout of the monitor loop: with no events at all, sysfs is still rescanned this often.
constexpr int kRescanIntervalMs = 1000;
// A media change event the kernel sends this soon after the tool had it
// look at the unit again is the tool's own doing, not a new medium.
constexpr auto kOwnRefreshWindow = std::chrono::seconds(5);

// The controller family reports product revision 2.0x or 2.1x.
bool FamilyRevision(std::string_view revision) {
  // A substring test anywhere in the revision, so '2.10' and '2.05' both match.
  return revision.find("2.0") != std::string_view::npos || revision.find("2.1") != std::string_view::npos;
}

// The drive letter of a volume name ("\\.\E:"), or 0.
char VolumeNameLetter(std::string_view path) {
  if (path.size() != 6 || path[0] != '\\' || path[1] != '\\' || (path[2] != '.' && path[2] != '?') ||
      path[3] != '\\' || path[5] != ':') {
    return 0;
  }
  const char letter = ToUpperAscii(path.substr(4, 1))[0];
  return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

// A unit that comes back after a pull gets a new SCSI host number, so the
// address tells it apart from the one before under the same name. (The
// kernel's disk sequence number is no help: it counts changes of medium
// too.)
std::string UnitKey(const SysfsUnit& unit) {
  // Joins block name, major:minor, SCSI address and USB port with '/'.
  return unit.blockName + "/" + std::to_string(unit.major) + ":" + std::to_string(unit.minor) + "/" +
         unit.scsiAddress + "/" + (unit.usb ? unit.usb->port : "");
}

std::vector<std::uint8_t> ReadSector0(const fs::path& node) {
  // Exactly 512 bytes from offset 0; a failed open or a short read gives an empty vector.
  std::vector<std::uint8_t> sector(512);
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  const ssize_t n = ::pread(fd, sector.data(), sector.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sector.size())) return {};
  return sector;
}

std::string Upper(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return ToUpperAscii(key);
}

constexpr std::string_view kMountedDevicesKey = "SYSTEM\\MOUNTEDDEVICES";
constexpr std::string_view kUsbstorKey = "SYSTEM\\CURRENTCONTROLSET\\ENUM\\USBSTOR";
constexpr std::string_view kParentIdPrefixValue = "PARENTIDPREFIX";
constexpr std::string_view kDosDevicesPrefix = "\\DOSDEVICES\\";

// errno values whose text stands for a system error code the English
// table does not have.
int ErrnoOfCode(std::uint32_t code) {
  switch (code) {
    case 8: return ENOMEM;
    case kErrorSemTimeout: return ETIMEDOUT;
    case kErrorDeviceNotConnected: return ENODEV;
    case kErrorNotReady: return ENOMEDIUM;
    case kErrorIoDevice: return EIO;
    default: return 0;
  }
}

std::string ProgramFile() {
  std::error_code ec;
  // The link names the running executable; when it cannot be read, the path is just 'viduza'.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("viduza") : self.string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

LinuxHost::LinuxHost(LinuxHostOptions options)
    : sysRoot_(options.sysRoot),
      devRoot_(options.devRoot),
      mountFolder_((RemoveAbandonedMounts(), ProcessMountFolder())),
      lcid_(options.lcid),
      localFiles_([this] { return CurrentDirectory(); }) {
  // mountFolder_'s initializer has already called RemoveAbandonedMounts before ProcessMountFolder,
  // keeping only the latter's result through the comma operator.
  programPath_ = options.programPath.empty() ? ProgramFile() : options.programPath;
  // Relative paths start where the process was started, until the core
  // changes to the program's folder.
  std::error_code ec;
  currentDirectory_ = fs::current_path(ec).string();
  if (ec) currentDirectory_ = fs::path(programPath_).parent_path().string();
  tempPath_ = options.tempPath;
  if (tempPath_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    tempPath_ = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  }
  // The interface promises a trailing separator, so TMPDIR=/var/tmp gives /var/tmp/. tempPath_ is
  // never empty at this point.
  if (tempPath_.back() != '/') tempPath_ += '/';
  // The first scan runs before the monitor thread exists, so units and letters are known by the
  // time the constructor returns.
  Rescan();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The loop polls wakeFd_, so the eventfd must exist before the thread starts.
  monitor_ = std::thread([this] { MonitorLoop(); });
}

LinuxHost::~LinuxHost() {
  // Writing to the eventfd makes the loop's poll return and leave, so the join below can finish.
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
  if (monitor_.joinable()) monitor_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  // Unmounting after the join means no scan can add a volume meanwhile; rmdir then removes the
  // mount folder only if it is empty.
  UnmountAll();
  ::rmdir(mountFolder_.c_str());
}

std::vector<LinuxHost::UnitView> LinuxHost::Units() const {
  std::lock_guard lock(mutex_);
  std::vector<UnitView> out;
  for (const Unit& unit : units_) {
    // Port and serial are empty strings for a unit without USB data.
    out.push_back({unit.letter, unit.sys.blockName, unit.sys.genericName, unit.sys.usb ? unit.sys.usb->port : "",
                   unit.sys.usb ? unit.sys.usb->serial : ""});
  }
  return out;
}

void LinuxHost::UnmountAll() {
  std::vector<std::shared_ptr<UnitVolume>> volumes;
  {
    std::lock_guard lock(mutex_);
    // The shared_ptr copies are taken under the lock and released outside it, so unmounting never
    // holds mutex_.
    for (const Unit& unit : units_) volumes.push_back(unit.volume);
  }
  for (const auto& volume : volumes) volume->Release();
}

// ---------------------------------------------------------------------------
// Discovery

void LinuxHost::MonitorLoop() {
  udev* context = udev_new();
  udev_monitor* monitor = nullptr;
  // Without a udev context or a working monitor, the loop still rescans on its one-second timeout.
  if (context != nullptr) {
    // Without a udev daemon (a small system, a rescue shell) the kernel's
    // own events are all there is.
    std::error_code ec;
    // The udev daemon's control socket decides the source: with it, events come after udev has
    // handled them; without it, the kernel's raw events are used.
    const char* source = fs::exists("/run/udev/control", ec) ? "udev" : "kernel";
    monitor = udev_monitor_new_from_netlink(context, source);
    // Listens to the block subsystem only. A monitor that cannot filter or receive is dropped
    // rather than used half set up.
    if (monitor != nullptr && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
                               udev_monitor_enable_receiving(monitor) < 0)) {
      udev_monitor_unref(monitor);
      monitor = nullptr;
    }
  }
  // Events that came before the monitor listened.
  Rescan();
  for (;;) {
    std::array<pollfd, 2> fds{};
    fds[0] = {wakeFd_, POLLIN, 0};
    // poll ignores an fd of -1, so without a monitor only the wake fd and the timeout count.
    fds[1] = {monitor != nullptr ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0};
    const int ready = ::poll(fds.data(), fds.size(), kRescanIntervalMs);
    // EINTR just loops again; any other poll error ends the thread.
    if (ready < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) break;
    if (monitor != nullptr && (fds[1].revents & POLLIN) != 0) {
      // Takes queued events until none is left, then rescans once for the whole batch.
      while (udev_device* device = udev_monitor_receive_device(monitor)) {
        const char* action = udev_device_get_action(device);
        const char* mediaChange = udev_device_get_property_value(device, "DISK_MEDIA_CHANGE");
        const char* name = udev_device_get_sysname(device);
        // Only change events carrying DISK_MEDIA_CHANGE=1 count as a new medium; arrivals and
        // removals are found by the rescan.
        if (action != nullptr && std::strcmp(action, "change") == 0 && mediaChange != nullptr &&
            std::strcmp(mediaChange, "1") == 0 && name != nullptr) {
          NoteMediaChange(name);
        }
        udev_device_unref(device);
      }
    }
    // Runs after every wake-up, whether it came from an event or from the timeout.
    Rescan();
  }
  if (monitor != nullptr) udev_monitor_unref(monitor);
  if (context != nullptr) udev_unref(context);
}

void LinuxHost::NoteMediaChange(std::string_view blockName) {
  std::lock_guard lock(mutex_);
  for (const Unit& unit : units_) {
    // Every unit with this block name is marked, unless the tool itself refreshed its volume
    // within kOwnRefreshWindow.
    if (unit.sys.blockName == blockName && !unit.volume->RecentlyRefreshed(kOwnRefreshWindow)) {
      unit.state->NoteMediaChange();
      HostTrace(unit.sys.blockName + ": the kernel saw a change of medium");
    }
  }
}

void LinuxHost::Rescan() {
  // scanMutex_ keeps the constructor's scan and the monitor's scans from overlapping. mutex_ is
  // taken only for short steps, so sysfs and disk reads do not block other calls.
  std::lock_guard scan(scanMutex_);
  std::vector<SysfsUnit> found;
  // Units without USB data or a generic node are skipped, and so are peripheral types other than 0
  // and 5. Type 5 later becomes the CD-ROM class and type 0 a disk.
  for (SysfsUnit& unit : ReadSysfsUnits(sysRoot_)) {
    // A unit is there for the tool once its generic node is: no
    // pass-through without it.
    if (!unit.usb || unit.genericName.empty() || (unit.peripheralType != 0 && unit.peripheralType != 5)) continue;
    if (!FamilyRevision(unit.revision)) continue;
    found.push_back(std::move(unit));
  }
  std::sort(found.begin(), found.end(), [](const SysfsUnit& a, const SysfsUnit& b) {
    // Port strings compare as text, so '1-10' sorts before '1-2'. A device's LUN 0 is therefore
    // added before its LUN 1, and LUN 1 then borrows LUN 0's instance base.
    return a.usb->port != b.usb->port ? a.usb->port < b.usb->port : a.lun < b.lun;
  });

  // What is new: read what naming it needs (sector 0 of a fixed unit)
  // before taking the lock.
  std::vector<std::string> known;
  {
    std::lock_guard lock(mutex_);
    for (const Unit& unit : units_) known.push_back(unit.key);
  }
  std::vector<std::pair<SysfsUnit, std::vector<std::uint8_t>>> added;
  std::vector<std::string> present;
  for (SysfsUnit& unit : found) {
    const std::string key = UnitKey(unit);
    present.push_back(key);
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    std::vector<std::uint8_t> sector0;
    // Sector 0 is read only for a fixed disk with a medium, and the read happens with no lock
    // held.
    if (unit.peripheralType == 0 && !unit.removable && unit.sectors != 0) sector0 = ReadSector0(devRoot_ / unit.blockName);
    added.emplace_back(std::move(unit), std::move(sector0));
  }

  std::vector<char> arrived, removed;
  std::vector<std::shared_ptr<UnitVolume>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = units_.begin(); it != units_.end();) {
      // A unit whose key is not among the present keys is gone. A re-plugged unit has a new key,
      // so it is handled as a removal plus an arrival.
      if (std::find(present.begin(), present.end(), it->key) != present.end()) {
        ++it;
        continue;
      }
      // The shared state is marked absent and the letter freed, while letters_ still remembers the
      // volume that had it.
      it->state->present.store(false);
      HostTrace(it->sys.blockName + " (" + std::string(1, it->letter ? it->letter : '-') + ":) has gone");
      gone.push_back(it->volume);
      if (it->letter != 0) {
        removed.push_back(it->letter);
        letters_.Release(it->letter);
      }
      it = units_.erase(it);
    }
    for (auto& [sys, sector0] : added) {
      Unit unit;
      unit.sys = std::move(sys);
      unit.key = UnitKey(unit.sys);
      unit.cls = unit.sys.peripheralType == 5 ? DeviceInterfaceClass::CdRom : DeviceInterfaceClass::Disk;
      unit.keyName = EnumeratorKeyName(unit.cls, unit.sys.vendor, unit.sys.product, unit.sys.revision);
      // The instance text: that of the device's other units, else the USB
      // serial number when it is usable and no other device present has
      // it, else one made up from the port.
      std::string base;
      for (const Unit& other : units_) {
        // Another unit on the same USB port lends its instance text up to its last '&', so all
        // LUNs of one device share a base.
        if (other.sys.usb->port == unit.sys.usb->port) base = other.instanceId.substr(0, other.instanceId.rfind('&'));
      }
      if (base.empty()) {
        base = unit.sys.usb->serial;
        // A serial that IsUsableSerial rejects, or that another present unit has in any letter
        // case, is replaced by a base built from the port.
        bool clash = !IsUsableSerial(base);
        for (const Unit& other : units_) {
          if (EqualsNoCase(other.sys.usb->serial, base)) clash = true;
        }
        if (clash) base = PortInstanceBase(unit.sys.usb->port);
      }
      unit.instanceId = InstanceId(base, unit.sys.lun);
      unit.devicePath = DeviceInterfacePath(unit.keyName, unit.instanceId, unit.cls);
      unit.parentIdPrefix = ParentIdPrefix(unit.keyName, unit.instanceId);
      if (unit.cls == DeviceInterfaceClass::CdRom) {
        unit.volumeId = CdRomVolumeId(unit.keyName, unit.instanceId);
      } else if (unit.sys.removable) {
        unit.volumeId = RemovableVolumeId(unit.parentIdPrefix);
      } else {
        unit.volumeId = FixedVolumeIdOfSector0(sector0);
      }
      // Device numbers: the lowest free one of the class (disk 0 stands for
      // the system's own disk).
      std::uint32_t n = unit.cls == DeviceInterfaceClass::Disk ? 1 : 0;
      // Takes the lowest number no present unit of the same class uses, with disks starting at 1:
      // with disks 1 and 3 present, the next disk gets 2.
      const auto taken = [&](std::uint32_t number) {
        return std::any_of(units_.begin(), units_.end(),
                           [&](const Unit& u) { return u.cls == unit.cls && u.deviceNumber == number; });
      };
      while (taken(n)) ++n;
      unit.deviceNumber = n;
      // Assign gives 0 when D: to Z: are all taken. Such a unit has no letter, no arrival event
      // and a mount folder named '_', but its device path still finds it.
      unit.letter = letters_.Assign(unit.volumeId);
      unit.state = std::make_shared<UnitState>();
      unit.volume = std::make_shared<UnitVolume>(unit.sys.blockName, unit.sys.genericName,
                                                 unit.cls == DeviceInterfaceClass::CdRom,
                                                 unit.state, mountFolder_ / std::string(1, unit.letter ? unit.letter : '_'),
                                                 sysRoot_, devRoot_);
      // The enumerator keys the system keeps for every unit it has seen.
      auto key = std::find_if(usbstor_.begin(), usbstor_.end(),
                              [&](const auto& entry) { return EqualsNoCase(entry.first, unit.keyName); });
      // usbstor_ only grows: entries stay after their unit leaves, and a unit seen before adds no
      // duplicate instance.
      if (key == usbstor_.end()) key = usbstor_.insert(usbstor_.end(), {unit.keyName, {}});
      auto& instances = key->second;
      if (std::none_of(instances.begin(), instances.end(),
                       [&](const auto& entry) { return EqualsNoCase(entry.first, unit.instanceId); })) {
        instances.emplace_back(unit.instanceId, unit.parentIdPrefix);
      }
      if (unit.letter != 0) arrived.push_back(unit.letter);
      HostTrace(unit.sys.blockName + " (" + unit.sys.genericName + ", USB " + unit.sys.usb->port + ", serial '" +
                unit.sys.usb->serial + "', " + std::to_string(unit.sys.sectors) + " sectors) arrived as " +
                std::string(1, unit.letter ? unit.letter : '-') + ": " + unit.devicePath);
      units_.push_back(std::move(unit));
    }
  }
  // A volume is unmounted before its removal is announced.
  for (const auto& volume : gone) volume->Release();
  // Every gone volume has been released by now. Removals are announced before arrivals, with one
  // event per letter.
  Notify(VolumeEventKind::RemoveComplete, removed);
  Notify(VolumeEventKind::Arrival, arrived);
}

// ---------------------------------------------------------------------------
// Notifications

NotificationRegistration LinuxHost::RegisterForDeviceChanges(IVolumeNotificationSink* sink) {
  // A null sink is refused with registration 0.
  if (sink == nullptr) return 0;
  std::lock_guard lock(deliveryMutex_);
  const NotificationRegistration id = nextRegistration_++;
  sinks_.emplace_back(id, sink);
  return id;
}

void LinuxHost::UnregisterForDeviceChanges(NotificationRegistration registration) {
  std::lock_guard lock(deliveryMutex_);
  std::erase_if(sinks_, [&](const auto& entry) { return entry.first == registration; });
}

void LinuxHost::Notify(VolumeEventKind kind, const std::vector<char>& letters) {
  // Sinks are called with deliveryMutex_ held.
  std::lock_guard lock(deliveryMutex_);
  for (const char letter : letters) {
    VolumeEvent event;
    event.kind = kind;
    // One bit per letter, with A: at bit 0, so E: gives 0x10.
    event.unitMask = 1u << static_cast<unsigned>(letter - 'A');
    // A sink may unregister itself (or others) while it is called.
    const auto sinks = sinks_;
    for (const auto& [id, sink] : sinks) {
      const bool stillRegistered =
          std::any_of(sinks_.begin(), sinks_.end(), [&](const auto& entry) { return entry.first == id; });
      if (stillRegistered) sink->OnVolumeEvent(event);
    }
  }
}

// ---------------------------------------------------------------------------
// Storage

const LinuxHost::Unit* LinuxHost::FindUnit(std::string_view path) const {
  // Callers hold mutex_. A volume name matches by letter and anything else by device path in any
  // letter case, so a unit without a letter is reachable only by its path.
  const char letter = VolumeNameLetter(path);
  for (const Unit& unit : units_) {
    if (letter != 0 ? unit.letter == letter : EqualsNoCase(path, unit.devicePath)) return &unit;
  }
  return nullptr;
}

std::vector<DeviceInterfaceInfo> LinuxHost::EnumerateDeviceInterfaces(DeviceInterfaceClass cls) const {
  std::lock_guard lock(mutex_);
  std::vector<DeviceInterfaceInfo> out;
  for (const Unit& unit : units_) {
    // Every present unit of the class is reported active.
    if (unit.cls == cls) out.push_back({unit.devicePath, kInterfaceActive});
  }
  return out;
}

std::uint32_t LinuxHost::LogicalDrives() const {
  std::lock_guard lock(mutex_);
  // Bit 0 is A:, and only letters of present units are set.
  return letters_.InUseMask();
}

DeviceHandle LinuxHost::OpenDevice(std::string_view path, DeviceAccess access, HostError& error) {
  std::string generic;
  std::shared_ptr<UnitState> state;
  std::shared_ptr<UnitVolume> volume;
  {
    std::lock_guard lock(mutex_);
    const Unit* unit = FindUnit(path);
    if (unit == nullptr) {
      error = kErrorFileNotFound;
      return nullptr;
    }
    // Copies of the node name, state and volume are taken, so the unit may be removed once the
    // lock is released.
    generic = unit->sys.genericName;
    state = unit->state;
    volume = unit->volume;
  }
  int fd = -1;
  // Only read-write access opens the generic node; any other access makes a handle with fd -1.
  if (access == DeviceAccess::ReadWrite) {
    fd = ::open((devRoot_ / generic).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // A node that vanished or has no device reads as file not found, like an unknown path.
      error = e == ENOENT || e == ENODEV || e == ENXIO ? kErrorFileNotFound : FromErrno(e);
      return nullptr;
    }
  }
  error = kErrorSuccess;
  return std::make_shared<SgDeviceHandle>(fd, access, std::move(state), std::move(volume));
}

HostError LinuxHost::GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) const {
  std::lock_guard lock(mutex_);
  const Unit* unit = FindUnit(path);
  if (unit == nullptr) return kErrorFileNotFound;
  number = StorageDeviceNumber{};
  number.deviceType = unit->cls == DeviceInterfaceClass::CdRom ? kFileDeviceCdRom : kFileDeviceDisk;
  number.deviceNumber = unit->deviceNumber;
  // Partition 1 only when a disk is asked for through its volume name; a device path or a CD-ROM
  // gives 0.
  number.partitionNumber = (VolumeNameLetter(path) != 0 && unit->cls == DeviceInterfaceClass::Disk) ? 1 : 0;
  return kErrorSuccess;
}

HostError LinuxHost::QueryDeviceDescriptor(std::string_view path, StorageDeviceDescriptor& descriptor) const {
  std::lock_guard lock(mutex_);
  const Unit* unit = FindUnit(path);
  if (unit == nullptr) return kErrorFileNotFound;
  descriptor = StorageDeviceDescriptor{};
  // deviceType is the raw SCSI peripheral type, and the bus is always USB.
  descriptor.deviceType = unit->sys.peripheralType;
  descriptor.removableMedia = unit->sys.removable;
  descriptor.busType = kBusTypeUsb;
  descriptor.vendorId = unit->sys.vendor;
  descriptor.productId = unit->sys.product;
  descriptor.productRevision = unit->sys.revision;
  descriptor.serialNumber = unit->sys.usb->serial;
  return kErrorSuccess;
}

// ---------------------------------------------------------------------------
// Registry

HostError LinuxHost::ReadValue(RegistryRoot root, std::string_view key, std::string_view name,
                               RegistryValue& value) const {
  // Only two kinds of value exist: MountedDevices entries named \DosDevices\X: and ParentIdPrefix
  // under USBSTOR\<key>\<instance>. Keys and names compare in ASCII uppercase.
  if (root != RegistryRoot::LocalMachine) return kErrorFileNotFound;
  const std::string k = Upper(key);
  const std::string n = ToUpperAscii(name);
  std::lock_guard lock(mutex_);
  if (k == kMountedDevicesKey) {
    // The name must be exactly the prefix plus one letter and a colon, such as \DosDevices\E:; a
    // letter never given out gives not found.
    if (n.size() != kDosDevicesPrefix.size() + 2 || n.compare(0, kDosDevicesPrefix.size(), kDosDevicesPrefix) != 0 ||
        n.back() != ':') {
      return kErrorFileNotFound;
    }
    const std::vector<std::uint8_t>* data = letters_.LastVolume(n[kDosDevicesPrefix.size()]);
    if (data == nullptr) return kErrorFileNotFound;
    value.type = kRegBinary;
    // A REG_BINARY holding the volume id that last had the letter, even after its unit has gone.
    value.data = *data;
    return kErrorSuccess;
  }
  const std::string prefix = std::string(kUsbstorKey) + "\\";
  if (k.compare(0, prefix.size(), prefix) != 0 || n != kParentIdPrefixValue) return kErrorFileNotFound;
  const std::string rest = k.substr(prefix.size());
  // The rest splits at its first backslash into the enumerator key name and the instance.
  const std::size_t slash = rest.find('\\');
  if (slash == std::string::npos) return kErrorFileNotFound;
  for (const auto& [keyName, instances] : usbstor_) {
    if (ToUpperAscii(keyName) != rest.substr(0, slash)) continue;
    for (const auto& [instance, parentIdPrefix] : instances) {
      if (ToUpperAscii(instance) != rest.substr(slash + 1)) continue;
      value.type = kRegSz;
      value.data.assign(parentIdPrefix.begin(), parentIdPrefix.end());
      // The REG_SZ data carries its terminating zero byte.
      value.data.push_back(0);
      return kErrorSuccess;
    }
  }
  return kErrorFileNotFound;
}

HostError LinuxHost::EnumerateSubkeys(RegistryRoot root, std::string_view key, std::vector<std::string>& names) const {
  names.clear();
  if (root != RegistryRoot::LocalMachine) return kErrorFileNotFound;
  const std::string k = Upper(key);
  // A fixed tree runs from the root through SYSTEM, CurrentControlSet and Enum to USBSTOR; only
  // USBSTOR's children come from usbstor_.
  if (k.empty()) {
    names = {"SYSTEM"};
    return kErrorSuccess;
  }
  if (k == "SYSTEM") {
    names = {"CurrentControlSet", "MountedDevices"};
    return kErrorSuccess;
  }
  if (k == "SYSTEM\\CURRENTCONTROLSET") {
    names = {"Enum"};
    return kErrorSuccess;
  }
  if (k == "SYSTEM\\CURRENTCONTROLSET\\ENUM") {
    names = {"USBSTOR"};
    return kErrorSuccess;
  }
  // MountedDevices holds values only, so it exists with no subkeys.
  if (k == kMountedDevicesKey) return kErrorSuccess;
  const auto byName = [](const std::string& a, const std::string& b) { return ToUpperAscii(a) < ToUpperAscii(b); };
  std::lock_guard lock(mutex_);
  if (k == kUsbstorKey) {
    for (const auto& entry : usbstor_) names.push_back(entry.first);
    // Names keep their stored case but sort by their uppercase form.
    std::sort(names.begin(), names.end(), byName);
    return kErrorSuccess;
  }
  const std::string prefix = std::string(kUsbstorKey) + "\\";
  if (k.compare(0, prefix.size(), prefix) != 0) return kErrorFileNotFound;
  const std::string rest = k.substr(prefix.size());
  for (const auto& [keyName, instances] : usbstor_) {
    if (ToUpperAscii(keyName) == rest) {
      for (const auto& entry : instances) names.push_back(entry.first);
      std::sort(names.begin(), names.end(), byName);
      return kErrorSuccess;
    }
    for (const auto& entry : instances) {
      // An instance key exists but has no subkeys, so the result is success with an empty list.
      if (ToUpperAscii(keyName + "\\" + entry.first) == rest) return kErrorSuccess;
    }
  }
  return kErrorFileNotFound;
}

// ---------------------------------------------------------------------------
// Files

template <typename Operation>
HostError LinuxHost::OnVolume(std::string_view path, Operation operation) {
  // Resolves the drive letter to the unit's volume and state, then runs operation on the mounted
  // root with mutex_ released.
  const std::optional<HostPath> parsed = ParseHostPath(path);
  if (!parsed) return kErrorPathNotFound;
  std::shared_ptr<UnitVolume> volume;
  std::shared_ptr<UnitState> state;
  {
    std::lock_guard lock(mutex_);
    for (const Unit& unit : units_) {
      if (unit.letter == parsed->drive) {
        volume = unit.volume;
        state = unit.state;
      }
    }
  }
  // No present unit holds that letter.
  if (volume == nullptr) return kErrorPathNotFound;
  for (int attempt = 0;; ++attempt) {
    MountedRoot root;
    HostError error = volume->Acquire(root);
    if (error == kErrorSuccess) error = operation(root, *parsed);
    // A trace line is written after each attempt, failed ones included.
    if (HostTraceOn()) {
      HostTrace(std::string(path) + " on " + root.folder.string() + ": " +
                (error == kErrorSuccess ? std::string("done") : "error " + std::to_string(error)));
    }
    // An I/O error on the first try marks the unit's medium as changed and tries once more.
    // Anything else, or a second I/O error, is returned as it is.
    if (error != kErrorIoDevice || attempt > 0) return error;
    state->NoteMediaChange();
  }
}

namespace {

// Gives 0 both for a path without a drive letter and for one ParseHostPath rejects; both go to
// localFiles_.
char DriveOf(std::string_view path) {
  const std::optional<HostPath> parsed = ParseHostPath(path);
  return parsed ? parsed->drive : 0;
}

}  // namespace

HostError LinuxHost::OpenFile(std::string_view path, const FileOpenOptions& options, std::unique_ptr<IHostFile>& file) {
  // The out pointer is emptied first, so a failure never leaves an earlier file in it.
  file.reset();
  if (DriveOf(path) == 0) return localFiles_.OpenFile(path, options, file);
  return OnVolume(path, [&](const MountedRoot& root, const HostPath& p) { return OpenVolumeFile(root, p, options, file); });
}

HostError LinuxHost::MakeDirectory(std::string_view path) {
  if (DriveOf(path) == 0) return localFiles_.MakeDirectory(path);
  return OnVolume(path, [](const MountedRoot& root, const HostPath& p) { return MakeVolumeDirectory(root, p); });
}

HostError LinuxHost::RemoveEmptyDirectory(std::string_view path) {
  if (DriveOf(path) == 0) return localFiles_.RemoveEmptyDirectory(path);
  return OnVolume(path, [](const MountedRoot& root, const HostPath& p) { return RemoveVolumeDirectory(root, p); });
}

HostError LinuxHost::RemoveFile(std::string_view path) {
  if (DriveOf(path) == 0) return localFiles_.RemoveFile(path);
  return OnVolume(path, [](const MountedRoot& root, const HostPath& p) { return RemoveVolumeFile(root, p); });
}

HostError LinuxHost::RenamePath(std::string_view from, std::string_view to) {
  const std::optional<HostPath> source = ParseHostPath(from);
  const std::optional<HostPath> destination = ParseHostPath(to);
  // Unlike the single-path calls, an unparsable path here fails instead of going to localFiles_.
  if (!source || !destination) return kErrorPathNotFound;
  // Renames between two letters, or between a local path and a volume, are refused with
  // not-same-device.
  if (source->drive != destination->drive) return kErrorNotSameDevice;
  if (source->drive == 0) return localFiles_.RenamePath(from, to);
  return OnVolume(
      from, [&](const MountedRoot& root, const HostPath& p) { return RenameVolumePath(root, p, *destination); });
}

HostError LinuxHost::CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) {
  // This host is passed for both ends, so either path may be local or on a volume.
  return CopyThroughFiles(*this, from, *this, to, failIfExists);
}

HostError LinuxHost::QueryAttributes(std::string_view path, std::uint32_t& attributes) {
  if (DriveOf(path) == 0) return localFiles_.QueryAttributes(path, attributes);
  return OnVolume(
      path, [&](const MountedRoot& root, const HostPath& p) { return QueryVolumeAttributes(root, p, attributes); });
}

HostError LinuxHost::FindFiles(std::string_view pattern, std::vector<FindData>& entries) {
  // Cleared first, so a failed search leaves no entries from an earlier call.
  entries.clear();
  if (DriveOf(pattern) == 0) return localFiles_.FindFiles(pattern, entries);
  return OnVolume(
      pattern, [&](const MountedRoot& root, const HostPath& p) { return FindVolumeFiles(root, p, entries); });
}

HostError LinuxHost::QueryDiskSpace(std::string_view path, DiskSpace& space) {
  if (DriveOf(path) == 0) return localFiles_.QueryDiskSpace(path, space);
  return OnVolume(path, [&](const MountedRoot& root, const HostPath&) { return QueryVolumeSpace(root, space); });
}

// ---------------------------------------------------------------------------
// System, texts, clock

std::string LinuxHost::ProgramPath() const {
  std::lock_guard lock(mutex_);
  return programPath_;
}

std::string LinuxHost::CurrentDirectory() const {
  std::lock_guard lock(mutex_);
  return currentDirectory_;
}

HostError LinuxHost::ChangeDirectory(std::string_view path) {
  // Resolved through localFiles_. The path must name an existing folder, otherwise nothing
  // changes.
  const fs::path local = localFiles_.Resolve(path);
  std::error_code ec;
  if (local.empty() || !fs::is_directory(local, ec)) return kErrorPathNotFound;
  std::lock_guard lock(mutex_);
  currentDirectory_ = local.string();
  return kErrorSuccess;
}

std::string LinuxHost::TempPath() const {
  std::lock_guard lock(mutex_);
  return tempPath_;
}

// Stored and swapped atomically, returning the previous mode.
std::uint32_t LinuxHost::SetErrorMode(std::uint32_t mode) { return errorMode_.exchange(mode); }

std::uint32_t LinuxHost::SystemMajorVersion() const { return 6; }

std::uint32_t LinuxHost::UserDefaultLcid() const {
  std::lock_guard lock(mutex_);
  return lcid_;
}

std::string LinuxHost::SystemErrorText(std::uint32_t code) const {
  // Tries the English table first. For codes it lacks, gives strerror of the matching errno plus
  // '.\r\n', so kErrorNotReady gives ENOMEDIUM's text. Anything else is empty.
  if (const std::string_view text = EnglishSystemErrorText(code); !text.empty()) return std::string(text);
  if (const int error = ErrnoOfCode(code); error != 0) return std::string(std::strerror(error)) + ".\r\n";
  return {};
}

// Reads a fresh SystemClock on each call.
LocalTime LinuxHost::Now() const { return SystemClock().Now(); }

}  // namespace viduza::platform::linux_host
