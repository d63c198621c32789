// The file API on a mounted volume, here on a plain folder standing in for
// the mount: what the listing, the opens and a change of medium do.
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/unit_state.h"
#include "platform/linux/volume_files.h"
#include "settings/temp_folder.h"

namespace viduza::test {
namespace {

using namespace platform;
using namespace platform::linux_host;
using testing::TempFolder;
using testing::WriteText;

// Every path in these tests is on 'E' with the second field true. The elements are the components
// under the mounted root, the last one a pattern or a file name, and an empty list names the root
// itself.
HostPath PathOf(std::vector<std::string> elements) { return HostPath{'E', true, std::move(elements)}; }

TEST(VolumeFiles, ListingGivesDotsOnlyBelowTheRootAndMatchesThePattern) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "Sub");
  WriteText(folder / "Sub" / "a.txt", "abc");
  WriteText(folder / "b.bin", "x");
  // No UnitState is attached and the generation is 0 here; only the last test ties a root to a
  // unit's media generation.
  const MountedRoot root{folder.Path(), nullptr, 0};

  std::vector<FindData> entries;
  // At the root, "*.*" yields only "Sub" and "b.bin", with no "." or "..", so the count is 2.
  ASSERT_EQ(FindVolumeFiles(root, PathOf({"*.*"}), entries), kErrorSuccess);
  ASSERT_EQ(entries.size(), 2u);
  for (const FindData& e : entries) {
    EXPECT_NE(e.name, ".");
    if (e.name == "Sub") {
      EXPECT_NE(e.attributes & kAttributeDirectory, 0u);
    }
  }
  // The same vector comes back with 3 entries, not 5, so each call refills it. Below the root the
  // listing starts with "." and "..", then "a.txt" with its 3 bytes.
  ASSERT_EQ(FindVolumeFiles(root, PathOf({"Sub", "*"}), entries), kErrorSuccess);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  EXPECT_EQ(entries[2].name, "a.txt");
  EXPECT_EQ(entries[2].size, 3u);
  // A pattern with no match gives FileNotFound, while a missing folder in the path gives
  // PathNotFound.
  EXPECT_EQ(FindVolumeFiles(root, PathOf({"*.doc"}), entries), kErrorFileNotFound);
  EXPECT_EQ(FindVolumeFiles(root, PathOf({"Missing", "*"}), entries), kErrorPathNotFound);
}

TEST(VolumeFiles, OpensFollowTheirDispositionAndRefuseBypassingTheCache) {
  TempFolder folder;
  const MountedRoot root{folder.Path(), nullptr, 0};
  std::unique_ptr<IHostFile> file;
  FileOpenOptions create;
  create.access = kGenericRead | kGenericWrite;
  create.disposition = CreationDisposition::CreateNew;
  create.flags = kFlagWriteThrough;
  ASSERT_EQ(OpenVolumeFile(root, PathOf({"new.txt"}), create, file), kErrorSuccess);
  std::uint32_t written = 0;
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
  ASSERT_EQ(file->Write(bytes, written), kErrorSuccess);
  EXPECT_EQ(written, 4u);
  file.reset();
  // A second CreateNew on the existing name gives FileExists, a missing parent folder gives
  // PathNotFound, and the empty path, the root, is refused with AccessDenied.
  EXPECT_EQ(OpenVolumeFile(root, PathOf({"new.txt"}), create, file), kErrorFileExists);
  EXPECT_EQ(OpenVolumeFile(root, PathOf({"none", "x.txt"}), create, file), kErrorPathNotFound);
  EXPECT_EQ(OpenVolumeFile(root, PathOf({}), create, file), kErrorAccessDenied);  // the root

  FileOpenOptions direct = create;
  direct.disposition = CreationDisposition::CreateAlways;
  direct.flags = kFlagNoBuffering | kFlagDeleteOnClose;
  // No-buffering is refused with InvalidParameter before anything is created: even with
  // CreateAlways, no file is left behind.
  EXPECT_EQ(OpenVolumeFile(root, PathOf({"~disk~"}), direct, file), kErrorInvalidParameter);
  EXPECT_FALSE(std::filesystem::exists(folder / "~disk~"));

  // Delete-on-close goes with the last handle.
  FileOpenOptions temporary = direct;
  temporary.flags = kFlagDeleteOnClose;
  ASSERT_EQ(OpenVolumeFile(root, PathOf({"tmp.bin"}), temporary, file), kErrorSuccess);
  // The file exists while its handle is open and is gone once the handle is destroyed.
  EXPECT_TRUE(std::filesystem::exists(folder / "tmp.bin"));
  file.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / "tmp.bin"));
}

TEST(VolumeFiles, AFileOpenAcrossAChangeOfMediumTouchesNothingMore) {
  TempFolder folder;
  WriteText(folder / "old.txt", "old medium");
  const auto unit = std::make_shared<UnitState>();
  // The root records the unit's generation at open time, and the file's calls are checked against
  // it afterwards.
  const MountedRoot root{folder.Path(), unit, unit->mediaGeneration.load()};
  std::unique_ptr<IHostFile> file;
  FileOpenOptions options;
  options.access = kGenericRead | kGenericWrite;
  options.disposition = CreationDisposition::OpenExisting;
  options.flags = kFlagDeleteOnClose;
  ASSERT_EQ(OpenVolumeFile(root, PathOf({"old.txt"}), options, file), kErrorSuccess);

  // After the change, every call on the old handle fails with MediaChanged, and the write reports
  // zero bytes.
  unit->NoteMediaChange();
  std::vector<std::uint8_t> buffer(4);
  std::uint32_t count = 0;
  std::uint64_t size = 0;
  EXPECT_EQ(file->Read(buffer, count), kErrorMediaChanged);
  EXPECT_EQ(file->Write(buffer, count), kErrorMediaChanged);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->Seek(0), kErrorMediaChanged);
  EXPECT_EQ(file->GetSize(size), kErrorMediaChanged);
  EXPECT_EQ(file->Flush(), kErrorMediaChanged);
  file.reset();
  // Not even its delete-on-close reaches the (new) medium.
  EXPECT_EQ(testing::ReadText(folder / "old.txt"), "old medium");
}

}  // namespace
}  // namespace viduza::test
