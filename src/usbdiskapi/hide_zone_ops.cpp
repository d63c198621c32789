// TUsbDiskOcxApi: the private zone, its files, protection, the CD-ROM zone
// and the disk's identity strings.

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/host_path.h"
#include "shared/byte_order.h"
#include "usbdiskapi/command_sector.h"
#include "usbdiskapi/disk_path.h"
#include "usbdiskapi/error_mode.h"
#include "usbdiskapi/file_ops.h"
#include "usbdiskapi/http_download.h"
#include "usbdiskapi/usb_disk_api.h"

namespace viduza::usbdiskapi {
namespace {

// The private zone's header (its sectors 0 and 1).
constexpr std::size_t kHeaderKeyString = 0;
// The product identifier fills header bytes 42..65.
constexpr std::size_t kHeaderProductId = 42;
constexpr std::size_t kProductIdBytes = 24;
// The login counter is a 32-bit little-endian value at header byte 79.
constexpr std::size_t kHeaderLoginCount = 79;
// Two header sectors sit before the sectors callers address, so caller sector 0 is zone sector 2.
constexpr std::uint32_t kHeaderSectors = 2;
constexpr std::size_t kCdromPiece = 65536;
// 65536 / 512 = 128 sectors per piece of the CD-ROM image.
constexpr std::uint32_t kCdromPieceSectors = kCdromPiece / 512;
// The channel's own file, which a zone switch leaves behind in the root of
// the volume it was made on.
constexpr std::string_view kCommandFile = "~disk~";

// XOR of the product identifier with the serial number text repeated.
void MaskProductId(std::array<std::uint8_t, 512>& header, const std::array<std::uint8_t, 512>& table) {
  // The serial text repeats every 16 bytes, so product bytes 16..23 are XORed with serial bytes
  // 0..7. Applying the mask twice restores the bytes, which lets GetProductID undo what
  // SetProductID stores.
  for (std::size_t i = 0; i < kProductIdBytes; ++i) header[kHeaderProductId + i] ^= table[kTableSerialText + i % kFieldBytes];
}

// The comparison ignores case, so "~DISK~" is left out as well.
bool IsChannelFile(const platform::FindData& entry) { return platform::EqualsNoCase(entry.name, kCommandFile); }

}  // namespace

// Paths are resolved before any command goes to the device, so a refused path costs no zone
// switch.
std::optional<std::string> TUsbDiskOcxApi::DiskPath(const TUsbDevice& device, std::string_view path) {
  return ResolveDiskPath(device.WorkingDrive(), path);
}

// Runs work with the private zone shown and returns its int result, or 0 when a zone command
// fails.
template <typename Work>
int TUsbDiskOcxApi::InPrivateZone(TUsbDevice& device, const char* password, Work work) {
  // Without a working drive there is no volume to work on, so no command is sent.
  if (device.WorkingDrive().empty()) return 0;
  // A null password skips the check with command '2' and goes straight to the switch. The
  // counting, naming and size calls rely on this.
  if (password != nullptr && !device.ZoneCommand('2', false, password)) return 0;
  if (!device.ZoneCommand('0', true, nullptr)) return 0;
  int result = 0;
  {
    // The error mode is restored when this scope ends, before the switch back below.
    CriticalErrorsOff quiet(host_.System());
    result = work();
  }
  // The public zone comes back whatever the work did; a disk left showing
  // its private zone is a failure.
  if (!device.ZoneCommand('0', true, nullptr)) return 0;
  return result;
}

bool TUsbDiskOcxApi::ReadPrivateHeader(TUsbDevice& device, std::span<std::uint8_t, 512> sector,
                                       const char* password) {
  // Reads private zone sector 0; a null password is passed on as it is.
  return device.ReadZoneSectors(kZoneSelectorPrivate, 0, 1, sector, password);
}

// --- Visibility and password ---------------------------------------------------------------

int TUsbDiskOcxApi::MapHideZone(int index, int mapFlag, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || password == nullptr) return 0;
  // The windows below are refreshed whatever this returned; only the return value tells whether
  // the command succeeded.
  const bool mapped = device->ZoneCommand('1', mapFlag != 0, password);
  // File windows that show the disk refresh.
  const std::string& drives = device->DriveList();
  std::vector<std::string> shown;
  // The characters at positions 0 and 2 of the drive list are taken as drive letters, so a list
  // shorter than 3 gives at most one.
  if (drives.size() >= 1) shown.push_back(std::string(1, drives[0]) + ":");
  if (drives.size() >= 3) shown.push_back(std::string(1, drives[2]) + ":");
  platform::IHostWindows& windows = host_.Windows();
  for (const platform::WindowId window : windows.EnumerateWindows()) {
    const std::string title = windows.WindowTitle(window);
    // A window counts as showing the disk when "X:" for one of those letters appears anywhere in
    // its title.
    const bool showsDisk = std::any_of(shown.begin(), shown.end(),
                                       [&](const std::string& d) { return title.find(d) != std::string::npos; });
    if (!showsDisk) continue;
    windows.BringWindowToTop(window);
    // Each such window is raised to the top, then an F5 key down and key up are posted to it.
    windows.PostKey(window, platform::kVirtualKeyF5, platform::KeyAction::Down);
    windows.PostKey(window, platform::kVirtualKeyF5, platform::KeyAction::Up);
  }
  return mapped ? 1 : 0;
}

