/*
 * Tells a terminal from a file or pipe; a null stream is none.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace viduza::platform {

bool IsTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) != 0; }

}  // namespace viduza::platform
