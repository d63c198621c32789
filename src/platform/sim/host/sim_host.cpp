/*
 * Simulates the host machine that USB disks are plugged into. Plug powers a disk on and gives each
 * logical unit its names, a device number, a volume id, a drive letter and a volume file system.
 * It then enters the device in ports_ and announces the arriving letters. PullLocked undoes this
 * for Unplug, Replug and disks reported gone through the HostLink. machineMutex_ serialises these
 * changes, mutex_ guards ports_ and the settings, and deliveryMutex_ guards the sinks, which are
 * called with mutex_ released.
 */
#include "platform/sim/host/sim_host.h"

#include <algorithm>
#include <filesystem>

#include "app/messages/message_catalogue.h"
#include "platform/error_texts.h"
#include "platform/host_path.h"
#include "platform/sim/host/device_names.h"
#include "platform/sim/host/device_presence.h"
#include "platform/sim/host/unit_io.h"
#include "platform/sim/host/volume_file_system.h"

namespace viduza::platform::sim {

// The host's local time: its clock's, or the time a test fixed.
struct ClockSetting final : IClock {
  mutable std::mutex mutex;
  std::optional<LocalTime> fixed;

  // Only the check of the fixed time is locked; the system clock is read after the lock is
  // released.
  LocalTime Now() const override {
    {
      std::lock_guard lock(mutex);
      if (fixed) return *fixed;
    }
    return SystemClock().Now();
  }
};

namespace {

constexpr std::uint32_t kTitleUnsafeRemoval = 0x8001;
constexpr std::uint32_t kTitleSetupChanged = 0x8006;
constexpr std::uint32_t kCaptionNo = 0x8007;

// Everything the disk shows the host: its USB identity and, per unit, the peripheral type, r or f
// for removable or fixed, and the raw INQUIRY bytes. Plug compares it with the disk's last key.
// Example: vendor 1234 and product 5 start the key with 1234:5:.
std::string IdentityKey(const SimUsbIdentity& identity, const std::vector<SimUnitInfo>& units) {
  std::string key = std::to_string(identity.vendorId) + ":" + std::to_string(identity.productId) + ":" +
                    identity.manufacturer + ":" + identity.product + ":" + identity.serial + ":" +
                    identity.productRevision;
  for (const SimUnitInfo& unit : units) {
    key += "|" + std::to_string(unit.peripheralType) + (unit.removable ? "r" : "f");
    key.append(unit.inquiry.begin(), unit.inquiry.end());
  }
  return key;
}

// The caption of the system's Yes button (the catalogue holds only No).
std::string YesCaption(std::uint32_t lcid) {
  // English gets &Yes; every other language gets the other caption.
  return app::LanguageForLcid(lcid) == app::MessageLanguage::English ? "&Yes" : "\xE6\x98\xAF(&Y)";
}

// The disk signature and the byte offset of the first partition of a hard
// disk's sector 0 (offset 0 when it holds no partition table).
std::vector<std::uint8_t> FixedUnitVolumeId(UnitIo& io, const SimUnitInfo& unit) {
  std::vector<std::uint8_t> sector(kSectorBytes);
  // A unit with no sectors, or whose sector 0 cannot be read, gets the id of signature 0 at offset
  // 0.
  if (unit.sectors == 0 || io.Read(0, sector) != kErrorSuccess) return FixedVolumeId(0, 0);
  return FixedVolumeIdOfSector0(sector);
}

}  // namespace

// ---------------------------------------------------------------------------
// Host link

void HostLink::ReportGone(std::uint64_t deviceId) {
  // The host pointer is copied and busy_ raised under the lock, then the host is called without
  // it. OnDeviceGone can then take the host's own locks, and Detach waits for this call to finish.
  SimHost* host = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (host_ == nullptr) return;
    host = host_;
    ++busy_;
  }
  host->OnDeviceGone(deviceId);
  std::lock_guard lock(mutex_);
  // The last report to finish wakes a Detach that waits for busy_ to reach zero.
  if (--busy_ == 0) idle_.notify_all();
}

void HostLink::Detach() {
  std::unique_lock lock(mutex_);
  // Clearing host_ first makes every later report return at once; the wait covers the reports
  // already calling the host.
  host_ = nullptr;
  idle_.wait(lock, [&] { return busy_ == 0; });
}

// ---------------------------------------------------------------------------
// Construction

