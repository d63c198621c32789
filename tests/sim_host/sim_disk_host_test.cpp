// A simulated KDC3150 disk in the simulated host: it comes up with the
// identity and zones of its system area, its zone takes files through the
// drive letter, and "viduza-cli sim export" writes the zone of the stored
// disk to an image that holds them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "device/pass_through.h"
#include "fat/sector_sink.h"
#include "fat/tfat.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/unit_export.h"
#include "settings/temp_folder.h"
#include "sim_disk/hand_format.h"
#include "sim_host/memory_usb_disk.h"
#include "sim_host/part_helpers.h"

namespace viduza::test {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using platform::sim::SimHost;
using testing::Pattern;
using testing::ReadBytes;
using testing::TempFolder;

// Runs the command-line tool at VIDUZA_CLI_PATH through a shell pipe, with stderr merged into
// stdout so one text holds the error messages. Returns the tool's exit status. Returns -1 when the
// pipe cannot be opened or the process did not exit normally.
int RunCli(const std::string& arguments, std::string& output) {
  std::FILE* pipe = ::popen((std::string(VIDUZA_CLI_PATH) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[1024];
  std::size_t n = 0;
  // The output is cleared first, so when one string is reused across calls it holds only the
  // latest run.
  output.clear();
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  // pclose gives a wait status rather than the exit code, and the macros on the next line unpack
  // it.
  const int raw = ::pclose(pipe);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The disk is hand-formatted with two zones while powered, then powered off and plugged in. Zone 0
// gets a FAT volume by raw writes and takes a file, and the disk is saved and exported by the CLI.
// The export is checked by plugging its bytes in as a memory disk and reading the file back.
TEST(SimDiskInHost, ProducedZoneTakesFilesAndExportsFromTheStoredDisk) {
  TempFolder folder;
  auto disk = std::make_shared<sim::SimDisk>(*sim::FindSimDiskModel("nand-64m-sp"));
  disk->PowerOn();
  sim_test::ToolSide tool(*disk);
  sim_test::Zones zones;
  zones.count = 2;
  // Zone 0 has 60000 sectors, and that is the size the exported image must match below.
  zones.sizes = {60000, 20000, 0};
  zones.types = {0x80, 0x80, 0x80};
  sim_test::Identity id;
  id.serial = "0123456789ABCDEF";
  id.revision = "2.00";
  sim_test::HandFormat(tool, zones, id);
  disk->PowerOff();

  SimHost host({18, 1033, (folder / "VIDuza.exe").string(), folder.Path().string()});
  ASSERT_TRUE(host.Plug(0, disk));
  // The two zones show up as two letters, starting from D:.
  ASSERT_EQ(host.DriveLetters(0), (std::vector<char>{'D', 'E'}));
  // The path carries the hand-made identity in lower case: the serial followed by &0 for the first
  // unit.
  EXPECT_EQ(FindDevicePath(host.Storage(), 'D'),
            "\\\\?\\usbstor#disk&ven_acme&prod_hand_made_disk&rev_2.00#0123456789abcdef&0#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  StorageDeviceDescriptor descriptor;
  ASSERT_EQ(host.Storage().QueryDeviceDescriptor("\\\\.\\D:", descriptor), kErrorSuccess);
  EXPECT_EQ(descriptor.productRevision, "2.00");

  // Zone 0 unformatted: its files fail as on an unformatted drive.
  std::unique_ptr<IHostFile> file;
  FileOpenOptions create;
  create.access = kGenericRead | kGenericWrite;
  create.disposition = CreationDisposition::CreateAlways;
  create.flags = kFlagWriteThrough;
  EXPECT_EQ(host.Files().OpenFile("D:\\a.txt", create, file), kErrorUnrecognizedVolume);

  // Give zone 0 a FAT volume through the volume's own handle, as a format does.
  fat::TFAT builder(60000, 60000, "", 5, std::string("ZONE0"));
  fat::MemorySectorSink sink;
  ASSERT_NE(builder.BuildImage(sink), 0);
  HostError error = 0;
  const DeviceHandle volume = host.Storage().OpenDevice("\\\\.\\D:", DeviceAccess::ReadWrite, error);
  ASSERT_NE(volume, nullptr);
  std::vector<std::uint8_t> image = sink.Bytes();
  // The image is rounded up to whole 64 KiB chunks so that every write sends exactly 128 sectors.
  // For example, a 70000-byte image grows to 131072 bytes, with the tail filled with zeros.
  image.resize((image.size() + 65535) / 65536 * 65536);
  for (std::size_t at = 0; at < image.size(); at += 65536) {
    device::Cdb cdb{};
    // Each chunk's LBA is written big-endian into bytes 2 to 5. Byte 8 holds the sector count: 128
    // sectors × 512 bytes = 65536 bytes. The chunk at 65536 starts at LBA 128.
    cdb[0] = 0x2A;
    const auto lba = static_cast<std::uint32_t>(at / 512);
    cdb[2] = static_cast<std::uint8_t>(lba >> 24);
    cdb[3] = static_cast<std::uint8_t>(lba >> 16);
    cdb[4] = static_cast<std::uint8_t>(lba >> 8);
    cdb[5] = static_cast<std::uint8_t>(lba);
    cdb[8] = 128;
    ASSERT_EQ(device::SendPassThrough(device::DataDirection::Out, volume, cdb, std::span(image).subspan(at, 65536),
                                      65536, 0, 5),
              device::kCommandOk);
  }
  const auto data = Pattern(200000, 5);
  ASSERT_EQ(host.Files().OpenFile("D:\\Produced by the host.bin", create, file), kErrorSuccess);
  std::uint32_t written = 0;
  ASSERT_EQ(file->Write(data, written), kErrorSuccess);
  file.reset();
  ASSERT_EQ(host.Unplug(0), disk);
  const fs::path simDir = folder / "sim";
  // The disk is stored under index 0 of the sim folder, which is exactly what --sim-dir and --disk
  // 0 point the CLI at.
  ASSERT_TRUE(disk->Save(sim::StoredDiskFolder(simDir, 0)));

  std::string output;
  const fs::path out = folder / "zone0.img";
  ASSERT_EQ(RunCli("sim export --sim-dir " + simDir.string() + " --disk 0 --unit 0 " + out.string(), output), 0)
      << output;
  // The image covers the whole zone, 60000 × 512 = 30,720,000 bytes, not just the length of the
  // FAT image.
  EXPECT_EQ(fs::file_size(out), 60000u * 512);

  // The image holds the volume and its file: read it back through a drive.
  MemoryUnit fromImage;
  const std::vector<std::uint8_t> bytes = ReadBytes(out);
  // The sector count comes from the file length: 30,720,000 / 512 = 60000.
  fromImage.medium.sectors = bytes.size() / 512;
  for (std::size_t lba = 0; lba < fromImage.medium.sectors; ++lba) fromImage.medium.Write(lba, &bytes[lba * 512]);
  ASSERT_TRUE(host.Plug(1, std::make_shared<MemoryUsbDisk>(TestIdentity("IMG1"), std::vector<MemoryUnit>{fromImage})));
  EXPECT_EQ(host.DriveLetters(1), std::vector<char>{'D'});  // free again, first from D:
  FileOpenOptions read;
  // The name is given in lower case, so this open also checks that lookup ignores case.
  ASSERT_EQ(host.Files().OpenFile("D:\\produced by the host.bin", read, file), kErrorSuccess);
  // The buffer is larger than the file, so one Read returns everything, and got reports the real
  // length of 200000.
  std::vector<std::uint8_t> back(300000);
  std::uint32_t got = 0;
  ASSERT_EQ(file->Read(back, got), kErrorSuccess);
  back.resize(got);
  EXPECT_EQ(back, data);

  // An unknown disk or unit exits with 1, while malformed arguments (a non-numeric disk, a missing
  // --sim-dir) exit with 2.
  EXPECT_EQ(RunCli("sim export --sim-dir " + simDir.string() + " --disk 1 --unit 0 " + out.string(), output), 1);
  EXPECT_NE(output.find("no disk 1"), std::string::npos) << output;
  EXPECT_EQ(RunCli("sim export --sim-dir " + simDir.string() + " --disk 0 --unit 4 " + out.string(), output), 1);
  EXPECT_NE(output.find("no unit 4"), std::string::npos) << output;
  EXPECT_EQ(RunCli("sim export --sim-dir " + simDir.string() + " --disk x --unit 0 " + out.string(), output), 2);
  EXPECT_EQ(RunCli("sim export --disk 0 --unit 0 " + out.string(), output), 2);
  EXPECT_NE(output.find("--sim-dir is required"), std::string::npos) << output;
}

}  // namespace
}  // namespace viduza::test
