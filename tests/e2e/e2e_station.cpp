/*
 * Drives the production tool against simulated disks from a throwaway program folder, and reads
 * produced disks back outside the host. The constructor builds the settings image and writes it to
 * the folder. Only then does it create the host, start the station and attach the disk API. Plug,
 * Unplug, Replug and the waits pump notifications after acting, so the station's rows catch up
 * with the host. Each disk is tied to a port by matching its drive letter to a row caption.
 * Outside the host, LookAtUnits and ReadZoneImage send SCSI commands to a disk directly.
 */
#include "e2e/e2e_station.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/sim/disk/sim_settings.h"
#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::e2e {

namespace fs = std::filesystem;
using platform::sim::ScsiReply;
using platform::sim::ScsiRequest;
using platform::sim::SimDisk;

void WriteFolder(const fs::path& folder, const FolderFiles& files) {
  fs::create_directories(folder);
  for (const auto& [name, bytes] : files) {
    const fs::path path = folder / name;
    fs::create_directories(path.parent_path());
    viduza::testing::WriteBytes(path, bytes);
  }
}

FolderFiles ReadFolder(const fs::path& folder) {
  FolderFiles files;
  std::error_code ec;
  // A missing folder gives no files. Keys are relative paths with forward slashes, so nested files
  // compare the same on every platform.
  if (!fs::is_directory(folder, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).generic_string()] = viduza::testing::ReadBytes(entry.path());
  }
  return files;
}

// Three files: a 1000-byte text, a large file with a long name containing blanks under a nested
// folder, and a zero-length file two levels down.
FolderFiles SampleFiles(const std::string& prefix, std::uint8_t seed, std::size_t largeBytes) {
  return {
      {prefix + ".txt", viduza::testing::Pattern(1000, seed)},
      {"Nested folder/" + prefix + " with a long name.dat", viduza::testing::Pattern(largeBytes, seed)},
      {"Nested folder/Deeper/EMPTY.BIN", {}},
  };
}

std::uint64_t TotalBytes(const FolderFiles& files) {
  std::uint64_t total = 0;
  for (const auto& entry : files) total += entry.second.size();
  return total;
}

std::string IncSerial(int number) {
  char text[16];
  // The "E2E" prefix E2eDefaults sets, followed by a six-digit zero-padded number: 3 gives
  // "E2E000003".
  std::snprintf(text, sizeof text, "E2E%06d", number);
  return text;
}

namespace {

std::size_t CatalogueIndex(const std::string& model) {
  const auto& catalogue = platform::sim::SimDiskCatalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (catalogue[i].name == model) return i;
  }
  throw std::invalid_argument("no simulated disk model " + model);
}

// The defaults every end-to-end run starts from.
void E2eDefaults(settings::TSettingsImage& image) {
  settings::TProductConfig config = image.ProductConfig();
  char id[8];
  std::snprintf(id, sizeof id, "0x%04X", kVendorId);
  config.SetVendorCode(id);
  std::snprintf(id, sizeof id, "0x%04X", kProductId);
  config.SetProductCode(id);
  config.SetVendorInfo(kVendorText);
  config.SetProductInfo(kProductText);
  // Serial numbers count up behind the prefix "E2E" from a start value of 0.
  config.SetSerialMode(settings::kSerialModeInc);
  config.SetSerialNumber("E2E");
  image.Tail().SetSerialStartValue(0);
}

}  // namespace

