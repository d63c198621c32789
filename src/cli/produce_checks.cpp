/*
 * Checks the produce command's inputs before any disk work: the speed factor text, the settings
 * file and the simulation folder. Each check returns an empty string on success, or a message for
 * the user.
 */
#include "cli/produce_checks.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/sim/host/unit_export.h"

namespace viduza::cli {

namespace fs = std::filesystem;

std::string ParseSpeedFactor(const std::string& text, double& factor) {
  char* end = nullptr;
  // strtod must consume the whole text. An end pointer at the start means there was no number, and
  // a character left at the end means trailing text, so '2x' is refused. Infinities and NaN are
  // caught by isfinite.
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < kMinSpeedFactor ||
      value > kMaxSpeedFactor) {
    return "takes a factor from 1 (the disks' real speed) to 1000000, not '" + text + "'";
  }
  // The factor is written only after every check has passed.
  factor = value;
  return {};
}

std::string ReadSettingsFile(const fs::path& path, settings::TSettingsImage& image) {
  const std::string name = path.string();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // The status is taken once and reused for each test; a failed status call leaves it as not
  // found.
  if (!fs::exists(status)) return "cannot open the settings file " + name + ": no such file";
  if (fs::is_directory(status)) return name + " is not a settings file (it is a folder)";
  // A pipe or a device would block the start or never end.
  if (!fs::is_regular_file(status)) return name + " is not a settings file (it is not a regular file)";
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return "cannot read the settings file " + name + ": " + ec.message();
  if (size == 0) return name + " is not a settings file (it is empty)";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open the settings file " + name;
  // Clearing first means a file shorter than the image leaves the rest zero. A longer file is read
  // only up to the image size, so reaching end-of-file is not an error; only bad() is.
  image.Clear();
  const auto bytes = image.Bytes();
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return "cannot read the settings file " + name;
  return {};
}

std::string CheckSimDir(const fs::path& simDir, std::size_t disks) {
  const std::string name = simDir.string();
  std::error_code ec;
  // A path that exists but is not a directory is refused. A symlink that leads to a directory
  // passes, because is_directory follows it.
  if (fs::exists(fs::symlink_status(simDir, ec)) && !fs::is_directory(simDir, ec)) return name + " is not a folder";
  fs::create_directories(simDir, ec);
  if (ec) return name + " cannot be made: " + ec.message();
  // The disks are stored at the end of the run; a folder that takes no file
  // would lose them all.
  std::random_device random;
  // The random suffix keeps the probe name from matching a file already there.
  const fs::path probe = simDir / (".write-test-" + std::to_string(random()));
  bool writable = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    // Writing and flushing one byte shows that the folder really accepts data. The stream closes
    // at the end of the block, before the probe is removed.
    writable = out && out.write("x", 1) && out.flush();
  }
  fs::remove(probe, ec);
  if (!writable) return name + " cannot be written";
  // Each disk's stored folder must already be a folder, or not exist yet.
  for (std::size_t i = 0; i < disks; ++i) {
    const fs::path folder = platform::sim::StoredDiskFolder(simDir, i);
    if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec)) {
      return folder.string() + " is not a folder";
    }
  }
  return {};
}

}  // namespace viduza::cli
