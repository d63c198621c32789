/*
 * Runs outside programs and reads files for the tests. RunProgram spawns argv[0] through PATH with
 * the current environment plus extra entries, and collects stdout and stderr from one pipe until
 * end of file. It then waits for the child and returns its exit code. ReadWholeFile loads a file
 * in binary mode and returns empty on any failure.
 */
#include "run_program.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>

extern char** environ;

namespace viduza::fat::test {

namespace {

// The pointers alias the strings' buffers, so the strings must stay alive and unchanged while the
// list is used; the trailing null ends the list for exec.
std::vector<char*> PointerList(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing file fails both the stream and file_size. An empty file also yields empty, so
  // callers cannot tell it from an unreadable one.
  if (!in || error) return {};
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (!in) return {};
  return content;
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment) {
  ProgramResult result;
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Extra entries are appended after copies of the parent's own.
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  auto argPointers = PointerList(args);
  auto envPointers = PointerList(env);

  std::array<int, 2> pipeFds{};
  if (pipe(pipeFds.data()) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the read end is closed and the write end becomes both stdout and stderr; the
  // original write descriptor is then closed.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid = 0;
  const int spawnError =
      posix_spawnp(&pid, args.at(0).c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once; otherwise read would never see end of file after the
  // child exits.
  close(pipeFds[1]);
  if (spawnError != 0) {
    close(pipeFds[0]);
    result.output = "cannot start " + args.at(0);
    return result;
  }
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer.data(), buffer.size());
    if (n > 0) {
      result.output.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal yields -1, which is also the default left by a failed pipe.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace viduza::fat::test
