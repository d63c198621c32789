#pragma once
// TUsbDiskOcxApi: the disk API component, for applications that work with
// disks made by this tool. It keeps the list of the controller family's
// disks that are plugged in, maps each to the drive letters of its volumes
// through the system's registry, and operates a disk's private (hidden)
// zone, protection and identity through the disk's command channel
// (TUsbDevice). It reaches the system only through platform::IHost.
//
//   TUsbDiskOcxApi api(host);                  // captures the disks present
//   api.SetOnUsbDeviceChange([](int kind, int index) { ... });
//   ...  api.ProcessNotifications();           // in the owner's event loop
//   const int disk = api.GetDeviceIndex("F:");
//   api.MapHideZone(disk, 1, "password");
//
// Results: operations answer 1 for success and 0 for failure, texts and
// buffers the buffer or nullptr, UpdateCDROM its codes; nothing is shown to
// the user and nothing is logged (passwords included). A device index is the
// place of the disk in the list (0-based); an index not below the number of
// devices, a null text or a buffer too small fails before anything is sent.
//
// Thread safety: the component locks itself, so the production's workers may
// call GetDeviceIndex and MapHideZone while the owner thread handles
// notifications. The OnUsbDeviceChange handler runs under that lock, on the
// thread that processes the notifications; it may call the component back.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "usbdiskapi/usb_device.h"

namespace viduza::usbdiskapi {

// Kinds of OnUsbDeviceChange.
inline constexpr int kUsbDeviceAdded = 0;    // after a disk was added or updated
inline constexpr int kUsbDeviceRemoved = 1;  // before a disk is removed
using UsbDeviceChangeHandler = std::function<void(int kind, int index)>;

inline constexpr std::size_t kDeviceInfoBytes = 38;
inline constexpr std::uint8_t kNoDeviceIndex = 255;
inline constexpr std::size_t kKeyStringBytes = 16;

// Results of UpdateCDROM.
inline constexpr int kCdromUpdated = 0;
inline constexpr int kCdromFailed = 1;          // table unreadable, or a write or its check failed
inline constexpr int kCdromBadArgument = 2;     // bad index or text, or no such ISO file
inline constexpr int kCdromCannotOpen = 3;      // the ISO file cannot be opened
inline constexpr int kCdromTooLarge = 4;        // larger than zone 0
inline constexpr int kCdromPasswordRefused = 5; // zone 0 cannot be read with the password
inline constexpr int kCdromNotCdRom = 6;        // zone 0 is no CD-ROM zone: nothing is written

// How the HTTP download gives up instead of waiting forever.
struct HttpDownloadOptions {
  long connectTimeoutSeconds = 20;
  // Slower than this for lowSpeedSeconds counts as stalled: a rate every
  // real transfer keeps, far above a server that trickles a few bytes.
  long lowSpeedBytesPerSecond = 1024;
  long lowSpeedSeconds = 30;
  // The whole transfer ends after this, however it goes.
  long transferTimeoutSeconds = 3600;
};

class TUsbDiskOcxApi {
 public:
  // Registers for volume notifications and captures the disks present. A
  // passive instance (one that only sits in an editor) does neither and
  // ignores notifications.
  explicit TUsbDiskOcxApi(platform::IHost& host, bool passive = false);
  // Closes every device's channel and unregisters.
  ~TUsbDiskOcxApi();
  TUsbDiskOcxApi(const TUsbDiskOcxApi&) = delete;
  TUsbDiskOcxApi& operator=(const TUsbDiskOcxApi&) = delete;

  // Every device's commands go by pass-through on its volume, never through
  // the command file. A zone switch cannot delete the command file on the
  // volume it leaves, so a producing station uses this to leave nothing on
  // the disks but the files it copies.
  void SetDirectChannel(bool direct);

  // --- Device tracking -----------------------------------------------------------
  bool UsbRegister();
  void UsbUnRegister();
  // Runs the arrival path for every drive from D: on; returns the number of
  // devices in the list afterwards.
  int CaptureAllDevice();
  // Handles the volume notifications that arrived since the last call, on
  // the calling thread (the owner's event loop); returns how many.
  std::size_t ProcessNotifications();
  // One volume notification: arrivals add, removals remove devices.
  void UsbDeviceChange(const platform::VolumeEvent& event);
  // The letter of the lowest set bit and a NUL into `text` (2 bytes); false
  // for a null text or a mask with bit 31 set.
  static bool Mask2Volume(std::uint32_t unitMask, char* text, bool flag);
  // The index of the disk that owns the drive ("F:"), -1 for none.
  int AddDevice(std::string_view drive);
  // The index of the device removed, -1 for none.
  int RemoveDevice(std::string_view drive);
  int GetDeviceInDeviceList(std::string_view deviceId) const;
  // The index of the first device whose drive list holds the drive; 255 for none.
  std::uint8_t GetDeviceIndex(std::string_view drive) const;
  // 38 bytes: per unit n the drive type (byte 7n: 5 CD-ROM, 2 removable,
  // 3 fixed) and drive text (7n + 4), the serial number text at 21..36.
  int GetDeviceInfo(int index, std::span<std::uint8_t> block);
  // 1 when the volume refuses writing.
  int GetWriteProtect(std::string_view drive);
  void SetOnUsbDeviceChange(UsbDeviceChangeHandler handler);
  // The component's text: the drive list of the disk last added, or after a
  // removal of the disk before it in the list.
  std::string Text() const;
  int DeviceCount() const;
  // The device at an index, for inspection; null when there is none. Valid
  // until the device is removed.
  TUsbDevice* Device(int index);

