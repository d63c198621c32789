#pragma once
// What a finished disk must show when it is plugged in again: its identity,
// its units (the zones they show, their types, sizes and protections), and
// in each zone the file system and files, or the ISO image, it was given.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_station.h"

namespace viduza::e2e {

// What the zone sizes are reckoned from.
struct Sizing {
  std::uint64_t space = 0;  // the sectors the zones share: capacity less the private zone
  std::uint64_t imageSectors = 0;  // zone 0's size when its content fixes it
};
using SizeRule = std::function<std::uint64_t(const Sizing&)>;
// P % of the space, rounded down to 8 sectors as zones 0 and 1 are.
SizeRule PercentOfSpace(std::uint64_t percent);
SizeRule FixedSectors(std::uint64_t sectors);
SizeRule ImageSectors();

enum class Content : std::uint8_t {
  Fat,      // a FAT volume holding exactly `files`
  Iso,      // the ISO image, byte for byte, from sector 0
  Unread,   // not read: the zone refuses reading
};

struct ZoneExpect {
  std::uint8_t zone = 0;  // the zone the unit shows
  std::uint8_t diskType = 0x80;
  SizeRule size;
  bool readProtected = false;
  bool writeProtected = false;
  Content content = Content::Fat;
  FolderFiles files;
  std::string label;
  std::optional<std::uint32_t> partitionStart;  // bootable zones: where the volume starts
  std::optional<std::uint8_t> media;
};

struct DiskExpect {
  std::vector<ZoneExpect> units;   // presented, in unit order
  std::vector<ZoneExpect> hidden;  // not presented; read through a zone switch on unit 0
  std::uint32_t privateSectors = 0;  // pZoneFixSize
  std::uint64_t imageSectors = 0;
  std::filesystem::path iso;
};

// Pulls the finished disk and powers it on by itself: the disk must come up
// with the identity of the settings (serial number `serial`) and the units
// of `expect`, each of the size the layout gives it from the capacity the
// disk reports, with its type and protections; the units' sizes are also
// the zone sizes the port's record holds. Leaves the disk unplugged.
void ExpectComesUp(E2eStation& station, std::size_t disk, const DiskExpect& expect, const std::string& serial);

// Reads every zone of `expect` off the unplugged disk: each FAT zone
// must pass fsck.fat -n without complaint and hold exactly its files, byte
// for byte, as mtools lists and copies them, with its label; an ISO zone
// must begin with the ISO image.
void ExpectZoneContents(E2eStation& station, std::size_t disk, const DiskExpect& expect);

// The same two checks on a disk that is in no station (a stored disk, for
// one), with the zone sizes its production reported.
using ZoneSectors = std::array<std::uint64_t, 3>;
void ExpectDiskComesUp(platform::sim::SimDisk& disk, const DiskExpect& expect, const std::string& serial,
                       const ZoneSectors& reported);
void ExpectDiskZoneContents(platform::sim::SimDisk& disk, const DiskExpect& expect, const ZoneSectors& reported,
                            const std::filesystem::path& scratch);

}  // namespace viduza::e2e
