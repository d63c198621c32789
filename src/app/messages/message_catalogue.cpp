/*
 * Chooses a message table from a locale and looks up message texts by code. Codes below
 * kFirstCatalogueCode take the system's error text, cut to a fixed number of characters. Other
 * codes come from the chosen language's table, and locales other than the two Chinese ones get
 * English.
 */
#include "app/messages/message_catalogue.h"

#include <charconv>

namespace viduza::app {

MessageLanguage LanguageForLcid(std::uint32_t lcid) {
  switch (lcid) {
    case kLcidSimplifiedChinese:
      return MessageLanguage::SimplifiedChinese;
    case kLcidTraditionalChinese:
      return MessageLanguage::TraditionalChinese;
    default:
      return MessageLanguage::English;
  }
}

std::string CutToCharacters(std::string_view text, std::size_t maxCharacters) {
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // UTF-8 continuation bytes (10xxxxxx) belong to the character before them, so a cut never
    // splits a character; e.g. cutting "héllo" at 2 keeps "hé", which is 3 bytes.
    const bool continuation = (byte & 0xC0U) == 0x80U;
    if (!continuation) {
      if (characters == maxCharacters) return std::string(text.substr(0, pos));
      ++characters;
    }
  }
  return std::string(text);
}

std::string FillNumbers(std::string_view text, std::span<const std::int64_t> numbers) {
  std::string out;
  out.reserve(text.size() + 20 * numbers.size());
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    // "$p%" is copied whole so that its '%' is never taken as the start of "%d".
    if (text.substr(pos, 3) == "$p%") {
      out += "$p%";
      pos += 2;
    } else if (text.substr(pos, 2) == "%d" && next < numbers.size()) {
      std::array<char, 24> digits{};
      const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), numbers[next++]);
      out.append(digits.data(), result.ptr);
      pos += 1;
    } else {
      out += text[pos];
    }
  }
  return out;
}

MessageCatalogue::MessageCatalogue(std::uint32_t lcid, const platform::ISystemText& system)
    : language_(LanguageForLcid(lcid)), table_(MessageTable(language_)), system_(&system) {}

MessageCatalogue MessageCatalogue::ForUser(const platform::ISystemText& system) {
  return MessageCatalogue(system.UserDefaultLcid(), system);
}

std::string MessageCatalogue::GetMessageText(std::uint32_t code) const {
  // Code 0 has no text.
  if (code == 0) return {};
  if (code < kFirstCatalogueCode) {
    return CutToCharacters(system_->SystemErrorText(code), kSystemTextMaxCharacters);
  }
  for (const MessageEntry& entry : table_) {
    if (entry.code == code) return std::string(entry.text);
  }
  // A code that is not in the table gives an empty text.
  return {};
}

}  // namespace viduza::app
