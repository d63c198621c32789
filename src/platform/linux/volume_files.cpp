/*
 * Implements the file operations of a mounted volume by mapping each HostPath onto the mount
 * folder, calling POSIX functions and turning errno into HostError. MountedRoot carries the
 * folder, the shared UnitState and the media generation seen at mount time. MediumChanged compares
 * the two, and VolumeFile checks it at the start of every call and again on failure, so a file
 * opened before a change of medium answers kErrorMediaChanged. Where the kernel's FAT ioctls
 * answer, attributes and both names come from them; otherwise attributes are built from stat and
 * the listing comes from readdir.
 */
#include "platform/linux/volume_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_errors.h"

namespace viduza::platform::linux_host {
namespace {

namespace fs = std::filesystem;

// Each element is appended as one path component; no elements gives the mount folder itself.
fs::path Join(const MountedRoot& root, const std::vector<std::string>& elements) {
  fs::path out = root.folder;
  for (const std::string& element : elements) out /= element;
  return out;
}

fs::path Join(const MountedRoot& root, const HostPath& path) { return Join(root, path.elements); }

// A root without a unit never reports a change; otherwise any NoteMediaChange after mounting makes
// the generations differ.
bool MediumChanged(const MountedRoot& root) {
  return root.unit != nullptr && root.unit->mediaGeneration.load() != root.generation;
}

// kErrorPathNotFound for a name whose folder is missing, as the system says.
HostError FromErrnoAt(int error, const fs::path& path) {
  std::error_code ec;
  // The second argument tells FromErrno that the folder itself is missing; ENOENT for a name in an
  // existing folder passes false.
  const bool parentMissing = error == ENOENT && !fs::is_directory(path.parent_path(), ec);
  return FromErrno(error, parentMissing);
}

// The FAT attribute byte of an entry, when the file system keeps one.
bool FatAttributes(const fs::path& path, std::uint32_t& attributes) {
  // O_NOFOLLOW makes a symlink fail the open instead of reaching its target, and O_NONBLOCK keeps
  // the open from waiting on a FIFO or device entry; either failure sends the caller to stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  std::uint32_t value = 0;
  // The ioctl fails on file systems other than FAT, which makes this return false.
  const bool ok = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &value) == 0;
  ::close(fd);
  if (!ok) return false;
  attributes = value & 0x3F;
  // An entry with no attribute bits set reports kAttributeNormal rather than 0.
  if (attributes == 0) attributes = kAttributeNormal;
  return true;
}

std::uint32_t StatAttributes(const struct stat& st, bool readOnlyVolume) {
  // Folders, regular files and any other entry map to directory, archive and device; read-only is
  // added when the volume is mounted read-only or the owner lacks the write bit.
  std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : S_ISREG(st.st_mode) ? kAttributeArchive
                                                                                            : kAttributeDevice;
  if (readOnlyVolume || (st.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  return attributes;
}

bool ReadOnlyVolume(const fs::path& folder) {
  struct statvfs vfs {};
  // A failing statvfs counts the volume as writable.
  return ::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

HostError AttributesOf(const fs::path& path, bool readOnlyVolume, std::uint32_t& attributes) {
  struct stat st {};
  // stat runs first so that a missing path reports its error through FromErrnoAt; the stat result
  // is used only when FAT attributes are unavailable.
  if (::stat(path.c_str(), &st) != 0) return FromErrnoAt(errno, path);
  if (FatAttributes(path, attributes)) return kErrorSuccess;
  attributes = StatAttributes(st, readOnlyVolume);
  return kErrorSuccess;
}

class VolumeFile final : public IHostFile {
 public:
  VolumeFile(int fd, fs::path path, const MountedRoot& root, std::uint32_t access, bool deleteOnClose)
      : fd_(fd), path_(std::move(path)), root_(root), access_(access), deleteOnClose_(deleteOnClose) {}
  ~VolumeFile() override {
    ::close(fd_);
    // The descriptor is closed before the unlink; delete-on-close is skipped once the medium has
    // changed, so a name on the new medium is not removed.
    if (deleteOnClose_ && !MediumChanged(root_)) ::unlink(path_.c_str());
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;

  HostError Read(std::span<std::uint8_t> data, std::uint32_t& bytesRead) override {
    bytesRead = 0;
    if (MediumChanged(root_)) return kErrorMediaChanged;
    if ((access_ & kGenericRead) == 0) return kErrorAccessDenied;
    // Loops until the buffer is full, retrying on EINTR; a read of 0 is end of file, so success
    // with a short count means the end was reached.
    while (bytesRead < data.size()) {
      const ssize_t n = ::read(fd_, data.data() + bytesRead, data.size() - bytesRead);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(errno);
      }
      if (n == 0) break;
      bytesRead += static_cast<std::uint32_t>(n);
    }
    return kErrorSuccess;
  }

  HostError Write(std::span<const std::uint8_t> data, std::uint32_t& bytesWritten) override {
    bytesWritten = 0;
    if (MediumChanged(root_)) return kErrorMediaChanged;
    if ((access_ & kGenericWrite) == 0) return kErrorAccessDenied;
    // The position and size before writing are kept so that a write running out of space can be
    // rolled back.
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    struct stat before {};
    ::fstat(fd_, &before);
    while (bytesWritten < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + bytesWritten, data.size() - bytesWritten);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (error == ENOSPC || error == EFBIG) {
          // A write that does not fit leaves the file as it was.
          if (::ftruncate(fd_, before.st_size) == 0) ::lseek(fd_, start, SEEK_SET);
          // The count is cleared so that the caller sees nothing written alongside the error.
          bytesWritten = 0;
        }
        return Failure(error);
      }
      // A partial write continues from where the kernel stopped.
      bytesWritten += static_cast<std::uint32_t>(n);
    }
    return kErrorSuccess;
  }

  HostError Seek(std::uint64_t position) override {
    if (MediumChanged(root_)) return kErrorMediaChanged;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return FromErrno(errno);
    return kErrorSuccess;
  }

  HostError GetSize(std::uint64_t& size) override {
    if (MediumChanged(root_)) return kErrorMediaChanged;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return kErrorSuccess;
  }

  HostError Flush() override {
    if (MediumChanged(root_)) return kErrorMediaChanged;
    return ::fsync(fd_) == 0 ? kErrorSuccess : Failure(errno);
  }

 private:
  // An I/O error after the medium changed is the change's doing.
  HostError Failure(int error) const { return MediumChanged(root_) ? kErrorMediaChanged : FromErrno(error); }

  int fd_;
  fs::path path_;
  // A copy of the root shares the UnitState through its shared_ptr but keeps the generation from
  // when the file was opened.
  MountedRoot root_;
  std::uint32_t access_;
  bool deleteOnClose_;
};

}  // namespace

// file is reset first, so it is null on every failure. Read with write gives O_RDWR, write alone
// O_WRONLY, and anything else O_RDONLY; access with neither bit still opens, but Read and Write
// then refuse.
HostError OpenVolumeFile(const MountedRoot& root, const HostPath& path, const FileOpenOptions& options,
                         std::unique_ptr<IHostFile>& file) {
  file.reset();
  if (path.elements.empty()) return kErrorAccessDenied;  // the root is a folder
  const fs::path local = Join(root, path);
  const bool read = (options.access & kGenericRead) != 0;
  const bool write = (options.access & kGenericWrite) != 0;
  int flags = O_CLOEXEC;
  flags |= (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  switch (options.disposition) {
    // CreateNew fails on an existing file through O_EXCL, CreateAlways creates or empties,
    // OpenAlways creates only when absent, and TruncateExisting empties only a file that exists.
    case CreationDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case CreationDisposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case CreationDisposition::OpenExisting: break;
    case CreationDisposition::OpenAlways: flags |= O_CREAT; break;
    case CreationDisposition::TruncateExisting: flags |= O_TRUNC; break;
    default: return kErrorInvalidParameter;
  }
  // Checked after the switch, so an unknown disposition reports invalid parameter before this
  // access check.
  if (options.disposition == CreationDisposition::TruncateExisting && !write) return kErrorAccessDenied;
  // Files opened to bypass the system's cache are refused: the kernel's FAT
  // driver would still keep the file's directory entry and allocation in
  // its cache and write them later, which is no way to talk to a disk's
  // firmware through a file's sectors. Callers fall back to pass-through.
  if ((options.flags & kFlagNoBuffering) != 0) return kErrorInvalidParameter;
  // Write-through: each write returns once the data and the file's
  // directory entry and allocation are on the disk.
  if ((options.flags & kFlagWriteThrough) != 0 && write) flags |= O_SYNC;
  struct stat st {};
  // Folders are refused before the open, since a read-only open of a folder would succeed; the
  // fstat below still refuses any opened entry that is not a regular file.
  if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  // The mode matters only when O_CREAT actually creates the file.
  const mode_t mode = (options.attributes & kAttributeReadOnly) != 0 ? 0444 : 0644;
  const int fd = ::open(local.c_str(), flags, mode);
  if (fd < 0) return FromErrnoAt(errno, local);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  // A new file's FAT attributes as asked (hidden, system, read-only).
  if ((flags & O_CREAT) != 0 && (options.attributes & (kAttributeHidden | kAttributeSystem)) != 0) {
    std::uint32_t attributes = options.attributes & 0x27;
    ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
  }
  file = std::make_unique<VolumeFile>(fd, local, root, options.access, (options.flags & kFlagDeleteOnClose) != 0);
  return kErrorSuccess;
}

// EEXIST maps to already-exists; ENOENT means a parent is missing, so it is passed as the
// missing-folder case.
HostError MakeVolumeDirectory(const MountedRoot& root, const HostPath& path) {
  if (path.elements.empty()) return kErrorAccessDenied;
  const fs::path local = Join(root, path);
  if (::mkdir(local.c_str(), 0755) != 0) {
    const int error = errno;
    if (error == EEXIST) return kErrorAlreadyExists;
    return FromErrno(error, error == ENOENT);
  }
  return kErrorSuccess;
}

// The root cannot be removed; ENOTDIR is reported as kErrorDirectory.
HostError RemoveVolumeDirectory(const MountedRoot& root, const HostPath& path) {
  if (path.elements.empty()) return kErrorAccessDenied;
  const fs::path local = Join(root, path);
  if (::rmdir(local.c_str()) != 0) {
    const int error = errno;
    if (error == ENOTDIR) return kErrorDirectory;
    return FromErrnoAt(error, local);
  }
  return kErrorSuccess;
}

HostError RemoveVolumeFile(const MountedRoot& root, const HostPath& path) {
  if (path.elements.empty()) return kErrorAccessDenied;
  const fs::path local = Join(root, path);
  struct stat st {};
  // Folders are refused with access denied rather than the error unlink would give for them.
  if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (::unlink(local.c_str()) != 0) return FromErrnoAt(errno, local);
  return kErrorSuccess;
}

// The source must exist; an existing target is a clash unless it is the same inode on the same
// device.
HostError RenameVolumePath(const MountedRoot& root, const HostPath& from, const HostPath& to) {
  if (from.elements.empty() || to.elements.empty()) return kErrorAccessDenied;
  const fs::path a = Join(root, from);
  const fs::path b = Join(root, to);
  struct stat st {}, target {};
  if (::stat(a.c_str(), &st) != 0) return FromErrnoAt(errno, a);
  // The same file under another case of its name is a rename, not a clash.
  if (::stat(b.c_str(), &target) == 0 && !(st.st_ino == target.st_ino && st.st_dev == target.st_dev)) {
    return kErrorAlreadyExists;
  }
  if (::rename(a.c_str(), b.c_str()) != 0) return FromErrnoAt(errno, b);
  return kErrorSuccess;
}

HostError QueryVolumeAttributes(const MountedRoot& root, const HostPath& path, std::uint32_t& attributes) {
  // The root is always a folder, and no call reaches the disk for it; for other paths the volume's
  // read-only state is fetched anew on each call.
  if (path.elements.empty()) {
    attributes = kAttributeDirectory;
    return kErrorSuccess;
  }
  return AttributesOf(Join(root, path), ReadOnlyVolume(root.folder), attributes);
}

// entries is cleared first. The last element is the mask and the rest is the folder; matching "."
// and ".." entries are made up for every folder except the root, and the real entries with those
// names are skipped.
HostError FindVolumeFiles(const MountedRoot& root, const HostPath& pattern, std::vector<FindData>& entries) {
  entries.clear();
  if (pattern.elements.empty()) return kErrorPathNotFound;
  const std::string mask = pattern.elements.back();
  const std::vector<std::string> folderElements(pattern.elements.begin(), pattern.elements.end() - 1);
  const fs::path folder = Join(root, folderElements);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : FromErrno(errno);
  const bool readOnly = ReadOnlyVolume(root.folder);

  std::vector<FindData> found;
  if (!folderElements.empty()) {
    for (const char* dots : {".", ".."}) {
      if (MatchWildcard(mask, dots)) found.push_back(FindData{dots, {}, kAttributeDirectory, 0});
    }
  }
  const auto add = [&](const std::string& name, const std::string& shortName) {
    if (name == "." || name == "..") return;
    // An entry also matches through its 8.3 name alone, yet it is listed under its long name.
    if (!MatchWildcard(mask, name) && (shortName.empty() || !MatchWildcard(mask, shortName))) return;
    FindData data;
    data.name = name;
    // The short name is left empty when it equals the long name.
    data.shortName = shortName == name ? std::string() : shortName;
    const fs::path entry = folder / name;
    struct stat st {};
    // An entry that cannot be stat'd between the listing and this call is left out.
    if (::stat(entry.c_str(), &st) != 0) return;
    if (AttributesOf(entry, readOnly, data.attributes) != kErrorSuccess) return;
    data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    found.push_back(std::move(data));
  };

  // FAT: both names of each entry, in the folder's own order.
  struct __fat_dirent both[2];
  // VFAT_IOCTL_READDIR_BOTH fills both[0] with the short name and both[1] with the long name, with
  // a zero d_reclen when there is no long name; it returns 0 at the end and fails on non-FAT
  // volumes, which selects readdir.
  int result = ::ioctl(dirFd, VFAT_IOCTL_READDIR_BOTH, both);
  if (result >= 0) {
    while (result > 0) {
      const std::string shortName(both[0].d_name);
      const std::string longName = both[1].d_reclen != 0 ? std::string(both[1].d_name) : shortName;
      add(longName, shortName);
      result = ::ioctl(dirFd, VFAT_IOCTL_READDIR_BOTH, both);
    }
    ::close(dirFd);
  } else {
    // fdopendir takes over dirFd, so closedir closes it.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
      ::close(dirFd);
      return kErrorPathNotFound;
    }
    while (const dirent* entry = ::readdir(dir)) add(entry->d_name, {});
    ::closedir(dir);
  }
  // A negative result, from the first ioctl or a later one, is reported as a change of medium when
  // the unit's generation has moved.
  if (result < 0 && MediumChanged(root)) return kErrorMediaChanged;
  // Nothing matched gives file-not-found and leaves entries empty.
  if (found.empty()) return kErrorFileNotFound;
  entries = std::move(found);
  return kErrorSuccess;
}

HostError QueryVolumeSpace(const MountedRoot& root, DiskSpace& space) {
  struct statvfs vfs {};
  if (::statvfs(root.folder.c_str(), &vfs) != 0) return FromErrno(errno);
  constexpr std::uint32_t kBytesPerSector = 512;
  // The cluster is the fragment size, or the block size when that is 0, but at least one 512-byte
  // sector; a 4096-byte fragment gives 8 sectors per cluster.
  const std::uint64_t cluster = std::max<std::uint64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize, kBytesPerSector);
  space.bytesPerSector = kBytesPerSector;
  space.sectorsPerCluster = static_cast<std::uint32_t>(cluster / kBytesPerSector);
  // Cluster counts are clamped to 32 bits, while the byte totals use full 64-bit products:
  // 1,000,000 blocks of 4096 give 4,096,000,000 bytes.
  space.totalClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_blocks, 0xFFFFFFFFu));
  space.freeClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_bfree, 0xFFFFFFFFu));
  space.totalBytes = std::uint64_t{vfs.f_blocks} * cluster;
  space.totalFreeBytes = std::uint64_t{vfs.f_bfree} * cluster;
  space.freeBytesAvailable = std::uint64_t{vfs.f_bavail} * cluster;
  return kErrorSuccess;
}

}  // namespace viduza::platform::linux_host
