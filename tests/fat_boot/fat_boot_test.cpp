// Boots disk images with the boot code of the FAT templates in QEMU and checks
// what the code printed on the screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fat/boot_templates.h"
#include "qemu_machine.h"
#include "test_disk.h"

namespace viduza::fat::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kInvalidSystemDisk = "Invalid system disk";
const std::string kDiskIoError = "Disk I/O error";
const std::string kReplaceDisk = "Replace the disk, and then press any key";

constexpr TestVolume kFat12{12, 32, 4000, 1};
constexpr TestVolume kFat16{16, 63, 40000, 1};
constexpr TestVolume kFat32{32, 63, 140000, 1};

class FatBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                    '_');
    workDir_ = std::filesystem::temp_directory_path() / ("viduza_fat_boot_" + name);
    std::filesystem::remove_all(workDir_);
    std::filesystem::create_directories(workDir_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(workDir_);
  }

  std::filesystem::path Image() const { return workDir_ / "disk.img"; }
  Lines Boot(const std::string& lastText) { return BootMessages(Image(), workDir_, lastText); }

  std::filesystem::path workDir_;
};

std::string Name(int fatBits) { return "FAT" + std::to_string(fatBits); }

}  // namespace

// Readable test parameters in gtest's output.
void PrintTo(const TestVolume& v, std::ostream* os) {
  *os << "FAT" << v.fatBits << " volume at " << v.start << ", " << v.sectors << " sectors";
}

