#pragma once
// The wrappers of the bulk-only transport: the 31-byte command block
// wrapper the host sends and the 13-byte status wrapper the device answers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace viduza::platform::sim::usb {

inline constexpr std::size_t kCbwLength = 31;
inline constexpr std::size_t kCswLength = 13;
inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"

struct CommandBlockWrapper {
  std::uint32_t tag = 0;
  std::uint32_t dataLength = 0;
  bool dataIn = false;
  std::uint8_t lun = 0;
  std::array<std::uint8_t, 16> cb{};
  std::uint8_t cbLength = 0;
  std::span<const std::uint8_t> Cdb() const { return std::span(cb).first(cbLength); }
};

enum class CswStatus : std::uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

// nullopt with `why` set when the bytes are not a valid, meaningful CBW
// for a device with `units` logical units.
std::optional<CommandBlockWrapper> ParseCbw(std::span<const std::uint8_t> bytes, std::size_t units, std::string* why);

std::array<std::uint8_t, kCswLength> MakeCsw(std::uint32_t tag, std::uint32_t residue, CswStatus status);

std::array<std::uint8_t, kCbwLength> MakeCbw(const CommandBlockWrapper& cbw);

}  // namespace viduza::platform::sim::usb
