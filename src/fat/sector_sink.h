#pragma once
// Where a built image goes: sectors are handed over in increasing order and
// every sector not handed over reads as zero.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "fat/fat_layout.h"

namespace viduza::fat {

using SectorView = std::span<const std::uint8_t, kSectorSize>;

class ISectorSink {
 public:
  virtual ~ISectorSink() = default;
  virtual bool WriteSector(std::uint64_t index, SectorView data) = 0;
  // The image ends after `sectorCount` sectors.
  virtual bool Finish(std::uint64_t sectorCount) = 0;
};

// Keeps the image in memory.
class MemorySectorSink final : public ISectorSink {
 public:
  bool WriteSector(std::uint64_t index, SectorView data) override;
  bool Finish(std::uint64_t sectorCount) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes the image to a file, created or truncated. Runs of zero sectors are
// skipped over rather than written, so they cost nothing on file systems
// with sparse files.
class FileSectorSink final : public ISectorSink {
 public:
  explicit FileSectorSink(std::string path);
  bool IsOpen() const { return file_.is_open(); }
  bool WriteSector(std::uint64_t index, SectorView data) override;
  bool Finish(std::uint64_t sectorCount) override;

 private:
  std::string path_;
  std::ofstream file_;
};

}  // namespace viduza::fat
