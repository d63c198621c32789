// The firmware's side of the disk API's command channel: command sectors
// that arrive in written sectors of a unit (the "~disk~" command file) or by
// the pass-through commands 0xCA (to the firmware) and 0xC8 (from it); the
// status answer with its fresh key, the information sector, the zone reads
// and writes, the private zone's password, the zone switches and the
// protection of a zone. docs/sim-firmware.md describes the choices.

#include <algorithm>
#include <cstring>

#include "platform/sim/disk/disk_state.h"

namespace viduza::platform::sim {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{'s', 'l', 'p', 'u', 'u', 'p', 'l', 's'};
constexpr std::size_t kPasswordAt = 14;
constexpr std::size_t kSerialAt = 30;
constexpr std::size_t kFieldBytes = 16;
constexpr std::size_t kNoPasswordAt = 46;
constexpr std::uint8_t kNoPassword = 0xF8;
constexpr std::size_t kHeaderSectors = 2;
constexpr std::uint32_t kMaxPassSectors = 128;

std::string Num(std::uint64_t v) { return std::to_string(v); }

bool Letter(char c) { return (c >= 'A' && c <= 'G') || c == 'I'; }
// Commands whose fields the host scrambles with the command key.
bool ScrambledLetter(char c) { return c >= 'C' && c <= 'G'; }
// 'C', 'E' and 'F' also carry the password fields scrambled.
bool ScramblesFields(char c) { return c == 'C' || c == 'E' || c == 'F'; }

std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A NUL-terminated text of at most 16 bytes.
std::string FieldText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < kFieldBytes && i < bytes.size() && bytes[i] != 0; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

}  // namespace

void DiskState::ResetChannel() {
  channel.scrambled = true;
  channel.key.reset();
  channel.unlocked = false;
  channel.answer = ChannelAnswer{};
}

std::optional<ChannelCommand> DiskState::ReadCommandSector(std::span<const std::uint8_t, 512> sector) const {
  const char letter = static_cast<char>(sector[0]);
  if (!Letter(letter)) return std::nullopt;
  const bool plain = std::equal(kSignature.begin(), kSignature.end(), sector.begin() + 1);
  bool scrambled = false;
  if (!plain && channel.key && ScrambledLetter(letter)) {
    // Scrambled with the key of the last status answer?
    scrambled = true;
    for (std::size_t i = 0; i < kSignature.size() && scrambled; ++i) {
      scrambled = (sector[1 + i] ^ (*channel.key)[i % 4]) == kSignature[i];
    }
  }
  if (!plain && !scrambled) return std::nullopt;
  ChannelCommand command;
  command.letter = letter;
  command.scrambled = scrambled;
  std::copy(sector.begin(), sector.end(), command.bytes.begin());
  if (scrambled) {
    const auto& key = *channel.key;
    for (std::size_t i = 0; i < kSignature.size(); ++i) command.bytes[1 + i] ^= key[i % 4];
    if (ScramblesFields(letter)) {
      for (std::size_t i = kPasswordAt; i <= kNoPasswordAt; ++i) command.bytes[i] ^= key[(i - kPasswordAt) % 4];
    }
  }
  return command;
}

// The password of a command against the private zone's header, which keeps
// it plain or XORed with the serial number text that the command carries
// along. An empty reason means it holds.
static std::string PasswordProblem(DiskState& s, CommandContext& ctx, const ChannelCommand& command) {
  const std::span<const std::uint8_t> bytes(command.bytes);
  const std::span<const std::uint8_t> serial = bytes.subspan(kSerialAt, kFieldBytes);
  std::array<std::uint8_t, 512> header{};
  if (!s.Zone(3).exists) return "the disk has no private zone";
  if (!s.ZoneSectorIo(ctx, 3, 0, header, false).ok()) return "the private zone's header cannot be read";
  const std::string given = FieldText(bytes.subspan(kPasswordAt, kFieldBytes));
  std::array<std::uint8_t, kFieldBytes> unmasked{};
  for (std::size_t i = 0; i < kFieldBytes; ++i) unmasked[i] = static_cast<std::uint8_t>(header[i] ^ serial[i]);
  if (given == FieldText(std::span<const std::uint8_t>(header).first(kFieldBytes)) || given == FieldText(unmasked)) {
    return {};
  }
  return "wrong password";
}

