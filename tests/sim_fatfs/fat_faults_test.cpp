// The unit fails under the volume: pulled, protected, or failing a write
// half way through a change.
#include <gtest/gtest.h>

#include "fat_test_support.h"

namespace viduza::platform::sim::fatfs {
namespace {

using test::BuildZone;
using test::MountOrNull;
using test::RandomBytes;
using test::ReadWholeFile;
using test::WriteWholeFile;

// The handle reads, writes and shares both ways, so a second open of the same file is refused only
// for the reasons these tests expect.
OpenOptions ReadWrite(CreateDisposition d) {
  OpenOptions o;
  o.disposition = d;
  o.read = true;
  o.write = true;
  o.shareRead = true;
  o.shareWrite = true;
  return o;
}

TEST(Faults, APulledUnitFailsEveryCall) {
  auto device = BuildZone(test::kFat16Zone);
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  ASSERT_EQ(WriteWholeFile(*volume, "a.bin", RandomBytes(3000, 1)), FatError::Ok);
  FileHandle h = 0;
  ASSERT_EQ(volume->Open("a.bin", ReadWrite(CreateDisposition::OpenExisting), h), FatError::Ok);

  // From here on, every device call returns DeviceGone. Each volume call that needs the unit
  // passes that status up, and the failed Write leaves n at 0.
  device->FailAll(BlockStatus::DeviceGone);
  std::vector<std::uint8_t> buffer(4000);
  std::size_t n = 0;
  EXPECT_EQ(volume->Read(h, buffer, n), FatError::DeviceGone);
  EXPECT_EQ(volume->Write(h, buffer, n), FatError::DeviceGone);
  EXPECT_EQ(n, 0u);
  FileHandle other = 0;
  EXPECT_EQ(volume->Open("b.bin", ReadWrite(CreateDisposition::CreateAlways), other), FatError::DeviceGone);
  EXPECT_EQ(volume->Open("a.bin", ReadWrite(CreateDisposition::OpenExisting), other), FatError::DeviceGone);
  std::vector<DirEntryInfo> list;
  EXPECT_EQ(volume->List("", list), FatError::DeviceGone);
  EXPECT_EQ(volume->MakeDir("d"), FatError::DeviceGone);
  std::string label;
  EXPECT_EQ(volume->Label(label), FatError::DeviceGone);
  // Closing the open handle still succeeds on the pulled unit, while the Remove after it does not.
  EXPECT_EQ(volume->Close(h), FatError::Ok);
  EXPECT_EQ(volume->Remove("a.bin"), FatError::DeviceGone);
}

TEST(Faults, AProtectedUnitIsReadOnly) {
  auto device = BuildZone(test::kFat12Zone);
  {
    auto volume = MountOrNull(device);
    ASSERT_TRUE(volume);
    ASSERT_EQ(WriteWholeFile(*volume, "keep.txt", RandomBytes(700, 2)), FatError::Ok);
    ASSERT_EQ(volume->MakeDir("dir"), FatError::Ok);
  }
  device->SetWriteProtected(true);
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  // The write count is taken after mounting, so the final check proves that no refused call
  // reached the device with a write.
  const std::uint64_t writes = device->WriteCalls();
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*volume, "keep.txt", back), FatError::Ok);
  EXPECT_EQ(back, RandomBytes(700, 2));
  FileHandle h = 0;
  // Even opening an existing file for writing is refused; only reads get through.
  EXPECT_EQ(volume->Open("keep.txt", ReadWrite(CreateDisposition::OpenExisting), h), FatError::WriteProtected);
  EXPECT_EQ(volume->Open("new.txt", ReadWrite(CreateDisposition::CreateAlways), h), FatError::WriteProtected);
  EXPECT_EQ(volume->MakeDir("other"), FatError::WriteProtected);
  EXPECT_EQ(volume->RemoveDir("dir"), FatError::WriteProtected);
  EXPECT_EQ(volume->Remove("keep.txt"), FatError::WriteProtected);
  EXPECT_EQ(volume->SetAttributes("keep.txt", kAttrReadOnly), FatError::WriteProtected);
  EXPECT_EQ(device->WriteCalls(), writes);
}

