#pragma once
// The 80-byte pass-through request: the storage driver's direct-transfer
// structure followed by room for sense data, one buffer that is both input
// and output of the call. Multi-byte fields are little-endian.
//
// The structure's DataBuffer field (offset 20) is pointer-sized on the wire
// of a 32-bit host; here it stays 0 and the data buffer travels beside the
// request (platform::IDeviceHandle::PassThroughDirect).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/command_result.h"
#include "platform/device_handle.h"

namespace viduza::device {

inline constexpr std::size_t kRequestSize = platform::kPassThroughRequestSize;
inline constexpr std::size_t kCdbSize = 16;
inline constexpr std::size_t kSenseSize = 24;

// Field offsets.
inline constexpr std::size_t kOffLength = 0;
inline constexpr std::size_t kOffScsiStatus = 2;
inline constexpr std::size_t kOffPathId = 3;
inline constexpr std::size_t kOffTargetId = 4;
inline constexpr std::size_t kOffLun = 5;
inline constexpr std::size_t kOffCdbLength = 6;
inline constexpr std::size_t kOffSenseInfoLength = 7;
inline constexpr std::size_t kOffDataIn = 8;
inline constexpr std::size_t kOffDataTransferLength = 12;
inline constexpr std::size_t kOffTimeOutValue = 16;
inline constexpr std::size_t kOffDataBuffer = 20;
inline constexpr std::size_t kOffSenseInfoOffset = 24;
inline constexpr std::size_t kOffCdb = 28;
inline constexpr std::size_t kOffSense = 48;

// Fixed field values.
inline constexpr std::uint16_t kStructureLength = 44;
inline constexpr std::uint8_t kTargetId = 1;

// Data direction of a command. Commands without a data phase use In with a
// length of 0.
enum class DataDirection : std::uint8_t { Out = 0, In = 1 };

using PassThroughRequest = std::array<std::uint8_t, kRequestSize>;
using Cdb = std::array<std::uint8_t, kCdbSize>;

// The caller-supplied fields of a request, as a back end reads them.
struct PassThroughFields {
  DataDirection direction = DataDirection::In;
  std::uint8_t unit = 0;
  std::uint32_t dataLength = 0;
  std::uint32_t timeoutSeconds = 0;
  Cdb cdb{};
};

// Builds the zero-filled request with every field set.
PassThroughRequest EncodePassThroughRequest(DataDirection direction, std::span<const std::uint8_t, kCdbSize> cdb,
                                            std::uint32_t dataLength, std::uint8_t unit,
                                            std::uint32_t timeoutSeconds);

// Reads the caller-supplied fields back out of a request.
PassThroughFields DecodePassThroughRequest(std::span<const std::uint8_t, kRequestSize> request);

// The sense area of a request (24 bytes from offset 48).
std::span<std::uint8_t, kSenseSize> SenseArea(std::span<std::uint8_t, kRequestSize> request);
std::span<const std::uint8_t, kSenseSize> SenseArea(std::span<const std::uint8_t, kRequestSize> request);

// Folds the outcome of a pass-through call into a CommandResult: the system
// error code when the call failed; otherwise the sense key (low four bits of
// sense byte 2) << 16 | ASC (byte 12) << 8 | ASCQ (byte 13), which is 0 when
// the driver reported no sense data. The SCSI status byte is not consulted.
CommandResult FoldPassThroughResult(bool callSucceeded, std::uint32_t systemError,
                                    std::span<const std::uint8_t, kRequestSize> request);

}  // namespace viduza::device
