#pragma once
// The three message tables of the operator's texts: English, Simplified
// Chinese and Traditional Chinese. Every table holds the same codes, each once;
// the texts are UTF-8. Some texts end in a blank that belongs to the text, and
// "$p%" inside a text is the progress bar's percentage placeholder, not a
// format directive.

#include <cstdint>
#include <span>
#include <string_view>

namespace viduza::app {

struct MessageEntry {
  std::uint32_t code;
  std::string_view text;
};

enum class MessageLanguage { English, SimplifiedChinese, TraditionalChinese };

// The entries of one language's table, in table order.
std::span<const MessageEntry> MessageTable(MessageLanguage language);

}  // namespace viduza::app
