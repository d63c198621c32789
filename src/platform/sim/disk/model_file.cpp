/*
 * Turns a SimDiskModel into "key = value" lines and back. FormatSimDiskModel writes every field:
 * numbers in decimal, the id in hex, flags as 0 or 1, and defect lists as space-separated,
 * colon-joined items. ParseSimDiskModel sends each line to a table of per-key setters, then checks
 * kind, turns the dual flag into the channel wiring, and finishes with the model's Validate.
 */
#include "platform/sim/disk/model_file.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace viduza::platform::sim {
namespace {

// Empty pieces are dropped, so "0:5  1:7" gives two items and an empty string gives none.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool ToU64(const std::string& s, std::uint64_t& v) {
  try {
    std::size_t used = 0;
    // Base 0 follows C prefixes: "0x1F" is 31 and "010" is octal 8. used == size rejects trailing
    // text such as "12x", and the catch turns non-numeric or out-of-range text into false.
    v = std::stoull(s, &used, 0);
    return used == s.size();
  } catch (...) {
    return false;
  }
}

template <typename T>
bool ToInt(const std::string& s, T& out) {
  std::uint64_t v = 0;
  // ~T{0} is T's maximum, so for std::uint8_t "256" is refused rather than wrapped to 0.
  if (!ToU64(s, v) || v > static_cast<std::uint64_t>(static_cast<T>(~T{0}))) return false;
  out = static_cast<T>(v);
  return true;
}

}  // namespace

std::string FormatSimDiskModel(const SimDiskModel& m) {
  std::ostringstream o;
  char id[16];
  // idBytes[0] becomes the leading hex digits; the "id" setter shifts the value back in the same
  // order, so 0x12345678 gives bytes 12 34 56 78.
  std::snprintf(id, sizeof id, "%02X%02X%02X%02X", m.idBytes[0], m.idBytes[1], m.idBytes[2], m.idBytes[3]);
  // unsigned{} makes byte fields print as numbers, not characters, and bools print as 0 or 1, the
  // only values the flag setter takes.
  o << "name = " << m.name << '\n'
    << "description = " << m.description << '\n'
    << "id = 0x" << id << '\n'
    << "kind = " << static_cast<unsigned>(m.kind) << '\n'
    << "bus16 = " << m.bus16 << '\n'
    << "dualChannel = " << (m.wiring == ChannelWiring::Dual) << '\n'
    << "secondChannelShifted = " << m.secondChannelShifted << '\n'
    << "dualDie = " << m.dualDie << '\n'
    << "idNeedsSecondRead = " << m.idNeedsSecondRead << '\n'
    << "norSelector5 = " << unsigned{m.norSelector5} << '\n'
    << "norSelector6 = " << unsigned{m.norSelector6} << '\n'
    << "chips = " << unsigned{m.chips} << '\n'
    << "blocksPerChip = " << m.blocksPerChip << '\n'
    << "lastChipBlocks = " << m.lastChipBlocks << '\n'
    << "pagesPerBlock = " << m.pagesPerBlock << '\n'
    << "sectorsPerPage = " << unsigned{m.sectorsPerPage} << '\n'
    << "markPage = " << unsigned{m.markPage} << '\n'
    << "markByte = " << m.markByte << '\n'
    << "goodMarkValue = " << unsigned{m.goodMarkValue} << '\n'
    << "productRevision = " << m.productRevision << '\n'
    << "controllerRevision = " << unsigned{m.controllerRevision} << '\n'
    << "bootSearchPages = " << m.bootSearchPages << '\n'
    << "eccCorrectableBits = " << unsigned{m.eccCorrectableBits} << '\n'
    << "seed = " << m.defects.seed << '\n'
    << "factoryBadPer10k = " << m.defects.factoryBadPer10k << '\n'
    << "weakPer10k = " << m.defects.weakPer10k << '\n'
    << "grownPer10k = " << m.defects.grownPer10k << '\n';
  // An empty list is written as "factoryBad =", which the parser reads as an empty value that adds
  // nothing.
  o << "factoryBad =";
  for (const SimBlockRef& b : m.defects.factoryBad) o << ' ' << unsigned{b.chip} << ':' << b.block;
  o << "\nweak =";
  for (const SimWeakBlock& w : m.defects.weak) {
    o << ' ' << unsigned{w.where.chip} << ':' << w.where.block << ':' << unsigned{w.strength};
  }
  o << "\ngrown =";
  for (const SimGrownDefect& g : m.defects.grown) {
    o << ' ' << unsigned{g.where.chip} << ':' << g.where.block << ':' << static_cast<unsigned>(g.trigger) << ':'
      << g.count;
  }
  o << "\ncommandOverheadUs = " << m.timing.commandOverheadUs << '\n'
    << "transferMBps = " << m.timing.transferMBps << '\n'
    << "pageReadUs = " << m.timing.pageReadUs << '\n'
    << "pageProgramUs = " << m.timing.pageProgramUs << '\n'
    << "blockEraseUs = " << m.timing.blockEraseUs << '\n';
  return o.str();
}

