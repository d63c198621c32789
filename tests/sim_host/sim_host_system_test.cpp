// The host's settings and its file API on local paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/sim/host/sim_host.h"
#include "settings/temp_folder.h"
#include "shared/pipe_feeder.h"

namespace viduza::test {
namespace {

using namespace platform;
using platform::sim::SimHost;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

TEST(SimHostSystem, SettingsAreWhatTheHostReports) {
  TempFolder folder;
  // The second value (2052) is what UserDefaultLcid reports until SetUserDefaultLcid replaces it.
  SimHost host({18, 2052, (folder / "VIDuza.exe").string(), folder.Path().string()});
  EXPECT_EQ(host.Text().UserDefaultLcid(), 2052u);
  host.SetUserDefaultLcid(1033);
  EXPECT_EQ(host.Text().UserDefaultLcid(), 1033u);

  EXPECT_EQ(host.System().ProgramPath(), (folder / "VIDuza.exe").string());
  EXPECT_EQ(host.System().CurrentDirectory(), folder.Path().string());
  // TempPath is the starting folder with a trailing slash, unlike CurrentDirectory.
  EXPECT_EQ(host.System().TempPath(), folder.Path().string() + "/");
  // Backslash paths starting with ".\" are resolved from the current directory; a missing target
  // leaves it unchanged.
  EXPECT_EQ(host.System().ChangeDirectory(".\\missing"), kErrorPathNotFound);
  std::filesystem::create_directory(folder / "Lang");
  EXPECT_EQ(host.System().ChangeDirectory(".\\Lang"), kErrorSuccess);
  EXPECT_EQ(host.System().CurrentDirectory(), (folder / "Lang").string());
  // Setting the program path moves the current directory back to the program's folder, undoing the
  // change into Lang.
  host.SetProgramPath((folder / "VIDuza.exe").string());
  EXPECT_EQ(host.System().CurrentDirectory(), folder.Path().string());

  EXPECT_EQ(host.Text().SystemErrorText(kErrorDeviceNotConnected), "The device is not connected.\r\n");
  host.SetSystemErrorText(kErrorDeviceNotConnected, "gone\r\n");
  EXPECT_EQ(host.Text().SystemErrorText(kErrorDeviceNotConnected), "gone\r\n");
  // An empty text removes the override, and the default message returns.
  host.SetSystemErrorText(kErrorDeviceNotConnected, "");
  EXPECT_EQ(host.Text().SystemErrorText(kErrorDeviceNotConnected), "The device is not connected.\r\n");
  // Every code the host and its file system give has its text.
  for (const std::uint32_t code : {2u, 3u, 5u, 6u, 17u, 19u, 21u, 23u, 27u, 31u, 32u, 80u, 82u, 87u, 112u, 121u, 123u,
                                   145u, 183u, 223u, 267u, 1005u, 1006u, 1110u, 1117u, 1167u, 1392u}) {
    EXPECT_FALSE(host.Text().SystemErrorText(code).empty()) << code;
  }

  LocalTime t;
  t.year = 2007;
  t.month = 5;
  t.day = 18;
  t.hour = 9;
  host.SetLocalTime(t);
  EXPECT_EQ(host.Clock().Now().year, 2007);
  EXPECT_EQ(host.Clock().Now().hour, 9);

  // SetErrorMode returns the previous mode: 0 at first, then the value the first call set.
  EXPECT_EQ(host.System().SetErrorMode(kSemFailCriticalErrors), 0u);
  EXPECT_EQ(host.System().SetErrorMode(0), kSemFailCriticalErrors);
  EXPECT_EQ(host.System().SystemMajorVersion(), 5u);
}

// A pipe in a local folder is listed as neither file nor folder, and no
// open or copy takes it for a file: each is refused at once instead of
// waiting for a writer or a reader that never comes.
TEST(SimHostLocalFiles, PipesAreRefusedAtOnce) {
  TempFolder folder;
  SimHost host({18, 1033, (folder / "VIDuza.exe").string(), folder.Path().string()});
  IHostFiles& files = host.Files();
  // mkfifo makes a named pipe, which the checks below must never treat as a file.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  WriteText(folder / "file.txt", "text");
  std::vector<FindData> entries;
  ASSERT_EQ(files.FindFiles(".\\pipe", entries), kErrorSuccess);
  ASSERT_EQ(entries.size(), 1u);
  // The device bit is set and the directory bit is clear.
  EXPECT_EQ(entries[0].attributes & (kAttributeDevice | kAttributeDirectory), kAttributeDevice);
  std::uint32_t attributes = 0;
  ASSERT_EQ(files.QueryAttributes(".\\pipe", attributes), kErrorSuccess);
  EXPECT_NE(attributes & kAttributeDevice, 0u);

  const testing::PipeFeeder feeder(folder / "pipe");
  FileOpenOptions create;
  create.access = kGenericRead | kGenericWrite;
  create.disposition = CreationDisposition::CreateAlways;
  FileOpenOptions writeOnly = create;
  writeOnly.access = kGenericWrite;
  // Three open modes are tried: default options, read-write create and write-only create. Each is
  // refused with access denied and leaves no file object.
  for (const FileOpenOptions& options : {FileOpenOptions{}, create, writeOnly}) {
    std::unique_ptr<IHostFile> file;
    EXPECT_EQ(files.OpenFile(".\\pipe", options, file), kErrorAccessDenied);
    EXPECT_EQ(file, nullptr);
  }
  // A copy is refused with the pipe as either source or target. No copy.txt appears and the pipe
  // is not replaced by a file.
  EXPECT_EQ(files.CopyFileContents(".\\pipe", ".\\copy.txt", false), kErrorAccessDenied);
  EXPECT_EQ(files.CopyFileContents(".\\file.txt", ".\\pipe", false), kErrorAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(folder / "copy.txt"));
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe"));
}

TEST(SimHostLocalFiles, RelativePathsStartAtTheCurrentFolder) {
  TempFolder folder;
  SimHost host({18, 1033, (folder / "VIDuza.exe").string(), folder.Path().string()});
  IHostFiles& files = host.Files();
  std::filesystem::create_directories(folder / "LoginFiles" / "Sub");
  WriteText(folder / "LoginFiles" / "b.txt", "bee");
  WriteText(folder / "LoginFiles" / "A.txt", "ay");

  std::vector<FindData> entries;
  ASSERT_EQ(files.FindFiles(".\\LoginFiles\\*.*", entries), kErrorSuccess);
  std::vector<std::string> names;
  for (const FindData& e : entries) names.push_back(e.name);
  // "." and ".." come first, then A.txt, b.txt and Sub.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.txt", "b.txt", "Sub"}));
  EXPECT_EQ(entries[4].attributes, kAttributeDirectory);
  EXPECT_EQ(entries[3].attributes & kAttributeDirectory, 0u);
  // entries[3] is b.txt, holding three bytes ("bee").
  EXPECT_EQ(entries[3].size, 3u);
  // Wildcard matching ignores case: *.TXT matches both .txt files.
  ASSERT_EQ(files.FindFiles(".\\LoginFiles\\*.TXT", entries), kErrorSuccess);
  EXPECT_EQ(entries.size(), 2u);
  // No match in an existing folder gives file-not-found; a missing folder gives path-not-found.
  EXPECT_EQ(files.FindFiles(".\\LoginFiles\\*.doc", entries), kErrorFileNotFound);
  EXPECT_EQ(files.FindFiles(".\\Nowhere\\*.*", entries), kErrorPathNotFound);

  // A read-only folder shows its read-only attribute.
  std::filesystem::permissions(folder / "LoginFiles" / "Sub", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  std::uint32_t attributes = 0;
  ASSERT_EQ(files.QueryAttributes(".\\LoginFiles\\Sub", attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kAttributeDirectory | kAttributeReadOnly);

  ASSERT_EQ(files.CopyFileContents(".\\LoginFiles\\b.txt", ".\\copy.txt", false), kErrorSuccess);
  EXPECT_EQ(ReadText(folder / "copy.txt"), "bee");
  // With the last argument true, an existing target makes the copy fail.
  EXPECT_EQ(files.CopyFileContents(".\\LoginFiles\\b.txt", ".\\copy.txt", true), kErrorFileExists);
  EXPECT_EQ(files.CopyFileContents(".\\LoginFiles\\none.txt", ".\\c2.txt", false), kErrorFileNotFound);
  EXPECT_EQ(files.RenamePath(".\\copy.txt", ".\\LoginFiles\\moved.txt"), kErrorSuccess);
  EXPECT_EQ(files.RemoveFile(".\\LoginFiles\\moved.txt"), kErrorSuccess);
  EXPECT_EQ(files.RemoveFile(".\\LoginFiles\\moved.txt"), kErrorFileNotFound);
  // LoginFiles still holds files and Sub, so it cannot be removed.
  EXPECT_EQ(files.RemoveEmptyDirectory(".\\LoginFiles"), kErrorDirNotEmpty);
  EXPECT_EQ(files.MakeDirectory(".\\LoginFiles"), kErrorAlreadyExists);
  // MakeDirectory creates no missing parent folders.
  EXPECT_EQ(files.MakeDirectory(".\\No\\Deeper"), kErrorPathNotFound);

  // A file created with delete-on-close is gone once closed.
  std::unique_ptr<IHostFile> file;
  FileOpenOptions options;
  options.access = kGenericRead | kGenericWrite;
  options.disposition = CreationDisposition::CreateAlways;
  options.flags = kFlagDeleteOnClose;
  ASSERT_EQ(files.OpenFile(".\\~disk~", options, file), kErrorSuccess);
  const std::vector<std::uint8_t> data(512, 0x5A);
  std::uint32_t written = 0;
  ASSERT_EQ(file->Write(data, written), kErrorSuccess);
  EXPECT_TRUE(std::filesystem::exists(folder / "~disk~"));
  // Closing the file through reset is what deletes it.
  file.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / "~disk~"));

  // Drive letters without a volume are no path at all.
  EXPECT_EQ(files.OpenFile("Q:\\a.txt", options, file), kErrorPathNotFound);
  DiskSpace space;
  EXPECT_EQ(files.QueryDiskSpace("Q:", space), kErrorPathNotFound);
  // ".\" is the local current folder, so its space is the real disk's.
  EXPECT_EQ(files.QueryDiskSpace(".\\", space), kErrorSuccess);
  EXPECT_GT(space.totalBytes, 0u);
}

}  // namespace
}  // namespace viduza::test
