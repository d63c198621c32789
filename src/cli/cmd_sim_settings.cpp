// viduza-cli sim make-settings OUT: writes the built-in default settings file
// of the simulated disks (flash types of the catalogue's parts, sealed ROM
// code images of the simulated controller).
// viduza-cli sim models: lists the catalogue of simulated disk models.

#include <cstdio>
#include <filesystem>

#include "cli/cli_parse.h"
#include "cli/sim_subcommands.h"
#include "platform/atomic_file.h"
#include "platform/sim/disk/sim_disk_model.h"
#include "platform/sim/disk/sim_settings.h"

namespace viduza::cli {
namespace {

int MakeSettings(const std::vector<std::string>& args) {
  std::string out;
  CLI::App command{"Writes the default settings of the simulated disks.", "viduza-cli sim make-settings"};
  command.add_option("OUT", out, "the settings file")->required();
  if (const auto status = ParseArguments(command, args)) return *status;
  const settings::TSettingsImage image = platform::sim::BuildSimSettingsImage();
  platform::AtomicFileWriter writer;
  if (!writer.Begin(out) || !writer.Write(image.Bytes()) || !writer.Commit()) {
    std::fprintf(stderr, "viduza-cli sim make-settings: %s\n", writer.Error().c_str());
    return 1;
  }
  return 0;
}

int Models(const std::vector<std::string>& args) {
  CLI::App command{"Lists the simulated disk models.", "viduza-cli sim models"};
  if (const auto status = ParseArguments(command, args)) return *status;
  for (const platform::sim::SimDiskModel& m : platform::sim::SimDiskCatalogue()) {
    std::printf("%-24s %6llu MB  id 0x%08X  %s\n", m.name.c_str(),
                static_cast<unsigned long long>(m.RawBytes() >> 20), m.FlashId(), m.description.c_str());
  }
  return 0;
}

const SimSubcommandRegistration kMakeSettings("make-settings",
                                              {"make-settings OUT", "write the default settings of the simulated disks",
                                               MakeSettings});
const SimSubcommandRegistration kModels("models", {"models", "list the simulated disk models", Models});

}  // namespace
}  // namespace viduza::cli