ScsiSense DiskState::RunChannelCommand(CommandContext& ctx, const ChannelCommand& command, bool viaUnit,
                                       std::uint64_t lba) {
  const std::span<const std::uint8_t> bytes(command.bytes);
  const std::uint8_t unit = ctx.request.lun;
  // Every command ends what the previous one left; a scrambled one spends
  // the key it came with.
  channel.answer = ChannelAnswer{};
  channel.answer.viaUnit = viaUnit;
  channel.answer.unit = unit;
  channel.answer.lba = lba;
  channel.answer.next = lba;
  if (command.scrambled) channel.key.reset();
  const bool wantsScrambling = channel.scrambled && ScrambledLetter(command.letter);
  if (wantsScrambling && !command.scrambled) {
    return Refuse(ctx, kSenseInvalidFieldInParameters,
                  std::string("command ") + command.letter + " came unscrambled after the channel announced scrambling");
  }
  auto fixedAnswer = [&](std::vector<std::uint8_t> answer) {
    channel.answer.kind = ChannelAnswer::Kind::Fixed;
    channel.answer.bytes = std::move(answer);
  };
  auto refuseLocked = [&](std::string why) {
    channel.unlocked = false;
    return Refuse(ctx, kSenseReadProtected, std::move(why));
  };
  const bool carriesPassword = bytes[kNoPasswordAt] != kNoPassword;

  switch (command.letter) {
    case 'A': {
      if (bytes[9] != '0' && bytes[9] != '1') return Refuse(ctx, kSenseInvalidFieldInParameters, "'A' takes '0' or '1'");
      ResetChannel();
      channel.scrambled = bytes[9] == '1';
      return kSenseGood;
    }
    case 'B': {
      // A fresh key for the next command, no byte of it 0.
      std::array<std::uint8_t, 4> key{};
      for (std::uint8_t& k : key) {
        channel.keyState ^= channel.keyState << 13;
        channel.keyState ^= channel.keyState >> 7;
        channel.keyState ^= channel.keyState << 17;
        k = static_cast<std::uint8_t>(channel.keyState % 255 + 1);
      }
      channel.key = key;
      std::vector<std::uint8_t> answer(512, 0);
      answer[0] = 'B';
      std::copy(kSignature.begin(), kSignature.end(), answer.begin() + 1);
      answer[9] = key[0];
      answer[14] = key[1];
      answer[19] = key[2];
      answer[24] = key[3];
      answer[10] = unitCount;
      const std::optional<std::uint8_t> zone = UnitZone(unit);
      answer[11] = zone ? (*zone == kPrivateVolumeZone ? std::uint8_t{3} : *zone) : std::uint8_t{0xFF};
      answer[12] = channel.unlocked ? 1 : 0;
      fixedAnswer(std::move(answer));
      return kSenseGood;
    }
    case 'C': {
      const char sub = static_cast<char>(bytes[11]);
      if (bytes[10] != '1' || (sub != '0' && sub != '1' && sub != '2')) {
        return Refuse(ctx, kSenseInvalidFieldInParameters, "'C' takes '1' and the sub-command '0', '1' or '2'");
      }
      if (unit >= unitCount) return Refuse(ctx, kSenseLunNotSupported, "unit " + Num(unit) + " is not present");
      if (sub != '0' || carriesPassword) {
        if (!carriesPassword) return refuseLocked("sub-command " + std::string(1, sub) + " needs the password");
        if (std::string why = PasswordProblem(*this, ctx, command); !why.empty()) return refuseLocked(why);
        channel.unlocked = true;
      }
      if (sub == '2') return kSenseGood;
      if (!LogicalReady()) return Refuse(ctx, kSenseMediumNotPresent, "no mounted system area or production code");
      const std::vector<UnitSnapshot> before = Snapshots();
      if (sub == '0') {
        // The unit's volume swaps between what it showed and the private zone.
        if (privateShown[unit]) {
          unitZoneOverride[unit] = beforePrivate[unit];
          privateShown[unit] = false;
        } else {
          if (!Zone(kPrivateVolumeZone).exists) {
            return Refuse(ctx, kSenseInvalidFieldInParameters, "the private zone has no sectors behind its header");
          }
          beforePrivate[unit] = unitZoneOverride[unit];
          unitZoneOverride[unit] = kPrivateVolumeZone;
          privateShown[unit] = true;
        }
      } else if (bytes[9] == '0') {
        // Map: the unit shows the hidden zone, zone 1 (zone 2 on a disk
        // without zone 1).
        std::optional<std::uint8_t> hidden;
        if (Zone(1).exists) {
          hidden = 1;
        } else if (Zone(2).exists) {
          hidden = 2;
        }
        if (!hidden) return Refuse(ctx, kSenseInvalidFieldInParameters, "the disk has no zone to show");
        unitZoneOverride[unit] = *hidden;
        privateShown[unit] = false;
      } else {
        unitZoneOverride[unit].reset();
        privateShown[unit] = false;
      }
      NoteChanges(before, ctx);
      // The medium changes even when the new zone looks like the old one.
      if (std::find(ctx.changed.begin(), ctx.changed.end(), unit) == ctx.changed.end()) ctx.changed.push_back(unit);
      return kSenseGood;
    }
    case 'D': {
      const std::uint8_t zone = bytes[10];
      if (zone > 2 || bytes[9] > 3) return Refuse(ctx, kSenseInvalidFieldInParameters, "'D' takes zone 0..2 and flags 0..3");
      if (!haveTable) return Refuse(ctx, kSenseCommandSequenceError, "no configuration table is held");
      const std::vector<UnitSnapshot> before = Snapshots();
      std::uint8_t& protections = held[table::kProtections + zone];
      protections = static_cast<std::uint8_t>((protections & ~3u) | bytes[9]);
      NoteChanges(before, ctx);
      return kSenseGood;
    }
    case 'E':
    case 'F': {
      const std::uint8_t zone = bytes[9];
      const std::uint64_t first = Be32(bytes, 10);
      if (zone > 3) return Refuse(ctx, kSenseInvalidFieldInParameters, "zone selector " + Num(zone));
      const ZoneView z = Zone(zone);
      if (!z.exists || first >= z.sectors) {
        return Refuse(ctx, kSenseLbaOutOfRange, "sector " + Num(first) + " is beyond zone " + Num(zone));
      }
      std::uint64_t limit = z.sectors;
      bool lockedLimit = false;
      if (carriesPassword) {
        if (std::string why = PasswordProblem(*this, ctx, command); !why.empty()) return refuseLocked(why);
        channel.unlocked = true;
      } else if (!channel.unlocked) {
        // Without a password, only the private zone's header may be read.
        if (command.letter == 'F' || zone != 3 || first >= kHeaderSectors) {
          return refuseLocked(std::string("'") + command.letter + "' without the password on a locked channel");
        }
        limit = kHeaderSectors;
        lockedLimit = true;
      }
      channel.answer.kind = command.letter == 'E' ? ChannelAnswer::Kind::ZoneRead : ChannelAnswer::Kind::ZoneWrite;
      channel.answer.zone = zone;
      channel.answer.firstSector = first;
      channel.answer.limit = limit;
      channel.answer.lockedLimit = lockedLimit;
      return kSenseGood;
    }
    case 'G': {
      const std::uint32_t index = Be32(bytes, 10);
      if (index != 0) return Refuse(ctx, kSenseInvalidFieldInParameters, "information sector " + Num(index));
      if (!haveTable) return Refuse(ctx, kSenseCommandSequenceError, "no configuration table is held");
      fixedAnswer(std::vector<std::uint8_t>(held.begin(), held.end()));
      return kSenseGood;
    }
    case 'I': {
      // The end of a CD-ROM update: the units of zone 0 take the new image.
      for (std::uint8_t u = 0; u < unitCount; ++u) {
        if (UnitZone(u) == std::optional<std::uint8_t>{0}) ctx.changed.push_back(u);
      }
      return kSenseGood;
    }
    default:
      return Refuse(ctx, kSenseInvalidFieldInParameters, "unknown command");
  }
}

