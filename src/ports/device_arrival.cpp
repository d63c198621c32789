/*
 * Turns volume arrival and removal notifications into bindings between drive letters and port
 * rows. An arriving volume's product revision selects a settings file. Once that file is loaded,
 * the disk interface path with the volume's storage device number is bound to a row, opened and
 * identified. When the file cannot be loaded now, the letter waits in waiting_ with a disabled
 * row, and RetryWaiting sends it through VolumeArrived again once no port is busy. tables_ counts
 * table switches and portTables_ keeps the count each port was bound under, so TablesReplaced can
 * disable older bindings.
 */
#include "ports/device_arrival.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "device/vendor_commands.h"
#include "ports/record_text.h"
#include "production/port_context.h"
#include "settings/flash_identification.h"
#include "settings/manual_flash_choice.h"

namespace viduza::ports {
namespace {

// A mask with bit 31 set yields no drive letter, and the search for the highest set bit starts one
// below it.
constexpr unsigned kIgnoredMaskBit = 31;
// Drives A:, B: and C: are never examined at start-up.
constexpr std::uint32_t kFirstDrivesMask = 0b111;
// Interface paths are matched in lower case, the form in which the system lists them; only USB
// storage paths are kept.
constexpr std::string_view kUsbStorageMark = "usbstor#";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first revision bytes that the controller revision rule takes while no
// disk has set it, and those it takes at any time.
bool IsEarlyRevision(std::uint8_t revision) {
  return revision == 5 || revision == 1 || revision == 4 || revision == 3;
}
bool IsLateRevision(std::uint8_t revision) {
  return revision == 7 || revision == 6 || revision == 2 || revision == 0;
}

}  // namespace

// Scans down from bit 30 to the highest set bit; the mask is non-zero with bit 31 clear here, so
// the loop stops at some bit. Example: 0x18 (bits 3 and 4) gives 'E'.
char DriveLetterOfUnitMask(std::uint32_t unitMask) {
  if (unitMask == 0 || (unitMask >> kIgnoredMaskBit & 1U) != 0) return 0;
  unsigned bit = kIgnoredMaskBit - 1;
  while ((unitMask >> bit & 1U) == 0) --bit;
  return static_cast<char>('A' + static_cast<int>(bit));
}

// The "2.1" test comes first, so a text holding both picks the revision 2.1 file.
std::string_view SettingsFileForRevision(std::string_view revision) {
  if (Contains(revision, "2.1")) return kSettingsFileRevision21;
  if (Contains(revision, "2.0")) return kSettingsFileRevision20;
  return {};
}

std::string VolumeName(char letter) { return std::string("\\\\.\\") + letter + ":"; }

std::string InstanceTextOf(std::string_view devicePath) {
  const std::size_t first = devicePath.find('#');
  if (first == std::string_view::npos) return {};
  const std::size_t second = devicePath.find('#', first + 1);
  if (second == std::string_view::npos) return {};
  const std::size_t third = devicePath.find('#', second + 1);
  if (third == std::string_view::npos || third < second + 1 + 2) return {};
  return std::string(devicePath.substr(second + 1, third - 2 - (second + 1)));
}

// Only arrival and remove-complete events for volumes with a drive letter go on: removal frees
// rows, arrival binds.
void TDeviceArrival::OnVolumeEvent(const platform::VolumeEvent& event) {
  if (event.kind != platform::VolumeEventKind::Arrival && event.kind != platform::VolumeEventKind::RemoveComplete) {
    return;
  }
  if (event.deviceType != platform::kDeviceTypeVolume) return;
  const char letter = DriveLetterOfUnitMask(event.unitMask);
  if (letter == 0) return;
  if (event.kind == platform::VolumeEventKind::RemoveComplete) {
    ReleasePort(letter);
  } else {
    VolumeArrived(letter);
  }
}

void TDeviceArrival::VolumeArrived(char letter) {
  platform::StorageDeviceDescriptor descriptor;
  // When the query fails, productRevision_ keeps the text of the last volume that answered, and
  // that text picks the settings file.
  if (c_.storage.QueryDeviceDescriptor(VolumeName(letter), descriptor) == platform::kErrorSuccess) {
    productRevision_ = descriptor.productRevision.substr(0, kMaxProductRevisionLength);
  }
  const std::string_view settingsFile = SettingsFileForRevision(productRevision_);
  // A revision that selects no settings file belongs to a disk outside the family, which is
  // ignored.
  if (settingsFile.empty()) return;
  // Rows whose disks went while their ports ran hold nothing.
  for (int port = 0; port < kUsedPortCount; ++port) ReopenOrFree(port);
  // Reopening first clears the rows whose disks left, before the bound-disk test decides whether a
  // switch of the settings file is refused.
  const SettingsFileLoad load = c_.owner.SettingFileChange(settingsFile, DisksBoundUnderLoadedTables());
  const std::string path = FindDevicePath(letter);
  if (path.empty()) return;
  // A refused load holds the letter instead of identifying the disk against the other family's
  // tables.
  if (load != SettingsFileLoad::Loaded) {
    HoldUntilIdle(letter, settingsFile, load);
    return;
  }
  AssignPort(letter, path);
}

void TDeviceArrival::ReopenOrFree(int port) {
  TPortRecord& record = c_.ports.RecordByPort(port);
  TPortRow& row = c_.owner.Row(port);
  // Busy rows, disabled rows and rows that still hold a handle are left as they are.
  if (!row.ButtonEnabled() || c_.owner.PortBusy(port) || record.hDevice != nullptr) return;
  platform::HostError error = platform::kErrorSuccess;
  record.hDevice = c_.storage.OpenDevice(RecordText(record.devicePath), platform::DeviceAccess::ReadWrite, error);
  if (record.hDevice == nullptr) {
    // The disk of that row is gone.
    row.ClearRow();
    record.driveName.fill('\0');
  }
}

bool TDeviceArrival::DisksBoundUnderLoadedTables() const {
  for (int port = 0; port < kUsedPortCount; ++port) {
    if (c_.owner.Row(port).ButtonEnabled() && BoundUnderLoadedTables(port)) return true;
  }
  return false;
}

bool TDeviceArrival::BoundUnderLoadedTables(int port) const {
  // IsUsedPort guards the index; a port counts as bound under the loaded tables when its recorded
  // switch count equals tables_.
  return TPortTable::IsUsedPort(port) && portTables_[static_cast<std::size_t>(port)] == tables_;
}

void TDeviceArrival::TablesReplaced() {
  // Raising the count makes every earlier portTables_ entry unequal, so BoundUnderLoadedTables
  // turns false for those ports.
  ++tables_;
  for (int port = 0; port < kUsedPortCount; ++port) {
    TPortRow& row = c_.owner.Row(port);
    if (!row.ButtonEnabled() || c_.owner.PortBusy(port)) continue;
    // With its handle dropped and its button disabled, ReopenOrFree (which only reopens enabled
    // rows) never opens this disk again under the new tables.
    c_.ports.RecordByPort(port).hDevice.reset();
    row.SetButton(row.Caption(), false);
    row.SetBarText(c_.messages.GetMessageText(kMsgBoundUnderOtherFile));
  }
}

void TDeviceArrival::HoldUntilIdle(char letter, std::string_view settingsFile, SettingsFileLoad reason) {
  const std::string letterText(1, letter);
  int chosen = -1;
  // A row already showing the letter is preferred; otherwise the first empty idle row is taken.
  for (int port = 0; port < kUsedPortCount && chosen < 0; ++port) {
    if (c_.owner.Row(port).Caption() == letterText) chosen = port;
  }
  for (int port = 0; port < kUsedPortCount && chosen < 0; ++port) {
    if (c_.owner.Row(port).Caption().empty() && !c_.owner.PortBusy(port)) chosen = port;
  }
  // A row that shows the letter but is busy is not taken over either.
  if (chosen < 0 || c_.owner.PortBusy(chosen)) return;  // all rows are taken
  TPortRow& row = c_.owner.Row(chosen);
  c_.ports.RecordByPort(chosen).hDevice.reset();
  row.SetButton(letterText, false);
  const std::uint32_t why =
      reason == SettingsFileLoad::TablesInUse ? kMsgWaitsForBoundDisks : kMsgWaitsForSettingsFile;
  row.SetBarText(c_.messages.GetMessageText(why) + std::string(settingsFile));
  const auto same = [letter](const Waiting& w) { return w.letter == letter; };
  // A letter appears once in waiting_; a repeated arrival only updates its reason.
  if (const auto at = std::find_if(waiting_.begin(), waiting_.end(), same); at != waiting_.end()) {
    at->reason = reason;
  } else {
    waiting_.push_back({letter, reason});
  }
}

void TDeviceArrival::RetryWaiting() {
  if (waiting_.empty()) return;
  for (int port = 0; port < kUsedPortCount; ++port) {
    // Nothing is retried while any port is busy, since the settings file could not be switched
    // then.
    if (c_.owner.PortBusy(port)) return;
  }
  bool boundLeft = false;
  if (std::any_of(waiting_.begin(), waiting_.end(),
                  [](const Waiting& w) { return w.reason == SettingsFileLoad::TablesInUse; })) {
    // Rows whose disks are gone are freed first, so they stop counting as bound.
    for (int port = 0; port < kUsedPortCount; ++port) ReopenOrFree(port);
    boundLeft = DisksBoundUnderLoadedTables();
  }
  // Those that wait for the bound disks stay as they are while any is left,
  // without their row being shown again on every pass.
  std::vector<Waiting> retried;
  std::vector<Waiting> kept;
  for (const Waiting& w : waiting_) {
    (boundLeft && w.reason == SettingsFileLoad::TablesInUse ? kept : retried).push_back(w);
  }
  // waiting_ is replaced before the retries because VolumeArrived can put a letter back into it
  // through HoldUntilIdle; retried letters keep their arrival order.
  waiting_ = std::move(kept);
  for (const Waiting& w : retried) VolumeArrived(w.letter);
}

std::string TDeviceArrival::FindDevicePath(char letter) const {
  std::vector<std::string> paths;
  // Disk interfaces are listed before CD-ROM ones, and that order decides which volume of a device
  // owns the port.
  for (const platform::DeviceInterfaceClass cls : {platform::DeviceInterfaceClass::Disk,
                                                   platform::DeviceInterfaceClass::CdRom}) {
    for (const platform::DeviceInterfaceInfo& info : c_.storage.EnumerateDeviceInterfaces(cls)) {
      // The first interface whose flags are not exactly kInterfaceActive ends the listing of that
      // class.
      if (info.flags != platform::kInterfaceActive) break;
      if (paths.size() < kMaxDevicePaths && Contains(info.devicePath, kUsbStorageMark)) {
        paths.push_back(info.devicePath.substr(0, kMaxDevicePathLength));
      }
    }
  }
  if (paths.empty()) return {};

  platform::StorageDeviceNumber volume;
  // The volume's device type and number identify its disk; the first listed path with the same
  // pair is the candidate.
  if (c_.storage.GetDeviceNumber(VolumeName(letter), volume) != platform::kErrorSuccess) return {};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    platform::StorageDeviceNumber number;
    if (c_.storage.GetDeviceNumber(paths[i], number) != platform::kErrorSuccess) continue;
    if (number.deviceType != volume.deviceType || number.deviceNumber != volume.deviceNumber) continue;
    // Another volume of the same USB device listed earlier owns the port.
    const std::string instance = InstanceTextOf(paths[i]);
    // Example: paths listed as ...#0123&0#... then ...#0123&1#...: the second unit's volume finds
    // "0123" in the earlier path and gets no path.
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (!instance.empty() && Contains(paths[earlier], instance)) return {};
    }
    return paths[i];
  }
  return {};
}

