#pragma once
// Fakes for the flash choice: a panel that keeps its control values in
// fields, and a device handle whose flash chips answer Read ID from a script.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/pass_through_request.h"
#include "platform/device_handle.h"
#include "settings/flash_choice_panel.h"

namespace viduza::settings::testing {

class FakeFlashChoicePanel final : public IFlashChoicePanel {
 public:
  std::vector<std::string> items;
  int itemIndex = -1;
  int flashCount = 1;
  bool doubleChecked = false;
  std::optional<bool> controlsEnabled;
  // TProductConfig bytes 0 and 5 as last stored.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> stored;

  std::vector<std::string> FlashTypeItems() const override { return items; }
  int FlashTypeItemIndex() const override { return itemIndex; }
  void SetFlashTypeItemIndex(int index) override {
    itemIndex = index >= 0 && static_cast<std::size_t>(index) < items.size() ? index : -1;
  }
  int FlashCountValue() const override { return flashCount; }
  void SetFlashCountValue(int value) override { flashCount = value; }
  bool DoubleChannelChecked() const override { return doubleChecked; }
  void CheckChannelButton(bool doubleChannel) override { doubleChecked = doubleChannel; }
  void SetFlashControlsEnabled(bool enabled) override { controlsEnabled = enabled; }
  void StoreFlashChoice(std::uint8_t flashTypeList, std::uint8_t count) override { stored = {flashTypeList, count}; }
};

// One Read ID as the controller receives it.
struct IdQuery {
  std::uint8_t chip = 0;
  std::uint8_t mode = 0;
  std::uint8_t selector5 = 0;
  std::uint8_t selector6 = 0;
  // The last configuration table downloaded runs two channels (byte 31 = 3).
  bool doubleTable = false;
  // The previous command was this same Read ID.
  bool repeated = false;
};

// What the chip answers: the identifiers of channel 0 and channel 1 (the
// second is not sent in mode 2).
struct IdAnswer {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

inline constexpr std::uint8_t kOpErase = 0xD2;
inline constexpr std::uint8_t kOpWriteFlash = 0xD5;
inline constexpr std::uint8_t kOpReadId = 0xD6;
inline constexpr std::uint8_t kOpRomCode = 0xD7;

// Every command succeeds except those of `failingOpcode`; Read ID answers
// from `script` (nothing answers without one). Reply bytes are laid out so
// that the tool folds them back into the scripted identifiers: mode 2 the
// four bytes of a, other modes a's bytes at the even and b's at the odd
// positions.
class ScriptedFlashHandle final : public platform::IDeviceHandle {
 public:
  std::function<IdAnswer(const IdQuery&)> script;
  std::optional<std::uint8_t> failingOpcode;
  std::vector<device::Cdb> commands;
  // Byte 31 of each configuration table downloaded, with its parameter 10.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> tables;

  bool PassThroughDirect(std::span<std::uint8_t, platform::kPassThroughRequestSize> request, void* data,
                         std::uint32_t& /*systemError*/) override {
    const device::PassThroughFields fields = device::DecodePassThroughRequest(request);
    const device::Cdb& cdb = fields.cdb;
    auto* bytes = static_cast<std::uint8_t*>(data);
    const bool repeated = !commands.empty() && commands.back() == cdb;
    commands.push_back(cdb);
    if (failingOpcode && cdb[0] == *failingOpcode) {
      auto sense = device::SenseArea(request);
      sense[0] = 0x70;
      sense[2] = 0x05;
      sense[12] = 0x24;
      return true;
    }
    if (cdb[0] == kOpWriteFlash && cdb[7] == 0x10) {
      doubleTable_ = bytes[31] == 3;
      tables.emplace_back(bytes[31], cdb[10]);
    }
    if (cdb[0] == kOpReadId) {
      const IdQuery query{cdb[1], cdb[4], cdb[5], cdb[6], doubleTable_, repeated};
      const IdAnswer answer = script ? script(query) : IdAnswer{};
      std::fill_n(bytes, fields.dataLength, std::uint8_t{0});
      for (unsigned k = 0; k < 4; ++k) {
        const auto byteA = static_cast<std::uint8_t>(answer.a >> (24 - 8 * k));
        const auto byteB = static_cast<std::uint8_t>(answer.b >> (24 - 8 * k));
        if (query.mode == 2) {
          bytes[k] = byteA;
        } else {
          bytes[2 * k] = byteA;
          bytes[2 * k + 1] = byteB;
        }
      }
    }
    return true;
  }

  std::size_t Count(std::uint8_t opcode) const {
    return static_cast<std::size_t>(
        std::count_if(commands.begin(), commands.end(), [&](const device::Cdb& c) { return c[0] == opcode; }));
  }

 private:
  bool doubleTable_ = false;
};

}  // namespace viduza::settings::testing
