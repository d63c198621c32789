/*
 * Inline helpers that read and write unsigned integers of one to four bytes at any offset of a
 * span, in little- or big-endian order. Values are built from single bytes with shifts and split
 * back the same way, so neither alignment nor the host's byte order affects the result. The
 * helpers do no bounds checks of their own.
 */
#pragma once
// Reading and writing numbers at arbitrary (unaligned) byte offsets. What
// goes to the controller (command blocks, configuration table, system-area
// positions) is big-endian; the settings file, the storage driver's request
// block and the FAT structures are little-endian. Callers keep offset + width
// within the span.

#include <cstddef>
#include <cstdint>
#include <span>

namespace viduza {

inline std::uint8_t GetU8(std::span<const std::uint8_t> b, std::size_t off) { return b[off]; }

inline std::uint16_t GetU16Le(std::span<const std::uint8_t> b, std::size_t off) {
  // The bytes promote to int before the shift, so no bits are lost. Example: {0x34, 0x12} gives
  // 0x1234.
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

inline std::uint32_t GetU24Le(std::span<const std::uint8_t> b, std::size_t off) {
  // Each byte is widened to 32 bits before shifting, so the top byte never shifts into the sign
  // bit of an int.
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16);
}

inline std::uint32_t GetU32Le(std::span<const std::uint8_t> b, std::size_t off) {
  // Builds on GetU24Le and adds the fourth byte as bits 24..31.
  return GetU24Le(b, off) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

inline std::uint16_t GetU16Be(std::span<const std::uint8_t> b, std::size_t off) {
  // Example: {0x12, 0x34} gives 0x1234, the reverse of GetU16Le on the same bytes.
  return static_cast<std::uint16_t>((b[off] << 8) | b[off + 1]);
}

inline std::uint32_t GetU32Be(std::span<const std::uint8_t> b, std::size_t off) {
  // Example: {0x00, 0x00, 0x01, 0x02} gives 0x0102, which is 258.
  return (static_cast<std::uint32_t>(b[off]) << 24) | (static_cast<std::uint32_t>(b[off + 1]) << 16) |
         (static_cast<std::uint32_t>(b[off + 2]) << 8) | static_cast<std::uint32_t>(b[off + 3]);
}

inline void SetU8(std::span<std::uint8_t> b, std::size_t off, std::uint8_t v) { b[off] = v; }

inline void SetU16Le(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
  // Each cast to uint8_t keeps only the low 8 bits of the shifted value.
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void SetU24Le(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
  // Only the low 24 bits of v are stored. Example: 0x01020304 is written as {0x04, 0x03, 0x02},
  // and 0x01 is dropped.
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
  b[off + 2] = static_cast<std::uint8_t>(v >> 16);
}

inline void SetU32Le(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
  // Writes the low three bytes through SetU24Le, then the top byte.
  SetU24Le(b, off, v);
  b[off + 3] = static_cast<std::uint8_t>(v >> 24);
}

inline void SetU16Be(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v >> 8);
  b[off + 1] = static_cast<std::uint8_t>(v);
}

inline void SetU32Be(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
  // Example: 0x12345678 is written as {0x12, 0x34, 0x56, 0x78}.
  b[off] = static_cast<std::uint8_t>(v >> 24);
  b[off + 1] = static_cast<std::uint8_t>(v >> 16);
  b[off + 2] = static_cast<std::uint8_t>(v >> 8);
  b[off + 3] = static_cast<std::uint8_t>(v);
}

}  // namespace viduza
