// TUsbDiskOcxApi: device tracking and drive-letter mapping.

#include "usbdiskapi/usb_disk_api.h"

#include <algorithm>

#include "usbdiskapi/command_sector.h"
#include "usbdiskapi/drive_mapping.h"
#include "usbdiskapi/error_mode.h"

namespace viduza::usbdiskapi {
namespace {

// Created and deleted again in a drive's root by GetWriteProtect.
constexpr std::string_view kWriteProbeFile = "\\w-r-p-rt.wrp";
// Drives A:, B: and C: are never the family's.
constexpr std::uint32_t kFirstDrives = 0x7;
constexpr std::uint32_t kMaskBit31 = 0x80000000u;

}  // namespace

TUsbDiskOcxApi::TUsbDiskOcxApi(platform::IHost& host, bool passive) : host_(host), passive_(passive) {
  // A passive instance neither registers nor scans. UsbDeviceChange and CaptureAllDevice ignore
  // input for it, and the destructor skips unregistering.
  if (passive_) return;
  UsbRegister();
  // Must be set before the scan, because MapDrive in AddDeviceLocked depends on it.
  osFamily_ = OsFamilyOf(host_.System().SystemMajorVersion());
  CaptureAllDevice();
}

TUsbDiskOcxApi::~TUsbDiskOcxApi() {
  std::lock_guard lock(mutex_);
  CriticalErrorsOff quiet(host_.System());
  for (const std::unique_ptr<TUsbDevice>& device : devices_) device->CloseChannel();
  devices_.clear();
  if (!passive_) UsbUnRegister();
}

bool TUsbDiskOcxApi::UsbRegister() {
  std::lock_guard lock(mutex_);
  // Repeated calls do nothing once registered; the queue is made once and reused.
  if (registration_ != 0) return true;
  if (!queue_) queue_ = std::make_unique<platform::VolumeNotificationQueue>();
  registration_ = host_.Notifications().RegisterForDeviceChanges(queue_.get());
  return registration_ != 0;
}

void TUsbDiskOcxApi::UsbUnRegister() {
  std::lock_guard lock(mutex_);
  host_.Notifications().UnregisterForDeviceChanges(registration_);
  // Cleared, so a later UsbRegister registers again.
  registration_ = 0;
}

std::size_t TUsbDiskOcxApi::ProcessNotifications() {
  std::lock_guard lock(mutex_);
  if (!queue_) return 0;
  // Each event reaches UsbDeviceChange, which locks mutex_ again while this lock is held, so the
  // mutex has to allow the same thread to lock it again.
  return queue_->Pump([this](const platform::VolumeEvent& event) { UsbDeviceChange(event); });
}

int TUsbDiskOcxApi::CaptureAllDevice() {
  std::lock_guard lock(mutex_);
  if (passive_) return 0;
  // Bits 0..25 stand for A..Z. Example: C, D, E and F (0x3C) become 0x38 once A to C are cleared,
  // so D, E and F are scanned.
  const std::uint32_t drives = host_.Storage().LogicalDrives() & ~kFirstDrives;
  for (std::uint32_t bit = 0; bit < 26; ++bit) {
    if ((drives >> bit & 1u) == 0) continue;
    platform::VolumeEvent event;
    event.kind = platform::VolumeEventKind::Arrival;
    event.deviceType = platform::kDeviceTypeVolume;
    // Each drive is fed in as a separate arrival, so the handler sees kUsbDeviceAdded for every
    // drive that belongs to a known device.
    event.unitMask = 1u << bit;
    UsbDeviceChange(event);
  }
  return static_cast<int>(devices_.size());
}

bool TUsbDiskOcxApi::Mask2Volume(std::uint32_t unitMask, char* text, bool /*flag*/) {
  // A zero mask or one with bit 31 set yields no letter; the flag has no effect.
  if (text == nullptr || (unitMask & kMaskBit31) != 0 || unitMask == 0) return false;
  int bit = 0;
  while ((unitMask >> bit & 1u) == 0) ++bit;
  text[0] = static_cast<char>('A' + bit);
  text[1] = 0;
  return true;
}

void TUsbDiskOcxApi::UsbDeviceChange(const platform::VolumeEvent& event) {
  std::lock_guard lock(mutex_);
  if (passive_ || event.deviceType != platform::kDeviceTypeVolume) return;
  if (event.kind != platform::VolumeEventKind::Arrival && event.kind != platform::VolumeEventKind::RemoveComplete) {
    return;
  }
  // One notification may carry several letters: each is handled in turn,
  // lowest first. A mask with bit 31 set names no drive.
  if ((event.unitMask & kMaskBit31) != 0) return;
  std::uint32_t mask = event.unitMask;
  while (mask != 0) {
    char letter[2] = {};
    if (!Mask2Volume(mask, letter, false)) return;
    // Clears the lowest bit: 0x18 handles D first, then E.
    mask &= mask - 1;
    const std::string drive = std::string(letter) + ":";
    if (event.kind == platform::VolumeEventKind::Arrival) {
      // A drive that MapDrive does not recognise gives -1 and fires no event.
      const int index = AddDeviceLocked(drive);
      if (index >= 0) {
        text_ = devices_[static_cast<std::size_t>(index)]->DriveList();
        Fire(kUsbDeviceAdded, index);
      }
    } else {
      // RemoveDeviceLocked fires the removal event itself.
      const int index = RemoveDeviceLocked(drive);
      if (index >= 0) {
        // Index 0 clears the text. Otherwise it becomes the drive list of the entry at min(index,
        // count) - 1; example: removing index 2 with two devices left picks entry 1.
        text_ = index <= 0 || devices_.empty()
                    ? std::string()
                    : devices_[static_cast<std::size_t>(std::min<int>(index, static_cast<int>(devices_.size())) - 1)]
                          ->DriveList();
      }
    }
  }
}

int TUsbDiskOcxApi::AddDevice(std::string_view drive) {
  std::lock_guard lock(mutex_);
  return AddDeviceLocked(drive);
}

int TUsbDiskOcxApi::AddDeviceLocked(std::string_view drive) {
  const std::optional<MappedDrive> mapped = MapDrive(host_.Registry(), osFamily_, drive);
  if (!mapped) return -1;
  // Drives that map to the same device id share one TUsbDevice.
  int index = GetDeviceInDeviceList(mapped->deviceId);
  if (index < 0) {
    devices_.push_back(std::make_unique<TUsbDevice>(host_, mapped->deviceId));
    // New devices inherit the component's setting; existing ones are updated by SetDirectChannel.
    devices_.back()->SetDirectChannel(directChannel_);
    index = static_cast<int>(devices_.size()) - 1;
  }
  TUsbDevice& device = *devices_[static_cast<std::size_t>(index)];
  device.AddDrive(drive);
  // The working drive is kept per device: the first drive of the disk that
  // takes writing.
  if (device.WorkingDrive().empty() && GetWriteProtect(drive) == 0) device.SetWorkingDrive(std::string(drive));
  // Units outside 0..2 leave the slots unchanged.
  device.SetUnitDrive(mapped->unit, drive);
  return index;
}

int TUsbDiskOcxApi::RemoveDevice(std::string_view drive) {
  std::lock_guard lock(mutex_);
  return RemoveDeviceLocked(drive);
}

int TUsbDiskOcxApi::RemoveDeviceLocked(std::string_view drive) {
  const std::uint8_t found = GetDeviceIndex(drive);
  if (found == kNoDeviceIndex) return -1;
  const int index = found;
  // The channel is closed before the handler runs.
  devices_[found]->CloseChannel();
  Fire(kUsbDeviceRemoved, index);
  // The handler may have changed the list: find the device again.
  const std::uint8_t again = GetDeviceIndex(drive);
  if (again == kNoDeviceIndex) return index;
  // The entry is erased at its new position, but the index returned is the one reported to the
  // handler.
  devices_.erase(devices_.begin() + again);
  return index;
}

int TUsbDiskOcxApi::GetDeviceInDeviceList(std::string_view deviceId) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i]->DeviceId() == deviceId) return static_cast<int>(i);
  }
  return -1;
}

