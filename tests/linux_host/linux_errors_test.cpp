// The kernel's answers as the system errors and sense data the core expects.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/linux/linux_errors.h"

namespace viduza::test {
namespace {

using namespace platform;
using namespace platform::linux_host;

TEST(LinuxErrors, FileErrnosAreTheSystemErrorsOfTheFileApi) {
  const struct {
    int error;
    bool parentMissing;
    HostError expected;
  } cases[] = {
      {0, false, kErrorSuccess},
      {ENOENT, false, kErrorFileNotFound},
      {ENOENT, true, kErrorPathNotFound},
      {ENOTDIR, false, kErrorPathNotFound},
      {EACCES, false, kErrorAccessDenied},
      {EEXIST, false, kErrorFileExists},
      {ENOTEMPTY, false, kErrorDirNotEmpty},
      {ENOSPC, false, kErrorDiskFull},
      {EROFS, false, kErrorWriteProtect},
      {ENOMEDIUM, false, kErrorNotReady},
      {ENODEV, false, kErrorDeviceNotConnected},
      {EXDEV, false, kErrorNotSameDevice},
      {EIO, false, kErrorIoDevice},
      {ELOOP, false, kErrorGenFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(FromErrno(c.error, c.parentMissing), c.expected) << c.error;
}

TEST(LinuxErrors, APassThroughTheKernelRefusesOrThatFindsNoDevice) {
  // The ioctl's own failure.
  EXPECT_EQ(FromSgIoctlErrno(ENODEV), kErrorDeviceNotConnected);
  EXPECT_EQ(FromSgIoctlErrno(ENXIO), kErrorDeviceNotConnected);
  EXPECT_EQ(FromSgIoctlErrno(EPERM), kErrorAccessDenied);  // a vendor opcode without CAP_SYS_RAWIO
  EXPECT_EQ(FromSgIoctlErrno(EINVAL), kErrorInvalidParameter);
  EXPECT_EQ(FromSgIoctlErrno(EBADF), kErrorInvalidHandle);
  // The transport's status words once the ioctl ran.
  const struct {
    std::uint16_t host, driver;
    HostError expected;
  } cases[] = {
      {0x00, 0x00, kErrorSuccess},
      {0x00, 0x08, kErrorSuccess},  // sense data came back: the device answered
      {0x01, 0x00, kErrorDeviceNotConnected},
      {0x04, 0x00, kErrorDeviceNotConnected},
      {0x03, 0x00, kErrorSemTimeout},
      {0x00, 0x06, kErrorSemTimeout},
      {0x07, 0x00, kErrorGenFailure},
      {0x00, 0x07, kErrorIoDevice},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromSgTransport(c.host, c.driver), c.expected) << c.host << "/" << c.driver;
  }
}

TEST(LinuxErrors, SenseDataReachTheRequestInTheFixedFormat) {
  std::array<std::uint8_t, 24> area{};
  area.fill(0xEE);
  // Fixed format: copied as it is (the key keeps its flag bits, which the
  // core masks), cut to the area.
  std::vector<std::uint8_t> fixed(32, 0);
  fixed[0] = 0x70;
  fixed[2] = 0x25;
  fixed[7] = 10;
  fixed[12] = 0x24;
  fixed[13] = 0x01;
  fixed[23] = 0x77;
  StoreFixedSense(fixed, area);
  EXPECT_EQ(area[2], 0x25);
  EXPECT_EQ(area[12], 0x24);
  EXPECT_EQ(area[13], 0x01);
  EXPECT_EQ(area[23], 0x77);
  const SenseCode code = ReadSense(fixed);
  EXPECT_EQ(code.key, 0x05);
  EXPECT_EQ(code.asc, 0x24);

  // Descriptor format: key, ASC and ASCQ where the fixed format has them.
  area.fill(0xEE);
  const std::vector<std::uint8_t> descriptor{0x72, 0x06, 0x28, 0x00, 0, 0, 0, 0};
  StoreFixedSense(descriptor, area);
  EXPECT_EQ(area[0], 0x70);
  EXPECT_EQ(area[2], 0x06);
  EXPECT_EQ(area[12], 0x28);
  EXPECT_EQ(area[13], 0x00);
  EXPECT_EQ(area[20], 0x00);
  EXPECT_EQ(ReadSense(descriptor).asc, 0x28);

  // No sense, or bytes that are no sense data: nothing.
  for (const std::vector<std::uint8_t>& none : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x00, 0x05}}) {
    area.fill(0xEE);
    StoreFixedSense(none, area);
    for (const std::uint8_t b : area) EXPECT_EQ(b, 0);
    EXPECT_EQ(ReadSense(none).key, 0);
  }
}

}  // namespace
}  // namespace viduza::test
