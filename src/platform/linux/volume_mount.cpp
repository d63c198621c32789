/*
 * Mounts a storage unit's volume for file access and keeps track of that mount.
 * UnitVolume::Acquire probes the medium through the generic SCSI node and hands back the current
 * mount while the unit's media generation is unchanged. Otherwise it unmounts and calls
 * MountLocked, which rereads sysfs, has the kernel rescan the unit when the generation moved or
 * the size is zero, and waits for the device node. It then adopts an existing mount of that device
 * or mounts FAT or ISO 9660 itself. The mount state is guarded by mutex_, which the Locked methods
 * expect to be held, and per-process folders named by pid let RemoveAbandonedMounts find mounts of
 * dead processes.
 */
#include "platform/linux/volume_mount.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/linux/host_trace.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/sg_device_handle.h"
#include "platform/linux/sysfs_units.h"

namespace viduza::platform::linux_host {
namespace {

namespace fs = std::filesystem;

// With the 20 ms poll this allows about 150 checks before WaitForNode gives up.
constexpr auto kNodeWait = std::chrono::seconds(3);
constexpr auto kNodePoll = std::chrono::milliseconds(20);

// The mount bases in order of preference: ProcessMountFolder takes the first usable one, and
// RemoveAbandonedMounts scans both.
std::vector<fs::path> MountBases() {
  std::error_code ec;
  return {fs::path("/run/viduza"), fs::temp_directory_path(ec) / ("viduza-" + std::to_string(::getuid()))};
}

// A slash is appended to folder so that a sibling sharing its prefix (/run/viduza2 against
// /run/viduza) does not count, and neither does the folder itself.
bool Within(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string();
  const std::string f = folder.string() + "/";
  return p.compare(0, f.size(), f) == 0;
}

// Anything that is not a plain positive number counts as alive, so cleanup leaves it alone. Signal
// 0 only checks the process; EPERM means it exists under another user, so only ESRCH counts as
// dead.
bool ProcessAlive(const std::string& pidText) {
  char* end = nullptr;
  const long pid = std::strtol(pidText.c_str(), &end, 10);
  if (end == pidText.c_str() || *end != 0 || pid <= 0) return true;  // not ours to judge
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Waits until the device node exists and is the device asked for (the
// kernel makes partition nodes as it reads the partition table).
bool WaitForNode(const fs::path& node, std::uint32_t major, std::uint32_t minor) {
  const auto deadline = std::chrono::steady_clock::now() + kNodeWait;
  for (;;) {
    struct stat st {};
    // A node of that name that carries other device numbers does not count, and the loop keeps
    // waiting.
    if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::major(st.st_rdev) == major &&
        ::minor(st.st_rdev) == minor) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kNodePoll);
  }
}

bool IsReadOnly(const fs::path& folder) {
  struct statvfs vfs {};
  return ::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Returns 0 on success or the errno of the failed mount, so callers can compare it against
// specific codes.
int TryMount(const fs::path& node, const fs::path& target, const char* type, unsigned long flags, const char* data) {
  return ::mount(node.c_str(), target.c_str(), type, flags, data) == 0 ? 0 : errno;
}

}  // namespace

// Creates base/pid under each base in turn and takes the first where creation succeeded and the
// folder is writable. When none qualifies, the last base's path is returned without it being made.
fs::path ProcessMountFolder() {
  const std::string pid = std::to_string(::getpid());
  for (const fs::path& base : MountBases()) {
    std::error_code ec;
    fs::create_directories(base / pid, ec);
    if (!ec && ::access((base / pid).c_str(), W_OK) == 0) return base / pid;
  }
  return MountBases().back() / pid;
}

void RemoveAbandonedMounts() {
  const std::vector<MountEntry> table = ReadMountTable();
  for (const fs::path& base : MountBases()) {
    // Deepest first, so that a mount inside another goes first.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
      const fs::path point(it->mountPoint);
      if (!Within(point, base)) continue;
      const fs::path relative = point.lexically_relative(base);
      // The first element of the relative path is the pid folder, so mounts of living processes
      // and of non-numeric folders stay. The detach is lazy, so a busy mount still leaves the
      // namespace.
      if (relative.empty() || ProcessAlive(relative.begin()->string())) continue;
      ::umount2(point.c_str(), MNT_DETACH);
    }
    std::error_code ec;
    // Folders of dead processes go next, with rmdir on each subfolder and then the pid folder;
    // rmdir fails on anything non-empty, so folders still holding a mount or files remain.
    for (fs::directory_iterator pidDir(base, ec), end; !ec && pidDir != end; pidDir.increment(ec)) {
      if (ProcessAlive(pidDir->path().filename().string())) continue;
      std::error_code inner;
      for (fs::directory_iterator letter(pidDir->path(), inner), stop; !inner && letter != stop;
           letter.increment(inner)) {
        ::rmdir(letter->path().c_str());  // only empty folders go
      }
      ::rmdir(pidDir->path().c_str());
    }
  }
}

UnitVolume::UnitVolume(std::string blockName, std::string genericName, bool cdRom, std::shared_ptr<UnitState> unit,
                       fs::path mountPoint, fs::path sysRoot, fs::path devRoot)
    : blockName_(std::move(blockName)),
      genericName_(std::move(genericName)),
      cdRom_(cdRom),
      unit_(std::move(unit)),
      mountPoint_(std::move(mountPoint)),
      sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)) {}

