// Copying folder trees onto a disk's drive through the simulated host.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "production/file_copy.h"
#include "production/file_copy_fixture.h"
#include "shared/pipe_feeder.h"

namespace viduza::production {
namespace {

using testing::CopyFixture;
using testing::Pattern;
using Bytes = std::vector<std::uint8_t>;

const std::string kLongName = "A file with a rather long name, spaces and several.dots.data";
const std::string kLongFolder = "Sub folder with a name well beyond eight characters";

TEST(CopyFolderToDrive, NestedFoldersAndLongNamesArriveByteExact) {
  CopyFixture c;
  c.MakeLocal("Login\\readme.txt", Pattern(10, 1));
  c.MakeLocal("Login\\empty.bin", {});
  c.MakeLocal("Login\\" + kLongName, Pattern(300'000, 2));
  c.MakeLocal("Login\\" + kLongFolder + "\\Deeper\\x.bin", Pattern(70'000, 3));
  c.MakeLocal("Login\\" + kLongFolder + "\\y.txt", Pattern(5, 4));
  std::filesystem::create_directories(c.local.Path() / "Login" / "Empty folder");

  ASSERT_TRUE(c.Copy(".\\Login"));

  const std::map<std::string, Bytes> expected{
      {"readme.txt", Pattern(10, 1)},
      {"empty.bin", {}},
      {kLongName, Pattern(300'000, 2)},
      {"Empty folder\\", {}},
      {kLongFolder + "\\", {}},
      {kLongFolder + "\\Deeper\\", {}},
      {kLongFolder + "\\Deeper\\x.bin", Pattern(70'000, 3)},
      {kLongFolder + "\\y.txt", Pattern(5, 4)},
  };
  EXPECT_EQ(c.Tree("D:"), expected);

  // Every destination is created anew, shared for reading and writing, with
  // write-through; the large file goes out in 128 KB pieces.
  const std::vector<std::string> created = c.files.CreatedPaths();
  EXPECT_EQ(created.size(), 5U);
  for (const auto& open : c.files.opens) {
    if ((open.options.access & platform::kGenericWrite) == 0) continue;
    EXPECT_EQ(open.options.access, platform::kGenericRead | platform::kGenericWrite) << open.path;
    EXPECT_EQ(open.options.share, platform::kShareRead | platform::kShareWrite) << open.path;
    EXPECT_EQ(open.options.disposition, platform::CreationDisposition::CreateAlways) << open.path;
    EXPECT_EQ(open.options.flags & platform::kFlagWriteThrough, platform::kFlagWriteThrough) << open.path;
  }
  EXPECT_EQ(c.files.writes["D:\\" + kLongName], (std::vector<std::size_t>{131'072, 131'072, 37'856}));
  EXPECT_TRUE(c.files.writes["D:\\empty.bin"].empty());
  EXPECT_TRUE(c.waits.empty());
}

TEST(CopyFolderToDrive, CopiesUnderASubPathOfTheDrive) {
  CopyFixture c;
  c.MakeLocal("Src\\a.bin", Pattern(1000));
  ASSERT_EQ(c.host.Files().MakeDirectory("D:\\Target"), platform::kErrorSuccess);
  ASSERT_TRUE(c.Copy(".\\Src", 'D', "\\Target"));
  EXPECT_EQ(c.Get("D:\\Target\\a.bin"), Pattern(1000));
}

// The bar: the status text first, then each piece's text; a file's pieces
// raise the position by round(k x piece x 100 / size), and the position runs
// on from file to file up to 100.
TEST(CopyFolderToDrive, BarShowsEveryPieceAndRaisesThePosition) {
  CopyFixture c;
  c.MakeLocal("Src\\a.bin", Pattern(300'000));
  c.MakeLocal("Src\\b.bin", Pattern(300'000));
  ASSERT_TRUE(c.Copy(".\\Src"));
  const std::string a = "text Copying files...... a.bin";
  const std::string b = "text Copying files...... b.bin";
  const std::vector<std::string> expected{
      "position 0", "colour blue", "text  Copying files...... ",
      "colour blue", a, "position 0",
      "colour blue", a, "position 44",   // 131072 x 100 / 300000 = 43.7
      "colour blue", a, "position 69",   // 2 x 37856 x 100 / 300000 = 25.2
      "colour blue", b, "position 69",
      "colour blue", b, "position 100",
      "colour blue", b, "position 100",
  };
  EXPECT_EQ(c.f.view.events, expected);
  EXPECT_EQ(c.f.Status(), " Copying files...... ");
}

TEST(CopyFolderToDrive, EmptyFolderCopiesNothingAndAMissingOneFails) {
  CopyFixture c;
  std::filesystem::create_directories(c.local.Path() / "Empty");
  EXPECT_TRUE(c.Copy(".\\Empty"));
  EXPECT_TRUE(c.Tree("D:").empty());
  EXPECT_TRUE(c.files.opens.empty());

  EXPECT_FALSE(c.Copy(".\\Missing"));
  EXPECT_FALSE(c.Copy(".\\Empty", '\0'));
}

// A folder with any attribute besides "directory" is taken for a file; it
// cannot be read as one, so the copy fails rather than drop its contents.
TEST(CopyFolderToDrive, ReadOnlySubfolderIsTakenForAFileAndFails) {
  CopyFixture c;
  c.MakeLocal("Src\\a.bin", Pattern(100));
  c.MakeLocal("Src\\ro\\inside.bin", Pattern(100));
  c.MakeLocal("Src\\z.bin", Pattern(100));
  ASSERT_EQ(::chmod((c.local.Path() / "Src" / "ro").c_str(), 0555), 0);
  std::uint32_t attributes = 0;
  ASSERT_EQ(c.host.Files().QueryAttributes(".\\Src\\ro", attributes), platform::kErrorSuccess);
  ASSERT_EQ(attributes, platform::kAttributeDirectory | platform::kAttributeReadOnly);

  EXPECT_FALSE(c.Copy(".\\Src"));
  const auto tree = c.Tree("D:");
  EXPECT_EQ(tree.count("a.bin"), 1U);
  EXPECT_EQ(tree.count("ro\\"), 0U);
  EXPECT_EQ(tree.count("z.bin"), 0U);
  ::chmod((c.local.Path() / "Src" / "ro").c_str(), 0755);
}

// A source that cannot be opened leaves its destination empty; the rest of
// the folder is copied.
TEST(CopyFolderToDrive, UnreadableSourceFileLeavesAnEmptyDestination) {
  CopyFixture c;
  c.MakeLocal("Src\\a.bin", Pattern(100, 1));
  c.MakeLocal("Src\\b.bin", Pattern(100, 2));
  c.MakeLocal("Src\\c.bin", Pattern(100, 3));
  c.files.failOpen = [](const std::string& path, const platform::FileOpenOptions&) {
    return path == ".\\Src\\b.bin";
  };
  ASSERT_TRUE(c.Copy(".\\Src"));
  const std::map<std::string, Bytes> expected{
      {"a.bin", Pattern(100, 1)}, {"b.bin", {}}, {"c.bin", Pattern(100, 3)}};
  EXPECT_EQ(c.Tree("D:"), expected);
}

// Entries that are neither files nor folders (a pipe, a socket) are no
// files to copy: each is left out with a line under the port's node, and
// the rest of the folder is copied.
TEST(CopyFolderToDrive, PipesAndOtherNonFilesAreLeftOutWithALine) {
  CopyFixture c;
  c.MakeLocal("Src\\a.bin", Pattern(100, 1));
  c.MakeLocal("Src\\Sub\\c.bin", Pattern(100, 3));
  ASSERT_EQ(::mkfifo((c.local.Path() / "Src" / "b.pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((c.local.Path() / "Src" / "Sub" / "d.pipe").c_str(), 0600), 0);
  bool copied = false;
  {
    const viduza::testing::PipeFeeder b(c.local.Path() / "Src" / "b.pipe"), d(c.local.Path() / "Src" / "Sub" / "d.pipe");
    copied = c.Copy(".\\Src");
  }
  ASSERT_TRUE(copied);
  const std::map<std::string, Bytes> expected{
      {"a.bin", Pattern(100, 1)}, {"Sub\\", {}}, {"Sub\\c.bin", Pattern(100, 3)}};
  EXPECT_EQ(c.Tree("D:"), expected);
  std::vector<std::string> lines;
  for (const std::string& event : c.f.view.events) {
    if (event.rfind("port line ", 0) == 0) lines.push_back(event);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"port line Skipped, not a file or folder: .\\Src\\b.pipe",
                                             "port line Skipped, not a file or folder: .\\Src\\Sub\\d.pipe"}));
}

// Symbolic links: one to a file is copied as the file; one to a folder is
// never followed (a link to the folder above would copy the tree into
// itself without end); dangling links and links to themselves are left
// out. Each link left out gets its line.
TEST(CopyFolderToDrive, LinksToFilesCopiedOtherLinksLeftOutWithALine) {
  CopyFixture c;
  c.MakeLocal("Src\\a.bin", Pattern(100, 1));
  c.MakeLocal("Src\\Sub\\c.bin", Pattern(300, 3));
  c.MakeLocal("Outside\\o.bin", Pattern(50, 4));
  const std::filesystem::path src = c.local.Path() / "Src";
  std::filesystem::create_symlink(src / "a.bin", src / "b.lnk");
  std::filesystem::create_symlink(c.local.Path() / "Outside" / "o.bin", src / "Sub" / "o.lnk");
  std::filesystem::create_directory_symlink(src, src / "Sub" / "up");
  std::filesystem::create_symlink(src / "missing.bin", src / "dangling");
  std::filesystem::create_symlink(src / "self", src / "self");
  ASSERT_TRUE(c.Copy(".\\Src"));
  const std::map<std::string, Bytes> expected{{"a.bin", Pattern(100, 1)},
                                              {"b.lnk", Pattern(100, 1)},
                                              {"Sub\\", {}},
                                              {"Sub\\c.bin", Pattern(300, 3)},
                                              {"Sub\\o.lnk", Pattern(50, 4)}};
  EXPECT_EQ(c.Tree("D:"), expected);
  std::vector<std::string> lines;
  for (const std::string& event : c.f.view.events) {
    if (event.rfind("port line ", 0) == 0) lines.push_back(event);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"port line Skipped, a link that leads nowhere: .\\Src\\dangling",
                                             "port line Skipped, a link that leads nowhere: .\\Src\\self",
                                             "port line Skipped, a link to a folder: .\\Src\\Sub\\up"}));
}

// Two names of one folder that differ only in letter case cannot both be on
// a FAT volume: the copy fails before anything is copied, naming them, at
// any depth of the tree and for a file beside a folder too.
TEST(CopyFolderToDrive, NamesDifferingOnlyInCaseFailBeforeAnyCopy) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* line;
    const char* failure;
  };
  const Case cases[] = {
      {"two files", {"Src\\A.TXT", "Src\\a.txt", "Src\\b.bin"},
       "Names differ only in letter case: .\\Src\\A.TXT, a.txt", "Names differ only in letter case: A.TXT, a.txt"},
      {"deep in the tree", {"Src\\a.bin", "Src\\Deep\\Er\\x.Bin", "Src\\Deep\\Er\\X.bin"},
       "Names differ only in letter case: .\\Src\\Deep\\Er\\X.bin, x.Bin",
       "Names differ only in letter case: X.bin, x.Bin"},
      {"a file beside a folder", {"Src\\data", "Src\\DATA\\f.bin"},
       "Names differ only in letter case: .\\Src\\DATA, data", "Names differ only in letter case: DATA, data"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CopyFixture c;
    for (const std::string& file : k.files) c.MakeLocal(file, Pattern(10, 1));
    std::string failure;
    EXPECT_FALSE(CopyFolderToDrive(c.f.context, c.copyHost, ".\\Src", 'D', "", &failure));
    EXPECT_EQ(failure, k.failure);
    EXPECT_TRUE(c.Tree("D:").empty());
    EXPECT_NE(std::find(c.f.view.events.begin(), c.f.view.events.end(), std::string("port line ") + k.line),
              c.f.view.events.end());
  }
  // Names that differ in more than case are copied.
  CopyFixture c;
  c.MakeLocal("Src\\A.TXT", Pattern(10, 1));
  c.MakeLocal("Src\\a.txt.bak", Pattern(10, 2));
  EXPECT_TRUE(c.Copy(".\\Src"));
  EXPECT_EQ(c.Tree("D:").size(), 2U);
}

// A destination that cannot be created is tried again a second later, ten
// attempts in all, except for the first entry of a folder. The source is a
// drive's root, whose listing has no "." and "..", so its first entry is a
// file.
struct RetryCase {
  const char* name;
  std::string failing;  // destination that fails
  int failures;
  bool result;
  int attempts;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class CreateRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(CreateRetries, AttemptsASecondApart) {
  const RetryCase& p = GetParam();
  CopyFixture c;
  c.Plug(1, 8000);  // E:
  ASSERT_EQ(c.Put("E:\\first.bin", Pattern(500, 1)), platform::kErrorSuccess);
  ASSERT_EQ(c.Put("E:\\second.bin", Pattern(500, 2)), platform::kErrorSuccess);
  int left = p.failures;
  c.files.failOpen = [&](const std::string& path, const platform::FileOpenOptions&) {
    return path == p.failing && left-- > 0;
  };
  EXPECT_EQ(c.Copy("E:"), p.result);
  const auto created = c.files.CreatedPaths();
  EXPECT_EQ(std::count(created.begin(), created.end(), p.failing), p.attempts);
  EXPECT_EQ(c.waits, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(p.attempts - 1),
                                                            std::chrono::milliseconds(1000)));
  EXPECT_EQ(c.Get("D:\\second.bin").has_value(), p.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateRetries,
    ::testing::Values(RetryCase{"LaterEntryNinthRetryTakes", "D:\\second.bin", 9, true, 10},
                      RetryCase{"LaterEntryTenFailures", "D:\\second.bin", 10, false, 10},
                      RetryCase{"FirstEntryOneAttempt", "D:\\first.bin", 1, false, 1}),
    [](const ::testing::TestParamInfo<RetryCase>& param) { return std::string(param.param.name); });

// A stop is noticed before each entry but the first.
TEST(CopyFolderToDrive, StopEndsBeforeTheNextEntry) {
  CopyFixture c;
  c.Plug(1, 8000);
  ASSERT_EQ(c.Put("E:\\first.bin", Pattern(500, 1)), platform::kErrorSuccess);
  ASSERT_EQ(c.Put("E:\\second.bin", Pattern(500, 2)), platform::kErrorSuccess);
  c.f.port.record.running = 0;
  EXPECT_FALSE(c.Copy("E:"));
  EXPECT_EQ(c.Get("D:\\first.bin"), Pattern(500, 1));
  EXPECT_FALSE(c.Get("D:\\second.bin").has_value());
  const std::vector<std::string> tail(c.f.view.events.end() - 3, c.f.view.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"colour purple", "text Cancel", "position 0"}));
  EXPECT_EQ(c.f.Status(), "Cancel");
}

// Sources the disk cannot take fail the copy cleanly: a file above 4 GiB
// (never read into memory) and paths longer than the system's file API
// takes (never handed to the host).
TEST(CopyFolderToDrive, FilesAndPathsBeyondTheLimitsFail) {
  {
    CopyFixture c;
    std::filesystem::create_directories(c.local.Path() / "Huge");
    const auto huge = c.local.Path() / "Huge" / "huge.bin";
    testing::WriteBytes(huge, {});
    std::filesystem::resize_file(huge, 0x1'0000'0001ULL);  // sparse
    EXPECT_FALSE(c.Copy(".\\Huge"));
    EXPECT_TRUE(c.files.writes["D:\\huge.bin"].empty());
  }
  {
    CopyFixture c;
    const std::string folder(200, 'f');
    c.MakeLocal("Long\\" + folder + "\\" + std::string(70, 'n'), Pattern(10));
    EXPECT_FALSE(c.Copy(".\\Long"));
    for (const auto& open : c.files.opens) EXPECT_LE(open.path.size(), kMaxHostPathLength) << open.path;
    EXPECT_TRUE(c.files.copies.empty());
  }
}

}  // namespace
}  // namespace viduza::production
