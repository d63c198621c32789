// The command channel of TUsbDevice: the command sectors byte for byte on
// the pass-through transport, the command file on a writable drive, data
// that crosses from one transport to the other, the table read once, the
// count limit, stale command files, and a replayed command refused.

#include "device/pass_through.h"
#include "usbdiskapi/command_sector.h"
#include "usbdiskapi/produced_disk.h"

namespace viduza::usbdiskapi::testing {
namespace {

constexpr char kPassword[] = "0123456789abcdef";  // 16 characters, the most the header holds
constexpr std::array<std::uint8_t, 8> kSig{'s', 'l', 'p', 'u', 'u', 'p', 'l', 's'};

// One command sector as it went out, and as it reads with the scrambling
// undone by the key of the status answer before it.
struct Sent {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> plain;
  std::array<std::uint8_t, 4> key{};
  char Letter() const { return static_cast<char>(raw[0]); }
};

// The commands of the pass-through transport, in order.
std::vector<Sent> PassThroughCommands(const std::vector<RecordingDisk::Command>& record) {
  std::vector<Sent> sent;
  std::array<std::uint8_t, 4> key{};
  char last = 0;
  for (const auto& c : record) {
    if (c.cdb[0] == 0xCA && last != 'F') {
      Sent s{c.data, c.data, key};
      const bool plainSignature = std::equal(kSig.begin(), kSig.end(), c.data.begin() + 1);
      if (!plainSignature) {
        for (std::size_t i = 1; i <= 8; ++i) s.plain[i] ^= key[(i - 1) % 4];
        if (s.Letter() == 'C' || s.Letter() == 'E' || s.Letter() == 'F') {
          for (std::size_t i = 14; i <= 46; ++i) s.plain[i] ^= key[(i - 14) % 4];
        }
      }
      last = s.Letter();
      sent.push_back(std::move(s));
    } else if (c.cdb[0] == 0xCA) {
      last = 0;  // the data of an 'F'
    } else if (c.cdb[0] == 0xC8 && last == 'B') {
      key = {c.data[9], c.data[14], c.data[19], c.data[24]};
    }
  }
  return sent;
}

std::string Letters(const std::vector<Sent>& sent) {
  std::string letters;
  for (const Sent& s : sent) letters += s.Letter();
  return letters;
}

// The sector a command must be: letter, signature, then the given bytes.
std::vector<std::uint8_t> Expected(char letter, const std::vector<std::pair<std::size_t, std::uint8_t>>& bytes) {
  std::vector<std::uint8_t> sector(512, 0);
  sector[0] = static_cast<std::uint8_t>(letter);
  std::copy(kSig.begin(), kSig.end(), sector.begin() + 1);
  for (const auto& [at, value] : bytes) sector[at] = value;
  return sector;
}

std::vector<std::pair<std::size_t, std::uint8_t>> Text(std::size_t at, std::string_view text) {
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) bytes.emplace_back(at + i, static_cast<std::uint8_t>(text[i]));
  return bytes;
}

template <typename... Parts>
std::vector<std::pair<std::size_t, std::uint8_t>> Join(Parts... parts) {
  std::vector<std::pair<std::size_t, std::uint8_t>> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

// A disk whose only volume is a CD-ROM: no working drive, so the channel
// opens the volume itself.
class CdRomOnlyDisk : public ::testing::Test {
 protected:
  CdRomOnlyDisk() {
    DiskRecipe recipe;
    recipe.zoneCount = 1;
    recipe.zone0Type = settings::kDiskTypeCdRom;
    recipe.zone0FixSize = 2048;
    recipe.password = kPassword;
    const auto iso = m.folder / "cd.iso";
    viduza::testing::WriteBytes(iso, Pattern(100000, 5));
    recipe.isoFile = iso.string();
    disk = std::make_shared<RecordingDisk>(ProduceDisk(recipe));
    EXPECT_TRUE(m.host.Plug(0, disk));
    api = std::make_unique<TUsbDiskOcxApi>(m.host);
    disk->Clear();
  }

  Machine m;
  std::shared_ptr<RecordingDisk> disk;
  std::unique_ptr<TUsbDiskOcxApi> api;
};

TEST_F(CdRomOnlyDisk, CommandSectorsByteForByte) {
  ASSERT_EQ(api->DeviceCount(), 1);
  TUsbDevice& device = *api->Device(0);
  EXPECT_EQ(device.WorkingDrive(), "");
  EXPECT_EQ(device.DriveList(), "D:");

  // A password longer than 16 characters goes as its first 16.
  std::vector<std::uint8_t> buffer(1024);
  ASSERT_EQ(api->ReadSecureSectors(0, 5, 2, buffer, "0123456789abcdefXYZ"), 1);
  EXPECT_TRUE(device.DirectMode());
  EXPECT_EQ(api->GetLoginCount(0), 7u);
  EXPECT_EQ(api->VerifyKeyString(0, kPassword), 1);
  ASSERT_TRUE(device.SetZoneProtect(0, true, false, false));
  ASSERT_TRUE(device.FinishCdromUpdate());

  const std::vector<RecordingDisk::Command> record = disk->Commands();
  const std::vector<Sent> sent = PassThroughCommands(record);
  // Open, status, the table (status, G, status), the read; the login count
  // (which closes the channel); the check, reopened; 'D' and 'I'.
  ASSERT_EQ(Letters(sent), "ABBGBE" "BE" "ABC" "BD" "BI");
  const auto serial = Text(30, "SIM0000000000001");
  const std::vector<std::vector<std::uint8_t>> want{
      Expected('A', {{9, '1'}}),
      Expected('B', {}),
      Expected('B', {}),
      Expected('G', {}),
      Expected('B', {}),
      Expected('E', Join(std::vector<std::pair<std::size_t, std::uint8_t>>{{9, 3}, {13, 7}}, Text(14, kPassword), serial)),
      Expected('B', {}),
      Expected('E', {{9, 3}, {46, 0xF8}}),
      Expected('A', {{9, '1'}}),
      Expected('B', {}),
      Expected('C', Join(std::vector<std::pair<std::size_t, std::uint8_t>>{{9, '2'}, {10, '1'}, {11, '2'}},
                         Text(14, kPassword), serial)),
      Expected('B', {}),
      Expected('D', {{9, 1}, {10, 0}}),
      Expected('B', {}),
      Expected('I', {}),
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].plain, want[i]) << "command " << i << " '" << sent[i].Letter() << "'";
    const char letter = sent[i].Letter();
    if (letter == 'A' || letter == 'B' || letter == 'I') {
      EXPECT_EQ(sent[i].raw, sent[i].plain) << "sent as it is: " << i;
      continue;
    }
    // Scrambled with the key of the status answer just before it: bytes 1..8
    // always, 14..46 for 'C', 'E' and 'F'; nothing else.
    const bool fields = letter == 'C' || letter == 'E' || letter == 'F';
    for (std::size_t b = 0; b < 512; ++b) {
      const bool scrambled = (b >= 1 && b <= 8) || (fields && b >= 14 && b <= 46);
      const std::uint8_t key = b <= 8 ? sent[i].key[(b - 1) % 4] : sent[i].key[(b - 14) % 4];
      const std::uint8_t expect = scrambled ? static_cast<std::uint8_t>(sent[i].plain[b] ^ key) : sent[i].plain[b];
      ASSERT_EQ(sent[i].raw[b], expect) << "command " << i << " byte " << b;
    }
  }
  // Each command takes a fresh key.
  EXPECT_NE(sent[3].key, sent[5].key);
  // The pass-through blocks: 0xCA one sector out, 0xC8 the answer in.
  for (const auto& c : record) {
    if (c.cdb[0] != 0xCA && c.cdb[0] != 0xC8) continue;
    EXPECT_EQ(c.cdb[8], std::max<std::size_t>(1, c.data.size() / 512));
    EXPECT_EQ(c.dataIn, c.cdb[0] == 0xC8);
    for (std::size_t b = 1; b < c.cdb.size(); ++b) {
      if (b != 8) {
        EXPECT_EQ(c.cdb[b], 0) << "command block byte " << b;
      }
    }
  }
  const auto read = std::find_if(record.begin(), record.end(),
                                 [](const auto& c) { return c.cdb[0] == 0xC8 && c.data.size() == 1024; });
  ASSERT_NE(read, record.end());
  EXPECT_EQ(read->cdb[8], 2);

