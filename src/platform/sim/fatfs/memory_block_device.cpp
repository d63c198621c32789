#include "platform/sim/fatfs/memory_block_device.h"

#include <algorithm>

namespace viduza::platform::sim::fatfs {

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

MemoryBlockDevice::MemoryBlockDevice(std::uint64_t sectors)
    : bytes_(static_cast<std::size_t>(sectors * kSectorBytes)), sectors_(sectors) {}

MemoryBlockDevice::MemoryBlockDevice(std::vector<std::uint8_t> image) : bytes_(std::move(image)) {
  bytes_.resize((bytes_.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
  sectors_ = bytes_.size() / kSectorBytes;
}

BlockStatus MemoryBlockDevice::Check(std::uint64_t lba, std::size_t bytes) const {
  if (bytes == 0 || bytes % kSectorBytes != 0) return BlockStatus::OutOfRange;
  const std::uint64_t count = bytes / kSectorBytes;
  if (lba >= sectors_ || count > sectors_ - lba) return BlockStatus::OutOfRange;
  return BlockStatus::Ok;
}

BlockStatus MemoryBlockDevice::ReadSectors(std::uint64_t lba, std::span<std::uint8_t> buffer) {
  readCalls_.fetch_add(1);
  if (const BlockStatus f = failAll_.load(); f != BlockStatus::Ok) return f;
  if (const BlockStatus c = Check(lba, buffer.size()); c != BlockStatus::Ok) return c;
  std::lock_guard lock(mutex_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(lba * kSectorBytes), buffer.size(), buffer.begin());
  sectorsRead_.fetch_add(buffer.size() / kSectorBytes);
  return BlockStatus::Ok;
}

BlockStatus MemoryBlockDevice::WriteSectors(std::uint64_t lba, std::span<const std::uint8_t> data) {
  writeCalls_.fetch_add(1);
  if (const BlockStatus f = failAll_.load(); f != BlockStatus::Ok) return f;
  if (writeProtected_.load()) return BlockStatus::WriteProtected;
  if (const BlockStatus c = Check(lba, data.size()); c != BlockStatus::Ok) return c;
  std::lock_guard lock(mutex_);
  if (failWritesArmed_) {
    if (goodWritesLeft_ == 0) return failWritesStatus_;
    --goodWritesLeft_;
  }
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(lba * kSectorBytes));
  sectorsWritten_.fetch_add(data.size() / kSectorBytes);
  return BlockStatus::Ok;
}

void MemoryBlockDevice::FailWritesAfter(std::uint64_t goodWrites, BlockStatus status) {
  std::lock_guard lock(mutex_);
  failWritesArmed_ = status != BlockStatus::Ok;
  goodWritesLeft_ = goodWrites;
  failWritesStatus_ = status;
}

std::vector<std::uint8_t> MemoryBlockDevice::Snapshot() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace viduza::platform::sim::fatfs
