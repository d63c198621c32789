#pragma once
// The simulated host the window runs on for training and demonstration
// (viduza --simulate N): a station folder with the simulated disks'
// settings files and the language files, a host with 18 USB ports, and N
// disks of the catalogue's models that are plugged one after the other once
// the window is up, as an operator plugs them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/sim_host.h"

namespace viduza::window {

struct SimulationOptions {
  std::size_t disks = 0;          // 0: no simulation
  std::string simDir;             // keeps the disks (and the station folder) between runs
  bool realistic = true;
  double speed = 25.0;            // realistic timing this many times faster than real disks
  std::size_t hostControllers = 0;  // USB host controllers the disks share; 0: a bus per disk
  std::uint32_t lcid = 1033;
};

// Parses the window's options; returns "" or the error. `given` tells
// whether --simulate was there.
std::string ParseSimulationOptions(const std::vector<std::string>& args, SimulationOptions& options, bool& given);

// The locale of the environment (LC_ALL, LC_MESSAGES, LANG): zh_CN and zh_SG
// are 2052, zh_TW and zh_HK 1028, anything else 1033.
std::uint32_t LcidFromLocaleName(const std::string& name);

class SimulatedStation {
 public:
  // `languageSource`: the folder whose *.lng files seed a new station
  // folder's Lang folder. Throws std::runtime_error when a folder cannot be
  // made or a stored disk cannot be read.
  SimulatedStation(const SimulationOptions& options, const std::filesystem::path& languageSource);
  ~SimulatedStation();

  platform::sim::SimHost& Host() { return *host_; }
  const std::filesystem::path& ProgramFolder() const { return folder_; }
  std::size_t DiskCount() const { return disks_.size(); }
  // Plugs disk i into host port i.
  void Plug(std::size_t i);

 private:
  std::filesystem::path folder_;
  bool temporary_ = false;
  std::vector<std::shared_ptr<platform::sim::SimDisk>> disks_;
  std::unique_ptr<platform::sim::SimHost> host_;
};

}  // namespace viduza::window
