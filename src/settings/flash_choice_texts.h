#pragma once
// The bar texts of the flash choice. The catalogue's words are inserted as
// plain text, never used as a format.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/messages/message_catalogue.h"

namespace viduza::settings {

inline constexpr std::uint32_t kMsgPieces = 0x8023;     // "pcs"
inline constexpr std::uint32_t kMsgType = 0x8024;       // "Type"
inline constexpr std::uint32_t kMsgUnknown = 0x8025;    // "Unknown"
inline constexpr std::uint32_t kMsgNoFlash = 0x8026;    // "No flash"

// The text of FlashTypeList's item `index`; empty outside the list.
std::string FlashTypeItemText(std::span<const std::string> items, std::int32_t index);

// "pcs = 2  Type = name  FlashID = 0xECF10095": a flash identified.
std::string IdentifiedText(const app::MessageCatalogue& messages, int chips, std::string_view typeName,
                           std::uint32_t flashId);

// "pcs = 1, Type = Unknown, FlashID = 0x2CDA9095": an identifier without a
// flash type.
std::string UnknownFlashText(const app::MessageCatalogue& messages, int chips, std::uint32_t flashId);

// "No flash ": no chip answered.
std::string NoFlashText(const app::MessageCatalogue& messages);

// "pcs = 2  Type = name ": the flash type chosen on the panel.
std::string ChosenFlashText(const app::MessageCatalogue& messages, int chips, std::string_view typeName);

// A bar that shows the flash type a port was bound to, identified
// (`flashId` != 0) or chosen on the panel, with `boundName`: the same text
// with `presentName` in its place. nullopt when the bar shows something else
// (a job's outcome, say), which is left as it is.
std::optional<std::string> RenamedFlashText(const app::MessageCatalogue& messages, std::string_view bar,
                                            std::uint32_t flashId, std::string_view boundName,
                                            std::string_view presentName);

}  // namespace viduza::settings
