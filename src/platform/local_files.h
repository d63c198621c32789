#pragma once
// The file API over the local file system of this machine, for paths without
// a drive letter: relative paths (".\LoginFiles\a.txt") are taken from the
// current folder that the caller supplies, and rooted ones ("/tmp/x") as
// they are. Paths with a drive letter are not local: they fail with
// kErrorPathNotFound.
//
// Local names are matched as the local file system matches them (case
// counts). Share modes are not enforced and write-through is left to the
// local system; delete-on-close is honoured.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/host_files.h"

namespace viduza::platform {

class LocalFiles final : public IHostFiles {
 public:
  // currentDirectory gives the folder relative paths start from.
  explicit LocalFiles(std::function<std::string()> currentDirectory);

  // The local path a host path names, or empty when it names none.
  std::filesystem::path Resolve(std::string_view path) const;

  HostError OpenFile(std::string_view path, const FileOpenOptions& options,
                     std::unique_ptr<IHostFile>& file) override;
  HostError MakeDirectory(std::string_view path) override;
  HostError RemoveEmptyDirectory(std::string_view path) override;
  HostError RemoveFile(std::string_view path) override;
  HostError RenamePath(std::string_view from, std::string_view to) override;
  HostError CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) override;
  HostError QueryAttributes(std::string_view path, std::uint32_t& attributes) override;
  HostError FindFiles(std::string_view pattern, std::vector<FindData>& entries) override;
  HostError QueryDiskSpace(std::string_view path, DiskSpace& space) override;

 private:
  std::function<std::string()> currentDirectory_;
};

// Copies a file through any file API: opens the source for reading, creates
// the destination, and moves the bytes in pieces. Used by back ends for
// copies between drives.
HostError CopyThroughFiles(IHostFiles& sourceFiles, std::string_view from, IHostFiles& destinationFiles,
                           std::string_view to, bool failIfExists);

}  // namespace viduza::platform
