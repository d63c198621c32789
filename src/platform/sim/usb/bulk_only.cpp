/*
 * Reads and writes the bulk-only transport's wrappers as little-endian byte arrays. ParseCbw
 * checks a received command block wrapper field by field against the device's unit count and stops
 * at the first violation, giving its reason through `why`. MakeCsw builds the 13-byte status reply
 * that echoes the CBW's tag, and MakeCbw lays out a wrapper the other way, as a host sends it.
 */
#include "platform/sim/usb/bulk_only.h"

#include <algorithm>

namespace viduza::platform::sim::usb {
namespace {

// Assembles four bytes starting at `at`, least significant first; ParseCbw reads only after
// checking the length is 31, so offsets 0, 4 and 8 stay in range.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

void PutLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<CommandBlockWrapper> ParseCbw(std::span<const std::uint8_t> bytes, std::size_t units, std::string* why) {
  const auto fail = [&](const char* reason) -> std::optional<CommandBlockWrapper> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.size() != kCbwLength) return fail("a command block wrapper is 31 bytes");
  if (Le32(bytes, 0) != kCbwSignature) return fail("wrong command block wrapper signature");
  CommandBlockWrapper cbw;
  cbw.tag = Le32(bytes, 4);
  cbw.dataLength = Le32(bytes, 8);
  // Only bit 7 of the flags byte (the direction) carries meaning, so any other bit makes the
  // wrapper invalid.
  if ((bytes[12] & 0x7F) != 0) return fail("reserved flag bits set");
  cbw.dataIn = (bytes[12] & 0x80) != 0;
  if ((bytes[13] & 0xF0) != 0) return fail("reserved bits set in the unit byte");
  cbw.lun = bytes[13] & 0x0F;
  // A device with 2 units accepts LUN 0 and 1; LUN 2 fails here.
  if (cbw.lun >= units) return fail("no such logical unit");
  cbw.cbLength = bytes[14] & 0x1F;
  // The low five bits hold the length: 0x0A gives a 10-byte CDB, while 0x00 or 0x11 are refused.
  // All 16 bytes are copied regardless, and Cdb() trims them to cbLength.
  if ((bytes[14] & 0xE0) != 0 || cbw.cbLength < 1 || cbw.cbLength > 16) return fail("command block length out of 1..16");
  std::copy_n(bytes.begin() + 15, 16, cbw.cb.begin());
  return cbw;
}

std::array<std::uint8_t, kCswLength> MakeCsw(std::uint32_t tag, std::uint32_t residue, CswStatus status) {
  std::array<std::uint8_t, kCswLength> csw{};
  PutLe32(csw, 0, kCswSignature);
  PutLe32(csw, 4, tag);
  PutLe32(csw, 8, residue);
  csw[12] = static_cast<std::uint8_t>(status);
  return csw;
}

std::array<std::uint8_t, kCbwLength> MakeCbw(const CommandBlockWrapper& cbw) {
  std::array<std::uint8_t, kCbwLength> bytes{};
  PutLe32(bytes, 0, kCbwSignature);
  PutLe32(bytes, 4, cbw.tag);
  PutLe32(bytes, 8, cbw.dataLength);
  bytes[12] = cbw.dataIn ? 0x80 : 0x00;
  bytes[13] = cbw.lun;
  bytes[14] = cbw.cbLength;
  std::copy(cbw.cb.begin(), cbw.cb.end(), bytes.begin() + 15);
  return bytes;
}

}  // namespace viduza::platform::sim::usb
