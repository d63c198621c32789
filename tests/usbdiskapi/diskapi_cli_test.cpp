// viduza-cli diskapi over the stored disks of a simulation folder: every
// subcommand once, what it writes kept in the stored disk from one run to
// the next, bad input refused, and the password never printed.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>

#include "platform/sim/host/unit_export.h"
#include "usbdiskapi/produced_disk.h"

namespace viduza::usbdiskapi::testing {
namespace {

namespace fs = std::filesystem;

// The password written to the password file; Cli fails a test whenever a run's output contains
// this text.
constexpr char kPassword[] = "Zone-Pass";

// Runs the CLI through the shell with stderr merged into stdout, so output holds both streams.
// Returns the exit status, or -1 when the pipe cannot be opened or the process did not exit
// normally.
int RunCli(const std::string& arguments, std::string& output) {
  std::FILE* pipe = ::popen((std::string(VIDUZA_CLI_PATH) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[1024];
  std::size_t n = 0;
  output.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int raw = ::pclose(pipe);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Each test gets a new temporary folder holding two stored disks. Every Cli call is a separate
// process, so state carries from one call to the next only through the stored disks.
class DiskApiCli : public ::testing::Test {
 protected:
  void SetUp() override {
    simDir = folder / "sim";
    // disk0: two removable zones (D:, E:); disk1: a CD-ROM zone (F:) and a
    // removable one (G:).
    ASSERT_TRUE(ProduceDisk(DiskRecipe{})->Save(platform::sim::StoredDiskFolder(simDir, 0)));
    // The second disk gets its own serial and a CD-ROM zone 0 of 2048 sectors, seeded from a
    // 10000-byte ISO image.
    DiskRecipe cd;
    cd.serial = "SIM0000000000002";
    cd.zone0Type = settings::kDiskTypeCdRom;
    cd.zone0FixSize = 2048;
    const fs::path iso = folder / "first.iso";
    viduza::testing::WriteBytes(iso, Pattern(10000, 1));
    cd.isoFile = iso.string();
    ASSERT_TRUE(ProduceDisk(cd)->Save(platform::sim::StoredDiskFolder(simDir, 1)));
    // The trailing newline checks that the CLI reads the password file's first line without it.
    viduza::testing::WriteText(folder / "password.txt", std::string(kPassword) + "\n");
  }

  // Runs a subcommand; "PW" stands for the password option.
  int Cli(const std::string& arguments) {
    std::string line = "diskapi --sim-dir " + simDir.string() + " " + arguments;
    // Only the first " PW" is replaced. For example, "verify D: PW" becomes "verify D:
    // --password-file <folder>/password.txt", so the password text never appears on the command
    // line.
    if (const auto at = line.find(" PW"); at != std::string::npos) {
      line.replace(at, 3, " --password-file " + (folder / "password.txt").string());
    }
    const int status = RunCli(line, output);
    // The check runs on failing runs too, so a refusal that echoed the password would also fail
    // the test.
    EXPECT_EQ(output.find(kPassword), std::string::npos) << "the password was printed: " << output;
    return status;
  }

  // Searches only the output of the most recent run.
  bool Shows(const std::string& text) const { return output.find(text) != std::string::npos; }

  viduza::testing::TempFolder folder;
  fs::path simDir;
  // Overwritten by each Cli and RunCli call.
  std::string output;
};

TEST_F(DiskApiCli, DrivesEveryOperation) {
  ASSERT_EQ(Cli("list"), 0) << output;
  // Disk 1's working drive is G:, its removable zone; F: is the CD-ROM.
  EXPECT_TRUE(Shows("disk 0: SIM0000000000001, drives D:E:, working drive D:")) << output;
  EXPECT_TRUE(Shows("disk 1: SIM0000000000002, drives F:G:, working drive G:")) << output;
  EXPECT_TRUE(Shows("unit 0: F: CD-ROM, refuses writing")) << output;
  EXPECT_TRUE(Shows("unit 1: E: removable")) << output;

  ASSERT_EQ(Cli("identity E:"), 0) << output;
  EXPECT_TRUE(Shows("vendor  'VIDUZA  '") && Shows("product 'Sim Flash Disk  '") && Shows("serial  'SIM0000000000001'"))
      << output;
  // The private zone of the default recipe has 4096 sectors.
  ASSERT_EQ(Cli("sectors D:"), 0);
  EXPECT_EQ(output, "4096\n");
  ASSERT_EQ(Cli("verify D: PW"), 0) << output;
  EXPECT_EQ(Cli("verify D: --password Wrong"), 1);
  EXPECT_TRUE(Shows("refused")) << output;
  // The wrong password must be refused without being echoed back.
  EXPECT_FALSE(Shows("Wrong"));

  // Files of the private zone stay from one run to the next.
  ASSERT_EQ(Cli("format-private D: PW"), 0) << output;
  const fs::path local = folder / "notes.bin";
  const auto notes = Pattern(5000, 2);
  viduza::testing::WriteBytes(local, notes);
  ASSERT_EQ(Cli("put D: " + local.string() + " notes.bin PW"), 0) << output;
  ASSERT_EQ(Cli("put D: " + local.string() + " other.bin PW"), 0) << output;
  ASSERT_EQ(Cli("files D:"), 0) << output;
  EXPECT_TRUE(Shows("2 file(s)") && Shows("  notes.bin 5000") && Shows("  other.bin 5000")) << output;
  ASSERT_EQ(Cli("get D: notes.bin " + (folder / "back.bin").string() + " PW"), 0) << output;
  EXPECT_EQ(viduza::testing::ReadBytes(folder / "back.bin"), notes);
  ASSERT_EQ(Cli("delete D: other.bin PW"), 0) << output;
  ASSERT_EQ(Cli("files D:"), 0);
  EXPECT_TRUE(Shows("1 file(s)")) << output;
  ASSERT_EQ(Cli("delete-all D: PW"), 0) << output;
  ASSERT_EQ(Cli("files D:"), 0);
  EXPECT_TRUE(Shows("0 file(s)")) << output;

  // Sectors.
  const fs::path sectorsIn = folder / "sectors.bin";
  // 200 * 512 = 102400 bytes, which is 200 sectors. Written at sector 3000, they end at 3199,
  // inside the 4096-sector zone.
  const auto sectorBytes = Pattern(200 * 512, 3);
  viduza::testing::WriteBytes(sectorsIn, sectorBytes);
  ASSERT_EQ(Cli("write-sectors D: 3000 " + sectorsIn.string() + " PW"), 0) << output;
  EXPECT_TRUE(Shows("200 sectors written")) << output;
  ASSERT_EQ(Cli("read-sectors D: 3000 200 " + (folder / "sectors.out").string() + " PW"), 0) << output;
  EXPECT_EQ(viduza::testing::ReadBytes(folder / "sectors.out"), sectorBytes);

  // Counters and the key.
  ASSERT_EQ(Cli("login-count D:"), 0);
  // 7 is the login count a produced disk starts with.
  EXPECT_EQ(output, "7\n");
  ASSERT_EQ(Cli("login-count D: --set 12 PW"), 0) << output;
  ASSERT_EQ(Cli("login-count D:"), 0);
  EXPECT_EQ(output, "12\n");
  ASSERT_EQ(Cli("product-id D: --set Batch-42 PW"), 0) << output;
  ASSERT_EQ(Cli("product-id D: PW"), 0) << output;
  EXPECT_EQ(output, "Batch-42\n");
  ASSERT_EQ(Cli("set-key D: Other-Pass PW"), 0) << output;
  // After set-key the password file's text no longer opens the zone, so the remaining calls pass
  // --password Other-Pass.
  EXPECT_EQ(Cli("verify D: PW"), 1);
  ASSERT_EQ(Cli("verify D: --password Other-Pass"), 0) << output;

  // The hidden zone and protection last while the disk is plugged: each run
  // shows their effect.
  ASSERT_EQ(Cli("map D: --password Other-Pass"), 0) << output;
  EXPECT_TRUE(Shows("D: shows the hidden zone")) << output;
  ASSERT_EQ(Cli("unmap D: --password Other-Pass"), 0) << output;
  ASSERT_EQ(Cli("protect D: E: --write"), 0) << output;
  EXPECT_TRUE(Shows("E: refuses writing")) << output;
  ASSERT_EQ(Cli("protect D: E:"), 0) << output;
  EXPECT_TRUE(Shows("E: takes writing")) << output;
  // A CD-ROM unit takes no write protection, so the command exits 1.
  EXPECT_EQ(Cli("protect F: F: --write"), 1);  // a CD-ROM unit

  // The CD-ROM zone, checked through the stored disk's export.
  const fs::path iso = folder / "new.iso";
  // Two full 65536-byte pieces plus one byte, so the last piece of the update is a partial one.
  const auto image = Pattern(2 * 65536 + 1, 4);
  viduza::testing::WriteBytes(iso, image);
  ASSERT_EQ(Cli("update-cdrom G: " + iso.string() + " PW"), 0) << output;
  const fs::path exported = folder / "cd.img";
  // RunCli is called directly because export is not a diskapi subcommand. Unit 0 of disk 1 is the
  // CD-ROM zone just updated.
  ASSERT_EQ(RunCli("sim export --sim-dir " + simDir.string() + " --disk 1 --unit 0 " + exported.string(), output), 0)
      << output;
  const auto zone0 = viduza::testing::ReadBytes(exported);
  ASSERT_GE(zone0.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), zone0.begin()));
  // A missing ISO file makes the command exit 1 and report the update's result code.
  EXPECT_EQ(Cli("update-cdrom G: " + (folder / "none.iso").string() + " PW"), 1);
  EXPECT_TRUE(Shows("code 2")) << output;

  // A download that fails stores nothing.
  EXPECT_EQ(Cli("download D: x.bin http://127.0.0.1:1/x --password Other-Pass"), 1);
  ASSERT_EQ(Cli("files D:"), 0);
  EXPECT_TRUE(Shows("0 file(s)")) << output;
}

// What get and read-sectors write to is replaced only by a complete copy:
// a failure leaves the old file as it was and no partial file beside it,
// and a destination that is not a regular file is refused untouched.
TEST_F(DiskApiCli, LocalFilesReplacedOnlyWhole) {
  ASSERT_EQ(Cli("format-private D: PW"), 0) << output;
  const fs::path local = folder / "notes.bin";
  viduza::testing::WriteBytes(local, Pattern(5000, 2));
  ASSERT_EQ(Cli("put D: " + local.string() + " notes.bin PW"), 0) << output;
  const fs::path out = folder / "out";
  fs::create_directory(out);
  // Lists the names in out, so a partial or temporary file left beside the destination shows up.
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(out)) found.insert(entry.path().filename().string());
    return found;
  };

