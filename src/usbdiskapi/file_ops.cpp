/*
 * Copies, lists, counts and deletes files through the host file API. ListFolder is the one
 * directory reader. CountFilesUnder and DeleteAllUnder recurse through it, descending only into
 * entries whose attributes equal the directory bit alone.
 */
#include "usbdiskapi/file_ops.h"

#include <memory>

namespace viduza::usbdiskapi {
namespace {

constexpr std::size_t kCopyPiece = 1024 * 1024;

std::string Child(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // Adds a backslash unless the folder already ends in a separator, so both "F:" and "F:\" give
  // "F:\x".
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + std::string(name);
}

// A folder with any further attribute bit set is taken as a file: it counts as one and is passed
// to RemoveFile.
bool IsPlainFolder(const platform::FindData& entry) { return entry.attributes == platform::kAttributeDirectory; }

}  // namespace

std::vector<platform::FindData> ListFolder(platform::IHostFiles& files, std::string_view folder) {
  std::vector<platform::FindData> entries;
  // A folder that cannot be listed yields no entries, so it counts zero and its deletion reports
  // success.
  if (files.FindFiles(Child(folder, "*.*"), entries) != platform::kErrorSuccess) entries.clear();
  std::erase_if(entries, [](const platform::FindData& e) { return e.name == "." || e.name == ".."; });
  return entries;
}

bool CopyWholeFile(platform::IHostFiles& files, std::string_view source, std::string_view destination) {
  std::unique_ptr<platform::IHostFile> in;
  platform::FileOpenOptions read;
  read.access = platform::kGenericRead;
  read.share = platform::kShareRead;
  if (files.OpenFile(source, read, in) != platform::kErrorSuccess) return false;
  std::unique_ptr<platform::IHostFile> out;
  platform::FileOpenOptions create;
  create.access = platform::kGenericRead | platform::kGenericWrite;
  create.share = platform::kShareRead | platform::kShareWrite;
  create.disposition = platform::CreationDisposition::CreateAlways;
  create.flags = platform::kFlagWriteThrough;
  if (files.OpenFile(destination, create, out) != platform::kErrorSuccess) return false;
  std::vector<std::uint8_t> piece(kCopyPiece);
  bool ok = true;
  for (;;) {
    std::uint32_t got = 0;
    if (in->Read(piece, got) != platform::kErrorSuccess) {
      ok = false;
      break;
    }
    // A read of zero bytes marks the end of the source.
    if (got == 0) break;
    std::uint32_t put = 0;
    // A short write counts as a failure, just like a write error.
    if (out->Write(std::span(piece).first(got), put) != platform::kErrorSuccess || put != got) {
      ok = false;
      break;
    }
  }
  if (ok && out->Flush() != platform::kErrorSuccess) ok = false;
  // The destination handle is closed before the removal below, so the file can be deleted.
  out.reset();
  if (!ok) files.RemoveFile(destination);
  return ok;
}

int CountFilesUnder(platform::IHostFiles& files, std::string_view folder) {
  int count = 0;
  for (const platform::FindData& entry : ListFolder(files, folder)) {
    count += IsPlainFolder(entry) ? CountFilesUnder(files, Child(folder, entry.name)) : 1;
  }
  return count;
}

bool DeleteAllUnder(platform::IHostFiles& files, std::string_view folder) {
  for (const platform::FindData& entry : ListFolder(files, folder)) {
    const std::string path = Child(folder, entry.name);
    if (IsPlainFolder(entry)) {
      // A subfolder is emptied first because RemoveEmptyDirectory needs it empty. Any failure
      // stops the whole walk.
      if (!DeleteAllUnder(files, path) || files.RemoveEmptyDirectory(path) != platform::kErrorSuccess) return false;
    } else if (files.RemoveFile(path) != platform::kErrorSuccess) {
      return false;
    }
  }
  return true;
}

}  // namespace viduza::usbdiskapi
