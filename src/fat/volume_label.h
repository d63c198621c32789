#pragma once
// The volume labels a FAT volume can carry: what checkers and other systems
// accept in the boot sector's label field and the root directory's label
// entry.

#include <optional>
#include <string>
#include <string_view>

namespace viduza::fat {

// The label a FAT volume can carry for `text`: letters upper-cased, at most
// 11 characters of printable ASCII, none of '"' '*' '+' ',' '.' '/' ':' ';'
// '<' '=' '>' '?' '[' '\' ']' '|', and no leading blank (so no label of
// blanks only). nullopt when the text cannot be one; the empty text stays
// empty (no label).
std::optional<std::string> FatVolumeLabel(std::string_view text);

// What FatVolumeLabel takes, for messages.
inline constexpr std::string_view kFatVolumeLabelRule =
    "at most 11 letters, digits, blanks (not first) and ! # $ % & ' ( ) - @ ^ _ ` { } ~";

}  // namespace viduza::fat
