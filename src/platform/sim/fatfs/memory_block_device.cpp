/*
 * Keeps a unit's bytes in 64 KiB pieces that are allocated only when first written, so reading a
 * range never written returns zeros and costs no memory. Sector reads and writes check the failure
 * switches, then the range, and then copy through CopyOut or CopyIn under the mutex. The call
 * counters rise before any check, so refused calls are counted too. LoadImage and SaveImage move
 * an image file in and out while skipping holes and all-zero pieces, and ToFatError maps the
 * unit's status to the driver's error codes.
 */
#include "platform/sim/fatfs/memory_block_device.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace viduza::platform::sim::fatfs {

// Range faults and medium faults both become IoError; the return after the switch covers a status
// outside the listed enumerators.
FatError ToFatError(BlockStatus status) {
  switch (status) {
    case BlockStatus::Ok: return FatError::Ok;
    case BlockStatus::DeviceGone: return FatError::DeviceGone;
    case BlockStatus::NotReady: return FatError::NotReady;
    case BlockStatus::WriteProtected: return FatError::WriteProtected;
    case BlockStatus::ReadProtected: return FatError::AccessDenied;
    case BlockStatus::MediumError: return FatError::IoError;
    case BlockStatus::OutOfRange: return FatError::IoError;
  }
  return FatError::IoError;
}

// The piece count rounds up: a unit of 64 KiB plus one sector needs two pieces, the second only
// partly used. Every piece starts null, so nothing is allocated here.
MemoryBlockDevice::MemoryBlockDevice(std::uint64_t sectors)
    : sectors_(sectors), chunks_(static_cast<std::size_t>((sectors * kSectorBytes + kChunkBytes - 1) / kChunkBytes)) {}

// The last sector's tail stays zero because CopyIn writes only image.size() bytes into a freshly
// zeroed piece.
MemoryBlockDevice::MemoryBlockDevice(const std::vector<std::uint8_t>& image)
    : MemoryBlockDevice((image.size() + kSectorBytes - 1) / kSectorBytes) {
  CopyIn(0, image);
}

// Returns null when the file cannot be opened or stat'ed, or when any read comes back short. The
// unit's size is the file size rounded up to whole sectors.
std::shared_ptr<MemoryBlockDevice> MemoryBlockDevice::LoadImage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto device = std::make_shared<MemoryBlockDevice>((size + kSectorBytes - 1) / kSectorBytes);
  std::vector<std::uint8_t> piece(kChunkBytes);
  bool ok = true;
  std::uint64_t pos = 0;
  // Only the parts of a sparse file that hold data are read.
  while (ok && pos < size) {
    // SEEK_DATA finds the next byte holding data at or after pos. ENXIO means only a hole remains;
    // any other failure treats everything from pos onward as data.
    off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole to the end
    if (data < 0) data = static_cast<off_t>(pos);
    // The data run ends at the next hole; if that cannot be found, the run extends to the end of
    // the file.
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    for (auto at = static_cast<std::uint64_t>(data); ok && at < static_cast<std::uint64_t>(hole);) {
      // Whole pieces of the unit, so that a zero piece stays unallocated.
      const std::uint64_t begin = at / kChunkBytes * kChunkBytes;
      // The last piece is cut at the file's end, so pread asks only for bytes that exist, and a
      // short count fails the whole load.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size - begin));
      const ssize_t got = ::pread(fd, piece.data(), n, static_cast<off_t>(begin));
      if (got != static_cast<ssize_t>(n)) {
        ok = false;
        break;
      }
      // All-zero pieces are skipped, so they stay unallocated and still read back as zeros.
      if (std::any_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), [](std::uint8_t b) { return b != 0; })) {
        device->CopyIn(begin, std::span(piece).first(n));
      }
      // Stepping on from the piece's start keeps reads aligned: a run starting at byte 70000 reads
      // the piece at 65536, then continues at 131072.
      at = begin + n;
    }
    // The next search starts at the hole, skipping over it.
    pos = static_cast<std::uint64_t>(hole);
  }
  ::close(fd);
  return ok ? device : nullptr;
}

// Refuses empty buffers, partial sectors and any range running past the end. lba is tested first
// so that sectors_ - lba cannot wrap, and comparing count against that difference avoids
// overflowing lba + count.
BlockStatus MemoryBlockDevice::Check(std::uint64_t lba, std::size_t bytes) const {
  if (bytes == 0 || bytes % kSectorBytes != 0) return BlockStatus::OutOfRange;
  const std::uint64_t count = bytes / kSectorBytes;
  if (lba >= sectors_ || count > sectors_ - lba) return BlockStatus::OutOfRange;
  return BlockStatus::Ok;
}

