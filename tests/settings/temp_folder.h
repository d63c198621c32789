/*
 * Gives each test a newly made, uniquely named folder under the system temporary folder. The
 * folder and everything in it are removed when the object is destroyed. Helpers write and read
 * whole files as bytes or text, and build a byte pattern for checking file contents.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace viduza::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    // Up to 100 names are tried, each made from two random numbers. create_directory returns false
    // when the name already exists, so a clash is retried and never reused. After the hundredth
    // clash the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::filesystem::temp_directory_path() / ("viduza-test-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Copies are deleted so that two objects can never remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing or unreadable file yields an empty vector rather than an error.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Shrinking to gcount keeps only the bytes actually read if the file got shorter after its size
  // was taken.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  const auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// n bytes of a pattern that has no zero byte and does not repeat every 256.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  // (i + seed) % 251 runs 0..250, so the +1 gives 1..251 and never zero. The period of 251 keeps
  // byte 256 unlike byte 0: with seed 0, i=0 gives 1 and i=256 gives 6.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i + seed) % 251 + 1);
  return v;
}

}  // namespace viduza::testing
