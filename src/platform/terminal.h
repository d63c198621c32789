#pragma once
// Whether an output stream is an interactive terminal (so that progress can
// be redrawn in place) rather than a file or a pipe.

#include <cstdio>

namespace viduza::platform {

bool IsTerminal(std::FILE* stream);

}  // namespace viduza::platform
