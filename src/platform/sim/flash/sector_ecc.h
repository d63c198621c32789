#pragma once
// The simulated controller's ECC and the 16 spare bytes of a 528-byte raw
// sector.
//
// Spare layout (one sector):
//   0       reserved, left 0xFF (factory mark position on large pages)
//   1..3    marker parameters (WriteFlashSectors bytes 8, 9, 10)
//   4       P: XOR of the 512 data bytes
//   5       reserved, left 0xFF (factory mark position on small pages)
//   6..7    L: sum of data[i] * a^i over GF(2^16), big-endian
//   8..15   H: 64-bit check hash of the data, little-endian
//
// The code corrects any damage confined to one data byte (P gives the error
// pattern, L / P its position, H confirms the result). The controller accepts
// a correction only up to the model's bit limit; anything else is an
// unrecoverable read error. A sector whose check bytes are all 0xFF was never
// written through the ECC and is returned as it stands.

#include <array>
#include <cstdint>
#include <span>

namespace viduza::platform::sim::flash {

inline constexpr std::size_t kDataBytes = 512;
inline constexpr std::size_t kSpareBytes = 16;
inline constexpr std::size_t kRawSectorBytes = kDataBytes + kSpareBytes;

inline constexpr std::size_t kSpareParams = 1;   // 3 bytes
inline constexpr std::size_t kSpareParity = 4;
inline constexpr std::size_t kSpareLocator = 6;  // 2 bytes
inline constexpr std::size_t kSpareHash = 8;     // 8 bytes

using SectorData = std::array<std::uint8_t, kDataBytes>;
using SectorSpare = std::array<std::uint8_t, kSpareBytes>;
using MarkerParams = std::array<std::uint8_t, 3>;

std::uint64_t DataHash(std::span<const std::uint8_t, kDataBytes> data);

// The spare an ECC write gives `data` with the marker parameters `params`.
SectorSpare EccSpare(std::span<const std::uint8_t, kDataBytes> data, const MarkerParams& params);

enum class EccStatus : std::uint8_t { Clean, Corrected, Unrecoverable, NotEncoded };

struct EccOutcome {
  EccStatus status = EccStatus::Clean;
  std::uint8_t correctedBits = 0;
};

// Checks and corrects `data` in place against `spare`. `bitLimit`: the most
// bits the controller accepts to correct in one sector.
EccOutcome EccDecode(std::span<std::uint8_t, kDataBytes> data, const SectorSpare& spare, std::uint8_t bitLimit);

}  // namespace viduza::platform::sim::flash
