// The downloads into the controller (configuration table, ROM code, the
// identification code) and the reload of a stored bad-block map, against a
// recording device handle; and the bad-block map itself.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "device/pass_through_request.h"
#include "device/recording_device_handle.h"
#include "production/bad_block_map.h"
#include "production/downloads.h"
#include "production/old_bad_block_table.h"
#include "production/port_fixture.h"
#include "production/port_status.h"
#include "production/recording_port_view.h"

namespace viduza::production {
namespace {

using device::testing::RecordingDeviceHandle;
using testing::PortFixture;
using testing::RecordingPortView;
using V = ConfigTableVariant;

// Tests the downloads into the controller and the reload of a stored bad-block map through a
// RecordingDeviceHandle, which records each pass-through call and answers with failing sense once
// Fail has set it. DownloadTest wires one PortContext from a PortFixture, a settings image whose
// code areas can be told apart, a RecordingPortView, a message catalogue and the fake handle. Each
// test calls SendConfigTable, SendRomCode, SendFirstRomCode or LoadOldBadBlockTable, then checks
// the CDB, the data sent, the return code and what the view recorded. Failed downloads return
// 0x8221 and show the red download error. The cutting of the status text and the bit layout of
// BadBlockMap are tested on their own.
class NoSystemText final : public platform::ISystemText {
 public:
  std::uint32_t UserDefaultLcid() const override { return 1033; }
  std::string SystemErrorText(std::uint32_t) const override { return {}; }
};

// What the view records for a failed download: red colour, the error text and position 0.
const std::vector<std::string> kDownloadFailure{"colour red", "text Error while downloading rom code", "position 0"};

// A unit attention sense: the command failed with 0x062800.
std::vector<std::uint8_t> FailingSense() {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = 0x06;
  sense[12] = 0x28;
  return sense;
}

class DownloadTest : public ::testing::Test {
 protected:
  // The body runs after all members exist, so the fake handle goes into the record here.
  DownloadTest() {
    port.record.hDevice = fake;
    // Code types whose code areas can be told apart.
    for (std::size_t i = 0; i < settings::TSettingsImage::kCodeTypeCount; ++i) {
      auto code = image->CodeTypeRecord(i).value();
      code.SetCodeLength(8);
      code.SetCodeCount(2);
      for (std::size_t b = 0; b < settings::kCodeAreaSize; ++b) {
        // Byte b of code type i holds i x 16 + b % 7, so the data of different types differ.
        code.Code()[b] = static_cast<std::uint8_t>(i * 16 + b % 7);
      }
    }
    port.flash.SetCodeType(3);
    port.flash.SetScanCode(5);
  }

  std::vector<std::uint8_t> CodeArea(std::size_t index, std::size_t sectors) const {
    const auto code = image->CodeTypeRecord(index).value().Code();
    // The first sectors x 512 bytes of the code area, which is what one download should carry.
    return {code.begin(), code.begin() + static_cast<std::ptrdiff_t>(sectors * 512)};
  }

  // From now on the fake answers with the failing sense.
  void Fail() { fake->sense = FailingSense(); }

