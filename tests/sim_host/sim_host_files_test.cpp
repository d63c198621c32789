// Files through drive letters: the FAT driver over the units of plugged
// disks, as the tool's copying and the disk API use it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/sim/host/sim_host.h"
#include "settings/temp_folder.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::test {
namespace {

using namespace platform;
using platform::sim::SimHost;
using testing::Pattern;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Options to create or truncate a file for reading and writing. By default it shares reading and
// writing and writes through; the command-file test passes share 0 and extra flags.
FileOpenOptions CreateOptions(std::uint32_t share = kShareRead | kShareWrite, std::uint32_t flags = kFlagWriteThrough) {
  FileOpenOptions options;
  options.access = kGenericRead | kGenericWrite;
  options.share = share;
  options.disposition = CreationDisposition::CreateAlways;
  options.flags = flags;
  return options;
}

// Options to open an existing file read-only while letting others read. This is what meets a
// sharing violation against the command file.
FileOpenOptions ReadOptions() {
  FileOpenOptions options;
  options.access = kGenericRead;
  options.share = kShareRead;
  options.disposition = CreationDisposition::OpenExisting;
  return options;
}

// Writes in pieces of 131072 bytes by default, so 300000 bytes go out as 131072, 131072 and 37856.
// Stops at the first error, and treats a short write as kErrorGenFailure.
HostError WriteFile(IHostFiles& files, const std::string& path, const std::vector<std::uint8_t>& data,
                    std::size_t piece = 131072) {
  std::unique_ptr<IHostFile> file;
  if (const HostError error = files.OpenFile(path, CreateOptions(), file); error != kErrorSuccess) return error;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    std::uint32_t written = 0;
    const auto part = std::span(data).subspan(at, std::min(piece, data.size() - at));
    if (const HostError error = file->Write(part, written); error != kErrorSuccess) return error;
    if (written != part.size()) return kErrorGenFailure;
  }
  return kErrorSuccess;
}

// Reads the whole file with one Read sized by GetSize. error holds the first failing step. The
// data is empty if the open fails, and otherwise is cut to the bytes actually read.
std::vector<std::uint8_t> ReadFile(IHostFiles& files, const std::string& path, HostError& error) {
  std::unique_ptr<IHostFile> file;
  std::vector<std::uint8_t> data;
  if ((error = files.OpenFile(path, ReadOptions(), file)) != kErrorSuccess) return data;
  std::uint64_t size = 0;
  if ((error = file->GetSize(size)) != kErrorSuccess) return data;
  data.resize(static_cast<std::size_t>(size));
  std::uint32_t got = 0;
  error = file->Read(data, got);
  data.resize(got);
  return data;
}

// Keeps FindFiles order and appends "/" only when the attributes equal kAttributeDirectory
// exactly.
std::vector<std::string> Names(IHostFiles& files, const std::string& pattern) {
  std::vector<FindData> entries;
  files.FindFiles(pattern, entries);
  std::vector<std::string> names;
  for (const FindData& e : entries) names.push_back(e.name + (e.attributes == kAttributeDirectory ? "/" : ""));
  return names;
}

struct FatCase {
  const char* name;
  std::uint32_t sectors;
};

// Each case plugs one unit formatted with the case's sector count.
class SimHostFatFiles : public ::testing::TestWithParam<FatCase> {};

