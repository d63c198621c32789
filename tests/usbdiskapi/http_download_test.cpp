// HttpDownloadFromHost against a small HTTP server on 127.0.0.1 that the
// test runs itself: a download lands in the private zone through a
// temporary file of the bare file name; a failed request, a status outside
// 2xx or a stalled transfer fails and leaves nothing behind.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "usbdiskapi/produced_disk.h"

namespace viduza::usbdiskapi::testing {
namespace {

constexpr char kPassword[] = "Zone-Pass";

// Serves a few fixed answers, one connection at a time.
class TinyHttpServer {
 public:
  TinyHttpServer(std::vector<std::uint8_t> body, std::filesystem::path tempFolder)
      : body_(std::move(body)), tempFolder_(std::move(tempFolder)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TinyHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(listener_);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Whether the client hung up on the last trickle before the server gave up.
  // Waits for the trickle to end first.
  bool ClientHungUp() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(30), [this] { return trickleDone_; });
    return trickleDone_ && clientHungUp_;
  }
  // The names in the temporary folder while the last body was sent.
  std::vector<std::string> TempFilesSeen() {
    std::lock_guard lock(mutex_);
    return tempFilesSeen_;
  }

 private:
  void Serve() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      Answer(connection);
      ::close(connection);
    }
  }

  void Send(int connection, const std::string& text) { Send(connection, text.data(), text.size()); }
  void Send(int connection, const void* data, std::size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
      const ssize_t n = ::send(connection, p, bytes, MSG_NOSIGNAL);
      if (n <= 0) return;
      p += n;
      bytes -= static_cast<std::size_t>(n);
    }
  }

  void Answer(int connection) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      tempFilesSeen_.clear();
      for (const auto& entry : std::filesystem::directory_iterator(tempFolder_)) {
        tempFilesSeen_.push_back(entry.path().filename().string());
      }
    }
    const std::string length = "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    if (path == "/file.bin") {
      Send(connection, "HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n");
      Send(connection, body_.data(), body_.size());
    } else if (path == "/moved") {
      Send(connection, "HTTP/1.1 302 Found\r\nLocation: /file.bin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (path == "/stall") {
      // A little of the body, then nothing until the client gives up.
      Send(connection, "HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n");
      Send(connection, body_.data(), 100);
      std::unique_lock lock(mutex_);
      for (int i = 0; i < 400 && !stop_; ++i) {
        pollfd peer{connection, POLLIN, 0};
        if (::poll(&peer, 1, 0) > 0) break;  // the client gave up
        wake_.wait_for(lock, std::chrono::milliseconds(50));
      }
    } else if (path == "/trickle") {
      // Two bytes every 100 ms, a pace no real transfer keeps, until the
      // client hangs up or, at the latest, 20 seconds have passed.
      Send(connection, "HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n");
      std::unique_lock lock(mutex_);
      clientHungUp_ = false;
      trickleDone_ = false;
      for (std::size_t sent = 0; sent + 2 <= body_.size() && sent < 400 && !stop_; sent += 2) {
        pollfd peer{connection, POLLIN, 0};
        if (::poll(&peer, 1, 0) > 0 || ::send(connection, body_.data() + sent, 2, MSG_NOSIGNAL) != 2) {
          clientHungUp_ = true;
          break;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
      trickleDone_ = true;
      wake_.notify_all();
    } else {
      const std::string text = "no such file";
      Send(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(text.size()) +
                           "\r\nConnection: close\r\n\r\n" + text);
    }
  }

  std::vector<std::uint8_t> body_;
  std::filesystem::path tempFolder_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<std::string> tempFilesSeen_;
  bool clientHungUp_ = false;
  bool trickleDone_ = false;
};

class HttpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m.host.Plug(0, ProduceDisk(DiskRecipe{})));
    api = std::make_unique<TUsbDiskOcxApi>(m.host);
    ASSERT_TRUE(WritePrivateImage(*api, 0, PrivateVolumeImage(4096), kPassword));
    HttpDownloadOptions options;
    options.connectTimeoutSeconds = 5;
    options.lowSpeedBytesPerSecond = 1000;
    options.lowSpeedSeconds = 1;
    api->SetHttpDownloadOptions(options);
  }

  bool TempFolderEmpty() const { return std::filesystem::is_empty(m.folder / "tmp"); }

  Machine m;
  std::unique_ptr<TUsbDiskOcxApi> api;
  std::vector<std::uint8_t> body = Pattern(300000, 4);
  TinyHttpServer server{body, m.folder / "tmp"};
};

