#pragma once
// The component's general file operations, on the host's file API.

#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"

namespace viduza::usbdiskapi {

// Copies a file's bytes to a destination created anew (written through).
// False when the source cannot be opened, the destination cannot be made, or
// a read or a write fails; a destination that did not get every byte is
// removed again.
bool CopyWholeFile(platform::IHostFiles& files, std::string_view source, std::string_view destination);

// The entries under a folder, counted recursively: folders (attributes
// exactly 0x10) are descended into and not counted, everything else counts
// one.
int CountFilesUnder(platform::IHostFiles& files, std::string_view folder);

// Deletes everything under a folder (files; folders emptied and removed);
// false at the first failure. The folder itself stays.
bool DeleteAllUnder(platform::IHostFiles& files, std::string_view folder);

// The entries of a folder ("." and ".." left out).
std::vector<platform::FindData> ListFolder(platform::IHostFiles& files, std::string_view folder);

}  // namespace viduza::usbdiskapi
