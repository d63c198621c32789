/*
 * Drives one disk's firmware with 512-byte command sectors over a channel that is either a hidden
 * command file on the working drive or pass-through on the raw volume. OpenChannel picks the path
 * and announces itself with 'A'. Each command first runs QueryStatus ('B') to fetch a fresh 4-byte
 * key, then builds its sector, scrambles it with that key while scramble_ is set and moves it and
 * any data with ChannelWrite and ChannelRead. Information sector 0 is cached in configTable_ and
 * supplies the serial text that goes with passwords. Commands that change what the volume shows
 * close the channel, so the next call opens it again.
 */
#include "usbdiskapi/usb_device.h"

#include <algorithm>
#include <vector>

#include "device/pass_through.h"
#include "usbdiskapi/command_sector.h"
#include "usbdiskapi/error_mode.h"

namespace viduza::usbdiskapi {
namespace {

// Appended to the working drive text: "E:" gives "E:\~disk~".
constexpr std::string_view kCommandFileName = "\\~disk~";
constexpr std::uint8_t kPassThroughToFirmware = 0xCA;
constexpr std::uint8_t kPassThroughFromFirmware = 0xC8;
constexpr std::uint32_t kPassThroughTimeoutSeconds = 5;

// Most significant byte first. Example: 0x00000102 is stored as 00 00 01 02.
void PutBe32(CommandSector& sector, std::size_t at, std::uint32_t value) {
  sector[at] = static_cast<std::uint8_t>(value >> 24);
  sector[at + 1] = static_cast<std::uint8_t>(value >> 16);
  sector[at + 2] = static_cast<std::uint8_t>(value >> 8);
  sector[at + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace

TUsbDevice::TUsbDevice(platform::IHost& host, std::string deviceId) : host_(host), deviceId_(std::move(deviceId)) {}

TUsbDevice::~TUsbDevice() { CloseChannel(); }

void TUsbDevice::AddDrive(std::string_view drive) {
  // The test is a substring search, so adding "E:" twice keeps one copy; "E:" then "F:" gives
  // "E:F:".
  if (driveList_.find(drive) == std::string::npos) driveList_ += drive;
}

void TUsbDevice::SetWorkingDrive(std::string drive) {
  workingDrive_ = std::move(drive);
  // scramble_ is what OpenChannel announces in the 'A' command.
  scramble_ = true;
}

void TUsbDevice::SetUnitDrive(int unit, std::string_view drive) {
  // Only units 0..2 have slots; any other unit is ignored.
  if (unit < 0 || unit > 2) return;
  // Example: unit 1 gives at = 7 + 4 = 11. Bytes 11..13 are cleared and at most two characters are
  // copied, so "F:" fills bytes 11 and 12 and byte 13 stays NUL.
  const std::size_t at = static_cast<std::size_t>(unit) * kUnitSlotBytes + kUnitSlotDrive;
  std::fill_n(logicalUnits_.begin() + static_cast<std::ptrdiff_t>(at), kUnitSlotBytes - kUnitSlotDrive,
              std::uint8_t{0});
  const std::size_t n = std::min<std::size_t>(drive.size(), kUnitSlotBytes - kUnitSlotDrive - 1);
  for (std::size_t i = 0; i < n; ++i) logicalUnits_[at + i] = static_cast<std::uint8_t>(drive[i]);
}

char TUsbDevice::UnitLetter(int unit) const {
  if (unit < 0 || unit > 2) return 0;
  // The first character of the unit's drive text, which is 0 when no drive was set.
  return static_cast<char>(logicalUnits_[static_cast<std::size_t>(unit) * kUnitSlotBytes + kUnitSlotDrive]);
}

// --- Transfers -----------------------------------------------------------------

bool TUsbDevice::ChannelWrite(std::span<const std::uint8_t> buffer) {
  // Every file transfer starts at offset 0, so each command and its answer use the same leading
  // sectors of the file. A read has to return exactly the buffer's size to succeed.
  if (file_) {
    std::uint32_t written = 0;
    return file_->Seek(0) == platform::kErrorSuccess &&
           file_->Write(buffer, written) == platform::kErrorSuccess && written == buffer.size();
  }
  if (!volume_) return false;
  device::Cdb cdb{};
  cdb[0] = kPassThroughToFirmware;
  // The CDB's sector count is rounded up and is at least 1. Examples: 512 bytes give 1, 513 give 2
  // and 0 give 1.
  cdb[8] = static_cast<std::uint8_t>(std::max<std::size_t>(1, (buffer.size() + 511) / 512));
  // The bytes are copied into a vector, and that vector is what goes out as the transfer buffer.
  std::vector<std::uint8_t> data(buffer.begin(), buffer.end());
  return device::SendPassThrough(device::DataDirection::Out, volume_, cdb, data,
                                 static_cast<std::uint32_t>(data.size()), 0,
                                 kPassThroughTimeoutSeconds) == device::kCommandOk;
}

bool TUsbDevice::ChannelRead(std::span<std::uint8_t> buffer) {
  if (file_) {
    std::uint32_t got = 0;
    return file_->Seek(0) == platform::kErrorSuccess && file_->Read(buffer, got) == platform::kErrorSuccess &&
           got == buffer.size();
  }
  if (!volume_) return false;
  device::Cdb cdb{};
  cdb[0] = kPassThroughFromFirmware;
  cdb[8] = static_cast<std::uint8_t>(std::max<std::size_t>(1, (buffer.size() + 511) / 512));
  return device::SendPassThrough(device::DataDirection::In, volume_, cdb, buffer,
                                 static_cast<std::uint32_t>(buffer.size()), 0,
                                 kPassThroughTimeoutSeconds) == device::kCommandOk;
}

// --- Commands --------------------------------------------------------------------

bool TUsbDevice::OpenChannel(std::string_view workingDrive) {
  if (ChannelOpen()) return true;
  // Pass-through is chosen when there is no working drive or when the direct channel is forced.
  directMode_ = workingDrive.empty() || directChannel_;
  {
    CriticalErrorsOff quiet(host_.System());
    platform::IHostFiles& files = host_.Files();
    if (!directMode_) {
      // No stale command file of an earlier run may remain.
      const std::string name = std::string(workingDrive) + std::string(kCommandFileName);
      // Results are ignored, so names that do not exist are no obstacle. Neither "~disk~" nor
      // "~disk~.bak" remains afterwards.
      files.RenamePath(name, name + ".bak");
      files.RemoveFile(name + ".bak");
      files.RemoveFile(name);
      platform::FileOpenOptions options;
      options.access = platform::kGenericRead | platform::kGenericWrite;
      // No share flags, so the file cannot be opened a second time while the channel holds it.
      options.share = 0;
      options.disposition = platform::CreationDisposition::CreateAlways;
      // Hidden from the ordinary views: a zone switch leaves the file behind
      // on the volume it was made on, until the next open removes it.
      options.attributes = platform::kAttributeHidden | platform::kAttributeSystem;
      options.flags = platform::kFlagNoBuffering | platform::kFlagDeleteOnClose;
      // If the file cannot be made, file_ stays empty and the pass-through branch below takes
      // over.
      if (files.OpenFile(name, options, file_) != platform::kErrorSuccess) file_.reset();
    }
    if (!file_ && !driveList_.empty()) {
      // Uses the first volume of the disk: "E:F:" opens "\\.\E:". If the open fails, volume_ stays
      // empty and the check below returns false.
      const std::string volumeName = std::string("\\\\.\\") + driveList_[0] + ":";
      platform::HostError error = 0;
      volume_ = host_.Storage().OpenDevice(volumeName, platform::DeviceAccess::ReadWrite, error);
      directMode_ = true;
    }
  }
  if (!ChannelOpen()) return false;
  CommandSector open = NewCommandSector('A');
  // '1' announces that the commands that follow are scrambled.
  open[kParameter1] = scramble_ ? '1' : '0';
  if (ChannelWrite(open)) return true;
  // An open channel that did not take 'A' is of no use: the next call starts over.
  CloseChannel();
  return false;
}

void TUsbDevice::CloseChannel() {
  file_.reset();
  volume_.reset();
}

bool TUsbDevice::QueryStatus() {
  // This opens the channel on demand with the working drive, so any command can start from a
  // closed channel.
  if (!OpenChannel(workingDrive_)) return false;
  const CommandSector status = NewCommandSector('B');
  CommandSector answer{};
  if (!ChannelWrite(status) || !ChannelRead(answer)) return false;
  // Only the command sent next uses this key, because each status answer replaces it.
  commandKey_ = KeyOfStatusAnswer(answer);
  return true;
}

// Scrambles a command with the key of the status answer just read and
// writes it.
bool TUsbDevice::SendCommand(CommandSector& sector, bool scrambleFields) {
  // ZoneCommand and zone transfers ask for field scrambling; 'D' and 'G' do not.
  if (scramble_) Scramble(sector, commandKey_, scrambleFields);
  return ChannelWrite(sector);
}

bool TUsbDevice::ZoneCommand(char subCommand, bool flag, const char* password) {
  if (!QueryStatus()) return false;
  CommandSector sector = NewCommandSector('C');
  // Set flag sends '0', cleared flag sends '2'.
  sector[kParameter1] = flag ? '0' : '2';
  sector[kParameter2] = '1';
  sector[kParameter3] = static_cast<std::uint8_t>(subCommand);
  if (subCommand == '0') {
    sector[kNoPasswordMarker] = kNoPassword;
  } else {
    std::array<std::uint8_t, 512> table{};
    // Reading sector 0 for the first time ends with a fresh QueryStatus inside ReadInfoSector, so
    // commandKey_ still holds the key of the latest status answer when this command is scrambled.
    if (!ReadInfoSector(0, table)) return false;
    PutPassword(sector, password == nullptr ? std::string_view() : std::string_view(password),
                std::span<const std::uint8_t, kFieldBytes>(table.data() + kTableSerialText, kFieldBytes));
  }
  const bool sent = SendCommand(sector, true);
  // What the volume shows changes: the command file is no longer valid.
  if (subCommand == '0' || subCommand == '1') CloseChannel();
  return sent;
}

bool TUsbDevice::SetZoneProtect(std::uint8_t zone, bool readProtect, bool writeProtect, bool reopen) {
  CriticalErrorsOff quiet(host_.System());
  if (reopen) {
    CloseChannel();
    // An empty working drive forces pass-through on the first volume, so this fails when the drive
    // list is empty.
    if (!OpenChannel("")) return false;
  }
  if (!QueryStatus()) return false;
  CommandSector sector = NewCommandSector('D');
  // Bit 0 is read protection and bit 1 is write protection: read only gives 1, both give 3.
  sector[kParameter1] = static_cast<std::uint8_t>((readProtect ? 1 : 0) | (writeProtect ? 2 : 0));
  sector[kParameter2] = zone;
  const bool sent = SendCommand(sector, false);
  // After a reopen here the channel is always direct, so it is closed again and the next command
  // reopens it with the working drive.
  if (directMode_ && reopen) CloseChannel();
  return sent;
}

bool TUsbDevice::ZoneTransfer(char letter, std::uint8_t zoneSelector, std::uint32_t sector, std::uint32_t count,
                              std::span<std::uint8_t> buffer, const char* password) {
  // Example: count 128 gives 65536 bytes, which is the largest transfer allowed.
  const std::size_t bytes = std::size_t{count} * 512;
  if (count == 0 || count > kMaxZoneSectors || buffer.size() < bytes) return false;
  if (!QueryStatus()) return false;
  CommandSector command = NewCommandSector(letter);
  command[kParameter1] = zoneSelector;
  PutBe32(command, kParameter2, sector);
  if (password != nullptr) {
    std::array<std::uint8_t, 512> table{};
    if (!ReadInfoSector(0, table)) return false;
    // The password goes out together with the serial text from the cached configuration table.
    PutPassword(command, password, std::span<const std::uint8_t, kFieldBytes>(table.data() + kTableSerialText, kFieldBytes));
  } else {
    command[kNoPasswordMarker] = kNoPassword;
  }
  // Scrambling happens only after every status query here, including the one ReadInfoSector may
  // run, so the key matches the firmware's last answer.
  if (scramble_) Scramble(command, commandKey_, true);
  // Only the first count * 512 bytes of a larger buffer are moved.
  const std::span<std::uint8_t> data = buffer.first(bytes);
  if (directMode_) {
    if (!ChannelWrite(command)) return false;
    return letter == 'E' ? ChannelRead(data) : ChannelWrite(data);
  }
  // Example: count 4 needs 2048 bytes, so a 512-byte file first gets 2048 zero bytes written from
  // offset 0. The command then overwrites its first sector and the read takes all 2048 bytes.
  if (letter == 'E') {
    // The answer comes back in the command file's sectors: the file must be
    // long enough to hold it.
    std::uint64_t size = 0;
    if (file_->GetSize(size) != platform::kErrorSuccess) return false;
    if (size < bytes) {
      const std::vector<std::uint8_t> zeros(bytes, 0);
      if (!ChannelWrite(zeros)) return false;
    }
    return ChannelWrite(command) && ChannelRead(data);
  }
  // Both writes start at offset 0, so the data replace the command sector in the file.
  return ChannelWrite(command) && ChannelWrite(data);
}

bool TUsbDevice::ReadZoneSectors(std::uint8_t zoneSelector, std::uint32_t sector, std::uint32_t count,
                                 std::span<std::uint8_t> buffer, const char* password) {
  return ZoneTransfer('E', zoneSelector, sector, count, buffer, password);
}

bool TUsbDevice::WriteZoneSectors(std::uint8_t zoneSelector, std::uint32_t sector, std::uint32_t count,
                                  std::span<const std::uint8_t> buffer, const char* password) {
  // The data only goes out; the transfer takes a writable view of it.
  std::vector<std::uint8_t> copy(buffer.begin(), buffer.end());
  return ZoneTransfer('F', zoneSelector, sector, count, copy, password);
}

bool TUsbDevice::ReadInfoSector(std::uint32_t index, std::span<std::uint8_t, 512> buffer) {
  // The channel is opened even when the table is served from the cache.
  if (!OpenChannel(workingDrive_)) return false;
  // Only sector 0 is cached; every other index is read from the firmware each time.
  if (index == 0 && infoCached_) {
    std::copy(configTable_.begin(), configTable_.end(), buffer.begin());
    return true;
  }
  if (!QueryStatus()) return false;
  CommandSector sector = NewCommandSector('G');
  PutBe32(sector, kParameter2, index);
  if (SendCommand(sector, false) && ChannelRead(buffer)) {
    if (index != 0) return true;
    std::copy(buffer.begin(), buffer.end(), configTable_.begin());
    infoCached_ = true;
    // The result is that of the fresh status query, which leaves a valid key for the next command.
    return QueryStatus();
  }
  // After a failure, status is still queried and its result ignored. The cache stays empty, so the
  // next call reads sector 0 again.
  QueryStatus();
  return false;
}

bool TUsbDevice::FinishCdromUpdate() {
  if (!QueryStatus()) return false;
  const CommandSector sector = NewCommandSector('I');
  // 'I' goes out unscrambled, like 'A' and 'B'.
  return ChannelWrite(sector);
}

}  // namespace viduza::usbdiskapi
