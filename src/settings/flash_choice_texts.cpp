/*
 * Builds the status-bar texts of flash identification and of the manual flash choice from
 * catalogue words, and rewrites such a text when the bound flash type is renamed. RenamedFlashText
 * rebuilds the tail exactly as IdentifiedText (flashId non-zero) or ChosenFlashText (flashId 0)
 * ends it, so the texts of those three functions must change together.
 */
#include "settings/flash_choice_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace viduza::settings {
namespace {

// At least four upper-case hexadecimal digits, as "%04X" prints them.
std::string Hex4(std::uint32_t value) {
  std::array<char, 16> digits{};
  // A 16-byte buffer fits any 32-bit value: 0x95 prints as "0095", and 0xECF10095 prints as all
  // eight digits.
  std::snprintf(digits.data(), digits.size(), "%04X", static_cast<unsigned>(value));
  return digits.data();
}

std::string CountPart(const app::MessageCatalogue& messages, int chips) {
  return messages.GetMessageText(kMsgPieces) + " = " + std::to_string(chips);
}

}  // namespace

std::string FlashTypeItemText(std::span<const std::string> items, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return {};
  return items[static_cast<std::size_t>(index)];
}

std::string IdentifiedText(const app::MessageCatalogue& messages, int chips, std::string_view typeName,
                           std::uint32_t flashId) {
  return CountPart(messages, chips) + "  " + messages.GetMessageText(kMsgType) + " = " + std::string(typeName) +
         "  FlashID = 0x" + Hex4(flashId);
}

std::string UnknownFlashText(const app::MessageCatalogue& messages, int chips, std::uint32_t flashId) {
  // The parts are separated by ", " rather than two blanks, so RenamedFlashText never matches this
  // text.
  return CountPart(messages, chips) + ", " + messages.GetMessageText(kMsgType) + " = " +
         messages.GetMessageText(kMsgUnknown) + ", FlashID = 0x" + Hex4(flashId);
}

std::string NoFlashText(const app::MessageCatalogue& messages) { return messages.GetMessageText(kMsgNoFlash) + " "; }

std::string ChosenFlashText(const app::MessageCatalogue& messages, int chips, std::string_view typeName) {
  return CountPart(messages, chips) + "  " + messages.GetMessageText(kMsgType) + " = " + std::string(typeName) + " ";
}

std::optional<std::string> RenamedFlashText(const app::MessageCatalogue& messages, std::string_view bar,
                                            std::uint32_t flashId, std::string_view boundName,
                                            std::string_view presentName) {
  // The count in front may have changed since (the panel's chip count
  // follows to idle ports); what follows the name is fixed by the binding.
  const std::string pieces = messages.GetMessageText(kMsgPieces) + " = ";
  const std::string typePart = "  " + messages.GetMessageText(kMsgType) + " = ";
  // The one-blank tail matches the trailing blank that ChosenFlashText ends with.
  const std::string tail = flashId != 0 ? "  FlashID = 0x" + Hex4(flashId) : " ";
  const std::string boundEnd = typePart + std::string(boundName) + tail;
  // The length test comes first, so the count's substr length below cannot underflow when the
  // prefix and suffix would overlap.
  if (bar.size() < pieces.size() + boundEnd.size() || !bar.starts_with(pieces) || !bar.ends_with(boundEnd)) {
    return std::nullopt;
  }
  const std::string_view count = bar.substr(pieces.size(), bar.size() - pieces.size() - boundEnd.size());
  if (count.empty() || !std::ranges::all_of(count, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Example, with the catalogue giving "pcs" and "Type": bar "pcs = 3  Type = A " with boundName
  // A, presentName B and flashId 0 gives "pcs = 3  Type = B ".
  return std::string(bar.substr(0, bar.size() - boundEnd.size())) + typePart + std::string(presentName) + tail;
}

}  // namespace viduza::settings
