#pragma once
// Simulated disks as production leaves them, made with the production
// phases (scan table and code, bad-block scan, low-level format with the
// high-level format, copy table and production code), with a private zone;
// a disk that records every command the host sends it; and a simulated
// host to plug them into.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "fat/sector_sink.h"
#include "fat/tfat.h"
#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "production/bad_block_scan.h"
#include "production/downloads.h"
#include "production/low_level_format.h"
#include "production/phase_fixture.h"
#include "production/sim_disk_binding.h"
#include "settings/temp_folder.h"
#include "usbdiskapi/usb_disk_api.h"

namespace viduza::usbdiskapi::testing {

using platform::sim::ScsiReply;
using platform::sim::ScsiRequest;
using platform::sim::SimDisk;

struct DiskRecipe {
  std::string model = "nand-64m-sp";
  std::string revision;  // the product revision the controller reports; empty: the model's
  std::string serial = "SIM0000000000001";
  std::uint8_t zoneCount = 2;
  std::uint8_t zone0Type = settings::kDiskTypeRemovable;
  std::uint32_t zone0FixSize = 0;  // sectors; 0 = by percentage
  std::uint8_t zone0Percent = 60;
  std::uint8_t zone1Type = settings::kDiskTypeRemovable;
  std::uint8_t zone1Percent = 40;
  bool zone1Hidden = false;
  std::uint32_t privateSectors = 4096;  // the configured size, without the header
  std::string password = "Zone-Pass";
  bool autorSecure = true;
  std::string loginCount = "7";
  std::string isoFile;  // zone 0 as CD-ROM
};

inline std::size_t ModelIndex(const DiskRecipe& recipe) {
  const auto& catalogue = platform::sim::SimDiskCatalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (catalogue[i].name == recipe.model) return i;
  }
  ADD_FAILURE() << "no model " << recipe.model;
  return 0;
}

// A disk fresh from the factory, powered off.
inline std::shared_ptr<SimDisk> NewDisk(const DiskRecipe& recipe) {
  platform::sim::SimDiskModel part = platform::sim::SimDiskCatalogue()[ModelIndex(recipe)];
  if (!recipe.revision.empty()) part.productRevision = recipe.revision;
  return std::make_shared<SimDisk>(part);
}

// Runs the production phases on a powered disk, up to the high-level
// format; with `zone1Step`, then also what the run driver sends before it
// copies to zone 1 (the copy table for zone 1 and the production code).
// Fails the test when a phase fails.
inline void RunProduction(SimDisk& target, const DiskRecipe& recipe, bool zone1Step) {
  SimDisk* disk = &target;
  const std::size_t index = ModelIndex(recipe);
  production::testing::PhaseFixture f;
  *f.image = platform::sim::BuildSimSettingsImage();
  ports::TPortRecord& record = f.port.record;
  production::testing::BindToSimDisk(record, *disk, *f.image, index);
  f.port.SetSerial(recipe.serial);
  auto& c = f.port.config;
  c.SetScanLevel(8);
  c.SetVendorCode("0x1234");
  c.SetProductCode("0x5678");
  c.SetVendorInfo("VIDUZA");
  c.SetProductInfo("Sim Flash Disk");
  c.SetSerialMode(settings::kSerialModeFix);
  c.SetZoneCount(recipe.zoneCount);
  c.SetZone0Percent(recipe.zone0Percent);
  c.SetZone0FixSize(recipe.zone0FixSize);
  c.SetZone1Percent(recipe.zone1Percent);
  c.SetZone0DiskType(recipe.zone0Type);
  c.SetZone1DiskType(recipe.zone1Type);
  c.SetZone1Hide(recipe.zone1Hidden ? 1 : 0);
  c.SetVolumLabel_0("PUBLIC");
  c.SetVolumLabel_1("SECOND");
  c.SetIsoFile(recipe.isoFile);
  c.SetpZoneFixSize(recipe.privateSectors);
  c.SetpZonePassword(recipe.password);
  f.Options([&](production::RunOptionValues& o) {
    o.zoneCount = recipe.zoneCount;
    o.autorSecure = recipe.autorSecure;
    o.loginCount = recipe.loginCount;
  });
  EXPECT_EQ(device::ReadDeviceInfo(f.device, record.hDevice), 0U);
  // The phases read the context's copy of the inputs.
  f.context.inputs.controllerRevision = f.device.ControllerRevision();
  f.context.inputs.productRevision = disk->Identity().productRevision;
  using production::ConfigTableVariant;
  EXPECT_EQ(production::SendConfigTable(f.context, ConfigTableVariant::Scan, false, 0), 0U);
  EXPECT_EQ(production::SendRomCode(f.context, true, false), 0U);
  auto map = production::BadBlockMap::Create(record.totalBlocks).value();
  EXPECT_EQ(production::ScanBadBlocks(f.context, map), 0U) << f.Status();
  record.goodBlocks = record.totalBlocks - record.badBlocks;
  std::uint32_t format = 0;
  int formats = 0;
  do {
    format = production::LowLevelFormat(f.context, map, false);
  } while (format == 0x820B && ++formats < 20);
  EXPECT_EQ(format, 0U) << f.Status();
  if (zone1Step) {
    EXPECT_EQ(production::SendConfigTable(f.context, ConfigTableVariant::CopyZone1, false, 0), 0U);
    EXPECT_EQ(production::SendRomCode(f.context, false, false), 0U);
  }
}

