#include "production/file_copy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "production/port_status.h"

namespace viduza::production {

namespace {

using platform::FindData;
using platform::HostError;
using platform::IHostFile;

platform::FileOpenOptions DestinationOptions() {
  platform::FileOpenOptions options;
  options.access = platform::kGenericRead | platform::kGenericWrite;
  options.share = platform::kShareRead | platform::kShareWrite;
  options.disposition = platform::CreationDisposition::CreateAlways;
  options.attributes = platform::kAttributeNormal;
  options.flags = platform::kFlagWriteThrough;
  return options;
}

platform::FileOpenOptions SourceOptions() {
  platform::FileOpenOptions options;
  options.access = platform::kGenericRead;
  options.share = platform::kShareRead;
  options.disposition = platform::CreationDisposition::OpenExisting;
  return options;
}

// The whole of an open file in memory; false when it cannot be had: a read
// fails or comes up short, the file is above kMaxCopyFileBytes, or the
// memory is not there.
bool ReadWholeFile(IHostFile& file, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  std::uint64_t fileSize = 0;
  if (file.GetSize(fileSize) != platform::kErrorSuccess || fileSize > kMaxCopyFileBytes) return false;
  size = static_cast<std::size_t>(fileSize);
  data.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
  if (!data) return false;
  const std::span<std::uint8_t> bytes(data.get(), size);
  std::size_t total = 0;
  while (total < size) {
    std::uint32_t got = 0;
    if (file.Read(bytes.subspan(total), got) != platform::kErrorSuccess) return false;
    if (got == 0) break;
    total += got;
  }
  return total == size;
}

// One CopyFolderToDrive, with the bar position it has reached (which runs on
// across subfolders).
class TreeCopy {
 public:
  TreeCopy(PortContext& context, const FileCopyHost& host, char drive)
      : context_(context),
        host_(host),
        drive_(drive),
        copyingText_(context.messages.GetMessageText(kMsgCopyingFiles)) {}

