#pragma once
// Texts written in a locale's legacy code page, as files made on older
// systems are: the simplified Chinese locale (2052) writes GBK, the
// traditional Chinese locale (1028) Big5, every other locale Windows-1252.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace viduza::platform {

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// The name of the legacy code page of a locale: "GBK", "BIG5" or "CP1252".
const char* LegacyCodePageName(std::uint32_t lcid);

// The bytes read in that code page, as UTF-8; nullopt when they are not
// valid in it or the system cannot convert it.
std::optional<std::string> LegacyToUtf8(std::string_view bytes, std::uint32_t lcid);

// UTF-8 written in the locale's legacy code page; nullopt when a character
// has no place in it.
std::optional<std::string> Utf8ToLegacy(std::string_view text, std::uint32_t lcid);

}  // namespace viduza::platform
