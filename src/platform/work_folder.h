#pragma once
// A fresh folder under the system's temporary folder for the work files of
// one run (settings copies, format work files), removed with the object.
//
// The run holds a lock on its folder for as long as its process lives; the
// system drops the lock when the process ends, however it ends. So a folder
// of a run that was killed before it could remove it is one that nobody
// holds: the next run removes such folders before it makes its own, and
// never touches the folder of a run still going.

#include <filesystem>
#include <string>
#include <string_view>

namespace viduza::platform {

class WorkFolder {
 public:
  // Removes the abandoned folders of this prefix, then creates and holds a
  // new one named prefix + a unique suffix. Throws std::runtime_error when no
  // folder can be made.
  explicit WorkFolder(std::string_view prefix);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_ = -1;
};

// Removes the folders directly under `parent` whose names start with
// `prefix` and that no running process holds. Entries that are not folders
// (a symbolic link included) are left alone.
void RemoveAbandonedWorkFolders(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace viduza::platform
