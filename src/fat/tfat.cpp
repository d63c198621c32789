/*
 * TFAT plans the layout once, in its constructor. BuildImage then writes that layout either to a
 * caller's sink or to its own file. The label is cut to 11 characters before use.
 */
#include "fat/tfat.h"

#include <filesystem>
#include <system_error>

#include "fat/fat_image_writer.h"

namespace viduza::fat {

TFAT::TFAT(std::uint32_t totalSectors, std::uint32_t zoneSectors, std::string fileName,
           std::uint8_t bootMode, std::optional<std::string> label)
    : fatType_(ChooseFatType(totalSectors, bootMode)),
      bootMode_(bootMode),
      totalSectors_(totalSectors),
      zoneSectors_(zoneSectors),
      fileName_(std::move(fileName)),
      label_(label ? label->substr(0, 11) : std::string()),
      layout_(PlanFatImage(totalSectors, bootMode)) {}

int TFAT::BuildImage(ISectorSink& sink) {
  // An empty layout means the size holds no volume.
  if (!layout_) return 0;
  return WriteFatImage(*layout_, label_, sink) ? 1 : 0;
}

int TFAT::BuildImage() {
  if (!layout_) return 0;
  FileSectorSink sink(fileName_);
  if (!sink.IsOpen()) return 0;
  if (BuildImage(sink) == 0) {
    // Never leave a partial image behind for the caller to write to a disk.
    std::error_code ec;
    // The error code is ignored; 0 is returned either way.
    std::filesystem::remove(fileName_, ec);
    return 0;
  }
  return 1;
}

std::uint32_t FatSystemSectors(std::uint32_t volumeSectors) {
  const auto layout = PlanFatImage(volumeSectors, kBootNotBootable);
  if (!layout) return 0;
  // Planned, not written: the returned count is one more than the sectors the image holds.
  return static_cast<std::uint32_t>(layout->ImageSectors() + 1);
}

}  // namespace viduza::fat
