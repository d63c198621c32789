#pragma once
// A scripted controller behind a device handle: it keeps what is written to
// the flash (by chip and sector address) and to the logical sectors and
// reads it back, answers ScanBlocks with the bitmap of the blocks the test
// declared bad, corrupts chosen flash sectors on read, and fails any command
// a test picks. Every command is recorded.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "device/pass_through_request.h"
#include "platform/device_handle.h"
#include "shared/byte_order.h"

namespace viduza::production::testing {

enum Opcode : std::uint8_t {
  kRead10 = 0x28,
  kWrite10 = 0x2A,
  kErase = 0xD2,
  kReadFlash = 0xD4,
  kWriteFlash = 0xD5,
  kRomCode = 0xD7,
  kScan = 0xDA,
};

class FakeFlashDevice final : public platform::IDeviceHandle {
 public:
  using Sector = std::array<std::uint8_t, 512>;
  using FlashAddress = std::pair<std::uint8_t, std::uint32_t>;  // chip, sector address

  struct Command {
    device::Cdb cdb{};
    std::uint32_t length = 0;
    std::uint32_t timeout = 0;
    std::vector<std::uint8_t> dataOut;

    std::uint8_t opcode() const { return cdb[0]; }
    // Flash commands (0xD4, 0xD5): sector address, count, chip.
    std::uint32_t address() const { return GetU32Be(cdb, 1); }
    std::uint8_t sectors() const { return cdb[5]; }
    std::uint8_t chip() const { return cdb[6]; }
    // Logical commands (0x28, 0x2A).
    std::uint32_t lba() const { return GetU32Be(cdb, 2); }
    // ScanBlocks.
    std::uint16_t scanFirst() const { return GetU16Be(cdb, 1); }
    std::uint8_t scanChip() const { return cdb[4]; }
    std::uint8_t scanLevel() const { return static_cast<std::uint8_t>(cdb[6] >> 5); }
    std::uint8_t scanEcc() const { return static_cast<std::uint8_t>(cdb[6] >> 2 & 7U); }
    std::uint8_t scanOptionA() const { return static_cast<std::uint8_t>(cdb[6] >> 1 & 1U); }
    std::uint8_t scanOptionB() const { return static_cast<std::uint8_t>(cdb[6] & 1U); }
    // EraseBlocks.
    std::uint32_t eraseFirst() const { return GetU32Be(cdb, 1); }
    std::uint32_t eraseCount() const { return GetU32Be(cdb, 5); }
    std::uint8_t eraseChip() const { return cdb[9]; }
  };

  // What the flash holds (sectors never written read 0xFF) and the logical
  // sectors (never written read 0).
  std::map<FlashAddress, Sector> flash;
  std::map<std::uint32_t, Sector> logical;
  // Blocks ScanBlocks reports bad: chip, block within the chip.
  std::set<std::pair<std::uint8_t, std::uint32_t>> badBlocks;
  // Flash sectors whose first byte reads back inverted.
  std::set<FlashAddress> corrupt;
  // Sectors per block, for EraseBlocks to forget what the blocks held (0:
  // erasing keeps the data).
  std::uint32_t sectorsPerBlock = 0;
  // A command for which this returns true fails with a medium error.
  std::function<bool(const Command&)> failWhen;
  // Called after every command (e.g. to press Stop at a chosen point).
  std::function<void(const Command&)> afterCommand;
  // Off: data-out bytes of the flash and logical writes are not kept in
  // `commands` (large runs).
  bool keepData = true;

  std::vector<Command> commands;

  std::vector<Command> Of(std::uint8_t opcode) const {
    std::vector<Command> result;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(result),
                 [opcode](const Command& c) { return c.opcode() == opcode; });
    return result;
  }

  // `count` logical sectors from `lba` as the disk holds them.
  std::vector<std::uint8_t> Logical(std::uint32_t lba, std::uint32_t count) const {
    std::vector<std::uint8_t> bytes(std::size_t{count} * 512, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto it = logical.find(lba + i); it != logical.end()) {
        std::copy(it->second.begin(), it->second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * 512));
      }
    }
    return bytes;
  }

  bool PassThroughDirect(std::span<std::uint8_t, platform::kPassThroughRequestSize> request, void* data,
                         std::uint32_t& /*systemError*/) override {
    const device::PassThroughFields fields = device::DecodePassThroughRequest(request);
    auto* bytes = static_cast<std::uint8_t*>(data);
    Command command;
    command.cdb = fields.cdb;
    command.length = fields.dataLength;
    command.timeout = fields.timeoutSeconds;
    const bool out = fields.direction == device::DataDirection::Out;
    if (out && fields.dataLength > 0) command.dataOut.assign(bytes, bytes + fields.dataLength);

    const bool fail = failWhen && failWhen(command);
    if (fail) {
      auto sense = device::SenseArea(request);
      sense[0] = 0x70;
      sense[2] = 0x03;  // medium error
      sense[12] = 0x11;
    } else {
      Execute(command, bytes);
    }
    const bool bulk = command.opcode() == kWriteFlash || command.opcode() == kWrite10;
    if (!keepData && bulk) command.dataOut.clear();
    commands.push_back(std::move(command));
    if (afterCommand) afterCommand(commands.back());
    return true;
  }

 private:
  void Execute(const Command& c, std::uint8_t* bytes) {
    switch (c.opcode()) {
      case kWriteFlash:
        if ((c.cdb[7] >> 4) == 0) {
          for (std::uint32_t i = 0; i < c.sectors(); ++i) {
            Sector& sector = flash[{c.chip(), c.address() + i}];
            std::copy_n(c.dataOut.begin() + static_cast<std::ptrdiff_t>(i * 512), 512, sector.begin());
          }
        }
        break;
      case kReadFlash:
        for (std::uint32_t i = 0; i < c.sectors(); ++i) {
          const FlashAddress at{c.chip(), c.address() + i};
          std::uint8_t* to = bytes + i * 512;
          if (auto it = flash.find(at); it != flash.end()) {
            std::copy(it->second.begin(), it->second.end(), to);
          } else {
            std::fill_n(to, 512, 0xFF);
          }
          if (corrupt.contains(at)) to[0] = static_cast<std::uint8_t>(~to[0]);
        }
        break;
      case kErase:
        if (sectorsPerBlock != 0) {
          const std::uint32_t from = c.eraseFirst() * sectorsPerBlock;
          const std::uint32_t to = (c.eraseFirst() + c.eraseCount()) * sectorsPerBlock;
          flash.erase(flash.lower_bound({c.eraseChip(), from}), flash.lower_bound({c.eraseChip(), to}));
        }
        break;
      case kScan: {
        const std::uint32_t count = c.cdb[3];
        std::fill_n(bytes, c.length, 0);
        for (std::uint32_t i = 0; i < count; ++i) {
          if (badBlocks.contains({c.scanChip(), c.scanFirst() + i})) bytes[i / 8] |= static_cast<std::uint8_t>(1U << (i % 8));
        }
        break;
      }
      case kWrite10:
        for (std::uint32_t i = 0; i * 512 < c.length; ++i) {
          Sector& sector = logical[c.lba() + i];
          sector.fill(0);
          std::copy_n(c.dataOut.begin() + static_cast<std::ptrdiff_t>(i * 512), std::min<std::uint32_t>(512, c.length - i * 512),
                      sector.begin());
        }
        break;
      case kRead10: {
        const std::vector<std::uint8_t> held = Logical(c.lba(), (c.length + 511) / 512);
        std::copy_n(held.begin(), c.length, bytes);
        break;
      }
      default:
        break;
    }
  }
};

}  // namespace viduza::production::testing