// One answer sector (Fixed or ZoneRead) by its number in the answer.
static ScsiSense AnswerSector(DiskState& s, CommandContext& ctx, std::uint64_t index,
                              std::span<std::uint8_t, 512> data) {
  const ChannelAnswer& a = s.channel.answer;
  if (a.kind == ChannelAnswer::Kind::Fixed) {
    if ((index + 1) * 512 > a.bytes.size()) return Refuse(ctx, kSenseLbaOutOfRange, "beyond the answer");
    std::copy_n(a.bytes.begin() + static_cast<std::ptrdiff_t>(index * 512), 512, data.begin());
    ctx.cost.bytes += 512;
    return kSenseGood;
  }
  const std::uint64_t sector = a.firstSector + index;
  if (sector >= a.limit) {
    return a.lockedLimit ? Refuse(ctx, kSenseReadProtected, "only the header may be read without the password")
                         : Refuse(ctx, kSenseLbaOutOfRange, "beyond the zone");
  }
  return s.ZoneSectorIo(ctx, a.zone, sector, data, false);
}

bool DiskState::ChannelWriteSector(CommandContext& ctx, std::uint64_t lba, std::span<std::uint8_t, 512> data,
                                   ScsiSense& sense) {
  sense = kSenseGood;
  const std::uint8_t unit = ctx.request.lun;
  ChannelAnswer& a = channel.answer;
  const bool atNext = a.viaUnit && a.unit == unit && lba == a.next;
  if (std::optional<ChannelCommand> command = ReadCommandSector(data)) {
    // Inside a zone write's data only a status or open command (which the
    // host always sends next) ends the data; anything else is data.
    const bool isData = a.kind == ChannelAnswer::Kind::ZoneWrite && atNext && command->letter != 'A' &&
                        command->letter != 'B';
    if (!isData) {
      sense = RunChannelCommand(ctx, *command, true, lba);
      ctx.cost.bytes += 512;
      return true;
    }
  }
  if (a.kind == ChannelAnswer::Kind::ZoneWrite && atNext) {
    const std::uint64_t sector = a.firstSector + (lba - a.lba);
    if (sector >= a.limit) {
      sense = Refuse(ctx, kSenseLbaOutOfRange, "beyond the zone");
      return true;
    }
    sense = ZoneSectorIo(ctx, a.zone, sector, data, true);
    ++a.next;
    return true;
  }
  // A plain write over the command's sector ends its answer.
  if (a.viaUnit && a.unit == unit && lba == a.lba) a = ChannelAnswer{};
  return false;
}

