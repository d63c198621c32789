#pragma once
// The 32-byte entries of a FAT directory: reading a directory's bytes into
// its files and folders (long names joined to their short entries), and
// making the entries of a new name.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/fatfs/fat_names.h"

namespace viduza::platform::sim::fatfs {

inline constexpr std::size_t kDirEntryBytes = 32;
using DirEntryBytes = std::array<std::uint8_t, kDirEntryBytes>;

// Attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeId = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;

inline constexpr std::uint8_t kEntryFree = 0xE5;

// Date and time as the entries keep them.
struct FatStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenths = 0;  // creation time, hundredths of a second (0..199)
};

// One file or folder of a directory.
struct DirRecord {
  std::uint32_t firstSlot = 0;  // its first long-name entry, or the short entry
  std::uint32_t shortSlot = 0;
  ShortName shortName{};
  std::u16string longName;      // empty when it has none (or a broken one)
  std::uint8_t attributes = 0;
  std::uint8_t caseFlags = 0;
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;
  FatStamp created;
  FatStamp written;
  std::uint16_t accessDate = 0;

  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
  bool IsDotEntry() const { return shortName[0] == '.'; }
  // The long name, or the short name as text.
  std::u16string Name() const;
};

struct DirListing {
  std::vector<DirRecord> records;
  std::optional<ShortName> label;  // the volume label entry (root directory)
  std::uint32_t endSlot = 0;       // the first slot of the free end (the 0x00 entry), or the slot count
  std::vector<bool> freeSlots;     // per slot: may be used for new entries
};

// Reads every entry of a directory. `fat32` decides whether the high word of
// the first cluster counts.
void ParseDirectory(std::span<const std::uint8_t> bytes, bool fat32, DirListing& out);

// A short entry.
DirEntryBytes MakeShortEntry(const ShortName& name, std::uint8_t attributes, std::uint32_t firstCluster,
                             std::uint32_t size, const FatStamp& stamp);
void SetEntryCluster(std::span<std::uint8_t, kDirEntryBytes> entry, std::uint32_t cluster);
std::uint32_t EntryCluster(std::span<const std::uint8_t, kDirEntryBytes> entry, bool fat32);

// The long-name entries for `name`, in the order they are stored (the last
// piece of the name first), followed by nothing: the caller adds the short
// entry behind them.
std::vector<DirEntryBytes> MakeLongNameEntries(std::u16string_view name, std::uint8_t checksum);

}  // namespace viduza::platform::sim::fatfs
