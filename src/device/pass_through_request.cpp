/*
 * Builds and reads the pass-through request block. Encode fills the header fields in little-endian
 * order and copies in the command block, and Decode reads the same fields back.
 * FoldPassThroughResult turns the call's outcome and the sense bytes inside the request into one
 * CommandResult.
 */
#include "device/pass_through_request.h"

#include <algorithm>

#include "shared/byte_order.h"

namespace viduza::device {

PassThroughRequest EncodePassThroughRequest(DataDirection direction, std::span<const std::uint8_t, kCdbSize> cdb,
                                            std::uint32_t dataLength, std::uint8_t unit,
                                            std::uint32_t timeoutSeconds) {
  PassThroughRequest request{};
  SetU16Le(request, kOffLength, kStructureLength);
  request[kOffTargetId] = kTargetId;
  request[kOffLun] = unit;
  request[kOffCdbLength] = static_cast<std::uint8_t>(kCdbSize);
  request[kOffSenseInfoLength] = static_cast<std::uint8_t>(kSenseSize);
  request[kOffDataIn] = static_cast<std::uint8_t>(direction);
  SetU32Le(request, kOffDataTransferLength, dataLength);
  SetU32Le(request, kOffTimeOutValue, timeoutSeconds);
  // The sense offset points at the request's own sense area, which SenseArea reads after the call.
  SetU32Le(request, kOffSenseInfoOffset, static_cast<std::uint32_t>(kOffSense));
  std::copy(cdb.begin(), cdb.end(), request.begin() + kOffCdb);
  return request;
}

PassThroughFields DecodePassThroughRequest(std::span<const std::uint8_t, kRequestSize> request) {
  PassThroughFields fields;
  // Only 0 decodes as Out; any other DataIn byte is taken as In.
  fields.direction = request[kOffDataIn] == 0 ? DataDirection::Out : DataDirection::In;
  fields.unit = request[kOffLun];
  fields.dataLength = GetU32Le(request, kOffDataTransferLength);
  fields.timeoutSeconds = GetU32Le(request, kOffTimeOutValue);
  std::copy_n(request.begin() + kOffCdb, kCdbSize, fields.cdb.begin());
  return fields;
}

std::span<std::uint8_t, kSenseSize> SenseArea(std::span<std::uint8_t, kRequestSize> request) {
  return request.subspan<kOffSense, kSenseSize>();
}

std::span<const std::uint8_t, kSenseSize> SenseArea(std::span<const std::uint8_t, kRequestSize> request) {
  return request.subspan<kOffSense, kSenseSize>();
}

CommandResult FoldPassThroughResult(bool callSucceeded, std::uint32_t systemError,
                                    std::span<const std::uint8_t, kRequestSize> request) {
  if (!callSucceeded) {
    return systemError;
  }
  const auto sense = SenseArea(request);
  // The sense key is the low nibble of byte 2, ASC is byte 12 and ASCQ byte 13, so key 5, ASC 0x24
  // and ASCQ 0 give 0x052400.
  return static_cast<CommandResult>(sense[2] & 0x0F) << 16 | static_cast<CommandResult>(sense[12]) << 8 |
         static_cast<CommandResult>(sense[13]);
}

}  // namespace viduza::device