void TDeviceArrival::AssignPort(char letter, std::string_view path) {
  const std::string letterText(1, letter);
  std::array<bool, kUsedPortCount> identified{};
  int found = -1;
  int free = -1;
  // One pass reopens or frees each row, notes which bars carry the FlashID mark, finds the row
  // showing the letter and takes the first empty idle row as the free one, storing the path there
  // and clearing its bar.
  for (int port = 0; port < kUsedPortCount; ++port) {
    TPortRecord& record = c_.ports.RecordByPort(port);
    TPortRow& row = c_.owner.Row(port);
    const bool busy = c_.owner.PortBusy(port);
    ReopenOrFree(port);
    identified[static_cast<std::size_t>(port)] = Contains(row.BarText(), kFlashIdMark);
    const std::string caption = row.Caption();
    if (caption == letterText) {
      if (found < 0) found = port;
    } else if (free < 0 && caption.empty() && !busy) {
      free = port;
      StoreRecordText(record.devicePath, path);
      row.SetBarText("");
    }
  }
  if (found < 0 && free < 0) return;  // all rows are taken
  // The row already showing the letter wins over the free row.
  const int port = found >= 0 ? found : free;
  // A row whose bar still shows the FlashID mark holds a disk already identified, so it is not
  // bound again.
  if (identified[static_cast<std::size_t>(port)] || c_.owner.PortBusy(port)) return;

  TPortRecord& record = c_.ports.RecordByPort(port);
  device::TPortDevice& device = c_.ports.DeviceByPort(port);
  TPortRow& row = c_.owner.Row(port);
  StoreRecordText(record.driveName, letterText);
  StoreRecordText(record.devicePath, path);
  // Recorded so that ProductRevisionOf and BoundUnderLoadedTables answer for this binding.
  portRevisions_[static_cast<std::size_t>(port)] = productRevision_;
  portTables_[static_cast<std::size_t>(port)] = tables_;
  row.SetButton(letterText, true);

  record.hDevice.reset();
  platform::HostError error = platform::kErrorSuccess;
  record.hDevice =
      c_.storage.OpenDevice(RecordText(record.devicePath), platform::DeviceAccess::ReadWrite, error);
  if (record.hDevice == nullptr) return;  // the row keeps its letter

  device::ReadDeviceInfo(device, record.hDevice);
  // The reply's controller revision byte is set to kArrivalControllerRevision (7), which
  // IsLateRevision accepts, so the table's controller revision becomes 7 on each arrival that
  // opens its disk.
  std::uint8_t& revision = device.DeviceInfoReply[device::TPortDevice::kOffControllerRevision];
  revision = kArrivalControllerRevision;
  if (c_.ports.ControllerRevision() == kNoControllerRevision && IsEarlyRevision(revision)) {
    c_.ports.SetControllerRevision(revision);
  } else if (IsLateRevision(revision)) {
    c_.ports.SetControllerRevision(revision);
  }
  // A disk without a previous table gets EraseBlocks before its flash is identified.
  if (!device.HasPreviousTable()) device::EraseBlocks(device, record.hDevice, 0, 0, 1);

  // With DisAutoSelect at 0 the flash is identified from the disk; otherwise the flash type chosen
  // on the panel is assigned.
  if (c_.image.ProductConfig().DisAutoSelect() == 0) {
    production::PortContext context{record, device, c_.image, row, c_.messages, c_.owner.ConfigInputs(port),
                                    c_.options};
    settings::IdentifyFlash(context, port, c_.panel);
  } else {
    settings::AssignManualFlashChoice(c_.ports, port, c_.image, c_.panel, c_.messages, row);
  }
  c_.owner.RefreshSummary();
}

