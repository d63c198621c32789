// Proof against independent readers: what the driver writes, mtools reads
// back byte for byte and fsck.fat finds clean; what mtools writes, the
// driver reads. Over the builder's FAT12, FAT16 and FAT32 zones and over
// volumes made by mkfs.fat.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "shared/run_command.h"
#include "fat_test_support.h"

namespace viduza::platform::sim::fatfs {
namespace {

namespace fs = std::filesystem;
using viduza::testing::CommandRun;
using test::CheckVolume;
using test::MountOrNull;
using test::RandomBytes;
using test::ReadWholeFile;
using test::WriteWholeFile;

// The readers' messages in a fixed language.
viduza::testing::CommandRun RunCommand(const std::string& command) {
  // A VAR=value prefix only takes effect when a shell runs the line. The complaint patterns in
  // ExpectFsckClean are written for the wording the tools print under this locale.
  return viduza::testing::RunCommand("LC_ALL=C.UTF-8 " + command);
}

// Wraps a string in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so names with blanks or quotes pass as one argument; for example, it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Reads a whole host file as bytes. If the file is missing, the stream fails, the two iterators
// compare equal at once, and the result is empty.
std::vector<std::uint8_t> ReadLocal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so each mcopy input holds exactly this data and nothing left over from an
// earlier case.
void WriteLocal(const fs::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// One volume to try: a builder zone or an mkfs.fat image.
struct Subject {
  std::string name;
  std::uint32_t builderSectors = 0;  // a zone of this size, or
  std::string mkfsArgs;              // mkfs.fat arguments before the size in KiB
  // Passed as the last mkfs.fat argument; used only when builderSectors is 0.
  std::uint32_t mkfsKib = 0;
  // The type the mount must report, checked in the first test.
  FatType type = FatType::Fat12;
  std::size_t bigFile = 0;           // the largest file that goes on it
};

// Three builder zones and three mkfs.fat images. bigFile sets the size of the deepest file in the
// first test and of the long-named file in the second.
const Subject kSubjects[] = {
    {"builder FAT12", test::kFat12Zone, "", 0, FatType::Fat12, 1000000},
    {"builder FAT16", test::kFat16Zone, "", 0, FatType::Fat16, 5000000},
    {"builder FAT32", test::kFat32Zone, "", 0, FatType::Fat32, 5000000},
    {"mkfs FAT12", 0, "-F 12", 2000, FatType::Fat12, 500000},
    {"mkfs FAT16", 0, "-F 16", 20000, FatType::Fat16, 5000000},
    {"mkfs FAT32", 0, "-F 32 -s 1", 40000, FatType::Fat32, 5000000},
};

// Gives each test a scratch directory named after the process id, so separate test processes do
// not overwrite each other's images. TearDown deletes the directory with everything the tools left
// in it.
class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("viduza-fatfs-readers-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh unit holding the subject's empty volume.
  std::shared_ptr<MemoryBlockDevice> MakeUnit(const Subject& s) {
    // A builder zone is returned as is. Otherwise the old image is removed first, because -C makes
    // mkfs.fat create the file, and the new image is loaded. A null result fails the caller's
    // ASSERT.
    if (s.builderSectors != 0) return test::BuildZone(s.builderSectors);
    const fs::path img = dir_ / "mkfs.img";
    fs::remove(img);
    const CommandRun mkfs = RunCommand("mkfs.fat -C " + s.mkfsArgs + " " + img.string() + " " + std::to_string(s.mkfsKib));
    EXPECT_EQ(mkfs.status, 0) << mkfs.output;
    return MemoryBlockDevice::LoadImage(img.string());
  }

  // Saves the unit as an image; returns the "-i" argument for mtools.
  std::string SaveForMtools(MemoryBlockDevice& unit, const FatVolume& volume) {
    const fs::path img = dir_ / "unit.img";
    EXPECT_TRUE(unit.SaveImage(img.string()));
    // The image@@offset syntax points mtools at the volume inside the unit. The offset is
    // startSector times the sector size, so on a builder zone it skips the master boot record.
    return Quote(img.string()) + "@@" + std::to_string(volume.Info().startSector * kSectorBytes);
  }

  // fsck.fat -n over the volume alone; returns its complaints.
  void ExpectFsckClean(MemoryBlockDevice& unit, const FatVolume& volume) {
    // Copies only the volume's sectors, starting at startSector, into a separate host file so
    // fsck.fat sees a bare file system. The copy goes in runs of 128 sectors, with a shorter last
    // run.
    const fs::path part = dir_ / "part.img";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      std::vector<std::uint8_t> piece(128 * kSectorBytes);
      const VolumeInfo info = volume.Info();
      for (std::uint64_t s = 0; s < info.totalSectors; s += 128) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(128, info.totalSectors - s));
        ASSERT_EQ(unit.ReadSectors(info.startSector + s, std::span(piece).first(n * kSectorBytes)), BlockStatus::Ok);
        // All-zero runs are never written, so they stay as holes in the host file; this keeps the
        // copy of the 4194304-sector FAT32 zone mostly sparse.
        if (std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n * kSectorBytes),
                        [](std::uint8_t b) { return b == 0; })) {
          continue;
        }
        out.seekp(static_cast<std::streamoff>(s * kSectorBytes));
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n * kSectorBytes));
      }
    }
    // Sets the full totalSectors × 512 length even when the last runs were all zero and skipped,
    // so fsck.fat sees the whole volume.
    fs::resize_file(part, std::uint64_t{volume.Info().totalSectors} * kSectorBytes);
    // -n makes fsck.fat check without changing anything, and -v makes it print details for the
    // regex to search.
    const CommandRun fsck = RunCommand("fsck.fat -n -v " + part.string());
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // Any of these words in the output fails the test, even if the exit status is 0.
    static const std::regex complaint(
        "(differ|uninitialized|invalid|Invalid|wrong|should be|Auto-|[Bb]ad |[Cc]orrect|Perform changes|"
        "Leaving filesystem|[Oo]rphan|cross-linked|[Ll]ost|[Dd]eleted|[Tt]runcat|[Dd]uplicate)");
    EXPECT_FALSE(std::regex_search(fsck.output, complaint)) << fsck.output;
  }

  fs::path dir_;
};

