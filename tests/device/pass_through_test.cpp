/*
 * Tests how a pass-through request block is encoded and decoded, and how SendPassThrough sends
 * one. SendPassThrough encodes the caller's direction, CDB, length, unit and timeout, hands the
 * block and the caller's buffer to the device handle, and folds the handle's answer into one
 * CommandResult. A RecordingDeviceHandle records each call and answers with the reply bytes, sense
 * bytes, SCSI status or system error the test set on it. Encoding takes direction, CDB, data
 * length, unit and timeout; sending adds the handle after the direction and the buffer after the
 * CDB.
 */
#include "device/pass_through.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/recording_device_handle.h"

namespace viduza::device {
namespace {

using testing::RecordingDeviceHandle;

// Sixteen distinct bytes fill the whole CDB, so any byte written at a wrong offset or in a wrong
// order shows up in the encoded block.
constexpr Cdb kSampleCdb{0xD4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// Values with distinct bytes expose byte order: length 0x00012345 is stored as 45 23 01 00 and
// timeout 0x13C as 3C 01 00 00. Unit 2 lands in Lun. The DataBuffer field stays zero because the
// data pointer is passed beside the block. Sense starts at offset 48, with room for 24 bytes.
TEST(PassThroughRequest, EncodesEveryFieldLittleEndianAtItsOffset) {
  const PassThroughRequest request =
      EncodePassThroughRequest(DataDirection::In, kSampleCdb, 0x00012345, 2, 0x0000013C);
  // clang-format off
  const PassThroughRequest expected{
      44, 0,                   // Length
      0,                       // ScsiStatus
      0,                       // PathId
      1,                       // TargetId
      2,                       // Lun
      16,                      // CdbLength
      24,                      // SenseInfoLength
      1,                       // DataIn
      0, 0, 0,                 // alignment
      0x45, 0x23, 0x01, 0x00,  // DataTransferLength
      0x3C, 0x01, 0x00, 0x00,  // TimeOutValue
      0, 0, 0, 0,              // DataBuffer: travels beside the request
      48, 0, 0, 0,             // SenseInfoOffset
      0xD4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
      0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
      // 44..79: unused and sense area, all zero
  };
  // clang-format on
  EXPECT_EQ(request, expected);

  // Direction Out leaves the DataIn byte at 0, where In sets it to 1.
  const PassThroughRequest out = EncodePassThroughRequest(DataDirection::Out, kSampleCdb, 0, 0, 5);
  EXPECT_EQ(out[kOffDataIn], 0);
}

// Every field read back must equal what went in; 0xA1B2C3D4 has four different bytes, so a swapped
// pair would not read back equal.
TEST(PassThroughRequest, DecodeReadsBackTheCallerFields) {
  const PassThroughRequest request =
      EncodePassThroughRequest(DataDirection::Out, kSampleCdb, 0xA1B2C3D4, 7, 60);
  const PassThroughFields fields = DecodePassThroughRequest(request);
  EXPECT_EQ(fields.direction, DataDirection::Out);
  EXPECT_EQ(fields.unit, 7);
  EXPECT_EQ(fields.dataLength, 0xA1B2C3D4u);
  EXPECT_EQ(fields.timeoutSeconds, 60u);
  EXPECT_EQ(fields.cdb, kSampleCdb);
}

// The outcome of one call, as the device answers it, folded into the result.
struct FoldCase {
  const char* name;
  // Bytes the handle writes into the request's sense area.
  std::vector<std::uint8_t> sense;
  std::uint8_t scsiStatus;
  // When set, the handle's call fails and reports this system error.
  std::optional<std::uint32_t> failure;
  CommandResult expected;
};

// Builds 18 bytes of fixed-format sense: byte 2 is stored whole, flag bits included, ASC goes to
// byte 12 and ASCQ to byte 13.
std::vector<std::uint8_t> Sense(std::uint8_t byte2, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = byte2;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

// The result packs sense key, ASC and ASCQ as key << 16 | ASC << 8 | ASCQ. Key 5, ASC 0x24, ASCQ 0
// give 0x052400, and byte 2 of 0x23 keeps only its low four bits, 3, giving 0x033A01. Status 2
// with no sense bytes still gives 0. A failed call returns its system error even when sense bytes
// are present.
TEST(SendPassThrough, FoldsTheOutcomeIntoTheResult) {
  const std::vector<FoldCase> cases{
      {"no sense data", {}, 0, std::nullopt, 0},
      {"illegal request, invalid field", Sense(0x05, 0x24, 0x00), 2, std::nullopt, 0x052400},
      {"only the sense key bits of byte 2", Sense(0x23, 0x3A, 0x01), 2, std::nullopt, 0x033A01},
      {"check condition without sense bytes", {}, 2, std::nullopt, 0},
      {"failed call gives the system error", Sense(0x05, 0x24, 0x00), 0, 1167u, 1167},
      {"failed call without sense", {}, 0, 31u, 31},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<RecordingDeviceHandle>();
    fake->sense = c.sense;
    fake->scsiStatus = c.scsiStatus;
    fake->failure = c.failure;
    std::array<std::uint8_t, 512> buffer{};
    // A 512-byte buffer with length 512 meets the buffer-size check, so every case reaches the
    // handle exactly once.
    EXPECT_EQ(SendPassThrough(DataDirection::In, fake, kSampleCdb, buffer, 512, 0, 10), c.expected);
    EXPECT_EQ(fake->calls.size(), 1u);
  }
}

// The handle receives the caller's buffer pointer itself. With length 3, only three of the four
// reply bytes land, and the rest of the buffer keeps its zeros.
TEST(SendPassThrough, TransfersDirectlyThroughTheCallerBuffer) {
  auto fake = std::make_shared<RecordingDeviceHandle>();
  fake->reply = {0xAA, 0xBB, 0xCC, 0xDD};
  std::array<std::uint8_t, 8> buffer{};
  ASSERT_EQ(SendPassThrough(DataDirection::In, fake, kSampleCdb, buffer, 3, 4, 20), 0u);
  ASSERT_EQ(fake->calls.size(), 1u);
  const auto& call = fake->calls[0];
  EXPECT_EQ(call.data, buffer.data());
  EXPECT_EQ(call.fields.dataLength, 3u);
  EXPECT_EQ(call.fields.unit, 4);
  EXPECT_EQ(call.fields.timeoutSeconds, 20u);
  EXPECT_EQ(call.fields.cdb, kSampleCdb);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0}));
}

// An empty span with length 0 still sends the command, with a null data pointer and the direction
// kept as given.
TEST(SendPassThrough, CommandWithoutDataPhase) {
  auto fake = std::make_shared<RecordingDeviceHandle>();
  EXPECT_EQ(SendPassThrough(DataDirection::In, fake, kSampleCdb, {}, 0, 0, 20), 0u);
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].data, nullptr);
  EXPECT_EQ(fake->calls[0].fields.dataLength, 0u);
  EXPECT_EQ(fake->calls[0].fields.direction, DataDirection::In);
}

// Three calls are refused before anything is sent: an empty handle, a length of 17 over a 16-byte
// buffer, and a 1-byte data-out with no buffer. Each gives kCommandNotSent, and calls stays empty.
TEST(SendPassThrough, SendsNothingWithoutHandleOrWithAShortBuffer) {
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(SendPassThrough(DataDirection::In, platform::DeviceHandle{}, kSampleCdb, buffer, 16, 0, 10),
            kCommandNotSent);

  auto fake = std::make_shared<RecordingDeviceHandle>();
  EXPECT_EQ(SendPassThrough(DataDirection::In, fake, kSampleCdb, buffer, 17, 0, 10), kCommandNotSent);
  EXPECT_EQ(SendPassThrough(DataDirection::Out, fake, kSampleCdb, {}, 1, 0, 10), kCommandNotSent);
  EXPECT_TRUE(fake->calls.empty());
}

}  // namespace
}  // namespace viduza::device