TEST_F(HttpDownload, LandsInThePrivateZoneThroughATemporaryFile) {
  ASSERT_EQ(api->HttpDownloadFromHost(0, "D:\\got.bin", server.Url("/file.bin").c_str(), kPassword), 1);
  EXPECT_EQ(server.TempFilesSeen(), std::vector<std::string>{"got.bin"});
  EXPECT_TRUE(TempFolderEmpty());
  const auto copy = m.folder / "back.bin";
  ASSERT_EQ(api->ReadFileFromHideZone(0, "got.bin", copy.string().c_str(), kPassword), 1);
  EXPECT_EQ(viduza::testing::ReadBytes(copy), body);
  // A redirect is followed.
  ASSERT_EQ(api->HttpDownloadFromHost(0, "moved.bin", server.Url("/moved").c_str(), kPassword), 1);
  EXPECT_EQ(api->GetFileLengthInHideZone(0, "moved.bin"), body.size());
}

// A path that climbs out of the disk's root is refused before anything is
// fetched; otherwise only the bare file name goes to the temporary folder.
TEST_F(HttpDownload, TemporaryFileTakesTheBareName) {
  EXPECT_EQ(api->HttpDownloadFromHost(0, "..\\..\\escape.bin", server.Url("/file.bin").c_str(), kPassword), 0);
  EXPECT_EQ(api->HttpDownloadFromHost(0, "folder\\", server.Url("/file.bin").c_str(), kPassword), 0);
  EXPECT_TRUE(server.TempFilesSeen().empty());
  EXPECT_FALSE(std::filesystem::exists(m.folder.Path().parent_path() / "escape.bin"));
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);
  ASSERT_EQ(api->HttpDownloadFromHost(0, "sub\\..\\got.bin", server.Url("/file.bin").c_str(), kPassword), 1);
  EXPECT_EQ(server.TempFilesSeen(), std::vector<std::string>{"got.bin"});
  EXPECT_TRUE(TempFolderEmpty());
  EXPECT_EQ(api->GetFileLengthInHideZone(0, "got.bin"), body.size());
}

// A wrong password fails before anything else happens: the temporary
// folder's file of that name stays and nothing is fetched.
TEST_F(HttpDownload, PasswordCheckedBeforeTheTemporaryFileIsTouched) {
  const auto old = m.folder / "tmp" / "x.bin";
  viduza::testing::WriteBytes(old, Pattern(50, 6));
  EXPECT_EQ(api->HttpDownloadFromHost(0, "x.bin", server.Url("/file.bin").c_str(), "wrong"), 0);
  EXPECT_EQ(viduza::testing::ReadBytes(old), Pattern(50, 6));
  EXPECT_TRUE(server.TempFilesSeen().empty());
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);
}

// A server that trickles a few bytes a second never ends a download: the
// default low-speed limit is one every real transfer passes, so the trickle
// fails it; and a transfer that keeps above any such limit still ends at the
// bound on the whole transfer.
TEST_F(HttpDownload, TrickleEndsTheDownload) {
  const struct {
    const char* what;
    long lowSpeedBytesPerSecond;
    long transferTimeoutSeconds;
  } cases[] = {{"default low-speed limit", HttpDownloadOptions{}.lowSpeedBytesPerSecond, 0},
               {"bound on the whole transfer", 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpDownloadOptions options;
    options.connectTimeoutSeconds = 5;
    options.lowSpeedSeconds = 1;
    options.lowSpeedBytesPerSecond = c.lowSpeedBytesPerSecond;
    if (c.transferTimeoutSeconds != 0) options.transferTimeoutSeconds = c.transferTimeoutSeconds;
    api->SetHttpDownloadOptions(options);
    EXPECT_EQ(api->HttpDownloadFromHost(0, "x.bin", server.Url("/trickle").c_str(), kPassword), 0);
    EXPECT_TRUE(server.ClientHungUp());
    EXPECT_TRUE(TempFolderEmpty());
  }
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);
}

TEST_F(HttpDownload, FailuresLeaveNothingBehind) {
  // A port where nobody listens.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file.bin";

  const auto started = std::chrono::steady_clock::now();
  const struct {
    const char* what;
    std::string url;
  } cases[] = {{"not found", server.Url("/missing")},
               {"refused", refused},
               {"stalled", server.Url("/stall")},
               {"no HTTP", "file:///etc/hostname"},
               {"bad address", "http://[not an address"}};
  for (const auto& c : cases) {
    EXPECT_EQ(api->HttpDownloadFromHost(0, "x.bin", c.url.c_str(), kPassword), 0) << c.what;
    EXPECT_TRUE(TempFolderEmpty()) << c.what;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);
  EXPECT_EQ(api->HttpDownloadFromHost(0, "x.bin", server.Url("/file.bin").c_str(), "wrong"), 0);
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);
  EXPECT_TRUE(TempFolderEmpty());
}

}  // namespace
}  // namespace viduza::usbdiskapi::testing
