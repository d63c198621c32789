// Disks stored in a folder: their sector contents kept once in the folder's
// content store, read back only when needed, and a save cut short at any
// point leaving the disk as it was saved before.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/sim/disk/model_file.h"
#include "platform/sim/flash/content_pack.h"
#include "platform/sim/flash/flash_array.h"
#include "sim_disk/hand_format.h"

namespace viduza::sim_test {
namespace {

namespace fs = std::filesystem;
using platform::sim::flash::ContentPack;
using platform::sim::flash::ContentStore;
using platform::sim::flash::SectorData;
using platform::sim::flash::SimFlashArray;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "viduza-stored-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& operator*() const { return path_; }

 private:
  fs::path path_;
};

SectorData Filled(std::uint8_t seed) {
  SectorData d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return d;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

std::uintmax_t SizeOf(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Two disks' cells saved into one pack: each distinct content once, loaded
// back by reference and read from the pack only when a cell is read.
TEST(SimStoredCells, ContentsAreStoredOnceAndReadBackWhenNeeded) {
  TempFolder folder;
  std::string error;
  const std::shared_ptr<ContentPack> pack = ContentPack::Open(*folder, true, &error);
  ASSERT_TRUE(pack) << error;

  ContentStore store;
  SimFlashArray a({8, 4}, 16, store);
  SimFlashArray b({8, 4}, 16, store);
  for (std::uint64_t s = 0; s < 32; ++s) {
    a.ProgramEcc(0, s, Filled(static_cast<std::uint8_t>(s % 8)), {1, 2, static_cast<std::uint8_t>(s)});
    b.ProgramEcc(1, s + 16, Filled(static_cast<std::uint8_t>(s % 8)), {9, 9, 9});
  }
  std::array<std::uint8_t, 528> raw;
  std::copy_n(Filled(20).begin(), 512, raw.begin());
  std::fill(raw.begin() + 512, raw.end(), std::uint8_t{0x5C});
  a.ProgramRaw(0, 100, raw);  // a spare of its own
  b.ProgramEcc(0, 7, Filled(30), {4, 5, 6});
  b.EraseBlock(1, 1);         // sectors 16..31 of chip 1 erased again

  std::stringstream savedA;
  std::stringstream savedB;
  {
    ContentPack::Session session(*pack);
    ASSERT_TRUE(session.Ok(&error)) << error;
    ASSERT_TRUE(a.SaveCells(savedA, session));
    ASSERT_TRUE(b.SaveCells(savedB, session));
    ASSERT_TRUE(session.Commit(&error)) << error;
  }
  EXPECT_EQ(pack->Records(), 10u);  // Filled(0..7), the raw sector's and b's own

  ContentStore fresh;
  SimFlashArray a2({8, 4}, 16, fresh);
  SimFlashArray b2({8, 4}, 16, fresh);
  ASSERT_TRUE(a2.LoadCells(savedA, pack));
  ASSERT_TRUE(b2.LoadCells(savedB, pack));
  EXPECT_EQ(fresh.LiveContents(), 10u);
  EXPECT_EQ(fresh.LoadedContents(), 0u);
  SectorData out;
  EXPECT_EQ(a2.ReadEcc(0, 3, out, 8).status, platform::sim::flash::EccStatus::Clean);
  EXPECT_EQ(out, Filled(3));
  EXPECT_EQ(fresh.LoadedContents(), 1u);

  // Every sector of both, raw, as it was.
  for (const auto& [before, after] : {std::pair{&a, &a2}, std::pair{&b, &b2}}) {
    EXPECT_EQ(after->ProgrammedSectors(), before->ProgrammedSectors());
    for (std::size_t chip = 0; chip < 2; ++chip) {
      for (std::uint64_t s = 0; s < after->BlocksOfChip(chip) * 16ULL; ++s) {
        std::array<std::uint8_t, 528> was;
        std::array<std::uint8_t, 528> is;
        before->ReadRaw(chip, s, was);
        after->ReadRaw(chip, s, is);
        ASSERT_EQ(is, was) << "chip " << chip << " sector " << s;
        ASSERT_EQ(after->IsErased(chip, s), before->IsErased(chip, s));
      }
    }
  }

  // A cell image that names records the pack does not have is refused.
  ContentPack::Session session(*pack);
  std::stringstream other;
  SimFlashArray c({8, 4}, 16, store);
  c.ProgramEcc(0, 0, Filled(99), {0, 0, 0});
  ASSERT_TRUE(c.SaveCells(other, session));  // appended, never committed
  SimFlashArray d({8, 4}, 16, fresh);
  EXPECT_FALSE(d.LoadCells(other, pack));
}

struct StoredDisk {
  std::unique_ptr<SimDisk> disk;
  std::string error;
};

StoredDisk LoadDisk(const fs::path& folder) {
  StoredDisk loaded;
  loaded.disk = SimDisk::Load(folder, &loaded.error);
  return loaded;
}

constexpr std::size_t kChunk = 64 * 1024;  // what one command carries here

void WriteAt(ToolSide& tool, std::uint32_t lba, const std::vector<std::uint8_t>& data) {
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - at);
    ASSERT_EQ(device::WriteSectors(tool.dev, tool.handle, lba + static_cast<std::uint32_t>(at / 512),
                                   static_cast<std::uint32_t>(n), std::span(data).subspan(at, n), 0, 5),
              0u);
  }
}

std::vector<std::uint8_t> ReadBack(SimDisk& disk, std::uint32_t lba, std::size_t bytes) {
  disk.PowerOn();
  ToolSide tool(disk);
  std::vector<std::uint8_t> back(bytes);
  for (std::size_t at = 0; at < bytes; at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes - at);
    EXPECT_EQ(device::ReadSectors(tool.dev, tool.handle, lba + static_cast<std::uint32_t>(at / 512),
                                  static_cast<std::uint32_t>(n), std::span(back).subspan(at, n), 0, 5),
              0u);
  }
  disk.PowerOff();
  return back;
}

