/*
 * Builds the 512-byte command sectors of the firmware channel and scrambles them. NewCommandSector
 * starts a sector, PutPassword fills the two 16-byte fields, and Scramble XORs the sector with the
 * key that KeyOfStatusAnswer takes from a status answer, so a key must be in hand before a sector
 * can be scrambled.
 */
#include "usbdiskapi/command_sector.h"

#include <algorithm>

namespace viduza::usbdiskapi {

CommandSector NewCommandSector(char letter) {
  CommandSector sector{};
  sector[0] = static_cast<std::uint8_t>(letter);
  std::copy(kCommandSignature.begin(), kCommandSignature.end(), sector.begin() + 1);
  return sector;
}

void PutPassword(CommandSector& sector, std::string_view password,
                 std::span<const std::uint8_t, kFieldBytes> serialText) {
  // Longer passwords are cut to 16 bytes. Shorter ones leave zeros, e.g. "abc" fills bytes 14..16
  // and zeros bytes 17..29.
  const std::size_t n = std::min(password.size(), kFieldBytes);
  std::fill_n(sector.begin() + kPasswordField, kFieldBytes, std::uint8_t{0});
  for (std::size_t i = 0; i < n; ++i) sector[kPasswordField + i] = static_cast<std::uint8_t>(password[i]);
  std::copy(serialText.begin(), serialText.end(), sector.begin() + kSerialField);
}

void Scramble(CommandSector& sector, const CommandKey& key, bool fields) {
  for (std::size_t i = 0; i < kCommandSignature.size(); ++i) sector[1 + i] ^= key[i % key.size()];
  if (!fields) return;
  // The key index restarts at the password field, so byte 46 gets key[(46 - 14) % 4] = key byte 0.
  for (std::size_t i = kPasswordField; i <= kNoPasswordMarker; ++i) {
    sector[i] ^= key[(i - kPasswordField) % key.size()];
  }
}

CommandKey KeyOfStatusAnswer(std::span<const std::uint8_t, kSectorBytes> answer) {
  CommandKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = answer[kKeyOffsets[i]];
  return key;
}

}  // namespace viduza::usbdiskapi
