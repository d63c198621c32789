// Paths on the disk resolve to files of the working drive's volume, or are
// refused.

#include <gtest/gtest.h>

#include "usbdiskapi/disk_path.h"

namespace viduza::usbdiskapi {
namespace {

TEST(DiskPath, ResolvesInsideTheWorkingDrivesVolumeOnly) {
  const struct {
    const char* path;
    const char* resolved;  // nullptr: refused
  } cases[] = {
      {"a.txt", "F:\\a.txt"},
      {"\\a.txt", "F:\\a.txt"},
      {"/sub/a.txt", "F:\\sub\\a.txt"},
      {"F:\\sub\\a.txt", "F:\\sub\\a.txt"},
      {"f:a.txt", "F:\\a.txt"},
      {"sub\\..\\a.txt", "F:\\a.txt"},
      {".\\sub\\.\\a.txt", "F:\\sub\\a.txt"},
      // The working drive's text inside a path does not make it a full path.
      {"escF:..\\..\\a.txt", nullptr},
      {"xF:\\a.txt", nullptr},
      {"E:\\a.txt", nullptr},
      {"C:a.txt", nullptr},
      {"..\\a.txt", nullptr},
      {"\\..\\a.txt", nullptr},
      {"sub\\..\\..\\a.txt", nullptr},
      {"F:..\\a.txt", nullptr},
      {"a.txt:stream", nullptr},
      {"", nullptr},
      {"F:", nullptr},
      {"F:\\", nullptr},
      {"sub\\..", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> resolved = ResolveDiskPath("F:", c.path);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    } else {
      EXPECT_EQ(resolved.value_or("<refused>"), c.resolved);
    }
  }
  // Without a working drive nothing resolves.
  EXPECT_FALSE(ResolveDiskPath("", "a.txt").has_value());
}

}  // namespace
}  // namespace viduza::usbdiskapi
