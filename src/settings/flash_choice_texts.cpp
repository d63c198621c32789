#include "settings/flash_choice_texts.h"

#include <array>
#include <cstdio>

namespace viduza::settings {
namespace {

// At least four upper-case hexadecimal digits, as "%04X" prints them.
std::string Hex4(std::uint32_t value) {
  std::array<char, 16> digits{};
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
  return CountPart(messages, chips) + ", " + messages.GetMessageText(kMsgType) + " = " +
         messages.GetMessageText(kMsgUnknown) + ", FlashID = 0x" + Hex4(flashId);
}

std::string NoFlashText(const app::MessageCatalogue& messages) { return messages.GetMessageText(kMsgNoFlash) + " "; }

std::string ChosenFlashText(const app::MessageCatalogue& messages, int chips, std::string_view typeName) {
  return CountPart(messages, chips) + "  " + messages.GetMessageText(kMsgType) + " = " + std::string(typeName) + " ";
}

}  // namespace viduza::settings