  // A command sent again is not taken: its key was spent.
  platform::HostError error = 0;
  const platform::DeviceHandle volume =
      m.host.Storage().OpenDevice("\\\\.\\D:", platform::DeviceAccess::ReadWrite, error);
  ASSERT_NE(volume, nullptr);
  device::Cdb cdb{};
  cdb[0] = 0xCA;
  cdb[8] = 1;
  std::vector<std::uint8_t> replay = sent[5].raw;
  EXPECT_NE(device::SendPassThrough(device::DataDirection::Out, volume, cdb, replay, 512, 0, 5), device::kCommandOk);
}

TEST_F(CdRomOnlyDisk, TableReadOnceAndLimitsCheckedBeforeSending) {
  std::array<char, 17> text{};
  ASSERT_NE(api->GetSerialNumber(0, text, 16), nullptr);
  ASSERT_NE(api->GetVendorInfo(0, text, 8), nullptr);
  EXPECT_STREQ(text.data(), "VIDUZA  ");
  ASSERT_NE(api->GetProductInfo(0, text, 16), nullptr);
  EXPECT_STREQ(text.data(), "Sim Flash Disk  ");
  const std::string letters = Letters(PassThroughCommands(disk->Commands()));
  EXPECT_EQ(std::count(letters.begin(), letters.end(), 'G'), 1) << letters;

  disk->Clear();
  std::vector<std::uint8_t> big(129 * 512);
  EXPECT_EQ(api->ReadSecureSectors(0, 0, 129, big, kPassword), 0);
  EXPECT_EQ(api->WriteSecureSectors(0, 0, 129, big, kPassword), 0);
  EXPECT_EQ(api->ReadSecureSectors(0, 0, 3, std::span(big).first(1024), kPassword), 0);  // buffer too small
  EXPECT_EQ(api->WriteSecureSectors(0, 0, 0, big, kPassword), 0);
  EXPECT_EQ(api->ReadSecureSectors(1, 0, 1, big, kPassword), 0);                       // no device 1
  EXPECT_EQ(api->ReadSecureSectors(0, 0, 1, big, nullptr), 0);
  EXPECT_EQ(api->GetVendorInfo(0, text, 9), nullptr);
  EXPECT_EQ(api->GetSerialNumber(0, std::span(text).first(8), 8), nullptr);
  EXPECT_TRUE(disk->Commands().empty());
}

