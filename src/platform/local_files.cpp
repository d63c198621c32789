/*
 * Implements the host file API on the machine's own file system. Every operation first calls
 * Resolve, refuses with kErrorPathNotFound a path that names no local file, then makes POSIX calls
 * and maps errno to HostError codes. OpenFile hands out LocalFile objects, which own a descriptor
 * and check the requested read or write access on each call. CopyThroughFiles works between any
 * two IHostFiles, and CopyFileContents uses it with this object on both sides.
 */
#include "platform/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/host_path.h"

namespace viduza::platform {
namespace {

namespace fs = std::filesystem;

// parentMissing lets ENOENT tell a missing folder on the way (kErrorPathNotFound) from a missing
// last element (kErrorFileNotFound). Any code without a mapping becomes kErrorGenFailure.
HostError FromErrno(int error, bool parentMissing = false) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return parentMissing ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC: return kErrorDiskFull;
    case EROFS: return kErrorWriteProtect;
    case ENAMETOOLONG:
    case EINVAL: return kErrorInvalidName;
    case EBUSY: return kErrorSharingViolation;
    case EIO: return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
}

HostError FromErrorCode(const std::error_code& ec, const fs::path& path) {
  if (!ec) return kErrorSuccess;
  std::error_code ignored;
  // The parent is checked only for ENOENT; when it is not an existing directory, the missing path
  // is reported.
  const bool parentMissing = ec.value() == ENOENT && path.has_parent_path() &&
                             !fs::is_directory(path.parent_path(), ignored);
  return FromErrno(ec.value(), parentMissing);
}

std::uint32_t AttributesOf(const fs::path& path, const struct stat& st) {
  // Directories, regular files and everything else (devices, pipes, sockets) each get one
  // attribute. Read-only means the owner's write bit is clear, whoever is asking.
  std::uint32_t attributes = S_ISDIR(st.st_mode)   ? kAttributeDirectory
                            : S_ISREG(st.st_mode) ? kAttributeArchive
                                                  : kAttributeDevice;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  (void)path;
  return attributes;
}

class LocalFile final : public IHostFile {
 public:
  // Owns fd: the destructor closes it and, with deleteOnClose, unlinks the path the file was
  // opened by.
  LocalFile(int fd, fs::path path, std::uint32_t access, bool deleteOnClose)
      : fd_(fd), path_(std::move(path)), access_(access), deleteOnClose_(deleteOnClose) {}
  ~LocalFile() override {
    ::close(fd_);
    if (deleteOnClose_) ::unlink(path_.c_str());
  }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  HostError Read(std::span<std::uint8_t> data, std::uint32_t& bytesRead) override {
    bytesRead = 0;
    if ((access_ & kGenericRead) == 0) return kErrorAccessDenied;
    // read may return less than asked, so this loops; it stops early only at end of file, so a
    // bytesRead below data.size() means the end was reached.
    while (bytesRead < data.size()) {
      const ssize_t n = ::read(fd_, data.data() + bytesRead, data.size() - bytesRead);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FromErrno(errno);
      }
      if (n == 0) break;
      bytesRead += static_cast<std::uint32_t>(n);
    }
    return kErrorSuccess;
  }

  HostError Write(std::span<const std::uint8_t> data, std::uint32_t& bytesWritten) override {
    bytesWritten = 0;
    if ((access_ & kGenericWrite) == 0) return kErrorAccessDenied;
    // A partial write continues where it stopped; on an error, bytesWritten tells how much got
    // through.
    while (bytesWritten < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + bytesWritten, data.size() - bytesWritten);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FromErrno(errno);
      }
      bytesWritten += static_cast<std::uint32_t>(n);
    }
    return kErrorSuccess;
  }

  HostError Seek(std::uint64_t position) override {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return FromErrno(errno);
    return kErrorSuccess;
  }

  HostError GetSize(std::uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return kErrorSuccess;
  }

  // Writes go straight to the descriptor, so flushing means forcing the data to the device with
  // fsync.
  HostError Flush() override { return ::fsync(fd_) == 0 ? kErrorSuccess : FromErrno(errno); }

 private:
  int fd_;
  fs::path path_;
  std::uint32_t access_;
  bool deleteOnClose_;
};

}  // namespace

LocalFiles::LocalFiles(std::function<std::string()> currentDirectory)
    : currentDirectory_(std::move(currentDirectory)) {}

fs::path LocalFiles::Resolve(std::string_view path) const {
  const auto parsed = ParseHostPath(path);
  // A parse failure or a drive letter yields an empty path. Without a current-directory callback,
  // relative paths start from the process's working directory.
  if (!parsed || parsed->drive != 0) return {};
  fs::path out = parsed->rooted ? fs::path("/") : fs::path(currentDirectory_ ? currentDirectory_() : ".");
  for (const std::string& element : parsed->elements) out /= element;
  // lexically_normal folds . and .. without touching the disk, so ..\x taken from /home/u becomes
  // /home/x.
  return out.lexically_normal();
}

