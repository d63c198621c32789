#pragma once
// A port whose disk shows up as drive D: of the simulated host (a FAT
// volume on a memory disk), with source folders in a fresh local folder
// that is the host's current folder. The copying reaches the host through
// RecordingFiles, which notes what is asked of it and can fail chosen calls;
// retry waits are recorded instead of slept.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/host/sim_host.h"
#include "production/file_copy.h"
#include "production/phase_fixture.h"
#include "settings/temp_folder.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::production::testing {

using viduza::testing::Pattern;
using viduza::testing::TempFolder;
using viduza::testing::WriteBytes;

class RecordingFiles final : public platform::IHostFiles {
 public:
  struct Open {
    std::string path;
    platform::FileOpenOptions options;
    platform::HostError result = 0;
  };

  explicit RecordingFiles(platform::IHostFiles& inner) : inner_(inner) {}

  std::vector<Open> opens;
  // Sizes of the writes to each path (as opened).
  std::map<std::string, std::vector<std::size_t>> writes;
  std::vector<std::pair<std::string, std::string>> copies;
  // An open for which this returns true fails with kErrorSharingViolation.
  std::function<bool(const std::string& path, const platform::FileOpenOptions&)> failOpen;
  // Called after each successful copy.
  std::function<void(const std::string& to)> afterCopy;
  // Replaces the total bytes the drive reports.
  std::optional<std::uint64_t> totalBytes;

  platform::HostError OpenFile(std::string_view path, const platform::FileOpenOptions& options,
                               std::unique_ptr<platform::IHostFile>& file) override {
    Open open{std::string(path), options, platform::kErrorSharingViolation};
    if (!failOpen || !failOpen(open.path, options)) {
      open.result = inner_.OpenFile(path, options, file);
      if (open.result == platform::kErrorSuccess) {
        file = std::make_unique<RecordingFile>(std::move(file), writes[open.path]);
      }
    }
    opens.push_back(open);
    return open.result;
  }
  platform::HostError MakeDirectory(std::string_view path) override { return inner_.MakeDirectory(path); }
  platform::HostError RemoveEmptyDirectory(std::string_view path) override {
    return inner_.RemoveEmptyDirectory(path);
  }
  platform::HostError RemoveFile(std::string_view path) override { return inner_.RemoveFile(path); }
  platform::HostError RenamePath(std::string_view from, std::string_view to) override {
    return inner_.RenamePath(from, to);
  }
  platform::HostError CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) override {
    const platform::HostError error = inner_.CopyFileContents(from, to, failIfExists);
    if (error == platform::kErrorSuccess) {
      copies.emplace_back(from, to);
      if (afterCopy) afterCopy(std::string(to));
    }
    return error;
  }
  platform::HostError QueryAttributes(std::string_view path, std::uint32_t& attributes) override {
    return inner_.QueryAttributes(path, attributes);
  }
  platform::HostError FindFiles(std::string_view pattern, std::vector<platform::FindData>& entries) override {
    return inner_.FindFiles(pattern, entries);
  }
  platform::HostError QueryDiskSpace(std::string_view path, platform::DiskSpace& space) override {
    const platform::HostError error = inner_.QueryDiskSpace(path, space);
    if (error == platform::kErrorSuccess && totalBytes) space.totalBytes = *totalBytes;
    return error;
  }

  // The paths of the opens that asked for write access.
  std::vector<std::string> CreatedPaths() const {
    std::vector<std::string> paths;
    for (const Open& open : opens) {
      if ((open.options.access & platform::kGenericWrite) != 0) paths.push_back(open.path);
    }
    return paths;
  }

 private:
  class RecordingFile final : public platform::IHostFile {
   public:
    RecordingFile(std::unique_ptr<platform::IHostFile> inner, std::vector<std::size_t>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    platform::HostError Read(std::span<std::uint8_t> data, std::uint32_t& bytesRead) override {
      return inner_->Read(data, bytesRead);
    }
    platform::HostError Write(std::span<const std::uint8_t> data, std::uint32_t& bytesWritten) override {
      writes_.push_back(data.size());
      return inner_->Write(data, bytesWritten);
    }
    platform::HostError Seek(std::uint64_t position) override { return inner_->Seek(position); }
    platform::HostError GetSize(std::uint64_t& size) override { return inner_->GetSize(size); }
    platform::HostError Flush() override { return inner_->Flush(); }

   private:
    std::unique_ptr<platform::IHostFile> inner_;
    std::vector<std::size_t>& writes_;
  };

  platform::IHostFiles& inner_;
};

