#include "platform/sim/fatfs/fat_dir_entries.h"

#include <algorithm>

#include "shared/byte_order.h"

namespace viduza::platform::sim::fatfs {
namespace {


// Offsets of the 13 name characters in a long-name entry.
constexpr std::array<std::size_t, 13> kLfnCharOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Long-name entries met so far, waiting for their short entry.
struct PendingLongName {
  bool active = false;
  std::uint32_t firstSlot = 0;
  std::uint8_t checksum = 0;
  std::uint8_t expectedOrdinal = 0;
  std::u16string units;  // 13 units per entry, filled in order

  void Reset() { active = false; units.clear(); }
};

}  // namespace

std::u16string DirRecord::Name() const {
  return longName.empty() ? ShortNameText(shortName, caseFlags) : longName;
}

void ParseDirectory(std::span<const std::uint8_t> bytes, bool fat32, DirListing& out) {
  out.records.clear();
  out.label.reset();
  const auto slots = static_cast<std::uint32_t>(bytes.size() / kDirEntryBytes);
  out.endSlot = slots;
  out.freeSlots.assign(slots, false);
  PendingLongName pending;

  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    const auto e = bytes.subspan(std::size_t{slot} * kDirEntryBytes).first<kDirEntryBytes>();
    if (e[0] == 0x00) {
      out.endSlot = slot;
      std::fill(out.freeSlots.begin() + slot, out.freeSlots.end(), true);
      break;
    }
    if (e[0] == kEntryFree) {
      out.freeSlots[slot] = true;
      pending.Reset();
      continue;
    }
    const std::uint8_t attr = e[11];
    if ((attr & 0x3F) == kAttrLongName) {
      const std::uint8_t ord = e[0] & 0x1F;
      const bool last = (e[0] & 0x40) != 0;
      if (last && ord >= 1 && ord <= 20) {
        pending.Reset();
        pending.active = true;
        pending.firstSlot = slot;
        pending.checksum = e[13];
        pending.expectedOrdinal = ord;
        pending.units.assign(std::size_t{ord} * 13, u'\0');
      } else if (!pending.active || last || ord != pending.expectedOrdinal || e[13] != pending.checksum) {
        pending.Reset();
        continue;
      }
      for (std::size_t i = 0; i < 13; ++i) {
        pending.units[std::size_t{ord - 1u} * 13 + i] =
            static_cast<char16_t>(GetU16Le(e, kLfnCharOffsets[i]));
      }
      pending.expectedOrdinal = static_cast<std::uint8_t>(ord - 1);
      continue;
    }
    if ((attr & kAttrVolumeId) != 0 && (attr & kAttrDirectory) == 0) {
      if (!out.label) {
        ShortName label{};
        std::copy_n(e.begin(), 11, label.begin());
        out.label = label;
      }
      pending.Reset();
      continue;
    }

    DirRecord r;
    r.shortSlot = slot;
    r.firstSlot = slot;
    std::copy_n(e.begin(), 11, r.shortName.begin());
    r.attributes = attr;
    r.caseFlags = e[12];
    r.created = {GetU16Le(e, 16), GetU16Le(e, 14), e[13]};
    r.accessDate = GetU16Le(e, 18);
    r.written = {GetU16Le(e, 24), GetU16Le(e, 22), 0};
    r.firstCluster = EntryCluster(e, fat32);
    r.size = GetU32Le(e, 28);
    if (pending.active && pending.expectedOrdinal == 0 && pending.checksum == LfnChecksum(r.shortName)) {
      std::u16string name = pending.units;
      if (const std::size_t nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
      if (!name.empty()) {
        r.longName = std::move(name);
        r.firstSlot = pending.firstSlot;
      }
    }
    pending.Reset();
    out.records.push_back(std::move(r));
  }
}

DirEntryBytes MakeShortEntry(const ShortName& name, std::uint8_t attributes, std::uint32_t firstCluster,
                             std::uint32_t size, const FatStamp& stamp) {
  DirEntryBytes e{};
  std::copy(name.begin(), name.end(), e.begin());
  e[11] = attributes;
  e[13] = stamp.tenths;
  SetU16Le(e, 14, stamp.time);
  SetU16Le(e, 16, stamp.date);
  SetU16Le(e, 18, stamp.date);
  SetU16Le(e, 22, stamp.time);
  SetU16Le(e, 24, stamp.date);
  SetEntryCluster(e, firstCluster);
  SetU32Le(e, 28, size);
  return e;
}

void SetEntryCluster(std::span<std::uint8_t, kDirEntryBytes> entry, std::uint32_t cluster) {
  SetU16Le(entry, 20, static_cast<std::uint16_t>(cluster >> 16));
  SetU16Le(entry, 26, static_cast<std::uint16_t>(cluster));
}

std::uint32_t EntryCluster(std::span<const std::uint8_t, kDirEntryBytes> entry, bool fat32) {
  const std::uint32_t low = GetU16Le(entry, 26);
  return fat32 ? low | static_cast<std::uint32_t>(GetU16Le(entry, 20)) << 16 : low;
}

std::vector<DirEntryBytes> MakeLongNameEntries(std::u16string_view name, std::uint8_t checksum) {
  const std::size_t count = (name.size() + 12) / 13;
  std::vector<DirEntryBytes> out;
  for (std::size_t n = count; n >= 1; --n) {
    DirEntryBytes e{};
    e[0] = static_cast<std::uint8_t>(n | (n == count ? 0x40 : 0));
    e[11] = kAttrLongName;
    e[13] = checksum;
    for (std::size_t i = 0; i < 13; ++i) {
      const std::size_t at = (n - 1) * 13 + i;
      // After the name: one NUL, then 0xFFFF fill.
      const std::uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
      SetU16Le(e, kLfnCharOffsets[i], unit);
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace viduza::platform::sim::fatfs
