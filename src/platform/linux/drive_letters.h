#pragma once
// The drive letters of the volumes, given as the system gives them: a volume
// gets the letter it had last when that one is free, otherwise the first free
// letter from D: (A: and B: belong to floppy drives, C: to the system). The
// map remembers, per letter, the volume that had it last; that is what the
// mounted-device entries of the registry show.

#include <array>
#include <cstdint>
#include <vector>

namespace viduza::platform::linux_host {

class DriveLetterMap {
 public:
  using VolumeId = std::vector<std::uint8_t>;

  // A letter for the volume, now in use; 0 when every letter is taken.
  char Assign(const VolumeId& volume);
  // The letter is free again (its volume is still remembered).
  void Release(char letter);
  // The letters in use: bit 0 = A:, bit 3 = D:.
  std::uint32_t InUseMask() const;
  // The volume that had the letter last; null when none ever had it.
  const VolumeId* LastVolume(char letter) const;

 private:
  static constexpr char kFirstLetter = 'D';
  std::array<bool, 26> inUse_{};
  std::array<VolumeId, 26> last_{};
};

}  // namespace viduza::platform::linux_host