TEST_P(SimHostFatFiles, FilesAndFoldersThroughTheDriveLetter) {
  TempFolder local;
  SimHost host({18, 1033, (local / "VIDuza.exe").string(), local.Path().string()});
  IHostFiles& files = host.Files();
  const auto disk =
      std::make_shared<MemoryUsbDisk>(TestIdentity("FAT1"), std::vector<MemoryUnit>{FatUnit(GetParam().sectors)});
  ASSERT_TRUE(host.Plug(0, disk));
  DiskSpace before;
  ASSERT_EQ(files.QueryDiskSpace("D:", before), kErrorSuccess);
  EXPECT_GT(before.totalBytes, 0u);
  // The free space the user may use equals the total free space.
  EXPECT_EQ(before.freeBytesAvailable, before.totalFreeBytes);

  ASSERT_EQ(files.MakeDirectory("D:\\Login Files"), kErrorSuccess);
  ASSERT_EQ(files.MakeDirectory("D:\\Login Files\\Nested folder"), kErrorSuccess);
  EXPECT_EQ(files.MakeDirectory("D:\\Login Files"), kErrorAlreadyExists);
  const auto big = Pattern(300000);
  ASSERT_EQ(WriteFile(files, "D:\\Login Files\\Nested folder\\A long file name.bin", big), kErrorSuccess);
  ASSERT_EQ(WriteFile(files, "D:\\readme.txt", Pattern(10, 7)), kErrorSuccess);

  HostError error = 0;
  // A path differing only in case opens the same file.
  EXPECT_EQ(ReadFile(files, "d:\\login files\\NESTED FOLDER\\a long file name.bin", error), big);
  EXPECT_EQ(error, kErrorSuccess);
  // The root lists no "." or ".." entries, while a subfolder lists both.
  EXPECT_EQ(Names(files, "D:\\*.*"), (std::vector<std::string>{"Login Files/", "readme.txt"}));
  EXPECT_EQ(Names(files, "D:\\Login Files\\*.*"), (std::vector<std::string>{"./", "../", "Nested folder/"}));
  std::vector<FindData> entries;
  ASSERT_EQ(files.FindFiles("D:\\Login Files\\Nested folder\\*.bin", entries), kErrorSuccess);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, big.size());
  // A newly written file carries only the archive attribute.
  EXPECT_EQ(entries[0].attributes, kAttributeArchive);
  EXPECT_FALSE(entries[0].shortName.empty());
  // A missing folder gives kErrorPathNotFound, while a pattern that matches nothing in an existing
  // folder gives kErrorFileNotFound.
  EXPECT_EQ(files.FindFiles("D:\\Nowhere\\*.*", entries), kErrorPathNotFound);
  EXPECT_EQ(files.FindFiles("D:\\*.doc", entries), kErrorFileNotFound);

  // Copies both ways between the machine and the drive.
  WriteBytes(local / "source.bin", Pattern(70000, 3));
  // ".\\" resolves to the host's local folder, the temp folder given to the host, which is where
  // source.bin was written.
  ASSERT_EQ(files.CopyFileContents(".\\source.bin", "D:\\Login Files\\copy.bin", false), kErrorSuccess);
  ASSERT_EQ(files.CopyFileContents("D:\\Login Files\\copy.bin", ".\\back.bin", false), kErrorSuccess);
  EXPECT_EQ(ReadBytes(local / "back.bin"), Pattern(70000, 3));
  // With the last argument true, the copy refuses to replace an existing target.
  EXPECT_EQ(files.CopyFileContents(".\\source.bin", "D:\\Login Files\\copy.bin", true), kErrorFileExists);

  DiskSpace after;
  ASSERT_EQ(files.QueryDiskSpace("D:\\", after), kErrorSuccess);
  EXPECT_LT(after.totalFreeBytes, before.totalFreeBytes);
  EXPECT_EQ(after.totalBytes, before.totalBytes);

  EXPECT_EQ(files.RenamePath("D:\\readme.txt", "D:\\Login Files\\read me.txt"), kErrorSuccess);
  EXPECT_EQ(ReadFile(files, "D:\\Login Files\\read me.txt", error), Pattern(10, 7));
  EXPECT_EQ(files.RenamePath("D:\\Login Files\\copy.bin", "D:\\Login Files\\read me.txt"), kErrorAlreadyExists);
  // A rename to another drive fails with kErrorNotSameDevice rather than copying.
  EXPECT_EQ(files.RenamePath("D:\\Login Files\\copy.bin", ".\\elsewhere.bin"), kErrorNotSameDevice);
  EXPECT_EQ(files.RemoveEmptyDirectory("D:\\Login Files"), kErrorDirNotEmpty);
  EXPECT_EQ(files.RemoveFile("D:\\Login Files\\copy.bin"), kErrorSuccess);
  EXPECT_EQ(files.RemoveFile("D:\\Login Files\\copy.bin"), kErrorFileNotFound);
  std::uint32_t attributes = 0;
  ASSERT_EQ(files.QueryAttributes("D:\\Login Files\\Nested folder", attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kAttributeDirectory);

  // The files are on the disk: they are there after the disk comes back.
  host.Unplug(0);
  // Plugged back on port 4, the disk still gets D:, so the same path works.
  ASSERT_TRUE(host.Plug(4, disk));
  EXPECT_EQ(ReadFile(files, "D:\\Login Files\\Nested folder\\A long file name.bin", error), big);
}