int TUsbDiskOcxApi::MapDriveZone(std::string_view drive, int mapFlag, const char* password) {
  std::lock_guard lock(mutex_);
  // MapHideZone locks mutex_ again on this thread, so the mutex has to let the same thread lock it
  // twice.
  const std::uint8_t index = GetDeviceIndex(drive);
  if (index == kNoDeviceIndex) return 0;
  return MapHideZone(index, mapFlag, password);
}

int TUsbDiskOcxApi::VerifyKeyString(int index, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || password == nullptr) return 0;
  // Only checks the password with command '2'; nothing is written.
  return device->ZoneCommand('2', false, password) ? 1 : 0;
}

int TUsbDiskOcxApi::SetKeyString(int index, const char* password, std::span<const std::uint8_t> newKey) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  // Only the first kKeyStringBytes bytes of newKey are used; any further bytes are ignored.
  if (device == nullptr || password == nullptr || newKey.size() < kKeyStringBytes) return 0;
  std::array<std::uint8_t, 512> header{};
  std::array<std::uint8_t, 512> table{};
  // The old password is needed only to read the header; the write below sends none.
  if (!ReadPrivateHeader(*device, header, password) || !device->ReadInfoSector(0, table)) return 0;
  for (std::size_t i = 0; i < kKeyStringBytes; ++i) {
    // The new key is stored XORed byte by byte with the disk's serial text.
    header[kHeaderKeyString + i] = static_cast<std::uint8_t>(newKey[i] ^ table[kTableSerialText + i]);
  }
  return device->WriteZoneSectors(kZoneSelectorPrivate, 0, 1, header, nullptr) ? 1 : 0;
}

// --- Sectors and counters ---------------------------------------------------------------------

std::uint32_t TUsbDiskOcxApi::GetSecureSectorCount(int index) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  std::array<std::uint8_t, 512> table{};
  if (device == nullptr || !device->ReadInfoSector(0, table)) return 0;
  const std::uint32_t size = GetU32Be(table, kTablePrivateSize);
  // E.g. a private size of 1000 sectors gives 998; a size of 2 or less gives 0 instead of
  // wrapping.
  return size > kHeaderSectors ? size - kHeaderSectors : 0;
}

int TUsbDiskOcxApi::ReadSecureSectors(int index, std::uint32_t firstSector, std::uint32_t count,
                                      std::span<std::uint8_t> buffer, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  // Keeps firstSector + 2 from wrapping: UINT32_MAX - 1 is refused, while UINT32_MAX - 2 is
  // accepted.
  if (device == nullptr || password == nullptr || firstSector > UINT32_MAX - kHeaderSectors) return 0;
  return device->ReadZoneSectors(kZoneSelectorPrivate, firstSector + kHeaderSectors, count, buffer, password) ? 1 : 0;
}

int TUsbDiskOcxApi::WriteSecureSectors(int index, std::uint32_t firstSector, std::uint32_t count,
                                       std::span<const std::uint8_t> buffer, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || password == nullptr || firstSector > UINT32_MAX - kHeaderSectors) return 0;
  return device->WriteZoneSectors(kZoneSelectorPrivate, firstSector + kHeaderSectors, count, buffer, password) ? 1
                                                                                                              : 0;
}

