// The mass-storage face of a simulated disk, driven as a host's storage
// driver drives it: descriptors, the bulk-only transport's wrappers, halts
// and reset recovery, sense, and a medium change reported once.

#include "platform/sim/usb/usb_mass_storage.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_disk_model.h"
#include "platform/sim/usb/usb_descriptors.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::platform::sim::usb {
namespace {

using test::MemoryUnit;
using test::MemoryUsbDisk;
using test::TestIdentity;

// The outcome of one command. Status starts as PhaseError, so a command whose CSW never arrives
// cannot pass as Passed.
struct Result {
  bool dataStalled = false;
  std::vector<std::uint8_t> data;
  CswStatus status = CswStatus::PhaseError;
  std::uint32_t residue = 0;
  std::uint32_t tag = 0;
};

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The standard CLEAR_FEATURE(ENDPOINT_HALT) request, addressed to the bulk-in endpoint.
const UsbSetup kClearInHalt{0x02, 1, 0, kBulkInEndpoint, 0};

// One command through the transport as the host does it: CBW, data, and
// the CSW (clearing the halt of a stalled data phase first).
Result Command(UsbMassStorage& device, std::uint8_t lun, std::vector<std::uint8_t> cdb, bool dataIn,
               std::uint32_t length, const std::vector<std::uint8_t>& out = {}) {
  // The static tag grows with every call, so each CBW carries a new tag that the CSW must echo
  // back.
  static std::uint32_t tag = 100;
  CommandBlockWrapper cbw;
  cbw.tag = ++tag;
  cbw.dataLength = length;
  cbw.dataIn = dataIn;
  cbw.lun = lun;
  cbw.cbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), cbw.cb.begin());
  Result r;
  const auto wrapper = MakeCbw(cbw);
  EXPECT_FALSE(device.BulkOut(wrapper).stalled) << device.LastProblem();
  // A stalled data-in phase is cleared before the CSW is read, which is the order a bulk-only host
  // follows.
  if (length != 0 && dataIn) {
    UsbTransfer t = device.BulkIn(length);
    if (t.stalled) {
      r.dataStalled = true;
      EXPECT_FALSE(device.Control(kClearInHalt).stalled);
    }
    r.data = t.data;
  } else if (length != 0) {
    // The data in two pieces, as a host may split it.
    const std::size_t half = out.size() / 2;
    EXPECT_EQ(device.BulkOut(std::span(out).first(half)).accepted, half);
    EXPECT_EQ(device.BulkOut(std::span(out).subspan(half)).accepted, out.size() - half);
  }
  const UsbTransfer csw = device.BulkIn(kCswLength);
  EXPECT_FALSE(csw.stalled) << device.LastProblem();
  if (csw.data.size() != kCswLength) {
    ADD_FAILURE() << "no CSW";
    return r;
  }
  // The CSW holds its signature at byte 0, the tag at 4, the residue at 8 and the status byte at
  // 12.
  EXPECT_EQ(Le32(csw.data, 0), kCswSignature);
  r.tag = Le32(csw.data, 4);
  EXPECT_EQ(r.tag, cbw.tag);
  r.residue = Le32(csw.data, 8);
  r.status = static_cast<CswStatus>(csw.data[12]);
  return r;
}

