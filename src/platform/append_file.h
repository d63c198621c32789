#pragma once
// Appending records to a log file so that each one is either whole or, when
// the process dies in the middle of writing it, a torn last line: the line
// goes out in one append and is flushed to the disk before the call returns,
// so no later failure can touch a record written before it.

#include <filesystem>
#include <string>
#include <string_view>

namespace viduza::platform {

// Appends `line` and a line break to `file`, creating the file when it is
// missing. A file whose last line was torn (it does not end with a line
// break) gets the break first, so the new record starts a line of its own
// instead of being glued to the fragment. A target that is not a regular
// file is refused. Returns "" on success, otherwise the reason.
std::string AppendLineDurably(const std::filesystem::path& file, std::string_view line);

}  // namespace viduza::platform
