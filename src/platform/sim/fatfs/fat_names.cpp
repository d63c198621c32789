#include "platform/sim/fatfs/fat_names.h"

#include <string>

namespace viduza::platform::sim::fatfs {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool IsInvalidLongNameChar(char16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|':
      return true;
    default:
      return false;
  }
}

// Characters a short name may hold besides letters and digits.
bool IsShortNameSymbol(char16_t c) {
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool DecodeUtf8(std::string_view in, std::u16string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<std::uint8_t>(in[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1; cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2; cp = b0 & 0x1Fu; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3; cp = b0 & 0x0Fu; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4; cp = b0 & 0x07u; min = 0x10000;
    } else {
      return false;
    }
    if (in.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(in[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

std::string EncodeUtf8(std::u16string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (in[i + 1] - 0xDC00u));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

char16_t FoldCase(char16_t c) {
  auto minus = [](char16_t v, int d) { return static_cast<char16_t>(v - d); };
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? minus(c, 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return minus(c, 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x137) return (c & 1) ? minus(c, 1) : c;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : minus(c, 1);
  if (c >= 0x14A && c <= 0x177) return (c & 1) ? minus(c, 1) : c;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : minus(c, 1);
  if (c == 0x3C2) return 0x3A3;
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return minus(c, 32);
  if (c >= 0x430 && c <= 0x44F) return minus(c, 32);
  if (c >= 0x450 && c <= 0x45F) return minus(c, 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return minus(c, 32);
  return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

FatError CleanComponent(std::u16string& name) {
  for (char16_t c : name) {
    if (IsInvalidLongNameChar(c)) return FatError::InvalidName;
  }
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  if (name.empty() || name.size() > kMaxLongNameUnits) return FatError::InvalidName;
  return FatError::Ok;
}

ShortNameBasis MakeShortNameBasis(std::u16string_view longName) {
  ShortNameBasis r;
  r.name.fill(' ');

  // Leading dots and all blanks go; everything that is no short-name
  // character becomes '_'.
  std::u16string cleaned;
  std::size_t start = 0;
  while (start < longName.size() && (longName[start] == u'.' || longName[start] == u' ')) ++start;
  if (start > 0) r.needsTail = true;
  for (std::size_t i = start; i < longName.size(); ++i) {
    const char16_t c = longName[i];
    if (c == u' ') {
      r.needsTail = true;
      continue;
    }
    const char16_t u = FoldCase(c);
    if (u == u'.' || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || IsShortNameSymbol(u)) {
      cleaned.push_back(u);
    } else {
      cleaned.push_back(u'_');
      r.needsTail = true;
    }
  }

  const std::size_t lastDot = cleaned.rfind(u'.');
  std::u16string base = lastDot == std::u16string::npos ? cleaned : cleaned.substr(0, lastDot);
  const std::u16string ext = lastDot == std::u16string::npos ? std::u16string() : cleaned.substr(lastDot + 1);
  if (base.find(u'.') != std::u16string::npos) {
    r.needsTail = true;
    std::erase(base, u'.');
  }
  if (base.empty()) {
    base.push_back(u'_');
    r.needsTail = true;
  }
  if (base.size() > 8 || ext.size() > 3) r.needsTail = true;
  for (std::size_t i = 0; i < 8 && i < base.size(); ++i) r.name[i] = static_cast<std::uint8_t>(base[i]);
  for (std::size_t i = 0; i < 3 && i < ext.size(); ++i) r.name[8 + i] = static_cast<std::uint8_t>(ext[i]);

  r.needsLongName = r.needsTail || ShortNameText(r.name) != longName;
  return r;
}

bool WithNumericTail(const ShortName& basis, std::uint32_t n, ShortName& out) {
  if (n == 0 || n > 999999) return false;
  const std::string tail = "~" + std::to_string(n);
  std::size_t baseLen = 0;
  while (baseLen < 8 && basis[baseLen] != ' ') ++baseLen;
  const std::size_t keep = std::min(baseLen, 8 - tail.size());
  out = basis;
  for (std::size_t i = keep; i < 8; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < tail.size(); ++i) out[keep + i] = static_cast<std::uint8_t>(tail[i]);
  return true;
}

std::uint8_t LfnChecksum(const ShortName& name) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  return sum;
}

std::u16string ShortNameText(const ShortName& name, std::uint8_t caseFlags) {
  auto decode = [](std::uint8_t b, bool lower) -> char16_t {
    if (b >= 0x80) return kCp437High[b - 0x80];
    if (lower && b >= 'A' && b <= 'Z') return static_cast<char16_t>(b + 32);
    return static_cast<char16_t>(b);
  };
  std::size_t baseLen = 8;
  while (baseLen > 0 && name[baseLen - 1] == ' ') --baseLen;
  std::size_t extLen = 3;
  while (extLen > 0 && name[8 + extLen - 1] == ' ') --extLen;
  std::u16string out;
  for (std::size_t i = 0; i < baseLen; ++i) {
    // A first byte of 0x05 stands for 0xE5, which marks deleted entries.
    const std::uint8_t b = (i == 0 && name[0] == 0x05) ? 0xE5 : name[i];
    out.push_back(decode(b, (caseFlags & 0x08) != 0));
  }
  if (extLen > 0) {
    out.push_back(u'.');
    for (std::size_t i = 0; i < extLen; ++i) out.push_back(decode(name[8 + i], (caseFlags & 0x10) != 0));
  }
  return out;
}

std::u16string LabelText(const ShortName& label) {
  std::size_t len = label.size();
  while (len > 0 && label[len - 1] == ' ') --len;
  std::u16string out;
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(label[i] >= 0x80 ? kCp437High[label[i] - 0x80] : static_cast<char16_t>(label[i]));
  }
  return out;
}

}  // namespace viduza::platform::sim::fatfs
