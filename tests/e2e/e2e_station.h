#pragma once
// End-to-end production on simulated disks: a station on a simulated host
// with the disk API component, disks of catalogue models (their blocks per
// chip optionally cut, with the flash type of the settings cut to match),
// folders in the program's folder, and what a produced disk shows when it
// is plugged in again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/station/station.h"
#include "app/station_fixture.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/sim_host.h"
#include "settings/temp_folder.h"
#include "usbdiskapi/usb_disk_api.h"
#include "usbdiskapi/zone_mapping_adapter.h"

namespace viduza::e2e {

// The files of a folder tree: path relative to the folder ('/' between
// names) -> contents.
using FolderFiles = std::map<std::string, std::vector<std::uint8_t>>;

void WriteFolder(const std::filesystem::path& folder, const FolderFiles& files);
// Every file below `folder`; empty folders do not show.
FolderFiles ReadFolder(const std::filesystem::path& folder);
// A small tree with a long name, a nested folder and a file of several
// clusters; `seed` makes the contents differ between folders.
FolderFiles SampleFiles(const std::string& prefix, std::uint8_t seed, std::size_t largeBytes = 150000);
std::uint64_t TotalBytes(const FolderFiles& files);

// A disk to plug.
struct DiskPlan {
  std::string model;
  std::uint32_t blocksPerChip = 0;  // 0: as the catalogue has it
  // Changes to the model before the disk is made (defects, for example).
  std::function<void(platform::sim::SimDiskModel&)> edit;
};

// The production settings an end-to-end run starts from: the simulated
// disks' defaults with an identity of its own and serial numbers counted
// from "E2E000001" in the order the ports start.
inline constexpr std::uint16_t kVendorId = 0x1D50;
inline constexpr std::uint16_t kProductId = 0x6E2E;
inline constexpr const char* kVendorText = "VIDUZA";
inline constexpr const char* kProductText = "E2E FLASH DISK";
// The serial number of the n-th disk started (from 1): "E2E" + six digits.
std::string IncSerial(int number);

class E2eStation {
 public:
  // `edit` changes the settings image (its program folder is given for
  // paths); `options` the option controls the runs read.
  using SettingsEdit = std::function<void(settings::TSettingsImage&, const std::filesystem::path& programFolder)>;
  using OptionsEdit = std::function<void(production::RunOptionValues&)>;

  explicit E2eStation(std::vector<DiskPlan> disks, SettingsEdit edit = {}, OptionsEdit options = {},
                      platform::sim::SimTimingOptions timing = {});
  ~E2eStation();
  E2eStation(const E2eStation&) = delete;
  E2eStation& operator=(const E2eStation&) = delete;

  // A folder in the program's folder (".\LoginFiles", ".\BootFiles", ...).
  void WriteProgramFolder(const std::string& name, const FolderFiles& files) const;

  // Plugs disk i into host port i, one after the other, each recognised
  // as it comes; true when every disk got a row showing "FlashID".
  bool PlugAll();
  // Start All, then waits until no port runs (false after `limit`).
  bool ProduceAll(std::chrono::seconds limit = std::chrono::seconds(120));
  bool WaitIdle(std::chrono::seconds limit = std::chrono::seconds(120));
  // Hands the host's notifications to the station and the disk API.
  void Pump();

  std::size_t DiskCount() const { return disks_.size(); }
  platform::sim::SimDisk& Disk(std::size_t disk) { return *disks_[disk]; }
  std::shared_ptr<platform::sim::SimDisk> DiskPtr(std::size_t disk) { return disks_[disk]; }
  // The row the disk was bound to when it was plugged.
  int PortOf(std::size_t disk) const { return ports_[disk]; }
  const ports::TPortRecord& Record(std::size_t disk) { return station_->Ports().RecordByPort(PortOf(disk)); }
  // The code of the disk's last job (~0 when none has ended).
  std::uint32_t Result(std::size_t disk) const;
  app::testing::RowState Row(std::size_t disk) const { return view_.State(PortOf(disk)); }
  // Why a job may have failed: the bar and the disk's last refusal.
  std::string Explain(std::size_t disk);

  // Pulls the disk and plugs it in again; the station sees both.
  bool Replug(std::size_t disk);
  // Plugs a disk that was pulled into its host port again.
  bool Plug(std::size_t disk);
  // Pulls the disk for good (it stays powered off).
  void Unplug(std::size_t disk);

  app::TStation& Station() { return *station_; }
  platform::sim::SimHost& Host() { return *host_; }
  usbdiskapi::TUsbDiskOcxApi& DiskApi() { return *api_; }
  app::testing::ScriptedQuestions& Questions() { return questions_; }
  const std::filesystem::path& ProgramFolder() const { return program_.Path(); }
  // A scratch folder of the test's own.
  const std::filesystem::path& Scratch() const { return scratch_.Path(); }

 private:
  viduza::testing::TempFolder program_;
  viduza::testing::TempFolder scratch_;
  std::vector<std::shared_ptr<platform::sim::SimDisk>> disks_;
  std::vector<int> ports_;
  std::unique_ptr<platform::sim::SimHost> host_;
  app::testing::RecordingStationView view_;
  app::testing::ScriptedQuestions questions_;
  std::unique_ptr<app::TStation> station_;
  std::unique_ptr<usbdiskapi::TUsbDiskOcxApi> api_;
  std::unique_ptr<usbdiskapi::TUsbDiskZoneMapping> mapping_;
};

// --- A produced disk, outside the host -------------------------------------

// One unit of a disk as it came up: what the host enumerates and how the
// unit answers a read and a mode sense.
struct UnitView {
  platform::sim::SimUnitInfo info;
  bool readRefused = false;    // READ(10) of its first sector: data protect
  bool writeProtected = false; // the write-protect bit of its mode sense
};
// Looks at every unit of the powered disk (it must not be plugged).
std::vector<UnitView> LookAtUnits(platform::sim::SimDisk& disk);

// Powers the disk on (it must not be plugged), shows `zone` (0..2, or 3
// for the private zone) on unit 0 when given, and reads `sectors` sectors
// of unit `unit` from sector 0 into `image` (sparse where zero). False with
// `error` set when a command fails.
bool ReadZoneImage(platform::sim::SimDisk& disk, std::uint8_t unit, std::optional<std::uint8_t> zone,
                   std::uint64_t sectors, const std::filesystem::path& image, std::string& error);

}  // namespace viduza::e2e