// Disks stored in one folder keep the contents they have in common once;
// a disk loads without reading its contents, and each comes back whole.
TEST(SimStoredDisks, DisksWithTheSameContentsStoreThemOnce) {
  TempFolder sim;
  const fs::path contents = *sim / ContentPack::kContentsFile;
  const std::vector<std::uint8_t> data = RandomBytes(256 * 1024, 7);
  const std::vector<std::uint8_t> own = RandomBytes(4096, 8);
  std::uintmax_t afterFirst = 0;
  for (int n = 0; n < 2; ++n) {
    SimDisk disk(*FindSimDiskModel("nand16-128m"));
    disk.PowerOn();
    ToolSide tool(disk);
    HandFormat(tool);
    WriteAt(tool, 1000, data);
    if (n == 1) WriteAt(tool, 5000, own);
    disk.PowerOff();
    std::string error;
    ASSERT_TRUE(disk.Save(*sim / ("disk" + std::to_string(n)), &error, *sim)) << error;
    if (n == 0) afterFirst = SizeOf(contents);
  }
  // The second disk added only its own 4 KB (and no more than a few
  // sectors of bookkeeping that differ).
  EXPECT_GT(afterFirst, data.size());
  EXPECT_LE(SizeOf(contents) - afterFirst, own.size() + 8 * 512);
  // A cells file holds a few bytes a sector (markers of every block
  // included), not the contents.
  for (int n = 0; n < 2; ++n) {
    EXPECT_LT(SizeOf(*sim / ("disk" + std::to_string(n)) / "cells.bin"), data.size() / 8);
  }

  const std::size_t loadedBefore = ContentStore::Shared().LoadedContents();
  StoredDisk first = LoadDisk(*sim / "disk0");
  StoredDisk second = LoadDisk(*sim / "disk1");
  ASSERT_TRUE(first.disk) << first.error;
  ASSERT_TRUE(second.disk) << second.error;
  EXPECT_LT(ContentStore::Shared().LoadedContents() - loadedBefore, 16u);
  EXPECT_EQ(ReadBack(*first.disk, 1000, data.size()), data);
  EXPECT_GE(ContentStore::Shared().LoadedContents() - loadedBefore, data.size() / 512);
  EXPECT_EQ(ReadBack(*second.disk, 1000, data.size()), data);
  EXPECT_EQ(ReadBack(*second.disk, 5000, own.size()), own);

  // A disk folder moved on its own into another folder still finds its
  // contents, and takes them with it at its next save.
  TempFolder other;
  fs::rename(*sim / "disk1", *other / "disk0");
  StoredDisk moved = LoadDisk(*other / "disk0");
  ASSERT_TRUE(moved.disk) << moved.error;
  std::string error;
  ASSERT_TRUE(moved.disk->Save(*other / "disk0", &error, *other)) << error;
  moved.disk.reset();
  second.disk.reset();
  fs::remove_all(*sim);
  StoredDisk again = LoadDisk(*other / "disk0");
  ASSERT_TRUE(again.disk) << again.error;
  EXPECT_EQ(ReadBack(*again.disk, 5000, own.size()), own);
}

void CopyPrefix(const fs::path& from, const fs::path& to, std::uintmax_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> buffer(bytes);
  in.read(buffer.data(), static_cast<std::streamsize>(bytes));
  std::ofstream(to, std::ios::binary | std::ios::trunc).write(buffer.data(), in.gcount());
}

void AppendJunk(const fs::path& file, std::size_t bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(bytes, '\x5A');
}

