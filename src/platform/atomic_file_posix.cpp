#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"

namespace viduza::platform {

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// A name for the new file that no other writer of this process or another
// one picks at the same time.
std::filesystem::path TempNameFor(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + target.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

// Best effort: makes the rename itself durable. Some file systems refuse to
// flush a folder; the file's contents are already safe at that point.
void SyncFolder(const std::filesystem::path& folder) {
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  const int dfd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  if (::fsync(dfd) != 0) {
    // Nothing more to do: see above.
  }
  ::close(dfd);
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Fail(const std::string& what, int err) {
  error_ = what + ": " + ErrnoText(err);
  Abandon();
  return false;
}

bool AtomicFileWriter::Begin(const std::filesystem::path& target) {
  Abandon();
  error_.clear();
  target_ = target;
  std::error_code ec;
  if (std::filesystem::is_symlink(target_, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(target_, ec);
    if (!ec) target_ = resolved;
  }

  struct stat old {};
  const bool hadOld = ::stat(target_.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) {
    error_ = "cannot replace '" + target_.string() + "': it is a folder";
    return false;
  }
  // A device, a pipe or a socket is no file to be replaced by one.
  if (hadOld && !S_ISREG(old.st_mode)) {
    error_ = "cannot replace '" + target_.string() + "': it is not a regular file";
    return false;
  }
  const mode_t mode = hadOld ? static_cast<mode_t>(old.st_mode & 07777) : static_cast<mode_t>(0666);

  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp_ = TempNameFor(target_, attempt);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) break;
    if (errno != EEXIST) {
      const int err = errno;
      temp_.clear();
      return Fail("cannot create a file in '" + target_.parent_path().string() + "'", err);
    }
  }
  if (fd_ < 0) {
    temp_.clear();
    return Fail("cannot create a file in '" + target_.parent_path().string() + "'", EEXIST);
  }
  if (hadOld) {
    // The umask may have narrowed the mode; the replaced file keeps its own.
    // Both are best effort: a file that keeps the writer's defaults is still
    // a complete settings file.
    if (::fchmod(fd_, mode) != 0) {
    }
    if (::geteuid() == 0 && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    }
  }
  return true;
}

bool AtomicFileWriter::Write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "no file is being written";
    return false;
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return Fail("cannot write '" + temp_.string() + "'", err);
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "no file is being written";
    return false;
  }
  if (::fsync(fd_) != 0) {
    const int err = errno;
    return Fail("cannot flush '" + temp_.string() + "' to the disk", err);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    return Fail("cannot close '" + temp_.string() + "'", err);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    return Fail("cannot replace '" + target_.string() + "'", err);
  }
  temp_.clear();
  SyncFolder(target_.parent_path());
  return true;
}

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace viduza::platform
