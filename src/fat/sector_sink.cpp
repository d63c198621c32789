/*
 * Two image sinks share the same rule: unwritten sectors read as zero. MemorySectorSink grows a
 * byte vector. FileSectorSink seeks to each sector's offset in a truncated file and sets the final
 * length with resize_file.
 */
#include "fat/sector_sink.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace viduza::fat {

bool MemorySectorSink::WriteSector(std::uint64_t index, SectorView data) {
  const std::size_t offset = static_cast<std::size_t>(index) * kSectorSize;
  // Growing zero-fills any gap, so sectors may arrive in any order.
  if (bytes_.size() < offset + kSectorSize) bytes_.resize(offset + kSectorSize, 0);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool MemorySectorSink::Finish(std::uint64_t sectorCount) {
  // Cuts or extends the vector to exactly sectorCount sectors.
  bytes_.resize(static_cast<std::size_t>(sectorCount) * kSectorSize, 0);
  return true;
}

FileSectorSink::FileSectorSink(std::string path)
    : path_(std::move(path)), file_(path_, std::ios::binary | std::ios::out | std::ios::trunc) {}

bool FileSectorSink::WriteSector(std::uint64_t index, SectorView data) {
  if (!file_.is_open()) return false;
  // Seeking past the end leaves a gap that reads back as zeros.
  file_.seekp(static_cast<std::streamoff>(index * kSectorSize));
  file_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(file_);
}

bool FileSectorSink::Finish(std::uint64_t sectorCount) {
  if (!file_.is_open()) return false;
  file_.close();
  // Close failures are checked because buffered data is written out there.
  if (file_.fail()) return false;
  std::error_code ec;
  // Extends the file over trailing skipped sectors, which were never written.
  std::filesystem::resize_file(path_, sectorCount * kSectorSize, ec);
  return !ec;
}

}  // namespace viduza::fat
