// The private zone of produced disks: the password checked by the firmware,
// the zone's files seen only while it is switched in, the counters in its
// header, the hidden zone shown on the drive, protection, a CD-ROM update.

#include <set>

#include "device/pass_through.h"
#include "shared/byte_order.h"
#include "usbdiskapi/produced_disk.h"

namespace viduza::usbdiskapi::testing {
namespace {

constexpr char kPassword[] = "Zone-Pass";

// A produced disk of two removable zones (D: and E:) with a FAT volume in
// its private zone.
class PrivateZone : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    DiskRecipe recipe;
    recipe.autorSecure = GetParam();
    disk = ProduceDisk(recipe);
    ASSERT_TRUE(m.host.Plug(0, disk));
    api = std::make_unique<TUsbDiskOcxApi>(m.host);
    ASSERT_EQ(api->DeviceCount(), 1);
    ASSERT_EQ(api->GetSecureSectorCount(0), 4096u);
    ASSERT_TRUE(WritePrivateImage(*api, 0, PrivateVolumeImage(4096), kPassword));
  }

  std::string Refusal() const {
    const auto refusal = disk->LastRefusal();
    return refusal ? refusal->reason : std::string();
  }

  std::vector<std::string> Names(const std::string& pattern) {
    std::vector<platform::FindData> entries;
    m.host.Files().FindFiles(pattern, entries);
    std::vector<std::string> names;
    for (const auto& e : entries) {
      if (e.name != "~disk~") names.push_back(e.name);
    }
    return names;
  }

  Machine m;
  std::shared_ptr<SimDisk> disk;
  std::unique_ptr<TUsbDiskOcxApi> api;
};

// The header keeps the password plain or, with AutorSecure, XORed with the
// serial number: the firmware takes it either way and refuses a wrong one.
TEST_P(PrivateZone, FirmwareChecksThePassword) {
  EXPECT_EQ(api->VerifyKeyString(0, kPassword), 1);
  EXPECT_EQ(api->VerifyKeyString(0, "Zone-Pas"), 0);
  EXPECT_EQ(Refusal(), "wrong password");
  std::vector<std::uint8_t> sectors(1024);
  EXPECT_EQ(api->ReadSecureSectors(0, 0, 2, sectors, "zone-pass"), 0);
  EXPECT_EQ(api->WriteSecureSectors(0, 0, 2, sectors, ""), 0);
  EXPECT_EQ(api->MapHideZone(0, 1, "nope"), 0);
  EXPECT_EQ(api->WriteFileToHideZone(0, (m.folder / "VIDuza.exe").string().c_str(), "x", "nope"), 0);
  // The channel stays usable after a refusal.
  EXPECT_EQ(api->ReadSecureSectors(0, 0, 2, sectors, kPassword), 1);
  // Without the password only the header can be read.
  TUsbDevice& device = *api->Device(0);
  device.CloseChannel();
  EXPECT_TRUE(device.ReadZoneSectors(kZoneSelectorPrivate, 0, 2, sectors, nullptr));
  EXPECT_FALSE(device.ReadZoneSectors(kZoneSelectorPrivate, 2, 1, sectors, nullptr));
  EXPECT_FALSE(device.WriteZoneSectors(kZoneSelectorPrivate, 0, 1, sectors, nullptr));
}

