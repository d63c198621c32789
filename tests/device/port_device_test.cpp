/*
 * Checks that ReadDeviceInfo stores the device's reply in TPortDevice::DeviceInfoReply, and that
 * the accessors read fields at fixed offsets of that reply. The fields are a 32-bit value at bytes
 * 114..117, single bytes at 123 and 517, a signature ending at byte 511 and a flag at byte 512.
 */
#include "device/port_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/recording_device_handle.h"
#include "device/vendor_commands.h"

namespace viduza::device {
namespace {

TEST(TPortDevice, ReadsTheFieldsOfTheDeviceInformation) {
  std::vector<std::uint8_t> reply(kDeviceInfoReplySize, 0);
  reply[114] = 0x00;
  reply[115] = 0x01;
  reply[116] = 0x02;
  reply[117] = 0x03;
  reply[123] = 0x2C;
  reply[508] = 0x16;
  reply[509] = 0x07;
  reply[510] = 0x07;
  reply[511] = 0x20;
  reply[512] = 0x01;
  reply[517] = 0xA3;
  auto fake = std::make_shared<testing::RecordingDeviceHandle>();
  fake->reply = reply;

  TPortDevice device;
  ASSERT_EQ(ReadDeviceInfo(device, fake), 0u);
  // Bytes 00 01 02 03, read most significant first, give 0x00010203.
  EXPECT_EQ(device.SysInfoPage(), 0x00010203u);
  EXPECT_EQ(device.MapSectorOffset(), 0x2C);
  EXPECT_EQ(device.TableSignature(), kTableSignature);
  EXPECT_TRUE(device.HasToolSignature());
  EXPECT_TRUE(device.HasPreviousTable());
  EXPECT_EQ(device.ControllerRevision(), 0xA3);

  // The accessors read the stored reply, so after bytes 511 and 512 change, both checks report
  // false.
  device.DeviceInfoReply[511] = 0x19;
  device.DeviceInfoReply[512] = 0x00;
  EXPECT_FALSE(device.HasToolSignature());
  EXPECT_FALSE(device.HasPreviousTable());
}

}  // namespace
}  // namespace viduza::device