// The test name of each case comes from its name field.
INSTANTIATE_TEST_SUITE_P(FatTypes, SimHostFatFiles,
                         ::testing::Values(FatCase{"Fat12", 8000}, FatCase{"Fat16", 200000},
                                           FatCase{"Fat32", 0x400000}),
                         [](const ::testing::TestParamInfo<FatCase>& c) { return c.param.name; });

struct DiskFixture : ::testing::Test {
  TempFolder local;
  SimHost host{{18, 1033, (local / "VIDuza.exe").string(), local.Path().string()}};
  IHostFiles& files = host.Files();
};

using SimHostVolumes = DiskFixture;

TEST_F(SimHostVolumes, ANewMediumIsReadAfreshAndOldFilesFail) {
  const auto disk = std::make_shared<MemoryUsbDisk>(TestIdentity("MC01"), std::vector<MemoryUnit>{FatUnit(20000)});
  ASSERT_TRUE(host.Plug(0, disk));
  ASSERT_EQ(WriteFile(files, "D:\\zone0.txt", Pattern(100)), kErrorSuccess);
  std::unique_ptr<IHostFile> open;
  ASSERT_EQ(files.OpenFile("D:\\open.txt", CreateOptions(), open), kErrorSuccess);

  // The firmware shows another zone in the unit.
  SparseMedium zone1 = FatMedium(30000);
  // Unit 0's medium is swapped for a fresh, empty FAT medium of 30000 sectors while the disk stays
  // plugged.
  disk->ReplaceMedium(0, zone1);
  std::vector<FindData> entries;
  EXPECT_EQ(files.FindFiles("D:\\*.*", entries), kErrorFileNotFound);  // the new, empty root
  std::uint32_t written = 0;
  // A handle of the old volume fails with kErrorMediaChanged.
  EXPECT_EQ(open->Write(Pattern(10), written), kErrorMediaChanged);
  const int writesBefore = disk->Writes();
  open.reset();  // nothing of the old volume reaches the new medium
  // Closing the stale handle writes nothing, so the disk's write count is unchanged.
  EXPECT_EQ(disk->Writes(), writesBefore);
  ASSERT_EQ(WriteFile(files, "D:\\zone1.txt", Pattern(5)), kErrorSuccess);
  EXPECT_EQ(Names(files, "D:\\*.*"), std::vector<std::string>{"zone1.txt"});
  DiskSpace space;
  ASSERT_EQ(files.QueryDiskSpace("D:", space), kErrorSuccess);
  // 20000 × 512 × 14 / 10 is 14,336,000 bytes. The old 10,240,000-byte volume cannot exceed that,
  // so passing shows the larger medium was read.
  EXPECT_GT(space.totalBytes, 20000u * 512 * 14 / 10);  // the larger volume
}

TEST_F(SimHostVolumes, UnitsThatHoldNoUsableVolume) {
  MemoryUnit raw;
  raw.medium.sectors = 20000;  // never formatted
  MemoryUnit none;             // no medium
  MemoryUnit cd;
  cd.peripheralType = 5;
  cd.medium = FatMedium(20000);
  MemoryUnit locked = FatUnit(20000);
  locked.writeProtected = true;
  const auto disk =
      std::make_shared<MemoryUsbDisk>(TestIdentity("UN01"), std::vector<MemoryUnit>{raw, none, cd, locked});
  ASSERT_TRUE(host.Plug(0, disk));
  // Each of the four units gets a letter, even those with no usable volume.
  ASSERT_EQ(host.DriveLetters(0), (std::vector<char>{'D', 'E', 'F', 'G'}));
  std::unique_ptr<IHostFile> file;
  DiskSpace space;
  EXPECT_EQ(files.OpenFile("D:\\a.txt", CreateOptions(), file), kErrorUnrecognizedVolume);
  EXPECT_EQ(files.QueryDiskSpace("D:", space), kErrorUnrecognizedVolume);
  // E: has no medium, so the open reports not ready.
  EXPECT_EQ(files.OpenFile("E:\\a.txt", CreateOptions(), file), kErrorNotReady);
  // F: is the CD-ROM, which refuses the create even though it carries a FAT medium.
  EXPECT_EQ(files.OpenFile("F:\\w-r-p-rt.wrp", CreateOptions(), file), kErrorAccessDenied);
  EXPECT_EQ(files.OpenFile("G:\\w-r-p-rt.wrp", CreateOptions(), file), kErrorWriteProtect);
  EXPECT_EQ(files.MakeDirectory("G:\\x"), kErrorWriteProtect);
  // Writes to the write-protected G: fail, but its space can still be queried.
  EXPECT_EQ(files.QueryDiskSpace("G:", space), kErrorSuccess);
  // None of the failed opens set the file.
  EXPECT_EQ(file, nullptr);
}

