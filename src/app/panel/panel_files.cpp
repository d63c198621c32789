/*
 * Answers the panel's size questions relative to the program folder; FileSize uses the
 * non-throwing std::filesystem calls, turning each failure into nullopt.
 */
#include "app/panel/panel_files.h"

#include "app/panel/zone_layout.h"

namespace viduza::app {

std::optional<std::uint64_t> LocalPanelFiles::FileSize(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  // Joining an absolute path replaces folder_, so such a path is used as given.
  const std::filesystem::path file = folder_ / std::filesystem::path(path);
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> LocalPanelFiles::LoginFilesSize() const {
  return FolderSize((folder_ / "LoginFiles").string());
}

}  // namespace viduza::app
