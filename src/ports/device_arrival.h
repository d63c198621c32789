#pragma once
// Device arrival and removal: turns volume notifications into port
// bindings. When a volume arrives, its product revision tells whether it
// belongs to a disk of the controller family (and which settings file the
// family uses); the disk's device interface path is found by its storage
// device number; the disk is bound to the row that shows its drive letter or
// to the first free row, opened, asked for its device information, and its
// flash is identified (or takes the flash type chosen on the settings
// panel). When a volume goes, an idle row showing its letter is freed.
//
// Everything here runs on the station's thread. A port whose worker holds
// its record (IArrivalOwner::PortBusy) is never touched.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "platform/host_notifications.h"
#include "platform/host_storage.h"
#include "ports/port_row.h"
#include "ports/port_table.h"
#include "production/config_table.h"
#include "production/run_options.h"
#include "settings/flash_choice_panel.h"
#include "settings/settings_image.h"

namespace viduza::ports {

// The settings files of the two revisions of the controller family.
inline constexpr std::string_view kSettingsFileRevision20 = "Settings.dll";
inline constexpr std::string_view kSettingsFileRevision21 = "Settings-v3.dll";
// At most this many device interface paths are kept per arrival.
inline constexpr std::size_t kMaxDevicePaths = 24;
// Device interface paths are kept up to this many characters.
inline constexpr std::size_t kMaxDevicePathLength = kDevicePathSize - 1;
// The product revision buffer holds this many characters.
inline constexpr std::size_t kMaxProductRevisionLength = 19;
// The controller revision every arriving disk's reply is given.
inline constexpr std::uint8_t kArrivalControllerRevision = 7;
// A bar text holding this marks a disk identified and not produced since.
inline constexpr std::string_view kFlashIdMark = "FlashID";
// The row of a disk that waits for its settings file: this text and the
// file's name; while a port runs, and while disks bound under the loaded
// file's tables are present.
inline constexpr std::uint32_t kMsgWaitsForSettingsFile = 0x8240;
inline constexpr std::uint32_t kMsgWaitsForBoundDisks = 0x8242;
// The row of a disk bound under tables that a switch of the settings file
// has replaced since.
inline constexpr std::uint32_t kMsgBoundUnderOtherFile = 0x8243;

// What became of a settings file that an arriving disk's revision selects.
enum class SettingsFileLoad {
  Loaded,       // it is the settings file now
  PortRunning,  // not loaded: a port runs and reads the image
  TablesInUse,  // not loaded: its tables differ from the loaded ones that bound disks were identified with
};

// The drive letter of a volume notification's unit mask: the highest set
// bit (bit 0 = A). 0 for an empty mask and for a mask with bit 31 set.
char DriveLetterOfUnitMask(std::uint32_t unitMask);

// The settings file a product revision selects: "Settings-v3.dll" when it
// holds "2.1", "Settings.dll" when it holds "2.0"; empty for a revision of no
// disk of the family.
std::string_view SettingsFileForRevision(std::string_view revision);

// The volume name of a drive letter: "\\.\E:".
std::string VolumeName(char letter);

// The instance text of a device interface path: what follows its second '#'
// up to two characters before its third (the unit suffix "&0" dropped).
// Empty when the path has fewer than three '#' or nothing between them.
std::string InstanceTextOf(std::string_view devicePath);

// What arrival needs from the station (or window) that owns it.
class IArrivalOwner {
 public:
  virtual ~IArrivalOwner() = default;
  virtual TPortRow& Row(int port) = 0;
  // True while a worker holds the port's record: from its start until it
  // has ended (a wider test than the record's `running` flag alone).
  virtual bool PortBusy(int port) const = 0;
  // The SettingFile edit takes `name`, and its change handler runs, unless
  // `name` is another file than the loaded one that cannot be loaded now:
  // while a port runs (the tables it reads must not change under it), and,
  // when `disksBound`, while loading it would replace the code and flash
  // type tables those disks were identified with. The image then stays as
  // it is.
  virtual SettingsFileLoad SettingFileChange(std::string_view name, bool disksBound) = 0;
  // What the configuration table builder takes from the window, for an
  // identification on `port`.
  virtual production::ConfigTableInputs ConfigInputs(int port) const = 0;
  // The summary of the production settings on the main panel.
  virtual void RefreshSummary() = 0;
};

struct ArrivalContext {
  platform::IHostStorage& storage;
  TPortTable& ports;
  settings::TSettingsImage& image;
  settings::IFlashChoicePanel& panel;
  const app::MessageCatalogue& messages;
  production::RunOptions& options;
  IArrivalOwner& owner;
};

class TDeviceArrival {
 public:
  explicit TDeviceArrival(ArrivalContext context) : c_(context) {}

  // The device-change handler: volume arrival and removal only.
  void OnVolumeEvent(const platform::VolumeEvent& event);

  // A volume arrived: revision, settings file, device path, AssignPort. A
  // disk whose revision selects a settings file that cannot be loaded now
  // (a port runs, or idle disks are bound under the loaded file's tables
  // and the file's tables differ) is not opened or identified against the
  // tables of the other family: its row shows the letter, disabled, with
  // why it waits, until RetryWaiting takes it through arrival again.
  void VolumeArrived(char letter);

  // Once no port runs, the volumes that wait for their settings file go
  // through arrival again, in the order they came; those that wait for the
  // disks bound under the loaded file only once none of them is left.
  void RetryWaiting();

  // The settings file's switch replaced the code and flash type tables:
  // every idle row bound under the old ones is disabled, showing that its
  // disk is to be plugged in again (which identifies it anew), and is never
  // started with the new tables.
  void TablesReplaced();

  // True when the port's disk was bound, and identified, under the tables
  // now loaded.
  bool BoundUnderLoadedTables(int port) const;

  // The device interface path of the disk that holds the volume of
  // `letter`, or empty when there is none, or when another volume of the
  // same USB device comes first and owns the port.
  std::string FindDevicePath(char letter) const;

  // Binds the disk to the row that shows `letter` or to the first free row,
  // opens it, reads its device information and identifies its flash.
  void AssignPort(char letter, std::string_view path);

  // Frees every idle row that shows `letter`.
  void ReleasePort(char letter);

  // Every drive present from D: on goes through the arrival path, in letter
  // order.
  void ScanPresentDrives();

  // The product revision text of the last volume that answered the query.
  const std::string& ProductRevision() const { return productRevision_; }
  // The product revision of the disk last bound to `port` (what the
  // produced disk is to report again); empty before any.
  const std::string& ProductRevisionOf(int port) const;

 private:
  struct Waiting {
    char letter;
    SettingsFileLoad reason;
  };

  // Binds `letter` to its row (or the first free one) disabled, showing that
  // it waits for `settingsFile` and why.
  void HoldUntilIdle(char letter, std::string_view settingsFile, SettingsFileLoad reason);
  // An idle, enabled row without an open handle opens its disk again; a
  // row whose disk is gone is freed.
  void ReopenOrFree(int port);
  // True while an enabled row holds a disk bound under the loaded tables.
  bool DisksBoundUnderLoadedTables() const;

  ArrivalContext c_;
  std::string productRevision_;
  std::vector<Waiting> waiting_;  // drive letters that wait for their settings file
  std::array<std::string, kUsedPortCount> portRevisions_{};
  // Which tables each port's disk was bound under: a count of the switches
  // that replaced the code and flash type tables.
  std::uint32_t tables_ = 0;
  std::array<std::uint32_t, kUsedPortCount> portTables_{};
};

}  // namespace viduza::ports