// A disk with two removable zones: the command file on the working drive.
TEST(CommandFile, CarriesCommandsAndDataAcrossTransports) {
  Machine m;
  DiskRecipe recipe;
  recipe.password = kPassword;
  auto disk = std::make_shared<RecordingDisk>(ProduceDisk(recipe));
  ASSERT_TRUE(m.host.Plug(0, disk));
  platform::IHostFiles& files = m.host.Files();
  // A command file and its ".bak" left by an earlier run.
  ASSERT_EQ(WriteHostFile(files, "D:\\~disk~", Pattern(700, 1)), platform::kErrorSuccess);
  ASSERT_EQ(WriteHostFile(files, "D:\\~disk~.bak", Pattern(100, 2)), platform::kErrorSuccess);
  TUsbDiskOcxApi api(m.host);
  TUsbDevice& device = *api.Device(0);
  ASSERT_EQ(device.WorkingDrive(), "D:");
  disk->Clear();

  const std::vector<std::uint8_t> data = Pattern(128 * 512, 3);
  ASSERT_EQ(api.WriteSecureSectors(0, 10, 128, data, kPassword), 1);
  EXPECT_FALSE(device.DirectMode());
  std::vector<std::uint8_t> back(128 * 512);
  ASSERT_EQ(api.ReadSecureSectors(0, 10, 128, back, kPassword), 1);
  EXPECT_EQ(back, data);
  // Everything went through the file's sectors, nothing by pass-through.
  const auto record = disk->Commands();
  EXPECT_TRUE(std::none_of(record.begin(), record.end(), [](const auto& c) { return c.cdb[0] == 0xCA || c.cdb[0] == 0xC8; }));
  const auto opens = std::count_if(record.begin(), record.end(), [](const auto& c) {
    return c.cdb[0] == 0x2A && c.data.size() == 512 && c.data[0] == 'A' &&
           std::equal(kSig.begin(), kSig.end(), c.data.begin() + 1);
  });
  EXPECT_EQ(opens, 1);

  // The same sectors by pass-through, once the disk has no working drive.
  device.CloseChannel();
  device.SetWorkingDrive("");
  std::fill(back.begin(), back.end(), std::uint8_t{0});
  ASSERT_EQ(api.ReadSecureSectors(0, 10, 128, back, kPassword), 1);
  EXPECT_TRUE(device.DirectMode());
  EXPECT_EQ(back, data);
  device.CloseChannel();

  // The stale files went before the new command file was made, and that one
  // went with the channel.
  std::vector<platform::FindData> entries;
  EXPECT_EQ(files.FindFiles("D:\\~disk~*", entries), platform::kErrorFileNotFound);
}

}  // namespace
}  // namespace viduza::usbdiskapi::testing
