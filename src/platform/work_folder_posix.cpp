#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/work_folder.h"

namespace viduza::platform {
namespace {

namespace fs = std::filesystem;

// Opens a folder (not through a symbolic link) and takes its lock without
// waiting; -1 when it is not a folder or another process holds it.
int LockFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the path still names the folder the descriptor is open on: a
// folder removed by another run between its creation and its lock is not.
bool StillThere(int fd, const fs::path& folder) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(folder.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

void RemoveAbandonedWorkFolders(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) candidates.push_back(it->path());
  }
  for (const fs::path& folder : candidates) {
    const int fd = LockFolder(folder);
    if (fd < 0) continue;
    if (StillThere(fd, folder)) fs::remove_all(folder, ec);
    ::close(fd);
  }
}

WorkFolder::WorkFolder(std::string_view prefix) {
  std::error_code ec;
  const fs::path parent = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
  RemoveAbandonedWorkFolders(parent, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("cannot create a work folder in " + parent.string() + ": " +
                               std::error_code(errno, std::generic_category()).message());
    }
    const fs::path folder = name;
    const int fd = LockFolder(folder);
    if (fd >= 0 && StillThere(fd, folder)) {
      path_ = folder;
      lock_ = fd;
      return;
    }
    // Another run took it for an abandoned one in the meantime.
    if (fd >= 0) ::close(fd);
  }
  throw std::runtime_error("cannot create a work folder in " + parent.string());
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  ::close(lock_);
}

}  // namespace viduza::platform