  PortFixture port;
  std::unique_ptr<settings::TSettingsImage> image = std::make_unique<settings::TSettingsImage>();
  device::TPortDevice device;
  RecordingPortView view;
  NoSystemText systemText;
  app::MessageCatalogue messages{1033, systemText};
  std::shared_ptr<RecordingDeviceHandle> fake = std::make_shared<RecordingDeviceHandle>();
  // Declared last because it holds references to the members above, which must already be
  // constructed.
  PortContext context{port.record, device, *image, view, messages, port.inputs};
};

TEST_F(DownloadTest, ConfigTableGoesInOneSectorOfArea1) {
  for (std::uint8_t parameter10 : std::vector<std::uint8_t>{0, 1}) {
    fake->calls.clear();
    EXPECT_EQ(SendConfigTable(context, V::Scan, false, parameter10), 0U);
    ASSERT_EQ(fake->calls.size(), 1U);
    const auto& call = fake->calls[0];
    // 0xD5 with one sector in byte 5, 0x10 in byte 7 and the caller's parameter in byte 10.
    const device::Cdb expected{0xD5, 0, 0, 0, 0, 1, 0, 0x10, 0, 0, parameter10};
    EXPECT_EQ(call.fields.cdb, expected);
    EXPECT_EQ(call.fields.direction, device::DataDirection::Out);
    EXPECT_EQ(call.fields.dataLength, 512U);
    EXPECT_EQ(call.fields.timeoutSeconds, 10U);
    // The whole record table is sent, exactly as the build left it.
    EXPECT_EQ(call.dataOut, std::vector<std::uint8_t>(port.record.configTable.begin(), port.record.configTable.end()));
    EXPECT_EQ(call.dataOut[config_table::kZoneOrder + 1], 0xFF);  // the scan table was built
  }
  EXPECT_EQ(SendConfigTable(context, V::Final, true, 1), 0U);
  // The final table's second zone order entry is 2, so the table sent was rebuilt for this
  // variant.
  EXPECT_EQ(fake->calls.back().dataOut[config_table::kZoneOrder + 1], 2);
  EXPECT_TRUE(view.events.empty());
}

TEST_F(DownloadTest, FailedTableDownloadShowsTheError) {
  Fail();
  EXPECT_EQ(SendConfigTable(context, V::Copy, false, 0), 0x8221U);
  EXPECT_EQ(std::string(port.record.statusText.data()), "Error while downloading rom code");
  EXPECT_EQ(view.events, kDownloadFailure);

  port.record.hDevice.reset();  // no handle: nothing is sent, the same failure
  view.events.clear();
  fake->calls.clear();
  EXPECT_EQ(SendConfigTable(context, V::Copy, false, 0), 0x8221U);
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(view.events, kDownloadFailure);
}

TEST_F(DownloadTest, RomCodeChoiceSlotAndLength) {
  struct Case {
    const char* name;
    bool scanCode, testMode, nor;
    std::size_t codeType;
    std::uint8_t slot;
    std::size_t sectors;
  };
  // Scan code always uses code type 5 in slot 0, even in test mode. Otherwise slot 1 gets
  // production type 3, or type 14 in test mode. NOR code is 8 sectors and NAND code 6.
  const Case cases[] = {
      {"scan code", true, false, false, 5, 0, 6},
      {"scan code in test mode", true, true, false, 5, 0, 6},
      {"production code", false, false, false, 3, 1, 6},
      {"test level code", false, true, false, 14, 1, 6},
      {"production code, NOR", false, false, true, 3, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->calls.clear();
    port.flash.SetFlashType(c.nor ? config_table::kNorFlash : 0);
    // Rebuilds the scan table for this case's flash kind, whose RomCodeSectors gives the length
    // expected below.
    BuildConfigTable(port.record, V::Scan, false, port.inputs);
    EXPECT_EQ(SendRomCode(context, c.scanCode, c.testMode), 0U);
    ASSERT_EQ(fake->calls.size(), 1U);
    const auto& call = fake->calls[0];
    EXPECT_EQ(call.fields.cdb[0], 0xD7);
    EXPECT_EQ(call.fields.cdb[1], c.slot);
    EXPECT_EQ(call.fields.dataLength, c.sectors * 512);
    EXPECT_EQ(call.dataOut, CodeArea(c.codeType, c.sectors));
    const auto record = image->CodeTypeRecord(c.codeType).value().Bytes();
    // The whole code type record is also copied into the port's romCode.
    EXPECT_TRUE(std::equal(record.begin(), record.end(), port.record.romCode.begin()));
  }
  EXPECT_TRUE(view.events.empty());
}

TEST_F(DownloadTest, RomCodeFailures) {
  port.flash.SetCodeType(0xFF);  // none chosen: outside the code store
  EXPECT_EQ(SendRomCode(context, false, false), 0x8221U);
  // Nothing is sent for a code type outside the store, yet the same failure is shown.
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(view.events, kDownloadFailure);

  port.flash.SetCodeType(3);
  view.events.clear();
  Fail();
  EXPECT_EQ(SendRomCode(context, false, false), 0x8221U);
  // The device failure comes after one command was sent.
  EXPECT_EQ(fake->calls.size(), 1U);
  EXPECT_EQ(view.events, kDownloadFailure);
}

TEST_F(DownloadTest, FirstRomCodeIsTheScanTableThenTheIdentificationCode) {
  for (bool nor : {false, true}) {
    SCOPED_TRACE(nor ? "NOR" : "NAND");
    fake->calls.clear();
    port.flash.SetFlashType(nor ? config_table::kNorFlash : 0);
    EXPECT_EQ(SendFirstRomCode(context), 0U);
    ASSERT_EQ(fake->calls.size(), 2U);
    // The scan table goes first with parameter 0, then code type 0 in slot 0.
    EXPECT_EQ(fake->calls[0].fields.cdb[0], 0xD5);
    EXPECT_EQ(fake->calls[0].fields.cdb[10], 0);
    EXPECT_EQ(fake->calls[0].dataOut[config_table::kZoneOrder + 1], 0xFF);
    EXPECT_EQ(fake->calls[1].fields.cdb[0], 0xD7);
    EXPECT_EQ(fake->calls[1].fields.cdb[1], 0);
    EXPECT_EQ(fake->calls[1].dataOut, CodeArea(0, nor ? 8 : 6));
  }
  // A failed table download stops before the code.
  fake->calls.clear();
  Fail();
  EXPECT_EQ(SendFirstRomCode(context), 0x8221U);
  // Only the table command was sent.
  EXPECT_EQ(fake->calls.size(), 1U);
  EXPECT_EQ(view.events, kDownloadFailure);
}

TEST(PortStatus, StatusTextIsCutWithoutSplittingACharacter) {
  PortFixture f;
  // 126 bytes plus a 3-byte UTF-8 character make 129, more than the 128-byte buffer holds before
  // its final NUL, so the whole character is dropped instead of being cut.
  SetStatusText(f.record, std::string(126, 'a') + "\xE4\xB8\x8B");  // 126 + one 3-byte character
  EXPECT_EQ(std::string(f.record.statusText.data()), std::string(126, 'a'));
  SetStatusText(f.record, "short");
  EXPECT_EQ(std::string(f.record.statusText.data()), "short");
  // Byte 6 lies beyond "short" and its terminator; it is zero although the earlier text filled it,
  // so the rest of the buffer is cleared.
  EXPECT_EQ(f.record.statusText[6], '\0');
  EXPECT_EQ(f.record.statusText[127], '\0');
}

// LoadOldBadBlockTable over a disk of 8,192 blocks whose stored map marks
// every block bad: only the previous system area comes back as good.
class OldTableTest : public DownloadTest {
 protected:
  // 8,192 blocks give a 1,024-byte bitmap, one bit per block.
  static constexpr std::uint32_t kTotal = 8192;

  OldTableTest() {
    port.record.totalBlocks = kTotal;
    port.flash.SetCodeType(2);  // CodeCount 2, CodeLength 8
    // Every bit of the 1,024-byte reply is set, so the stored map marks every block bad.
    fake->reply.assign(1024, 0xFF);
    // The table the controller holds from the previous production.
    device.DeviceInfoReply[114 + 2] = 0x01;  // SysInfoPage 256
    device.DeviceInfoReply[118 + 1] = 0x40;  // SysInfoBlock 64
    device.DeviceInfoReply[123] = 20;        // MapSectorOffset
    port.flash.SetSysInfoBlock(7);           // what the flash type record says: not used
  }

  BadBlockMap map = BadBlockMap::Create(kTotal).value();
};

TEST_F(OldTableTest, ReadsTheStoredMapAndFreesThePreviousSystemArea) {
  struct Case {
    const char* name;
    std::uint8_t flashSpp;
    bool doubleChannel, nor;
    std::uint16_t pagesPerBlock;
    std::uint32_t systemBlocks;
    std::uint32_t address;
  };
  // Pages: info page + code copies + map sectors (E = 4 for 8,192 blocks).
  const Case cases[] = {
      {"4-sector pages: 5 + 1 pages in one block", 4, false, false, 64, 1, 256 * 4 + 21},
      {"4 pages per block: 6 pages in two blocks", 4, false, false, 4, 2, 256 * 4 + 21},
      {"2-sector NAND pages: copies without 2 sectors, 7 + 2 pages", 2, false, false, 5, 2, 256 * 2 + 21},
      {"2-sector NOR pages: whole copies, 9 + 2 pages", 2, false, true, 5, 3, 256 * 2 + 21},
      {"double channel drives 8-sector pages: 3 + 1 pages", 4, true, false, 4, 1, 256 * 8 + 21},
  };
  // For 2-sector NOR pages: one info page, two whole 8-sector copies of 4 pages each, and 4 map
  // sectors in 2 pages make 11 pages, which fill 3 blocks at 5 pages per block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->calls.clear();
    map.ClearAll();
    port.flash.SetSectorPerPage(c.flashSpp);
    port.flash.SetPagePerBlock(c.pagesPerBlock);
    port.flash.SetFlashType(c.nor ? config_table::kNorFlash : 0);
    port.record.doubleChannel = c.doubleChannel ? 1 : 0;
    // The map address is SysInfoPage 256 times the driven sectors per page plus 21, one past
    // MapSectorOffset 20: 1,045 for 4-sector pages.
    EXPECT_EQ(LoadOldBadBlockTable(context, map), device::kCommandOk);

    ASSERT_EQ(fake->calls.size(), 1U);
    const auto& fields = fake->calls[0].fields;
    const device::Cdb expected{0xD4,
                               static_cast<std::uint8_t>(c.address >> 24),
                               static_cast<std::uint8_t>(c.address >> 16),
                               static_cast<std::uint8_t>(c.address >> 8),
                               static_cast<std::uint8_t>(c.address),
                               2,  // 1,024 bitmap bytes
                               0};
    EXPECT_EQ(fields.cdb, expected);
    EXPECT_EQ(fields.dataLength, 1024U);
    EXPECT_EQ(fields.timeoutSeconds, 5U);

    // Only the blocks of the previous system area, starting at SysInfoBlock 64, become good.
    EXPECT_EQ(map.CountBad(), kTotal - c.systemBlocks);
    for (std::uint32_t block = 64; block < 64 + c.systemBlocks; ++block) EXPECT_FALSE(map.Test(block)) << block;
    // The blocks on either side of that area stay bad.
    EXPECT_TRUE(map.Test(63));
    EXPECT_TRUE(map.Test(64 + c.systemBlocks));
  }
  // On the way, the production code record, type 2, is copied into romCode.
  const auto production = image->CodeTypeRecord(2).value().Bytes();
  EXPECT_TRUE(std::equal(production.begin(), production.end(), port.record.romCode.begin()));
  EXPECT_TRUE(view.events.empty());
}

TEST_F(OldTableTest, SystemAreaAtTheEndOfTheDiskStaysMarked) {
  device.DeviceInfoReply[118] = 0x1F;  // SysInfoBlock 8,191: 8,191 + 1 is not below 8,192
  device.DeviceInfoReply[119] = 0xFF;
  EXPECT_EQ(LoadOldBadBlockTable(context, map), device::kCommandOk);
  // No block is freed, so all 8,192 stay bad.
  EXPECT_EQ(map.CountBad(), kTotal);
}

TEST_F(OldTableTest, FailuresLeaveTheMapAndTheBar) {
  Fail();
  // The sense comes back packed as key, ASC and ASCQ.
  EXPECT_EQ(LoadOldBadBlockTable(context, map), 0x062800U);
  // The fresh map stays empty and nothing is shown.
  EXPECT_EQ(map.CountBad(), 0U);
  EXPECT_TRUE(view.events.empty());

  fake->sense.clear();
  fake->calls.clear();
  port.flash.SetSectorPerPage(0);  // no geometry to find the map by
  EXPECT_EQ(LoadOldBadBlockTable(context, map), device::kCommandNotSent);
  port.flash.SetSectorPerPage(4);
  // A code type outside the store also stops the read before any command is sent.
  port.flash.SetCodeType(0xFF);
  EXPECT_EQ(LoadOldBadBlockTable(context, map), device::kCommandNotSent);
  port.flash.SetCodeType(2);
  port.record.totalBlocks = 256 * 4096 + 8;  // a map longer than one read carries
  EXPECT_EQ(LoadOldBadBlockTable(context, map), device::kCommandNotSent);
  // None of the three cases sent a command or touched the map.
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(map.CountBad(), 0U);
}

TEST(BadBlockMapTest, BitsBytesAndBounds) {
  auto map = BadBlockMap::Create(37).value();
  EXPECT_EQ(map.Bytes().size(), 8U);        // two whole words
  EXPECT_EQ(map.StoredBytes().size(), 4U);  // 37 / 8
  map.Set(0);
  map.Set(9);
  map.Set(31);
  map.Set(36);
  map.Set(37);  // outside: ignored
  // Block n is bit n % 8 of byte n / 8: block 9 is bit 1 of byte 1, and block 36 is bit 4 of byte
  // 4.
  EXPECT_EQ(map.Bytes()[0], 0x01);
  EXPECT_EQ(map.Bytes()[1], 0x02);
  EXPECT_EQ(map.Bytes()[3], 0x80);
  EXPECT_EQ(map.Bytes()[4], 0x10);
  EXPECT_EQ(map.Bytes()[5], 0x00);
  EXPECT_TRUE(map.Test(36));
  EXPECT_TRUE(map.Test(37));  // no such block: never usable
  EXPECT_FALSE(map.Test(35));
  EXPECT_EQ(map.CountBad(), 4U);
  map.Bytes()[4] = 0xFF;  // bits past block 36 do not count
  // Bits 32..36 of byte 4 are blocks and add 5 to the 3 earlier blocks 0, 9 and 31, giving 8.
  EXPECT_EQ(map.CountBad(), 8U);
  map.Clear(9);
  EXPECT_FALSE(map.Test(9));
  map.ClearAll();
  EXPECT_EQ(map.CountBad(), 0U);

  // A map of zero blocks is valid and empty.
  const auto empty = BadBlockMap::Create(0).value();
  EXPECT_EQ(empty.StoredBytes().size(), 0U);
  EXPECT_EQ(empty.CountBad(), 0U);
}

}  // namespace
}  // namespace viduza::production