TEST_P(PrivateZone, FilesAreSeenOnlyInThePrivateZone) {
  platform::IHostFiles& files = m.host.Files();
  ASSERT_EQ(WriteHostFile(files, "D:\\public.txt", Pattern(1000, 1)), platform::kErrorSuccess);
  const auto secret = Pattern(70000, 2);
  const auto local = m.folder / "secret.bin";
  viduza::testing::WriteBytes(local, secret);
  ASSERT_EQ(api->WriteFileToHideZone(0, local.string().c_str(), "secret.bin", kPassword), 1);
  ASSERT_EQ(api->WriteFileToHideZone(0, local.string().c_str(), "D:\\second.bin", kPassword), 1);  // full path
  EXPECT_EQ(api->WriteFileToHideZone(0, (m.folder / "missing").string().c_str(), "x.bin", kPassword), 0);

  // The public zone is back, without the private files.
  EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{"public.txt"});
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 2);
  std::array<char, 32> name{};
  ASSERT_NE(api->GetFileNameInHideZone(0, 1, name), nullptr);
  EXPECT_STREQ(name.data(), "second.bin");
  EXPECT_EQ(api->GetFileNameInHideZone(0, 2, name), nullptr);
  EXPECT_EQ(api->GetFileNameInHideZone(0, 0, std::span(name).first(5)), nullptr);  // does not fit
  EXPECT_EQ(api->GetFileLengthInHideZone(0, "\\secret.bin"), secret.size());
  EXPECT_EQ(api->GetFileLengthInHideZone(0, "none.bin"), 0u);
  const std::uint32_t all = api->GetAllSizeInHideZone(0);
  const std::uint32_t free = api->GetFreeSizeInHideZone(0);
  EXPECT_GT(all, 3u * 512 * 1024);
  EXPECT_LT(all, 4096u * 512);
  EXPECT_LE(free + 2 * 70000, all);
  const auto copy = m.folder / "copy.bin";
  ASSERT_EQ(api->ReadFileFromHideZone(0, "secret.bin", copy.string().c_str(), kPassword), 1);
  EXPECT_EQ(viduza::testing::ReadBytes(copy), secret);
  EXPECT_EQ(api->ReadFileFromHideZone(0, "public.txt", copy.string().c_str(), kPassword), 0);

  // A folder counts by its files and is no file name of the root.
  TUsbDevice& device = *api->Device(0);
  ASSERT_TRUE(device.ZoneCommand('0', true, nullptr));
  ASSERT_EQ(files.MakeDirectory("D:\\folder"), platform::kErrorSuccess);
  ASSERT_EQ(WriteHostFile(files, "D:\\folder\\inner.txt", Pattern(10, 3)), platform::kErrorSuccess);
  ASSERT_TRUE(device.ZoneCommand('0', true, nullptr));
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 3);
  ASSERT_NE(api->GetFileNameInHideZone(0, 1, name), nullptr);
  EXPECT_STREQ(name.data(), "second.bin");

  ASSERT_EQ(api->DeleteFileInHideZone(0, "secret.bin", kPassword), 1);
  EXPECT_EQ(api->DeleteFileInHideZone(0, "secret.bin", kPassword), 0);
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 2);
  ASSERT_EQ(api->DeleteAllFilesInHideZone(0, kPassword), 1);
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);
  EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{"public.txt"});
}

// A path on the disk names a file of the private zone's volume and nothing
// else: a path that only contains the working drive's text, names another
// drive or climbs above the root is refused, and no file of the host or of
// the public zones is read, written or deleted through it.
TEST_P(PrivateZone, PathsOutsideThePrivateZoneAreRefused) {
  platform::IHostFiles& files = m.host.Files();
  const auto local = m.folder / "local.bin";
  viduza::testing::WriteBytes(local, Pattern(3000, 1));
  const auto host = m.folder / "host.txt";  // what "host.txt" names on the host
  viduza::testing::WriteBytes(host, Pattern(100, 2));
  ASSERT_EQ(WriteHostFile(files, "E:\\public.txt", Pattern(100, 3)), platform::kErrorSuccess);
  const auto copy = m.folder / "copy.bin";
  for (const char* path : {"escD:..\\..\\host.txt", "xD:\\host.txt", "E:\\public.txt", "C:\\host.txt",
                           "..\\host.txt", "\\..\\host.txt", "sub\\..\\..\\host.txt", "D:..\\host.txt",
                           "a:b.txt", "", "D:", "D:\\"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(api->WriteFileToHideZone(0, local.string().c_str(), path, kPassword), 0);
    EXPECT_EQ(api->ReadFileFromHideZone(0, path, copy.string().c_str(), kPassword), 0);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(api->GetFileLengthInHideZone(0, path), 0u);
    EXPECT_EQ(api->DeleteFileInHideZone(0, path, kPassword), 0);
    EXPECT_EQ(viduza::testing::ReadBytes(host), Pattern(100, 2));
    EXPECT_EQ(ReadHostFile(files, "E:\\public.txt"), Pattern(100, 3));
  }
  std::set<std::string> hostNames;
  for (const auto& entry : std::filesystem::directory_iterator(m.folder.Path())) {
    hostNames.insert(entry.path().filename().string());
  }
  EXPECT_EQ(hostNames, (std::set<std::string>{"tmp", "local.bin", "host.txt"}));
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 0);

  // Full paths on the working drive, in either case, and paths that stay
  // inside the volume are the private zone's.
  ASSERT_EQ(api->WriteFileToHideZone(0, local.string().c_str(), "d:/first.bin", kPassword), 1);
  ASSERT_EQ(api->WriteFileToHideZone(0, local.string().c_str(), "sub\\..\\second.bin", kPassword), 1);
  EXPECT_EQ(api->GetFileLengthInHideZone(0, "D:\\FIRST.BIN"), 3000u);
  EXPECT_EQ(api->GetFileLengthInHideZone(0, "second.bin"), 3000u);
  EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{});
}

