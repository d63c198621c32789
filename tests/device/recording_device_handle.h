#pragma once
// A device handle that records every pass-through call and answers with
// what the test set: reply data for data-in commands, sense bytes, a SCSI
// status, or a failed call with a system error code.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/pass_through_request.h"
#include "platform/device_handle.h"

namespace viduza::device::testing {

class RecordingDeviceHandle final : public platform::IDeviceHandle {
 public:
  struct Call {
    PassThroughRequest request{};  // as the transport sent it
    PassThroughFields fields;
    void* data = nullptr;
    std::vector<std::uint8_t> dataOut;  // copy of the data of a data-out command
  };

  // Answers.
  std::vector<std::uint8_t> reply;  // copied into the buffer of a data-in command, at most its length
  std::vector<std::uint8_t> sense;  // written into the sense area (at most 24 bytes)
  std::uint8_t scsiStatus = 0;
  std::optional<std::uint32_t> failure;  // the call fails with this system error

  std::vector<Call> calls;

  bool PassThroughDirect(std::span<std::uint8_t, platform::kPassThroughRequestSize> request, void* data,
                         std::uint32_t& systemError) override {
    const PassThroughFields fields = DecodePassThroughRequest(request);
    auto* bytes = static_cast<std::uint8_t*>(data);
    const std::size_t length = fields.dataLength;
    Call& call = calls.emplace_back();
    std::copy(request.begin(), request.end(), call.request.begin());
    call.fields = fields;
    call.data = data;
    if (fields.direction == DataDirection::Out && length > 0) {
      call.dataOut.assign(bytes, bytes + length);
    }

    if (fields.direction == DataDirection::In && length > 0) {
      std::copy_n(reply.begin(), std::min(reply.size(), length), bytes);
    }
    auto senseArea = SenseArea(request);
    std::copy_n(sense.begin(), std::min(sense.size(), senseArea.size()), senseArea.begin());
    request[kOffScsiStatus] = scsiStatus;
    if (failure) {
      systemError = *failure;
      return false;
    }
    return true;
  }
};

}  // namespace viduza::device::testing