// Builds a tree with long, spaced and multibyte names, an empty file and a large file, then
// removes some entries and cuts one file, leaving free slots and freed clusters. The local
// checker, mdir, mcopy and fsck.fat must all agree with the expected map.
TEST_F(Readers, WhatTheDriverWritesReadsBackAndChecksClean) {
  for (const Subject& s : kSubjects) {
    SCOPED_TRACE(s.name);
    auto unit = MakeUnit(s);
    ASSERT_TRUE(unit);
    auto volume = MountOrNull(unit);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->Info().type, s.type);

    // Each file gets its own seed, so a mix-up between files shows up as a byte mismatch.
    std::map<std::string, std::vector<std::uint8_t>> files = {
        {"Readme.txt", RandomBytes(1000, 1)},
        {"UPPER.TXT", RandomBytes(10, 2)},
        {"Docs/Long File Name With Spaces.dat", RandomBytes(100000, 3)},
        {"Docs/Sub Folder/Deeper/deep file.bin", RandomBytes(s.bigFile, 4)},
        {"Docs/empty file", {}},
        {"Docs/\xe4\xb8\xad\xe6\x96\x87.txt", RandomBytes(77, 5)},
        {"Docs/cut.bin", RandomBytes(4000, 6)},
    };
    // Forty long names in the folder Many each need long-name entries as well as a short entry;
    // entry 7 is removed later, leaving a gap among them.
    for (std::uint32_t i = 0; i < 40; ++i) files["Many/listed entry number " + std::to_string(i) + ".txt"] = RandomBytes(50, 10 + i);
    // Parents come before children because each MakeDir creates a single level under an existing
    // folder.
    for (const char* d : {"Docs", "Docs/Sub Folder", "Docs/Sub Folder/Deeper", "Many", "Gone", "Gone/Inner"}) {
      ASSERT_EQ(volume->MakeDir(d), FatError::Ok) << d;
    }
    ASSERT_EQ(WriteWholeFile(*volume, "Gone/Inner/x.bin", RandomBytes(9000, 7)), FatError::Ok);
    for (const auto& [path, data] : files) ASSERT_EQ(WriteWholeFile(*volume, path, data), FatError::Ok) << path;
    // Removals and a cut leave free entries and freed clusters behind.
    ASSERT_EQ(volume->Remove("Gone/Inner/x.bin"), FatError::Ok);
    ASSERT_EQ(volume->RemoveDir("Gone/Inner"), FatError::Ok);
    ASSERT_EQ(volume->RemoveDir("Gone"), FatError::Ok);
    ASSERT_EQ(volume->Remove("Many/listed entry number 7.txt"), FatError::Ok);
    files.erase("Many/listed entry number 7.txt");
    // Seeking to 1500 and then SetEndOfFile cuts cut.bin from 4000 to 1500 bytes, and the expected
    // map is trimmed to match.
    FileHandle h = 0;
    OpenOptions rw;
    rw.write = true;
    ASSERT_EQ(volume->Open("Docs/cut.bin", rw, h), FatError::Ok);
    ASSERT_EQ(volume->Seek(h, 1500), FatError::Ok);
    ASSERT_EQ(volume->SetEndOfFile(h), FatError::Ok);
    ASSERT_EQ(volume->Close(h), FatError::Ok);
    files["Docs/cut.bin"].resize(1500);
    // The local checker runs before the image is saved, so a structural fault is reported here
    // before any outside tool reads it.
    EXPECT_EQ(CheckVolume(*unit, volume->Info().startSector), std::vector<std::string>{});

    const std::string image = SaveForMtools(*unit, *volume);
    // mtools lists exactly these files (and their folders).
    const CommandRun mdir = RunCommand("mdir -/ -b -i " + image + " ::/");
    ASSERT_EQ(mdir.status, 0) << mdir.output;
    std::set<std::string> listed;
    std::istringstream lines(mdir.output);
    for (std::string line; std::getline(lines, line);) {
      // With -/ -b, mdir prints one bare path per line for the whole tree. Lines ending in / are
      // taken as folders and skipped, and the ::/ prefix is cut so the rest matches the map's
      // keys.
      if (line.rfind("::/", 0) == 0 && line.back() != '/') listed.insert(line.substr(3));
    }
    std::set<std::string> expected;
    for (const auto& [path, data] : files) expected.insert(path);
    EXPECT_EQ(listed, expected) << mdir.output;
    // And reads every one of them back as written.
    for (const auto& [path, data] : files) {
      const fs::path out = dir_ / "out.bin";
      fs::remove(out);
      // -n stops mcopy from asking before replacing the host file. The file is removed first
      // anyway, so a failed copy cannot leave the previous file's bytes to compare.
      const CommandRun copy = RunCommand("mcopy -n -i " + image + " " + Quote("::/" + path) + " " + out.string());
      ASSERT_EQ(copy.status, 0) << path << "\n" << copy.output;
      EXPECT_TRUE(ReadLocal(out) == data) << path;
    }
    ExpectFsckClean(*unit, *volume);
  }
}