// A produced disk, powered off.
inline std::shared_ptr<SimDisk> ProduceDisk(const DiskRecipe& recipe) {
  auto disk = NewDisk(recipe);
  disk->PowerOn();
  RunProduction(*disk, recipe, false);
  disk->PowerOff();
  return disk;
}

// A disk that hands every command to a simulated disk and keeps a copy of
// each: the command block, the data sent and the data received.
class RecordingDisk final : public platform::sim::ISimUsbDisk {
 public:
  struct Command {
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t lun = 0;
    bool dataIn = true;
    std::vector<std::uint8_t> data;  // after the command
    ScsiReply reply;
  };

  explicit RecordingDisk(std::shared_ptr<SimDisk> disk) : disk_(std::move(disk)) {}

  void PowerOn() override { disk_->PowerOn(); }
  void PowerOff() override { disk_->PowerOff(); }
  bool IsPowered() const override { return disk_->IsPowered(); }
  platform::sim::SimUsbIdentity Identity() const override { return disk_->Identity(); }
  std::vector<platform::sim::SimUnitInfo> Units() const override { return disk_->Units(); }
  void SetMediaChangeListener(MediaChangeListener listener) override {
    disk_->SetMediaChangeListener(std::move(listener));
  }
  ScsiReply Execute(const ScsiRequest& request) override {
    const ScsiReply reply = disk_->Execute(request);
    std::lock_guard lock(mutex_);
    commands_.push_back({request.cdb, request.lun, request.dataIn, {request.data.begin(), request.data.end()}, reply});
    return reply;
  }

  std::vector<Command> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
  }
  SimDisk& Sim() { return *disk_; }

 private:
  std::shared_ptr<SimDisk> disk_;
  mutable std::mutex mutex_;
  std::vector<Command> commands_;
};

inline std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint32_t seed) {
  std::vector<std::uint8_t> out(bytes);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// A FAT volume for the private zone's data sectors, as an application
// formats it: the builder's system area with the data area left as it is.
inline std::vector<std::uint8_t> PrivateVolumeImage(std::uint32_t sectors) {
  fat::TFAT builder(sectors, sectors, "", 5, std::string("PRIVATE"));
  fat::MemorySectorSink sink;
  EXPECT_NE(builder.BuildImage(sink), 0);
  std::vector<std::uint8_t> image = sink.Bytes();
  image.resize((image.size() + 511) / 512 * 512);
  return image;
}

// Writes an image into the private zone's data sectors, 128 at a time.
inline bool WritePrivateImage(TUsbDiskOcxApi& api, int index, const std::vector<std::uint8_t>& image,
                              const char* password) {
  for (std::size_t at = 0; at < image.size(); at += 128 * 512) {
    const std::size_t bytes = std::min<std::size_t>(128 * 512, image.size() - at);
    const auto count = static_cast<std::uint32_t>(bytes / 512);
    if (api.WriteSecureSectors(index, static_cast<std::uint32_t>(at / 512), count,
                               std::span(image).subspan(at, bytes), password) != 1) {
      return false;
    }
  }
  return true;
}

// A machine with a temporary folder of its own.
struct Machine {
  viduza::testing::TempFolder folder;
  platform::sim::SimHost host{
      platform::sim::SimHostOptions{18, 1033, (folder / "VIDuza.exe").string(), (folder / "tmp").string()}};
  Machine() { std::filesystem::create_directories(folder / "tmp"); }
};

inline std::string Drive(char letter) { return std::string(1, letter) + ":"; }

// Reads a file of the host whole; empty when it cannot be opened.
inline std::vector<std::uint8_t> ReadHostFile(platform::IHostFiles& files, const std::string& path,
                                              platform::HostError* error = nullptr) {
  std::unique_ptr<platform::IHostFile> file;
  const platform::HostError e = files.OpenFile(path, platform::FileOpenOptions{}, file);
  if (error != nullptr) *error = e;
  if (e != platform::kErrorSuccess) return {};
  std::uint64_t size = 0;
  file->GetSize(size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::uint32_t got = 0;
  file->Read(bytes, got);
  bytes.resize(got);
  return bytes;
}

inline platform::HostError WriteHostFile(platform::IHostFiles& files, const std::string& path,
                                         const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<platform::IHostFile> file;
  platform::FileOpenOptions create;
  create.access = platform::kGenericRead | platform::kGenericWrite;
  create.disposition = platform::CreationDisposition::CreateAlways;
  if (const platform::HostError e = files.OpenFile(path, create, file); e != platform::kErrorSuccess) return e;
  std::uint32_t put = 0;
  return file->Write(bytes, put);
}

}  // namespace viduza::usbdiskapi::testing