std::uint32_t TUsbDiskOcxApi::GetLoginCount(int index) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr) return 0;
  std::array<std::uint8_t, 512> header{};
  // The header is read without a password. The channel is closed whether or not the read
  // succeeded.
  const bool read = ReadPrivateHeader(*device, header, nullptr);
  device->CloseChannel();
  return read ? GetU32Le(header, kHeaderLoginCount) : 0;
}

int TUsbDiskOcxApi::SetLoginCount(int index, std::uint32_t count, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || password == nullptr) return 0;
  std::array<std::uint8_t, 512> header{};
  bool ok = ReadPrivateHeader(*device, header, password);
  if (ok) {
    // Only the four counter bytes change; the rest of the header is written back as it was read.
    SetU32Le(header, kHeaderLoginCount, count);
    ok = device->WriteZoneSectors(kZoneSelectorPrivate, 0, 1, header, password);
  }
  device->CloseChannel();
  return ok ? 1 : 0;
}

char* TUsbDiskOcxApi::GetProductID(int index, std::span<char> buffer, int length, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  // The buffer must hold the 24 identifier bytes and a terminator, and length must be 0..24.
  if (device == nullptr || password == nullptr || length < 0 || length >= 25 || buffer.size() < kProductIdBytes + 1) {
    return nullptr;
  }
  std::array<std::uint8_t, 512> header{};
  std::array<std::uint8_t, 512> table{};
  if (!ReadPrivateHeader(*device, header, password) || !device->ReadInfoSector(0, table)) return nullptr;
  MaskProductId(header, table);
  // All 24 bytes are copied whatever length is. The terminator at length then cuts the string,
  // e.g. length 10 returns the first 10 characters.
  for (std::size_t i = 0; i < kProductIdBytes; ++i) buffer[i] = static_cast<char>(header[kHeaderProductId + i]);
  buffer[static_cast<std::size_t>(length)] = 0;
  return buffer.data();
}

int TUsbDiskOcxApi::SetProductID(int index, const char* data, int length, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || data == nullptr || password == nullptr || length < 0 || length >= 25) return 0;
  std::array<std::uint8_t, 512> header{};
  std::array<std::uint8_t, 512> table{};
  if (!ReadPrivateHeader(*device, header, password) || !device->ReadInfoSector(0, table)) return 0;
  for (std::size_t i = 0; i < kProductIdBytes; ++i) {
    // Bytes past length are zeroed before masking, e.g. length 5 stores 5 characters and 19 zeros.
    header[kHeaderProductId + i] =
        i < static_cast<std::size_t>(length) ? static_cast<std::uint8_t>(data[i]) : std::uint8_t{0};
  }
  MaskProductId(header, table);
  // The header was read with the password; the write sends none.
  return device->WriteZoneSectors(kZoneSelectorPrivate, 0, 1, header, nullptr) ? 1 : 0;
}

// --- Files of the private zone ---------------------------------------------------------------

int TUsbDiskOcxApi::ReadFileFromHideZone(int index, const char* diskPath, const char* localFile,
                                         const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || diskPath == nullptr || localFile == nullptr || password == nullptr) return 0;
  const std::optional<std::string> path = DiskPath(*device, diskPath);
  if (!path) return 0;
  // The copy runs between the two zone switches, with the resolved disk path as its source.
  return InPrivateZone(*device, password,
                       [&] { return CopyWholeFile(host_.Files(), *path, localFile) ? 1 : 0; });
}

int TUsbDiskOcxApi::WriteFileToHideZone(int index, const char* localFile, const char* diskPath,
                                        const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || diskPath == nullptr || localFile == nullptr || password == nullptr) return 0;
  const std::optional<std::string> path = DiskPath(*device, diskPath);
  if (!path) return 0;
  // Same as the read above with source and destination swapped. A copy that fails partway removes
  // its destination again on the disk.
  return InPrivateZone(*device, password,
                       [&] { return CopyWholeFile(host_.Files(), localFile, *path) ? 1 : 0; });
}

int TUsbDiskOcxApi::DeleteFileInHideZone(int index, const char* diskPath, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || diskPath == nullptr || password == nullptr) return 0;
  const std::optional<std::string> path = DiskPath(*device, diskPath);
  if (!path) return 0;
  return InPrivateZone(*device, password,
                       [&] { return host_.Files().RemoveFile(*path) == platform::kErrorSuccess ? 1 : 0; });
}