// Only a CD-ROM zone 0 takes an ISO image: on a removable zone 0 the update
// is refused before a sector is written, and the public volume's master boot
// record and system area stay as they were.
TEST_P(PrivateZone, CdRomUpdateRefusedUnlessZone0IsACdRom) {
  // Unit 0's first 128 sectors, as the system reads them.
  const auto unit0 = [&] {
    platform::HostError error = 0;
    const auto volume = m.host.Storage().OpenDevice("\\\\.\\D:", platform::DeviceAccess::ReadWrite, error);
    std::vector<std::uint8_t> out(128 * 512);
    device::Cdb cdb{};
    cdb[0] = 0x28;
    cdb[8] = 128;
    EXPECT_EQ(device::SendPassThrough(device::DataDirection::In, volume, cdb, out,
                                      static_cast<std::uint32_t>(out.size()), 0, 5),
              device::kCommandOk);
    return out;
  };
  const std::vector<std::uint8_t> before = unit0();
  ASSERT_EQ(GetU16Le(before, 510), 0xAA55);
  const auto iso = m.folder / "image.iso";
  viduza::testing::WriteBytes(iso, Pattern(70000, 5));
  EXPECT_EQ(api->UpdateCDROM(0, iso.string().c_str(), kPassword), kCdromNotCdRom);
  EXPECT_EQ(unit0(), before);
}

// The switch is a change of medium: a file open on the public zone fails
// after it, and the drive's listing follows the zone shown.
TEST_P(PrivateZone, ZoneSwitchIsAMediaChange) {
  platform::IHostFiles& files = m.host.Files();
  ASSERT_EQ(WriteHostFile(files, "D:\\public.txt", Pattern(100, 1)), platform::kErrorSuccess);
  std::unique_ptr<platform::IHostFile> open;
  ASSERT_EQ(files.OpenFile("D:\\public.txt", platform::FileOpenOptions{}, open), platform::kErrorSuccess);
  TUsbDevice& device = *api->Device(0);
  ASSERT_TRUE(device.ZoneCommand('0', true, nullptr));
  EXPECT_FALSE(device.ChannelOpen());
  std::vector<std::uint8_t> byte(1);
  std::uint32_t got = 0;
  EXPECT_EQ(open->Read(byte, got), platform::kErrorMediaChanged);
  EXPECT_TRUE(Names("D:\\*.*").empty());
  ASSERT_EQ(WriteHostFile(files, "D:\\inside.txt", Pattern(100, 2)), platform::kErrorSuccess);
  ASSERT_TRUE(device.ZoneCommand('0', true, nullptr));
  EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{"public.txt"});
  EXPECT_EQ(api->GetFilesCountInHideZone(0), 1);
}

