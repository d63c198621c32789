/*
 * Tests FatVolume through its public calls on memory units holding builder zones. A parameterised
 * fixture repeats the core cases on FAT12, FAT16 and FAT32: round trips, removal, long and short
 * names, and folders that grow. A FAT16 fixture covers open dispositions, share modes, handle
 * rights, seeking and cutting, attributes, invalid paths, entries written by other systems, time
 * stamps and write batching. Separate tests fill a fixed root and a whole volume, and run a copier
 * and a lister on two threads. Most tests end with CheckVolume, so each change must also leave the
 * structures on the unit consistent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "fat_test_support.h"

namespace viduza::platform::sim::fatfs {
namespace {

using test::BuildZone;
using test::CheckVolume;
using test::MountOrNull;
using test::RandomBytes;
using test::ReadWholeFile;
using test::WriteWholeFile;

// Indexes a listing by long name; if a name repeats, the last entry wins.
std::map<std::string, DirEntryInfo> ByName(const std::vector<DirEntryInfo>& entries) {
  std::map<std::string, DirEntryInfo> out;
  for (const DirEntryInfo& e : entries) out[e.name] = e;
  return out;
}

// Fields not set here keep their OpenOptions defaults.
OpenOptions Options(CreateDisposition d, bool read, bool write, bool shareRead, bool shareWrite) {
  OpenOptions o;
  o.disposition = d;
  o.read = read;
  o.write = write;
  o.shareRead = shareRead;
  o.shareWrite = shareWrite;
  return o;
}

// --- every FAT type ---

class EveryFatType : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // Each test gets a newly built zone of the parameter's size and its own mount, so no test sees
  // another's files.
  void SetUp() override {
    device_ = BuildZone(GetParam());
    ASSERT_TRUE(device_);
    volume_ = MountOrNull(device_);
    ASSERT_TRUE(volume_);
  }
  std::vector<std::string> Check() { return CheckVolume(*device_, volume_->Info().startSector); }
  // An error from Space fails the test, but the count is still returned.
  std::uint32_t FreeClusters() {
    SpaceInfo s;
    EXPECT_EQ(volume_->Space(s), FatError::Ok);
    return s.freeClusters;
  }

  std::shared_ptr<MemoryBlockDevice> device_;
  std::unique_ptr<FatVolume> volume_;
};

TEST_P(EveryFatType, FilesAndFoldersRoundTrip) {
  const std::uint32_t freeBefore = FreeClusters();
  const auto small = RandomBytes(1000, 1);
  const auto middle = RandomBytes(300000, 2);  // pieces of 131,072, 131,072 and 37,856 bytes
  ASSERT_EQ(volume_->MakeDir("Docs"), FatError::Ok);
  // Backslash and slash both separate folders, and a leading separator is accepted on the
  // empty.dat path below.
  ASSERT_EQ(volume_->MakeDir("Docs\\Sub Folder"), FatError::Ok);
  ASSERT_EQ(WriteWholeFile(*volume_, "Readme.txt", small), FatError::Ok);
  ASSERT_EQ(WriteWholeFile(*volume_, "Docs/Sub Folder/Long File Name.bin", middle), FatError::Ok);
  ASSERT_EQ(WriteWholeFile(*volume_, "\\Docs\\empty.dat", {}), FatError::Ok);

  std::vector<DirEntryInfo> root;
  ASSERT_EQ(volume_->List("", root), FatError::Ok);
  auto rootByName = ByName(root);
  ASSERT_TRUE(rootByName.contains("Docs"));
  EXPECT_EQ(rootByName["Docs"].attributes, 0x10);
  EXPECT_EQ(rootByName["Readme.txt"].attributes, 0x20);
  EXPECT_EQ(rootByName["Readme.txt"].size, 1000u);
  // The root lists only Docs and Readme.txt, with no . or .. entries.
  EXPECT_EQ(root.size(), 2u);

  std::vector<DirEntryInfo> docs;
  ASSERT_EQ(volume_->List("Docs", docs), FatError::Ok);
  std::vector<std::string> names;
  for (const auto& e : docs) names.push_back(e.name);
  // The other entries come after . and .. in the order they were created in.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Sub Folder", "empty.dat"}));

  // What was written reads back, through this volume and a fresh mount.
  auto readsBack = [&](FatVolume& v) {
    std::vector<std::uint8_t> back;
    ASSERT_EQ(ReadWholeFile(v, "readme.TXT", back), FatError::Ok);
    EXPECT_EQ(back, small);
    ASSERT_EQ(ReadWholeFile(v, "docs/sub folder/long file name.bin", back), FatError::Ok);
    EXPECT_EQ(back, middle);
    ASSERT_EQ(ReadWholeFile(v, "Docs/empty.dat", back), FatError::Ok);
    EXPECT_TRUE(back.empty());
  };
  readsBack(*volume_);
  // A second mount of the same unit must read the same data from its sectors.
  auto fresh = MountOrNull(device_);
  ASSERT_TRUE(fresh);
  readsBack(*fresh);
  const std::uint32_t bpc = volume_->Info().bytesPerCluster;
  // One cluster per folder, plus each file rounded up to whole clusters; the empty file takes
  // none. With 2048-byte clusters that is 2 + 1 + 147 = 150.
  const std::uint32_t used = 2 + (1000 + bpc - 1) / bpc + (300000 + bpc - 1) / bpc;
  EXPECT_EQ(FreeClusters(), freeBefore - used);
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_P(EveryFatType, RemovingGivesTheSpaceBack) {
  const std::uint32_t freeBefore = FreeClusters();
  ASSERT_EQ(volume_->MakeDir("A"), FatError::Ok);
  ASSERT_EQ(volume_->MakeDir("A/B"), FatError::Ok);
  ASSERT_EQ(WriteWholeFile(*volume_, "A/B/data.bin", RandomBytes(70000, 3)), FatError::Ok);
  ASSERT_EQ(WriteWholeFile(*volume_, "A/note.txt", RandomBytes(10, 4)), FatError::Ok);

  // A non-empty folder cannot be removed, Remove refuses a folder, RemoveDir refuses a file, and a
  // second removal finds nothing.
  EXPECT_EQ(volume_->RemoveDir("A/B"), FatError::DirectoryNotEmpty);
  EXPECT_EQ(volume_->Remove("A/B"), FatError::AccessDenied);
  EXPECT_EQ(volume_->RemoveDir("A/note.txt"), FatError::NotADirectory);
  ASSERT_EQ(volume_->Remove("A/B/data.bin"), FatError::Ok);
  EXPECT_EQ(volume_->Remove("A/B/data.bin"), FatError::FileNotFound);
  // The lower-case path finds the folder created as A/B.
  ASSERT_EQ(volume_->RemoveDir("a/b"), FatError::Ok);
  ASSERT_EQ(volume_->Remove("A/note.txt"), FatError::Ok);
  ASSERT_EQ(volume_->RemoveDir("A"), FatError::Ok);
  EXPECT_EQ(volume_->RemoveDir("A"), FatError::FileNotFound);
  EXPECT_EQ(volume_->RemoveDir(""), FatError::AccessDenied);

  std::vector<DirEntryInfo> root;
  ASSERT_EQ(volume_->List("", root), FatError::Ok);
  EXPECT_TRUE(root.empty());
  EXPECT_EQ(FreeClusters(), freeBefore);
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

// Covers names that fit 8.3 in upper case, one that fits only up to case, a multibyte name, extra
// dots, a double blank and a 204-character name.
TEST_P(EveryFatType, LongAndShortNames) {
  const std::vector<std::string> names = {
      "Long File Name.txt", "readme.txt", "UPPER.TXT", "\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe4\xbb\xb6.txt",
      "a.b.c.d", "name with  spaces", std::string(200, 'n') + ".end",
  };
  for (const auto& n : names) ASSERT_EQ(WriteWholeFile(*volume_, n, RandomBytes(5, 9)), FatError::Ok) << n;
  // Twelve names share their first characters, so the tails climb from ~1 to ~12. With two digits
  // the name part shrinks to 5 characters, as VERYL~12 shows.
  for (int i = 1; i <= 12; ++i) {
    ASSERT_EQ(WriteWholeFile(*volume_, "Very Long Name " + std::to_string(i) + ".txt", {}), FatError::Ok);
  }
  std::vector<DirEntryInfo> list;
  ASSERT_EQ(volume_->List("", list), FatError::Ok);
  auto byName = ByName(list);
  for (const auto& n : names) EXPECT_TRUE(byName.contains(n)) << n;
  EXPECT_EQ(byName["UPPER.TXT"].shortName, "UPPER.TXT");
  EXPECT_EQ(byName["readme.txt"].shortName, "README.TXT");
  EXPECT_EQ(byName["Long File Name.txt"].shortName, "LONGFI~1.TXT");
  EXPECT_EQ(byName["Very Long Name 1.txt"].shortName, "VERYLO~1.TXT");
  EXPECT_EQ(byName["Very Long Name 12.txt"].shortName, "VERYL~12.TXT");
  std::set<std::string> shorts;
  for (const auto& e : list) shorts.insert(e.shortName);
  // Every entry has its own short name.
  EXPECT_EQ(shorts.size(), list.size());

  // Both names find the file, in any case.
  DirEntryInfo info;
  // The generated short name resolves too, given in lower case.
  ASSERT_EQ(volume_->Stat("longfi~1.txt", info), FatError::Ok);
  EXPECT_EQ(info.name, "Long File Name.txt");
  ASSERT_EQ(volume_->Stat("LONG FILE NAME.TXT", info), FatError::Ok);
  EXPECT_EQ(info.shortName, "LONGFI~1.TXT");
  // A new name that only differs in case is the same file.
  bool existed = false;
  FileHandle h = 0;
  ASSERT_EQ(volume_->Open("long file name.TXT", Options(CreateDisposition::OpenAlways, true, true, true, true), h,
                          &existed),
            FatError::Ok);
  EXPECT_TRUE(existed);
  ASSERT_EQ(volume_->Close(h), FatError::Ok);
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_P(EveryFatType, FoldersGrowPastOneCluster) {
  ASSERT_EQ(volume_->MakeDir("Many"), FatError::Ok);
  // Even one entry per file would be more than the perCluster slots of one cluster, so the folder
  // must take a second cluster.
  const std::uint32_t perCluster = volume_->Info().bytesPerCluster / 32;
  // Three entries each (two long-name entries and the short one).
  const std::uint32_t files = perCluster + 10;
  for (std::uint32_t i = 0; i < files; ++i) {
    ASSERT_EQ(WriteWholeFile(*volume_, "Many/a rather long file name " + std::to_string(i), RandomBytes(3, i)),
              FatError::Ok);
  }
  std::vector<DirEntryInfo> list;
  ASSERT_EQ(volume_->List("Many", list), FatError::Ok);
  // The extra 2 are . and ..
  EXPECT_EQ(list.size(), files + 2);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*volume_, "Many/a rather long file name " + std::to_string(files - 1), back),
            FatError::Ok);
  EXPECT_EQ(back, RandomBytes(3, files - 1));
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

// Turns each zone size into a readable instance name for the test output.
INSTANTIATE_TEST_SUITE_P(Zones, EveryFatType,
                         ::testing::Values(test::kFat12Zone, test::kFat16Zone, test::kFat32Zone),
                         [](const ::testing::TestParamInfo<std::uint32_t>& p) {
                           return p.param == test::kFat12Zone ? "Fat12" : p.param == test::kFat16Zone ? "Fat16" : "Fat32";
                         });

// --- files ---

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every Files test uses a newly built FAT16 zone.
    device_ = BuildZone(test::kFat16Zone);
    volume_ = MountOrNull(device_);
    ASSERT_TRUE(volume_);
  }
  std::vector<std::string> Check() { return CheckVolume(*device_, volume_->Info().startSector); }

  std::shared_ptr<MemoryBlockDevice> device_;
  std::unique_ptr<FatVolume> volume_;
};

TEST_F(Files, CreateDispositions) {
  ASSERT_EQ(WriteWholeFile(*volume_, "old.txt", RandomBytes(5000, 5)), FatError::Ok);
  ASSERT_EQ(volume_->MakeDir("Folder"), FatError::Ok);
  struct Case {
    const char* path;
    CreateDisposition d;
    bool write;
    FatError result;
    bool existed;
    std::uint64_t size;  // after opening
  };
  using D = CreateDisposition;
  // TruncateExisting on a handle without write access gives InvalidParameter. CreateAlways on an
  // existing file reports that it existed and leaves size 0. Opening a folder or the root is
  // AccessDenied, and a file or a missing folder inside the path gives PathNotFound.
  const Case cases[] = {
      {"old.txt", D::CreateNew, true, FatError::FileExists, false, 0},
      {"old.txt", D::OpenExisting, false, FatError::Ok, true, 5000},
      {"old.txt", D::OpenAlways, true, FatError::Ok, true, 5000},
      {"old.txt", D::TruncateExisting, false, FatError::InvalidParameter, false, 0},
      {"old.txt", D::CreateAlways, true, FatError::Ok, true, 0},
      {"new1.txt", D::OpenExisting, false, FatError::FileNotFound, false, 0},
      {"new1.txt", D::TruncateExisting, true, FatError::FileNotFound, false, 0},
      {"new1.txt", D::OpenAlways, true, FatError::Ok, false, 0},
      {"new2.txt", D::CreateNew, true, FatError::Ok, false, 0},
      {"new3.txt", D::CreateAlways, true, FatError::Ok, false, 0},
      {"Folder", D::OpenExisting, false, FatError::AccessDenied, false, 0},
      {"", D::OpenExisting, false, FatError::AccessDenied, false, 0},
      {"old.txt/x", D::OpenAlways, true, FatError::PathNotFound, false, 0},
      {"Nowhere/x", D::OpenAlways, true, FatError::PathNotFound, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " disposition " + std::to_string(static_cast<int>(c.d)));
    FileHandle h = 0;
    // existed starts as the opposite of the expected value, so the check fails if Open leaves it
    // unset.
    bool existed = !c.existed;
    ASSERT_EQ(volume_->Open(c.path, Options(c.d, true, c.write, true, true), h, &existed), c.result);
    if (c.result != FatError::Ok) {
      // A failed Open must leave the handle at 0.
      EXPECT_EQ(h, 0u);
      continue;
    }
    EXPECT_EQ(existed, c.existed);
    std::uint64_t size = 99;
    ASSERT_EQ(volume_->Size(h, size), FatError::Ok);
    EXPECT_EQ(size, c.size);
    ASSERT_EQ(volume_->Close(h), FatError::Ok);
  }
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_F(Files, ShareModes) {
  ASSERT_EQ(WriteWholeFile(*volume_, "f.bin", RandomBytes(100, 6)), FatError::Ok);
  struct Access {
    bool read, write, shareRead, shareWrite;
  };
  struct Case {
    Access first;
    Access second;
    FatError result;
  };
  // In this table the second open succeeds when each opener's access is allowed by the other's
  // share flags, and an open with neither read nor write access conflicts with nothing. In row 3,
  // for example, the second opener does not share writing while the first holds write access.
  const Case cases[] = {
      {{true, false, true, false}, {true, false, true, false}, FatError::Ok},
      {{true, false, true, false}, {true, true, true, false}, FatError::SharingViolation},
      {{true, true, true, true}, {true, false, true, false}, FatError::SharingViolation},  // 2nd denies the 1st's writing
      {{true, false, true, true}, {true, true, true, true}, FatError::Ok},
      {{true, true, true, true}, {true, true, true, true}, FatError::Ok},   // the copy's own mode
      {{true, true, false, false}, {true, false, true, true}, FatError::SharingViolation},
      {{true, true, true, false}, {true, false, true, true}, FatError::Ok},
      {{true, true, true, false}, {false, true, true, true}, FatError::SharingViolation},
      {{false, false, false, false}, {true, true, false, false}, FatError::Ok},  // no access, no conflict
      {{true, true, false, false}, {false, false, false, false}, FatError::Ok},
  };
  for (const Case& c : cases) {
    FileHandle a = 0;
    FileHandle b = 0;
    const Access& x = c.first;
    const Access& y = c.second;
    ASSERT_EQ(volume_->Open("f.bin", Options(CreateDisposition::OpenExisting, x.read, x.write, x.shareRead, x.shareWrite), a),
              FatError::Ok);
    EXPECT_EQ(volume_->Open("F.BIN", Options(CreateDisposition::OpenExisting, y.read, y.write, y.shareRead, y.shareWrite), b),
              c.result);
    // Remove gets SharingViolation in every row while handle a is still open.
    EXPECT_EQ(volume_->Remove("f.bin"), FatError::SharingViolation);
    if (b != 0) {
      ASSERT_EQ(volume_->Close(b), FatError::Ok);
    }
    ASSERT_EQ(volume_->Close(a), FatError::Ok);
  }
  // Replacing a file that is open for reading without shared writing.
  FileHandle reader = 0;
  ASSERT_EQ(volume_->Open("f.bin", Options(CreateDisposition::OpenExisting, true, false, true, false), reader),
            FatError::Ok);
  FileHandle writer = 0;
  // Replacing the file conflicts with a reader that does not share writing, even though this
  // opener asks for neither read nor write access.
  EXPECT_EQ(volume_->Open("f.bin", Options(CreateDisposition::CreateAlways, false, false, true, true), writer),
            FatError::SharingViolation);
  ASSERT_EQ(volume_->Close(reader), FatError::Ok);
  // Refused opens leave no handle behind.
  EXPECT_EQ(volume_->OpenHandleCount(), 0u);
  ASSERT_EQ(volume_->Remove("f.bin"), FatError::Ok);
}

TEST_F(Files, TwoHandlesShareOneFile) {
  FileHandle w = 0;
  FileHandle r = 0;
  ASSERT_EQ(volume_->Open("shared.bin", Options(CreateDisposition::CreateAlways, true, true, true, true), w),
            FatError::Ok);
  ASSERT_EQ(volume_->Open("shared.bin", Options(CreateDisposition::OpenExisting, true, false, true, true), r),
            FatError::Ok);
  const auto data = RandomBytes(5000, 8);
  std::size_t n = 0;
  ASSERT_EQ(volume_->Write(w, data, n), FatError::Ok);
  std::vector<std::uint8_t> back(6000);
  // The reader sees the writer's 5000 bytes at once, and asking for 6000 stops at the end with
  // 5000.
  ASSERT_EQ(volume_->Read(r, back, n), FatError::Ok);
  ASSERT_EQ(n, 5000u);
  back.resize(n);
  EXPECT_EQ(back, data);
  // Handle rights.
  EXPECT_EQ(volume_->Write(r, data, n), FatError::AccessDenied);
  ASSERT_EQ(volume_->Close(w), FatError::Ok);
  // Closing a handle twice is InvalidHandle, not a no-op.
  EXPECT_EQ(volume_->Close(w), FatError::InvalidHandle);
  ASSERT_EQ(volume_->Open("wo.bin", Options(CreateDisposition::CreateAlways, false, true, true, true), w),
            FatError::Ok);
  EXPECT_EQ(volume_->Read(w, back, n), FatError::AccessDenied);
  ASSERT_EQ(volume_->Close(w), FatError::Ok);
  ASSERT_EQ(volume_->Close(r), FatError::Ok);
}

TEST_F(Files, SeekPastTheEndAndCut) {
  SpaceInfo before;
  ASSERT_EQ(volume_->Space(before), FatError::Ok);
  FileHandle h = 0;
  ASSERT_EQ(volume_->Open("gap.bin", Options(CreateDisposition::CreateAlways, true, true, false, false), h),
            FatError::Ok);
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  std::size_t n = 0;
  ASSERT_EQ(volume_->Write(h, abc, n), FatError::Ok);
  // Writing after a seek 100000 bytes in fills the gap with zeros, giving a size of 100000 + 3.
  ASSERT_EQ(volume_->Seek(h, 100000), FatError::Ok);
  ASSERT_EQ(volume_->Write(h, abc, n), FatError::Ok);
  std::uint64_t size = 0;
  ASSERT_EQ(volume_->Size(h, size), FatError::Ok);
  EXPECT_EQ(size, 100003u);
  std::vector<std::uint8_t> all(100003);
  ASSERT_EQ(volume_->Seek(h, 0), FatError::Ok);
  ASSERT_EQ(volume_->Read(h, all, n), FatError::Ok);
  ASSERT_EQ(n, all.size());
  EXPECT_TRUE(std::all_of(all.begin() + 3, all.begin() + 100000, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(all[100001], 'b');
  // Reading at the end gives nothing.
  ASSERT_EQ(volume_->Read(h, all, n), FatError::Ok);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(volume_->Seek(h, 2), FatError::Ok);
  ASSERT_EQ(volume_->SetEndOfFile(h), FatError::Ok);
  ASSERT_EQ(volume_->Size(h, size), FatError::Ok);
  EXPECT_EQ(size, 2u);
  SpaceInfo after;
  ASSERT_EQ(volume_->Space(after), FatError::Ok);
  // Cutting to 2 bytes keeps one cluster in use compared with before the file existed, and cutting
  // to 0 frees that cluster as well.
  EXPECT_EQ(after.freeClusters, before.freeClusters - 1);
  ASSERT_EQ(volume_->Seek(h, 0), FatError::Ok);
  ASSERT_EQ(volume_->SetEndOfFile(h), FatError::Ok);
  ASSERT_EQ(volume_->Space(after), FatError::Ok);
  EXPECT_EQ(after.freeClusters, before.freeClusters);
  ASSERT_EQ(volume_->Close(h), FatError::Ok);
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_F(Files, AttributesAndReadOnly) {
  ASSERT_EQ(WriteWholeFile(*volume_, "ro.txt", RandomBytes(10, 1)), FatError::Ok);
  // Read-only blocks write access, replacement and removal, but not an open that only reads.
  ASSERT_EQ(volume_->SetAttributes("ro.txt", kAttrReadOnly), FatError::Ok);
  FileHandle h = 0;
  EXPECT_EQ(volume_->Open("ro.txt", Options(CreateDisposition::OpenExisting, true, true, true, true), h),
            FatError::AccessDenied);
  EXPECT_EQ(WriteWholeFile(*volume_, "ro.txt", {}), FatError::AccessDenied);
  EXPECT_EQ(volume_->Remove("ro.txt"), FatError::AccessDenied);
  ASSERT_EQ(volume_->Open("ro.txt", Options(CreateDisposition::OpenExisting, true, false, true, false), h),
            FatError::Ok);
  ASSERT_EQ(volume_->Close(h), FatError::Ok);

  // A hidden file is replaced only when the new attributes say hidden too.
  ASSERT_EQ(volume_->SetAttributes("ro.txt", kAttrHidden), FatError::Ok);
  OpenOptions replace = Options(CreateDisposition::CreateAlways, true, true, true, true);
  EXPECT_EQ(volume_->Open("ro.txt", replace, h), FatError::AccessDenied);
  replace.attributes = kAttrHidden;
  ASSERT_EQ(volume_->Open("ro.txt", replace, h), FatError::Ok);
  ASSERT_EQ(volume_->Close(h), FatError::Ok);
  DirEntryInfo info;
  ASSERT_EQ(volume_->Stat("ro.txt", info), FatError::Ok);
  // The replaced file carries the requested hidden bit plus archive.
  EXPECT_EQ(info.attributes, kAttrHidden | kAttrArchive);

  // A folder is a folder for the copy only while its attributes are exactly 0x10.
  ASSERT_EQ(volume_->MakeDir("dir"), FatError::Ok);
  ASSERT_EQ(volume_->Stat("dir", info), FatError::Ok);
  EXPECT_EQ(info.attributes, 0x10);
  // Read-only on a folder keeps the folder bit, giving 0x11, and RemoveDir refuses the folder
  // until its attributes are set back to 0.
  ASSERT_EQ(volume_->SetAttributes("dir", kAttrReadOnly), FatError::Ok);
  ASSERT_EQ(volume_->Stat("dir", info), FatError::Ok);
  EXPECT_EQ(info.attributes, 0x11);
  EXPECT_EQ(volume_->RemoveDir("dir"), FatError::AccessDenied);
  ASSERT_EQ(volume_->SetAttributes("dir", 0), FatError::Ok);
  ASSERT_EQ(volume_->RemoveDir("dir"), FatError::Ok);
  EXPECT_EQ(volume_->MakeDir("ro.txt"), FatError::AlreadyExists);
  // The root counts as existing, so MakeDir of the empty path gives AlreadyExists, the same as an
  // existing file's name.
  EXPECT_EQ(volume_->MakeDir(""), FatError::AlreadyExists);
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_F(Files, InvalidNamesAndPaths) {
  for (const char* path : {"a*b", "a?b.txt", "x<y", "x>y", "p|q", "c:d", "q\"q", "dir/..."}) {
    FileHandle h = 0;
    EXPECT_EQ(volume_->Open(path, Options(CreateDisposition::OpenAlways, true, true, true, true), h),
              FatError::InvalidName)
        << path;
    EXPECT_EQ(volume_->MakeDir(path), FatError::InvalidName) << path;
  }
  std::vector<DirEntryInfo> list;
  EXPECT_EQ(volume_->List("no such", list), FatError::PathNotFound);
  FileHandle h = 0;
  // Bytes that are not valid UTF-8 give InvalidName.
  EXPECT_EQ(volume_->Open("bad\xff", OpenOptions{}, h), FatError::InvalidName);
  // Trailing dots and blanks are dropped; "." and ".." resolve.
  ASSERT_EQ(volume_->MakeDir("Folder. . "), FatError::Ok);
  // The path goes into Folder, back out with .., and in again, and the trailing dot is dropped
  // from x.txt.
  ASSERT_EQ(WriteWholeFile(*volume_, "Folder/./../Folder/x.txt.", RandomBytes(4, 2)), FatError::Ok);
  DirEntryInfo info;
  // Leading and doubled separators are ignored, and the listed name keeps the case it was created
  // with.
  ASSERT_EQ(volume_->Stat("/folder//X.TXT", info), FatError::Ok);
  EXPECT_EQ(info.name, "x.txt");
  EXPECT_EQ(volume_->List("Folder/x.txt", list), FatError::NotADirectory);
}

TEST_F(Files, ShortOnlyEntriesOfOtherSystems) {
  // Entries as other systems write them: no long name, lower case shown by
  // the case flags, a first byte of 0x05 for 0xE5.
  const auto plan = fat::PlanFatImage(test::kFat16Zone, fat::kBootNotBootable);
  ASSERT_TRUE(plan);
  // The fixed FAT16 root follows the hidden, reserved and FAT sectors. Three entries are written
  // straight into its first sector without the driver, and a new mount then reads them.
  const std::uint64_t rootLba = plan->hiddenSectors + plan->reservedSectors + std::uint64_t{plan->numFats} * plan->sectorsPerFat;
  std::vector<std::uint8_t> sector(512, 0);
  // Each slot is 32 bytes: 11 name bytes, the attribute at 11 and the case flags at 12. The rest
  // stays 0, so the entry has no cluster and size 0.
  auto put = [&](std::size_t slot, const char (&name)[12], std::uint8_t caseFlags) {
    std::copy_n(name, 11, sector.begin() + static_cast<std::ptrdiff_t>(slot * 32));
    sector[slot * 32 + 11] = kAttrArchive;
    sector[slot * 32 + 12] = caseFlags;
  };
  put(0, "README  MD ", 0x18);
  put(1, "MIXED   TXT", 0x08);
  put(2, "\x05" "BC     TXT", 0);
  ASSERT_EQ(device_->WriteSectors(rootLba, sector), BlockStatus::Ok);
  auto volume = MountOrNull(device_);
  ASSERT_TRUE(volume);
  std::vector<DirEntryInfo> list;
  ASSERT_EQ(volume->List("", list), FatError::Ok);
  ASSERT_EQ(list.size(), 3u);
  // The listing follows slot order. Flags 0x18 lower both parts and 0x08 lowers only the name
  // part.
  EXPECT_EQ(list[0].name, "readme.md");
  EXPECT_EQ(list[0].shortName, "README.MD");
  EXPECT_EQ(list[1].name, "mixed.TXT");
  EXPECT_EQ(list[2].name, "\xcf\x83" "BC.TXT");
  DirEntryInfo info;
  EXPECT_EQ(volume->Stat("README.md", info), FatError::Ok);
  EXPECT_EQ(volume->Stat("\xce\xa3" "bc.txt", info), FatError::Ok);  // sigma in upper case
}

TEST_F(Files, TimeStampsComeFromTheClock) {
  LocalTime t;
  t.year = 2024;
  t.month = 5;
  t.day = 6;
  t.hour = 7;
  t.minute = 8;
  t.second = 11;
  MountOptions options;
  options.clock = std::make_shared<FixedClock>(t);
  auto volume = MountOrNull(device_, options);
  ASSERT_TRUE(volume);
  ASSERT_EQ(WriteWholeFile(*volume, "stamped.txt", RandomBytes(4, 2)), FatError::Ok);
  DirEntryInfo info;
  ASSERT_EQ(volume->Stat("stamped.txt", info), FatError::Ok);
  // FAT dates pack years since 1980 from bit 9, the month in bits 5 to 8 and the day in bits 0 to
  // 4. Times keep seconds in 2-second units, so 11 seconds is stored as 5.
  EXPECT_EQ(info.written.date, (2024 - 1980) << 9 | 5 << 5 | 6);
  EXPECT_EQ(info.written.time, 7 << 11 | 8 << 5 | 5);
  EXPECT_EQ(info.created.date, info.written.date);
  // The creation field holds the second lost to the 2-second unit (11 = 5 × 2 + 1) as 100, one
  // second counted in hundredths.
  EXPECT_EQ(info.created.tenths, 100);
}

TEST_F(Files, LargeFilesGoInMultiSectorRuns) {
  const auto data = RandomBytes(8 * 1024 * 1024, 11);
  // WriteCalls counts device writes, so the bound checks that 8 MiB written in 128 KiB pieces
  // takes fewer than 8 device writes per piece, 512 in all.
  const std::uint64_t callsBefore = device_->WriteCalls();
  ASSERT_EQ(WriteWholeFile(*volume_, "big.bin", data), FatError::Ok);
  // 64 pieces of 128 KiB: per piece one data run, the FAT copies, the entry.
  EXPECT_LT(device_->WriteCalls() - callsBefore, 64u * 8);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*volume_, "big.bin", back), FatError::Ok);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST(RootDirectory, AFixedRootFillsUp) {
  // So small a volume gets a one-sector root directory of 16 entries.
  const std::uint32_t sectors = 130;
  const auto plan = fat::PlanFatImage(sectors, fat::kBootNotBootable);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->rootEntryCount, 16u);
  auto device = BuildZone(sectors);
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  // Fourteen 8.3 names take one slot each, leaving 2 of the 16.
  for (std::uint32_t i = 0; i < 14; ++i) {
    ASSERT_EQ(WriteWholeFile(*volume, "F" + std::to_string(i) + ".TXT", {}), FatError::Ok);
  }
  // Two entries left: a long name needs three.
  EXPECT_EQ(WriteWholeFile(*volume, "a long name.txt", {}), FatError::DirectoryFull);
  EXPECT_EQ(volume->MakeDir("another folder"), FatError::DirectoryFull);
  // Short names still fit one per slot until all 16 slots are taken.
  ASSERT_EQ(WriteWholeFile(*volume, "F14.TXT", {}), FatError::Ok);
  ASSERT_EQ(WriteWholeFile(*volume, "F15.TXT", {}), FatError::Ok);
  EXPECT_EQ(WriteWholeFile(*volume, "F16.TXT", {}), FatError::DirectoryFull);
  std::vector<DirEntryInfo> list;
  ASSERT_EQ(volume->List("", list), FatError::Ok);
  EXPECT_EQ(list.size(), 16u);
  SpaceInfo space;
  ASSERT_EQ(volume->Space(space), FatError::Ok);
  EXPECT_EQ(space.freeClusters, space.totalClusters);  // the failed folder gave its cluster back
  EXPECT_EQ(CheckVolume(*device, volume->Info().startSector), std::vector<std::string>{});
}

// --- a full volume ---

class FullVolume : public ::testing::TestWithParam<std::uint32_t> {};

// Fills the free space with one oversize write. The first Write stores exactly the free bytes and
// returns DiskFull, and a second Write stores nothing. The partial file must stay consistent and
// readable after a remount.
TEST_P(FullVolume, AWriteThatDoesNotFitFailsCleanly) {
  auto device = BuildZone(GetParam());
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  ASSERT_EQ(WriteWholeFile(*volume, "first.bin", RandomBytes(20000, 1)), FatError::Ok);
  SpaceInfo space;
  ASSERT_EQ(volume->Space(space), FatError::Ok);
  const std::uint64_t room = space.FreeBytes();

  const auto data = RandomBytes(static_cast<std::size_t>(room + 100000), 2);
  FileHandle h = 0;
  ASSERT_EQ(volume->Open("fill.bin", Options(CreateDisposition::CreateAlways, true, true, true, true), h),
            FatError::Ok);
  std::size_t written = 0;
  EXPECT_EQ(volume->Write(h, data, written), FatError::DiskFull);
  // written counts the bytes stored before space ran out, which equals all the free room.
  EXPECT_EQ(written, room);
  EXPECT_EQ(volume->Write(h, data, written), FatError::DiskFull);
  EXPECT_EQ(written, 0u);
  std::uint64_t size = 0;
  ASSERT_EQ(volume->Size(h, size), FatError::Ok);
  EXPECT_EQ(size, room);
  ASSERT_EQ(volume->Close(h), FatError::Ok);
  ASSERT_EQ(volume->Space(space), FatError::Ok);
  EXPECT_EQ(space.freeClusters, 0u);
  EXPECT_EQ(volume->MakeDir("more"), FatError::DiskFull);
  // An empty file needs no cluster.
  EXPECT_EQ(WriteWholeFile(*volume, "empty.txt", {}), FatError::Ok);
  EXPECT_EQ(CheckVolume(*device, volume->Info().startSector), std::vector<std::string>{});

  auto fresh = MountOrNull(device);
  ASSERT_TRUE(fresh);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*fresh, "fill.bin", back), FatError::Ok);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  // Removing the full file frees its clusters, so the folder that failed for lack of space now
  // fits.
  ASSERT_EQ(fresh->Remove("fill.bin"), FatError::Ok);
  ASSERT_EQ(fresh->MakeDir("more"), FatError::Ok);
  EXPECT_EQ(CheckVolume(*device, volume->Info().startSector), std::vector<std::string>{});
}

// Two small zones keep the filling write small.
INSTANTIATE_TEST_SUITE_P(SmallZones, FullVolume, ::testing::Values(test::kFat12Zone, 20000u));

// --- several threads ---

TEST(Threads, CopyingWhileTheHostLists) {
  // A copier writes 20 files of 200000 bytes in 64 KiB pieces while a lister keeps calling List
  // and Space. Any error, or any name other than ., .. and the copied files, sets strange. At the
  // end all 20 files plus . and .. must be listed.
  auto device = BuildZone(test::kFat16Zone);
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->MakeDir("Copy"), FatError::Ok);
  std::atomic<bool> done{false};
  std::atomic<int> listings{0};
  std::atomic<bool> strange{false};
  std::thread lister([&] {
    // The loop ends only after the copier sets done, and listings shows it ran at least once.
    while (!done.load()) {
      std::vector<DirEntryInfo> list;
      SpaceInfo space;
      if (volume->List("Copy", list) != FatError::Ok || volume->Space(space) != FatError::Ok) strange = true;
      for (const auto& e : list) {
        if (e.name != "." && e.name != ".." && e.name.rfind("copied file ", 0) != 0) strange = true;
      }
      ++listings;
    }
  });
  std::thread copier([&] {
    for (int i = 0; i < 20; ++i) {
      if (WriteWholeFile(*volume, "Copy/copied file " + std::to_string(i), RandomBytes(200000, static_cast<std::uint32_t>(i)), 65536) !=
          FatError::Ok) {
        strange = true;
      }
    }
    done = true;
  });
  // The copier is joined first; it sets done, which ends the lister's loop.
  copier.join();
  lister.join();
  EXPECT_FALSE(strange.load());
  EXPECT_GT(listings.load(), 0);
  std::vector<DirEntryInfo> list;
  ASSERT_EQ(volume->List("Copy", list), FatError::Ok);
  EXPECT_EQ(list.size(), 22u);
  EXPECT_EQ(CheckVolume(*device, volume->Info().startSector), std::vector<std::string>{});
}

}  // namespace
}  // namespace viduza::platform::sim::fatfs
