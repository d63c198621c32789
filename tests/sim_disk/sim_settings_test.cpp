// The default settings of the simulated disks: flash types that match the
// catalogue, sealed code, and a file that the settings decoder reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/sim/disk/rom_code_seal.h"
#include "platform/sim/disk/sim_settings.h"

namespace viduza::platform::sim {
namespace {

// Flash-type record i is checked against catalogue entry i, so the image must list its flash types
// in the catalogue's own order; the code-type list must hold exactly 15 records.
TEST(SimSettings, FlashTypesMatchTheCatalogueAndCodeIsSealed) {
  const settings::TSettingsImage image = BuildSimSettingsImage();
  const auto& catalogue = SimDiskCatalogue();
  ASSERT_EQ(settings::FlashTypeListLength(image), catalogue.size());
  ASSERT_EQ(settings::CodeTypeListLength(image), 15u);
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const settings::TConstFlashType f = *image.FlashTypeRecord(i);
    const SimDiskModel& m = catalogue[i];
    EXPECT_EQ(f.FlashNameEdit(), m.name);
    EXPECT_EQ(f.MainFlashID(), m.FlashId());
    EXPECT_EQ(f.FlashType(), static_cast<std::uint8_t>(m.kind));
    EXPECT_EQ(f.BlockPerChip(), m.blocksPerChip);
    EXPECT_EQ(f.PagePerBlock(), m.pagesPerBlock);
    EXPECT_EQ(f.SectorPerPage(), m.sectorsPerPage);
    EXPECT_EQ(f.MarkByte(), m.markByte);
    // DoubleDie must be set exactly when the model has more than one chip; the model's name is
    // streamed so a failure shows which entry broke.
    EXPECT_EQ(f.DoubleDie(), m.chips > 1) << m.name;
  }
  for (std::size_t i = 0; i < 15; ++i) {
    const settings::TConstCodeType c = *image.CodeTypeRecord(i);
    // A code length of 8 sectors marks a NOR code type, checked with NorSealWords(8); every other
    // length is checked with NandSealWords of that same length.
    const bool nor = c.CodeLength() == 8;
    for (std::size_t k = 0; k < c.CodeCount(); ++k) {
      // Copy k starts k * CodeLength * 512 bytes into the code and spans CodeLength * 512 bytes;
      // for a 6-sector code, copy 1 covers bytes 3072 to 6143.
      const auto copy = c.Code().subspan(k * c.CodeLength() * 512, std::size_t{c.CodeLength()} * 512);
      EXPECT_TRUE(CodeSealHolds(copy, nor ? NorSealWords(8) : NandSealWords(c.CodeLength()))) << c.Name();
    }
  }
  // The identification code passes both download lengths.
  const auto identify = image.CodeTypeRecord(0)->Code();
  // Both checks read the same record from offset 0: its first 3072 bytes must hold the NAND seal,
  // and its first 4096 bytes the NOR seal.
  EXPECT_TRUE(CodeSealHolds(identify.first(6 * 512), NandSealWords(6)));
  EXPECT_TRUE(CodeSealHolds(identify.first(8 * 512), NorSealWords(8)));
}

TEST(SimSettings, MakeSettingsWritesAFileTheDecoderShows) {
  // The process id in the name keeps concurrent runs from writing the same temporary file.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("viduza-sim-settings-" + std::to_string(::getpid()) + ".dll");
  const std::string cli = VIDUZA_CLI_PATH;
  ASSERT_EQ(std::system((cli + " sim make-settings " + out.string()).c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(out), settings::TSettingsImage::kSize);
  const std::filesystem::path shown = out.string() + ".txt";
  ASSERT_EQ(std::system((cli + " settings show " + out.string() + " > " + shown.string()).c_str()), 0);
  std::ifstream in(shown);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("nand-8g-4ce"), std::string::npos);
  EXPECT_NE(text.str().find("Test scan level"), std::string::npos);
  // Given no output path, make-settings must exit with a non-zero status.
  EXPECT_NE(std::system((cli + " sim make-settings").c_str()), 0);
  std::filesystem::remove(out);
  std::filesystem::remove(shown);
}

}  // namespace
}  // namespace viduza::platform::sim
