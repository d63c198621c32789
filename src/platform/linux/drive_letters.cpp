/*
 * Hands out the letters D: to Z: from a 26-slot table, preferring the letter a volume held last.
 * Each letter keeps its last volume after release, so that volume can be reported and can get the
 * letter back.
 */
#include "platform/linux/drive_letters.h"

namespace viduza::platform::linux_host {
namespace {

std::size_t IndexOf(char letter) { return static_cast<std::size_t>(letter - 'A'); }
bool IsLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }

}  // namespace

char DriveLetterMap::Assign(const VolumeId& volume) {
  std::size_t chosen = inUse_.size();
  // First pass: a free letter whose last volume equals this one. An empty volume never matches, so
  // it goes straight to the first free letter.
  for (std::size_t l = IndexOf(kFirstLetter); l < inUse_.size() && chosen == inUse_.size(); ++l) {
    if (!inUse_[l] && !volume.empty() && last_[l] == volume) chosen = l;
  }
  for (std::size_t l = IndexOf(kFirstLetter); l < inUse_.size() && chosen == inUse_.size(); ++l) {
    if (!inUse_[l]) chosen = l;
  }
  if (chosen == inUse_.size()) return 0;
  inUse_[chosen] = true;
  last_[chosen] = volume;
  return static_cast<char>('A' + chosen);
}

void DriveLetterMap::Release(char letter) {
  if (IsLetter(letter)) inUse_[IndexOf(letter)] = false;
}

std::uint32_t DriveLetterMap::InUseMask() const {
  std::uint32_t mask = 0;
  for (std::size_t l = 0; l < inUse_.size(); ++l) {
    if (inUse_[l]) mask |= 1u << l;
  }
  return mask;
}

const DriveLetterMap::VolumeId* DriveLetterMap::LastVolume(char letter) const {
  if (!IsLetter(letter) || last_[IndexOf(letter)].empty()) return nullptr;
  return &last_[IndexOf(letter)];
}

}  // namespace viduza::platform::linux_host