// A save cut short leaves behind a finished or torn new cells file, or
// contents appended to the store that no saved disk names. Each way, the
// disk loads as saved before, and the next save goes through.
TEST(SimStoredDisks, InterruptedSaveLeavesThePreviousStateLoadable) {
  TempFolder sim;
  const fs::path disk0 = *sim / "disk0";
  const fs::path staged = *sim / "staged";
  const std::vector<std::uint8_t> before = RandomBytes(8192, 1);
  const std::vector<std::uint8_t> after = RandomBytes(8192, 2);
  std::string error;

  SimDisk older(*FindSimDiskModel("nand16-128m"));
  older.PowerOn();
  {
    ToolSide tool(older);
    HandFormat(tool);
    WriteAt(tool, 1000, before);
  }
  older.PowerOff();
  ASSERT_TRUE(older.Save(disk0, &error, *sim)) << error;
  StoredDisk newer = LoadDisk(disk0);
  ASSERT_TRUE(newer.disk) << newer.error;
  newer.disk->PowerOn();
  {
    ToolSide tool(*newer.disk);
    WriteAt(tool, 1000, after);
  }
  newer.disk->PowerOff();
  // The newer state's cells file as a save writes it before its rename.
  ASSERT_TRUE(newer.disk->Save(staged, &error, *sim)) << error;
  const fs::path stagedCells = staged / "cells.bin";

  const fs::path contents = *sim / ContentPack::kContentsFile;
  const fs::path hashes = *sim / ContentPack::kHashesFile;
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"new cells file written, not renamed", [&] { fs::copy_file(stagedCells, disk0 / "cells.bin.new"); }},
      {"new cells file torn",
       [&] { CopyPrefix(stagedCells, disk0 / "cells.bin.new", SizeOf(stagedCells) / 2); }},
      {"store append torn in a record and a hash",
       [&] {
         AppendJunk(contents, 700);
         AppendJunk(hashes, 5);
       }},
      {"contents appended, their hashes not", [&] { AppendJunk(contents, 2048); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(older.Save(disk0, &error, *sim)) << error;
    c.damage();
    StoredDisk loaded = LoadDisk(disk0);
    ASSERT_TRUE(loaded.disk) << loaded.error;
    EXPECT_EQ(ReadBack(*loaded.disk, 1000, 8192), before);
    loaded.disk.reset();

    ASSERT_TRUE(newer.disk->Save(disk0, &error, *sim)) << error;
    loaded = LoadDisk(disk0);
    ASSERT_TRUE(loaded.disk) << loaded.error;
    EXPECT_EQ(ReadBack(*loaded.disk, 1000, 8192), after);
    // What was cut short is cut away: whole records, a hash for each.
    EXPECT_EQ((SizeOf(contents) - 512) / 512, (SizeOf(hashes) - 64) / 8);
    EXPECT_EQ((SizeOf(contents) - 512) % 512, 0u);
  }
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A disk folder as earlier versions wrote it: the contents inline in the
// cells file, the block health beside it. It loads, and saves in the
// current form.
TEST(SimStoredDisks, AFolderOfTheEarlierFormatLoads) {
  TempFolder sim;
  const fs::path folder = *sim / "disk0";
  fs::create_directories(folder);
  const SimDiskModel model = *FindSimDiskModel("nand16-128m");
  std::ofstream(folder / "model.txt") << FormatSimDiskModel(model);
  // Block 300 of chip 0 failed; its first sector holds data written through
  // the ECC, its second a raw sector with a spare of its own.
  std::ofstream(folder / "health.txt") << "block-health 2 1\n300 4 1 1 0 0\nchain 0 0 0 0\n";
  const std::uint32_t spb = model.SectorsPerBlock();
  std::string cells("VIDUZA-SIM-CELLS-1", sizeof "VIDUZA-SIM-CELLS-1");
  PutU32(cells, model.chips);
  PutU32(cells, spb);
  for (std::uint8_t chip = 0; chip < model.chips; ++chip) {
    PutU32(cells, model.BlocksOfChip(chip));
    PutU32(cells, chip == 0 ? 1 : 0);
    if (chip != 0) continue;
    PutU32(cells, 310);
    PutU32(cells, 2);
    const SectorData first = Filled(1);
    const SectorData second = Filled(2);
    PutU32(cells, 0);
    cells += std::string{'\0', '\x07', '\x08', '\x09'};
    cells.append(first.begin(), first.end());
    PutU32(cells, 1);
    cells += std::string{'\x01', '\x07', '\x08', '\x09'};
    cells.append(second.begin(), second.end());
    cells += std::string(16, '\x33');
  }
  std::ofstream(folder / "cells.bin", std::ios::binary) << cells;

  for (const char* round : {"as written earlier", "saved again"}) {
    SCOPED_TRACE(round);
    StoredDisk loaded = LoadDisk(folder);
    ASSERT_TRUE(loaded.disk) << loaded.error;
    EXPECT_EQ(loaded.disk->GrownBadBlocks(), (std::vector<SimBlockRef>{{0, 300}}));
    loaded.disk->PowerOn();
    ToolSide tool(*loaded.disk);
    tool.Prepare();
    std::vector<std::uint8_t> back(512);
    ASSERT_EQ(device::ReadFlashSectors(tool.dev, tool.handle, 0, 310 * spb, 1, back, 5), 0u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), Filled(1).begin()));
    std::string error;
    ASSERT_TRUE(loaded.disk->Save(folder, &error, *sim)) << error;
  }
  EXPECT_FALSE(fs::exists(folder / "health.txt"));
}

}  // namespace
}  // namespace viduza::sim_test