E2eStation::E2eStation(std::vector<DiskPlan> disks, SettingsEdit edit, OptionsEdit options,
                       platform::sim::SimTimingOptions timing) {
  settings::TSettingsImage image = platform::sim::BuildSimSettingsImage();
  E2eDefaults(image);
  for (const DiskPlan& plan : disks) {
    platform::sim::SimDiskModel model = platform::sim::FindSimDiskModel(plan.model).value();
    // A cut block count goes both into the disk model and into the settings' record for that flash
    // type, so the tool and the chips agree on the chip size. A count of 0 keeps the catalogue's
    // size.
    if (plan.blocksPerChip != 0) {
      model.blocksPerChip = plan.blocksPerChip;
      image.FlashTypeRecord(CatalogueIndex(plan.model))->SetBlockPerChip(plan.blocksPerChip);
    }
    // The plan's edit runs after the cut, so it sees the cut blocksPerChip.
    if (plan.edit) plan.edit(model);
    disks_.push_back(std::make_shared<SimDisk>(model, timing));
  }
  // -1 marks a disk not yet matched to a port; PlugAll fills these in.
  ports_.assign(disks_.size(), -1);
  // The test's settings edit runs last, before the image is written, and gets the program folder
  // so that zone paths can point into it.
  if (edit) edit(image, program_.Path());
  const auto bytes = image.Bytes();
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  viduza::testing::WriteBytes(program_ / "settings.dll", data);
  viduza::testing::WriteBytes(program_ / "Settings-v3.dll", data);
  fs::create_directories(program_ / "tmp");

  // The host, the station and its StartUp come only after the settings files are written.
  host_ = std::make_unique<platform::sim::SimHost>(app::testing::HostOptions(program_.Path()));
  station_ = std::make_unique<app::TStation>(*host_, view_, questions_);
  station_->StartUp();
  // The option controls as the settings panel leaves them for these settings.
  production::RunOptionValues values = station_->Options().Get();
  // The run options take the image's zone count and block replacement first, so the test's options
  // edit can override them.
  values.zoneCount = std::as_const(station_->Image()).ProductConfig().ZoneCount();
  values.replaceBlocks = std::as_const(station_->Image()).Tail().ReplaceBlocks();
  if (options) options(values);
  station_->Options().Set(values);
  api_ = std::make_unique<usbdiskapi::TUsbDiskOcxApi>(*host_);
  mapping_ = std::make_unique<usbdiskapi::TUsbDiskZoneMapping>(*api_);
  station_->SetDiskApi(mapping_.get());
}

E2eStation::~E2eStation() {
  if (station_) station_->ShutDown();
}

void E2eStation::WriteProgramFolder(const std::string& name, const FolderFiles& files) const {
  WriteFolder(program_ / name, files);
}

void E2eStation::Pump() {
  station_->PumpNotifications();
  api_->ProcessNotifications();
}

bool E2eStation::PlugAll() {
  bool all = true;
  for (std::size_t i = 0; i < disks_.size(); ++i) {
    host_->Plug(i, disks_[i]);
    Pump();
    const std::vector<char> letters = host_->DriveLetters(i);
    // Matches the disk's first drive letter against the row captions. A disk with no letters, or
    // whose letter no row shows, stays at -1, and PlugAll then returns false.
    for (int port = 0; port < ports::kUsedPortCount && ports_[i] < 0 && !letters.empty(); ++port) {
      if (station_->Row(port).Caption() == std::string(1, letters[0])) ports_[i] = port;
    }
    // A row that shows "FlashID" counts as identified. The result stays true only if every disk
    // got a port and that text.
    all = all && ports_[i] >= 0 && station_->Row(ports_[i]).BarText().find("FlashID") != std::string::npos;
  }
  return all;
}