// Whatever write of a change fails, the volume afterwards shows what the
// unit holds: the same as a volume mounted afresh.
TEST(Faults, AFailedWriteLeavesTheVolumeAsTheUnitHoldsIt) {
  // Both zone sizes are tried with a failure after 0 to 5 successful writes, so the fault lands at
  // each of the first six writes of the append.
  for (std::uint32_t sectors : {test::kFat12Zone, test::kFat32Zone}) {
    for (std::uint64_t goodWrites = 0; goodWrites < 6; ++goodWrites) {
      SCOPED_TRACE("sectors " + std::to_string(sectors) + ", failing after " + std::to_string(goodWrites) + " writes");
      auto device = BuildZone(sectors);
      auto volume = MountOrNull(device);
      ASSERT_TRUE(volume);
      ASSERT_EQ(WriteWholeFile(*volume, "grow.bin", RandomBytes(5000, 3)), FatError::Ok);
      FileHandle h = 0;
      ASSERT_EQ(volume->Open("grow.bin", ReadWrite(CreateDisposition::OpenExisting), h), FatError::Ok);
      ASSERT_EQ(volume->Seek(h, 5000), FatError::Ok);

      // Appending 200000 bytes at offset 5000 needs new clusters as well as data, FAT and entry
      // writes. The call either ends with IoError or, if the fault is never reached, with Ok.
      device->FailWritesAfter(goodWrites, BlockStatus::MediumError);
      const auto more = RandomBytes(200000, 4);
      std::size_t n = 0;
      const FatError e = volume->Write(h, more, n);
      EXPECT_TRUE(e == FatError::IoError || e == FatError::Ok) << FatErrorName(e);
      // The MakeDir result is kept, so the directory must exist on a fresh mount exactly when the
      // call reported Ok.
      const FatError made = volume->MakeDir("after");
      // Faults are turned off before the fresh mount, so it reads the unit as it stands.
      device->FailWritesAfter(0, BlockStatus::Ok);

      auto fresh = MountOrNull(device);
      ASSERT_TRUE(fresh);
      std::uint64_t size = 0;
      ASSERT_EQ(volume->Size(h, size), FatError::Ok);
      DirEntryInfo onUnit;
      ASSERT_EQ(fresh->Stat("grow.bin", onUnit), FatError::Ok);
      // The open handle's size must equal the size a fresh mount reads from the directory entry,
      // so the volume never reports a length the unit lacks.
      EXPECT_EQ(size, onUnit.size);
      DirEntryInfo dir;
      EXPECT_EQ(fresh->Stat("after", dir) == FatError::Ok, made == FatError::Ok);
      SpaceInfo mine;
      SpaceInfo theirs;
      ASSERT_EQ(volume->Space(mine), FatError::Ok);
      ASSERT_EQ(fresh->Space(theirs), FatError::Ok);
      // Free clusters must match the fresh count, so clusters taken by the failed write are
      // neither lost nor counted twice by the live volume.
      EXPECT_EQ(mine.freeClusters, theirs.freeClusters);

      // Writing on goes on from the size the unit holds.
      ASSERT_EQ(volume->Seek(h, size), FatError::Ok);
      ASSERT_EQ(volume->Write(h, more, n), FatError::Ok);
      ASSERT_EQ(volume->Close(h), FatError::Ok);
      std::vector<std::uint8_t> back;
      ASSERT_EQ(ReadWholeFile(*volume, "grow.bin", back), FatError::Ok);
      // If the unit kept size 5000, the file must now be 205000 bytes, with the new bytes starting
      // at offset 5000.
      ASSERT_EQ(back.size(), size + more.size());
      EXPECT_TRUE(std::equal(more.begin(), more.end(), back.begin() + static_cast<std::ptrdiff_t>(size)));
    }
  }
}

// After Dismount no handles stay open. Every call, Close included, returns Dismounted, which
// WindowsErrorCode maps to 1006.
TEST(Faults, DismountEndsEveryCall) {
  auto device = BuildZone(test::kFat12Zone);
  auto volume = MountOrNull(device);
  ASSERT_TRUE(volume);
  FileHandle h = 0;
  ASSERT_EQ(volume->Open("x.txt", ReadWrite(CreateDisposition::CreateAlways), h), FatError::Ok);
  volume->Dismount();
  EXPECT_EQ(volume->OpenHandleCount(), 0u);
  std::size_t n = 0;
  std::vector<std::uint8_t> buffer(10);
  EXPECT_EQ(volume->Write(h, buffer, n), FatError::Dismounted);
  EXPECT_EQ(volume->Close(h), FatError::Dismounted);
  EXPECT_EQ(volume->Open("x.txt", OpenOptions{}, h), FatError::Dismounted);
  SpaceInfo space;
  EXPECT_EQ(volume->Space(space), FatError::Dismounted);
  EXPECT_EQ(WindowsErrorCode(FatError::Dismounted), 1006u);
}

}  // namespace
}  // namespace viduza::platform::sim::fatfs
