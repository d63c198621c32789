#pragma once
// Catalogue codes the production phases report.

#include <cstdint>

namespace viduza::production {

// Progress texts: "... Total: %d  Bad: %d  ...Progress: $p%..." of the
// high (stored-map or mark-read), low and fast formatting scan levels.
inline constexpr std::uint32_t kMsgHighFormating = 0x8011;
inline constexpr std::uint32_t kMsgLowFormating = 0x8012;
inline constexpr std::uint32_t kMsgFastFormating = 0x8013;
// "Creating file system ......$p%......"
inline constexpr std::uint32_t kMsgCreatingFileSystem = 0x8015;
// "Copying files...... ": the bar while files are copied to the disk's drive.
inline constexpr std::uint32_t kMsgCopyingFiles = 0x801F;
// "Cancel": the operator stopped the job.
inline constexpr std::uint32_t kMsgCancel = 0x8101;

inline constexpr std::uint32_t kMsgEraseFailed = 0x8207;
inline constexpr std::uint32_t kMsgFlashWriteFailed = 0x8208;
inline constexpr std::uint32_t kMsgFlashReadFailed = 0x8209;
inline constexpr std::uint32_t kMsgSysInfoReadFailed = 0x820A;
// Also what a failed block marker check reports: the run driver repeats the
// low-level format while it gets this code.
inline constexpr std::uint32_t kMsgSysInfoWriteFailed = 0x820B;
inline constexpr std::uint32_t kMsgSysInfoVerifyFailed = 0x820C;
inline constexpr std::uint32_t kMsgMemoryAllocation = 0x820D;
inline constexpr std::uint32_t kMsgScanFailed = 0x820F;
inline constexpr std::uint32_t kMsgOpenFileFailed = 0x8213;
inline constexpr std::uint32_t kMsgFileVerifyFailed = 0x8215;
// "Error while downloading rom code": a configuration table or ROM code
// download failed.
inline constexpr std::uint32_t kMsgDownloadFailed = 0x8221;
inline constexpr std::uint32_t kMsgSysInfoPosition = 0x8223;
// A tree line for an entry of a folder that a copy leaves out, being
// neither a file nor a folder (a pipe, a socket, a device); the path follows.
inline constexpr std::uint32_t kMsgSkippedNotAFile = 0x8238;
// Tree lines for symbolic links a copy leaves out: one to a folder (never
// followed, so no link can lead the copy round in a loop) and one that leads
// nowhere (its target missing, or a loop of links); the path follows.
inline constexpr std::uint32_t kMsgSkippedFolderLink = 0x823D;
inline constexpr std::uint32_t kMsgSkippedBrokenLink = 0x823E;
// Two names of one folder that differ only in letter case, which a FAT
// folder cannot hold both of; the names follow.
inline constexpr std::uint32_t kMsgNamesDifferInCase = 0x823F;

}  // namespace viduza::production
