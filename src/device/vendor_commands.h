#pragma once
// The controller's command set: one operation per command. Every operation
// sends exactly one command through SendPassThrough and returns its
// CommandResult (CheckBootLoader and the controller word operations return a
// truth value instead).
//
// Common rules:
// - The first argument is the port's device block; only ReadDeviceInfo uses
//   it (as the destination of its reply).
// - A null handle, or a missing buffer where the command has a data phase,
//   sends nothing and gives kCommandNotSent (-1). So does a buffer shorter
//   than the transfer.
// - Multi-byte fields of the command blocks are big-endian.
// - "Address" is a sector index within one flash chip:
//   (block x pages per block + page) x sectors per page + sector.
//   "Chip" selects the flash chip, counted from 0.

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/command_result.h"
#include "device/port_device.h"
#include "platform/device_handle.h"

namespace viduza::device {

inline constexpr std::uint32_t kLogicalSectorSize = 512;
inline constexpr std::uint32_t kRawSectorSize = 528;  // 512 data + 16 spare bytes
inline constexpr std::uint32_t kFlashSectorSize = 512;

// READ(10) / WRITE(10) carry at most 255 blocks in their one-byte length.
inline constexpr std::uint32_t kMaxSectorsPerTransfer = 255;
// EraseBlocks receives one byte per block into a 512-byte scratch area.
inline constexpr std::uint32_t kMaxEraseBlocks = 512;
// ReadFlashId receives its reply into a 32-byte area.
inline constexpr std::uint8_t kMaxFlashIdReply = 32;
inline constexpr std::size_t kBootLoaderReplySize = 512;
inline constexpr std::uint8_t kBootLoaderProbe = 0x18;
inline constexpr std::uint8_t kBootLoaderAnswer = 0xE7;  // bitwise complement of the probe

// Fixed time-outs, in seconds.
inline constexpr std::uint32_t kEraseTimeout = 60;
inline constexpr std::uint32_t kDeviceInfoTimeout = 10;
inline constexpr std::uint32_t kFlashIdTimeout = 10;
inline constexpr std::uint32_t kRomCodeTimeout = 5;
inline constexpr std::uint32_t kScanTimeout = 60;
inline constexpr std::uint32_t kMapZoneTimeout = 20;
inline constexpr std::uint32_t kBootLoaderTimeout = 20;
inline constexpr std::uint32_t kControllerWordTimeout = 5;

// Flash-ID reply mode in which the reply's first four bytes form the identifier.
inline constexpr std::uint8_t kFlashIdModeLinear = 2;

// SCSI READ(10) of the logical sectors from `lba`: `byteCount` bytes into
// `buffer`. The block count sent is byteCount / 512 rounded up, and at least
// 1; byte counts above 255 blocks are refused (kCommandNotSent).
CommandResult ReadSectors(TPortDevice& device, const platform::DeviceHandle& handle, std::uint32_t lba,
                          std::uint32_t byteCount, std::span<std::uint8_t> buffer, std::uint8_t unit,
                          std::uint32_t timeoutSeconds);

// SCSI WRITE(10), as ReadSectors.
CommandResult WriteSectors(TPortDevice& device, const platform::DeviceHandle& handle, std::uint32_t lba,
                           std::uint32_t byteCount, std::span<const std::uint8_t> buffer, std::uint8_t unit,
                           std::uint32_t timeoutSeconds);

// Physical read without ECC: countA x countB sectors of 528 bytes.
CommandResult ReadRawSectors(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t chip,
                             std::uint32_t address, std::uint8_t countA, std::uint8_t countB,
                             std::span<std::uint8_t> buffer, std::uint32_t timeoutSeconds);

// Physical write without ECC: countA x countB sectors of 528 bytes.
CommandResult WriteRawSectors(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t chip,
                              std::uint32_t address, std::uint8_t countA, std::uint8_t countB,
                              std::span<const std::uint8_t> buffer, std::uint32_t timeoutSeconds);

// Erases `blockCount` blocks from `firstBlock` on `chip`. The reply (one byte
// per block, at least 2) is discarded. More than 512 blocks are refused.
CommandResult EraseBlocks(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t chip,
                          std::uint32_t firstBlock, std::uint32_t blockCount);

// Reads the 1,024-byte device information reply into device.DeviceInfoReply.
CommandResult ReadDeviceInfo(TPortDevice& device, const platform::DeviceHandle& handle);

// Physical read with the controller's ECC: sectorCount sectors of 512 bytes.
CommandResult ReadFlashSectors(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t chip,
                               std::uint32_t address, std::uint8_t sectorCount, std::span<std::uint8_t> buffer,
                               std::uint32_t timeoutSeconds);

// Physical write with the controller's ECC. `area` and `mode` are 4-bit
// values (area 0 / mode 1: flash data; area 1 / mode 0: the configuration
// table); the three parameters carry the block marker values of the
// low-level format and are 0 otherwise.
CommandResult WriteFlashSectors(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t chip,
                                std::uint32_t address, std::uint8_t sectorCount, std::uint8_t area,
                                std::uint8_t mode, std::span<const std::uint8_t> buffer,
                                std::uint32_t timeoutSeconds, std::uint8_t parameter8, std::uint8_t parameter9,
                                std::uint8_t parameter10);

// Sends the NAND command `flashCommand` (0x90, Read ID) to `chip` and folds
// the reply of `replyLength` bytes (at most 32; more is refused) into the two
// identifiers, which are always set (0 when the reply is not usable).
CommandResult ReadFlashId(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t chip,
                          std::uint8_t flashCommand, std::uint8_t replyLength, std::uint8_t replyMode,
                          std::uint8_t selector5, std::uint8_t selector6, std::uint32_t& firstId,
                          std::uint32_t& secondId);

// Downloads `sectorCount` sectors of ROM code to code slot `codeSlot`
// (0: the scan and format code, 1: the production code).
CommandResult DownloadRomCode(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t codeSlot,
                              std::uint32_t sectorCount, std::span<const std::uint8_t> buffer);

// Asks the controller to test `blockCount` blocks from `firstBlock` and
// return a bitmap of (blockCount + 15) / 8 bytes. level and eccLevel are
// 0..7, the options 0 or 1.
CommandResult ScanBlocks(TPortDevice& device, const platform::DeviceHandle& handle, std::uint16_t firstBlock,
                         std::uint8_t blockCount, std::uint8_t chip, std::uint8_t level, std::uint8_t eccLevel,
                         std::uint8_t optionA, std::uint8_t optionB, std::uint8_t pattern,
                         std::uint32_t firstParameter, std::uint32_t secondParameter,
                         std::span<std::uint8_t> buffer);

// Switches the zone presented on `unit`. No data phase.
CommandResult MapZone(TPortDevice& device, const platform::DeviceHandle& handle, std::uint8_t unit,
                      std::uint8_t zone);

// True when the boot loader answers the probe: the command succeeds and the
// first reply byte is 0xE7. False otherwise, and for a null handle.
bool CheckBootLoader(TPortDevice& device, const platform::DeviceHandle& handle);

// Reads two bytes of controller memory at `address` into `buffer` (at least
// 2 bytes). True when the command succeeds; false otherwise, for a null
// handle and for a short buffer.
bool ReadControllerWord(TPortDevice& device, const platform::DeviceHandle& handle, std::uint16_t address,
                        std::span<std::uint8_t> buffer);

// Writes two bytes from `buffer` to controller memory at `address`; as
// ReadControllerWord.
bool WriteControllerWord(TPortDevice& device, const platform::DeviceHandle& handle, std::uint16_t address,
                         std::span<const std::uint8_t> buffer);

}  // namespace viduza::device
