#pragma once
// Runs an outside program (mkfs.fat, mtools) for the boot tests.

#include <filesystem>
#include <string>
#include <vector>

namespace viduza::fat::test {

struct ProgramResult {
  int exitCode = -1;   // -1 when the program could not be started or was killed
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the arguments and waits for it.
// extraEnvironment holds "NAME=value" entries added to the current environment.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment = {});

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace viduza::fat::test