HostError LocalFiles::OpenFile(std::string_view path, const FileOpenOptions& options,
                               std::unique_ptr<IHostFile>& file) {
  file.reset();
  const fs::path local = Resolve(path);
  if (local.empty()) return kErrorPathNotFound;
  const bool read = (options.access & kGenericRead) != 0;
  const bool write = (options.access & kGenericWrite) != 0;
  int flags = O_CLOEXEC;
  // Asking for neither read nor write still opens the file read-only, and access_ then refuses
  // both Read and Write.
  flags |= (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  switch (options.disposition) {
    case CreationDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case CreationDisposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case CreationDisposition::OpenExisting: break;
    case CreationDisposition::OpenAlways: flags |= O_CREAT; break;
    case CreationDisposition::TruncateExisting: flags |= O_TRUNC; break;
    default: return kErrorInvalidParameter;
  }
  // Truncating an existing file needs write access.
  if (options.disposition == CreationDisposition::TruncateExisting && !write) return kErrorAccessDenied;
  struct stat st {};
  // Directories are refused before open, since a read-only open of one would succeed.
  if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  const mode_t mode = (options.attributes & kAttributeReadOnly) != 0 ? 0444 : 0644;
  // Opened without waiting, so that a pipe or a device is refused at once
  // instead of blocking until a writer or a medium comes.
  const int fd = ::open(local.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) {
    const int error = errno;
    std::error_code ignored;
    if (error == ENXIO) return kErrorAccessDenied;  // a pipe nobody reads
    // ENOENT with a missing parent becomes kErrorPathNotFound; for example, opening a\b.txt when a
    // does not exist.
    return FromErrno(error, error == ENOENT && !fs::is_directory(local.parent_path(), ignored));
  }
  // Anything that opened but is not a regular file, such as a device or a FIFO with a reader, is
  // closed and refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Blocking mode was restored just above, so later reads and writes wait as usual.
  file = std::make_unique<LocalFile>(fd, local, options.access, (options.flags & kFlagDeleteOnClose) != 0);
  return kErrorSuccess;
}

HostError LocalFiles::MakeDirectory(std::string_view path) {
  const fs::path local = Resolve(path);
  if (local.empty()) return kErrorPathNotFound;
  if (::mkdir(local.c_str(), 0755) != 0) {
    const int error = errno;
    // Any existing entry, file or folder, gives kErrorAlreadyExists. ENOENT here is reported as a
    // missing path.
    if (error == EEXIST) return kErrorAlreadyExists;
    return FromErrno(error, error == ENOENT);
  }
  return kErrorSuccess;
}

HostError LocalFiles::RemoveEmptyDirectory(std::string_view path) {
  const fs::path local = Resolve(path);
  if (local.empty()) return kErrorPathNotFound;
  if (::rmdir(local.c_str()) != 0) {
    const int error = errno;
    // rmdir on a file reports ENOTDIR, which here means the name is not a directory rather than a
    // missing path.
    if (error == ENOTDIR) return kErrorDirectory;
    return FromErrno(error);
  }
  return kErrorSuccess;
}

HostError LocalFiles::RemoveFile(std::string_view path) {
  const fs::path local = Resolve(path);
  if (local.empty()) return kErrorPathNotFound;
  struct stat st {};
  // Checked first so that a directory is always refused with kErrorAccessDenied, whatever unlink
  // would return.
  if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (::unlink(local.c_str()) != 0) {
    std::error_code ec(errno, std::generic_category());
    return FromErrorCode(ec, local);
  }
  return kErrorSuccess;
}

HostError LocalFiles::RenamePath(std::string_view from, std::string_view to) {
  const fs::path a = Resolve(from);
  const fs::path b = Resolve(to);
  if (a.empty() || b.empty()) return kErrorPathNotFound;
  struct stat st {};
  if (::stat(a.c_str(), &st) != 0) return FromErrorCode(std::error_code(errno, std::generic_category()), a);
  // An existing destination is refused rather than replaced, as rename alone would do.
  if (::stat(b.c_str(), &st) == 0) return kErrorAlreadyExists;
  if (::rename(a.c_str(), b.c_str()) != 0) {
    // The error is judged against the destination, so a missing destination folder reports
    // kErrorPathNotFound.
    return FromErrorCode(std::error_code(errno, std::generic_category()), b);
  }
  return kErrorSuccess;
}

HostError LocalFiles::CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) {
  return CopyThroughFiles(*this, from, *this, to, failIfExists);
}

HostError LocalFiles::QueryAttributes(std::string_view path, std::uint32_t& attributes) {
  const fs::path local = Resolve(path);
  if (local.empty()) return kErrorPathNotFound;
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) {
    return FromErrorCode(std::error_code(errno, std::generic_category()), local);
  }
  attributes = AttributesOf(local, st);
  return kErrorSuccess;
}

