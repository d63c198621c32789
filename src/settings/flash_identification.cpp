#include "settings/flash_identification.h"

#include <algorithm>
#include <array>
#include <optional>

#include "device/vendor_commands.h"
#include "production/downloads.h"
#include "production/port_status.h"
#include "settings/flash_binding.h"
#include "settings/flash_choice_texts.h"
#include "settings/settings_image.h"

namespace viduza::settings {

int FindListIndex(std::span<const std::string> items, std::string_view text) {
  const auto found = std::find(items.begin(), items.end(), text);
  return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

namespace {

constexpr std::uint8_t kReadIdCommand = 0x90;
constexpr std::uint8_t kReadIdReplyLength = 8;
// Parts of these makers answer the first Read ID with their maker byte only;
// the identical command repeated gives the whole identifier.
constexpr std::uint32_t kRereadMakerA = 0x45;
constexpr std::uint32_t kRereadMakerB = 0x98;
// The loose pass ignores the third ID byte (bits 8..15).
constexpr std::uint32_t kLooseMask = 0xFFFF00FFU;

// The flash kind is both the reply mode of Read ID and the FlashType byte of
// the records that can match: 2 NOR, 1 AND, 0 NAND, tried in that order.
constexpr std::uint8_t kModeNor = 2;
constexpr std::array<std::uint8_t, 3> kModes{kModeNor, 1, 0};

struct Selectors {
  std::uint8_t selector5;
  std::uint8_t selector6;
};
// NOR parts answer on one of these pairs, NAND and AND parts on 0/1.
constexpr std::array<Selectors, 4> kNorSelectors{{{0, 1}, {0, 2}, {1, 1}, {1, 2}}};
constexpr std::array<Selectors, 1> kNandSelectors{{{0, 1}}};
constexpr std::uint8_t kNorChips = 2;
constexpr std::uint8_t kNandChips = 8;

std::span<const Selectors> SelectorsOf(std::uint8_t mode) {
  if (mode == kModeNor) return kNorSelectors;
  return kNandSelectors;
}

// One chip's answer: the identifiers of channel 0 (a) and channel 1 (b).
struct Reading {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint8_t chip = 0;
};

enum class ReadOutcome { Done, Failed };

class Identification {
 public:
  Identification(production::PortContext& context, IFlashChoicePanel& panel)
      : context_(context), record_(context.record), panel_(panel), listLength_(FlashTypeListLength(context.image)) {}

  std::int32_t Run() {
    if (const std::uint32_t prepared = production::SendFirstRomCode(context_); prepared != 0) {
      return static_cast<std::int32_t>(prepared);
    }
    bool afterRestart = false;
    std::size_t modeIndex = 0;
    while (modeIndex < kModes.size()) {
      const std::uint8_t mode = kModes[modeIndex];
      bool restart = false;
      for (const Selectors selectors : SelectorsOf(mode)) {
        if (ReadChips(mode, selectors) == ReadOutcome::Failed) return Fail();
        if (const auto exact = Match(mode, false)) {
          Accept(*exact);
          if (!RestartWanted()) return Succeed();
          if (const std::uint32_t switched = SwitchToTwoChannels(); switched != 0) {
            return static_cast<std::int32_t>(switched);
          }
          restart = true;
          break;
        }
        // After the switch the type accepted before it stands.
        if (afterRestart) return Succeed();
        if (const auto loose = Match(mode, true)) {
          Accept(*loose);
          return Succeed();
        }
      }
      if (restart) {
        afterRestart = true;  // the same mode again, from its first selector pair
        continue;
      }
      ++modeIndex;
    }
    return Fail();
  }

 private:
  Reading ReadChip(std::uint8_t chip, std::uint8_t mode, Selectors selectors) {
    Reading reading{0, 0, chip};
    const auto read = [&] {
      device::ReadFlashId(context_.device, record_.hDevice, chip, kReadIdCommand, kReadIdReplyLength, mode,
                          selectors.selector5, selectors.selector6, reading.a, reading.b);
    };
    // A failed command leaves both identifiers 0, which reads as no chip.
    read();
    const std::uint32_t maker = reading.a >> 24;
    if (maker == kRereadMakerA || maker == kRereadMakerB) read();
    last_ = reading;
    return reading;
  }

  // Reads chips 0, 1, ... until the answers say where the flash ends.
  // Failed: the channels answered alike on chip 0 and apart on a later chip.
  ReadOutcome ReadChips(std::uint8_t mode, Selectors selectors) {
    count_ = 0;
    const std::uint8_t chips = mode == kModeNor ? kNorChips : kNandChips;
    for (std::uint8_t chip = 0; chip < chips; ++chip) {
      const Reading r = ReadChip(chip, mode, selectors);
      if (chip == 0) {
        if (r.a == 0) return ReadOutcome::Done;  // no flash
        firstId_ = r.a;
        if (!dual_ && r.a == r.b) dual_ = true;  // both channels carry the same chip
      }
      // The second channel answering from chip 1 on: see RestartWanted.
      if (!dual_ && r.a != 0 && r.a == r.b && chip == 1) return ReadOutcome::Done;
      if (r.a != r.b) {
        if (dual_) return ReadOutcome::Failed;
        if (r.b != 0) return ReadOutcome::Done;
      }
      if (r.a != 0) {
        ++count_;
        if (count_ > 1) record_.dieDoubled = 1;
      }
      if (chip == 1 && r.a == 0) {
        // A dual-die part answers at chips 0 and 2 with chip 1 silent.
        const Reading second = ReadChip(2, mode, selectors);
        if (second.a == firstId_ && second.a != 0) {
          ++count_;
          record_.dieDoubled = 1;
        } else {
          record_.dieDoubled = count_ > 1 ? 1 : 0;
        }
        return ReadOutcome::Done;
      }
    }
    return ReadOutcome::Done;
  }

  std::optional<std::size_t> Match(std::uint8_t mode, bool loose) const {
    const std::uint32_t mask = loose ? kLooseMask : 0xFFFFFFFFU;
    for (std::size_t i = 0; i < listLength_; ++i) {
      const TConstFlashType type = *context_.image.FlashTypeRecord(i);
      if (type.FlashType() != mode) continue;
      if (record_.dieDoubled != 0 && !type.DoubleDie()) continue;
      if ((type.MainFlashID() & mask) == (firstId_ & mask)) return i;
    }
    return std::nullopt;
  }

  void Accept(std::size_t index) {
    const TConstFlashType type = *context_.image.FlashTypeRecord(index);
    record_.flashCount = count_;
    if (type.SectorPerPage() == 8) dual_ = true;  // 8-sector pages always run on two channels
    record_.doubleChannel = dual_ ? 1 : 0;
    panel_.CheckChannelButton(dual_);
    BindFlashType(record_, context_.image, static_cast<std::int32_t>(index), firstId_);
    const std::vector<std::string> items = panel_.FlashTypeItems();
    panel_.SetFlashTypeItemIndex(FindListIndex(items, type.FlashNameEdit()));
    // Only the control changes: the other ports keep the chip counts of
    // their own disks.
    panel_.SetFlashCountValue(std::clamp<int>(count_, kMinFlashCount, kMaxFlashCount));
    panel_.StoreFlashChoice(static_cast<std::uint8_t>(panel_.FlashTypeItemIndex()),
                            static_cast<std::uint8_t>(panel_.FlashCountValue()));
  }

  // The second channel answered from chip 1 on while the controller ran one
  // channel: the board routes it one chip later until the controller is told
  // to run two. A disk with a table of an earlier production already runs as
  // that table says. Once per identification.
  bool RestartWanted() const {
    return !restarted_ && !dual_ && last_.a != 0 && last_.a == last_.b && last_.chip == 1 &&
           !context_.device.HasPreviousTable();
  }

  std::uint32_t SwitchToTwoChannels() {
    restarted_ = true;
    record_.doubleChannel = 1;
    record_.dieDoubled = 1;
    const auto config = context_.image.ProductConfig().Bytes();
    std::copy(config.begin(), config.end(), record_.productConfig.begin());
    const auto type = context_.image.FlashTypeRecord(static_cast<std::size_t>(record_.flashTypeIndex))->Bytes();
    std::copy(type.begin(), type.end(), record_.flashType.begin());
    if (const std::uint32_t sent =
            production::SendConfigTable(context_, production::ConfigTableVariant::Scan, false, 1);
        sent != 0) {
      return sent;
    }
    device::EraseBlocks(context_.device, record_.hDevice, 0, 0, 1);
    return 0;
  }

  void Show(production::TextColour colour, const std::string& text) {
    production::SetStatusText(record_, text);
    context_.view.SetTextColour(colour);
    context_.view.SetBarText(std::string_view(record_.statusText.data()));
  }

  std::int32_t Succeed() {
    const std::vector<std::string> items = panel_.FlashTypeItems();
    const int shown = record_.flashCount * (record_.doubleChannel != 0 ? 2 : 1);
    Show(production::TextColour::Blue,
         IdentifiedText(context_.messages, shown, FlashTypeItemText(items, record_.flashTypeIndex), firstId_));
    return kFlashIdentified;
  }

  std::int32_t Fail() {
    const int shown = count_ * (dual_ ? 2 : 1);
    Show(production::TextColour::Red, firstId_ != 0 ? UnknownFlashText(context_.messages, shown, firstId_)
                                                    : NoFlashText(context_.messages));
    return kFlashNotIdentified;
  }

  production::PortContext& context_;
  ports::TPortRecord& record_;
  IFlashChoicePanel& panel_;
  std::size_t listLength_;

  std::uint8_t count_ = 0;
  bool dual_ = false;
  std::uint32_t firstId_ = 0;
  Reading last_;
  bool restarted_ = false;
};

}  // namespace

std::int32_t IdentifyFlash(production::PortContext& context, int port, IFlashChoicePanel& panel) {
  context.inputs.portNumber = port;
  return Identification(context, panel).Run();
}

}  // namespace viduza::settings
