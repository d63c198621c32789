/*
 * Keeps the three zone widths adding up to the 290-pixel scale as splitters move or percentages
 * load, reads the widths back as percentages, captions each bar and sizes zone 0 for an ISO image
 * or a login folder. ShowPercents rounds up while Percents rounds down, so loaded percentages read
 * back unchanged.
 */
#include "app/panel/zone_layout.h"

#include <algorithm>
#include <filesystem>

namespace viduza::app {

void TZoneBar::DragSplitter1(int left) {
  const int w0 = std::clamp(left, 0, kZoneBarScale);
  int w2 = widths_[2];
  // Example: widths {100,50,140} and a drag to 200 give w1 = -50, so zone 2 shrinks to 90 and zone
  // 1 closes.
  int w1 = kZoneBarScale - w0 - w2;
  if (w1 < 0) {
    w2 += w1;
    w1 = 0;
  }
  widths_ = {w0, w1, w2};
}

void TZoneBar::DragSplitter2(int left) {
  const int first = widths_[0] + kZoneSplitterWidth;
  // Zone 1 is measured from the far edge of the first splitter, and it may take all of zone 2.
  const int w1 = std::clamp(left - first, 0, kZoneBarScale - widths_[0]);
  widths_[1] = w1;
  widths_[2] = kZoneBarScale - widths_[0] - w1;
}

void TZoneBar::FillWithZone0() { widths_ = {kZoneBarScale, 0, 0}; }

void TZoneBar::ShowPercents(const ZonePercents& p) {
  // Rounds up: 1 % gives (290 + 99) / 100 = 3 pixels.
  const auto pixels = [](int percent) { return (std::clamp(percent, 0, 100) * kZoneBarScale + 99) / 100; };
  const int w0 = pixels(p.percent[0]);
  const int w1 = std::min(pixels(p.percent[1]), kZoneBarScale - w0);
  widths_ = {w0, w1, kZoneBarScale - w0 - w1};
}

ZonePercents TZoneBar::Percents() const {
  ZonePercents p;
  const int p0 = std::min(100, widths_[0] * 100 / kZoneBarScale);
  p.percent[0] = p0;
  if (p0 == 0 || p0 == 100) return p;
  int p1 = widths_[1] * 100 / kZoneBarScale;
  // A closed zone 2 hands zone 1 every remaining percent, which absorbs the rounding loss.
  if (widths_[2] == 0 || p1 > 100 - p0) p1 = 100 - p0;
  p.percent[1] = p1;
  if (p1 != 0) p.percent[2] = 100 - p0 - p1;
  return p;
}

std::string ZoneBarCaption(int zone, int percent, std::optional<std::uint64_t> capacitySectors,
                           const std::string& notUsedText) {
  if (percent <= 0) return notUsedText;
  if (!capacitySectors) return std::to_string(percent) + "%";
  const std::uint64_t share = static_cast<std::uint64_t>(percent) * *capacitySectors;
  // 204800 is 100 × 2048, so adding 204700 rounds up whenever the remainder is at least 100.
  const std::uint64_t megabytes = zone == 0 ? share / kSectorsPerMegabyte / 100 : (share + 204700) / 204800;
  return std::to_string(megabytes) + " MB";
}

std::uint64_t IsoZoneSectors(std::uint64_t fileBytes, std::uint64_t fixedSectors) {
  const std::uint64_t imageSectors = (fileBytes + 511) / 512;
  std::uint64_t sectors = fixedSectors;
  // Example: 1 000 000 bytes are 1954 sectors, and a fixed size of 0 gives 6050.
  if (sectors < imageSectors || sectors == 0) sectors = imageSectors + 4096;
  return std::max<std::uint64_t>(sectors, kSectorsPerMegabyte);
}

std::uint64_t LoginZoneSectors(std::uint64_t folderBytes) {
  const std::uint64_t sectors = (folderBytes + 511) / 512;
  return std::max<std::uint64_t>(sectors + sectors * 9 / 12712 + 30, kSectorsPerMegabyte);
}

std::uint64_t SectorsToWholeMegabytes(std::uint64_t sectors) {
  return (sectors + kSectorsPerMegabyte - 1) / kSectorsPerMegabyte;
}

std::optional<std::uint64_t> FolderSize(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  // Only folders that deny permission are skipped. Other listing errors give nullopt, and a file
  // whose size cannot be read is left out of the total.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::uint64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const std::uintmax_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

}  // namespace viduza::app