TEST_F(SimHostVolumes, AFullVolumeRefusesTheWriteAndKeepsTheFile) {
  const auto disk = std::make_shared<MemoryUsbDisk>(TestIdentity("FULL"), std::vector<MemoryUnit>{FatUnit(4000)});
  ASSERT_TRUE(host.Plug(0, disk));
  DiskSpace space;
  ASSERT_EQ(files.QueryDiskSpace("D:", space), kErrorSuccess);
  std::unique_ptr<IHostFile> file;
  ASSERT_EQ(files.OpenFile("D:\\fill.bin", CreateOptions(), file), kErrorSuccess);
  // The first write takes half the free space. The second asks for all of the original free space,
  // so it cannot fit, fails with nothing written, and leaves the size of the first write.
  const auto first = Pattern(static_cast<std::size_t>(space.totalFreeBytes / 2));
  std::uint32_t written = 0;
  ASSERT_EQ(file->Write(first, written), kErrorSuccess);
  EXPECT_EQ(file->Write(Pattern(static_cast<std::size_t>(space.totalFreeBytes)), written), kErrorDiskFull);
  EXPECT_EQ(written, 0u);
  std::uint64_t size = 0;
  ASSERT_EQ(file->GetSize(size), kErrorSuccess);
  EXPECT_EQ(size, first.size());
  file.reset();
  HostError error = 0;
  EXPECT_EQ(ReadFile(files, "D:\\fill.bin", error), first);
  DiskSpace after;
  ASSERT_EQ(files.QueryDiskSpace("D:", after), kErrorSuccess);
  EXPECT_GT(after.totalFreeBytes, 0u);
  ASSERT_EQ(files.RemoveFile("D:\\fill.bin"), kErrorSuccess);
  ASSERT_EQ(files.QueryDiskSpace("D:", after), kErrorSuccess);
  // Removing the file gives back exactly the free space seen before it was created.
  EXPECT_EQ(after.totalFreeBytes, space.totalFreeBytes);
}

// The disk API's command file: no sharing, no buffering, delete on close;
// each write reaches the disk's sectors and each read comes from them.
TEST_F(SimHostVolumes, CommandFileGoesStraightToTheDisk) {
  const auto disk = std::make_shared<MemoryUsbDisk>(TestIdentity("CMD1"), std::vector<MemoryUnit>{FatUnit(20000)});
  ASSERT_TRUE(host.Plug(0, disk));
  std::unique_ptr<IHostFile> channel;
  // Share mode 0 makes the read-only open below fail with kErrorSharingViolation.
  ASSERT_EQ(files.OpenFile("D:\\~disk~", CreateOptions(0, kFlagWriteThrough | kFlagNoBuffering | kFlagDeleteOnClose),
                           channel),
            kErrorSuccess);
  std::unique_ptr<IHostFile> other;
  EXPECT_EQ(files.OpenFile("D:\\~disk~", ReadOptions(), other), kErrorSharingViolation);

  // The command is one 512-byte sector: the byte 'B' followed by a marker string.
  std::vector<std::uint8_t> command(512, 0);
  command[0] = 'B';
  const std::string signature = "slpuupls";
  std::copy(signature.begin(), signature.end(), command.begin() + 1);
  std::uint32_t done = 0;
  ASSERT_EQ(channel->Write(command, done), kErrorSuccess);
  const auto medium = disk->Medium(0);
  // Searching every stored sector for the command proves the write reached the medium instead of
  // staying buffered.
  const bool onDisk = std::any_of(medium.data.begin(), medium.data.end(), [&](const auto& entry) {
    return std::equal(command.begin(), command.end(), entry.second.begin());
  });
  EXPECT_TRUE(onDisk);

  // The firmware answers in the same sector; the read sees the answer.
  for (const auto& [lba, sector] : medium.data) {
    if (std::equal(command.begin(), command.end(), sector.begin())) {
      std::array<std::uint8_t, 512> answer{};
      answer[0] = 'b';
      // Put the answer in place without a change of medium.
      std::vector<std::uint8_t> buffer(answer.begin(), answer.end());
      ScsiRequest write;
      // This uses the same CDB layout as the image writes above: the LBA big-endian in bytes 2 to
      // 5 and one sector in byte 8.
      write.cdb[0] = 0x2A;
      write.cdb[2] = static_cast<std::uint8_t>(lba >> 24);
      write.cdb[3] = static_cast<std::uint8_t>(lba >> 16);
      write.cdb[4] = static_cast<std::uint8_t>(lba >> 8);
      write.cdb[5] = static_cast<std::uint8_t>(lba);
      write.cdb[8] = 1;
      write.dataIn = false;
      write.data = buffer;
      // Executing directly on the disk bypasses the host, so the host gets no notice of the
      // change.
      ASSERT_TRUE(disk->Execute(write).sense.ok());
    }
  }
  ASSERT_EQ(channel->Seek(0), kErrorSuccess);
  std::vector<std::uint8_t> reply(512);
  // The reply must come from the sector itself; had the host kept the written data, reply[0] would
  // still be 'B'.
  ASSERT_EQ(channel->Read(reply, done), kErrorSuccess);
  EXPECT_EQ(reply[0], 'b');

  channel.reset();
  std::uint32_t attributes = 0;
  // The file was opened with delete on close, so closing it removed it.
  EXPECT_EQ(files.QueryAttributes("D:\\~disk~", attributes), kErrorFileNotFound);
}