int TUsbDiskOcxApi::DeleteAllFilesInHideZone(int index, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || password == nullptr) return 0;
  const std::string root = device->WorkingDrive();
  // The root is the working drive itself, so everything on the volume shown during the work is
  // deleted, while the root stays.
  return InPrivateZone(*device, password, [&] { return DeleteAllUnder(host_.Files(), root) ? 1 : 0; });
}

int TUsbDiskOcxApi::GetFilesCountInHideZone(int index) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr) return 0;
  const std::string root = device->WorkingDrive();
  return InPrivateZone(*device, nullptr, [&] {
    // Counts recursively, then subtracts the channel file only where it sits at the top level.
    // E.g. 5 entries with one "~disk~" in the root give 4.
    int count = CountFilesUnder(host_.Files(), root);
    const std::vector<platform::FindData> top = ListFolder(host_.Files(), root);
    count -= static_cast<int>(std::count_if(top.begin(), top.end(), IsChannelFile));
    return count;
  });
}

std::uint32_t TUsbDiskOcxApi::HideZoneSpace(int index, bool freeOnly) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr) return 0;
  std::uint32_t bytes = 0;
  // The result of InPrivateZone is not consulted; bytes stays 0 unless the space query ran.
  InPrivateZone(*device, nullptr, [&] {
    platform::DiskSpace space;
    if (host_.Files().QueryDiskSpace(device->WorkingDrive(), space) != platform::kErrorSuccess) return 0;
    bytes = static_cast<std::uint32_t>(freeOnly ? space.totalFreeBytes : space.totalBytes);
    return 1;
  });
  return bytes;
}

std::uint32_t TUsbDiskOcxApi::GetFreeSizeInHideZone(int index) { return HideZoneSpace(index, true); }

std::uint32_t TUsbDiskOcxApi::GetAllSizeInHideZone(int index) { return HideZoneSpace(index, false); }

char* TUsbDiskOcxApi::GetFileNameInHideZone(int index, int fileNumber, std::span<char> buffer) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || fileNumber < 0 || buffer.empty()) return nullptr;
  const std::string root = device->WorkingDrive();
  std::string name;
  const int found = InPrivateZone(*device, nullptr, [&] {
    int number = 0;
    for (const platform::FindData& entry : ListFolder(host_.Files(), root)) {
      // Only top-level entries count, skipping plain folders and the channel file. fileNumber
      // starts at 0, so for "a.txt", "d", "~disk~", "b.txt" number 1 is "b.txt".
      if (entry.attributes == platform::kAttributeDirectory || IsChannelFile(entry)) continue;
      if (number++ == fileNumber) {
        name = entry.name;
        return 1;
      }
    }
    return 0;
  });
  // A name that does not fit with its terminator gives nullptr rather than a cut name.
  if (found == 0 || name.size() + 1 > buffer.size()) return nullptr;
  std::copy(name.begin(), name.end(), buffer.begin());
  buffer[name.size()] = 0;
  return buffer.data();
}

std::uint32_t TUsbDiskOcxApi::GetFileLengthInHideZone(int index, const char* diskPath) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || diskPath == nullptr) return 0;
  const std::optional<std::string> path = DiskPath(*device, diskPath);
  if (!path) return 0;
  std::uint32_t length = 0;
  InPrivateZone(*device, nullptr, [&] {
    std::unique_ptr<platform::IHostFile> file;
    platform::FileOpenOptions read;
    // The open uses FileOpenOptions with its defaults.
    std::uint64_t size = 0;
    if (host_.Files().OpenFile(*path, read, file) != platform::kErrorSuccess ||
        file->GetSize(size) != platform::kErrorSuccess) {
      return 0;
    }
    // Only the low 32 bits of the 64-bit size are kept.
    length = static_cast<std::uint32_t>(size);
    return 1;
  });
  return length;
}

// --- General file operations ----------------------------------------------------------------

int TUsbDiskOcxApi::CopyFileA(const char* source, const char* destination) {
  // These three calls work on host paths directly: no device, no zone switch and no lock of
  // mutex_.
  if (source == nullptr || destination == nullptr) return 0;
  return CopyWholeFile(host_.Files(), source, destination) ? 1 : 0;
}

int TUsbDiskOcxApi::GetFileCount(const char* folder) {
  if (folder == nullptr) return 0;
  return CountFilesUnder(host_.Files(), folder);
}

