// fat-image and fat-sectors: the FAT volume builder from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_parse.h"
#include "cli/command_registry.h"
#include "fat/tfat.h"

namespace viduza::cli {
namespace {

// Returns the parser's status when parsing stops the run. Returns 1 when the builder's layout
// fails or the image is not written, and 0 once the image file is built.
int RunFatImage(const std::vector<std::string>& args) {
  std::uint32_t sectors = 0;
  unsigned bootMode = fat::kBootNotBootable;
  std::string label;
  std::string out;
  CLI::App command{"Writes the FAT system area image of a zone of N sectors.", "viduza-cli fat-image"};
  // The range 1..0xFFFFFFFF keeps the count inside the uint32_t and refuses a zone of zero sectors
  // before the builder sees it.
  AddNumber(command, "--sectors", sectors, 1, 0xFFFFFFFFULL, "the zone's sectors")->required();
  // Only 0, 1, 2 and 5 pass the check, and all of them fit the uint8_t the value is narrowed to
  // below.
  command.add_option("--boot-mode", bootMode, "0 not bootable, 1, 2 or 5")->check(CLI::IsMember({0U, 1U, 2U, 5U}));
  command.add_option("--label", label, "the volume label")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // An empty text from the validator accepts the label, so any label of up to 11
            // characters passes and 12 or more is refused with this text.
            return text.size() > 11 ? std::string("a volume label has at most 11 characters") : std::string();
          },
          "TEXT"));
  command.add_option("OUT", out, "the image file")->required();
  if (const auto status = ParseArguments(command, args)) return *status;

  fat::TFAT builder(sectors, sectors, out, static_cast<std::uint8_t>(bootMode), label);
  // A false layout() is reported as too few sectors, and BuildImage is then not called.
  if (!builder.layout()) {
    std::fprintf(stderr, "fat-image: %u sectors are too few for a FAT volume\n", sectors);
    return 1;
  }
  // A result of 0 from BuildImage is taken as the output file not being written.
  if (builder.BuildImage() == 0) {
    std::fprintf(stderr, "fat-image: cannot write '%s'\n", out.c_str());
    return 1;
  }
  return 0;
}

int RunFatSectors(const std::vector<std::string>& args) {
  std::uint32_t sectors = 0;
  CLI::App command{"Prints the sectors of the FAT system area image for a volume of N sectors, plus 1.",
               "viduza-cli fat-sectors"};
  // Unlike fat-image, 0 is accepted here, since the count is only handed to FatSystemSectors and
  // its result printed.
  AddNumber(command, "N", sectors, 0, 0xFFFFFFFFULL, "the volume's sectors")->required();
  if (const auto status = ParseArguments(command, args)) return *status;
  std::printf("%u\n", fat::FatSystemSectors(sectors));
  return 0;
}

const CommandRegistration kFatImage(
    "fat-image", {"fat-image --sectors N [--boot-mode 0|1|2|5] [--label TEXT] OUT",
                  "write the FAT system area image of a zone of N sectors", RunFatImage});
const CommandRegistration kFatSectors(
    "fat-sectors", {"fat-sectors N", "print the sectors of that image for a volume of N sectors, plus 1",
                    RunFatSectors});

}  // namespace
}  // namespace viduza::cli
