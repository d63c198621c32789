/*
 * Sends nothing when the handle is null or the buffer cannot hold `length` bytes; otherwise
 * encodes the request, lets the handle run it directly on the buffer and folds the outcome into
 * one CommandResult.
 */
#include "device/pass_through.h"

namespace viduza::device {

CommandResult SendPassThrough(DataDirection direction, const platform::DeviceHandle& handle,
                              std::span<const std::uint8_t, kCdbSize> cdb, std::span<std::uint8_t> buffer,
                              std::uint32_t length, std::uint8_t unit, std::uint32_t timeoutSeconds) {
  if (!handle || buffer.size() < length) {
    return kCommandNotSent;
  }
  PassThroughRequest request = EncodePassThroughRequest(direction, cdb, length, unit, timeoutSeconds);
  std::uint32_t systemError = 0;
  const bool succeeded = handle->PassThroughDirect(request, buffer.data(), systemError);
  return FoldPassThroughResult(succeeded, systemError, request);
}

}  // namespace viduza::device