int TUsbDiskOcxApi::DeleteAllFiles(const char* folder) {
  if (folder == nullptr) return 0;
  return DeleteAllUnder(host_.Files(), folder) ? 1 : 0;
}

// --- Download -------------------------------------------------------------------------------

void TUsbDiskOcxApi::SetHttpDownloadOptions(const HttpDownloadOptions& options) {
  std::lock_guard lock(mutex_);
  // Later downloads copy these four values into their HttpOptions under the same lock.
  http_ = options;
}

int TUsbDiskOcxApi::HttpDownloadFromHost(int index, const char* diskPath, const char* address, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || diskPath == nullptr || address == nullptr || password == nullptr) return 0;
  // Only the bare file name goes into the temporary folder.
  const std::string name = BareFileName(diskPath);
  // The full disk path is still checked here, so a bad path fails before the download.
  if (name.empty() || !DiskPath(*device, diskPath)) return 0;
  // A wrong password fails before anything of the host is touched.
  if (!device->ZoneCommand('2', false, password)) return 0;
  const std::string temporary = host_.System().TempPath() + name;
  platform::IHostFiles& files = host_.Files();
  // A leftover of the same name is removed first. Its result is ignored because the file may not
  // exist.
  files.RemoveFile(temporary);
  bool fetched = false;
  {
    platform::FileOpenOptions create;
    create.access = platform::kGenericRead | platform::kGenericWrite;
    create.disposition = platform::CreationDisposition::CreateAlways;
    std::unique_ptr<platform::IHostFile> file;
    // The block scope closes the temporary file before WriteFileToHideZone opens it again for
    // reading.
    if (files.OpenFile(temporary, create, file) != platform::kErrorSuccess) return 0;
    HttpOptions options;
    options.connectTimeoutSeconds = http_.connectTimeoutSeconds;
    options.lowSpeedBytesPerSecond = http_.lowSpeedBytesPerSecond;
    options.lowSpeedSeconds = http_.lowSpeedSeconds;
    options.transferTimeoutSeconds = http_.transferTimeoutSeconds;
    fetched = HttpGetToFile(address, *file, options);
  }
  int result = 0;
  // WriteFileToHideZone locks mutex_ again and checks the password a second time inside its zone
  // switch.
  if (fetched) result = WriteFileToHideZone(index, temporary.c_str(), diskPath, password);
  // The temporary file is removed whether the download or the write failed.
  files.RemoveFile(temporary);
  return result;
}

// --- Protection and the CD-ROM zone ------------------------------------------------------------

int TUsbDiskOcxApi::SetProtectStatus(int index, const char* drive, int readProtect, int writeProtect, int reopen) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  if (device == nullptr || drive == nullptr || drive[0] == 0) return 0;
  int unit = -1;
  // Units 0..2 are tried in order. The first whose letter equals the drive's first character,
  // ignoring case, wins, and a zero letter never matches.
  for (int u = 0; u < 3 && unit < 0; ++u) {
    const char letter = device->UnitLetter(u);
    if (letter != 0 && platform::EqualsNoCase(std::string_view(&letter, 1), std::string_view(drive, 1))) {
      unit = u;
    }
  }
  if (unit < 0) return 0;
  std::array<std::uint8_t, 512> table{};
  if (!device->ReadInfoSector(0, table)) return 0;
  // The zone the unit presents: unit 0 shows zone 0, the others the zones of
  // the table's zone order.
  const std::uint8_t zone =
      unit == 0 ? std::uint8_t{0} : table[kTableZoneOrder + static_cast<std::size_t>(unit) - 1];
  // A zone above 2 has no disk-type byte among the three, and a CD-ROM zone is refused.
  if (zone > 2 || table[kTableDiskTypes + zone] == kDiskTypeCdRom) return 0;
  // The whole drive text is compared with the working drive, case-sensitively. A match forces the
  // reopen flag on.
  const bool workingDrive = device->WorkingDrive() == std::string_view(drive);
  return device->SetZoneProtect(zone, readProtect != 0, writeProtect != 0, reopen != 0 || workingDrive) ? 1 : 0;
}