// Works in the reverse direction. The driver only probes the empty volume for its start sector.
// mtools then creates three folders and copies four files into the saved image, and a unit loaded
// from that image must give back the same bytes and listing.
TEST_F(Readers, WhatMtoolsWritesTheDriverReads) {
  for (const Subject& s : kSubjects) {
    SCOPED_TRACE(s.name);
    auto unit = MakeUnit(s);
    ASSERT_TRUE(unit);
    std::uint64_t start = 0;
    {
      // The probe mount ends at this closing brace, before the image is saved and handed to
      // mtools.
      auto probe = MountOrNull(unit);
      ASSERT_TRUE(probe);
      start = probe->Info().startSector;
    }
    const fs::path img = dir_ / "unit.img";
    ASSERT_TRUE(unit->SaveImage(img.string()));
    const std::string image = Quote(img.string()) + "@@" + std::to_string(start * kSectorBytes);

    const std::map<std::string, std::vector<std::uint8_t>> files = {
        {"small.txt", RandomBytes(321, 21)},
        {"A Folder/Long Name File.bin", RandomBytes(s.bigFile, 22)},
        {"A Folder/B/C/deep name.dat", RandomBytes(70000, 23)},
        {"A Folder/B/readme.md", RandomBytes(1, 24)},
    };
    // One mmd call makes the folders in order, parent first; the mcopy calls below need all three
    // to exist.
    const CommandRun mmd = RunCommand("mmd -i " + image + " " + Quote("::/A Folder") + " " + Quote("::/A Folder/B") +
                                      " " + Quote("::/A Folder/B/C"));
    ASSERT_EQ(mmd.status, 0) << mmd.output;
    for (const auto& [path, data] : files) {
      const fs::path local = dir_ / "in.bin";
      WriteLocal(local, data);
      const CommandRun copy = RunCommand("mcopy -i " + image + " " + local.string() + " " + Quote("::/" + path));
      ASSERT_EQ(copy.status, 0) << path << "\n" << copy.output;
    }

    auto written = MemoryBlockDevice::LoadImage(img.string());
    ASSERT_TRUE(written);
    auto volume = MountOrNull(written);
    ASSERT_TRUE(volume);
    for (const auto& [path, data] : files) {
      std::vector<std::uint8_t> back;
      ASSERT_EQ(ReadWholeFile(*volume, path, back), FatError::Ok) << path;
      EXPECT_TRUE(back == data) << path;
    }
    std::vector<DirEntryInfo> list;
    // The lower-case path checks that lookup ignores case for names that mtools wrote.
    ASSERT_EQ(volume->List("a folder/b", list), FatError::Ok);
    std::set<std::string> names;
    for (const auto& e : list) names.insert(e.name);
    // The folder B that mtools made lists its . and .. entries, the folder C and the file.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "C", "readme.md"}));
    for (const auto& e : list) {
      if (e.name == "C") {
        EXPECT_EQ(e.attributes, 0x10);
      }
    }
    // Our own change on top of theirs stays clean.
    ASSERT_EQ(WriteWholeFile(*volume, "A Folder/B/C/ours.txt", RandomBytes(999, 25)), FatError::Ok);
    ASSERT_EQ(volume->Remove("small.txt"), FatError::Ok);
    ExpectFsckClean(*written, *volume);
  }
}