  // A copy that fails half-way: the sectors run past the private zone, and
  // the file's directory entry claims more bytes than its clusters hold.
  const fs::path old = out / "old.bin";
  viduza::testing::WriteBytes(old, Pattern(700, 9));
  // Sectors 4000 to 4199 run past the 4096-sector zone, so the read fails part way through.
  EXPECT_EQ(Cli("read-sectors D: 4000 200 " + old.string() + " PW"), 1) << output;
  EXPECT_EQ(viduza::testing::ReadBytes(old), Pattern(700, 9));
  const fs::path image = folder / "private.img";
  ASSERT_EQ(Cli("read-sectors D: 0 1024 " + image.string() + " PW"), 0) << output;
  auto bytes = viduza::testing::ReadBytes(image);
  const std::string entryName = "NOTES   BIN";
  std::size_t entry = 0;
  // Walks the image in 32-byte FAT directory entries, looking for the 8.3 name of notes.bin.
  while (entry + 32 <= bytes.size() && !std::equal(entryName.begin(), entryName.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry))) {
    entry += 32;
  }
  ASSERT_LT(entry + 32, bytes.size());
  // The size field sits at offset 28, little-endian. Setting its third byte to 0x10 turns 5000
  // into 0x100000 + 5000 = 1053576 bytes, far more than the file's clusters hold.
  bytes[entry + 28 + 2] = 0x10;  // about a megabyte
  viduza::testing::WriteBytes(image, bytes);
  ASSERT_EQ(Cli("write-sectors D: 0 " + image.string() + " PW"), 0) << output;
  // The get now fails after copying only part of the file, yet old.bin must keep its 700 bytes.
  EXPECT_EQ(Cli("get D: notes.bin " + old.string() + " PW"), 1) << output;
  EXPECT_EQ(viduza::testing::ReadBytes(old), Pattern(700, 9));
  EXPECT_EQ(names(), std::set<std::string>{"old.bin"});