SimHost::SimHost(SimHostOptions options)
    : portCount_(options.portCount),
      ports_(options.portCount),
      lcid_(options.lcid),
      clock_(std::make_shared<ClockSetting>()),
      localFiles_([this] { return CurrentDirectory(); }),
      link_(std::make_shared<HostLink>(this)) {
  // Filesystem errors go to ec and are ignored; a failed current_path gives an empty path and so a
  // bare program name.
  std::error_code ec;
  if (options.programPath.empty()) {
    options.programPath = (std::filesystem::current_path(ec) / "VIDuza.exe").string();
  }
  if (options.tempPath.empty()) options.tempPath = std::filesystem::temp_directory_path(ec).string();
  // SetProgramPath also makes the program's folder the current directory.
  SetProgramPath(options.programPath);
  SetTempPath(options.tempPath);
}

SimHost::~SimHost() {
  // Detaching first keeps gone reports away from a host being torn down. Each plugged disk is then
  // marked absent, so its handles fail, and powered off with no volume notifications.
  link_->Detach();
  std::lock_guard machine(machineMutex_);
  for (std::optional<Device>& device : ports_) {
    if (!device) continue;
    device->presence->present.store(false);
    device->disk->SetMediaChangeListener(nullptr);
    device->disk->PowerOff();
  }
}

// ---------------------------------------------------------------------------
// The machine

