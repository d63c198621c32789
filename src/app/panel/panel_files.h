#pragma once
// What the settings panel's rules read from the disk: the size of the ISO
// image a CD-ROM zone 0 carries and the size of the login files folder that
// a write-protected zone 0 is made for. Relative paths start from the
// program's folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace viduza::app {

class IPanelFiles {
 public:
  virtual ~IPanelFiles() = default;
  // The size of a file; nullopt when it does not exist or is no file.
  virtual std::optional<std::uint64_t> FileSize(const std::string& path) const = 0;
  // The size of every file under ".\LoginFiles"; nullopt when the folder
  // cannot be listed.
  virtual std::optional<std::uint64_t> LoginFilesSize() const = 0;
};

// The files of the program's folder on this machine.
class LocalPanelFiles final : public IPanelFiles {
 public:
  explicit LocalPanelFiles(std::filesystem::path programFolder) : folder_(std::move(programFolder)) {}
  std::optional<std::uint64_t> FileSize(const std::string& path) const override;
  std::optional<std::uint64_t> LoginFilesSize() const override;

 private:
  std::filesystem::path folder_;
};

}  // namespace viduza::app