  const fs::path fifo = out / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sub = out / "sub";
  fs::create_directory(sub);
  // A readable source file, so the refusals below come only from the destinations.
  ASSERT_EQ(Cli("put D: " + local.string() + " good.bin PW"), 0) << output;
  const struct {
    std::string command;
    fs::path destination;
  } refused[] = {{"get D: good.bin ", fifo}, {"get D: good.bin ", sub}, {"read-sectors D: 0 1 ", sub}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.command + r.destination.string());
    EXPECT_EQ(Cli(r.command + r.destination.string() + " PW"), 1) << output;
    // Either message is accepted, since a FIFO and a folder may be reported differently.
    EXPECT_TRUE(Shows("not a regular file") || Shows("is a folder")) << output;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(sub));
  // The refused runs left the FIFO and the folder unchanged and created nothing beside them.
  EXPECT_EQ(names(), (std::set<std::string>{"old.bin", "fifo", "sub"}));

  // A good copy replaces the old file whole.
  ASSERT_EQ(Cli("get D: good.bin " + old.string() + " PW"), 0) << output;
  EXPECT_EQ(viduza::testing::ReadBytes(old), Pattern(5000, 2));
  EXPECT_EQ(names(), (std::set<std::string>{"old.bin", "fifo", "sub"}));
}