TEST_P(PrivateZone, CountersProductIdAndKeyString) {
  EXPECT_EQ(api->GetLoginCount(0), 7u);
  ASSERT_EQ(api->SetLoginCount(0, 0x01020304, kPassword), 1);
  EXPECT_EQ(api->GetLoginCount(0), 0x01020304u);
  EXPECT_EQ(api->SetLoginCount(0, 5, "bad"), 0);
  EXPECT_EQ(api->GetLoginCount(0), 0x01020304u);

  std::array<char, 25> id{};
  EXPECT_EQ(api->GetProductID(0, id, 25, kPassword), nullptr);
  EXPECT_EQ(api->SetProductID(0, "ABCDEFGHIJ", 25, kPassword), 0);
  ASSERT_EQ(api->SetProductID(0, "ABCDEFGHIJ", 10, kPassword), 1);
  ASSERT_EQ(api->GetProductID(0, id, 8, kPassword), id.data());
  EXPECT_STREQ(id.data(), "ABCDEFGH");
  ASSERT_EQ(api->GetProductID(0, id, 24, kPassword), id.data());
  EXPECT_STREQ(id.data(), "ABCDEFGHIJ");
  EXPECT_EQ(api->GetProductID(0, std::span(id).first(24), 8, kPassword), nullptr);  // needs 25 bytes
  // On the disk the identifier is XORed with the serial number repeated.
  std::vector<std::uint8_t> header(512);
  ASSERT_TRUE(api->Device(0)->ReadZoneSectors(kZoneSelectorPrivate, 0, 1, header, kPassword));
  const std::string serial = "SIM0000000000001";
  for (std::size_t i = 0; i < 24; ++i) {
    const std::uint8_t plain = i < 10 ? static_cast<std::uint8_t>("ABCDEFGHIJ"[i]) : std::uint8_t{0};
    EXPECT_EQ(header[42 + i], plain ^ static_cast<std::uint8_t>(serial[i % 16])) << i;
  }
  EXPECT_EQ(GetU32Le(header, 79), 0x01020304u);  // the other fields stay

  std::array<std::uint8_t, 16> key{};
  const std::string fresh = "New-Key";
  std::copy(fresh.begin(), fresh.end(), key.begin());
  EXPECT_EQ(api->SetKeyString(0, "wrong", key), 0);
  ASSERT_EQ(api->SetKeyString(0, kPassword, key), 1);
  EXPECT_EQ(api->VerifyKeyString(0, kPassword), 0);
  EXPECT_EQ(api->VerifyKeyString(0, "New-Key"), 1);
  EXPECT_EQ(api->GetLoginCount(0), 0x01020304u);
}

std::string HeaderKind(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "XoredWithSerial" : "Plain";
}

INSTANTIATE_TEST_SUITE_P(HeaderPassword, PrivateZone, ::testing::Values(true, false), HeaderKind);

// What production does for zone 1: the hidden zone shown on the drive.
TEST(HiddenZone, MappedOnTheDriveWithItsWindowsRefreshed) {
  Machine m;
  DiskRecipe recipe;
  recipe.zone1Hidden = true;
  ASSERT_TRUE(m.host.Plug(0, ProduceDisk(recipe)));
  ASSERT_EQ(m.host.DriveLetters(0), std::vector<char>{'D'});  // zone 1 is not presented
  auto& desktop = m.host.Desktop();
  desktop.AddWindow("D:\\", "CabinetWClass");
  desktop.AddWindow("Removable Disk (D:)", "CabinetWClass");
  desktop.AddWindow("E:\\", "CabinetWClass");
  desktop.AddWindow("Notepad", "Notepad");
  TUsbDiskOcxApi api(m.host);
  platform::IHostFiles& files = m.host.Files();
  ASSERT_EQ(WriteHostFile(files, "D:\\zone0.txt", Pattern(10, 1)), platform::kErrorSuccess);
  platform::DiskSpace zone0;
  ASSERT_EQ(files.QueryDiskSpace("D:", zone0), platform::kErrorSuccess);

  ASSERT_EQ(api.MapHideZone(api.GetDeviceIndex("D:"), 1, kPassword), 1);
  platform::DiskSpace shown;
  ASSERT_EQ(files.QueryDiskSpace("D:", shown), platform::kErrorSuccess);
  EXPECT_LT(shown.totalBytes, zone0.totalBytes);  // zone 1 is 40 % of the disk
  std::vector<platform::FindData> entries;
  EXPECT_EQ(files.FindFiles("D:\\zone0.txt", entries), platform::kErrorFileNotFound);
  ASSERT_EQ(WriteHostFile(files, "D:\\zone1.txt", Pattern(10, 2)), platform::kErrorSuccess);

  std::vector<std::string> refreshed;
  for (const auto& message : desktop.Messages()) {
    if (message.kind == platform::sim::SimWindowMessage::Kind::Key) {
      refreshed.push_back(message.window + (message.action == platform::KeyAction::Down ? " down" : " up"));
      EXPECT_EQ(message.virtualKey, platform::kVirtualKeyF5);
    }
  }
  std::sort(refreshed.begin(), refreshed.end());
  EXPECT_EQ(refreshed, (std::vector<std::string>{"D:\\ down", "D:\\ up", "Removable Disk (D:) down",
                                                 "Removable Disk (D:) up"}));

  ASSERT_EQ(api.MapHideZone(0, 0, kPassword), 1);
  EXPECT_EQ(files.FindFiles("D:\\zone0.txt", entries), platform::kErrorSuccess);
  EXPECT_EQ(files.FindFiles("D:\\zone1.txt", entries), platform::kErrorFileNotFound);
  ASSERT_EQ(api.MapHideZone(0, 1, kPassword), 1);
  EXPECT_EQ(files.FindFiles("D:\\zone1.txt", entries), platform::kErrorSuccess);
}

