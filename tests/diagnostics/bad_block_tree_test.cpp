// The Bad Block View model: lines in tree order with their colours, writes
// to a cleared node dropped, the saved text (a tab per level, CR LF, UTF-8)
// read back the same, a save that cannot be made reported; and the side
// panel's rules: the three exclusive check boxes with ReviewBadBlk's caption,
// MinByte kept at least 1 and the byte range a job takes.

#include "diagnostics/bad_block_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/review_choice.h"
#include "settings/temp_folder.h"

namespace viduza::diagnostics {
namespace {

using production::TextColour;

// AddPortNode starts a level-0 node for a port, and later port lines go under that port's latest
// node at level 1; AddTopLine adds a level-0 line at the end. SetColour applies to lines added
// after it, so the red line stays red after the reset to white. AppendToCaption extends a node's
// caption and SetCaption replaces it. PortLines returns a node followed by its lines.
TEST(BadBlockTree, LinesGoUnderTheirPortsNodeInOrderWithTheirColours) {
  BadBlockTree tree;
  tree.AddPortNode(0, "E");
  tree.AddPortNode(3, "F");
  tree.AddPortLine(0, "Chip:0  Block:7  is bad block");
  tree.SetColour(3, TextColour::Red);
  tree.AddPortLine(3, "擦除 Block 4 时出错！");
  tree.AddTopLine("Chip:0  Block:9  is bad block");
  tree.AppendToCaption(0, ": DiskSize: 30MB");
  tree.SetColour(3, TextColour::White);
  tree.SetCaption(3, "F->pass");
  // Port 5 has no node, so this line is dropped.
  tree.AddPortLine(5, "a port without a node");

  const std::vector<TreeLine> expected{{0, "E: DiskSize: 30MB", TextColour::White},
                                       {1, "Chip:0  Block:7  is bad block", TextColour::White},
                                       {0, "F->pass", TextColour::White},
                                       {1, "擦除 Block 4 时出错！", TextColour::Red},
                                       {0, "Chip:0  Block:9  is bad block", TextColour::White}};
  EXPECT_EQ(tree.Lines(), expected);
  EXPECT_EQ(tree.PortLines(3), std::vector<TreeLine>(expected.begin() + 2, expected.begin() + 4));

  // A new node of the port takes its later lines; the old one keeps its own.
  tree.AddPortNode(0, "E");
  tree.AddPortLine(0, "Total Bad Blocks: 0");
  EXPECT_EQ(tree.PortLines(0).size(), 2U);
  EXPECT_EQ(tree.Lines().size(), expected.size() + 2);

  // Writes for a node that was cleared are dropped.
  tree.Clear();
  EXPECT_TRUE(tree.Empty());
  tree.AddPortLine(0, "late line");
  tree.AppendToCaption(0, "late caption");
  tree.SetCaption(3, "late");
  EXPECT_TRUE(tree.Lines().empty());
}

TEST(BadBlockTree, SavedTextHasATabPerLevelAndCrLfAndReadsBackTheSame) {
  BadBlockTree tree;
  tree.AddPortNode(0, "E");
  tree.AddPortLine(0, "Page Address: 0  BootLoader Success");
  tree.SetColour(0, TextColour::Red);
  tree.AddPortLine(0, "测试次数：3 Block 2 Page0 Sec0 1Byte 时出错！");
  // One tab per level and CR LF after every line, the last included; the text carries no colour.
  EXPECT_EQ(TreeFileText(tree.Lines()),
            "E\r\n\tPage Address: 0  BootLoader Success\r\n\t测试次数：3 Block 2 Page0 Sec0 1Byte 时出错！\r\n");

  viduza::testing::TempFolder dir;
  const auto path = dir / "tree.txt";
  // An older, longer file is put in place first, so any of its bytes left behind by the save would
  // break the comparison below.
  viduza::testing::WriteText(path, "an older, longer file that the save replaces\r\n\r\n\r\n");
  // SaveTreeFile returns an empty string on success and an error message otherwise.
  ASSERT_EQ(SaveTreeFile(path, tree.Lines()), "");
  EXPECT_EQ(viduza::testing::ReadText(path), TreeFileText(tree.Lines()));
  std::string error;
  const auto back = ReadTreeFile(path, &error);
  ASSERT_TRUE(back.has_value()) << error;
  ASSERT_EQ(back->size(), 3U);
  for (std::size_t i = 0; i < back->size(); ++i) {
    // Colour is not in the file, so only level and text are compared.
    EXPECT_EQ((*back)[i].level, tree.Lines()[i].level);
    EXPECT_EQ((*back)[i].text, tree.Lines()[i].text);
  }
}

// Saving into a missing folder or onto a folder path fails. Reading a missing file, or a file
// whose last line lacks CR LF, also fails, and for the latter the error names CR LF.
TEST(BadBlockTree, SaveThatCannotBeMadeIsReportedAndBadFilesAreRefused) {
  viduza::testing::TempFolder dir;
  const std::vector<TreeLine> lines{{0, "E", TextColour::White}};
  EXPECT_NE(SaveTreeFile(dir / "no-such-folder/tree.txt", lines), "");
  EXPECT_NE(SaveTreeFile(dir.Path(), lines), "");  // a folder is no file to replace

  std::string error;
  EXPECT_FALSE(ReadTreeFile(dir / "missing.txt", &error).has_value());
  EXPECT_NE(error, "");
  viduza::testing::WriteText(dir / "cut.txt", "E\r\n\tcut short");
  EXPECT_FALSE(ReadTreeFile(dir / "cut.txt", &error).has_value());
  EXPECT_NE(error.find("CR LF"), std::string::npos) << error;
}

// Checking the boot-loader or ECC box unchecks the other two boxes and sets the caption, and
// unchecking it brings back the review caption. Checking the list box unchecks both tests but
// keeps the caption, and unchecking it changes nothing else. The job is a test only while that
// test's box is checked; otherwise it is ListBadBlocks.
TEST(ReviewChoice, BoxesAreExclusiveAndNameTheJob) {
  enum Box { List, Boot, Ecc };
  struct Case {
    std::vector<std::pair<Box, bool>> clicks;
    bool list, boot, ecc;
    std::string_view caption;
    DiagnosticJob job;
  };
  const Case cases[] = {
      {{}, false, false, false, kReviewCaption, DiagnosticJob::ListBadBlocks},
      {{{Boot, true}}, false, true, false, kBootLoaderCaption, DiagnosticJob::BootLoaderTest},
      {{{List, true}, {Ecc, true}}, false, false, true, kEccCaption, DiagnosticJob::EccTest},
      {{{Ecc, true}, {Boot, true}}, false, true, false, kBootLoaderCaption, DiagnosticJob::BootLoaderTest},
      {{{Ecc, true}, {Ecc, false}}, false, false, false, kReviewCaption, DiagnosticJob::ListBadBlocks},
      // ListWhileFormating unchecks the tests but leaves the caption.
      {{{Ecc, true}, {List, true}}, true, false, false, kEccCaption, DiagnosticJob::ListBadBlocks},
      {{{Boot, true}, {List, true}, {List, false}},
       false,
       false,
       false,
       kBootLoaderCaption,
       DiagnosticJob::ListBadBlocks},
  };
  for (const Case& c : cases) {
    ReviewChoice choice;
    std::string trace;
    for (const auto& [box, checked] : c.clicks) {
      // Boxes show as their numbers, 0 to 2, each followed by + for checked or - for unchecked.
      trace += std::to_string(box) + (checked ? "+ " : "- ");
      if (box == List) choice.ClickListWhileFormating(checked);
      if (box == Boot) choice.ClickBootLoadTest(checked);
      if (box == Ecc) choice.ClickEccTest(checked);
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(choice.ListWhileFormating(), c.list);
    EXPECT_EQ(choice.BootLoadTest(), c.boot);
    EXPECT_EQ(choice.EccTest(), c.ecc);
    EXPECT_EQ(choice.Caption(), c.caption);
    EXPECT_EQ(choice.Job(), c.job);
  }
}

// KeptMinByteText turns 0 or empty text into 1. In the table, EccByteRangeOf trims spaces, raises
// a low or unreadable minimum to 1, caps either end at 255 and reads an empty maximum as 6. It
// leaves a minimum above the maximum as it is: 256 and 7 give 255 and 7.
TEST(ReviewChoice, MinByteIsKeptAtLeastOneAndTheRangeStaysWithinAByte) {
  EXPECT_EQ(KeptMinByteText("0"), "1");
  EXPECT_EQ(KeptMinByteText(""), "1");
  EXPECT_EQ(KeptMinByteText("3"), "3");

  struct Case {
    const char* min;
    const char* max;
    int low, high;
  };
  const Case cases[] = {{"1", "6", 1, 6},     {" 2 ", "2", 2, 2},
                        {"0", "300", 1, 255}, {"-4", "99999999999999999999", 1, 255},
                        {"x", "", 1, 6},      {"256", "7", 255, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.min) + ":" + c.max);
    const EccByteRange range = EccByteRangeOf(c.min, c.max);
    EXPECT_EQ(range.minByte, c.low);
    EXPECT_EQ(range.maxByte, c.high);
  }
}

}  // namespace
}  // namespace viduza::diagnostics