TEST_F(DiskApiCli, RefusesBadInput) {
  const struct {
    const char* arguments;
    int status;
    // Exit status 2 marks a usage error in the arguments, and 1 an operation that was refused.
    const char* says;
  } cases[] = {
      {"read-sectors D: x 1 out.bin PW", 2, "FIRST: takes a number"},
      {"read-sectors D: 0 1 PW", 2, "OUT is required"},
      {"verify D:", 2, "--password or --password-file is required"},
      {"frobnicate D:", 2, "not expected: frobnicate D:"},
      {"files D: --bogus", 2, "not expected: --bogus"},
      {"files Q:", 1, "no drive of a disk"},
      {"files D", 1, "no drive of a disk"},
      {"set-key D: 01234567890123456 PW", 2, "at most 16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cli(c.arguments), c.status) << c.arguments << "\n" << output;
    EXPECT_TRUE(Shows(c.says)) << c.arguments << "\n" << output;
  }
  // The empty folder was never created, so no stored disk is found and list exits 1.
  EXPECT_EQ(RunCli("diskapi --sim-dir " + (folder / "empty").string() + " list", output), 1);
  EXPECT_TRUE(Shows("no stored disk")) << output;
  // Help needs no sim folder and must list every subcommand, the last of which is update-cdrom.
  EXPECT_EQ(RunCli("diskapi help", output), 0);
  EXPECT_TRUE(Shows("update-cdrom")) << output;
}

}  // namespace
}  // namespace viduza::usbdiskapi::testing
