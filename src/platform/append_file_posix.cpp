#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/append_file.h"

namespace viduza::platform {
namespace {

std::string Failure(const std::string& what, const std::filesystem::path& file, int err) {
  return what + " '" + file.string() + "': " + std::error_code(err, std::generic_category()).message();
}

}  // namespace

std::string AppendLineDurably(const std::filesystem::path& file, std::string_view line) {
  // Read and write: the last byte is read to find a torn line.
  const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return Failure("cannot open", file, errno);
  std::string error;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = Failure("cannot examine", file, errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "cannot append to '" + file.string() + "': it is not a regular file";
  }
  std::string text;
  if (error.empty() && info.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, info.st_size - 1) != 1) last = '\n';
    if (last != '\n') text += '\n';
  }
  text.append(line);
  text += '\n';
  // One write appends the whole line on a local file system; a short write
  // (a full disk) goes on where it stopped, and a crash between the two
  // leaves a torn last line that readers drop.
  std::string_view rest = text;
  while (error.empty() && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = Failure("cannot write", file, errno);
    } else {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (error.empty() && ::fdatasync(fd) != 0) error = Failure("cannot flush", file, errno);
  if (::close(fd) != 0 && error.empty()) error = Failure("cannot close", file, errno);
  return error;
}

}  // namespace viduza::platform
