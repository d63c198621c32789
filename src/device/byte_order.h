/*
 * Writes and reads 16- and 32-bit values at a byte offset of a span, most significant byte first
 * in the Be forms and least significant first in the Le forms. For example, 0x11223344 is stored
 * as 11 22 33 44 by StoreBe32 and as 44 33 22 11 by StoreLe32. Each call touches offset through
 * offset + 1 or offset + 3 with no check of the span's size, so the caller must keep them in
 * range.
 */
#pragma once
// Explicit byte-order helpers. Values that go to the controller are
// big-endian; the request block of the storage driver is little-endian.

#include <cstddef>
#include <cstdint>
#include <span>

namespace viduza::device {

// The casts keep the low 8 bits of each shift, so 0x1234 stores 12 and then 34.
inline void StoreBe16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value >> 8);
  out[offset + 1] = static_cast<std::uint8_t>(value);
}

inline void StoreBe32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t value) {
  out[offset] = static_cast<std::uint8_t>(value >> 24);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  out[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  out[offset + 3] = static_cast<std::uint8_t>(value);
}

inline void StoreLe16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void StoreLe32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t value) {
  out[offset] = static_cast<std::uint8_t>(value);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  out[offset + 2] = static_cast<std::uint8_t>(value >> 16);
  out[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t LoadBe32(std::span<const std::uint8_t> in, std::size_t offset) {
  return static_cast<std::uint32_t>(in[offset]) << 24 | static_cast<std::uint32_t>(in[offset + 1]) << 16 |
         static_cast<std::uint32_t>(in[offset + 2]) << 8 | static_cast<std::uint32_t>(in[offset + 3]);
}

inline std::uint16_t LoadLe16(std::span<const std::uint8_t> in, std::size_t offset) {
  // The bytes are promoted to int before the shift; the cast trims the result back to 16 bits.
  return static_cast<std::uint16_t>(in[offset] | in[offset + 1] << 8);
}

inline std::uint32_t LoadLe32(std::span<const std::uint8_t> in, std::size_t offset) {
  return static_cast<std::uint32_t>(in[offset]) | static_cast<std::uint32_t>(in[offset + 1]) << 8 |
         static_cast<std::uint32_t>(in[offset + 2]) << 16 | static_cast<std::uint32_t>(in[offset + 3]) << 24;
}

}  // namespace viduza::device