  bool CopyFolder(std::string_view source, std::string_view subPath) {
    SetStatusText(context_.record, " " + copyingText_);
    position_ = 0;
    context_.view.SetPosition(0);
    context_.view.SetTextColour(TextColour::Blue);
    context_.view.SetBarText(std::string_view(context_.record.statusText.data()));

    std::vector<FindData> entries;
    if (!ListFolder(host_.files, source, entries)) return false;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      if (index > 0 && StopRequested(context_)) {
        ShowCancel(context_);
        return false;
      }
      const FindData& entry = entries[index];
      if (IsDotEntry(entry)) continue;
      const std::string sourcePath = JoinHostPath(source, entry.name);
      if (const std::uint32_t skipped = SkippedEntryMessage(entry); skipped != 0) {
        context_.view.AddPortTreeLine(context_.messages.GetMessageText(skipped) + sourcePath);
      } else if (IsFolderEntry(entry)) {
        const std::string folderSubPath = std::string(subPath) + "\\" + entry.name;
        const std::string folder = DriveFolder(drive_, folderSubPath);
        // The folder may be there already; a folder that is truly missing
        // makes the files copied into it fail.
        if (!HostPathFits(folder)) return false;
        host_.files.MakeDirectory(folder);
        if (!CopyFolder(sourcePath, folderSubPath)) return false;
      } else if (!CopyFile(entry, sourcePath, JoinHostPath(DriveFolder(drive_, subPath), entry.name),
                           index == 0 ? 1 : kCreateAttempts)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool CopyFile(const FindData& entry, const std::string& sourcePath, const std::string& destinationPath,
                int attempts) {
    if (!HostPathFits(sourcePath) || !HostPathFits(destinationPath)) return false;
    std::unique_ptr<IHostFile> destination;
    for (int attempt = 1;; ++attempt) {
      if (host_.files.OpenFile(destinationPath, DestinationOptions(), destination) == platform::kErrorSuccess) break;
      if (attempt >= attempts) return false;
      host_.Wait(kCreateRetryDelay);
    }
    std::unique_ptr<IHostFile> source;
    if (host_.files.OpenFile(sourcePath, SourceOptions(), source) != platform::kErrorSuccess) {
      // An unreadable file is skipped with its destination left empty; a
      // folder handled as a file would lose its whole contents.
      return (entry.attributes & platform::kAttributeDirectory) == 0;
    }
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (!ReadWholeFile(*source, data, size)) return false;

    const std::string pieceText = copyingText_ + entry.name;
    std::size_t piece = 0;
    for (std::size_t offset = 0; offset < size; offset += kCopyPieceBytes, ++piece) {
      const std::size_t length = std::min(kCopyPieceBytes, size - offset);
      std::uint32_t written = 0;
      if (destination->Write(std::span<const std::uint8_t>(data.get() + offset, length), written) !=
              platform::kErrorSuccess ||
          written != length) {
        return false;
      }
      context_.view.SetTextColour(TextColour::Blue);
      context_.view.SetBarText(pieceText);
      const double rise = static_cast<double>(piece) * static_cast<double>(length) * 100.0 / static_cast<double>(size);
      position_ = BarPosition(static_cast<double>(position_) + std::round(rise));
      context_.view.SetPosition(position_);
    }
    return true;
  }

  PortContext& context_;
  const FileCopyHost& host_;
  const char drive_;
  const std::string copyingText_;
  int position_ = 0;
};

// The first two names of one folder of the tree that differ only in letter
// case: the folder's path and the two names. Folders are looked into as the
// copy would go into them; a folder that cannot be listed is left to the
// copy to report.
std::optional<std::array<std::string, 3>> FindCaseClash(platform::IHostFiles& files, std::string_view folder) {
  std::vector<FindData> entries;
  if (!ListFolder(files, folder, entries)) return std::nullopt;
  std::map<std::string, std::string> seen;  // upper-case name -> name
  for (const FindData& entry : entries) {
    if (IsDotEntry(entry) || SkippedEntryMessage(entry) != 0) continue;
    std::string upper = entry.name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    const auto [at, added] = seen.emplace(upper, entry.name);
    if (!added) return std::array<std::string, 3>{std::string(folder), at->second, entry.name};
  }
  for (const FindData& entry : entries) {
    if (IsDotEntry(entry) || !IsFolderEntry(entry)) continue;
    if (auto clash = FindCaseClash(files, JoinHostPath(folder, entry.name))) return clash;
  }
  return std::nullopt;
}

}  // namespace

void FileCopyHost::Wait(std::chrono::milliseconds duration) const {
  if (wait) {
    wait(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::uint32_t SkippedEntryMessage(const platform::FindData& entry) {
  // A pipe would block the copy for ever; a device is no file either.
  if (IsNotAFile(entry)) return kMsgSkippedNotAFile;
  // A link to a folder above it would copy the tree into itself.
  if (IsFolderLink(entry)) return kMsgSkippedFolderLink;
  if (IsBrokenLink(entry)) return kMsgSkippedBrokenLink;
  return 0;
}

std::string JoinHostPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

std::string DriveFolder(char drive, std::string_view subPath) {
  std::string path(1, drive);
  path += ':';
  path += subPath;
  return path;
}

bool ListFolder(platform::IHostFiles& files, std::string_view folder, std::vector<FindData>& entries) {
  entries.clear();
  const std::string pattern = JoinHostPath(folder, "*.*");
  if (!HostPathFits(pattern)) return false;
  const HostError error = files.FindFiles(pattern, entries);
  if (error == platform::kErrorFileNotFound) {
    // A folder without a single entry (a drive's empty root).
    entries.clear();
    return true;
  }
  return error == platform::kErrorSuccess;
}

bool CopyFolderToDrive(PortContext& context, const FileCopyHost& host, std::string_view sourceFolder, char drive,
                       std::string_view subPath, std::string* failure) {
  if (!IsDriveLetter(drive)) return false;
  if (const auto clash = FindCaseClash(host.files, sourceFolder)) {
    const std::string text = context.messages.GetMessageText(kMsgNamesDifferInCase);
    context.view.AddPortTreeLine(text + JoinHostPath((*clash)[0], (*clash)[1]) + ", " + (*clash)[2]);
    if (failure != nullptr) *failure = text + (*clash)[1] + ", " + (*clash)[2];
    return false;
  }
  TreeCopy copy(context, host, drive);
  return copy.CopyFolder(sourceFolder, subPath);
}

}  // namespace viduza::production