bool SimHost::Plug(std::size_t port, std::shared_ptr<ISimUsbDisk> disk) {
  // A null disk or a port out of range is refused before any lock is taken.
  if (disk == nullptr || port >= portCount_) return false;
  std::lock_guard machine(machineMutex_);
  std::uint64_t deviceId = 0;
  {
    std::lock_guard lock(mutex_);
    // An occupied port, or a disk already plugged into another port, is refused. Ids only grow, so
    // each plug gets a new one.
    if (ports_[port]) return false;
    for (const std::optional<Device>& other : ports_) {
      if (other && other->disk == disk) return false;
    }
    deviceId = nextDeviceId_++;
  }

  // The disk is powered on and queried before the device is entered in ports_, with mutex_
  // released.
  disk->PowerOn();
  Device device;
  device.id = deviceId;
  device.port = port;
  device.disk = disk;
  device.identity = disk->Identity();
  device.presence = std::make_shared<DevicePresence>();
  device.presence->deviceId = deviceId;
  std::vector<SimUnitInfo> units = disk->Units();
  // At most kMaxUnits units are used, matching the per-unit media generation counters.
  if (units.size() > kMaxUnits) units.resize(kMaxUnits);
  const std::string identityKey = IdentityKey(device.identity, units);

  std::weak_ptr<DevicePresence> weakPresence = device.presence;
  // The listener holds the presence weakly: it counts a medium change only while that presence
  // exists, and it ignores luns past kMaxUnits.
  disk->SetMediaChangeListener([weakPresence](std::uint8_t lun) {
    if (const auto presence = weakPresence.lock(); presence && lun < kMaxUnits) ++presence->mediaGeneration[lun];
  });

  // The instance text: the USB serial number when it is usable and no other
  // disk present has it, else one the system makes up from the port.
  std::string base = device.identity.serial;
  {
    std::lock_guard lock(mutex_);
    bool clash = !IsUsableSerial(base);
    for (const std::optional<Device>& other : ports_) {
      // Case is ignored, so serials that differ only in case also clash.
      if (other && EqualsNoCase(other->identity.serial, base)) clash = true;
    }
    if (clash) base = PortInstanceBase(port);
  }

  for (std::size_t i = 0; i < units.size(); ++i) {
    Unit unit;
    unit.lun = static_cast<std::uint8_t>(i);
    unit.info = units[i];
    unit.cls = UnitClass(unit.info);
    unit.keyName = EnumeratorKeyName(unit.info, device.identity.productRevision);
    // Each unit's instance id is the base with its lun; the device path and the parent id prefix
    // follow from the key name and the instance id.
    unit.instanceId = InstanceId(base, unit.lun);
    unit.devicePath = DeviceInterfacePath(unit.keyName, unit.instanceId, unit.cls);
    unit.parentIdPrefix = ParentIdPrefix(unit.keyName, unit.instanceId);
    // The unit's io gets the disk, the lun, the shared presence and the host link.
    unit.io = std::make_shared<UnitIo>(disk, unit.lun, device.presence, link_);
    if (unit.cls == DeviceInterfaceClass::CdRom) {
      unit.volumeId = CdRomVolumeId(unit.keyName, unit.instanceId);
    } else if (unit.info.removable) {
      unit.volumeId = RemovableVolumeId(unit.parentIdPrefix);
    } else {
      // A fixed unit's volume id comes from its sector 0, read through its own io before the
      // device is listed in a port.
      unit.volumeId = FixedUnitVolumeId(*unit.io, unit.info);
    }
    unit.volume = std::make_shared<VolumeFileSystem>(unit.io, unit.info, clock_);
    device.units.push_back(std::move(unit));
  }

  std::vector<char> letters;
  bool identityChanged = false;
  std::shared_ptr<DevicePresence> presence;
  {
    std::lock_guard lock(mutex_);
    // Device numbers: the lowest free ones of each class (disk 0 is the
    // system disk).
    std::vector<std::pair<DeviceInterfaceClass, std::uint32_t>> used;
    for (const std::optional<Device>& other : ports_) {
      if (!other) continue;
      for (const Unit& u : other->units) used.emplace_back(u.cls, u.deviceNumber);
    }
    for (Unit& unit : device.units) {
      // Disk numbers start at 1 and CD-ROM numbers at 0. A unit takes the lowest one not used by
      // other devices or by earlier units of this device. Example: disks 1 and 3 in use give a new
      // disk 2, and a second disk unit of the same device 4.
      std::uint32_t n = unit.cls == DeviceInterfaceClass::Disk ? 1 : 0;
      while (std::find(used.begin(), used.end(), std::make_pair(unit.cls, n)) != used.end()) ++n;
      unit.deviceNumber = n;
      used.emplace_back(unit.cls, n);
    }
    // Drive letters: the one the volume had last if it is free, else the
    // first free one from D:.
    std::array<bool, 26> inUse{};
    // C: is always taken; the searches start at index 3, so A: and B: are never given.
    inUse[2] = true;
    for (const std::optional<Device>& other : ports_) {
      if (!other) continue;
      for (const Unit& u : other->units) {
        if (u.letter != 0) inUse[static_cast<std::size_t>(u.letter - 'A')] = true;
      }
    }
    for (Unit& unit : device.units) {
      std::size_t chosen = 26;
      for (std::size_t l = 3; l < 26 && chosen == 26; ++l) {
        // First pass: a free letter that mountedDevices_ last recorded for this same volume id, so
        // a volume plugged back gets its old letter.
        if (!inUse[l] && mountedDevices_[l] == unit.volumeId) chosen = l;
      }
      for (std::size_t l = 3; l < 26 && chosen == 26; ++l) {
        if (!inUse[l]) chosen = l;
      }
      // A unit with no free letter is still set up, but it gets no letter and no arrival event.
      if (chosen == 26) continue;  // no letter left
      inUse[chosen] = true;
      unit.letter = static_cast<char>('A' + chosen);
      // The letter now records this volume, replacing whichever volume held it before.
      mountedDevices_[chosen] = unit.volumeId;
      letters.push_back(unit.letter);
    }
    // The enumerator keys the system keeps for every unit it has seen.
    for (const Unit& unit : device.units) {
      auto key = std::find_if(usbstor_.begin(), usbstor_.end(),
                              [&](const auto& entry) { return EqualsNoCase(entry.first, unit.keyName); });
      // Key names and instance ids are matched ignoring case. Each instance is recorded once, with
      // the parent id prefix of its first sighting.
      if (key == usbstor_.end()) key = usbstor_.insert(usbstor_.end(), {unit.keyName, {}});
      auto& instances = key->second;
      const auto instance = std::find_if(instances.begin(), instances.end(),
                                         [&](const auto& entry) { return EqualsNoCase(entry.first, unit.instanceId); });
      if (instance == instances.end()) instances.emplace_back(unit.instanceId, unit.parentIdPrefix);
    }
    // A disk that comes up as something else than last time.
    bool known = false;
    // Entries of disks that no longer exist are dropped on the way. A disk seen before is flagged
    // as changed when its key differs, and its key is updated. A new disk is recorded and not
    // flagged.
    for (auto it = lastIdentities_.begin(); it != lastIdentities_.end();) {
      const auto owner = it->first.lock();
      if (!owner) {
        it = lastIdentities_.erase(it);
        continue;
      }
      if (owner == disk) {
        known = true;
        identityChanged = it->second != identityKey;
        it->second = identityKey;
      }
      ++it;
    }
    if (!known) lastIdentities_.emplace_back(disk, identityKey);
    // presence is kept because device is moved into the port.
    presence = device.presence;
    ports_[port] = std::move(device);
  }

  // A disk that went away while it was being enumerated is pulled at once.
  if (!presence->present.load()) {
    // The device already sits in ports_, so PullLocked takes it out and announces the removal of
    // its letters; no arrival is announced.
    PullLocked(port);
    return true;
  }
  if (identityChanged) {
    // The setup-changed dialog gets Yes and No buttons in the user's language.
    windows_.AddWindow(DialogText(kTitleSetupChanged), std::string(kDialogClass),
                       {SimChildControl{std::string(kButtonClass), YesCaption(UserDefaultLcid()), true},
                        SimChildControl{std::string(kButtonClass), DialogText(kCaptionNo), true}});
  }
  NotifyVolumes(VolumeEventKind::Arrival, letters);
  return true;
}