  // --- Private zone visibility and password ----------------------------------------
  int MapHideZone(int index, int mapFlag, const char* password);
  // MapHideZone on the disk that owns `drive` ("F:"), looked up under the
  // same lock, so a removal cannot shift the list between the two; 0 when no
  // disk has the drive.
  int MapDriveZone(std::string_view drive, int mapFlag, const char* password);
  int VerifyKeyString(int index, const char* password);
  int SetKeyString(int index, const char* password, std::span<const std::uint8_t> newKey);

  // --- Private zone sectors and counters ----------------------------------------------
  std::uint32_t GetSecureSectorCount(int index);
  int ReadSecureSectors(int index, std::uint32_t firstSector, std::uint32_t count, std::span<std::uint8_t> buffer,
                        const char* password);
  int WriteSecureSectors(int index, std::uint32_t firstSector, std::uint32_t count,
                         std::span<const std::uint8_t> buffer, const char* password);
  std::uint32_t GetLoginCount(int index);
  int SetLoginCount(int index, std::uint32_t count, const char* password);
  char* GetProductID(int index, std::span<char> buffer, int length, const char* password);
  int SetProductID(int index, const char* data, int length, const char* password);

  // --- Files of the private zone --------------------------------------------------------
  // A path on the disk names a file of the private zone's volume: "F:\a.txt"
  // with F: the working drive, "\a.txt" or "a.txt" (disk_path.h); a path
  // that would reach anywhere else fails before the zone is switched.
  int ReadFileFromHideZone(int index, const char* diskPath, const char* localFile, const char* password);
  int WriteFileToHideZone(int index, const char* localFile, const char* diskPath, const char* password);
  int DeleteFileInHideZone(int index, const char* diskPath, const char* password);
  int DeleteAllFilesInHideZone(int index, const char* password);
  int GetFilesCountInHideZone(int index);
  std::uint32_t GetFreeSizeInHideZone(int index);
  std::uint32_t GetAllSizeInHideZone(int index);
  char* GetFileNameInHideZone(int index, int fileNumber, std::span<char> buffer);
  std::uint32_t GetFileLengthInHideZone(int index, const char* diskPath);

  // --- General file operations ----------------------------------------------------------
  int CopyFileA(const char* source, const char* destination);
  int GetFileCount(const char* folder);
  int DeleteAllFiles(const char* folder);

  // --- Download into the private zone -----------------------------------------------------
  // The password and the path on the disk are checked first; then the body
  // goes into the temporary folder's file of the path's bare name and from
  // there into the private zone.
  int HttpDownloadFromHost(int index, const char* diskPath, const char* address, const char* password);
  void SetHttpDownloadOptions(const HttpDownloadOptions& options);

  // --- Protection and the CD-ROM zone --------------------------------------------------------
  int SetProtectStatus(int index, const char* drive, int readProtect, int writeProtect, int reopen);
  int UpdateCDROM(int index, const char* isoFile, const char* password);

  // --- Identity ------------------------------------------------------------------------------
  char* GetVendorInfo(int index, std::span<char> buffer, int length);
  char* GetProductInfo(int index, std::span<char> buffer, int length);
  char* GetSerialNumber(int index, std::span<char> buffer, int length);

 private:
  TUsbDevice* DeviceAt(int index);
  int AddDeviceLocked(std::string_view drive);
  int RemoveDeviceLocked(std::string_view drive);
  void Fire(int kind, int index);
  // The path on the disk as a full path on the working drive; nothing when it
  // names no file of that drive's volume or the device has no working drive.
  static std::optional<std::string> DiskPath(const TUsbDevice& device, std::string_view path);
  // Shows the private zone on the working drive, runs the work and shows the
  // public zone again, also when the work failed. With a password, checks it
  // first.
  template <typename Work>
  int InPrivateZone(TUsbDevice& device, const char* password, Work work);
  // The private zone's free or total bytes, as its volume reports them.
  std::uint32_t HideZoneSpace(int index, bool freeOnly);
  bool ReadPrivateHeader(TUsbDevice& device, std::span<std::uint8_t, 512> sector, const char* password);
  char* TableString(int index, std::span<char> buffer, int length, int maxLength, std::size_t offset);

  platform::IHost& host_;
  const bool passive_;
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<platform::VolumeNotificationQueue> queue_;
  platform::NotificationRegistration registration_ = 0;
  int osFamily_ = 5;
  std::vector<std::unique_ptr<TUsbDevice>> devices_;
  UsbDeviceChangeHandler onUsbDeviceChange_;
  std::string text_;
  HttpDownloadOptions http_;
  bool directChannel_ = false;
};

}  // namespace viduza::usbdiskapi
