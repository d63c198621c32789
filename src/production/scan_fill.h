#pragma once
// The fill test of the test scan level: after the first low-level format
// the files of ".\ScanFiles" are copied to the disk's drive pass after pass
// until their sizes add up to the drive's capacity. While the production
// code of the test level runs, the controller lists the blocks that failed
// under the logical writes; after every file and folder the list is read,
// its new blocks are set in the run's BadBlockMap (for the second low-level
// format) and the list is emptied.
//
// Files in the drive's root keep their names, so each pass overwrites the
// previous pass's copies; folders of the root become "-idx" + pass + name
// ("-idx2Data" in pass 2), deeper folders keep their names. The byte count
// grows with every copy, so the passes end once the next file would take it
// beyond the capacity.

#include <cstdint>
#include <string_view>

#include "production/bad_block_map.h"
#include "production/file_copy.h"
#include "production/port_context.h"

namespace viduza::production {

// The controller's failed-block list (controller memory, read and written a
// word at a time; the first byte of each word counts): the count at
// kFailedListCount, entry i as a global block number with its high byte at
// kFailedListEntries + 2i and its low byte at kFailedListEntries + 2i + 1.
// The list has room for kFailedListCapacity entries; the count byte follows
// the last of them.
inline constexpr std::uint16_t kFailedListCount = 0xD3F7;
inline constexpr std::uint16_t kFailedListEntries = 0xD34E;
inline constexpr std::uint32_t kFailedListCapacity = (kFailedListCount - kFailedListEntries) / 2;

// The fill test's counters, carried from pass to pass.
struct ScanFillProgress {
  // The drive's size in bytes, cut to its low 32 bits.
  std::uint32_t capacity = 0;
  // Bytes of every file copied so far.
  std::uint64_t cumulativeBytes = 0;
  // The bar's position when the pass began (set to the bar's position at the
  // end of each pass and of each folder).
  int progressBase = 0;
  // The last position the fill gave the bar.
  int barPosition = 0;
};

// Reads the controller's list: every listed block whose bit is clear in the
// map is set, counted in record.badBlocks and, while ListWhileFormating is
// checked, listed as "  Block:" + number + "  is bad block" under the port's
// node. A block listed twice, already in the map or beyond it counts once or
// not at all. Then the count is set to 0. Reads that fail are passed over (a
// failed count reads as 0, a failed entry is not taken); a count above the
// list's room is taken as the room.
void CollectFailedBlocks(PortContext& context, BadBlockMap& map);

// One pass over `sourceFolder` (and its subfolders) into drive:subPath. The
// bar first shows " " + the low-format progress text with its "%d" left as
// they are. For each file: if its size takes the byte count beyond the
// capacity, the pass ends with false (the count stays as it was); otherwise
// it is copied over any file of that name, the failed blocks are collected,
// a stop request shows "Cancel" and ends with false, and the bar shows the
// progress text with totalBlocks and badBlocks and the elapsed time at
// round(bytes x 100 / capacity + progressBase). For each folder: create it
// (see above), collect, and copy into it. An entry that is neither a file
// nor a folder, a link to a folder (which may lead back above itself) and a
// link that leads nowhere are left out, as the zone copies leave them out,
// with their tree line ("Skipped, ...: " + the source path) under the port's
// node in pass 0 only; a link to a file is copied as the file. A folder with
// further attributes is taken as a file, whose copy fails. Returns true when
// all entries were handled; false when the capacity would be exceeded, the
// folder cannot be listed, a copy or a folder creation fails, or the job was
// stopped.
bool CopyScanFilesPass(PortContext& context, const FileCopyHost& host, std::string_view sourceFolder, char drive,
                       std::string_view subPath, std::uint32_t pass, ScanFillProgress& progress, BadBlockMap& map);

// The fill test on the port's drive with the files of ".\ScanFiles": the
// capacity is the low 32 bits of the drive's total bytes; passes 0, 1, 2 ...
// run until one returns false, or until a pass copied no bytes at all (a
// folder without files, or only empty ones, would never fill the drive).
// Nothing is copied when the drive's space cannot be queried. Returns 0.
std::uint32_t FillWithScanFiles(PortContext& context, const FileCopyHost& host, BadBlockMap& map);

}  // namespace viduza::production
