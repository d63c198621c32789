/*
 * Emulates the device side of a bulk-only mass-storage disk on top of a ScsiFront. Control answers
 * standard and class requests on endpoint 0. BulkOut and BulkIn step a command through the Command
 * phase, then DataOut or DataIn, then Status; buffer_ holds the transfer and csw_ the prepared
 * status wrapper. RunCommand executes the CDB once the CBW and any data-out have arrived, and
 * FinishCommand sets the data-in length, the residue and the CSW status. Plug must come first,
 * since every transfer on an unplugged device stalls.
 */
#include "platform/sim/usb/usb_mass_storage.h"

#include <algorithm>

#include "platform/sim/usb/usb_descriptors.h"

namespace viduza::platform::sim::usb {
namespace {

// Standard requests (bRequest) and the class requests of the bulk-only transport.
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kSetFeature = 3;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint8_t kSetInterface = 11;
constexpr std::uint8_t kGetMaxLun = 0xFE;
constexpr std::uint8_t kMassStorageReset = 0xFF;
constexpr std::uint16_t kEndpointHalt = 0;

constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;

// Trims a reply to the setup's wLength: a host asking for 8 bytes of the 18-byte device descriptor
// gets the first 8.
UsbTransfer In(std::vector<std::uint8_t> data, std::uint16_t length) {
  if (data.size() > length) data.resize(length);
  return UsbTransfer{false, std::move(data), 0};
}

}  // namespace

UsbMassStorage::UsbMassStorage(ISimUsbDisk& disk) : disk_(disk), scsi_(disk) {}

UsbMassStorage::~UsbMassStorage() {
  // Powers the disk off if it was left plugged.
  if (plugged_) Unplug();
}

void UsbMassStorage::Plug() {
  disk_.PowerOn();
  identity_ = disk_.Identity();
  // Units are read after power-on, so the LUN count and kinds follow what the disk presents this
  // time.
  scsi_.Attach(disk_.Units());
  plugged_ = true;
  configuration_ = 0;
  BusReset();
}

void UsbMassStorage::Unplug() {
  plugged_ = false;
  disk_.PowerOff();
}

void UsbMassStorage::BusReset() {
  phase_ = Phase::Command;
  buffer_.clear();
  // Returns the transport to waiting for a CBW and clears both halts and any pending reset
  // recovery; the chosen configuration is kept.
  inHalted_ = outHalted_ = false;
  needsResetRecovery_ = false;
  stallData_ = false;
}

bool UsbMassStorage::Halted(std::uint8_t endpoint) const {
  if (endpoint == kBulkInEndpoint) return inHalted_;
  if (endpoint == kBulkOutEndpoint) return outHalted_;
  return false;
}

UsbTransfer UsbMassStorage::Stall(std::string why) {
  problem_ = std::move(why);
  return UsbTransfer{true, {}, 0};
}

UsbTransfer UsbMassStorage::Control(const UsbSetup& setup, std::span<const std::uint8_t> out) {
  if (!plugged_) return Stall("the device is not plugged");
  const std::uint8_t type = setup.requestType & kTypeMask;
  if (type == kTypeStandard) {
    UsbTransfer t = StandardRequest(setup);
    // A standard request takes the whole data stage unless it stalled.
    t.accepted = t.stalled ? 0 : out.size();
    return t;
  }
  const bool toInterface0 = (setup.requestType & kRecipientMask) == 1 && setup.index == 0;
  if (type == kTypeClass && toInterface0 && setup.request == kGetMaxLun && setup.requestType == 0xA1 &&
      setup.value == 0 && setup.length >= 1) {
    // GET MAX LUN answers the highest LUN, the unit count minus one; a device with no units still
    // answers 0.
    return In({static_cast<std::uint8_t>(std::max<std::size_t>(1, scsi_.UnitCount()) - 1)}, setup.length);
  }
  if (type == kTypeClass && toInterface0 && setup.request == kMassStorageReset && setup.requestType == 0x21 &&
      setup.value == 0 && setup.length == 0) {
    // The transport is ready for a CBW again; the halts stay until the host clears them.
    phase_ = Phase::Command;
    buffer_.clear();
    stallData_ = false;
    needsResetRecovery_ = false;
    return UsbTransfer{};
  }
  return Stall("unsupported class or vendor request " + std::to_string(setup.request));
}

UsbTransfer UsbMassStorage::StandardRequest(const UsbSetup& setup) {
  const bool in = (setup.requestType & 0x80) != 0;
  const std::uint8_t recipient = setup.requestType & kRecipientMask;
  switch (setup.request) {
    case kGetDescriptor: {
      if (!in) break;
      const auto kind = static_cast<std::uint8_t>(setup.value >> 8);
      const auto index = static_cast<std::uint8_t>(setup.value);
      if (kind == kDeviceDescriptorType) return In(DeviceDescriptor(identity_), setup.length);
      if (kind == kConfigurationDescriptorType && index == 0) return In(ConfigurationDescriptor(), setup.length);
      if (kind == kDeviceQualifierType) return In(DeviceQualifierDescriptor(), setup.length);
      if (kind == kStringDescriptorType) {
        if (auto d = StringDescriptor(identity_, index)) return In(std::move(*d), setup.length);
        return Stall("no string descriptor " + std::to_string(index));
      }
      return Stall("no descriptor of type " + std::to_string(kind));
    }
    case kGetStatus:
      if (!in) break;
      if (recipient == 2) {
        const bool known = setup.index == kBulkInEndpoint || setup.index == kBulkOutEndpoint || (setup.index & 0x7F) == 0;
        if (!known) return Stall("no endpoint " + std::to_string(setup.index));
        return In({static_cast<std::uint8_t>(Halted(static_cast<std::uint8_t>(setup.index)) ? 1 : 0), 0}, setup.length);
      }
      return In({0, 0}, setup.length);
    case kClearFeature:
    case kSetFeature: {
      if (in || recipient != 2 || setup.value != kEndpointHalt) break;
      // Only the two bulk endpoints carry a halt. Endpoint 0, in either direction, accepts the
      // request and changes nothing.
      bool* halt = setup.index == kBulkInEndpoint ? &inHalted_ : setup.index == kBulkOutEndpoint ? &outHalted_ : nullptr;
      if (halt == nullptr) {
        if ((setup.index & 0x7F) == 0) return UsbTransfer{};
        return Stall("no endpoint " + std::to_string(setup.index));
      }
      // After an invalid CBW the bulk endpoints stay halted until the
      // class reset has come.
      *halt = setup.request == kSetFeature || needsResetRecovery_;
      return UsbTransfer{};
    }
    case kGetConfiguration:
      if (in) return In({configuration_}, setup.length);
      break;
    case kSetConfiguration:
      // Value 0 unconfigures and 1 selects the single configuration; either one resets the
      // transport.
      if (in || setup.value > kConfigurationValue) break;
      configuration_ = static_cast<std::uint8_t>(setup.value);
      BusReset();
      return UsbTransfer{};
    case kGetInterface:
      if (in) return In({0}, setup.length);
      break;
    case kSetInterface:
      if (!in && setup.index == 0 && setup.value == 0) {
        BusReset();
        return UsbTransfer{};
      }
      break;
    default:
      break;
  }
  return Stall("unsupported standard request " + std::to_string(setup.request));
}

UsbTransfer UsbMassStorage::BulkOut(std::span<const std::uint8_t> data) {
  if (!plugged_) return Stall("the device is not plugged");
  if (outHalted_) return Stall("bulk-out is halted");
  if (phase_ == Phase::Command) {
    std::string why;
    // A device with no units still accepts LUN 0 in the CBW.
    const std::optional<CommandBlockWrapper> cbw = ParseCbw(data, std::max<std::size_t>(1, scsi_.UnitCount()), &why);
    if (!cbw) {
      // An invalid CBW halts both bulk endpoints. CLEAR_FEATURE cannot lift those halts until the
      // class reset clears needsResetRecovery_.
      inHalted_ = outHalted_ = true;
      needsResetRecovery_ = true;
      return Stall("invalid CBW: " + why);
    }
    cbw_ = *cbw;
    // Data-in and no-data commands get a zeroed buffer of the CBW's length for the SCSI layer to
    // fill. Data-out starts empty and grows as packets arrive.
    buffer_.assign(cbw_.dataLength, 0);
    if (cbw_.dataLength != 0 && !cbw_.dataIn) {
      buffer_.clear();
      buffer_.reserve(cbw_.dataLength);
      phase_ = Phase::DataOut;
    } else {
      RunCommand();
    }
    return UsbTransfer{false, {}, data.size()};
  }
  if (phase_ == Phase::DataOut) {
    // Bytes beyond the CBW's length are refused, and the returned count tells the host how many
    // were taken. The command runs once exactly dataLength bytes are in.
    const std::size_t take = std::min(data.size(), cbw_.dataLength - buffer_.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    if (buffer_.size() == cbw_.dataLength) RunCommand();
    return UsbTransfer{false, {}, take};
  }
  // The host sends where the device has something to send: the CBW's
  // direction disagrees with what the host does.
  outHalted_ = true;
  return Stall("bulk-out while the device has data or status to send");
}

UsbTransfer UsbMassStorage::BulkIn(std::size_t length) {
  if (!plugged_) return Stall("the device is not plugged");
  if (inHalted_) return Stall("bulk-in is halted");
  if (phase_ == Phase::DataIn) {
    // A data-in command that produced nothing stalls its first bulk-in and moves to Status. After
    // the host clears the halt, the next bulk-in gets the CSW.
    if (stallData_) {
      stallData_ = false;
      phase_ = Phase::Status;
      inHalted_ = true;
      return Stall("the command failed: no data");
    }
    const std::size_t n = std::min(length, dataLength_ - sent_);
    UsbTransfer t{false, {buffer_.begin() + static_cast<std::ptrdiff_t>(sent_),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(sent_ + n)}, 0};
    sent_ += n;
    // A short packet ends the data phase before the CBW's length is reached.
    if (sent_ == dataLength_ || n < length) phase_ = Phase::Status;
    return t;
  }
  if (phase_ == Phase::Status) {
    // The CSW is sent once, and the transport then waits for the next CBW.
    phase_ = Phase::Command;
    buffer_.clear();
    return UsbTransfer{false, {csw_.begin(), csw_.end()}, 0};
  }
  inHalted_ = true;
  return Stall(phase_ == Phase::Command ? "bulk-in while the device waits for a CBW"
                                        : "bulk-in while the device waits for data");
}

void UsbMassStorage::RunCommand() {
  // buffer_ is both the data-out payload and the data-in destination. A failed command counts as
  // transferring nothing.
  const ScsiOutcome outcome = scsi_.Execute(cbw_.lun, cbw_.Cdb(), cbw_.dataIn, buffer_);
  FinishCommand(outcome, outcome.status == ScsiOutcome::Status::Good ? outcome.length : 0);
}

void UsbMassStorage::FinishCommand(const ScsiOutcome& outcome, std::size_t transferred) {
  const bool good = outcome.status == ScsiOutcome::Status::Good;
  const CswStatus status = good ? CswStatus::Passed
                           : outcome.status == ScsiOutcome::Status::CheckCondition ? CswStatus::Failed
                                                                                    : CswStatus::PhaseError;
  if (cbw_.dataIn && cbw_.dataLength != 0) {
    // The data phase is never longer than the CBW asked for, even if the SCSI layer reports more.
    dataLength_ = std::min<std::size_t>(transferred, cbw_.dataLength);
    sent_ = 0;
    // Zero bytes for a data-in phase become a stall on the first bulk-in, not an empty packet.
    stallData_ = dataLength_ == 0;
    phase_ = Phase::DataIn;
  } else {
    phase_ = Phase::Status;
  }
  // Data-out always takes all the host sends; the residue is what the
  // command did not use.
  const std::size_t used = cbw_.dataIn ? std::min<std::size_t>(transferred, cbw_.dataLength)
                                       : std::min<std::size_t>(good ? outcome.length : 0, cbw_.dataLength);
  // The residue is the CBW length minus what was used: a 512-byte read that returned 36 reports
  // 476, and a failed 4096-byte data-out reports 4096.
  csw_ = MakeCsw(cbw_.tag, static_cast<std::uint32_t>(cbw_.dataLength - used), status);
}

}  // namespace viduza::platform::sim::usb