const std::string& TDeviceArrival::ProductRevisionOf(int port) const {
  // A static empty string lets an unused port return a reference like the used ones.
  static const std::string kNone;
  return TPortTable::IsUsedPort(port) ? portRevisions_[static_cast<std::size_t>(port)] : kNone;
}

void TDeviceArrival::ReleasePort(char letter) {
  const std::string letterText(1, letter);
  // A removed letter also stops waiting for its settings file.
  std::erase_if(waiting_, [letter](const Waiting& w) { return w.letter == letter; });
  for (int port = 0; port < kUsedPortCount; ++port) {
    if (c_.owner.PortBusy(port)) continue;
    TPortRow& row = c_.owner.Row(port);
    const std::string caption = row.Caption();
    if (caption.empty() || caption != letterText) continue;
    c_.ports.RecordByPort(port).hDevice.reset();
    row.ClearRow();
  }
}

void TDeviceArrival::ScanPresentDrives() {
  // Bits 0 to 2 (A: to C:) are masked off.
  const std::uint32_t drives = c_.storage.LogicalDrives() & ~kFirstDrivesMask;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((drives >> bit & 1U) == 0) continue;
    // Each present drive becomes an arrival event with a one-bit mask, so DriveLetterOfUnitMask
    // gives that drive's letter.
    OnVolumeEvent(platform::VolumeEvent{platform::VolumeEventKind::Arrival, platform::kDeviceTypeVolume, 1U << bit, 0});
  }
}

}  // namespace viduza::ports