std::optional<SimDiskModel> ParseSimDiskModel(const std::string& text, std::string* error) {
  SimDiskModel m;
  auto flag = [](bool& out) {
    return [&out](const std::string& v) {
      std::uint8_t b = 0;
      if (!ToInt(v, b) || b > 1) return false;
      out = b != 0;
      return true;
    };
  };
  // Each setter holds references to fields of m or to the locals dual and kind, so the map can be
  // used only within this call.
  auto num = [](auto& out) { return [&out](const std::string& v) { return ToInt(v, out); }; };
  bool dual = false;
  std::uint8_t kind = 0;
  std::map<std::string, std::function<bool(const std::string&)>> keys{
      {"name", [&](const std::string& v) { m.name = v; return !v.empty(); }},
      {"description", [&](const std::string& v) { m.description = v; return true; }},
      {"id", [&](const std::string& v) {
         std::uint32_t id = 0;
         if (!ToInt(v, id)) return false;
         for (std::size_t i = 0; i < 4; ++i) m.idBytes[i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
         return true;
       }},
      {"kind", num(kind)},
      {"bus16", flag(m.bus16)},
      {"dualChannel", flag(dual)},
      {"secondChannelShifted", flag(m.secondChannelShifted)},
      {"dualDie", flag(m.dualDie)},
      {"idNeedsSecondRead", flag(m.idNeedsSecondRead)},
      {"norSelector5", num(m.norSelector5)},
      {"norSelector6", num(m.norSelector6)},
      {"chips", num(m.chips)},
      {"blocksPerChip", num(m.blocksPerChip)},
      {"lastChipBlocks", num(m.lastChipBlocks)},
      {"pagesPerBlock", num(m.pagesPerBlock)},
      {"sectorsPerPage", num(m.sectorsPerPage)},
      {"markPage", num(m.markPage)},
      {"markByte", num(m.markByte)},
      {"goodMarkValue", num(m.goodMarkValue)},
      {"productRevision", [&](const std::string& v) { m.productRevision = v; return true; }},
      {"controllerRevision", num(m.controllerRevision)},
      {"bootSearchPages", num(m.bootSearchPages)},
      {"eccCorrectableBits", num(m.eccCorrectableBits)},
      {"seed", num(m.defects.seed)},
      {"factoryBadPer10k", num(m.defects.factoryBadPer10k)},
      {"weakPer10k", num(m.defects.weakPer10k)},
      {"grownPer10k", num(m.defects.grownPer10k)},
      {"factoryBad", [&](const std::string& v) {
         // List setters append, so a repeated list key extends the list, while a repeated scalar
         // key keeps its last value.
         for (const std::string& item : Split(v, ' ')) {
           const auto f = Split(item, ':');
           SimBlockRef b;
           if (f.size() != 2 || !ToInt(f[0], b.chip) || !ToInt(f[1], b.block)) return false;
           m.defects.factoryBad.push_back(b);
         }
         return true;
       }},
      {"weak", [&](const std::string& v) {
         for (const std::string& item : Split(v, ' ')) {
           const auto f = Split(item, ':');
           SimWeakBlock w;
           if (f.size() != 3 || !ToInt(f[0], w.where.chip) || !ToInt(f[1], w.where.block) ||
               !ToInt(f[2], w.strength)) {
             return false;
           }
           m.defects.weak.push_back(w);
         }
         return true;
       }},
      {"grown", [&](const std::string& v) {
         for (const std::string& item : Split(v, ' ')) {
           const auto f = Split(item, ':');
           SimGrownDefect g;
           std::uint8_t trigger = 0;
           if (f.size() != 4 || !ToInt(f[0], g.where.chip) || !ToInt(f[1], g.where.block) ||
               !ToInt(f[2], trigger) || trigger > 1 || !ToInt(f[3], g.count)) {
             return false;
           }
           g.trigger = static_cast<GrownTrigger>(trigger);
           m.defects.grown.push_back(g);
         }
         return true;
       }},
      {"commandOverheadUs", num(m.timing.commandOverheadUs)},
      {"transferMBps", num(m.timing.transferMBps)},
      {"pageReadUs", num(m.timing.pageReadUs)},
      {"pageProgramUs", num(m.timing.pageProgramUs)},
      {"blockEraseUs", num(m.timing.blockEraseUs)},
  };
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Empty lines are skipped but still counted, so error messages give the text's 1-based line
    // numbers.
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    // The key must end just before " =": "a = 1" is accepted, but "a=1" and "= 1" are not.
    if (eq == std::string::npos || eq == 0 || line[eq - 1] != ' ') {
      if (error) *error = "line " + std::to_string(number) + " is not 'key = value'";
      return std::nullopt;
    }
    const std::string key = line.substr(0, eq - 1);
    const std::string value = eq + 2 <= line.size() ? line.substr(eq + 2) : std::string();
    const auto it = keys.find(key);
    if (it == keys.end() || !it->second(value)) {
      if (error) *error = "line " + std::to_string(number) + ": bad " + key;
      return std::nullopt;
    }
  }
  // kind is checked only after every line, since a later line can replace it.
  if (kind > 2) {
    if (error) *error = "bad kind";
    return std::nullopt;
  }
  m.kind = static_cast<FlashKind>(kind);
  m.wiring = dual ? ChannelWiring::Dual : ChannelWiring::Single;
  // Keys that never appear keep a default-constructed model's values, and the model must still
  // pass Validate.
  if (std::string problem = m.Validate(); !problem.empty()) {
    if (error) *error = problem;
    return std::nullopt;
  }
  return m;
}

}  // namespace viduza::platform::sim