HostError LocalFiles::FindFiles(std::string_view pattern, std::vector<FindData>& entries) {
  entries.clear();
  const fs::path local = Resolve(pattern);
  // The last element is the wildcard mask and the rest is the folder searched; a pattern ending in
  // a slash has no filename and fails.
  if (local.empty() || !local.has_filename()) return kErrorPathNotFound;
  const fs::path folder = local.parent_path();
  const std::string mask = local.filename().string();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return kErrorPathNotFound;
  std::vector<FindData> found;
  for (const std::string dots : {".", ".."}) {
    // . and .. are listed as directories only below the root and only when the mask matches them;
    // mask * gives both.
    if (folder != folder.root_path() && MatchWildcard(mask, dots)) {
      found.push_back(FindData{dots, {}, kAttributeDirectory, 0});
    }
  }
  std::vector<FindData> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!MatchWildcard(mask, name)) continue;
    struct stat linkStat {};
    // lstat shows whether the entry is a link; an entry that vanished after listing is skipped.
    if (::lstat(it->path().c_str(), &linkStat) != 0) continue;
    const bool link = S_ISLNK(linkStat.st_mode);
    FindData data;
    data.name = name;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) {
      if (!link) continue;
      data.attributes = kAttributeReparsePoint;  // dangling, or a loop of links
    } else {
      data.attributes = AttributesOf(it->path(), st);
      // A link to a directory is also marked as a reparse point, while a link to a file looks like
      // the file.
      if (link && S_ISDIR(st.st_mode)) data.attributes |= kAttributeReparsePoint;
      data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    }
    names.push_back(std::move(data));
  }
  // An error during listing discards everything gathered so far.
  if (ec) return kErrorPathNotFound;
  // Sorted by the ASCII upper-cased name, with ties broken by the exact name, so A.txt and a.txt
  // keep a fixed order. The dot entries stay in front.
  std::sort(names.begin(), names.end(), [](const FindData& a, const FindData& b) {
    const std::string ua = ToUpperAscii(a.name), ub = ToUpperAscii(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  found.insert(found.end(), names.begin(), names.end());
  // No match at all, dot entries included, gives kErrorFileNotFound.
  if (found.empty()) return kErrorFileNotFound;
  entries = std::move(found);
  return kErrorSuccess;
}

HostError LocalFiles::QueryDiskSpace(std::string_view path, DiskSpace& space) {
  const fs::path local = Resolve(path);
  if (local.empty()) return kErrorPathNotFound;
  std::error_code ec;
  const fs::space_info info = fs::space(local, ec);
  if (ec) return FromErrorCode(ec, local);
  constexpr std::uint32_t kBytesPerSector = 512;
  constexpr std::uint32_t kSectorsPerCluster = 8;
  // A fixed geometry of 4096-byte clusters is reported, whatever the real file system uses.
  constexpr std::uint64_t kClusterBytes = kBytesPerSector * kSectorsPerCluster;
  space.bytesPerSector = kBytesPerSector;
  space.sectorsPerCluster = kSectorsPerCluster;
  // Cluster counts are capped at 0xFFFFFFFF, while the byte fields carry exact sizes. For example,
  // 1 TiB gives 268435456 clusters, but 32 TiB would need 2^33 and is clamped.
  space.totalClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.capacity / kClusterBytes, 0xFFFFFFFFu));
  space.freeClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.free / kClusterBytes, 0xFFFFFFFFu));
  space.totalBytes = info.capacity;
  space.totalFreeBytes = info.free;
  space.freeBytesAvailable = info.available;
  return kErrorSuccess;
}

HostError CopyThroughFiles(IHostFiles& sourceFiles, std::string_view from, IHostFiles& destinationFiles,
                           std::string_view to, bool failIfExists) {
  std::unique_ptr<IHostFile> source;
  FileOpenOptions readOptions;
  readOptions.access = kGenericRead;
  readOptions.share = kShareRead;
  readOptions.disposition = CreationDisposition::OpenExisting;
  // The source is opened first, so a missing source fails before any destination is created.
  if (const HostError error = sourceFiles.OpenFile(from, readOptions, source); error != kErrorSuccess) return error;
  std::unique_ptr<IHostFile> destination;
  FileOpenOptions writeOptions;
  writeOptions.access = kGenericRead | kGenericWrite;
  writeOptions.share = 0;
  writeOptions.disposition = failIfExists ? CreationDisposition::CreateNew : CreationDisposition::CreateAlways;
  writeOptions.attributes = kAttributeArchive;
  // A failed destination open, such as an existing file with failIfExists, returns before the
  // removal below, so an existing file is not deleted.
  if (const HostError error = destinationFiles.OpenFile(to, writeOptions, destination); error != kErrorSuccess) {
    return error;
  }
  std::vector<std::uint8_t> buffer(256 * 1024);
  HostError error = kErrorSuccess;
  for (;;) {
    std::uint32_t got = 0;
    // Read fills the whole buffer unless the source ended, so a got of zero marks the end; an
    // error also stops the loop.
    if (error = source->Read(buffer, got); error != kErrorSuccess || got == 0) break;
    std::uint32_t written = 0;
    if (error = destination->Write(std::span(buffer).first(got), written); error != kErrorSuccess) break;
  }
  // Flushed before success is reported, so a failing sync also removes the copy.
  if (error == kErrorSuccess) error = destination->Flush();
  if (error != kErrorSuccess) {
    // A copy that failed leaves no partial destination behind.
    destination.reset();
    destinationFiles.RemoveFile(to);
  }
  return error;
}

}  // namespace viduza::platform
