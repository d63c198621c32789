// The tool's vendor command operations against the simulated disk, in every
// model of the catalogue, and the refusals of malformed or out-of-order
// commands.

#include <gtest/gtest.h>

#include <functional>

#include <numeric>

#include "sim_disk/hand_format.h"

namespace viduza::sim_test {
namespace {

// A command's result packs sense key, ASC and ASCQ into one value, one byte each. The injected
// ScsiSense{0x04, 0x44, 0x00} in the timeout test comes back as 0x044400. These names give the
// packed values the tests expect for each kind of refusal.
constexpr std::uint32_t kSequence = 0x052C00;
constexpr std::uint32_t kInvalidField = 0x052400;
constexpr std::uint32_t kInvalidParameters = 0x052600;
constexpr std::uint32_t kOutOfRange = 0x052100;
constexpr std::uint32_t kUnrecovered = 0x031100;

// Parameterised by model name, so every catalogue model runs the whole end-to-end test.
class SimConformance : public ::testing::TestWithParam<std::string> {};

// The whole command set on one model: identification reads, a hand-made
// low-level format, logical data, physical access with and without ECC,
// the ECC test's raw exchange, the block test, zone switch, boot loader and
// controller memory.
TEST_P(SimConformance, VendorCommandSetEndToEnd) {
  // The parameter comes from ModelNames, which takes its names from the catalogue itself, and the
  // lookup result is dereferenced without a check.
  const SimDiskModel model = *FindSimDiskModel(GetParam());
  SimDisk disk(model);
  disk.PowerOn();
  ToolSide tool(disk);

  ASSERT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0u);
  // A fresh disk has no table from an earlier job, and the controller revision must match the
  // catalogue entry.
  EXPECT_FALSE(tool.dev.HasPreviousTable());
  EXPECT_EQ(tool.dev.ControllerRevision(), model.controllerRevision);

  // Read ID in the part's own protocol.
  tool.Prepare();
  const auto mode = static_cast<std::uint8_t>(model.kind);
  // When the kind's numeric value is 2, the model's own selector bytes are sent; every other kind
  // sends 0 and 1.
  const std::uint8_t s5 = mode == 2 ? model.norSelector5 : 0;
  const std::uint8_t s6 = mode == 2 ? model.norSelector6 : 1;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  EXPECT_EQ(device::ReadFlashId(tool.dev, tool.handle, 0, 0x90, 8, mode, s5, s6, a, b), 0u);
  // For these parts the first read returns only the ID's top byte, and a second identical read is
  // needed for the whole ID.
  if (model.idNeedsSecondRead) {
    EXPECT_EQ(a, model.FlashId() & 0xFF000000u);
    EXPECT_EQ(device::ReadFlashId(tool.dev, tool.handle, 0, 0x90, 8, mode, s5, s6, a, b), 0u);
  }
  EXPECT_EQ(a, model.FlashId());
  // The second result is filled only for dual-wired models, with the same ID as the first channel.
  EXPECT_EQ(b, model.wiring == ChannelWiring::Dual ? model.FlashId() : 0u);
  // (mode + 1) % 3 picks a protocol that is not the part's own, for example 0 becomes 1 and 2
  // becomes 0; the part must answer with zero.
  EXPECT_EQ(device::ReadFlashId(tool.dev, tool.handle, 0, 0x90, 8, static_cast<std::uint8_t>((mode + 1) % 3), 0, 1,
                                a, b),
            0u);
  EXPECT_EQ(a, 0u);

  // HandFormat ends by mounting the area it wrote, so logical sector commands work from here on.
  const FormatResult f = HandFormat(tool);
  ASSERT_GT(f.logicalSectors, 0u);