// Builds a READ(10) CDB: opcode 0x28, a big-endian LBA in bytes 2–5 and a big-endian count in 7–8.
// For example, Read10(100, 2) puts 100 in byte 5 and 2 in byte 8.
std::vector<std::uint8_t> Read10(std::uint32_t lba, std::uint16_t count) {
  return {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
}

ScsiSense RequestSense(UsbMassStorage& device, std::uint8_t lun) {
  // REQUEST SENSE (opcode 0x03) asks for an 18-byte reply.
  const Result r = Command(device, lun, {0x03, 0, 0, 0, 18, 0}, true, 18);
  EXPECT_EQ(r.status, CswStatus::Passed);
  // Fixed-format sense has response code 0x70 and an additional length of 10 at byte 7. The sense
  // key is at 2, the ASC at 12 and the ASCQ at 13.
  if (r.data.size() != 18 || r.data[0] != 0x70 || r.data[7] != 10) {
    ADD_FAILURE() << "not fixed-format sense";
    return {};
  }
  return ScsiSense{r.data[2], r.data[12], r.data[13]};
}

bool Same(ScsiSense a, ScsiSense b) { return a.key == b.key && a.asc == b.asc && a.ascq == b.ascq; }

class MassStorageTest : public ::testing::Test {
 protected:
  // The disk has two units: a 4096-sector FAT unit (LUN 0) and the CD-ROM unit without a medium
  // (LUN 1). The device is plugged and given configuration 1 (SET_CONFIGURATION) before any test
  // runs.
  MassStorageTest()
      : disk_(TestIdentity("SN0042"), {test::FatUnit(4096), MemoryUnit{5, true, false, {}}}), device_(disk_) {
    device_.Plug();
    EXPECT_FALSE(device_.Control({0x00, 9, 1, 0, 0}).stalled);
  }
  MemoryUsbDisk disk_;
  UsbMassStorage device_;
};

TEST_F(MassStorageTest, DescribesItselfWithTheDisksIdentity) {
  // GET_DESCRIPTOR for the device descriptor. The vendor ID is at bytes 8–9, the product ID at
  // 10–11, the release at 12–13 and the serial string index at 16.
  const UsbTransfer device = device_.Control({0x80, 6, 0x0100, 0, 64});
  ASSERT_EQ(device.data.size(), 18U);
  EXPECT_EQ(device.data[8] | device.data[9] << 8, 0x1234);
  EXPECT_EQ(device.data[10] | device.data[11] << 8, 0x5678);
  EXPECT_EQ(device.data[12] | device.data[13] << 8, 0x0200);  // the revision "2.00"
  EXPECT_EQ(device.data[16], 3);                              // a serial number string

  const UsbTransfer config = device_.Control({0x80, 6, 0x0200, 0, 255});
  // The 32 bytes are a 9-byte configuration descriptor, a 9-byte interface descriptor and two
  // 7-byte endpoint descriptors. The interface starts at offset 9, the endpoints at 18 and 25.
  ASSERT_EQ(config.data.size(), 32U);
  EXPECT_EQ(config.data[9 + 5], 0x08);  // mass storage
  EXPECT_EQ(config.data[9 + 6], 0x06);  // SCSI
  EXPECT_EQ(config.data[9 + 7], 0x50);  // bulk-only
  EXPECT_EQ(config.data[18 + 2], kBulkInEndpoint);
  EXPECT_EQ(config.data[25 + 2], kBulkOutEndpoint);
  EXPECT_EQ(device_.Control({0x80, 6, 0x0200, 0, 9}).data.size(), 9U);  // the host's first, short read

  // String descriptor 3 in language 0x0409 is UTF-16LE after a 2-byte header. Taking every low
  // byte rebuilds the ASCII serial.
  const UsbTransfer serial = device_.Control({0x80, 6, 0x0303, 0x0409, 255});
  ASSERT_EQ(serial.data.size(), 2U + 2 * 6);
  std::string text;
  for (std::size_t i = 2; i < serial.data.size(); i += 2) text.push_back(static_cast<char>(serial.data[i]));
  EXPECT_EQ(text, "SN0042");
  // There is no string 4, so the request stalls.
  EXPECT_TRUE(device_.Control({0x80, 6, 0x0304, 0x0409, 255}).stalled);
  // The class request Get Max LUN returns the highest LUN, which is 1 for two units.
  EXPECT_EQ(device_.Control({0xA1, 0xFE, 0, 0, 1}).data, std::vector<std::uint8_t>{1});  // two units
}

TEST_F(MassStorageTest, CarriesDataBothWaysWithItsStatus) {
  // INQUIRY returns 36 bytes of the 96 asked for, so the residue is 60.
  const Result inquiry = Command(device_, 0, {0x12, 0, 0, 0, 96, 0}, true, 96);
  EXPECT_EQ(inquiry.status, CswStatus::Passed);
  ASSERT_EQ(inquiry.data.size(), 36U);  // a short packet ends the data phase
  EXPECT_EQ(inquiry.residue, 96U - 36U);

  std::vector<std::uint8_t> sectors(2 * 512);
  for (std::size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::uint8_t> write = Read10(100, 2);
  // Opcode 0x2A makes the same CDB layout a WRITE(10).
  write[0] = 0x2A;
  EXPECT_EQ(Command(device_, 0, write, false, 1024, sectors).status, CswStatus::Passed);
  const Result read = Command(device_, 0, Read10(100, 2), true, 1024);
  EXPECT_EQ(read.status, CswStatus::Passed);
  EXPECT_EQ(read.residue, 0U);
  EXPECT_EQ(read.data, sectors);

  const Result capacity = Command(device_, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8);
  // READ CAPACITY(10) gives the last LBA, 4095 (0x0FFF), and the block length, 512 (0x200), both
  // big-endian.
  EXPECT_EQ(capacity.data, (std::vector<std::uint8_t>{0, 0, 0x0F, 0xFF, 0, 0, 2, 0}));
}

TEST_F(MassStorageTest, AFailedCommandStallsItsDataAndLeavesFixedSense) {
  // Two sectors from LBA 4095 run past the last LBA. The data phase stalls, nothing moves and the
  // residue is the full 1024.
  const Result beyond = Command(device_, 0, Read10(4095, 2), true, 1024);
  EXPECT_TRUE(beyond.dataStalled);
  EXPECT_EQ(beyond.status, CswStatus::Failed);
  EXPECT_EQ(beyond.residue, 1024U);
  EXPECT_TRUE(Same(RequestSense(device_, 0), kSenseLbaOutOfRange));
  // Reading the sense clears it, so a second REQUEST SENSE reports no error.
  EXPECT_TRUE(Same(RequestSense(device_, 0), kSenseGood));  // reported once

  // The CD-ROM unit holds no medium; its TOC needs one.
  EXPECT_EQ(Command(device_, 1, {0x00, 0, 0, 0, 0, 0}, false, 0).status, CswStatus::Failed);
  EXPECT_TRUE(Same(RequestSense(device_, 1), kSenseMediumNotPresent));
  // READ TOC (0x43) fails the same way on the empty CD unit.
  const Result toc = Command(device_, 1, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, true, 12);
  EXPECT_EQ(toc.status, CswStatus::Failed);
  EXPECT_TRUE(Same(RequestSense(device_, 1), kSenseMediumNotPresent));
  // A disk unit has no TOC at all.
  EXPECT_EQ(Command(device_, 0, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, true, 12).status, CswStatus::Failed);
  EXPECT_TRUE(Same(RequestSense(device_, 0), kSenseInvalidOpcode));
}

TEST_F(MassStorageTest, AMediumChangeIsReportedOnceAsUnitAttention) {
  disk_.ReplaceMedium(0, test::FatMedium(2048));
  // INQUIRY neither reports nor clears it.
  EXPECT_EQ(Command(device_, 0, {0x12, 0, 0, 0, 36, 0}, true, 36).status, CswStatus::Passed);
  // INQUIRY just passed, so this first TEST UNIT READY after the change is what reports the unit
  // attention. Once the sense has been read, the unit is ready again.
  EXPECT_EQ(Command(device_, 0, {0x00, 0, 0, 0, 0, 0}, false, 0).status, CswStatus::Failed);
  EXPECT_TRUE(Same(RequestSense(device_, 0), kSenseMediumChanged));
  EXPECT_EQ(Command(device_, 0, {0x00, 0, 0, 0, 0, 0}, false, 0).status, CswStatus::Passed);
  const Result capacity = Command(device_, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8);
  // The replaced medium has 2048 sectors, so its last LBA is 2047.
  EXPECT_EQ(capacity.data[2] << 8 | capacity.data[3], 2047);
  // The other unit did not change.
  EXPECT_TRUE(Same(RequestSense(device_, 1), kSenseGood));
}

TEST_F(MassStorageTest, VendorCommandsReachTheDiskOnTheirUnit) {
  // Opcode 0xD3 in a 12-byte CDB is passed to the disk, which records the LUN and the CDB bytes.
  const Result r = Command(device_, 1, {0xD3, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 512);
  EXPECT_EQ(r.status, CswStatus::Passed);
  EXPECT_EQ(r.data.size(), 512U);
  EXPECT_EQ(disk_.LastVendorLun(), 1);
  EXPECT_EQ(disk_.LastVendorCdb()[1], 0x11);
  EXPECT_EQ(disk_.LastVendorCdb()[2], 0x22);
}

TEST_F(MassStorageTest, AnInvalidCbwHaltsBothPipesUntilResetRecovery) {
  // An all-zero CBW lacks the signature, so it is invalid.
  std::vector<std::uint8_t> bad(kCbwLength, 0);
  EXPECT_TRUE(device_.BulkOut(bad).stalled);
  EXPECT_TRUE(device_.Halted(kBulkInEndpoint));
  EXPECT_TRUE(device_.Halted(kBulkOutEndpoint));
  // Clearing the halts alone does not end it.
  EXPECT_FALSE(device_.Control({0x02, 1, 0, kBulkOutEndpoint, 0}).stalled);
  EXPECT_TRUE(device_.Halted(kBulkOutEndpoint));
  // Reset recovery: the class reset, then both halts cleared.
  EXPECT_FALSE(device_.Control({0x21, 0xFF, 0, 0, 0}).stalled);
  EXPECT_FALSE(device_.Control(kClearInHalt).stalled);
  EXPECT_FALSE(device_.Control({0x02, 1, 0, kBulkOutEndpoint, 0}).stalled);
  // GET_STATUS on the bulk-out endpoint returns two zero bytes, meaning it is no longer halted.
  EXPECT_EQ(device_.Control({0x82, 0, 0, kBulkOutEndpoint, 2}).data, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(Command(device_, 0, {0x00, 0, 0, 0, 0, 0}, false, 0).status, CswStatus::Passed);
}

TEST_F(MassStorageTest, RefusesTransfersOutOfPhase) {
  // A CSW-sized read before any CBW is out of phase and halts the bulk-in pipe.
  EXPECT_TRUE(device_.BulkIn(13).stalled);  // no CBW yet
  EXPECT_TRUE(device_.Halted(kBulkInEndpoint));
  EXPECT_FALSE(device_.Control(kClearInHalt).stalled);
  const std::vector<std::uint8_t> sector(512);
  CommandBlockWrapper cbw;
  cbw.dataLength = 512;
  cbw.dataIn = true;
  cbw.cbLength = 10;
  const auto read = Read10(0, 1);
  std::copy(read.begin(), read.end(), cbw.cb.begin());
  EXPECT_FALSE(device_.BulkOut(MakeCbw(cbw)).stalled);
  // The pending READ(10) expects data in, so bulk-out data is refused.
  EXPECT_TRUE(device_.BulkOut(sector).stalled);  // the device has data to send
  // A CBW for a unit the disk does not present is not a meaningful one.
  device_.BusReset();
  cbw.lun = 2;
  // LUN 2 lies past the disk's two units, so the CBW is refused.
  EXPECT_TRUE(device_.BulkOut(MakeCbw(cbw)).stalled);
}

// A disk straight from the factory comes up with the controller's own
// identity and no medium.
TEST(MassStorageNewDiskTest, ANewDiskShowsTheDefaultIdentityAndNoMedium) {
  SimDisk disk(*FindSimDiskModel("nand16-128m"));
  UsbMassStorage device(disk);
  device.Plug();
  const UsbTransfer descriptor = device.Control({0x80, 6, 0x0100, 0, 18});
  ASSERT_EQ(descriptor.data.size(), 18U);
  // A new disk reports the controller's default vendor ID (0x3150) and product ID (0x2000).
  EXPECT_EQ(descriptor.data[8] | descriptor.data[9] << 8, 0x3150);
  EXPECT_EQ(descriptor.data[10] | descriptor.data[11] << 8, 0x2000);
  EXPECT_EQ(descriptor.data[16], 0);  // no serial number
  EXPECT_EQ(Command(device, 0, {0x00, 0, 0, 0, 0, 0}, false, 0).status, CswStatus::Failed);
  EXPECT_TRUE(Same(RequestSense(device, 0), kSenseMediumNotPresent));
  const Result inquiry = Command(device, 0, {0x12, 0, 0, 0, 36, 0}, true, 36);
  // Bytes 8–15 of INQUIRY data are the vendor identification, padded with spaces.
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "KDC     ");
  device.Unplug();
  // Unplugging the device powers the disk off.
  EXPECT_FALSE(disk.IsPowered());
}

}  // namespace
}  // namespace viduza::platform::sim::usb
