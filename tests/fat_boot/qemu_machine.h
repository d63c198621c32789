#pragma once
// A PC emulated by qemu-system-x86_64 that boots a raw disk image as its first
// hard disk, and whose text-mode screen the tests read (VGA text memory at
// 0xB8000, dumped through QMP's pmemsave).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace viduza::fat::test {

class QemuMachine {
 public:
  // Starts the machine; workDir receives the QMP socket, the screen dumps and
  // QEMU's own output.
  QemuMachine(const std::filesystem::path& image, const std::filesystem::path& workDir);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // Empty when the machine runs, else what went wrong.
  const std::string& Error() const { return error_; }

  // The 25 lines of the screen, trailing blanks removed; empty when the
  // machine cannot be asked (stopped, or never started).
  std::vector<std::string> Screen();

  // Waits until text occurs count times on the screen. False on time-out or
  // when the machine stops.
  bool WaitForText(std::string_view text, int count, std::chrono::milliseconds timeout);

  // Presses and releases the space bar.
  void PressKey();

 private:
  bool Command(const nlohmann::json& command);
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
  void Fail(std::string message);

  std::filesystem::path workDir_;
  std::string error_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string pending_;  // bytes read from QMP beyond the last line
};

// Boots the image, waits until lastText appears on the screen (at most 20 s),
// lets the machine run for another moment (output after the expected text
// shows up too) and returns the non-empty lines below the BIOS's "Booting
// from ..." line. When the machine failed, the only line returned starts with
// "QEMU:".
std::vector<std::string> BootMessages(const std::filesystem::path& image,
                                      const std::filesystem::path& workDir, std::string_view lastText);

}  // namespace viduza::fat::test
