#pragma once
// Independent readers of what a produced disk holds: fsck.fat and mtools
// for the FAT volume of a zone image, xorriso to make ISO images.

#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e/e2e_station.h"
#include "shared/run_command.h"

namespace viduza::e2e {

using viduza::testing::CommandRun;
using viduza::testing::RunCommand;

// The FAT volume of a zone image, as the readers see it.
struct FatZone {
  // Empty when fsck.fat -n had nothing to say but its summary, and mtools
  // listed and copied the files; otherwise what went wrong.
  std::string problem;
  std::uint32_t partitionStart = 0;  // the MBR's first partition; 0 for a volume at sector 0
  std::uint32_t partitionSectors = 0;
  std::uint8_t media = 0;            // the boot record's media byte
  std::string label;                 // as mlabel shows it, blanks cut
  FolderFiles files;                 // every file, as mcopy copies it out
};
FatZone ReadFatZone(const std::filesystem::path& zoneImage, const std::filesystem::path& scratch);

// An ISO 9660 image of `folder` made by xorriso; empty on success, else
// xorriso's complaint.
std::string MakeIso(const std::filesystem::path& folder, const std::filesystem::path& iso);

}  // namespace viduza::e2e
