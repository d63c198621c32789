// viduza-cli sim bad-blocks --sim-dir DIR --disk N: the blocks that the flash
// of stored disk N of a simulation folder has marked bad from the factory,
// and those that have grown bad since, so that a listing of the disk can be
// held against the truth. The stored disk is not changed.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_parse.h"
#include "cli/sim_subcommands.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/unit_export.h"

namespace viduza::cli {
namespace {

void PrintBlocks(const char* heading, const std::vector<platform::sim::SimBlockRef>& blocks) {
  std::printf("%s: %zu\n", heading, blocks.size());
  for (const platform::sim::SimBlockRef& block : blocks) {
    std::printf("Chip:%u  Block:%u\n", unsigned{block.chip}, block.block);
  }
}

int BadBlocks(const std::vector<std::string>& args) {
  std::string simDir;
  unsigned long long disk = 0;
  CLI::App command{"Lists the factory-bad and grown-bad blocks of a stored disk.", "viduza-cli sim bad-blocks"};
  command.add_option("--sim-dir", simDir, "the simulation folder")->type_name("DIR")->required();
  AddNumber(command, "--disk", disk, 0, ~0ULL, "the stored disk's number")->required();
  if (const auto status = ParseArguments(command, args)) return *status;
  const std::filesystem::path folder = platform::sim::StoredDiskFolder(simDir, static_cast<std::size_t>(disk));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "viduza-cli sim bad-blocks: %s holds no disk %llu (no folder %s)\n", simDir.c_str(), disk,
                 folder.string().c_str());
    return 1;
  }
  std::string error;
  const std::unique_ptr<platform::sim::SimDisk> stored = platform::sim::SimDisk::Load(folder, &error);
  if (!stored) {
    std::fprintf(stderr, "viduza-cli sim bad-blocks: cannot load disk %llu: %s\n", disk, error.c_str());
    return 1;
  }
  std::printf("Disk %llu (%s)\n", disk, stored->Model().name.c_str());
  PrintBlocks("Factory bad blocks", stored->FactoryBadBlocks());
  PrintBlocks("Grown bad blocks", stored->GrownBadBlocks());
  return 0;
}

const SimSubcommandRegistration kBadBlocks("bad-blocks",
                                           {"bad-blocks --sim-dir DIR --disk N",
                                            "the factory-bad and grown-bad blocks of a stored disk", BadBlocks});

}  // namespace
}  // namespace viduza::cli