std::shared_ptr<ISimUsbDisk> SimHost::Unplug(std::size_t port) {
  // A port out of range gives nullptr, and PullLocked gives the same for an empty port.
  if (port >= portCount_) return nullptr;
  std::lock_guard machine(machineMutex_);
  return PullLocked(port);
}

std::shared_ptr<ISimUsbDisk> SimHost::PullLocked(std::size_t port) {
  std::optional<Device> device;
  {
    std::lock_guard lock(mutex_);
    // Swapping under mutex_ empties the port at once, so lookups stop finding the device while it
    // is torn down.
    device.swap(ports_[port]);
  }
  if (!device) return nullptr;
  // Presence is cleared before power-off, so handles fail with not-connected instead of reaching
  // the disk. A handle still open at this point raises the unsafe-removal dialog.
  device->presence->present.store(false);
  const bool wasOpen = device->presence->openHandles.load() > 0;
  device->disk->SetMediaChangeListener(nullptr);
  device->disk->PowerOff();
  std::vector<char> letters;
  for (const Unit& unit : device->units) {
    if (unit.letter != 0) letters.push_back(unit.letter);
  }
  if (wasOpen) windows_.AddWindow(DialogText(kTitleUnsafeRemoval));
  NotifyVolumes(VolumeEventKind::RemoveComplete, letters);
  // The disk is returned so the caller can plug it in again.
  return device->disk;
}

bool SimHost::Replug(std::size_t port) {
  std::lock_guard machine(machineMutex_);
  // False when the port was empty or the disk cannot be plugged back.
  const std::shared_ptr<ISimUsbDisk> disk = Unplug(port);
  return disk != nullptr && Plug(port, disk);
}

void SimHost::OnDeviceGone(std::uint64_t deviceId) {
  std::lock_guard machine(machineMutex_);
  std::size_t port = portCount_;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t p = 0; p < portCount_; ++p) {
      // Matching by device id, not by port, makes a late report about a disk already unplugged or
      // replugged (which then has a new id) do nothing.
      if (ports_[p] && ports_[p]->id == deviceId) port = p;
    }
  }
  if (port < portCount_) PullLocked(port);
}

std::shared_ptr<ISimUsbDisk> SimHost::DiskAt(std::size_t port) const {
  std::lock_guard lock(mutex_);
  if (port >= portCount_ || !ports_[port]) return nullptr;
  return ports_[port]->disk;
}

std::vector<char> SimHost::DriveLetters(std::size_t port) const {
  std::lock_guard lock(mutex_);
  std::vector<char> letters;
  if (port >= portCount_ || !ports_[port]) return letters;
  // A unit without a letter gives 0.
  for (const Unit& unit : ports_[port]->units) letters.push_back(unit.letter);
  return letters;
}

std::shared_ptr<VolumeFileSystem> SimHost::VolumeOf(char letter) const {
  std::lock_guard lock(mutex_);
  for (const std::optional<Device>& device : ports_) {
    if (!device) continue;
    for (const Unit& unit : device->units) {
      if (unit.letter == letter) return unit.volume;
    }
  }
  return nullptr;
}

std::string SimHost::DialogText(std::uint32_t code) const {
  // Texts come from the message catalogue in the user's current LCID.
  return app::MessageCatalogue(UserDefaultLcid(), *this).GetMessageText(code);
}

// ---------------------------------------------------------------------------
// Notifications

NotificationRegistration SimHost::RegisterForDeviceChanges(IVolumeNotificationSink* sink) {
  // A null sink is refused with registration 0.
  if (sink == nullptr) return 0;
  std::lock_guard lock(deliveryMutex_);
  const NotificationRegistration id = nextRegistration_++;
  sinks_.emplace_back(id, sink);
  return id;
}

void SimHost::UnregisterForDeviceChanges(NotificationRegistration registration) {
  std::lock_guard lock(deliveryMutex_);
  // Removes every entry with this id; an unknown id changes nothing.
  std::erase_if(sinks_, [&](const auto& entry) { return entry.first == registration; });
}

