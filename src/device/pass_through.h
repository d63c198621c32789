#pragma once
// The one transport call of the device channel: one SCSI command with a
// 16-byte command block on an open device handle.

#include <cstdint>
#include <span>

#include "device/command_result.h"
#include "device/pass_through_request.h"
#include "platform/device_handle.h"

namespace viduza::device {

// Sends one command and returns its CommandResult. `buffer` is the data
// buffer of the transfer (read or written directly by the driver; it may be
// empty when `length` is 0); `unit` goes into the request's Lun and
// `timeoutSeconds` into its time-out. The call is synchronous.
//
// A null handle, or a buffer shorter than `length`, sends nothing and gives
// kCommandNotSent.
CommandResult SendPassThrough(DataDirection direction, const platform::DeviceHandle& handle,
                              std::span<const std::uint8_t, kCdbSize> cdb, std::span<std::uint8_t> buffer,
                              std::uint32_t length, std::uint8_t unit, std::uint32_t timeoutSeconds);

}  // namespace viduza::device
