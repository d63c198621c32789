#pragma once
// TFAT: builds the system area of one zone (master boot record, hidden
// sectors, FAT12/16/32 boot record, FATs, root directory with the volume
// label) as an image whose sectors go to the start of the zone. The data area
// is not part of the image.

#include <cstdint>
#include <optional>
#include <string>

#include "fat/fat_layout.h"
#include "fat/sector_sink.h"

namespace viduza::fat {

class TFAT {
 public:
  // `totalSectors`: the volume size given by the caller; the volume proper is
  // smaller by twice the hidden sectors (the builder's master boot record
  // writer takes them off in each of its two passes). `zoneSectors` is kept
  // for the caller. `label`: up to 11 characters, none or empty = no label.
  TFAT(std::uint32_t totalSectors, std::uint32_t zoneSectors, std::string fileName,
       std::uint8_t bootMode, std::optional<std::string> label = std::nullopt);

  // Writes the image to the file. Returns 0 when the file cannot be written
  // or the size holds no valid volume, non-zero otherwise.
  int BuildImage();
  // The same image into any sink.
  int BuildImage(ISectorSink& sink);

  FatType fatType() const { return fatType_; }
  std::uint8_t bootMode() const { return bootMode_; }
  std::uint32_t zoneSectors() const { return zoneSectors_; }
  const std::string& fileName() const { return fileName_; }
  // The final layout, empty when the size is too small for a volume.
  const std::optional<FatPass>& layout() const { return layout_; }

 private:
  FatType fatType_;
  std::uint8_t bootMode_;
  std::uint32_t totalSectors_;
  std::uint32_t zoneSectors_;
  std::string fileName_;
  std::string label_;
  std::optional<FatPass> layout_;
};

// Sectors of the image BuildImage makes for a volume of `volumeSectors` in
// the not-bootable mode without a label, plus one; 0 for a size that holds no
// volume. Computed, not built: it costs the same for every size.
std::uint32_t FatSystemSectors(std::uint32_t volumeSectors);

}  // namespace viduza::fat