void SimHost::Notify(const VolumeEvent& event) {
  std::lock_guard lock(deliveryMutex_);
  // A sink may unregister itself (or others) while it is called.
  const auto sinks = sinks_;
  for (const auto& [id, sink] : sinks) {
    // The loop runs over a copy, so it stays valid when sinks_ changes. A sink removed meanwhile
    // is skipped, and one added meanwhile waits for the next event.
    const bool stillRegistered =
        std::any_of(sinks_.begin(), sinks_.end(), [&](const auto& entry) { return entry.first == id; });
    if (stillRegistered) sink->OnVolumeEvent(event);
  }
}

void SimHost::NotifyVolumes(VolumeEventKind kind, const std::vector<char>& letters) {
  bool grouped = false;
  {
    std::lock_guard lock(mutex_);
    grouped = groupedNotifications_;
  }
  VolumeEvent event;
  event.kind = kind;
  for (const char letter : letters) {
    // Letter D gives bit 3. Grouped, D and F give one event with mask 0x28; otherwise they give
    // two events, 0x08 and 0x20. An empty letter list gives no event.
    const std::uint32_t bit = 1u << static_cast<unsigned>(letter - 'A');
    if (grouped) {
      event.unitMask |= bit;
    } else {
      event.unitMask = bit;
      Notify(event);
    }
  }
  if (grouped && event.unitMask != 0) Notify(event);
}

// ---------------------------------------------------------------------------
// Settings

void SimHost::SetUserDefaultLcid(std::uint32_t lcid) {
  std::lock_guard lock(mutex_);
  lcid_ = lcid;
}

void SimHost::SetTempPath(std::string path) {
  // A trailing slash is added unless the path already ends in either kind; an empty path stays
  // empty.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  std::lock_guard lock(mutex_);
  tempPath_ = std::move(path);
}

void SimHost::SetProgramPath(std::string path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::lock_guard lock(mutex_);
  programPath_ = std::move(path);
  currentDirectory_ = folder;
}

void SimHost::SetSystemErrorText(std::uint32_t code, std::string text) {
  std::lock_guard lock(mutex_);
  std::erase_if(errorTexts_, [&](const auto& entry) { return entry.first == code; });
  // Any earlier text for the code is removed; an empty text leaves the English default in force.
  if (!text.empty()) errorTexts_.emplace_back(code, std::move(text));
}

void SimHost::SetLocalTime(const LocalTime& time) {
  std::lock_guard lock(clock_->mutex);
  // From now on Now returns this fixed time instead of the system clock.
  clock_->fixed = time;
}

void SimHost::SetSystemMajorVersion(std::uint32_t version) {
  std::lock_guard lock(mutex_);
  majorVersion_ = version;
}

void SimHost::SetGroupedVolumeNotifications(bool grouped) {
  std::lock_guard lock(mutex_);
  groupedNotifications_ = grouped;
}

std::uint32_t SimHost::ErrorMode() const { return errorMode_.load(); }

// ---------------------------------------------------------------------------
// IHostSystem, ISystemText, IClock

std::string SimHost::ProgramPath() const {
  std::lock_guard lock(mutex_);
  return programPath_;
}

std::string SimHost::CurrentDirectory() const {
  std::lock_guard lock(mutex_);
  return currentDirectory_;
}

HostError SimHost::ChangeDirectory(std::string_view path) {
  // The path is resolved through localFiles_, which was given the current directory; an empty
  // result or a non-directory gives path-not-found.
  const std::filesystem::path local = localFiles_.Resolve(path);
  std::error_code ec;
  if (local.empty() || !std::filesystem::is_directory(local, ec)) return kErrorPathNotFound;
  std::lock_guard lock(mutex_);
  currentDirectory_ = local.string();
  return kErrorSuccess;
}

std::string SimHost::TempPath() const {
  std::lock_guard lock(mutex_);
  return tempPath_;
}

// Sets the new mode atomically and returns the one before.
std::uint32_t SimHost::SetErrorMode(std::uint32_t mode) { return errorMode_.exchange(mode); }

std::uint32_t SimHost::SystemMajorVersion() const {
  std::lock_guard lock(mutex_);
  return majorVersion_;
}

std::uint32_t SimHost::UserDefaultLcid() const {
  std::lock_guard lock(mutex_);
  return lcid_;
}

// A text set through SetSystemErrorText comes first; otherwise the code's English text is used.
std::string SimHost::SystemErrorText(std::uint32_t code) const {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [c, text] : errorTexts_) {
      if (c == code) return text;
    }
  }
  return std::string(EnglishSystemErrorText(code));
}

LocalTime SimHost::Now() const { return clock_->Now(); }

}  // namespace viduza::platform::sim