// Splits the byte range at piece boundaries; a piece never allocated yields zeros. Callers bound
// the range beforehand, through Check or the unit's own size.
void MemoryBlockDevice::CopyOut(std::uint64_t offset, std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    const auto index = static_cast<std::size_t>(offset / kChunkBytes);
    const auto within = static_cast<std::size_t>(offset % kChunkBytes);
    const std::size_t n = std::min(kChunkBytes - within, out.size());
    if (chunks_[index]) {
      std::copy_n(chunks_[index]->begin() + static_cast<std::ptrdiff_t>(within), n, out.begin());
    } else {
      std::fill_n(out.begin(), n, std::uint8_t{0});
    }
    offset += n;
    out = out.subspan(n);
  }
}

// Allocates each touched piece on its first write; a write covering only part of a new piece
// leaves the rest zero.
void MemoryBlockDevice::CopyIn(std::uint64_t offset, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const auto index = static_cast<std::size_t>(offset / kChunkBytes);
    const auto within = static_cast<std::size_t>(offset % kChunkBytes);
    const std::size_t n = std::min(kChunkBytes - within, data.size());
    if (!chunks_[index]) chunks_[index] = std::make_unique<Chunk>();  // zeroed
    std::copy_n(data.begin(), n, chunks_[index]->begin() + static_cast<std::ptrdiff_t>(within));
    offset += n;
    data = data.subspan(n);
  }
}

// The failure switch and the range check both run before the lock. Only successful reads add to
// the sector count.
BlockStatus MemoryBlockDevice::ReadSectors(std::uint64_t lba, std::span<std::uint8_t> buffer) {
  readCalls_.fetch_add(1);
  if (const BlockStatus f = failAll_.load(); f != BlockStatus::Ok) return f;
  if (const BlockStatus c = Check(lba, buffer.size()); c != BlockStatus::Ok) return c;
  std::lock_guard lock(mutex_);
  CopyOut(lba * kSectorBytes, buffer);
  sectorsRead_.fetch_add(buffer.size() / kSectorBytes);
  return BlockStatus::Ok;
}

BlockStatus MemoryBlockDevice::WriteSectors(std::uint64_t lba, std::span<const std::uint8_t> data) {
  writeCalls_.fetch_add(1);
  if (const BlockStatus f = failAll_.load(); f != BlockStatus::Ok) return f;
  // FailAll is checked before protection, so a failed unit reports its failure status even while
  // write-protected.
  if (writeProtected_.load()) return BlockStatus::WriteProtected;
  if (const BlockStatus c = Check(lba, data.size()); c != BlockStatus::Ok) return c;
  std::lock_guard lock(mutex_);
  // The countdown runs under the lock, so concurrent writers draw from one budget. With goodWrites
  // 2, the first two calls that pass the checks succeed and every later one returns the stored
  // status. Calls refused earlier use none of the budget.
  if (failWritesArmed_) {
    if (goodWritesLeft_ == 0) return failWritesStatus_;
    --goodWritesLeft_;
  }
  CopyIn(lba * kSectorBytes, data);
  sectorsWritten_.fetch_add(data.size() / kSectorBytes);
  return BlockStatus::Ok;
}

// A status of Ok disarms the countdown, though goodWrites still resets the count left.
void MemoryBlockDevice::FailWritesAfter(std::uint64_t goodWrites, BlockStatus status) {
  std::lock_guard lock(mutex_);
  failWritesArmed_ = status != BlockStatus::Ok;
  goodWritesLeft_ = goodWrites;
  failWritesStatus_ = status;
}

// Allocates the whole unit's size at once, zero regions included.
std::vector<std::uint8_t> MemoryBlockDevice::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(sectors_ * kSectorBytes));
  CopyOut(0, out);
  return out;
}

// Only allocated pieces are written, each at its own offset. Seeking past the end leaves zero gaps
// that the file system may keep as holes.
bool MemoryBlockDevice::SaveImage(const std::string& path) const {
  std::lock_guard lock(mutex_);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::uint64_t total = sectors_ * kSectorBytes;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      if (!chunks_[i]) continue;
      const std::uint64_t offset = std::uint64_t{i} * kChunkBytes;
      // The last piece is cut to the unit's size, since the unit need not end on a piece boundary.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, total - offset));
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(reinterpret_cast<const char*>(chunks_[i]->data()), static_cast<std::streamsize>(n));
    }
    if (!out) return false;
  }
  // Runs after the stream has closed. It sets the file's length to the full unit, covering
  // trailing pieces that no write reached.
  std::error_code ec;
  std::filesystem::resize_file(path, sectors_ * kSectorBytes, ec);
  return !ec;
}

}  // namespace viduza::platform::sim::fatfs