bool E2eStation::WaitIdle(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Pump();
    // The pump comes before each check, so finished jobs are seen through their notifications;
    // polls every 2 ms.
    if (!station_->AnyPortRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool E2eStation::ProduceAll(std::chrono::seconds limit) {
  station_->StartAllClick();
  return WaitIdle(limit);
}

std::uint32_t E2eStation::Result(std::size_t disk) const {
  const auto result = station_->LastResult(PortOf(disk));
  // All ones means no result yet, kept apart from 0, which is success.
  return result ? result->code : ~std::uint32_t{0};
}

std::string E2eStation::Explain(std::size_t disk) {
  const auto refusal = disks_[disk]->LastRefusal();
  // For assertion messages: the bar text, plus the disk's last refusal reason when there is one.
  return "bar: \"" + Row(disk).barText + "\"" + (refusal ? "; last refusal: " + refusal->reason : "");
}

bool E2eStation::Replug(std::size_t disk) {
  // The pump after each plug change lets the rows reflect it before the caller looks.
  const bool replugged = host_->Replug(disk);
  Pump();
  return replugged;
}

bool E2eStation::Plug(std::size_t disk) {
  const bool plugged = host_->Plug(disk, disks_[disk]);
  Pump();
  return plugged;
}

void E2eStation::Unplug(std::size_t disk) {
  host_->Unplug(disk);
  Pump();
}

// --- A produced disk, outside the host -------------------------------------

namespace {

ScsiReply Command(SimDisk& disk, std::uint8_t unit, std::initializer_list<std::uint8_t> cdb,
                  std::span<std::uint8_t> data = {}, bool dataIn = true) {
  ScsiRequest request;
  std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
  request.lun = unit;
  request.data = data;
  request.dataIn = dataIn;
  request.timeoutSeconds = 20;
  return disk.Execute(request);
}

std::string SenseText(const ScsiReply& reply) {
  char text[40];
  std::snprintf(text, sizeof text, "sense %02X/%02X/%02X%s", reply.sense.key, reply.sense.asc, reply.sense.ascq,
                reply.deviceGone ? " (gone)" : "");
  return text;
}

ScsiReply Read10(SimDisk& disk, std::uint8_t unit, std::uint32_t lba, std::uint16_t count,
                 std::span<std::uint8_t> data) {
  // READ(10) puts the LBA big-endian in bytes 2 to 5 and the count in bytes 7 and 8: lba 0x12345
  // and count 1 give 00 01 23 45 and 00 01.
  return Command(disk, unit,
                 {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                  static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
                  static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)},
                 data);
}

}  // namespace

std::vector<UnitView> LookAtUnits(SimDisk& disk) {
  std::vector<UnitView> views;
  const auto units = disk.Units();
  for (std::size_t u = 0; u < units.size(); ++u) {
    UnitView view;
    view.info = units[u];
    const auto unit = static_cast<std::uint8_t>(u);
    std::vector<std::uint8_t> sector(512);
    const ScsiReply read = Read10(disk, unit, 0, 1, sector);
    // Sense key 0x07 is DATA PROTECT, the refusal of a read-protected unit.
    view.readRefused = read.sense.key == 0x07;
    std::array<std::uint8_t, 4> mode{};
    // MODE SENSE(6) for all pages, with a 4-byte allocation, returns only the header. Bit 7 of its
    // byte 2 is the write-protect flag.
    Command(disk, unit, {0x1A, 0, 0x3F, 0, 4}, mode);
    view.writeProtected = (mode[2] & 0x80) != 0;
    views.push_back(view);
  }
  return views;
}

bool ReadZoneImage(SimDisk& disk, std::uint8_t unit, std::optional<std::uint8_t> zone, std::uint64_t sectors,
                   const fs::path& image, std::string& error) {
  disk.PowerOn();
  // Powers the disk off on every return, including the early errors.
  struct PowerOffAtEnd {
    SimDisk& disk;
    ~PowerOffAtEnd() { disk.PowerOff(); }
  } powerOff{disk};
  if (zone) {
    // Command 0xE1, with the unit and the zone, is sent only when a zone is given. It must succeed
    // before the unit is read as that zone.
    const ScsiReply reply = Command(disk, unit, {0xE1, unit, *zone});
    if (reply.deviceGone || !reply.sense.ok()) {
      error = "showing zone " + std::to_string(*zone) + " failed: " + SenseText(reply);
      return false;
    }
  }
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  // 128 sectors per READ(10) keep the count within its 16-bit field: 300 sectors are read as 128,
  // 128 and 44.
  constexpr std::uint16_t kChunk = 128;
  std::vector<std::uint8_t> buffer(std::size_t{kChunk} * 512);
  for (std::uint64_t lba = 0; lba < sectors;) {
    const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(kChunk, sectors - lba));
    const auto data = std::span(buffer).first(std::size_t{count} * 512);
    const ScsiReply reply = Read10(disk, unit, static_cast<std::uint32_t>(lba), count, data);
    if (reply.deviceGone || !reply.sense.ok()) {
      error = "reading sector " + std::to_string(lba) + " failed: " + SenseText(reply);
      return false;
    }
    if (std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; })) {
      // The absolute seek to the chunk's end keeps the file offset in step with lba while zeros
      // are skipped.
      out.seekp(static_cast<std::streamoff>((lba + count) * 512));
    } else {
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    lba += count;
  }
  out.close();
  std::error_code ec;
  // The resize gives the image its full length even when it ends in skipped zeros.
  fs::resize_file(image, sectors * 512, ec);
  if (!out || ec) {
    error = "cannot write " + image.string();
    return false;
  }
  return true;
}

}  // namespace viduza::e2e
