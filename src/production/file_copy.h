#pragma once
// Copying a folder tree of the PC onto a produced disk through its drive
// letter, file by file with write-through, each file's name and progress on
// the port's bar. The run driver copies ".\LoginFiles", ".\BootFiles" and the
// zones' folders this way once the disk's zones have come up as drives.
//
// Paths on the disk are the drive letter, ":", a sub-path ("" for the root,
// otherwise "\Folder\Deeper") and "\" + name. A listing entry is a folder only
// when its attributes are exactly kAttributeDirectory; anything else (a
// read-only or hidden folder too) is copied as a file. "." and ".." are
// skipped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "production/port_context.h"

namespace viduza::production {

// How the copying reaches the host: its file API, and the wait before a
// further attempt to create a destination file (empty: the worker's thread
// sleeps; tests put in a function that only records the wait).
struct FileCopyHost {
  platform::IHostFiles& files;
  std::function<void(std::chrono::milliseconds)> wait;

  void Wait(std::chrono::milliseconds duration) const;
};

// Destination files are written in pieces of this size (the last shorter).
inline constexpr std::size_t kCopyPieceBytes = 131'072;
// A destination file that cannot be created is tried this often in all, a
// second apart; the first entry of a folder gets one attempt.
inline constexpr int kCreateAttempts = 10;
inline constexpr std::chrono::milliseconds kCreateRetryDelay{1000};
// The longest path the system's file API takes (260 characters with the
// terminating NUL). Longer paths fail before they reach the host.
inline constexpr std::size_t kMaxHostPathLength = 259;
// The largest file the disk's file systems hold.
inline constexpr std::uint64_t kMaxCopyFileBytes = 0xFFFF'FFFFULL;

// folder + "\" + name, without doubling a separator the folder ends with.
std::string JoinHostPath(std::string_view folder, std::string_view name);
inline bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// drive + ":" + subPath: the folder a sub-path names on the drive.
std::string DriveFolder(char drive, std::string_view subPath);
// True for a path the system's file API takes.
inline bool HostPathFits(std::string_view path) { return path.size() <= kMaxHostPathLength; }
// Listing entries taken as folders, and the entries skipped.
inline bool IsFolderEntry(const platform::FindData& entry) {
  return entry.attributes == platform::kAttributeDirectory;
}
inline bool IsDotEntry(const platform::FindData& entry) { return entry.name == "." || entry.name == ".."; }
// An entry that is neither a file nor a folder (a pipe, a socket, a device).
inline bool IsNotAFile(const platform::FindData& entry) {
  return (entry.attributes & platform::kAttributeDevice) != 0;
}
// A symbolic link to a folder, and one that leads nowhere. A link to a file
// lists as the file and is copied as one.
inline bool IsFolderLink(const platform::FindData& entry) {
  return (entry.attributes & platform::kAttributeReparsePoint) != 0 &&
         (entry.attributes & platform::kAttributeDirectory) != 0;
}
inline bool IsBrokenLink(const platform::FindData& entry) {
  return entry.attributes == platform::kAttributeReparsePoint;
}
// The message that names why a copy leaves an entry out (not a file or
// folder, a link to a folder, a link that leads nowhere), or 0 for an entry
// that is copied.
std::uint32_t SkippedEntryMessage(const platform::FindData& entry);
// The entries of `folder` (all names); false when the folder cannot be
// listed or its pattern is too long. A folder without entries lists as
// empty.
bool ListFolder(platform::IHostFiles& files, std::string_view folder, std::vector<platform::FindData>& entries);

// Copies the tree of `sourceFolder` into drive:subPath. The bar first shows
// " Copying files...... " in blue at position 0; after each piece written
// it shows "Copying files...... " + the file's name in blue, and for a file
// that is not empty the position rises by round(k x piece length x 100 /
// file size) for the piece numbered k from 0 (at most 100).
//
// Before each entry but the first the job's stop request is checked: the
// bar then shows "Cancel" in purple at 0 and the copy ends with false.
// Folders are created on the drive (a folder that cannot be created is not
// an error by itself) and copied into. An entry that is neither a file nor a
// folder (a pipe, a socket, a device) is left out, with a line "Skipped, not
// a file or folder: " + its source path under the port's node in the Bad
// Block View, and no destination. A source file that cannot be opened
// leaves its destination empty and the copy goes on; a folder with further
// attributes cannot be opened as a file and fails the copy instead, since
// its contents would be lost.
//
// Symbolic links to folders are never followed and links that lead nowhere
// are left out, each with its tree line ("Skipped, a link to a folder: ",
// "Skipped, a link that leads nowhere: " + the path).
//
// Before anything is copied the whole tree is checked for two names of one
// folder that differ only in letter case (one FAT folder cannot hold both):
// such a pair fails the copy with the tree line "Names differ only in letter
// case: " + the folder's path and both names, and `failure` (when given)
// set to the message and the two names.
//
// Returns true when the whole tree was copied; false when the source cannot
// be listed, a destination file cannot be created (after the retries) or
// written, a source cannot be read whole (a file above kMaxCopyFileBytes or
// larger than the memory to hold it included), a path is too long, the drive
// letter is not one, or the job was stopped.
bool CopyFolderToDrive(PortContext& context, const FileCopyHost& host, std::string_view sourceFolder, char drive,
                       std::string_view subPath, std::string* failure = nullptr);

}  // namespace viduza::production