namespace {

// --- Volumes without a system file ---------------------------------------

class NoSystemFile : public FatBootTest, public ::testing::WithParamInterface<TestVolume> {};

TEST_P(NoSystemFile, ShowsInvalidSystemDisk) {
  TestDisk disk(Image(), GetParam());
  disk.CopyFile("COMMAND.COM", SystemFileProbe("COMMAND.COM LOADED"));  // not a system file
  EXPECT_EQ(Boot(kReplaceDisk), (Lines{kInvalidSystemDisk, kReplaceDisk}));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, NoSystemFile, ::testing::Values(kFat12, kFat16, kFat32),
                         [](const auto& p) { return Name(p.param.fatBits); });

TEST_F(FatBootTest, Fat32WithoutContinuationShowsInvalidSystemDisk) {
  // A volume built as not bootable: sector 2 is zero but for 0x55 0xAA. The
  // IO.SYS on it must not be started either.
  TestDisk disk(Image(), kFat32);
  disk.CopyFile("IO.SYS", SystemFileProbe("IO.SYS LOADED"));
  Sector zero{};
  zero[510] = 0x55;
  zero[511] = 0xAA;
  disk.WriteSector(disk.VolumeStart() + 2, zero);
  EXPECT_EQ(Boot(kReplaceDisk), (Lines{kInvalidSystemDisk, kReplaceDisk}));
}

TEST_F(FatBootTest, KeyPressStartsTheBootstrapAgain) {
  TestDisk disk(Image(), kFat16);
  QemuMachine machine(Image(), workDir_);
  ASSERT_TRUE(machine.WaitForText(kReplaceDisk, 1, 20s)) << machine.Error();
  machine.PressKey();
  EXPECT_TRUE(machine.WaitForText(kInvalidSystemDisk, 2, 20s)) << machine.Error();
}

// --- Read errors ------------------------------------------------------------

class ReadError : public FatBootTest, public ::testing::WithParamInterface<TestVolume> {};

TEST_P(ReadError, ShowsDiskIoError) {
  // BPB_HiddSec far beyond the end of the disk: the first read fails.
  TestDisk disk(Image(), GetParam());
  Sector boot = disk.ReadSector(disk.VolumeStart());
  boot[28] = 0x00;
  boot[29] = 0x00;
  boot[30] = 0x00;
  boot[31] = 0x70;
  disk.WriteSector(disk.VolumeStart(), boot);
  EXPECT_EQ(Boot(kReplaceDisk), (Lines{kDiskIoError, kReplaceDisk}));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ReadError, ::testing::Values(kFat16, kFat32),
                         [](const auto& p) { return Name(p.param.fatBits); });

// --- Loading the system file ---------------------------------------------

class SystemFileLoad : public FatBootTest, public ::testing::WithParamInterface<TestVolume> {};

TEST_P(SystemFileLoad, FollowsDirectoryAndClusterChains) {
  // One sector per cluster. Files in a subdirectory leave holes in the data
  // area when deleted, so IO.SYS (4 clusters) ends up in pieces; more than 16
  // root entries before it push its entry past the first root directory
  // sector (and, on FAT32, into the second cluster of the root directory).
  TestDisk disk(Image(), GetParam());
  disk.MakeDirectory("HOLES");
  const Bytes oneSector(512, 0x11);
  disk.CopyFile("HOLES/A.BIN", oneSector);
  disk.CopyFile("HOLES/B.BIN", oneSector);
  disk.CopyFile("HOLES/C.BIN", oneSector);
  disk.CopyFile("A long file name.txt", oneSector);
  for (int i = 0; i < 20; ++i) disk.CopyFile("FILL" + std::to_string(i) + ".BIN", oneSector);
  disk.DeleteFile("HOLES/A.BIN");
  disk.DeleteFile("HOLES/C.BIN");
  if (GetParam().fatBits == 32) {
    // mtools allocates after the FSInfo sector's next-free hint; point it at
    // the start so that the holes are used.
    Sector fsInfo = disk.ReadSector(disk.VolumeStart() + 1);
    fsInfo[492] = 2;
    fsInfo[493] = fsInfo[494] = fsInfo[495] = 0;
    disk.WriteSector(disk.VolumeStart() + 1, fsInfo);
  }
  disk.CopyFile("IO.SYS", SystemFileProbe("IO.SYS LOADED"));
  const std::string clusters = disk.Clusters("IO.SYS");
  ASSERT_GE(std::count(clusters.begin(), clusters.end(), '<'), 2) << "IO.SYS not fragmented: " << clusters;

  EXPECT_EQ(Boot("LOADED"), (Lines{"IO.SYS LOADED DL=80"}));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SystemFileLoad, ::testing::Values(kFat12, kFat16, kFat32),
                         [](const auto& p) { return Name(p.param.fatBits); });

struct PreferenceCase {
  const char* name;
  TestVolume volume;
  std::vector<std::string> files;  // in directory order
  std::string started;
};

void PrintTo(const PreferenceCase& c, std::ostream* os) { *os << c.name; }

class SystemFilePreference : public FatBootTest, public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(SystemFilePreference, StartsTheFirstNameOfTheList) {
  TestDisk disk(Image(), GetParam().volume);
  for (const auto& file : GetParam().files) disk.CopyFile(file, SystemFileProbe(file + " LOADED"));
  EXPECT_EQ(Boot("LOADED"), (Lines{GetParam().started + " LOADED DL=80"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemFilePreference,
    ::testing::Values(PreferenceCase{"Fat16IoSysBeforeMsdosSys", kFat16, {"MSDOS.SYS", "IO.SYS"}, "IO.SYS"},
                      PreferenceCase{"Fat16MsdosSysAlone", kFat16, {"MSDOS.SYS"}, "MSDOS.SYS"},
                      PreferenceCase{"Fat12MsdosSysAlone", kFat12, {"MSDOS.SYS"}, "MSDOS.SYS"},
                      PreferenceCase{"Fat32IoSysFirst", kFat32, {"WINBOOT.SYS", "MSDOS.SYS", "IO.SYS"}, "IO.SYS"},
                      PreferenceCase{"Fat32MsdosSysBeforeWinbootSys", kFat32, {"WINBOOT.SYS", "MSDOS.SYS"},
                                     "MSDOS.SYS"},
                      PreferenceCase{"Fat32WinbootSysAlone", kFat32, {"WINBOOT.SYS"}, "WINBOOT.SYS"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FatBootTest, ChsReadsWhenExtensionsAreMissing) {
  // The master boot record and FAT32 sector 0 assembled to read by CHS only;
  // the continuation reads through sector 0's routine.
  TestDisk disk(Image(), kFat32);
  disk.ReplaceBootCode(ProbeFile("mbr_chs.bin"), ProbeFile("fat32_boot_chs.bin"));
  disk.CopyFile("IO.SYS", SystemFileProbe("IO.SYS LOADED"));
  EXPECT_EQ(Boot("LOADED"), (Lines{"IO.SYS LOADED DL=80"}));
}

// --- Master boot record -------------------------------------------------

constexpr std::uint32_t kMbrDiskSectors = 4096;
constexpr std::uint32_t kPartitionStart = 63;

struct MbrCase {
  const char* name;
  std::vector<std::uint8_t> flags;  // boot flags of the four entries
  bool signature = true;            // 0x55 0xAA on the active partition's first sector
  std::uint32_t start = kPartitionStart;
  std::vector<std::string> expected;
};

// Writes a disk with the master boot record template (or sector0) and the
// boot sector probe at the partition start.
void WriteMbrDisk(const std::filesystem::path& image, const Bytes& sector0, const MbrCase& c) {
  std::filesystem::remove(image);
  { std::ofstream create(image, std::ios::binary); }
  std::filesystem::resize_file(image, std::uintmax_t{kMbrDiskSectors} * 512);
  Sector mbr{};
  std::copy(sector0.begin(), sector0.end(), mbr.begin());
  for (std::size_t i = 0; i < c.flags.size(); ++i) {
    const auto entry = PartitionEntry(c.flags[i], 0x06, c.start + static_cast<std::uint32_t>(i) * 1000, 900);
    std::copy(entry.begin(), entry.end(), mbr.begin() + 446 + 16 * static_cast<std::ptrdiff_t>(i));
  }
  WriteImageSector(image, 0, mbr);
  const Bytes probe = ProbeFile("boot_sector_probe.bin");
  for (std::size_t i = 0; i < c.flags.size(); ++i) {
    Sector boot{};
    std::copy(probe.begin(), probe.end(), boot.begin());
    if (!c.signature) boot[510] = boot[511] = 0;
    WriteImageSector(image, kPartitionStart + static_cast<std::uint32_t>(i) * 1000, boot);
  }
}

void PrintTo(const MbrCase& c, std::ostream* os) { *os << c.name; }

class MasterBootRecord : public FatBootTest, public ::testing::WithParamInterface<MbrCase> {};

TEST_P(MasterBootRecord, StartsTheActivePartitionOrExplains) {
  Bytes mbr(kTemplate_mbr.begin(), kTemplate_mbr.end());
  WriteMbrDisk(Image(), mbr, GetParam());
  EXPECT_EQ(Boot(GetParam().expected.back()), GetParam().expected);
}

// The probe prints SI (the moved table is at 0x07BE), DL and the entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterBootRecord,
    ::testing::Values(
        MbrCase{"SecondEntryActive", {0x00, 0x80}, true, kPartitionStart,
                {"BOOT SECTOR SI=07CE DL=80 ENTRY=8001010006FEFFFF27040000"}},
        MbrCase{"FourthEntryActive", {0x00, 0x00, 0x00, 0x80}, true, kPartitionStart,
                {"BOOT SECTOR SI=07EE DL=80 ENTRY=8001010006FEFFFFF70B0000"}},
        MbrCase{"NoActiveEntry", {0x00, 0x00}, true, kPartitionStart, {"Missing operating system"}},
        MbrCase{"TwoActiveEntries", {0x80, 0x00, 0x80}, true, kPartitionStart, {"Invalid partition table"}},
        MbrCase{"BadBootFlag", {0x80, 0x7F}, true, kPartitionStart, {"Invalid partition table"}},
        MbrCase{"BootSectorWithoutSignature", {0x80}, false, kPartitionStart, {"Missing operating system"}},
        MbrCase{"PartitionBeyondTheDisk", {0x80}, true, 0x70000000, {"Error loading operating system"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FatBootTest, MasterBootRecordReadsByChs) {
  const MbrCase c{"", {0x00, 0x00, 0x80}, true, kPartitionStart, {}};
  WriteMbrDisk(Image(), ProbeFile("mbr_chs.bin"), c);
  EXPECT_EQ(Boot("BOOT SECTOR"), (Lines{"BOOT SECTOR SI=07DE DL=80 ENTRY=8001010006FEFFFF0F080000"}));
}

// --- Images of the volume builder ---------------------------------------

struct BuilderCase {
  const char* name;
  BuilderImage image;
  int fatBits;  // the type the builder is expected to choose
  bool withIoSys;
  std::vector<std::string> expected;
};

void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class BuilderVolume : public FatBootTest, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(BuilderVolume, BootsAsItsBootModeSays) {
  TestDisk disk(Image(), GetParam().image);
  ASSERT_EQ(disk.FatBits(), GetParam().fatBits);
  if (GetParam().withIoSys) disk.CopyFile("IO.SYS", SystemFileProbe("IO.SYS LOADED"));
  EXPECT_EQ(Boot(GetParam().expected.back()), GetParam().expected);
}

const std::vector<std::string> kLoaded = {"IO.SYS LOADED DL=80"};
const std::vector<std::string> kNotBootable = {kInvalidSystemDisk, kReplaceDisk};

// 6,000 sectors: FAT12 with 2-sector clusters; 100,000: FAT16; 4,300,000:
// FAT32 (a sparse file of about 2 GiB).
INSTANTIATE_TEST_SUITE_P(
    Sizes, BuilderVolume,
    ::testing::Values(BuilderCase{"Fat12Mode0", {6000, 0, "BOOTTEST"}, 12, true, kLoaded},
                      BuilderCase{"Fat12Mode1", {6000, 1, ""}, 12, true, kLoaded},
                      BuilderCase{"Fat12Mode2", {6000, 2, "BOOTTEST"}, 12, true, kLoaded},
                      BuilderCase{"Fat12Mode5", {6000, 5, ""}, 12, true, kLoaded},
                      BuilderCase{"Fat12Mode0NoSystemFile", {6000, 0, "BOOTTEST"}, 12, false, kNotBootable},
                      BuilderCase{"Fat16Mode0", {100000, 0, "BOOTTEST"}, 16, true, kLoaded},
                      BuilderCase{"Fat16Mode1", {100000, 1, ""}, 16, true, kLoaded},
                      BuilderCase{"Fat16Mode2", {100000, 2, "BOOTTEST"}, 16, true, kLoaded},
                      BuilderCase{"Fat16Mode5", {100000, 5, ""}, 16, true, kLoaded},
                      BuilderCase{"Fat16Mode2NoSystemFile", {100000, 2, ""}, 16, false, kNotBootable},
                      BuilderCase{"Fat32Mode0", {4300000, 0, "BOOTTEST"}, 32, true, kLoaded},
                      BuilderCase{"Fat32Mode1", {4300000, 1, ""}, 32, true, kLoaded},
                      BuilderCase{"Fat32Mode2", {4300000, 2, "BOOTTEST"}, 32, true, kLoaded},
                      BuilderCase{"Fat32Mode2NoSystemFile", {4300000, 2, ""}, 32, false, kNotBootable},
                      // Not bootable: sector 2 holds no continuation, so even
                      // an IO.SYS is not started.
                      BuilderCase{"Fat32Mode5", {4300000, 5, "BOOTTEST"}, 32, true, kNotBootable}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace viduza::fat::test
