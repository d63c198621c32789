// viduza-cli sim export --sim-dir DIR --disk N --unit U OUT.img: writes the
// logical sectors of unit U of stored disk N of a simulation folder, as the
// disk presents the unit when it is powered on, to an image file. The stored
// disk is not changed.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/sim_subcommands.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/unit_export.h"

namespace viduza::cli {
namespace {

constexpr const char* kUsage = "usage: viduza-cli sim export --sim-dir DIR --disk N --unit U OUT.img\n";

int Export(const std::vector<std::string>& args) {
  std::string simDir, out;
  unsigned long long disk = 0, unit = 0;
  bool haveDisk = false, haveUnit = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--sim-dir" && hasValue) {
      simDir = args[++i];
    } else if (a == "--disk" && hasValue) {
      if (!ParseUnsigned(args[++i], disk)) {
        std::fprintf(stderr, "viduza-cli sim export: --disk takes a number, not '%s'\n", args[i].c_str());
        return 2;
      }
      haveDisk = true;
    } else if (a == "--unit" && hasValue) {
      if (!ParseUnsigned(args[++i], unit) || unit > 255) {
        std::fprintf(stderr, "viduza-cli sim export: --unit takes a unit number, not '%s'\n", args[i].c_str());
        return 2;
      }
      haveUnit = true;
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      std::fprintf(stderr, "viduza-cli sim export: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (simDir.empty() || !haveDisk || !haveUnit || out.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::filesystem::path folder = platform::sim::StoredDiskFolder(simDir, static_cast<std::size_t>(disk));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "viduza-cli sim export: %s holds no disk %llu (no folder %s)\n", simDir.c_str(), disk,
                 folder.string().c_str());
    return 1;
  }
  std::string error;
  const std::unique_ptr<platform::sim::SimDisk> stored = platform::sim::SimDisk::Load(folder, &error);
  if (!stored) {
    std::fprintf(stderr, "viduza-cli sim export: cannot load disk %llu: %s\n", disk, error.c_str());
    return 1;
  }
  if (!platform::sim::ExportUnitImage(*stored, static_cast<std::uint8_t>(unit), out, error)) {
    std::fprintf(stderr, "viduza-cli sim export: disk %llu: %s\n", disk, error.c_str());
    return 1;
  }
  return 0;
}

const SimSubcommandRegistration kExport("export",
                                        {"export --sim-dir DIR --disk N --unit U OUT.img",
                                         "write a unit of a stored disk, as it comes up, to an image file", Export});

}  // namespace
}  // namespace viduza::cli