// The run driver's zone 1 step on a disk plugged in blank: after the copy
// table for zone 1, the component shows zone 1 on the port's drive and the
// files copied there are zone 1's when the disk comes up again.
TEST(HiddenZone, ProductionCopiesToZone1ThroughThePortsDrive) {
  Machine m;
  const DiskRecipe recipe;
  const auto disk = NewDisk(recipe);
  ASSERT_TRUE(m.host.Plug(0, disk));
  TUsbDiskOcxApi api(m.host);
  ASSERT_EQ(api.DeviceCount(), 1);
  RunProduction(*disk, recipe, true);
  platform::IHostFiles& files = m.host.Files();
  ASSERT_EQ(WriteHostFile(files, "D:\\zone0.txt", Pattern(10, 1)), platform::kErrorSuccess);

  const std::uint8_t index = api.GetDeviceIndex("D:");
  ASSERT_EQ(api.MapHideZone(index, 1, kPassword), 1);
  platform::DiskSpace space;
  ASSERT_EQ(files.QueryDiskSpace("D:", space), platform::kErrorSuccess);
  ASSERT_EQ(WriteHostFile(files, "D:\\zone1.txt", Pattern(10, 2)), platform::kErrorSuccess);

  ASSERT_TRUE(m.host.Replug(0));
  api.ProcessNotifications();
  ASSERT_EQ(m.host.DriveLetters(0), (std::vector<char>{'D', 'E'}));
  std::vector<platform::FindData> entries;
  EXPECT_EQ(files.FindFiles("D:\\zone0.txt", entries), platform::kErrorSuccess);
  EXPECT_EQ(files.FindFiles("D:\\zone1.txt", entries), platform::kErrorFileNotFound);
  EXPECT_EQ(files.FindFiles("E:\\zone1.txt", entries), platform::kErrorSuccess);
  // The command file the switch went through stays behind, hidden.
  ASSERT_EQ(files.FindFiles("D:\\~disk~", entries), platform::kErrorSuccess);
  EXPECT_NE(entries[0].attributes & platform::kAttributeHidden, 0u);
  ASSERT_EQ(api.DeviceCount(), 1);
  EXPECT_EQ(api.Device(0)->DeviceId(), "SIM0000000000001");
}

TEST(Protection, ZoneProtectedThroughItsDrive) {
  Machine m;
  ASSERT_TRUE(m.host.Plug(0, ProduceDisk(DiskRecipe{})));
  TUsbDiskOcxApi api(m.host);
  platform::IHostFiles& files = m.host.Files();
  ASSERT_EQ(api.SetProtectStatus(0, "E:", 0, 1, 0), 1);
  EXPECT_EQ(WriteHostFile(files, "E:\\a.txt", Pattern(10, 1)), platform::kErrorWriteProtect);
  EXPECT_EQ(api.GetWriteProtect("E:"), 1);
  EXPECT_EQ(WriteHostFile(files, "D:\\a.txt", Pattern(10, 1)), platform::kErrorSuccess);
  ASSERT_EQ(api.SetProtectStatus(0, "E:", 0, 0, 1), 1);
  EXPECT_EQ(WriteHostFile(files, "E:\\a.txt", Pattern(10, 1)), platform::kErrorSuccess);
  // The working drive itself: the channel goes by pass-through meanwhile.
  ASSERT_EQ(api.SetProtectStatus(0, "D:", 0, 1, 0), 1);
  EXPECT_EQ(api.GetWriteProtect("D:"), 1);
  EXPECT_EQ(api.VerifyKeyString(0, kPassword), 1);
  EXPECT_TRUE(api.Device(0)->DirectMode());
  EXPECT_EQ(api.SetProtectStatus(0, "Q:", 0, 1, 0), 0);
  EXPECT_EQ(api.SetProtectStatus(0, nullptr, 0, 1, 0), 0);
}

class CdRomUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    DiskRecipe recipe;
    recipe.zone0Type = settings::kDiskTypeCdRom;
    recipe.zone0FixSize = 2048;
    const auto iso = m.folder / "first.iso";
    viduza::testing::WriteBytes(iso, Pattern(200000, 7));
    recipe.isoFile = iso.string();
    disk = std::make_shared<RecordingDisk>(ProduceDisk(recipe));
    ASSERT_TRUE(m.host.Plug(0, disk));  // D: the CD-ROM, E: removable
    api = std::make_unique<TUsbDiskOcxApi>(m.host);
  }

  // Zone 0 as the CD-ROM unit presents it.
  std::vector<std::uint8_t> ReadCdRom(std::uint32_t sectors) {
    platform::HostError error = 0;
    const auto volume = m.host.Storage().OpenDevice("\\\\.\\D:", platform::DeviceAccess::ReadWrite, error);
    std::vector<std::uint8_t> out(std::size_t{sectors} * 512);
    device::Cdb cdb{};
    cdb[0] = 0x28;
    cdb[7] = static_cast<std::uint8_t>(sectors >> 8);
    cdb[8] = static_cast<std::uint8_t>(sectors);
    EXPECT_EQ(device::SendPassThrough(device::DataDirection::In, volume, cdb, out,
                                      static_cast<std::uint32_t>(out.size()), 0, 5),
              device::kCommandOk);
    return out;
  }

  Machine m;
  std::shared_ptr<RecordingDisk> disk;
  std::unique_ptr<TUsbDiskOcxApi> api;
};

TEST_F(CdRomUpdate, MultiPieceImageWrittenAndVerifiedPieceByPiece) {
  const auto iso = Pattern(3 * 65536 + 1, 8);
  const auto path = m.folder / "new.iso";
  viduza::testing::WriteBytes(path, iso);
  disk->Clear();
  ASSERT_EQ(api->UpdateCDROM(0, path.string().c_str(), kPassword), kCdromUpdated);

  // Four pieces of 128 sectors, each written and read back before the next;
  // the last holds the one remaining byte.
  std::vector<std::pair<char, std::size_t>> transfers;
  for (const auto& c : disk->Commands()) {
    if (c.cdb[0] == 0x2A || c.cdb[0] == 0x28) {
      if (c.data.size() >= 65536) transfers.emplace_back(c.cdb[0] == 0x2A ? 'W' : 'R', c.data.size());
    }
  }
  std::string order;
  for (const auto& t : transfers) order += t.first;
  // Zone 0 read with the password first (the command file lengthened for it).
  EXPECT_EQ(order, "WR" "WRWRWRWR");
  const auto zone0 = ReadCdRom(4 * 128);
  EXPECT_TRUE(std::equal(iso.begin(), iso.end(), zone0.begin()));
  EXPECT_TRUE(std::all_of(zone0.begin() + static_cast<std::ptrdiff_t>(iso.size()), zone0.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(api->Device(0)->ChannelOpen());
}

TEST_F(CdRomUpdate, Codes) {
  const auto big = m.folder / "big.iso";
  viduza::testing::WriteBytes(big, std::vector<std::uint8_t>(2048 * 512 + 1, 1));
  const auto fits = m.folder / "fits.iso";
  viduza::testing::WriteBytes(fits, std::vector<std::uint8_t>(1000, 2));
  const auto before = ReadCdRom(8);
  EXPECT_EQ(api->UpdateCDROM(0, (m.folder / "none.iso").string().c_str(), kPassword), kCdromBadArgument);
  EXPECT_EQ(api->UpdateCDROM(1, fits.string().c_str(), kPassword), kCdromBadArgument);
  EXPECT_EQ(api->UpdateCDROM(0, nullptr, kPassword), kCdromBadArgument);
  EXPECT_EQ(api->UpdateCDROM(0, fits.string().c_str(), "wrong"), kCdromPasswordRefused);
  EXPECT_EQ(api->UpdateCDROM(0, big.string().c_str(), kPassword), kCdromTooLarge);
  EXPECT_EQ(ReadCdRom(8), before);
  // The CD-ROM unit takes no protection.
  EXPECT_EQ(api->SetProtectStatus(0, "D:", 0, 1, 0), 0);
  EXPECT_EQ(api->SetProtectStatus(0, "E:", 0, 1, 0), 1);
}

}  // namespace
}  // namespace viduza::usbdiskapi::testing
