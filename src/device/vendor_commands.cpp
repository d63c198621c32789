/*
 * Turns each controller operation into one 16-byte command block and one pass-through call. A
 * public operation starts the block with NewCdb, places its fields big-endian with the shared
 * byte-order helpers, works out the data-phase length and hands everything to SendWithData, which
 * refuses a null handle, a missing or short buffer or an over-long length before calling
 * SendPassThrough. Data-out operations pass their read-only buffer through OutBuffer, since the
 * transport takes one mutable buffer type. ReadDeviceInfo is the only operation that writes the
 * port's device block, and ReadFlashId and CheckBootLoader are the ones that also interpret their
 * replies.
 */
#include "device/vendor_commands.h"

#include <array>
#include <cstddef>
#include <limits>

#include "shared/byte_order.h"
#include "device/pass_through.h"

namespace viduza::device {
namespace {

// 0x28 and 0x2A are the standard SCSI READ(10) and WRITE(10); each opcode here is used by exactly
// one operation below.
enum Opcode : std::uint8_t {
  kOpRead10 = 0x28,
  kOpWrite10 = 0x2A,
  kOpReadRaw = 0xD0,
  kOpWriteRaw = 0xD1,
  kOpErase = 0xD2,
  kOpDeviceInfo = 0xD3,
  kOpReadFlash = 0xD4,
  kOpWriteFlash = 0xD5,
  kOpFlashId = 0xD6,
  kOpRomCode = 0xD7,
  kOpScan = 0xDA,
  kOpBootLoader = 0xDB,
  kOpMapZone = 0xE1,
  kOpReadWord = 0xE9,
  kOpWriteWord = 0xEA,
};

// Every command block starts all zero, so any byte an operation does not set goes out as 0.
Cdb NewCdb(std::uint8_t opcode) {
  Cdb cdb{};
  cdb[0] = opcode;
  return cdb;
}

// A span with a null pointer or a size of zero counts as no buffer, and SendWithData then refuses
// the command.
bool MissingBuffer(std::span<const std::uint8_t> buffer) { return buffer.data() == nullptr || buffer.empty(); }

// Sends a command with a data phase of `length` bytes (computed wide so that
// no product of counts can wrap). The buffer must be present and hold the
// whole transfer.
CommandResult SendWithData(DataDirection direction, const platform::DeviceHandle& handle, const Cdb& cdb,
                           std::span<std::uint8_t> buffer, std::uint64_t length, std::uint8_t unit,
                           std::uint32_t timeoutSeconds) {
  // All checks run before anything is sent. For example, a raw read of 255 x 255 sectors needs
  // 34,333,200 bytes and is refused unless the buffer is at least that long.
  if (!handle || MissingBuffer(buffer) || length > buffer.size() ||
      length > std::numeric_limits<std::uint32_t>::max()) {
    return kCommandNotSent;
  }
  // The cast is exact because length was just checked against the 32-bit maximum.
  return SendPassThrough(direction, handle, cdb, buffer, static_cast<std::uint32_t>(length), unit, timeoutSeconds);
}

// The driver only reads the buffer of a data-out command; the transport
// takes one buffer type for both directions.
std::span<std::uint8_t> OutBuffer(std::span<const std::uint8_t> buffer) {
  return {const_cast<std::uint8_t*>(buffer.data()), buffer.size()};
}

CommandResult SectorTransfer(std::uint8_t opcode, DataDirection direction, const platform::DeviceHandle& handle,
                             std::uint32_t lba, std::uint32_t byteCount, std::span<std::uint8_t> buffer,
                             std::uint8_t unit, std::uint32_t timeoutSeconds) {
  // Rounds up to whole 512-byte blocks: 1,000 bytes give 1 + 1 = 2 blocks, 1,024 give exactly 2,
  // and 130,561 give 256, which is refused below.
  const std::uint32_t blocks = byteCount / kLogicalSectorSize + (byteCount % kLogicalSectorSize != 0 ? 1 : 0);
  if (blocks > kMaxSectorsPerTransfer) {
    // The one-byte length would wrap and ask for fewer blocks than the
    // data phase carries.
    return kCommandNotSent;
  }
  Cdb cdb = NewCdb(opcode);
  // The LBA goes big-endian into bytes 2..5. Byte 7, the high byte of the standard two-byte
  // transfer length, stays 0, so the count lives in byte 8 alone.
  SetU32Be(cdb, 2, lba);
  // A byte count of 0 still sends a block count of 1, while the data-phase length stays byteCount.
  cdb[8] = blocks == 0 ? std::uint8_t{1} : static_cast<std::uint8_t>(blocks);
  return SendWithData(direction, handle, cdb, buffer, byteCount, unit, timeoutSeconds);
}

// Raw commands put the sector address big-endian in bytes 1..4 and the chip in byte 5. The
// flash-sector commands use a different layout, with the count in byte 5 and the chip in byte 6.
Cdb RawCdb(std::uint8_t opcode, std::uint8_t chip, std::uint32_t address) {
  Cdb cdb = NewCdb(opcode);
  SetU32Be(cdb, 1, address);
  cdb[5] = chip;
  return cdb;
}

// Widens the byte to 32 bits before InterleavedId shifts it, so the shift by 24 is done on an
// unsigned value instead of a promoted int, whose sign bit byte values of 0x80 and above would
// reach.
std::uint32_t ByteOf(std::span<const std::uint8_t> reply, std::size_t index) { return reply[index]; }

// True when the four bytes of one interleaved stream (first, first+2, first+4 and first+6) all
// hold the same value; ReadFlashId takes such a stream as giving no identifier.
bool AllEqual(std::span<const std::uint8_t> reply, std::size_t first) {
  return reply[first] == reply[first + 2] && reply[first] == reply[first + 4] && reply[first] == reply[first + 6];
}

// One of the two interleaved byte streams of a flash-ID reply (start 0: the
// even bytes, start 1: the odd bytes), most significant first. Each byte is
// taken only when the reply length reaches past a threshold.
std::uint32_t InterleavedId(std::span<const std::uint8_t> reply, std::uint8_t replyLength, std::size_t start) {
  std::uint32_t value = 0;
  // With replyLength 8, the even stream is reply[0] << 24 | reply[2] << 16 | reply[4] << 8 |
  // reply[6]. With replyLength 3, only reply[4] << 8 | reply[6] is taken and the two top bytes
  // stay 0.
  if (replyLength > 6) value |= ByteOf(reply, start) << 24;
  if (replyLength > 4) value |= ByteOf(reply, start + 2) << 16;
  if (replyLength > 2) value |= ByteOf(reply, start + 4) << 8;
  if (replyLength > 0) value |= ByteOf(reply, start + 6);
  return value;
}

}  // namespace

CommandResult ReadSectors(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint32_t lba,
                          std::uint32_t byteCount, std::span<std::uint8_t> buffer, std::uint8_t unit,
                          std::uint32_t timeoutSeconds) {
  return SectorTransfer(kOpRead10, DataDirection::In, handle, lba, byteCount, buffer, unit, timeoutSeconds);
}

CommandResult WriteSectors(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint32_t lba,
                           std::uint32_t byteCount, std::span<const std::uint8_t> buffer, std::uint8_t unit,
                           std::uint32_t timeoutSeconds) {
  // OutBuffer only drops const; the WRITE(10) block is built exactly as for a read.
  return SectorTransfer(kOpWrite10, DataDirection::Out, handle, lba, byteCount, OutBuffer(buffer), unit,
                        timeoutSeconds);
}

CommandResult ReadRawSectors(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t chip,
                             std::uint32_t address, std::uint8_t countA, std::uint8_t countB,
                             std::span<std::uint8_t> buffer, std::uint32_t timeoutSeconds) {
  // The counts multiply in 64 bits, so no product can wrap before SendWithData compares it with
  // the buffer; either count being 0 gives a length of 0.
  const std::uint64_t length = std::uint64_t{countA} * countB * kRawSectorSize;
  return SendWithData(DataDirection::In, handle, RawCdb(kOpReadRaw, chip, address), buffer, length, 0,
                      timeoutSeconds);
}

CommandResult WriteRawSectors(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t chip,
                              std::uint32_t address, std::uint8_t countA, std::uint8_t countB,
                              std::span<const std::uint8_t> buffer, std::uint32_t timeoutSeconds) {
  const std::uint64_t length = std::uint64_t{countA} * countB * kRawSectorSize;
  return SendWithData(DataDirection::Out, handle, RawCdb(kOpWriteRaw, chip, address), OutBuffer(buffer), length, 0,
                      timeoutSeconds);
}

CommandResult EraseBlocks(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t chip,
                          std::uint32_t firstBlock, std::uint32_t blockCount) {
  if (blockCount > kMaxEraseBlocks) {
    return kCommandNotSent;  // the reply would not fit the scratch area
  }
  Cdb cdb = NewCdb(kOpErase);
  // The first block goes in bytes 1..4 and the block count in bytes 5..8, both big-endian, with
  // the chip in byte 9.
  SetU32Be(cdb, 1, firstBlock);
  SetU32Be(cdb, 5, blockCount);
  cdb[9] = chip;
  std::array<std::uint8_t, kMaxEraseBlocks> scratch{};
  // The reply is at least 2 bytes: counts 0 and 1 both receive 2, and a count of 300 receives 300.
  // It lands in scratch and only the CommandResult is returned.
  const std::uint32_t length = blockCount < 2 ? 2 : blockCount;
  return SendWithData(DataDirection::In, handle, cdb, scratch, length, 0, kEraseTimeout);
}

CommandResult ReadDeviceInfo(TPortDevice& device, const platform::DeviceHandle& handle) {
  // The whole 1,024-byte DeviceInfoReply array is the data buffer, so the TPortDevice accessors
  // read from this reply.
  return SendWithData(DataDirection::In, handle, NewCdb(kOpDeviceInfo), device.DeviceInfoReply,
                      kDeviceInfoReplySize, 0, kDeviceInfoTimeout);
}

CommandResult ReadFlashSectors(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t chip,
                               std::uint32_t address, std::uint8_t sectorCount, std::span<std::uint8_t> buffer,
                               std::uint32_t timeoutSeconds) {
  // The address goes in bytes 1..4, the sector count in byte 5 and the chip in byte 6. The length
  // is sectorCount x 512, so a count of 0 gives a data length of 0.
  Cdb cdb = NewCdb(kOpReadFlash);
  SetU32Be(cdb, 1, address);
  cdb[5] = sectorCount;
  cdb[6] = chip;
  return SendWithData(DataDirection::In, handle, cdb, buffer, std::uint64_t{sectorCount} * kFlashSectorSize, 0,
                      timeoutSeconds);
}

CommandResult WriteFlashSectors(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t chip,
                                std::uint32_t address, std::uint8_t sectorCount, std::uint8_t area,
                                std::uint8_t mode, std::span<const std::uint8_t> buffer,
                                std::uint32_t timeoutSeconds, std::uint8_t parameter8, std::uint8_t parameter9,
                                std::uint8_t parameter10) {
  Cdb cdb = NewCdb(kOpWriteFlash);
  SetU32Be(cdb, 1, address);
  cdb[5] = sectorCount;
  cdb[6] = chip;
  // Packs area into the high nibble and mode into the low one, dropping higher bits: area 1 / mode
  // 0 gives 0x10, area 0 / mode 1 gives 0x01, and an area of 0x12 would lose its 0x10.
  cdb[7] = static_cast<std::uint8_t>((area & 0x0F) << 4 | (mode & 0x0F));
  cdb[8] = parameter8;
  cdb[9] = parameter9;
  cdb[10] = parameter10;
  return SendWithData(DataDirection::Out, handle, cdb, OutBuffer(buffer),
                      std::uint64_t{sectorCount} * kFlashSectorSize, 0, timeoutSeconds);
}

CommandResult ReadFlashId(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t chip,
                          std::uint8_t flashCommand, std::uint8_t replyLength, std::uint8_t replyMode,
                          std::uint8_t selector5, std::uint8_t selector6, std::uint32_t& firstId,
                          std::uint32_t& secondId) {
  // Cleared first, so a refused call still leaves both identifiers 0.
  firstId = 0;
  secondId = 0;
  if (replyLength > kMaxFlashIdReply) {
    return kCommandNotSent;  // the reply would not fit its area
  }
  Cdb cdb = NewCdb(kOpFlashId);
  cdb[1] = chip;
  cdb[2] = flashCommand;
  cdb[3] = replyLength;
  cdb[4] = replyMode;
  cdb[5] = selector5;
  cdb[6] = selector6;
  // Zeroed whole, so that bytes past a short reply read as 0.
  std::array<std::uint8_t, kMaxFlashIdReply> reply{};
  // The reply is decoded whatever the result. When nothing was sent it stays all zero, which makes
  // both identifiers 0 in either mode.
  const CommandResult result = SendWithData(DataDirection::In, handle, cdb, reply, replyLength, 0, kFlashIdTimeout);
  // Linear mode reads bytes 0..3 big-endian as the first identifier. Otherwise the reply holds two
  // interleaved streams, even bytes for the first identifier and odd bytes for the second, and a
  // uniform even stream leaves both identifiers 0.
  if (replyMode == kFlashIdModeLinear) {
    firstId = GetU32Be(reply, 0);
  } else if (!AllEqual(reply, 0)) {
    firstId = InterleavedId(reply, replyLength, 0);
    secondId = InterleavedId(reply, replyLength, 1);
  }
  // A uniform odd stream zeroes the second identifier even when the first was taken; in linear
  // mode the second identifier is already 0.
  if (AllEqual(reply, 1)) {
    secondId = 0;
  }
  return result;
}

CommandResult DownloadRomCode(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t codeSlot,
                              std::uint32_t sectorCount, std::span<const std::uint8_t> buffer) {
  Cdb cdb = NewCdb(kOpRomCode);
  // The code slot goes in byte 1, byte 3 is always 1, and byte 2 stays 0.
  cdb[1] = codeSlot;
  cdb[3] = 1;
  // The length is computed in 64 bits, so a sector count of 8,388,608 or more passes the 32-bit
  // limit and is refused by SendWithData.
  return SendWithData(DataDirection::Out, handle, cdb, OutBuffer(buffer),
                      std::uint64_t{sectorCount} * kFlashSectorSize, 0, kRomCodeTimeout);
}

CommandResult ScanBlocks(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint16_t firstBlock,
                         std::uint8_t blockCount, std::uint8_t chip, std::uint8_t level, std::uint8_t eccLevel,
                         std::uint8_t optionA, std::uint8_t optionB, std::uint8_t pattern,
                         std::uint32_t firstParameter, std::uint32_t secondParameter,
                         std::span<std::uint8_t> buffer) {
  Cdb cdb = NewCdb(kOpScan);
  // The first block goes big-endian in bytes 1..2, the count in byte 3 and the chip in byte 4;
  // byte 5 stays 0.
  SetU16Be(cdb, 1, firstBlock);
  cdb[3] = blockCount;
  cdb[4] = chip;
  // Bits 7..5 hold level, bits 4..2 eccLevel, bit 1 optionA and bit 0 optionB. For example, level
  // 3, eccLevel 2, optionA 1 and optionB 0 give 0x60 | 0x08 | 0x02 = 0x6A.
  cdb[6] = static_cast<std::uint8_t>((level & 0x07) << 5 | (eccLevel & 0x07) << 2 | (optionA & 0x01) << 1 |
                                     (optionB & 0x01));
  cdb[7] = pattern;
  // The two parameters fill the last eight bytes of the block, 8..11 and 12..15.
  SetU32Be(cdb, 8, firstParameter);
  SetU32Be(cdb, 12, secondParameter);
  // Bitmap length: 8 blocks give 23 / 8 = 2 bytes, 255 blocks give 270 / 8 = 33, and 0 blocks
  // still give 1.
  const std::uint32_t length = (std::uint32_t{blockCount} + 15) / 8;
  return SendWithData(DataDirection::In, handle, cdb, buffer, length, 0, kScanTimeout);
}

CommandResult MapZone(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint8_t unit,
                      std::uint8_t zone) {
  // This command has no data phase, so it cannot go through SendWithData, which refuses an empty
  // buffer; the handle check is therefore made here.
  if (!handle) {
    return kCommandNotSent;
  }
  Cdb cdb = NewCdb(kOpMapZone);
  // The unit goes into CDB byte 1 and is also passed to SendPassThrough as the request's unit.
  cdb[1] = unit;
  cdb[2] = zone;
  // There is no data phase, so the direction is In with a length of 0.
  return SendPassThrough(DataDirection::In, handle, cdb, {}, 0, unit, kMapZoneTimeout);
}

bool CheckBootLoader(TPortDevice& /*device*/, const platform::DeviceHandle& handle) {
  Cdb cdb = NewCdb(kOpBootLoader);
  // The probe goes in byte 1. Only the first of the 512 reply bytes is checked, and a failed or
  // refused command gives false whatever the reply holds.
  cdb[1] = kBootLoaderProbe;
  std::array<std::uint8_t, kBootLoaderReplySize> reply{};
  const CommandResult result =
      SendWithData(DataDirection::In, handle, cdb, reply, kBootLoaderReplySize, 0, kBootLoaderTimeout);
  return result == kCommandOk && reply[0] == kBootLoaderAnswer;
}

bool ReadControllerWord(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint16_t address,
                        std::span<std::uint8_t> buffer) {
  Cdb cdb = NewCdb(kOpReadWord);
  // The address goes big-endian in bytes 1..2. The transfer is always 2 bytes, so a buffer shorter
  // than 2 bytes is refused and yields false.
  SetU16Be(cdb, 1, address);
  return SendWithData(DataDirection::In, handle, cdb, buffer, 2, 0, kControllerWordTimeout) == kCommandOk;
}

bool WriteControllerWord(TPortDevice& /*device*/, const platform::DeviceHandle& handle, std::uint16_t address,
                         std::span<const std::uint8_t> buffer) {
  Cdb cdb = NewCdb(kOpWriteWord);
  SetU16Be(cdb, 1, address);
  // As ReadControllerWord, with the first two bytes of the buffer sent.
  return SendWithData(DataDirection::Out, handle, cdb, OutBuffer(buffer), 2, 0, kControllerWordTimeout) ==
         kCommandOk;
}

}  // namespace viduza::device
