// viduza-cli sim export --sim-dir DIR --disk N --unit U OUT.img: writes the
// logical sectors of unit U of stored disk N of a simulation folder, as the
// disk presents the unit when it is powered on, to an image file. The stored
// disk is not changed.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli_parse.h"
#include "cli/sim_subcommands.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/unit_export.h"

namespace viduza::cli {
namespace {

int Export(const std::vector<std::string>& args) {
  std::string simDir, out;
  unsigned long long disk = 0;
  unsigned unit = 0;
  CLI::App command{"Writes a unit of a stored disk, as it comes up, to an image file.", "viduza-cli sim export"};
  command.add_option("--sim-dir", simDir, "the simulation folder")->required();
  AddNumber(command, "--disk", disk, 0, ~0ULL, "the stored disk's number")->required();
  AddNumber(command, "--unit", unit, 0, 255, "the unit's number")->type_name("U")->required();
  command.add_option("OUT.img", out, "the image file")->required();
  if (const auto status = ParseArguments(command, args)) return *status;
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
