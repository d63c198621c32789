#pragma once
// The operator's texts by code. Codes from 0x8000 up are the tool's own
// messages in the operator's language; codes 1 to 0x7FFF are system error
// codes, shown with the system's own text, so that any operation can report
// either kind through the same path; code 0 has no text.
//
// The language is chosen once, from the locale identifier, when the catalogue
// is made; afterwards the catalogue never changes, so worker threads may read
// it at the same time.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/messages/message_tables.h"
#include "platform/system_text.h"

namespace viduza::app {

inline constexpr std::uint32_t kFirstCatalogueCode = 0x8000;
// System texts are cut after this many characters.
inline constexpr std::size_t kSystemTextMaxCharacters = 128;

inline constexpr std::uint32_t kLcidSimplifiedChinese = 2052;
inline constexpr std::uint32_t kLcidTraditionalChinese = 1028;

// 2052 Simplified Chinese, 1028 Traditional Chinese, any other locale English.
MessageLanguage LanguageForLcid(std::uint32_t lcid);

// The first maxCharacters characters of a UTF-8 text; a multi-byte sequence is
// never split.
std::string CutToCharacters(std::string_view text, std::size_t maxCharacters);

// Fills the "%d" directives of a catalogue text with numbers, in order. Only
// "%d" is a directive: "$p%" (the progress placeholder) and every other '%'
// are copied as they are, "%d" beyond the given numbers stays as text and
// surplus numbers are ignored. Safe for any text, unlike handing the text to
// printf as a format.
std::string FillNumbers(std::string_view text, std::span<const std::int64_t> numbers);

class MessageCatalogue {
 public:
  // system must outlive the catalogue.
  MessageCatalogue(std::uint32_t lcid, const platform::ISystemText& system);

  // The catalogue for the user default locale that system reports.
  static MessageCatalogue ForUser(const platform::ISystemText& system);

  MessageLanguage Language() const { return language_; }

  // Code 0: empty. 1..0x7FFF: the system text for that error code, cut after
  // 128 characters (empty when the system has none). 0x8000 and up: the text
  // of the active table, or empty for a code it does not hold.
  std::string GetMessageText(std::uint32_t code) const;

  // GetMessageText(code) with its "%d" directives filled (see FillNumbers).
  template <std::integral... Numbers>
  std::string FormatMessageText(std::uint32_t code, Numbers... numbers) const {
    const std::array<std::int64_t, sizeof...(Numbers)> values{static_cast<std::int64_t>(numbers)...};
    return FillNumbers(GetMessageText(code), values);
  }

 private:
  MessageLanguage language_;
  std::span<const MessageEntry> table_;
  const platform::ISystemText* system_;
};

}  // namespace viduza::app