UnitVolume::~UnitVolume() {
  Release();
  if (probeFd_ >= 0) ::close(probeFd_);
}

bool UnitVolume::ProbeLocked(HostError& error) {
  // The generic node is opened once and kept for later probes.
  if (probeFd_ < 0) probeFd_ = ::open((devRoot_ / genericName_).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (probeFd_ < 0) return true;  // the mount itself will tell
  switch (ProbeMedium(probeFd_, *unit_)) {
    case MediumState::Gone:
      // Clearing present makes later Acquire calls fail at once without probing.
      unit_->present.store(false);
      error = kErrorDeviceNotConnected;
      return false;
    case MediumState::NoMedium:
      error = kErrorNotReady;
      return false;
    case MediumState::Ready:
    case MediumState::Unknown:
      break;
  }
  return true;
}

HostError UnitVolume::Acquire(MountedRoot& root) {
  std::lock_guard lock(mutex_);
  if (!unit_->present.load()) {
    UnmountLocked();
    return kErrorDeviceNotConnected;
  }
  HostError probeError = kErrorSuccess;
  if (!ProbeLocked(probeError)) {
    UnmountLocked();
    return probeError;
  }
  const std::uint32_t generation = unit_->mediaGeneration.load();
  // A medium change raises mediaGeneration, so the same generation means the current mount still
  // shows the same medium.
  if (mounted_ && generation == mountedGeneration_) {
    root = MountedRoot{folder_, unit_, mountedGeneration_};
    return kErrorSuccess;
  }
  UnmountLocked();
  return MountLocked(root);
}

void UnitVolume::Release() {
  std::lock_guard lock(mutex_);
  UnmountLocked();
}

void UnitVolume::ReleaseForCommand() {
  std::lock_guard lock(mutex_);
  // A mount that is not the tool's own, such as an automounter's, is left untouched.
  if (!mounted_ || !ours_) return;
  // Everything of the volume to the medium it belongs to, before a command
  // that may change what the unit shows.
  const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  // While a file is open the plain unmount fails and mounted_ stays true, so the next Acquire can
  // still reuse the mount if the generation has not moved.
  if (::umount2(folder_.c_str(), 0) != 0) {
    HostTrace(blockName_ + ": kept mounted for a command, a file is open: " + std::strerror(errno));
    return;
  }
  ::rmdir(folder_.c_str());
  mounted_ = false;
  HostTrace(blockName_ + ": unmounted from " + folder_.string() + " for a command");
}

void UnitVolume::RefreshKernelView() {
  // The unit's size and write protection read again, then its partitions,
  // and nothing of the old medium left in the block device's cache. The
  // kernel may announce the change it sees meanwhile.
  refreshedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  { std::ofstream(sysRoot_ / "block" / blockName_ / "device" / "rescan") << "1\n"; }
  // BLKFLSBUF below drops cached blocks of the old medium, and BLKRRPART rereads the partition
  // table, whose nodes then appear later; that is why WaitForNode is needed.
  const fs::path whole = devRoot_ / blockName_;
  const int fd = ::open(whole.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::ioctl(fd, BLKFLSBUF, 0);
    ::ioctl(fd, BLKRRPART, 0);
    ::close(fd);
  }
  refreshedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  HostTrace(blockName_ + ": size, protection and partitions read again");
}

// Example: refreshed 2 s ago, a 5 s window gives true and a 1 s window gives false.
bool UnitVolume::RecentlyRefreshed(std::chrono::steady_clock::duration window) const {
  const auto at = std::chrono::steady_clock::duration(refreshedAt_.load());
  return at.count() != 0 && std::chrono::steady_clock::now().time_since_epoch() - at < window;
}

HostError UnitVolume::MountLocked(MountedRoot& root) {
  const std::uint32_t generation = unit_->mediaGeneration.load();
  std::optional<SysfsUnit> sys = ReadSysfsUnit(sysRoot_, blockName_);
  if (!sys) return kErrorDeviceNotConnected;
  // A medium the kernel has not seen yet, or one changed since it looked.
  if (generation != refreshedGeneration_ || sys->sectors == 0) {
    RefreshKernelView();
    // Remembered so that the same generation is not rescanned again, unless it still reads zero
    // sectors.
    refreshedGeneration_ = generation;
    sys = ReadSysfsUnit(sysRoot_, blockName_);
    if (!sys) return kErrorDeviceNotConnected;
  }
  // No size even after the rescan means no medium is loaded.
  if (sys->sectors == 0) return kErrorNotReady;

  std::string name = sys->blockName;
  std::uint32_t major = sys->major, minor = sys->minor;
  // The first partition is mounted when the medium has any; otherwise the whole device is.
  if (!sys->partitions.empty()) {
    name = sys->partitions.front().name;
    major = sys->partitions.front().major;
    minor = sys->partitions.front().minor;
  }
  const fs::path node = devRoot_ / name;
  if (!WaitForNode(node, major, minor)) return kErrorNotReady;

  // An already mounted device is adopted rather than mounted twice. ours_ is set only when that
  // mount lies in this process's folder (the parent of mountPoint_), so only such mounts are
  // unmounted later.
  if (const std::optional<MountEntry> existing = FindDeviceMount(ReadMountTable(), major, minor)) {
    folder_ = existing->mountPoint;
    ours_ = Within(folder_, mountPoint_.parent_path());
    HostTrace(name + ": using its mount on " + folder_.string());
    mounted_ = true;
    mountedGeneration_ = generation;
    root = MountedRoot{folder_, unit_, generation};
    return kErrorSuccess;
  }

  std::error_code ec;
  fs::create_directories(mountPoint_, ec);
  // Directory changes are written at once and reading a file writes
  // nothing, so that the medium holds all there is once a file call has
  // returned (a zone switch may follow at any time).
  const unsigned long base = MS_NOSUID | MS_NODEV | MS_NOATIME | MS_DIRSYNC;
  const unsigned long readOnly = sys->readOnly ? MS_RDONLY : 0;
  int error = 0;
  const auto fat = [&] {
    error = TryMount(node, mountPoint_, "vfat", base | readOnly, kFatMountOptions);
    // A write-protected medium mounts read-only.
    if ((error == EROFS || error == EACCES) && readOnly == 0) {
      error = TryMount(node, mountPoint_, "vfat", base | MS_RDONLY, kFatMountOptions);
    }
    return error == 0;
  };
  const auto iso = [&] {
    error = TryMount(node, mountPoint_, "iso9660", base | MS_RDONLY, nullptr);
    return error == 0;
  };
  // A CD-ROM unit tries ISO 9660 first and other units try FAT first; error holds the errno of the
  // last attempt.
  const bool done = cdRom_ ? (iso() || fat()) : (fat() || iso());
  if (!done) {
    HostTrace(name + ": no file system mounts: " + std::strerror(error));
    ::rmdir(mountPoint_.c_str());
    if (error == ENOMEDIUM) return kErrorNotReady;
    // Example: on a non-CD unit where FAT and ISO 9660 both fail with EINVAL, the result is
    // kErrorUnrecognizedVolume.
    if (error == ENXIO || error == ENODEV) return unit_->present.load() ? kErrorUnrecognizedVolume
                                                                        : kErrorDeviceNotConnected;
    return error == EINVAL ? kErrorUnrecognizedVolume : FromErrno(error);
  }
  HostTrace(name + " mounted on " + mountPoint_.string() + (IsReadOnly(mountPoint_) ? " (read-only)" : ""));
  folder_ = mountPoint_;
  ours_ = true;
  mounted_ = true;
  mountedGeneration_ = generation;
  root = MountedRoot{folder_, unit_, generation};
  return kErrorSuccess;
}

void UnitVolume::UnmountLocked() {
  // mounted_ is cleared for an adopted mount too, so the next Acquire looks again. Only the tool's
  // own mount is unmounted, though, and only its folder removed.
  if (!mounted_) return;
  mounted_ = false;
  if (!ours_) return;
  // A gone unit cannot take the file system's last writes; a present one
  // gets them before the folder goes.
  if (!unit_->present.load() || ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
  ::rmdir(folder_.c_str());
  HostTrace(blockName_ + ": unmounted from " + folder_.string());
}

}  // namespace viduza::platform::linux_host