int TUsbDiskOcxApi::UpdateCDROM(int index, const char* isoFile, const char* password) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  platform::IHostFiles& files = host_.Files();
  std::uint32_t attributes = 0;
  if (device == nullptr || isoFile == nullptr || password == nullptr ||
      files.QueryAttributes(isoFile, attributes) != platform::kErrorSuccess ||
      (attributes & platform::kAttributeDirectory) != 0) {
    // Each stage that fails returns its own code, so the caller can tell an argument error from a
    // refused password, a zone type, an unopenable image or a size.
    return kCdromBadArgument;
  }
  std::vector<std::uint8_t> piece(kCdromPiece);
  // Reading the first 128 sectors of zone 0 with the password serves as the password check before
  // the image is touched.
  if (!device->ReadZoneSectors(kZoneSelectorZone0, 0, kCdromPieceSectors, piece, password)) {
    return kCdromPasswordRefused;
  }
  std::array<std::uint8_t, 512> table{};
  if (!device->ReadInfoSector(0, table)) return kCdromFailed;
  // An image written over a removable or fixed zone 0 would destroy its
  // volume.
  if (table[kTableDiskTypes] != kDiskTypeCdRom) return kCdromNotCdRom;
  std::unique_ptr<platform::IHostFile> iso;
  platform::FileOpenOptions read;
  std::uint64_t size = 0;
  if (files.OpenFile(isoFile, read, iso) != platform::kErrorSuccess || iso->GetSize(size) != platform::kErrorSuccess) {
    return kCdromCannotOpen;
  }
  const std::uint64_t zoneSectors = GetU32Be(table, kTableZone0Size);
  // E.g. a zone 0 of 1000 sectors takes an image of at most 512000 bytes.
  if (size > zoneSectors * 512) return kCdromTooLarge;
  std::vector<std::uint8_t> back(kCdromPiece);
  for (std::uint64_t sector = 0;; sector += kCdromPieceSectors) {
    std::uint32_t got = 0;
    // The piece is zeroed before each read, so a short last piece is written padded with zeros.
    std::fill(piece.begin(), piece.end(), std::uint8_t{0});
    if (iso->Read(piece, got) != platform::kErrorSuccess) return kCdromFailed;
    if (got == 0) break;
    // A piece is 128 sectors, fewer only where zone 0 ends.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kCdromPieceSectors, zoneSectors - sector));
    const auto at = static_cast<std::uint32_t>(sector);
    if (!device->WriteZoneSectors(kZoneSelectorZone0, at, count, piece, nullptr) ||
        !device->ReadZoneSectors(kZoneSelectorZone0, at, count, back, nullptr) ||
        !std::equal(piece.begin(), piece.begin() + got, back.begin())) {
      return kCdromFailed;
    }
  }
  const bool finished = device->FinishCdromUpdate();
  // After the loop, the channel is closed whatever the finish step returned.
  device->CloseChannel();
  return finished ? kCdromUpdated : kCdromFailed;
}

// --- Identity ---------------------------------------------------------------------------------

char* TUsbDiskOcxApi::TableString(int index, std::span<char> buffer, int length, int maxLength, std::size_t offset) {
  std::lock_guard lock(mutex_);
  TUsbDevice* device = DeviceAt(index);
  // length may be 0..maxLength, and the buffer must hold length + 1 characters.
  if (device == nullptr || length < 0 || length > maxLength || buffer.size() < static_cast<std::size_t>(length) + 1) {
    return nullptr;
  }
  std::array<std::uint8_t, 512> table{};
  if (!device->ReadInfoSector(0, table)) return nullptr;
  const auto n = static_cast<std::size_t>(length);
  // The table stores one character every second byte, so a vendor string of length 3 reads bytes
  // 276, 278 and 280.
  for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(table[offset + 2 * i]);
  buffer[n] = 0;
  return buffer.data();
}

char* TUsbDiskOcxApi::GetVendorInfo(int index, std::span<char> buffer, int length) {
  // At most 8 vendor characters; the product and serial strings allow 16.
  return TableString(index, buffer, length, 8, kTableVendorString);
}

char* TUsbDiskOcxApi::GetProductInfo(int index, std::span<char> buffer, int length) {
  return TableString(index, buffer, length, 16, kTableProductString);
}

char* TUsbDiskOcxApi::GetSerialNumber(int index, std::span<char> buffer, int length) {
  return TableString(index, buffer, length, 16, kTableSerialString);
}

}  // namespace viduza::usbdiskapi
