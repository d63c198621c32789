/*
 * Downloads one address into a host file through the libcurl easy interface and derives a bare
 * file name from a path. HttpGetToFile makes sure libcurl is set up once, sets up one handle from
 * HttpOptions and streams the response body through WriteBody straight into the file while the
 * transfer runs. After the transfer it checks, in order, a local write failure, the libcurl
 * result, the HTTP status and the final flush.
 */
#include "usbdiskapi/http_download.h"

#include <curl/curl.h>

#include <mutex>

namespace viduza::usbdiskapi {
namespace {

// Carries the destination file into the write callback and records a local write failure, which
// libcurl would otherwise report only as a generic error.
struct WriteTarget {
  platform::IHostFile* file = nullptr;
  bool failed = false;
};

// libcurl hands over size * count bytes per call; any return value other than that count makes it
// abort the transfer.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  const std::size_t bytes = size * count;
  std::uint32_t written = 0;
  const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), bytes);
  // A short write counts as a failure, just like an error code.
  if (target->file->Write(piece, written) != platform::kErrorSuccess || written != bytes) {
    target->failed = true;
    return 0;  // makes the transfer fail
  }
  return bytes;
}

void GlobalInit() {
  static std::once_flag once;
  // call_once lets concurrent first callers on several threads run the global setup exactly once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool HttpGetToFile(const std::string& address, platform::IHostFile& file, const HttpOptions& options,
                   std::string* error) {
  // Stores the reason only when the caller passed an error pointer and always yields false, so
  // every exit can be written as return fail(...).
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("the HTTP client cannot start");
  // Releases the handle on every return from here on.
  struct Cleanup {
    CURL* curl;
    ~Cleanup() { curl_easy_cleanup(curl); }
  } cleanup{curl};
  WriteTarget target{&file, false};
  // Zero-filled, so a NUL first byte after a failure means libcurl left no message; in that case
  // curl_easy_strerror supplies one.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // The allowed schemes apply to the first request and to every redirect alike.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  // With the defaults, fewer than 1024 bytes per second sustained for 30 seconds ends the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.transferTimeoutSeconds);
  // libcurl then uses no signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode result = curl_easy_perform(curl);
  // Checked before the result because an aborted write also shows up as a libcurl error, and this
  // message is the more precise one.
  if (target.failed) return fail("the downloaded file cannot be written");
  if (result != CURLE_OK) return fail(errorText[0] != 0 ? errorText : curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Example: a 404 answer gives "the server answered with status 404". The body of such an answer
  // has already been written to the file.
  if (status < 200 || status > 299) return fail("the server answered with status " + std::to_string(status));
  if (file.Flush() != platform::kErrorSuccess) return fail("the downloaded file cannot be written");
  return true;
}

std::string BareFileName(std::string_view path) {
  // Example: "E:\a\b.txt" cuts at the last backslash and gives "b.txt", while "E:" cuts at the
  // colon, leaves an empty name and returns "".
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(name);
}

}  // namespace viduza::usbdiskapi