struct CopyFixture {
  TempFolder local;
  platform::sim::SimHost host{{18, 1033, (local / "VIDuza.exe").string(), local.Path().string()}};
  RecordingFiles files{host.Files()};
  std::vector<std::chrono::milliseconds> waits;
  FileCopyHost copyHost{files, [this](std::chrono::milliseconds d) { waits.push_back(d); }};
  PhaseFixture f;

  // Drive D: with a FAT volume of `sectors` sectors.
  explicit CopyFixture(std::uint32_t sectors = 40'000) {
    Plug(0, sectors);
    f.port.record.driveName = {'D', '\0'};
  }

  // Another memory disk with a FAT volume, as the next free drive letter.
  void Plug(std::size_t port, std::uint32_t sectors) {
    auto disk = std::make_shared<viduza::test::MemoryUsbDisk>(
        viduza::test::TestIdentity("COPY" + std::to_string(port)),
        std::vector<viduza::test::MemoryUnit>{viduza::test::FatUnit(sectors)});
    host.Plug(port, disk);
  }

  // A local file (its folders made as needed), relative to the host's
  // current folder.
  void MakeLocal(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    std::string slashed = relative;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::filesystem::path path = local.Path() / slashed;
    std::filesystem::create_directories(path.parent_path());
    WriteBytes(path, bytes);
  }

  // A file through the host (on a drive).
  platform::HostError Put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<platform::IHostFile> file;
    platform::FileOpenOptions options;
    options.access = platform::kGenericRead | platform::kGenericWrite;
    options.disposition = platform::CreationDisposition::CreateAlways;
    if (const auto error = host.Files().OpenFile(path, options, file); error != platform::kErrorSuccess) return error;
    std::uint32_t written = 0;
    return file->Write(bytes, written);
  }

  // A file's bytes through the host; nullopt when it cannot be opened.
  std::optional<std::vector<std::uint8_t>> Get(const std::string& path) {
    std::unique_ptr<platform::IHostFile> file;
    if (host.Files().OpenFile(path, platform::FileOpenOptions{}, file) != platform::kErrorSuccess) return std::nullopt;
    std::uint64_t size = 0;
    file->GetSize(size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::uint32_t got = 0;
    file->Read(bytes, got);
    bytes.resize(got);
    return bytes;
  }

  // Every file (relative path -> bytes) and folder (relative path + "\")
  // below a folder through the host.
  std::map<std::string, std::vector<std::uint8_t>> Tree(const std::string& folder, const std::string& prefix = "") {
    std::map<std::string, std::vector<std::uint8_t>> tree;
    std::vector<platform::FindData> entries;
    host.Files().FindFiles(folder + "\\*.*", entries);
    for (const platform::FindData& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = folder + "\\" + entry.name;
      if ((entry.attributes & platform::kAttributeDirectory) != 0) {
        tree[prefix + entry.name + "\\"];
        tree.merge(Tree(path, prefix + entry.name + "\\"));
      } else {
        tree[prefix + entry.name] = Get(path).value_or(std::vector<std::uint8_t>{0xEE});
      }
    }
    return tree;
  }

  bool Copy(const std::string& source, char drive = 'D', const std::string& subPath = "") {
    return CopyFolderToDrive(f.context, copyHost, source, drive, subPath);
  }
};

}  // namespace viduza::production::testing
