/*
 * Sets up the simulated station that the window runs on. ParseSimulationOptions fills
 * SimulationOptions from option/value pairs. The SimulatedStation constructor then prepares the
 * station folder, seeding settings images, language files and the locale entry in VIDuza.ini. It
 * builds one SimDisk per requested disk, loading it from the sim directory when stored there, and
 * creates the host. Plug then attaches disks by index, and the destructor unplugs them all before
 * the host and any temporary folder go.
 */
#include "app/window/simulated_station.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "app/language/language_file.h"
#include "platform/sim/disk/host_controllers.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/unit_export.h"
#include "settings/ini_file.h"

namespace viduza::window {
namespace {

// Accepts one to three decimal digits only, with no sign or spaces, so at most 999; "18" gives 18,
// while "" and "1000" are refused.
bool ParseCount(const std::string& text, std::size_t& value) {
  if (text.empty() || text.size() > 3) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// Throws when the stream has failed by the end of the write, so a failed open also surfaces here.
void WriteImage(const std::filesystem::path& path) {
  const settings::TSettingsImage image = platform::sim::BuildSimSettingsImage();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.Bytes().data()), static_cast<std::streamsize>(image.Bytes().size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Arguments are read in pairs, so an option without a value is an error. A repeated option
// overwrites the earlier one, and options that are not given keep whatever `options` already held.
std::string ParseSimulationOptions(const std::vector<std::string>& args, SimulationOptions& options, bool& given) {
  given = false;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return option + " needs a value";
    const std::string& value = args[i + 1];
    if (option == "--simulate") {
      // "0" and "19" are refused here, as is "abc", which fails ParseCount.
      if (!ParseCount(value, options.disks) || options.disks == 0 || options.disks > 18) {
        return "--simulate takes 1 to 18 disks, not '" + value + "'";
      }
      given = true;
    } else if (option == "--sim-dir") {
      options.simDir = value;
    } else if (option == "--timing") {
      if (value != "instant" && value != "realistic") return "--timing is instant or realistic, not '" + value + "'";
      options.realistic = value == "realistic";
    } else if (option == "--speed") {
      char* end = nullptr;
      options.speed = std::strtod(value.c_str(), &end);
      // The whole value must be consumed, so "2.5x" is refused because `end` stops at 'x'; the
      // negated comparison also rejects NaN.
      if (end == value.c_str() || *end != '\0' || !(options.speed > 0) || options.speed > 1e6) {
        return "--speed takes a positive factor, not '" + value + "'";
      }
    } else if (option == "--host-controllers") {
      if (!ParseCount(value, options.hostControllers) || options.hostControllers == 0 ||
          options.hostControllers > platform::sim::kMaxHostControllers) {
        return "--host-controllers takes 1 to " + std::to_string(platform::sim::kMaxHostControllers) +
               " controllers, not '" + value + "'";
      }
    } else {
      return "unknown option '" + option + "'";
    }
  }
  // --sim-dir on its own is refused.
  if (!given && (!options.simDir.empty())) return "--sim-dir needs --simulate N";
  return {};
}

std::uint32_t LcidFromLocaleName(const std::string& name) {
  // rfind with position 0 is a prefix test, so "zh_CN.UTF-8" gives 2052.
  if (name.rfind("zh_CN", 0) == 0 || name.rfind("zh_SG", 0) == 0) return 2052;
  if (name.rfind("zh_TW", 0) == 0 || name.rfind("zh_HK", 0) == 0) return 1028;
  return 1033;
}

SimulatedStation::SimulatedStation(const SimulationOptions& options, const std::filesystem::path& languageSource) {
  namespace fs = std::filesystem;
  if (options.simDir.empty()) {
    std::random_device random;
    // create_directory returns false when the name already exists, so a clash just draws another
    // random name, up to 100 tries.
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("viduza-window-" + std::to_string(random()));
      if (fs::create_directory(candidate)) folder_ = candidate;
    }
    if (folder_.empty()) throw std::runtime_error("cannot create a station folder");
    temporary_ = true;
  } else {
    // A folder under simDir is not temporary, so the destructor leaves it in place for the next
    // run.
    folder_ = fs::path(options.simDir) / "station";
    fs::create_directories(folder_);
  }
  fs::create_directories(folder_ / "tmp");
  for (const char* name : {"settings.dll", "Settings-v3.dll"}) {
    // Existing images are kept, so a reused station folder keeps its settings files.
    if (!fs::exists(folder_ / name)) WriteImage(folder_ / name);
  }
  // The language files shipped beside the program, and the simplified
  // Chinese one for that locale.
  std::error_code ec;
  fs::create_directories(folder_ / "Lang", ec);
  for (const auto& entry : fs::directory_iterator(languageSource, ec)) {
    if (entry.path().extension() == ".lng" && !fs::exists(folder_ / "Lang" / entry.path().filename())) {
      fs::copy_file(entry.path(), folder_ / "Lang" / entry.path().filename(), ec);
    }
  }
  const fs::path ini = folder_ / "VIDuza.ini";
  // A missing or unreadable ini counts as empty; an existing form entry for 2052 is never
  // overwritten.
  if (fs::exists(folder_ / "Lang" / "SimplifiedChinese.lng") &&
      !settings::LoadIniFile(ini).value_or(settings::IniFile()).Read(app::LocaleSection(2052), app::kFormName)) {
    settings::WriteIniString(ini, app::LocaleSection(2052), app::kFormName, ".\\Lang\\SimplifiedChinese.lng");
  }

  platform::sim::SimTimingOptions timing;
  timing.mode = options.realistic ? platform::sim::SimTimingMode::Realistic : platform::sim::SimTimingMode::Instant;
  timing.speedFactor = options.speed;
  const auto& catalogue = platform::sim::SimDiskCatalogue();
  platform::sim::SimBusLayout bus;
  if (options.hostControllers != 0) bus = platform::sim::SpreadOverHostControllers(options.hostControllers, options.disks);
  for (std::size_t i = 0; i < options.disks; ++i) {
    // With no controllers asked for, `bus` stays empty and every disk keeps the same timing.
    if (!bus.controllers.empty()) timing.hostController = bus.controllers[bus.controllerOfDisk[i]];
    std::shared_ptr<platform::sim::SimDisk> disk;
    fs::path stored;
    if (!options.simDir.empty()) {
      stored = platform::sim::StoredDiskFolder(options.simDir, i);
      // A stored disk that fails to load aborts construction instead of being replaced by a fresh
      // one.
      if (fs::is_directory(stored, ec) && !fs::is_empty(stored, ec)) {
        std::string error;
        disk = platform::sim::SimDisk::Load(stored, &error, timing);
        if (!disk) throw std::runtime_error("cannot reuse disk " + std::to_string(i) + ": " + error);
      }
    }
    // Models are reused in turn: with a five-model catalogue, disk 7 gets model 2.
    if (!disk) disk = std::make_shared<platform::sim::SimDisk>(catalogue[i % catalogue.size()], timing);
    if (!stored.empty()) disk->SetPersistFolder(stored, options.simDir);
    disks_.push_back(std::move(disk));
  }

  platform::sim::SimHostOptions hostOptions;
  hostOptions.portCount = 18;
  hostOptions.lcid = options.lcid;
  hostOptions.programPath = (folder_ / "VIDuza.exe").string();
  hostOptions.tempPath = (folder_ / "tmp").string() + "/";
  host_ = std::make_unique<platform::sim::SimHost>(hostOptions);
}

SimulatedStation::~SimulatedStation() {
  // Every disk is unplugged before the host is destroyed.
  for (std::size_t i = 0; i < disks_.size(); ++i) host_->Unplug(i);
  host_.reset();
  if (temporary_) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

void SimulatedStation::Plug(std::size_t i) {
  // An index past the last disk is ignored.
  if (i < disks_.size()) host_->Plug(i, disks_[i]);
}

}  // namespace viduza::window
