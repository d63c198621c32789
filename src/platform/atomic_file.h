#pragma once
// Replacing a file as a whole without ever leaving it half written: the new
// contents go into a fresh file in the same folder, which is flushed to the
// disk and then renamed over the old file. A crash or power cut at any moment
// leaves either the complete old file or the complete new one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace viduza::platform {

class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the new file beside target. When target exists its permission
  // bits (and, where allowed, its owner) are carried over; when target is a
  // symbolic link, the file it points to is the one replaced. A target that
  // exists and is not a regular file (a folder, a device, a pipe) is refused.
  bool Begin(const std::filesystem::path& target);

  // The new file's path while it is being written, for a writer that fills
  // it by its name (empty before Begin and after Commit or Abandon).
  const std::filesystem::path& NewFile() const { return temp_; }

  // Appends bytes to the new file.
  bool Write(std::span<const std::uint8_t> data);

  // Flushes the new file to the disk, renames it over the target and flushes
  // the folder entry. On failure the new file is removed and the target is
  // left as it was.
  bool Commit();

  // Drops the new file; the target stays untouched. Also done by the
  // destructor when Commit did not succeed.
  void Abandon();

  // The reason of the last failure ("" when none).
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what, int err);

  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::string error_;
};

}  // namespace viduza::platform