// Runs only the builder FAT12 zone and the mkfs FAT32 image. A write larger than the free space
// must end in DiskFull with every cluster used, and whatever part was stored must read back
// through mtools with fsck.fat finding nothing.
TEST_F(Readers, AFullVolumeStaysConsistent) {
  for (const Subject& s : {kSubjects[0], kSubjects[5]}) {
    SCOPED_TRACE(s.name);
    auto unit = MakeUnit(s);
    ASSERT_TRUE(unit);
    auto volume = MountOrNull(unit);
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->MakeDir("Fill"), FatError::Ok);
    ASSERT_EQ(WriteWholeFile(*volume, "Fill/first file.bin", RandomBytes(12345, 31)), FatError::Ok);
    SpaceInfo space;
    ASSERT_EQ(volume->Space(space), FatError::Ok);
    // Asking for 300000 bytes more than the free space means the write has to run out of clusters.
    const auto data = RandomBytes(static_cast<std::size_t>(space.FreeBytes() + 300000), 32);
    EXPECT_EQ(WriteWholeFile(*volume, "Fill/too big to fit.bin", data), FatError::DiskFull);
    ASSERT_EQ(volume->Space(space), FatError::Ok);
    EXPECT_EQ(space.freeClusters, 0u);
    DirEntryInfo info;
    ASSERT_EQ(volume->Stat("Fill/too big to fit.bin", info), FatError::Ok);
    // The failed file keeps what was stored before the disk filled, so its size is above 0 and its
    // bytes match the start of data.
    EXPECT_GT(info.size, 0u);

    const std::string image = SaveForMtools(*unit, *volume);
    const fs::path out = dir_ / "out.bin";
    fs::remove(out);
    const CommandRun copy = RunCommand("mcopy -n -i " + image + " " + Quote("::/Fill/too big to fit.bin") + " " + out.string());
    ASSERT_EQ(copy.status, 0) << copy.output;
    const std::vector<std::uint8_t> back = ReadLocal(out);
    ASSERT_EQ(back.size(), info.size);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    ExpectFsckClean(*unit, *volume);
  }
}

}  // namespace
}  // namespace viduza::platform::sim::fatfs