std::uint8_t TUsbDiskOcxApi::GetDeviceIndex(std::string_view drive) const {
  std::lock_guard lock(mutex_);
  if (drive.empty()) return kNoDeviceIndex;
  // Capped below kNoDeviceIndex, so the marker never doubles as a real index.
  for (std::size_t i = 0; i < devices_.size() && i < kNoDeviceIndex; ++i) {
    // Matches by substring: "E:" is found in "D:E:".
    if (devices_[i]->DriveList().find(drive) != std::string::npos) return static_cast<std::uint8_t>(i);
  }
  return kNoDeviceIndex;
}

int TUsbDiskOcxApi::GetDeviceInfo(int index, std::span<std::uint8_t> block) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || block.size() < kDeviceInfoBytes) return 0;
  std::array<std::uint8_t, 512> table{};
  // Reads the configuration table, which comes from the cache after the first success.
  if (!device->ReadInfoSector(0, table)) return 0;
  std::copy(device->LogicalUnits().begin(), device->LogicalUnits().end(), block.begin());
  // Block layout: the 38 unit bytes, then the serial text written from byte 21 over the bytes
  // after the three slots, with byte 37 set to NUL.
  std::copy_n(table.begin() + kTableSerialText, kFieldBytes, block.begin() + 21);
  block[37] = 0;
  for (std::size_t n = 0; n < 3; ++n) {
    const std::uint8_t type = table[kTableDiskTypes + n];
    // Byte 0 of each slot becomes a type code: 5 for CD-ROM, 2 for any other nonzero type and 3
    // for 0.
    block[kUnitSlotBytes * n] = type == kDiskTypeCdRom ? 5 : type != 0 ? 2 : 3;
  }
  return 1;
}

