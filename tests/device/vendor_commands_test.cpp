/*
 * Runs every vendor command wrapper against a RecordingDeviceHandle and checks the request each
 * one sends: CDB bytes, direction, data length, timeout, unit, and where its data phase points. It
 * also checks that a sense answer or a failed call comes back as the CommandResult, or as false
 * for the commands that return a truth value. A second table lists argument combinations that must
 * be refused before anything reaches the handle. Further tests pin how ReadFlashId folds its reply
 * into two identifiers, when CheckBootLoader answers true, and how many bytes ReadControllerWord
 * delivers. Each case builds a fresh Env, so no recorded call or preset answer carries over
 * between cases.
 */
#include "device/vendor_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/pass_through_request.h"
#include "device/recording_device_handle.h"

namespace viduza::device {
namespace {

using testing::RecordingDeviceHandle;

// Per-case state: the device record, the recording handle, and a zeroed buffer of 140000 bytes.
// That buffer covers the largest transfer in the tables, 255 blocks of 512 bytes, which is 130560
// bytes.
struct Env {
  TPortDevice device;
  std::shared_ptr<RecordingDeviceHandle> fake = std::make_shared<RecordingDeviceHandle>();
  // Shares ownership with fake, so calls made through handle show up in fake->calls.
  platform::DeviceHandle handle = fake;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(140'000, 0);
  // Default-constructed and empty, for the cases that must be refused for want of a handle.
  platform::DeviceHandle none;
};

// Where the data phase of a command is expected to point.
enum class DataAt { Caller, DeviceBlock, Internal, Nothing };

// One command, with its expected request. `call` returns the
// CommandResult, or for the operations that answer a truth value 1 or 0.
struct CommandCase {
  std::string name;
  // Runs the operation on the given Env and returns its result as a number.
  std::function<std::uint32_t(Env&)> call;
  Cdb cdb;
  DataDirection direction;
  std::uint32_t length;
  std::uint32_t timeout;
  std::uint8_t unit;
  DataAt dataAt;
  // Set for operations returning bool: the expected value is 1 on success and 0 when the command
  // is rejected or fails.
  bool truthValue = false;
};

std::uint32_t Truth(bool value) { return value ? 1u : 0u; }

// Each row pairs a call with the request it must produce. For ReadSectors and WriteSectors, the
// address goes big-endian into CDB bytes 2..5, and the byte count becomes 512-byte blocks in byte
// 8, rounded up. So 1024 gives 2, 513 gives 2, 65536 gives 128, 4096 gives 8, and 0 still asks for
// 1 block, while the data length stays the byte count given. Raw sector transfers move 528 bytes
// per unit of the product of their two count arguments: 1 × 4 reads 2112 bytes, and 2 × 8 writes
// 8448.
std::vector<CommandCase> CommandCases() {
  using D = DataDirection;
  // In these rows, EraseBlocks puts the block count big-endian in CDB bytes 7..8 (512 as 02 00)
  // and asks for a data length equal to the count but no less than 2, with a 60-second timeout and
  // an internal buffer. ReadDeviceInfo reads 1024 bytes straight into the device block. Flash
  // sector transfers move 512 bytes per sector. WriteFlashSectors puts its two flag arguments in
  // the high and low halves of CDB byte 7: 0x01 for flash data, 0x10 for the configuration table.
  return {
      {"ReadSectors", [](Env& e) { return ReadSectors(e.device, e.handle, 0x01020304, 1024, e.buffer, 0, 30); },
       {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 2}, D::In, 1024, 30, 0, DataAt::Caller},
      {"ReadSectors of 0 bytes asks for one block", [](Env& e) { return ReadSectors(e.device, e.handle, 7, 0, e.buffer, 1, 30); },
       {0x28, 0, 0, 0, 0, 7, 0, 0, 1}, D::In, 0, 30, 1, DataAt::Caller},
      {"ReadSectors of 65536 bytes", [](Env& e) { return ReadSectors(e.device, e.handle, 0, 65536, e.buffer, 0, 30); },
       {0x28, 0, 0, 0, 0, 0, 0, 0, 128}, D::In, 65536, 30, 0, DataAt::Caller},
      {"ReadSectors rounds a partial block up", [](Env& e) { return ReadSectors(e.device, e.handle, 0, 513, e.buffer, 0, 30); },
       {0x28, 0, 0, 0, 0, 0, 0, 0, 2}, D::In, 513, 30, 0, DataAt::Caller},
      {"ReadSectors of 255 blocks", [](Env& e) { return ReadSectors(e.device, e.handle, 0, 255 * 512, e.buffer, 0, 30); },
       {0x28, 0, 0, 0, 0, 0, 0, 0, 255}, D::In, 255 * 512, 30, 0, DataAt::Caller},
      {"WriteSectors", [](Env& e) { return WriteSectors(e.device, e.handle, 0xA0B0C0D0, 4096, e.buffer, 2, 20); },
       {0x2A, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 8}, D::Out, 4096, 20, 2, DataAt::Caller},
      {"ReadRawSectors", [](Env& e) { return ReadRawSectors(e.device, e.handle, 3, 0x00123456, 1, 4, e.buffer, 15); },
       {0xD0, 0x00, 0x12, 0x34, 0x56, 3}, D::In, 4 * 528, 15, 0, DataAt::Caller},
      {"WriteRawSectors", [](Env& e) { return WriteRawSectors(e.device, e.handle, 1, 0x89ABCDEF, 2, 8, e.buffer, 25); },
       {0xD1, 0x89, 0xAB, 0xCD, 0xEF, 1}, D::Out, 16 * 528, 25, 0, DataAt::Caller},
      {"EraseBlocks of one block", [](Env& e) { return EraseBlocks(e.device, e.handle, 2, 0x00000400, 1); },
       {0xD2, 0, 0, 0x04, 0x00, 0, 0, 0, 1, 2}, D::In, 2, 60, 0, DataAt::Internal},
      {"EraseBlocks of no block", [](Env& e) { return EraseBlocks(e.device, e.handle, 0, 0x01020304, 0); },
       {0xD2, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0}, D::In, 2, 60, 0, DataAt::Internal},
      {"EraseBlocks of 200 blocks", [](Env& e) { return EraseBlocks(e.device, e.handle, 1, 0x10000, 200); },
       {0xD2, 0, 0x01, 0, 0, 0, 0, 0, 200, 1}, D::In, 200, 60, 0, DataAt::Internal},
      {"EraseBlocks of 512 blocks", [](Env& e) { return EraseBlocks(e.device, e.handle, 0, 0, 512); },
       {0xD2, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0}, D::In, 512, 60, 0, DataAt::Internal},
      {"ReadDeviceInfo", [](Env& e) { return ReadDeviceInfo(e.device, e.handle); },
       {0xD3}, D::In, 1024, 10, 0, DataAt::DeviceBlock},
      {"ReadFlashSectors", [](Env& e) { return ReadFlashSectors(e.device, e.handle, 1, 0x00010203, 8, e.buffer, 25); },
       {0xD4, 0x00, 0x01, 0x02, 0x03, 8, 1}, D::In, 4096, 25, 0, DataAt::Caller},
      {"WriteFlashSectors of flash data",
       [](Env& e) { return WriteFlashSectors(e.device, e.handle, 2, 0x0A0B0C0D, 4, 0, 1, e.buffer, 30, 0x11, 0x22, 0x33); },
       {0xD5, 0x0A, 0x0B, 0x0C, 0x0D, 4, 2, 0x01, 0x11, 0x22, 0x33}, D::Out, 2048, 30, 0, DataAt::Caller},
      {"WriteFlashSectors of the configuration table",
       [](Env& e) { return WriteFlashSectors(e.device, e.handle, 0, 0, 1, 1, 0, e.buffer, 10, 0, 0, 1); },
       {0xD5, 0, 0, 0, 0, 1, 0, 0x10, 0, 0, 1}, D::Out, 512, 10, 0, DataAt::Caller},
      {"ReadFlashId",
       [](Env& e) {
         // The identifiers go to locals because this row checks only the request: the CDB bytes
         // follow the arguments in order, and the data length is the reply-length argument, 8,
         // read into an internal buffer.
         std::uint32_t first = 0, second = 0;
         return ReadFlashId(e.device, e.handle, 1, 0x90, 8, 2, 0x5A, 0xA5, first, second);
       },
       {0xD6, 1, 0x90, 8, 2, 0x5A, 0xA5}, D::In, 8, 10, 0, DataAt::Internal},
      {"DownloadRomCode", [](Env& e) { return DownloadRomCode(e.device, e.handle, 1, 8, e.buffer); },
       {0xD7, 1, 0, 1}, D::Out, 4096, 5, 0, DataAt::Caller},
      {"ScanBlocks of 32 blocks",
       [](Env& e) {
         // Byte 6 of the ScanBlocks CDB packs four options, each masked to its width: the first in
         // bits 7..5, the second in bits 4..2, then one bit each in bits 1 and 0. Options 5, 3, 1,
         // 0 give 101 011 1 0 = 0xAE; all at their maximum give 0xFF; and 9, 8, 2, 3 keep only 1,
         // 0, 0, 1, giving 0x21. The reply length is count / 8 + 1 bytes: 32 gives 5, 8 gives 2,
         // 255 gives 33.
         return ScanBlocks(e.device, e.handle, 0x1234, 32, 3, 5, 3, 1, 0, 0x55, 0x01020304, 0xA1B2C3D4, e.buffer);
       },
       {0xDA, 0x12, 0x34, 32, 3, 0, 0xAE, 0x55, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4},
       D::In, 5, 60, 0, DataAt::Caller},
      {"ScanBlocks of 8 blocks, every option bit set",
       [](Env& e) { return ScanBlocks(e.device, e.handle, 0, 8, 0, 7, 7, 1, 1, 0, 0, 0, e.buffer); },
       {0xDA, 0, 0, 8, 0, 0, 0xFF}, D::In, 2, 60, 0, DataAt::Caller},
      {"ScanBlocks keeps each option in its own bits",
       [](Env& e) { return ScanBlocks(e.device, e.handle, 0xFFFF, 255, 1, 9, 8, 2, 3, 0xAA, 0, 0, e.buffer); },
       {0xDA, 0xFF, 0xFF, 255, 1, 0, 0x21, 0xAA}, D::In, 33, 60, 0, DataAt::Caller},
      {"MapZone", [](Env& e) { return MapZone(e.device, e.handle, 1, 2); },
       {0xE1, 1, 2}, D::In, 0, 20, 1, DataAt::Nothing},
      {"CheckBootLoader", [](Env& e) { return Truth(CheckBootLoader(e.device, e.handle)); },
       {0xDB, 0x18}, D::In, 512, 20, 0, DataAt::Internal, true},
      {"ReadControllerWord", [](Env& e) { return Truth(ReadControllerWord(e.device, e.handle, 0xF00D, e.buffer)); },
       {0xE9, 0xF0, 0x0D}, D::In, 2, 5, 0, DataAt::Caller, true},
      {"WriteControllerWord", [](Env& e) { return Truth(WriteControllerWord(e.device, e.handle, 0x1234, e.buffer)); },
       {0xEA, 0x12, 0x34}, D::Out, 2, 5, 0, DataAt::Caller, true},
  };
}

// Leaves byte 7 zero; the expected 0x031100 results show the fold still finds key, ASC and ASCQ at
// bytes 2, 12 and 13.
std::vector<std::uint8_t> SenseOf(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

// Every row runs on three fresh Envs. Answered normally, it must return 0 (1 for truth values) and
// send exactly the expected request; the other two Envs answer with sense bytes or a failed call.
TEST(VendorCommands, SendEachCommandAsLaidOutAndPassTheResultUp) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    Env env;
    // The one-byte reply lets CheckBootLoader's answer check pass; the other data-in commands just
    // receive it in their buffer.
    env.fake->reply = {kBootLoaderAnswer};
    EXPECT_EQ(c.call(env), c.truthValue ? 1u : 0u);
    ASSERT_EQ(env.fake->calls.size(), 1u);
    const auto& call = env.fake->calls[0];
    EXPECT_EQ(call.fields.cdb, c.cdb);
    EXPECT_EQ(call.fields.direction, c.direction);
    EXPECT_EQ(call.fields.dataLength, c.length);
    EXPECT_EQ(call.fields.timeoutSeconds, c.timeout);
    EXPECT_EQ(call.fields.unit, c.unit);
    // Caller means the buffer was passed straight through, and DeviceBlock means the reply lands
    // in the device's DeviceInfoReply. Internal means a buffer the wrapper supplies, neither null
    // nor the caller's, and Nothing means no data phase.
    switch (c.dataAt) {
      case DataAt::Caller:
        EXPECT_EQ(call.data, env.buffer.data());
        break;
      case DataAt::DeviceBlock:
        EXPECT_EQ(call.data, env.device.DeviceInfoReply.data());
        break;
      case DataAt::Internal:
        EXPECT_NE(call.data, nullptr);
        EXPECT_NE(call.data, env.buffer.data());
        break;
      case DataAt::Nothing:
        EXPECT_EQ(call.data, nullptr);
        break;
    }

    // A rejected command and a failed call come back unchanged (or false).
    Env rejected;
    rejected.fake->reply = {kBootLoaderAnswer};
    rejected.fake->sense = SenseOf(0x03, 0x11, 0x00);
    // Sense key 3, ASC 0x11, ASCQ 0 fold to 0x031100.
    EXPECT_EQ(c.call(rejected), c.truthValue ? 0u : 0x031100u);
    Env failed;
    failed.fake->reply = {kBootLoaderAnswer};
    failed.fake->failure = 1167;
    EXPECT_EQ(c.call(failed), c.truthValue ? 0u : 1167u);
  }
}

// Each byte holds its index times 7, truncated to a byte, so data taken from a wrong offset would
// differ. Writing one configuration-table sector must send exactly the first 512 bytes.
TEST(VendorCommands, DataOutCommandsSendTheCallerBytes) {
  Env env;
  for (std::size_t i = 0; i < env.buffer.size(); ++i) env.buffer[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(WriteFlashSectors(env.device, env.handle, 0, 0, 1, 1, 0, env.buffer, 10, 0, 0, 1), 0u);
  ASSERT_EQ(env.fake->calls.size(), 1u);
  EXPECT_TRUE(std::equal(env.fake->calls[0].dataOut.begin(), env.fake->calls[0].dataOut.end(), env.buffer.begin()));
  EXPECT_EQ(env.fake->calls[0].dataOut.size(), 512u);
}

// Commands that must not go out at all.
struct RefusedCase {
  std::string name;
  std::function<std::uint32_t(Env&)> call;
  // Truth-valued operations set this to 0, meaning false.
  std::uint32_t expected = kCommandNotSent;
};

// part(e, n) gives the first n bytes of the buffer, mostly one byte short of what the command
// needs. That is 1023 for a 1024-byte read, 1055 for 1 × 2 raw sectors of 528 (1056), 4095 where
// DownloadRomCode with 8 sends 4096, 4 for a 32-block scan needing 5, and 1 for a two-byte word.
// Sizes over the limits are refused too: 255 × 512 + 1 bytes rounds up to 256 blocks, and erasing
// stops at 512 blocks.
std::vector<RefusedCase> RefusedCases() {
  auto part = [](Env& e, std::size_t n) { return std::span<std::uint8_t>(e.buffer).first(n); };
  // A default span has null data and size 0.
  const std::span<std::uint8_t> empty;
  return {
      {"ReadSectors without handle", [](Env& e) { return ReadSectors(e.device, e.none, 0, 512, e.buffer, 0, 30); }},
      {"ReadSectors without buffer", [empty](Env& e) { return ReadSectors(e.device, e.handle, 0, 0, empty, 0, 30); }},
      {"ReadSectors into a short buffer", [part](Env& e) { return ReadSectors(e.device, e.handle, 0, 1024, part(e, 1023), 0, 30); }},
      {"ReadSectors of more than 255 blocks", [](Env& e) { return ReadSectors(e.device, e.handle, 0, 255 * 512 + 1, e.buffer, 0, 30); }},
      {"WriteSectors without handle", [](Env& e) { return WriteSectors(e.device, e.none, 0, 512, e.buffer, 0, 30); }},
      {"WriteSectors without buffer", [empty](Env& e) { return WriteSectors(e.device, e.handle, 0, 512, empty, 0, 30); }},
      {"WriteSectors of 256 blocks", [](Env& e) { return WriteSectors(e.device, e.handle, 0, 256 * 512, e.buffer, 0, 30); }},
      {"ReadRawSectors without handle", [](Env& e) { return ReadRawSectors(e.device, e.none, 0, 0, 1, 4, e.buffer, 10); }},
      {"ReadRawSectors without buffer", [empty](Env& e) { return ReadRawSectors(e.device, e.handle, 0, 0, 1, 4, empty, 10); }},
      {"WriteRawSectors without handle", [](Env& e) { return WriteRawSectors(e.device, e.none, 0, 0, 1, 4, e.buffer, 10); }},
      {"WriteRawSectors from a short buffer", [part](Env& e) { return WriteRawSectors(e.device, e.handle, 0, 0, 1, 2, part(e, 1055), 10); }},
      {"EraseBlocks without handle", [](Env& e) { return EraseBlocks(e.device, e.none, 0, 0, 1); }},
      {"EraseBlocks of more than 512 blocks", [](Env& e) { return EraseBlocks(e.device, e.handle, 0, 0, 513); }},
      {"ReadDeviceInfo without handle", [](Env& e) { return ReadDeviceInfo(e.device, e.none); }},
      {"ReadFlashSectors without handle", [](Env& e) { return ReadFlashSectors(e.device, e.none, 0, 0, 1, e.buffer, 10); }},
      {"ReadFlashSectors into a short buffer", [part](Env& e) { return ReadFlashSectors(e.device, e.handle, 0, 0, 2, part(e, 1000), 10); }},
      {"WriteFlashSectors without handle", [](Env& e) { return WriteFlashSectors(e.device, e.none, 0, 0, 1, 0, 1, e.buffer, 10, 0, 0, 0); }},
      {"WriteFlashSectors without buffer", [empty](Env& e) { return WriteFlashSectors(e.device, e.handle, 0, 0, 1, 0, 1, empty, 10, 0, 0, 0); }},
      {"DownloadRomCode without handle", [](Env& e) { return DownloadRomCode(e.device, e.none, 0, 6, e.buffer); }},
      {"DownloadRomCode from a short buffer", [part](Env& e) { return DownloadRomCode(e.device, e.handle, 0, 8, part(e, 4095)); }},
      {"ScanBlocks without handle", [](Env& e) { return ScanBlocks(e.device, e.none, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, e.buffer); }},
      {"ScanBlocks into a short buffer", [part](Env& e) { return ScanBlocks(e.device, e.handle, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, part(e, 4)); }},
      {"MapZone without handle", [](Env& e) { return MapZone(e.device, e.none, 0, 1); }},
      {"CheckBootLoader without handle", [](Env& e) { return Truth(CheckBootLoader(e.device, e.none)); }, 0},
      {"ReadControllerWord without handle", [](Env& e) { return Truth(ReadControllerWord(e.device, e.none, 0, e.buffer)); }, 0},
      {"ReadControllerWord into one byte", [part](Env& e) { return Truth(ReadControllerWord(e.device, e.handle, 0, part(e, 1))); }, 0},
      {"WriteControllerWord without buffer", [empty](Env& e) { return Truth(WriteControllerWord(e.device, e.handle, 0, empty)); }, 0},
  };
}

// Each refused call must return its expected value and record no call on the handle.
TEST(VendorCommands, MissingHandleOrBufferSendsNothing) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    Env env;
    EXPECT_EQ(c.call(env), c.expected);
    EXPECT_TRUE(env.fake->calls.empty());
  }
}

struct FlashIdCase {
  std::string name;
  // Mode argument of ReadFlashId: 2 reads linearly, and the other values in the table (0, 1, 3)
  // interleave.
  std::uint8_t replyMode;
  std::uint8_t replyLength;
  std::vector<std::uint8_t> reply;  // what the device would send; it sends at most replyLength bytes
  std::uint32_t first;
  std::uint32_t second;
};

// Mode 2 reads the first four reply bytes, most significant first, into first and leaves second 0,
// even when 8 bytes come. The other modes put even-indexed bytes into first and odd-indexed bytes
// into second. So EC 98 DA D7 10 94 95 with length 7 give 0xECDA1095 and 0x98D79400, and only 8
// bytes count when 32 are asked for. A stream of identical bytes yields 0, and identical even
// bytes zero both. Replies of 5 or 6 bytes drop each stream's leading byte, and 4 or fewer give 0
// for both.
TEST(ReadFlashId, FoldsTheReplyIntoTwoIdentifiers) {
  const std::vector<FlashIdCase> cases{
      {"linear mode", 2, 4, {0xEC, 0xF1, 0x00, 0x95}, 0xECF10095, 0},
      {"linear mode ignores the odd bytes", 2, 8, {0xEC, 0xF1, 0x00, 0x95, 0x40, 0x41, 0x42, 0x43}, 0xECF10095, 0},
      {"interleaved, both streams", 1, 8, {0xEC, 0xEC, 0xDA, 0xDA, 0x10, 0x10, 0x95, 0x95}, 0xECDA1095, 0xECDA1095},
      {"interleaved, odd bytes all equal", 1, 8, {0xEC, 0x55, 0xDA, 0x55, 0x10, 0x55, 0x95, 0x55}, 0xECDA1095, 0},
      {"interleaved, even bytes all equal", 1, 8, {0x98, 0xD7, 0x98, 0x94, 0x98, 0x32, 0x98, 0x76}, 0, 0},
      {"interleaved, 7 bytes", 0, 7, {0xEC, 0x98, 0xDA, 0xD7, 0x10, 0x94, 0x95, 0x77}, 0xECDA1095, 0x98D79400},
      {"interleaved, 6 bytes", 1, 6, {0xEC, 0x98, 0xDA, 0xD7, 0x10, 0x94, 0x95, 0x77}, 0x00DA1000, 0x00D79400},
      {"interleaved, 5 bytes", 3, 5, {0xEC, 0x98, 0xDA, 0xD7, 0x10, 0x94, 0x95, 0x77}, 0x00DA1000, 0x00D70000},
      {"interleaved, 4 bytes", 1, 4, {0xEC, 0x98, 0xDA, 0xD7, 0x10, 0x94, 0x95, 0x77}, 0, 0},
      {"interleaved, 3 bytes", 1, 3, {0xEC, 0x98, 0xDA, 0xD7, 0x10, 0x94, 0x95, 0x77}, 0, 0},
      {"interleaved, 32 bytes", 1, 32, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF}, 0x01030507, 0x02040608},
  };
  for (const FlashIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.fake->reply = c.reply;
    // Preset to a nonzero pattern, so a value the call left unwritten would show.
    std::uint32_t first = 0xDEADBEEF, second = 0xDEADBEEF;
    EXPECT_EQ(ReadFlashId(env.device, env.handle, 0, 0x90, c.replyLength, c.replyMode, 0, 0, first, second), 0u);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

// Even when nothing is sent, both identifiers are set to 0: without a handle, and with a reply
// length of 33, one more than the 32 accepted above.
TEST(ReadFlashId, IdentifiersAreAlwaysDefined) {
  Env env;
  std::uint32_t first = 0xDEADBEEF, second = 0xDEADBEEF;
  EXPECT_EQ(ReadFlashId(env.device, env.none, 0, 0x90, 8, 1, 0, 0, first, second), kCommandNotSent);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);

  first = second = 0xDEADBEEF;
  EXPECT_EQ(ReadFlashId(env.device, env.handle, 0, 0x90, 33, 2, 0, 0, first, second), kCommandNotSent);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_TRUE(env.fake->calls.empty());

  // A rejected command still yields what the reply area holds.
  env.fake->reply = {0xEC, 0xF1, 0x00, 0x95};
  env.fake->sense = SenseOf(0x04, 0x44, 0x00);
  // Key 4, ASC 0x44 give the result 0x044400, while the four reply bytes still decode to
  // 0xECF10095.
  EXPECT_EQ(ReadFlashId(env.device, env.handle, 0, 0x90, 4, 2, 0, 0, first, second), 0x044400u);
  EXPECT_EQ(first, 0xECF10095u);
  EXPECT_EQ(second, 0u);
}

// True only when the single reply byte is 0xE7, the bitwise complement of the probe byte 0x18 sent
// in the CDB, and the command was neither rejected nor failed. The probe byte itself, 0xE6 and 0
// all give false.
TEST(CheckBootLoader, TrueOnlyForTheComplementOfTheProbe) {
  struct Case {
    std::uint8_t replyByte;
    bool rejected;
    bool failed;
    bool expected;
  };
  const std::vector<Case> cases{
      {0xE7, false, false, true},  {0x18, false, false, false}, {0xE6, false, false, false},
      {0x00, false, false, false}, {0xE7, true, false, false},  {0xE7, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "reply " << int{c.replyByte} << " rejected " << c.rejected << " failed "
                                      << c.failed);
    Env env;
    env.fake->reply = {c.replyByte};
    if (c.rejected) env.fake->sense = SenseOf(0x05, 0x20, 0x00);
    if (c.failed) env.fake->failure = 1167;
    EXPECT_EQ(CheckBootLoader(env.device, env.handle), c.expected);
  }
}

// Three reply bytes come back but the command asks for two, so the third byte of word stays 0.
TEST(ReadControllerWord, DeliversTheTwoBytes) {
  Env env;
  env.fake->reply = {0x12, 0x34, 0x56};
  std::array<std::uint8_t, 3> word{};
  EXPECT_TRUE(ReadControllerWord(env.device, env.handle, 0x0100, word));
  EXPECT_EQ(word, (std::array<std::uint8_t, 3>{0x12, 0x34, 0}));
}

}  // namespace
}  // namespace viduza::device
