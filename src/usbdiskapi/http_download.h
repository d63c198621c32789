#pragma once
// Fetching an address over HTTP or HTTPS into an open file of the host.

#include <string>

#include "platform/host_files.h"

namespace viduza::usbdiskapi {

struct HttpOptions {
  long connectTimeoutSeconds = 20;
  // A transfer slower than this many bytes per second for lowSpeedSeconds
  // counts as stalled and fails.
  long lowSpeedBytesPerSecond = 1024;
  long lowSpeedSeconds = 30;
  // The whole transfer, from the connection on, ends after this.
  long transferTimeoutSeconds = 3600;
  long maxRedirects = 5;
};

// GETs `address` and writes the body into `file`. True only for a transfer
// that completed with a status of 200..299; `error` (optional) says why not.
bool HttpGetToFile(const std::string& address, platform::IHostFile& file, const HttpOptions& options,
                   std::string* error = nullptr);

// The bare file name at the end of a path ("E:\a\b.txt" gives "b.txt");
// empty when the path ends in a separator or names "." or "..".
std::string BareFileName(std::string_view path);

}  // namespace viduza::usbdiskapi