  // Logical data at both ends of the capacity; nothing beyond it.
  std::vector<std::uint8_t> data(65536);
  // uint8_t wraps, so the data runs 7, 8, … 255, 0, 1 … and repeats every 256 bytes.
  std::iota(data.begin(), data.end(), std::uint8_t{7});
  // 65536 bytes is 128 sectors of 512, so a write at logicalSectors - 128 ends exactly on the last
  // sector. One sector later, it runs one sector past the capacity.
  const auto last = static_cast<std::uint32_t>(f.logicalSectors - 128);
  for (const std::uint32_t lba : {0u, last}) {
    ASSERT_EQ(device::WriteSectors(tool.dev, tool.handle, lba, 65536, data, 0, 5), 0u) << lba;
    std::vector<std::uint8_t> back(65536);
    ASSERT_EQ(device::ReadSectors(tool.dev, tool.handle, lba, 65536, back, 0, 5), 0u);
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(device::WriteSectors(tool.dev, tool.handle, last + 1, 65536, data, 0, 5), kOutOfRange);

  // Zone switch: the private zone on unit 0, with a media change.
  int changes = 0;
  // Changes on unit 0 add 1 and changes on any other unit add 100.
  disk.SetMediaChangeListener([&](std::uint8_t unit) { changes += unit == 0 ? 1 : 100; });
  Zones zones;
  zones.privateSectors = 66;
  // With sizes[0] left at 0, BuildTable gives zone 0 every logical sector except the 66 private
  // ones. Unit 0 therefore shows f.logicalSectors - 66 before the switch.
  ASSERT_EQ(tool.SendTable(BuildTable(model, false, f.infoPage, f.mapSectorOffset, f.logicalSectors, zones, {}), 0), 0u);
  EXPECT_EQ(disk.Units()[0].sectors, f.logicalSectors - 66) << disk.MountProblem();
  // Mapping unit 0 to zone 3 exposes the 66-sector private zone. Both the table and the switch
  // should raise media changes, hence at least two.
  ASSERT_EQ(device::MapZone(tool.dev, tool.handle, 0, 3), 0u);
  EXPECT_EQ(disk.Units()[0].sectors, 66u);
  EXPECT_GE(changes, 2);
  std::vector<std::uint8_t> header(1024, 0xA1);
  ASSERT_EQ(device::WriteSectors(tool.dev, tool.handle, 0, 1024, header, 0, 5), 0u);
  // Only unit 0 exists with a one-zone table, so a zone switch on unit 1 is refused.
  EXPECT_EQ(device::MapZone(tool.dev, tool.handle, 1, 0), 0x052500u);

  // Boot loader and controller memory.
  EXPECT_TRUE(device::CheckBootLoader(tool.dev, tool.handle));
  const std::array<std::uint8_t, 2> word{0x12, 0x34};
  EXPECT_TRUE(device::WriteControllerWord(tool.dev, tool.handle, 0x8000, word));
  std::array<std::uint8_t, 2> got{};
  EXPECT_TRUE(device::ReadControllerWord(tool.dev, tool.handle, 0x8000, got));
  EXPECT_EQ(got, word);
  // Reading this address gives zero in the first byte, unlike the word just written at 0x8000.
  EXPECT_TRUE(device::ReadControllerWord(tool.dev, tool.handle, 0xD3F7, got));
  EXPECT_EQ(got[0], 0);

  // Unplugged and plugged again: the disk comes up from its system area.
  disk.PowerOff();
  disk.PowerOn();
  EXPECT_TRUE(disk.PowerOnReport().mounted) << disk.PowerOnReport().detail;
  EXPECT_EQ(disk.PowerOnReport().capacitySectors, f.logicalSectors);

  // Physical access through the ECC on the last block of chip 0 (this
  // destroys the markers there, so it comes last). After power-on the scan
  // code must be downloaded again.
  tool.Prepare();
  const std::uint32_t spp = model.ControllerSectorsPerPage();
  // BlocksOfChip can be below blocksPerChip, so this is the last block that really exists on chip
  // 0. Its address is given in sectors.
  const std::uint32_t block = model.BlocksOfChip(0) - 1;
  const std::uint32_t address = block * model.SectorsPerBlock();
  std::vector<std::uint8_t> reference(std::size_t{spp} * 512);
  std::iota(reference.begin(), reference.end(), std::uint8_t{1});
  // One whole page (spp sectors) is written and read back through the ECC path.
  ASSERT_EQ(device::EraseBlocks(tool.dev, tool.handle, 0, block, 1), 0u);
  ASSERT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, address, static_cast<std::uint8_t>(spp), 0, 1, reference,
                                      10, 0, 0, 0),
            0u);
  std::vector<std::uint8_t> read(reference.size());
  ASSERT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, address, static_cast<std::uint8_t>(spp), read, 5), 0u);
  EXPECT_EQ(read, reference);

  // The ECC test's exchange: raw page read, the two ranges swapped, data
  // bits flipped in one byte, written raw into the erased block: the ECC
  // corrects it. Damage in two bytes is beyond it.
  std::vector<std::uint8_t> raw(std::size_t{spp} * 528);
  ASSERT_EQ(device::ReadRawSectors(tool.dev, tool.handle, 0, address, 1, static_cast<std::uint8_t>(spp), raw, 10), 0u);
  EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + 512, raw.begin()));
  if (spp >= 2) {
    // Exchanges the 16*spp bytes at (spp-1)*512 with those at spp*512, as the ECC test's exchange
    // does. With spp 4 it swaps bytes 1536..1599 with 2048..2111; a one-sector page has nothing to
    // swap.
    std::swap_ranges(raw.begin() + (spp - 1) * 512, raw.begin() + (spp - 1) * 512 + 16 * spp, raw.begin() + spp * 512);
  }
  // (1 << flips) - 1 flips one bit for 1 and all eight bits for 8. Both stay inside byte 77, which
  // the ECC must still correct.
  for (const int flips : {1, 8}) {
    std::vector<std::uint8_t> w = raw;
    w[77] = static_cast<std::uint8_t>(w[77] ^ ((1u << flips) - 1));
    ASSERT_EQ(device::EraseBlocks(tool.dev, tool.handle, 0, block, 1), 0u);
    ASSERT_EQ(device::WriteRawSectors(tool.dev, tool.handle, 0, address, 1, static_cast<std::uint8_t>(spp), w, 10), 0u);
    std::vector<std::uint8_t> sector(512);
    ASSERT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, address, 1, sector, 5), 0u) << flips;
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), reference.begin()));
  }
  {
    // Single bits flipped in two different bytes, 10 and 300, exceed the correction, so the read
    // reports an unrecovered error.
    std::vector<std::uint8_t> w = raw;
    w[10] ^= 1;
    w[300] ^= 1;
    ASSERT_EQ(device::EraseBlocks(tool.dev, tool.handle, 0, block, 1), 0u);
    ASSERT_EQ(device::WriteRawSectors(tool.dev, tool.handle, 0, address, 1, static_cast<std::uint8_t>(spp), w, 10), 0u);
    std::vector<std::uint8_t> sector(512);
    EXPECT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, address, 1, sector, 5), kUnrecovered);
  }

  // The controller's block test (all kinds but NOR).
  std::array<std::uint8_t, 3> bitmap{};
  const std::uint32_t firstParameter = 0x55AA0000u;
  const CommandResult scan = device::ScanBlocks(tool.dev, tool.handle, 16, 16, 0, 1, 1, 0, 1, 8, firstParameter,
                                                0x3150A5C3, bitmap);
  // The same scan request succeeds on every kind except NOR, which refuses it as an invalid field.
  EXPECT_EQ(scan, model.kind == FlashKind::Nor ? kInvalidField : 0u);

}

