/*
 * Drives one qemu-system-x86_64 process for a boot test. The constructor spawns it with its output
 * sent to qemu.log in the work directory, connects to its QMP Unix socket, checks the greeting and
 * negotiates capabilities. The destructor asks it to quit over QMP, and kills it if that fails or
 * if it has not ended within three seconds. Command writes one JSON request and reads replies
 * through ReadLine, which buffers partial socket data in pending_; Screen dumps VGA text memory
 * with pmemsave and WaitForText polls Screen. The first failure is kept in error_, and every later
 * Command then returns false at once.
 */
#include "qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>

#include "run_program.h"

// The parent's environment, handed unchanged to QEMU by posix_spawnp.
extern char** environ;

namespace viduza::fat::test {

namespace {

using namespace std::chrono_literals;

constexpr unsigned kTextMemory = 0xB8000;
constexpr int kColumns = 80;
constexpr int kRows = 25;
// Each cell is a character byte followed by an attribute byte, so 80 × 25 × 2 = 4000 bytes.
constexpr std::size_t kScreenBytes = static_cast<std::size_t>(kColumns * kRows * 2);

// Non-blocking check that is true only once the child has ended, and in that case waitpid has also
// reaped it; a waitpid error also yields false.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

QemuMachine::QemuMachine(const std::filesystem::path& image, const std::filesystem::path& workDir)
    : workDir_(workDir) {
  std::filesystem::create_directories(workDir_);
  const std::filesystem::path socketPath = workDir_ / "qmp.sock";
  // Removes any socket file left in the same directory by an earlier run before QEMU creates a new
  // one.
  std::filesystem::remove(socketPath);
  // QEMU gets 16 MiB, software emulation and no display, and exits instead of rebooting; the image
  // is attached as a raw IDE disk.
  std::vector<std::string> args = {
      "qemu-system-x86_64", "-nodefaults", "-machine", "pc", "-accel", "tcg", "-m", "16",
      "-vga", "std", "-display", "none", "-no-reboot",
      "-drive", "file=" + image.string() + ",format=raw,if=ide",
      // wait=on: the guest starts only once the test is connected.
      "-qmp", "unix:" + socketPath.string() + ",server=on,wait=on"};
  // argv points into the strings of args, so args must outlive the spawn call; the list ends with
  // a null pointer as exec requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string logPath = (workDir_ / "qemu.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // QEMU reads stdin from /dev/null, and both stdout and stderr go to qemu.log, which Fail appends
  // to error messages.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // posix_spawnp searches PATH; a nonzero result is an error number returned directly rather than
  // set in errno.
  const int spawnError = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    // Clearing pid_ keeps the destructor from signalling or waiting for a process that was never
    // created.
    pid_ = -1;
    Fail("cannot start qemu-system-x86_64");
    return;
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketName = socketPath.string();
  // sun_path must hold the name plus a terminating zero, which the value-initialised address
  // already supplies after the copy.
  if (socketName.size() >= sizeof(address.sun_path)) {
    Fail("socket path too long: " + socketName);
    return;
  }
  std::copy(socketName.begin(), socketName.end(), std::begin(address.sun_path));
  // QEMU creates the socket some time after it starts, so connecting is retried every 20 ms for up
  // to 10 s, and stops early if QEMU has exited.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (socket_ < 0) {
    if (Exited(pid_)) {
      // Exited has already reaped the child, so pid_ is cleared and the destructor leaves it
      // alone.
      pid_ = -1;
      Fail("QEMU ended before the test could connect");
      return;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      socket_ = fd;
      break;
    }
    // Each attempt opens a fresh socket and closes the one whose connect failed.
    close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      Fail("cannot connect to QEMU's QMP socket");
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::string greeting;
  // QEMU first sends a greeting object with a "QMP" key. Parsing with exceptions off yields a
  // discarded value for bad JSON, and contains then reports false.
  if (!ReadLine(greeting, 10s) || !nlohmann::json::parse(greeting, nullptr, false).contains("QMP")) {
    Fail("no QMP greeting");
    return;
  }
  // QMP accepts no other command until capabilities are negotiated; a failure here is recorded
  // through Fail.
  Command({{"execute", "qmp_capabilities"}});
}

QemuMachine::~QemuMachine() {
  bool quitting = false;
  if (socket_ >= 0) {
    quitting = Command({{"execute", "quit"}});
    close(socket_);
  }
  // Kills and reaps QEMU when the socket was never connected or quit got no return; otherwise QEMU
  // gets 3 s to exit by itself.
  if (pid_ > 0 && !quitting) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  } else if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!Exited(pid_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
}

void QemuMachine::Fail(std::string message) {
  // Only the first failure is kept, and later calls leave error_ unchanged. QEMU's log, as it
  // reads at that moment, is appended to the message.
  if (!error_.empty()) return;
  error_ = std::move(message);
  const std::string text = ReadWholeFile(workDir_ / "qemu.log");
  if (!text.empty()) error_ += " (QEMU said: " + text + ")";
}

// Returns one line from pending_, without its newline, and reads the socket only when no complete
// line is buffered; bytes after the newline stay in pending_ for the next call. The timeout covers
// the whole call: when a reply arrives in two reads, the second poll waits only for the time that
// is left. Returns false on time-out, on a poll error, or at end of stream.
bool QemuMachine::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{socket_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll is retried with the remaining time recomputed.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::array<char, 4096> buffer{};
    const ssize_t n = read(socket_, buffer.data(), buffer.size());
    if (n <= 0) return false;  // QEMU closed the connection
    pending_.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Sends one request as a single JSON line and reads until its reply. Events, which carry neither
// return nor error, are skipped; return means success, and error or unparsable text fails. Each
// ReadLine gets its own 10 s, so a steady stream of events keeps the wait going.
bool QemuMachine::Command(const nlohmann::json& command) {
  if (!error_.empty()) return false;
  const std::string request = command.dump() + "\n";
  // A short write is treated like a failed one.
  if (write(socket_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    Fail("QMP write failed (QEMU stopped?)");
    return false;
  }
  std::string line;
  while (ReadLine(line, 10s)) {
    const nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.contains("return")) return true;
    if (reply.contains("error") || reply.is_discarded()) {
      Fail("QMP error: " + line);
      return false;
    }
    // Anything else is an event; keep reading.
  }
  Fail("no QMP reply (QEMU stopped?)");
  return false;
}

std::vector<std::string> QemuMachine::Screen() {
  const std::filesystem::path dump = workDir_ / "screen.bin";
  // The old dump is removed first so a leftover file cannot pass the size check below.
  std::filesystem::remove(dump);
  if (!Command({{"execute", "pmemsave"},
                {"arguments", {{"val", kTextMemory}, {"size", kScreenBytes}, {"filename", dump.string()}}}})) {
    return {};
  }
  const std::string bytes = ReadWholeFile(dump);
  // A short or missing dump yields an empty screen, as does a failed command.
  if (bytes.size() != kScreenBytes) return {};
  std::vector<std::string> lines;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int column = 0; column < kColumns; ++column) {
      // Character bytes alternate with attribute bytes.
      const char c = bytes[static_cast<std::size_t>((row * kColumns + column) * 2)];
      // Zero character bytes become blanks, so trimming treats cells that were never written as
      // empty.
      line += (c == '\0') ? ' ' : c;
    }
    // find_last_not_of returns npos on an all-blank line, and npos + 1 wraps to 0, so the line
    // becomes empty.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Counts non-overlapping matches on each line, resuming the search after the end of each match; a
// match that crosses a line break is not counted. For example, "AB" on the line "ABAB AB" counts
// 3. The screen is polled every 50 ms until the count is reached, the deadline passes, or a
// failure is recorded.
bool QemuMachine::WaitForText(std::string_view text, int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (error_.empty()) {
    int found = 0;
    for (const auto& line : Screen()) {
      for (auto at = line.find(text); at != std::string::npos; at = line.find(text, at + text.size())) ++found;
    }
    if (found >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void QemuMachine::PressKey() {
  const nlohmann::json space = {{"type", "qcode"}, {"data", "spc"}};
  // A failure here only reaches error_, because PressKey returns nothing.
  Command({{"execute", "send-key"}, {"arguments", {{"keys", nlohmann::json::array({space})}}}});
}

std::vector<std::string> BootMessages(const std::filesystem::path& image,
                                      const std::filesystem::path& workDir, std::string_view lastText) {
  QemuMachine machine(image, workDir);
  // The time-out result is not checked: the screen is read and filtered anyway, and only a
  // recorded machine failure replaces the result with a single QEMU: line.
  machine.WaitForText(lastText, 1, 20s);
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> screen = machine.Screen();
  if (!machine.Error().empty()) return {"QEMU: " + machine.Error()};
  // rfind with position 0 matches only at the start of a line. Without such a line, every
  // non-empty line is returned.
  auto booting = std::find_if(screen.begin(), screen.end(),
                              [](const std::string& line) { return line.rfind("Booting from", 0) == 0; });
  std::vector<std::string> messages;
  for (auto it = (booting == screen.end()) ? screen.begin() : booting + 1; it != screen.end(); ++it) {
    if (!it->empty()) messages.push_back(*it);
  }
  return messages;
}

}  // namespace viduza::fat::test