bool DiskState::ChannelReadSector(CommandContext& ctx, std::uint64_t lba, std::span<std::uint8_t, 512> data,
                                  ScsiSense& sense) {
  ChannelAnswer& a = channel.answer;
  if (a.kind != ChannelAnswer::Kind::Fixed && a.kind != ChannelAnswer::Kind::ZoneRead) return false;
  if (!a.viaUnit || a.unit != ctx.request.lun) return false;
  // The answer starts over at the command's sector and follows on from there.
  if (lba == a.lba) a.next = a.lba;
  if (lba != a.next) return false;
  sense = AnswerSector(*this, ctx, lba - a.lba, data);
  ++a.next;
  return true;
}

// 0xCA: a command sector, or the data of the 'F' before it.
ScsiSense DiskState::ChannelPassWrite(CommandContext& ctx) {
  const std::size_t length = ctx.Length();
  const std::size_t sectors = std::max<std::size_t>(1, (length + 511) / 512);
  if (ctx.request.dataIn || length == 0 || length % 512 != 0 || ctx.Cdb(8) != sectors || sectors > kMaxPassSectors) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "0xCA carries whole sectors out, their count in byte 8");
  }
  ChannelAnswer& a = channel.answer;
  if (a.kind == ChannelAnswer::Kind::ZoneWrite && !a.viaUnit) {
    const ChannelAnswer write = a;
    a = ChannelAnswer{};
    for (std::size_t i = 0; i < sectors; ++i) {
      const std::uint64_t sector = write.firstSector + i;
      if (sector >= write.limit) return Refuse(ctx, kSenseLbaOutOfRange, "beyond the zone");
      std::span<std::uint8_t, 512> data(ctx.request.data.data() + i * 512, 512);
      if (const ScsiSense s = ZoneSectorIo(ctx, write.zone, sector, data, true); !s.ok()) return s;
    }
    return kSenseGood;
  }
  if (length != 512) return Refuse(ctx, kSenseInvalidFieldInCdb, "a command is one sector");
  std::span<const std::uint8_t, 512> sector(ctx.request.data.data(), 512);
  const std::optional<ChannelCommand> command = ReadCommandSector(sector);
  if (!command) return Refuse(ctx, kSenseInvalidFieldInParameters, "not a command sector");
  ctx.cost.bytes += 512;
  return RunChannelCommand(ctx, *command, false, 0);
}

// 0xC8: the answer of the last command.
ScsiSense DiskState::ChannelPassRead(CommandContext& ctx) {
  const std::size_t length = ctx.Length();
  const std::size_t sectors = std::max<std::size_t>(1, (length + 511) / 512);
  if (!ctx.request.dataIn || length == 0 || ctx.Cdb(8) != sectors || sectors > kMaxPassSectors) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "0xC8 reads the answer in, its sector count in byte 8");
  }
  const ChannelAnswer& a = channel.answer;
  if (a.kind != ChannelAnswer::Kind::Fixed && a.kind != ChannelAnswer::Kind::ZoneRead) {
    return Refuse(ctx, kSenseCommandSequenceError, "no answer is waiting");
  }
  if (a.kind == ChannelAnswer::Kind::Fixed && length > a.bytes.size()) {
    return Refuse(ctx, kSenseInvalidFieldInCdb, "longer than the answer");
  }
  std::array<std::uint8_t, 512> sector{};
  for (std::size_t i = 0; i < sectors; ++i) {
    if (const ScsiSense s = AnswerSector(*this, ctx, i, sector); !s.ok()) return s;
    const std::size_t n = std::min<std::size_t>(512, length - i * 512);
    std::copy_n(sector.begin(), n, ctx.request.data.begin() + static_cast<std::ptrdiff_t>(i * 512));
  }
  return kSenseGood;
}

}  // namespace viduza::platform::sim
