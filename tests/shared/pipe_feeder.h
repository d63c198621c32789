#pragma once
// Opens and closes the writing end of a named pipe whenever a reader waits
// on it, so that code that opens the pipe as a file reads it empty instead
// of waiting for ever: a test of pipes then fails instead of hanging when
// the code under test does open them.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace viduza::testing {

class PipeFeeder {
 public:
  explicit PipeFeeder(std::filesystem::path pipe)
      : pipe_(std::move(pipe)), thread_([this] {
          while (!stop_.load()) {
            const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PipeFeeder() {
    stop_.store(true);
    thread_.join();
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

 private:
  std::filesystem::path pipe_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace viduza::testing
