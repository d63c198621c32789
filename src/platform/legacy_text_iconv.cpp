// Code page conversion through the C library's iconv.

#include <iconv.h>

#include <cerrno>

#include "platform/legacy_text.h"

namespace viduza::platform {
namespace {

// Converts the whole input in one iconv call. A converter that cannot be opened, an invalid or
// incomplete sequence, or any input left unconverted gives nullopt, so a partial result is never
// returned.
std::optional<std::string> Convert(std::string_view bytes, const char* to, const char* from) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(bytes);
  // Room for four output bytes per input byte plus 16; a result that needs more makes iconv stop
  // early, and the inLeft check turns that into nullopt.
  std::string out(bytes.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

// Walks one sequence at a time and rejects bad lead bytes, truncated or malformed continuations,
// overlong forms, surrogates and values above U+10FFFF; empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    // The lead byte keeps 7 minus length payload bits: a three-byte lead 0xE2 gives 0xE2 & 0x0F =
    // 0x02.
    std::uint32_t code = c & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form must reach.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

const char* LegacyCodePageName(std::uint32_t lcid) {
  if (lcid == 2052) return "GBK";
  if (lcid == 1028) return "BIG5";
  return "CP1252";
}

std::optional<std::string> LegacyToUtf8(std::string_view bytes, std::uint32_t lcid) {
  return Convert(bytes, "UTF-8", LegacyCodePageName(lcid));
}

std::optional<std::string> Utf8ToLegacy(std::string_view text, std::uint32_t lcid) {
  return Convert(text, LegacyCodePageName(lcid), "UTF-8");
}

}  // namespace viduza::platform