TEST_F(SimHostVolumes, PulledDiskFailsItsFilesAndWarnsAboutThem) {
  const auto disk = std::make_shared<MemoryUsbDisk>(TestIdentity("PUL1"), std::vector<MemoryUnit>{FatUnit(20000)});
  ASSERT_TRUE(host.Plug(0, disk));
  std::unique_ptr<IHostFile> file;
  ASSERT_EQ(files.OpenFile("D:\\copying.bin", CreateOptions(), file), kErrorSuccess);
  host.Unplug(0);
  std::uint32_t written = 0;
  // After the pull, the open file fails with kErrorDeviceNotConnected, and the path no longer
  // exists.
  EXPECT_EQ(file->Write(Pattern(100), written), kErrorDeviceNotConnected);
  EXPECT_EQ(files.OpenFile("D:\\copying.bin", ReadOptions(), file), kErrorPathNotFound);
  EXPECT_NE(host.Windows().FindTopLevelWindow("Unsafe Removal of Device"), kNoWindow);
}

// Ports copy files to their own drives at once while one disk is pulled and
// another changes its medium.
TEST_F(SimHostVolumes, PortsCopyInParallelWhileOthersComeAndGo) {
  std::vector<std::shared_ptr<MemoryUsbDisk>> disks;
  for (int i = 0; i < 4; ++i) {
    disks.push_back(std::make_shared<MemoryUsbDisk>(TestIdentity("PAR" + std::to_string(i)),
                                                    std::vector<MemoryUnit>{FatUnit(30000)}));
    ASSERT_TRUE(host.Plug(static_cast<std::size_t>(i), disks.back()));
  }
  std::atomic<int> started{0};
  std::vector<int> failures(4, 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&, i] {
      // Worker i uses the drive 'D' + i, the drive of the disk on port i.
      const std::string drive(1, static_cast<char>('D' + i));
      ++started;
      for (int round = 0; round < 20; ++round) {
        // Only three names are reused over the 20 rounds, so E: ends with exactly three .bin
        // files.
        const std::string path = drive + ":\\file" + std::to_string(round % 3) + ".bin";
        const auto data = Pattern(65536, static_cast<std::uint8_t>(round));
        HostError error = WriteFile(files, path, data);
        // A read-back that differs from what was written counts as a failure, recorded as
        // kErrorCrc.
        if (error == kErrorSuccess && ReadFile(files, path, error) != data) error = kErrorCrc;
        if (error != kErrorSuccess) ++failures[static_cast<std::size_t>(i)];
      }
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  host.Unplug(3);
  disks[2]->ReplaceMedium(0, FatMedium(30000));
  for (std::thread& t : workers) t.join();
  // Only D: and E: stay untouched, so only they must finish the 20 rounds without a failure.
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  std::vector<FindData> entries;
  ASSERT_EQ(files.FindFiles("E:\\*.bin", entries), kErrorSuccess);
  EXPECT_EQ(entries.size(), 3u);
}

}  // namespace
}  // namespace viduza::test
