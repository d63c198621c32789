/*
 * Sends the controller its configuration table and its ROM code through vendor commands, and turns
 * any result other than kCommandOk into the download-failure message on the port's bar.
 * SendRomCode picks a code store entry from the flash type and its two flags. SendFirstRomCode
 * sends the scan table first and then the identification code. Both code downloads go through one
 * local helper, which takes its sector count from RomCodeSectors of the port record.
 */
#include "production/downloads.h"

#include <algorithm>
#include <optional>
#include <span>

#include "device/vendor_commands.h"
#include "production/message_codes.h"
#include "production/port_status.h"
#include "settings/code_type.h"
#include "settings/flash_type.h"

namespace viduza::production {

namespace {

constexpr std::uint32_t kTableTimeout = 10;
constexpr std::uint8_t kTableArea = 1;
constexpr std::uint8_t kTableMode = 0;

// A result of kCommandOk gives 0; any other device result is replaced by ShowFailure's return
// value, so callers never see the device's own code.
std::uint32_t DownloadCode(PortContext& context, std::uint8_t slot, std::span<const std::uint8_t> code) {
  const device::CommandResult result = device::DownloadRomCode(context.device, context.record.hDevice, slot,
                                                               RomCodeSectors(context.record), code);
  return result == device::kCommandOk ? 0 : ShowFailure(context, kMsgDownloadFailed);
}

}  // namespace

std::uint32_t SendConfigTable(PortContext& context, ConfigTableVariant variant, bool testMode,
                              std::uint8_t parameter10) {
  BuildConfigTable(context.record, variant, testMode, context.inputs);
  const device::CommandResult result =
      device::WriteFlashSectors(context.device, context.record.hDevice, 0, 0, 1, kTableArea, kTableMode,
                                context.record.configTable, kTableTimeout, 0, 0, parameter10);
  return result == device::kCommandOk ? 0 : ShowFailure(context, kMsgDownloadFailed);
}

std::uint32_t SendRomCode(PortContext& context, bool scanCode, bool testMode) {
  const settings::TConstFlashType flash(
      std::span<const std::uint8_t, ports::kFlashTypeSize>(context.record.flashType));
  // scanCode takes precedence over testMode, and with neither set the flash type's CodeType is
  // used; for example, scanCode false with testMode true selects entry 14.
  std::size_t index = flash.CodeType();
  if (scanCode) {
    index = flash.ScanCode();
  } else if (testMode) {
    index = kTestLevelCodeType;
  }
  const std::optional<settings::TConstCodeType> code = context.image.CodeTypeRecord(index);
  if (!code) return ShowFailure(context, kMsgDownloadFailed);

  const auto bytes = code->Bytes();
  // The whole record goes to the start of romCode, but only the bytes from kCodeAreaOffset on are
  // downloaded.
  std::copy(bytes.begin(), bytes.end(), context.record.romCode.begin());
  const std::span<const std::uint8_t> codeArea =
      std::span<const std::uint8_t>(context.record.romCode).subspan(settings::kCodeAreaOffset);
  return DownloadCode(context, scanCode ? kScanCodeSlot : kProductionCodeSlot, codeArea);
}

std::uint32_t SendFirstRomCode(PortContext& context) {
  // A failed table send returns before any code is downloaded, so the identification code only
  // follows a scan table the controller accepted.
  if (const std::uint32_t result = SendConfigTable(context, ConfigTableVariant::Scan, false, 0); result != 0) {
    return result;
  }
  const std::optional<settings::TConstCodeType> code = context.image.CodeTypeRecord(kIdentificationCodeType);
  return DownloadCode(context, kScanCodeSlot, code->Code());
}

}  // namespace viduza::production