int TUsbDiskOcxApi::GetWriteProtect(std::string_view drive) {
  CriticalErrorsOff quiet(host_.System());
  const std::string probe = std::string(drive) + std::string(kWriteProbeFile);
  platform::FileOpenOptions options;
  options.access = platform::kGenericRead | platform::kGenericWrite;
  options.share = platform::kShareRead | platform::kShareWrite;
  options.disposition = platform::CreationDisposition::CreateAlways;
  std::unique_ptr<platform::IHostFile> file;
  const platform::HostError error = host_.Files().OpenFile(probe, options, file);
  // Only these two errors report protection; any other failure gives 0.
  if (error == platform::kErrorWriteProtect || error == platform::kErrorAccessDenied) return 1;
  if (error == platform::kErrorSuccess) {
    // Closed before removal, because the file is deleted by name.
    file.reset();
    host_.Files().RemoveFile(probe);
  }
  return 0;
}

void TUsbDiskOcxApi::SetOnUsbDeviceChange(UsbDeviceChangeHandler handler) {
  std::lock_guard lock(mutex_);
  onUsbDeviceChange_ = std::move(handler);
}

void TUsbDiskOcxApi::Fire(int kind, int index) {
  // Callers hold mutex_ while the handler runs. With no handler set, nothing happens.
  if (onUsbDeviceChange_) onUsbDeviceChange_(kind, index);
}

std::string TUsbDiskOcxApi::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void TUsbDiskOcxApi::SetDirectChannel(bool direct) {
  std::lock_guard lock(mutex_);
  directChannel_ = direct;
  for (const auto& device : devices_) device->SetDirectChannel(direct);
}

int TUsbDiskOcxApi::DeviceCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(devices_.size());
}

TUsbDevice* TUsbDiskOcxApi::Device(int index) {
  std::lock_guard lock(mutex_);
  return DeviceAt(index);
}

TUsbDevice* TUsbDiskOcxApi::DeviceAt(int index) {
  // Negative or too-large indexes give null.
  if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) return nullptr;
  return devices_[static_cast<std::size_t>(index)].get();
}

}  // namespace viduza::usbdiskapi
