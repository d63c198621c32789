#pragma once
// The zone layout bar of the settings panel and the sizes zone 0's content
// dictates. The bar is 300 pixels: zone 0's bar, a 5-pixel splitter, zone
// 1's bar, a second 5-pixel splitter and zone 2's bar; the three zone bars
// share 290 pixels, which stand for 100 % of the disk. Dragging the first
// splitter moves the border between zones 0 and 1 (zone 2 keeps its width
// while zone 1 has room); dragging the second moves the border between
// zones 1 and 2.
//
// All sizes in sectors and bytes are 64-bit until they are stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace viduza::app {

inline constexpr int kZoneBarScale = 290;  // pixels for 100 %
inline constexpr int kZoneSplitterWidth = 5;
inline constexpr int kZoneBarWidth = kZoneBarScale + 2 * kZoneSplitterWidth;

inline constexpr std::uint64_t kSectorsPerMegabyte = 2048;
// The size of the login files folder taken when it cannot be listed.
inline constexpr std::uint64_t kLoginFilesFallbackBytes = 2500;

struct ZonePercents {
  std::array<int, 3> percent{};
  bool operator==(const ZonePercents&) const = default;
};

class TZoneBar {
 public:
  // Widths of the three zone bars in pixels; they add up to 290.
  std::array<int, 3> Widths() const { return widths_; }
  int Splitter1Left() const { return widths_[0]; }
  int Splitter2Left() const { return widths_[0] + kZoneSplitterWidth + widths_[1]; }

  // The operator drags a splitter so that its left edge is at `left` (bar
  // pixels); clamped to the bar.
  void DragSplitter1(int left);
  void DragSplitter2(int left);
  // Zone 0 takes the whole bar (a fixed size for zone 0).
  void FillWithZone0();
  // The widths that show the percentages (the panel load): each zone bar at
  // least as wide as its share, so that the percentages read back as they
  // were.
  void ShowPercents(const ZonePercents& p);

  // The percentages the bar shows, by the bar's rules: zone 0's share of
  // 290 pixels (capped at 100); at 0 and 100 the other zones are unused;
  // otherwise zone 1's share, all the rest when zone 2's bar is closed, and
  // never more than what zone 0 leaves; zone 2 then takes the remainder
  // unless zone 1 is unused.
  ZonePercents Percents() const;

 private:
  std::array<int, 3> widths_{0, 0, kZoneBarScale};
};

// The caption of zone k's bar (k 0..2): "Not Used" (the given text) for a zone
// not in use; with the disk's capacity in sectors known, the zone's size in
// MB (zone 0 rounded down, zones 1 and 2 rounded to the nearest MB as the
// bar always showed them) followed by " MB"; otherwise the percentage and
// "%".
std::string ZoneBarCaption(int zone, int percent, std::optional<std::uint64_t> capacitySectors,
                           const std::string& notUsedText);

// The sectors zone 0 needs for an ISO image of `fileBytes` with the fixed
// size edit's sectors: the fixed size when it holds the image, else the
// image and 4096 sectors more; at least 2048.
std::uint64_t IsoZoneSectors(std::uint64_t fileBytes, std::uint64_t fixedSectors);

// The sectors a write-protected zone 0 needs for the login files: their
// sectors, 9 in 12712 more and 30 for the file system; at least 2048.
std::uint64_t LoginZoneSectors(std::uint64_t folderBytes);

// Whole MB, rounded up, of a size in sectors (what Zone0FixSize shows).
std::uint64_t SectorsToWholeMegabytes(std::uint64_t sectors);

// The sum of the sizes of every file under the folder and its subfolders;
// nullopt when the folder cannot be listed.
std::optional<std::uint64_t> FolderSize(const std::string& folder);

}  // namespace viduza::app
