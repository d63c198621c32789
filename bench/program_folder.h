#pragma once
// The folder a benchmark's simulated station runs from, and the host options
// that point at it.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "ports/port_table.h"

namespace viduza::bench {

namespace fs = std::filesystem;

// The program's folder with the simulated disks' default settings under both
// file names the station may choose, zone 0's folder set to `zoneFolder` when
// there is one; removed at the end.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& prefix, const std::string& zoneFolder = {}) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a program folder");
    fs::create_directory(path_ / "tmp");
    viduza::settings::TSettingsImage image = viduza::platform::sim::BuildSimSettingsImage();
    if (!zoneFolder.empty()) image.Tail().SetZone0FilePath(zoneFolder);
    const auto bytes = image.Bytes();
    for (const char* name : {"settings.dll", "Settings-v3.dll"}) {
      std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + (path_ / name).string());
    }
  }
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

inline viduza::platform::sim::SimHostOptions HostOptions(const ProgramFolder& folder) {
  viduza::platform::sim::SimHostOptions options;
  options.portCount = viduza::ports::kUsedPortCount;
  options.programPath = (folder.Path() / "VIDuza.exe").string();
  options.tempPath = (folder.Path() / "tmp").string() + "/";
  return options;
}

}  // namespace viduza::bench
