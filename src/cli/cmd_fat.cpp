// fat-image and fat-sectors: the FAT volume builder from the command line.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_registry.h"
#include "fat/tfat.h"
#include "fat/volume_label.h"

namespace viduza::cli {
namespace {

int RunFatImage(const std::vector<std::string>& args) {
  unsigned long long sectors = 0;
  bool haveSectors = false;
  unsigned long long bootMode = fat::kBootNotBootable;
  std::string label;
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--sectors" && hasValue) {
      if (!ParseUnsigned(args[++i], sectors) || sectors == 0 || sectors > 0xFFFFFFFFULL) {
        std::fprintf(stderr, "fat-image: --sectors takes a number from 1 to 4294967295, not '%s'\n",
                     args[i].c_str());
        return 2;
      }
      haveSectors = true;
    } else if (a == "--boot-mode" && hasValue) {
      if (!ParseUnsigned(args[++i], bootMode) ||
          (bootMode != 0 && bootMode != 1 && bootMode != 2 && bootMode != 5)) {
        std::fprintf(stderr, "fat-image: --boot-mode takes 0, 1, 2 or 5, not '%s'\n", args[i].c_str());
        return 2;
      }
    } else if (a == "--label" && hasValue) {
      const std::optional<std::string> fatLabel = fat::FatVolumeLabel(args[++i]);
      if (!fatLabel) {
        std::fprintf(stderr, "fat-image: '%s' is not a FAT volume label: %s\n", args[i].c_str(),
                     std::string(fat::kFatVolumeLabelRule).c_str());
        return 2;
      }
      label = *fatLabel;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "fat-image: unknown or incomplete option '%s'\n", a.c_str());
      return 2;
    } else if (out.empty()) {
      out = a;
    } else {
      std::fprintf(stderr, "fat-image: more than one output file given\n");
      return 2;
    }
  }
  if (!haveSectors || out.empty()) {
    std::fprintf(stderr, "usage: viduza-cli fat-image --sectors N [--boot-mode 0|1|2|5] [--label TEXT] OUT\n");
    return 2;
  }
  fat::TFAT builder(static_cast<std::uint32_t>(sectors), static_cast<std::uint32_t>(sectors), out,
                    static_cast<std::uint8_t>(bootMode), label);
  if (!builder.layout()) {
    std::fprintf(stderr, "fat-image: %llu sectors are too few for a FAT volume\n", sectors);
    return 1;
  }
  if (builder.BuildImage() == 0) {
    std::fprintf(stderr, "fat-image: cannot write '%s'\n", out.c_str());
    return 1;
  }
  return 0;
}

int RunFatSectors(const std::vector<std::string>& args) {
  unsigned long long sectors = 0;
  if (args.size() != 1 || !ParseUnsigned(args[0], sectors) || sectors > 0xFFFFFFFFULL) {
    std::fprintf(stderr, "usage: viduza-cli fat-sectors N   (N: volume sectors, 0 to 4294967295)\n");
    return 2;
  }
  std::printf("%u\n", fat::FatSystemSectors(static_cast<std::uint32_t>(sectors)));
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