std::vector<std::string> ModelNames() {
  std::vector<std::string> names;
  for (const SimDiskModel& m : SimDiskCatalogue()) names.push_back(m.name);
  return names;
}

// gtest test names allow only letters, digits and underscores, so "nand-2g-dualdie" becomes
// "nand_2g_dualdie".
INSTANTIATE_TEST_SUITE_P(Catalogue, SimConformance, ::testing::ValuesIn(ModelNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// The identification paths of the catalogue's special parts.
TEST(SimIdentification, DualDieAnswersAtChipTwoAndShiftedChannelLinesUpInDoubleMode) {
  SimDisk dualDie(*FindSimDiskModel("nand-2g-dualdie"));
  dualDie.PowerOn();
  ToolSide t1(dualDie);
  t1.Prepare();
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  // On the dual-die part, chip index 1 answers nothing and the ID comes from chip index 2.
  device::ReadFlashId(t1.dev, t1.handle, 1, 0x90, 8, 0, 0, 1, a, b);
  EXPECT_EQ(a, 0u);
  device::ReadFlashId(t1.dev, t1.handle, 2, 0x90, 8, 0, 0, 1, a, b);
  EXPECT_EQ(a, 0xECD35195u);

  const SimDiskModel model = *FindSimDiskModel("nand-512m-dual-shifted");
  SimDisk shifted(model);
  shifted.PowerOn();
  ToolSide t2(shifted);
  // Overwriting byte 31 with 1 and byte 12 with 0 clears the double-channel flag BuildTable set.
  // In that mode chip 0 answers only on the first channel and chip 1 on both.
  platform::sim::ConfigTable single = BuildTable(model, true, 0, 0, 0, {}, {});
  single[31] = 1;
  single[12] = 0;
  ASSERT_EQ(t2.SendTable(single, 1), 0u);
  ASSERT_EQ(t2.SendCode(0, t2.scanCode), 0u);
  device::ReadFlashId(t2.dev, t2.handle, 0, 0x90, 8, 0, 0, 1, a, b);
  EXPECT_EQ(a, model.FlashId());
  EXPECT_EQ(b, 0u);
  device::ReadFlashId(t2.dev, t2.handle, 1, 0x90, 8, 0, 0, 1, a, b);
  EXPECT_EQ(a, model.FlashId());
  EXPECT_EQ(b, model.FlashId());
  // Flash data commands need the double-channel table.
  EXPECT_EQ(device::EraseBlocks(t2.dev, t2.handle, 0, 0, 1), kSequence);
  t2.Prepare();
  EXPECT_EQ(device::EraseBlocks(t2.dev, t2.handle, 0, 0, 1), 0u);
  device::ReadFlashId(t2.dev, t2.handle, 0, 0x90, 8, 0, 0, 1, a, b);
  EXPECT_EQ(b, model.FlashId());
}

TEST(SimRefusals, MalformedAndOutOfOrderCommandsGetSenseCodes) {
  const SimDiskModel model = *FindSimDiskModel("nand-1g-2ce");
  SimDisk disk(model);
  disk.PowerOn();
  ToolSide tool(disk);
  std::vector<std::uint8_t> sector(512);
  std::uint32_t a = 0;
  std::uint32_t b = 0;

  // Out of order: flash access and code before a table, Read ID before code.
  EXPECT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, 0, 1, sector, 5), kSequence);
  EXPECT_EQ(tool.SendCode(0, tool.scanCode), kSequence);
  ASSERT_EQ(tool.SendTable(BuildTable(model, true, 0, 0, 0, {}, {}), 0), 0u);
  EXPECT_EQ(device::ReadFlashId(tool.dev, tool.handle, 0, 0x90, 8, 0, 0, 1, a, b), kSequence);
  EXPECT_EQ(disk.LastRefusal()->reason, "no code in slot 0");

  // Malformed table and code.
  platform::sim::ConfigTable bad = BuildTable(model, true, 0, 0, 0, {}, {});
  // BuildTable writes a 32-bit word at 508; clearing its low byte makes the whole table invalid.
  bad[508] = 0;
  EXPECT_EQ(tool.SendTable(bad, 0), kInvalidParameters);
  // The same write as SendTable, but with 2 as its last argument, which no table write accepts.
  EXPECT_EQ(device::WriteFlashSectors(tool.dev, tool.handle, 0, 0, 1, 1, 0, BuildTable(model, true, 0, 0, 0, {}, {}),
                                      10, 0, 0, 2),
            kInvalidField);
  std::vector<std::uint8_t> code = tool.scanCode;
  // One flipped bit anywhere in the code gets it refused; the untouched code is then accepted into
  // slot 0.
  code[5] ^= 1;
  EXPECT_EQ(tool.SendCode(0, code), kInvalidParameters);
  ASSERT_EQ(tool.SendCode(0, tool.scanCode), 0u);

  std::array<std::uint8_t, 3> bitmap{};
  std::vector<std::uint8_t> raw(528);
  struct Case {
    const char* what;
    CommandResult got;
    CommandResult want;
  } cases[] = {
      {"area 2", device::WriteFlashSectors(tool.dev, tool.handle, 0, 0, 1, 2, 1, sector, 10, 0, 0, 0), kInvalidField},
      {"Read ID command", device::ReadFlashId(tool.dev, tool.handle, 0, 0x91, 8, 0, 0, 1, a, b), kInvalidField},
      {"chip not fitted", device::ReadFlashSectors(tool.dev, tool.handle, 2, 0, 1, sector, 5), kInvalidField},
      {"erase beyond chip", device::EraseBlocks(tool.dev, tool.handle, 0, model.blocksPerChip - 1, 2), kOutOfRange},
      {"read beyond chip",
       device::ReadFlashSectors(tool.dev, tool.handle, 0, model.blocksPerChip * model.SectorsPerBlock(), 1, sector, 5),
       kOutOfRange},
      {"scan level 5", device::ScanBlocks(tool.dev, tool.handle, 0, 16, 0, 5, 0, 0, 1, 1, 0, 0, bitmap), kInvalidField},
      {"scan jump 0", device::ScanBlocks(tool.dev, tool.handle, 0, 16, 0, 1, 0, 0, 1, 0, 0, 0, bitmap), kInvalidField},
      {"raw part page", device::ReadRawSectors(tool.dev, tool.handle, 0, 0, 1, 1, raw, 10), kInvalidField},
      {"raw unaligned", device::ReadRawSectors(tool.dev, tool.handle, 0, 1, 1, 1, raw, 10), kInvalidField},
      {"read 0 bytes", device::ReadSectors(tool.dev, tool.handle, 0, 0, sector, 0, 5), kInvalidField},
      {"no medium", device::ReadSectors(tool.dev, tool.handle, 0, 512, sector, 0, 5), 0x023A00u},
      {"map zone absent unit", device::MapZone(tool.dev, tool.handle, 2, 0), 0x052500u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // Raw SCSI: unknown opcode and a malformed boot-loader probe.
  ScsiRequest request;
  // An opcode the disk does not know gives ASC 0x20, and a malformed boot-loader probe gives ASC
  // 0x24.
  request.cdb[0] = 0xC7;
  EXPECT_EQ(disk.Execute(request).sense.asc, 0x20);
  std::vector<std::uint8_t> reply(512);
  request.cdb = {0xDB, 0x17};
  request.data = reply;
  EXPECT_EQ(disk.Execute(request).sense.asc, 0x24);
  // A lower bound on the refusals made so far in this test.
  EXPECT_GE(disk.Stats().refusals, 17u);
}

// The controller takes the LED bytes, the full-speed descriptor, the serial
// text, the system information's position and the revision as they stand,
// so a table with values it cannot use is refused, naming the field.
TEST(SimRefusals, TableFieldsTheControllerCannotUseAreRefused) {
  const SimDiskModel model = *FindSimDiskModel("nand16-128m");
  SimDisk disk(model);
  disk.PowerOn();
  ToolSide tool(disk);
  const platform::sim::ConfigTable scan = BuildTable(model, true, 0, 0, 0, {}, {});
  Zones zones;
  const platform::sim::ConfigTable final = BuildTable(model, false, 0, 0, 4096, zones, {});
  // Both the scan table and the final table are accepted unchanged first, so each refusal below
  // comes from its one spoiled field alone.
  ASSERT_EQ(tool.SendTable(scan, 1), 0u) << disk.LastRefusal()->reason;
  ASSERT_EQ(tool.SendTable(final, 1), 0u) << disk.LastRefusal()->reason;
  struct Case {
    const char* what;
    bool scanTable;
    std::function<void(platform::sim::ConfigTable&)> spoil;
    const char* reason;  // the start of the refusal
  };
  const Case cases[] = {
      {"LED status", true, [](auto& t) { t[128] = 0x10; }, "LED status byte 128 is 0x10"},
      {"work LED rate", true, [](auto& t) { t[129] = 0x00; }, "work LED byte 129 is 0x00"},
      {"high-speed descriptor for USB 1.1", true, [](auto& t) { t[168] = 0x10; t[169] = 0x01; },
       "the high-speed device descriptor"},
      {"full-speed descriptor for USB 2.0", true, [](auto& t) { t[204] = 0x00; t[205] = 0x02; },
       "the full-speed device descriptor at 202 differs from the high-speed one at byte 2"},
      {"full-speed descriptor of another product", true, [](auto& t) { t[212] ^= 1; },
       "the full-speed device descriptor at 202 differs from the high-speed one at byte 10"},
      {"serial text not ASCII", true, [](auto& t) { t[220] = 'A'; t[221] = 0xC3; },
       "the serial text at 220 is not printable ASCII"},
      {"serial text after its NUL", true, [](auto& t) { t[220] = 'A'; t[222] = 'B'; },
       "the serial text at 220 is not printable ASCII"},
      {"system information block", true, [](auto& t) { t[119] = 1; }, "the system information's block"},
      {"system information sector", true, [](auto& t) { t[121] = 4; }, "the system information's block"},
      {"no controller revision", false, [](auto& t) { t[143] = 0xFF; }, "no controller revision at 143"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::sim::ConfigTable t = c.scanTable ? scan : final;
    c.spoil(t);
    EXPECT_EQ(tool.SendTable(t, 1), kInvalidParameters);
    ASSERT_TRUE(disk.LastRefusal());
    // rfind(reason, 0) == 0 is a prefix test: the refusal must start with the expected text.
    EXPECT_EQ(disk.LastRefusal()->reason.rfind(c.reason, 0), 0U) << disk.LastRefusal()->reason;
  }
  // The scan table leaves the revision byte to whatever it held.
  platform::sim::ConfigTable t = scan;
  // The same byte that gets the final table refused is accepted in a scan table.
  t[143] = 0xFF;
  EXPECT_EQ(tool.SendTable(t, 1), 0u);
}

TEST(SimRefusals, PulledAndTimedOutCommandsFailTheCall) {
  SimDisk disk(*FindSimDiskModel("nand16-128m"));
  disk.PowerOn();
  ToolSide tool(disk);
  // A timeout is injected once, so the next ReadDeviceInfo fails and the one after it succeeds.
  disk.InjectTimeout(0xD3);
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), kErrorSemTimeout);
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0u);
  // With the count 2, the first call still succeeds and the second returns the injected sense
  // packed as 0x044400.
  disk.InjectSense(0xD3, ScsiSense{0x04, 0x44, 0x00}, 2);
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0u);
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0x044400u);
  // The second command after this unplugs the disk. It stays not connected, and unpowered, until
  // PowerOn.
  disk.InjectUnplugAtCommand(2);
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0u);
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), kErrorDeviceNotConnected);
  EXPECT_FALSE(disk.IsPowered());
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), kErrorDeviceNotConnected);
  disk.PowerOn();
  EXPECT_EQ(device::ReadDeviceInfo(tool.dev, tool.handle), 0u);
}

}  // namespace
}  // namespace viduza::sim_test
