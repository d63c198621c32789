// viduza-cli diskapi [--sim-dir DIR] SUBCOMMAND ...: the disk API component
// on the disks of this machine (the Linux host back end), or with --sim-dir
// on a simulated machine: the stored disks of the simulation folder (disk0,
// disk1, ...) are plugged into ports 0, 1, ... of a simulated host, which
// gives them drive letters from D: on, and are pulled and stored again at
// the end. What the firmware keeps only while powered (a zone shown, a
// protection set) ends with the run on a simulated machine; the sectors and
// files written stay. The component captures the disks, and the subcommand
// runs one of its operations on the disk that owns a drive.
//
// Passwords come with --password TEXT or --password-file FILE (its first
// line) and are never printed.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_parse.h"
#include "cli/command_registry.h"
#include "fat/sector_sink.h"
#include "fat/tfat.h"
#include "platform/atomic_file.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/linux_host.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/unit_export.h"
#include "usbdiskapi/usb_disk_api.h"

namespace viduza::cli {
namespace {

using usbdiskapi::TUsbDiskOcxApi;

// Prefixes every line Fail prints, and is the name the CLI app shows in help and errors.
constexpr const char* kName = "viduza-cli diskapi";

// Filled during parsing, before any machine exists. password comes from --password, or after
// parsing from --password-file; the two options exclude each other.
struct Options {
  std::string simDir;
  std::optional<std::string> password;
  std::optional<std::string> set;  // login-count and product-id --set
  // These are offered as flags of protect only.
  bool read = false, write = false, reopen = false;
};

// The machine of one run, with the component on top.
class Machine {
 public:
  // Lets Run and the subcommands work the same way whether the disks are simulated or real.
  // Destroying it ends the run.
  virtual ~Machine() = default;
  virtual TUsbDiskOcxApi& Api() = 0;
  virtual platform::IHost& Host() = 0;
};

// The stored disks of a simulation folder plugged into a simulated host.
class SimMachine final : public Machine {
 public:
  // Loads disk0, disk1 and so on in order, plugging disk n into port n. It stops at the first
  // missing folder, so disks after a gap are never taken. On a load failure it returns false with
  // the earlier disks still plugged, and the destructor unplugs them. The component is created
  // only once every disk is plugged.
  bool Start(const std::string& simDir) {
    for (std::size_t n = 0; n < host_.PortCount(); ++n) {
      const std::filesystem::path folder = platform::sim::StoredDiskFolder(simDir, n);
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) break;
      std::string error;
      std::shared_ptr<platform::sim::SimDisk> disk = platform::sim::SimDisk::Load(folder, &error);
      if (!disk) {
        std::fprintf(stderr, "%s: cannot load disk %zu: %s\n", kName, n, error.c_str());
        return false;
      }
      disk->SetPersistFolder(folder, simDir);
      host_.Plug(n, disk);
      ++plugged_;
    }
    if (plugged_ == 0) {
      std::fprintf(stderr, "%s: %s holds no stored disk (no folder disk0)\n", kName, simDir.c_str());
      return false;
    }
    api_ = std::make_unique<TUsbDiskOcxApi>(host_);
    return true;
  }

  // The component goes first, before the disks under it are unplugged. plugged_ counts the ports
  // Start filled, which are 0..plugged_-1.
  ~SimMachine() override {
    api_.reset();
    for (std::size_t n = 0; n < plugged_; ++n) host_.Unplug(n);  // stores each disk
  }

  TUsbDiskOcxApi& Api() override { return *api_; }
  platform::IHost& Host() override { return host_; }

 private:
  platform::sim::SimHost host_;
  std::size_t plugged_ = 0;
  std::unique_ptr<TUsbDiskOcxApi> api_;
};

// This machine's own USB disks of the family, as they are at the start.
class HostMachine final : public Machine {
 public:
  // host_ is declared before api_, so the host is fully constructed before the component is built
  // on it.
  HostMachine() : api_(host_) {}
  ~HostMachine() override { host_.UnmountAll(); }

  TUsbDiskOcxApi& Api() override { return api_; }
  platform::IHost& Host() override { return host_; }

 private:
  platform::linux_host::LinuxHost host_;
  TUsbDiskOcxApi api_;
};

// Any type byte other than the three listed prints "?".
const char* UnitType(std::uint8_t type) {
  switch (type) {
    case 5: return "CD-ROM";
    case 2: return "removable";
    case 3: return "fixed";
    default: return "?";
  }
}

// Subcommands return failures through here with exit status 1; parse errors return 2 instead.
int Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kName, what.c_str());
  return 1;
}

// index stays 0 for list, which takes no drive. password stays null when none was given, and the
// subcommands pass it on unchanged.
struct Context {
  Machine& machine;
  Options& options;
  TUsbDiskOcxApi& api;
  int index = 0;       // the device of the first argument
  const char* password = nullptr;
};

using Action = std::function<int(Context&, const std::vector<std::string>& args)>;

// arguments names the positional words after DRIVE. Each name must be a key of the argument table
// in Run, which looks it up with at(). needsPassword makes the final callback demand a password.
struct Subcommand {
  std::string summary;
  std::vector<std::string> arguments;  // after the drive
  bool needsPassword = false;
  Action run;
};

// Takes what ParseUnsigned takes but refuses values above 4294967295. `value` is untouched on
// refusal.
bool ParseU32(const std::string& text, std::uint32_t& value) {
  unsigned long long v = 0;
  if (!ParseUnsigned(text, v) || v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// ok tells only whether the file opened. The whole file is read, so an empty file gives ok with no
// bytes.
std::vector<std::uint8_t> ReadLocal(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prints the entries of a drive's root.
void PrintRoot(platform::IHostFiles& files, const std::string& drive) {
  std::vector<platform::FindData> entries;
  const platform::HostError error = files.FindFiles(drive + "\\*.*", entries);
  // A not-found error means an empty root. Any other error is reported as no file system.
  if (error == platform::kErrorFileNotFound) std::printf("  (no files)\n");
  if (error != platform::kErrorSuccess) {
    if (error != platform::kErrorFileNotFound) std::printf("  (no file system: error %u)\n", error);
    return;
  }
  for (const platform::FindData& e : entries) {
    // Hidden entries are skipped. Each line shows the name, a backslash for a directory, and the
    // size.
    if ((e.attributes & platform::kAttributeHidden) != 0) continue;
    std::printf("  %s%s %llu\n", e.name.c_str(), e.attributes == platform::kAttributeDirectory ? "\\" : "",
                static_cast<unsigned long long>(e.size));
  }
}

// Built once on the first call and shared by the CLI setup, the final callback and Run. The map
// sorts by name, which is the order the subcommands are added to the app.
const std::map<std::string, Subcommand>& Subcommands() {
  static const std::map<std::string, Subcommand> table{
      {"list",
       {"the disks with their drives, units and working drive", {}, false,
        [](Context& c, const std::vector<std::string>&) {
          for (int i = 0; i < c.api.DeviceCount(); ++i) {
            usbdiskapi::TUsbDevice& device = *c.api.Device(i);
            std::printf("disk %d: %s, drives %s, working drive %s\n", i, device.DeviceId().c_str(),
                        device.DriveList().c_str(), device.WorkingDrive().empty() ? "none" : device.WorkingDrive().c_str());
            std::array<std::uint8_t, usbdiskapi::kDeviceInfoBytes> info{};
            // A device that does not answer still gets its first line. Only the unit details are
            // skipped.
            if (c.api.GetDeviceInfo(i, info) != 1) {
              std::printf("  (the disk does not answer its channel)\n");
              continue;
            }
            // Each of the three units takes seven bytes of info: its type byte first and its drive
            // text from the fifth byte. An empty drive text means the unit is absent.
            for (std::size_t u = 0; u < 3; ++u) {
              const char* drive = reinterpret_cast<const char*>(info.data() + 7 * u + 4);
              if (drive[0] == 0) continue;
              std::printf("  unit %zu: %s %s%s\n", u, drive, UnitType(info[7 * u]),
                          c.api.GetWriteProtect(drive) == 1 ? ", refuses writing" : "");
            }
            // The serial text starts at byte 21, just past the three units' 21 bytes.
            std::printf("  serial number text %s\n", reinterpret_cast<const char*>(info.data() + 21));
          }
          if (c.api.DeviceCount() == 0) std::printf("no disk of the family\n");
          return 0;
        }}},
      {"map",
       {"show the hidden zone on the drive (lists what it shows)", {}, true,
        [](Context& c, const std::vector<std::string>& a) {
          // 1 asks the disk to show the hidden zone. The drive's root is then listed so the change
          // can be seen; unmap passes 0 for the reverse.
          if (c.api.MapHideZone(c.index, 1, c.password) != 1) return Fail("the disk refused to show its hidden zone");
          std::printf("%s shows the hidden zone:\n", a[0].c_str());
          PrintRoot(c.machine.Host().Files(), a[0]);
          return 0;
        }}},
      {"unmap",
       {"hide the hidden zone again (lists what the drive shows)", {}, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.MapHideZone(c.index, 0, c.password) != 1) return Fail("the disk refused to hide its hidden zone");
          std::printf("%s shows:\n", a[0].c_str());
          PrintRoot(c.machine.Host().Files(), a[0]);
          return 0;
        }}},
      {"verify",
       {"check the private zone's password", {}, true,
        [](Context& c, const std::vector<std::string>&) {
          if (c.api.VerifyKeyString(c.index, c.password) != 1) return Fail("the password was refused");
          std::printf("password accepted\n");
          return 0;
        }}},
      {"set-key",
       {"change the private zone's password (at most 16 characters)", {"NEW-PASSWORD"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          // AtMost(16) has already limited the new password to 16 characters, so the copy fits. A
          // shorter password is padded with zero bytes.
          std::array<std::uint8_t, 16> key{};
          std::copy(a[1].begin(), a[1].end(), key.begin());
          if (c.api.SetKeyString(c.index, c.password, key) != 1) return Fail("the password was not changed");
          std::printf("password changed\n");
          return 0;
        }}},
      {"sectors",
       {"the number of the private zone's sectors", {}, false,
        [](Context& c, const std::vector<std::string>&) {
          std::printf("%u\n", c.api.GetSecureSectorCount(c.index));
          return 0;
        }}},
      {"read-sectors",
       {"private zone sectors to a file", {"FIRST", "COUNT", "OUT"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          // NumberIn checked FIRST and COUNT while parsing, so these parses cannot fail, and COUNT
          // is at least 1.
          std::uint32_t first = 0, count = 0;
          ParseU32(a[1], first);
          ParseU32(a[2], count);
          // OUT is replaced only when every sector was read.
          platform::AtomicFileWriter out;
          if (!out.Begin(a[3])) return Fail(out.Error());
          // Sectors move in chunks of at most 128 (64 KiB). For example, COUNT 300 reads 128, 128
          // and 44 sectors, and only n sectors of the buffer are written out each time.
          std::vector<std::uint8_t> buffer(128 * 512);
          for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = std::min<std::uint32_t>(128, count - done);
            if (c.api.ReadSecureSectors(c.index, first + done, n, buffer, c.password) != 1) {
              return Fail("reading sectors from " + std::to_string(first + done) + " failed; " + a[3] +
                          " is left as it was");
            }
            if (!out.Write(std::span(buffer).first(std::size_t{n} * 512))) return Fail(out.Error());
            done += n;
          }
          if (!out.Commit()) return Fail(out.Error());
          return 0;
        }}},
      {"write-sectors",
       {"a file (whole sectors, the last padded) to private zone sectors", {"FIRST", "IN"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          std::uint32_t first = 0;
          // FIRST was checked by NumberIn while parsing.
          ParseU32(a[1], first);
          bool ok = false;
          std::vector<std::uint8_t> data = ReadLocal(a[2], ok);
          if (!ok) return Fail("cannot read " + a[2]);
          // Pads the data with zero bytes to whole sectors. For example, 1000 bytes become 1024,
          // or two sectors; an empty file writes nothing and reports 0 sectors.
          data.resize((data.size() + 511) / 512 * 512);
          for (std::size_t at = 0; at < data.size(); at += 128 * 512) {
            const std::size_t bytes = std::min<std::size_t>(128 * 512, data.size() - at);
            // Each chunk's first sector is FIRST plus the chunk's byte offset in sectors, so the
            // second chunk starts at FIRST + 128.
            const auto sector = first + static_cast<std::uint32_t>(at / 512);
            if (c.api.WriteSecureSectors(c.index, sector, static_cast<std::uint32_t>(bytes / 512),
                                         std::span(data).subspan(at, bytes), c.password) != 1) {
              return Fail("writing sectors from " + std::to_string(sector) + " failed");
            }
          }
          std::printf("%zu sectors written\n", data.size() / 512);
          return 0;
        }}},
      {"format-private",
       {"write a FAT volume into the private zone's sectors", {}, true,
        [](Context& c, const std::vector<std::string>&) {
          // The volume covers every sector of the private zone and is built in memory before
          // anything is written. A zone of 0 sectors, a refused layout or an empty image writes
          // nothing.
          const std::uint32_t sectors = c.api.GetSecureSectorCount(c.index);
          fat::TFAT builder(sectors, sectors, "", fat::kBootNotBootable, std::string("PRIVATE"));
          fat::MemorySectorSink sink;
          if (sectors == 0 || !builder.layout() || builder.BuildImage(sink) == 0) {
            return Fail("the private zone's " + std::to_string(sectors) + " sectors hold no FAT volume");
          }
          std::vector<std::uint8_t> image = sink.Bytes();
          // Pads the image to whole sectors and writes it from sector 0 in 128-sector chunks, as
          // write-sectors does.
          image.resize((image.size() + 511) / 512 * 512);
          for (std::size_t at = 0; at < image.size(); at += 128 * 512) {
            const std::size_t bytes = std::min<std::size_t>(128 * 512, image.size() - at);
            if (c.api.WriteSecureSectors(c.index, static_cast<std::uint32_t>(at / 512),
                                         static_cast<std::uint32_t>(bytes / 512), std::span(image).subspan(at, bytes),
                                         c.password) != 1) {
              return Fail("writing the volume failed");
            }
          }
          std::printf("private zone formatted: %u sectors\n", sectors);
          return 0;
        }}},
      {"files",
       {"the private zone's files, their count and its space", {}, false,
        [](Context& c, const std::vector<std::string>&) {
          std::printf("%d file(s)\n", c.api.GetFilesCountInHideZone(c.index));
          std::array<char, 300> name{};
          // Asks for names by index until the component returns null, then looks up each file's
          // length by its name.
          for (int n = 0; c.api.GetFileNameInHideZone(c.index, n, name) != nullptr; ++n) {
            std::printf("  %s %u\n", name.data(), c.api.GetFileLengthInHideZone(c.index, name.data()));
          }
          std::printf("free %u of %u bytes\n", c.api.GetFreeSizeInHideZone(c.index), c.api.GetAllSizeInHideZone(c.index));
          return 0;
        }}},
      {"put",
       {"copy a local file into the private zone", {"LOCAL", "DISK-PATH"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.WriteFileToHideZone(c.index, a[1].c_str(), a[2].c_str(), c.password) != 1) {
            return Fail("the file was not copied into the private zone");
          }
          return 0;
        }}},
      {"get",
       {"copy a file of the private zone to a local file", {"DISK-PATH", "LOCAL"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          // The copy goes into a new file beside LOCAL, which replaces LOCAL
          // only once it is complete.
          platform::AtomicFileWriter local;
          if (!local.Begin(a[2])) return Fail(local.Error());
          // The component gets the writer's new file as an absolute path, never LOCAL itself.
          const std::string copy = std::filesystem::absolute(local.NewFile()).string();
          if (c.api.ReadFileFromHideZone(c.index, a[1].c_str(), copy.c_str(), c.password) != 1) {
            return Fail("the file was not copied from the private zone; " + a[2] + " is left as it was");
          }
          if (!local.Commit()) return Fail(local.Error());
          return 0;
        }}},
      {"delete",
       {"delete a file of the private zone", {"DISK-PATH"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.DeleteFileInHideZone(c.index, a[1].c_str(), c.password) != 1) return Fail("nothing was deleted");
          return 0;
        }}},
      {"delete-all",
       {"delete everything in the private zone", {}, true,
        [](Context& c, const std::vector<std::string>&) {
          if (c.api.DeleteAllFilesInHideZone(c.index, c.password) != 1) return Fail("not everything was deleted");
          return 0;
        }}},
      {"login-count",
       {"the login count kept in the private zone", {}, false,
        [](Context& c, const std::vector<std::string>&) {
          // With --set, the count is written first; the final callback has then required a
          // password. The count printed is read after the write. Without --set, no password is
          // needed.
          if (c.options.set) {
            std::uint32_t count = 0;
            ParseU32(*c.options.set, count);
            if (c.api.SetLoginCount(c.index, count, c.password) != 1) return Fail("the count was not set");
          }
          std::printf("%u\n", c.api.GetLoginCount(c.index));
          return 0;
        }}},
      {"product-id",
       {"the product identifier kept in the private zone", {}, true,
        [](Context& c, const std::vector<std::string>&) {
          // AtMost(24) limits --set to 24 characters, the same number the read below asks for. id
          // starts zeroed and has one element more than that.
          if (const std::optional<std::string>& set = c.options.set) {
            if (c.api.SetProductID(c.index, set->c_str(), static_cast<int>(set->size()), c.password) != 1) {
              return Fail("the product identifier was not set");
            }
          }
          std::array<char, 25> id{};
          if (c.api.GetProductID(c.index, id, 24, c.password) == nullptr) return Fail("the product identifier cannot be read");
          std::printf("%s\n", id.data());
          return 0;
        }}},
      {"protect",
       {"set a unit's read and write protection (until the disk is pulled)", {"UNIT-DRIVE"}, false,
        [](Context& c, const std::vector<std::string>& a) {
          // --read and --write become 1 or 0 for refusing reading and writing, and --reopen opens
          // the command channel afresh first. The write protection is then read back and printed.
          if (c.api.SetProtectStatus(c.index, a[1].c_str(), c.options.read ? 1 : 0, c.options.write ? 1 : 0,
                                     c.options.reopen ? 1 : 0) != 1) {
            return Fail("the protection was not set");
          }
          std::printf("%s %s writing\n", a[1].c_str(), c.api.GetWriteProtect(a[1]) == 1 ? "refuses" : "takes");
          return 0;
        }}},
      {"update-cdrom",
       {"write an ISO image into the CD-ROM zone", {"ISO"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          const int code = c.api.UpdateCDROM(c.index, a[1].c_str(), c.password);
          static const char* const kTexts[] = {"updated", "a write or its check failed, or the table is unreadable",
                                               "no such disk or ISO file", "the ISO file cannot be opened",
                                               "the ISO file is larger than the CD-ROM zone",
                                               "the CD-ROM zone cannot be read with the password",
                                               "zone 0 of the disk is no CD-ROM zone; nothing was written"};
          // Each result code indexes its text in kTexts, and a failure prints that text together
          // with the code.
          if (code != usbdiskapi::kCdromUpdated) return Fail(std::string(kTexts[code]) + " (code " + std::to_string(code) + ")");
          std::printf("%s\n", kTexts[0]);
          return 0;
        }}},
      {"identity",
       {"the vendor, product and serial strings of the disk", {}, false,
        [](Context& c, const std::vector<std::string>&) {
          std::array<char, 17> text{};
          // Only the vendor read decides failure. The product and serial texts are then read into
          // the same zeroed 17-element buffer, each replacing the one before.
          if (c.api.GetVendorInfo(c.index, text, 8) == nullptr) return Fail("the disk's table cannot be read");
          std::printf("vendor  '%s'\n", text.data());
          c.api.GetProductInfo(c.index, text, 16);
          std::printf("product '%s'\n", text.data());
          c.api.GetSerialNumber(c.index, text, 16);
          std::printf("serial  '%s'\n", text.data());
          return 0;
        }}},
      {"download",
       {"fetch a file over HTTP into the private zone", {"DISK-PATH", "URL"}, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.HttpDownloadFromHost(c.index, a[1].c_str(), a[2].c_str(), c.password) != 1) {
            return Fail("the download failed; nothing was stored");
          }
          return 0;
        }}},
  };
  return table;
}

// The check of a text of at most `characters` characters.
CLI::Validator AtMost(std::size_t characters) {
  return CLI::Validator(
      [characters](const std::string& text) {
        // Length is measured as size() gives it, in bytes. An empty result tells CLI11 the value
        // is accepted.
        return text.size() > characters ? "has at most " + std::to_string(characters) + " characters" : std::string();
      },
      "");
}

// Describes the command on a CLI::App and parses it, then reads the password file. It then builds
// the simulated or real machine, resolves DRIVE to a device index and runs the chosen subcommand.
int Run(const std::vector<std::string>& args) {
  Options options;
  std::string passwordFile;
  CLI::App command{
      "The disk API component on this machine's USB disks of the family (on Linux, as root: it needs\n"
      "CAP_SYS_RAWIO and CAP_SYS_ADMIN), or with --sim-dir on the stored disks of a simulation folder\n"
      "(disk0, disk1, ...). Drive letters go from D: on. DRIVE is any drive of the disk to work on.",
      kName};
  // One subcommand: a later word that names another is a word, not a second one.
  command.require_subcommand(0, 1);
  // Left empty, the run uses this machine's own disks.
  command.add_option("--sim-dir", options.simDir, "the simulation folder (default: this machine's disks)")
      ->type_name("DIR");
  CLI::Option* password =
      command
          .add_option_function<std::string>(
              "--password", [&options](const std::string& text) { options.password = text; }, "the password")
          ->type_name("TEXT");
  command.add_option("--password-file", passwordFile, "the password: the file's first line")
      ->type_name("FILE")
      ->excludes(password);
  // The subcommand's arguments, the drive first; only one subcommand runs.
  std::vector<std::string> words(4);
  // check stays empty for names that take any text.
  struct Argument {
    const char* description;
    std::optional<CLI::Validator> check;
  };
  // Holds every positional name the subcommand table uses. FIRST may be 0, but COUNT must be at
  // least 1.
  const std::map<std::string, Argument> arguments{{"FIRST", {"the first sector", NumberIn(0, 0xFFFFFFFFULL)}},
                                                  {"COUNT", {"how many sectors", NumberIn(1, 0xFFFFFFFFULL)}},
                                                  {"NEW-PASSWORD", {"the new password", AtMost(16)}},
                                                  {"OUT", {"the file the sectors go to", {}}},
                                                  {"IN", {"the file the sectors come from", {}}},
                                                  {"LOCAL", {"a file of this machine", {}}},
                                                  {"DISK-PATH", {"the file's path in the private zone", {}}},
                                                  {"UNIT-DRIVE", {"the unit's drive", {}}},
                                                  {"ISO", {"the ISO image", {}}},
                                                  {"URL", {"the file's address", {}}}};
  // Every subcommand binds DRIVE and its own words into the same slots words[0..3], which works
  // because only one of them runs. read-sectors needs all four slots: DRIVE, FIRST, COUNT and OUT.
  for (const auto& [name, sub] : Subcommands()) {
    // fallthrough hands options the subcommand does not know to the parent command. That lets
    // --sim-dir and the password options follow the subcommand's name.
    CLI::App* app = command.add_subcommand(name, sub.summary)->fallthrough();
    app->footer(
        "The options of 'viduza-cli diskapi --help' go with it: --sim-dir DIR, and --password TEXT or\n"
        "--password-file FILE.");
    // list is the only subcommand without a drive.
    if (name != "list") app->add_option("DRIVE", words[0], "a drive of the disk")->type_name("")->required();
    for (std::size_t i = 0; i < sub.arguments.size(); ++i) {
      const Argument& argument = arguments.at(sub.arguments[i]);
      CLI::Option* option =
          app->add_option(sub.arguments[i], words[i + 1], argument.description)->type_name("")->required();
      if (argument.check) option->check(*argument.check);
    }
    // Adds --set, writing options.set, to the subcommand being set up. Only login-count and
    // product-id get it.
    const auto set = [&options, app](const std::string& type, const std::string& what) {
      return app
          ->add_option_function<std::string>(
              "--set", [&options](const std::string& text) { options.set = text; }, what)
          ->type_name(type);
    };
    if (name == "login-count") set("N", "set the count first (needs the password)")->check(NumberIn(0, 0xFFFFFFFFULL));
    if (name == "product-id") set("TEXT", "set the identifier first")->check(AtMost(24));
    if (name == "protect") {
      app->add_flag("--read", options.read, "refuse reading");
      app->add_flag("--write", options.write, "refuse writing");
      app->add_flag("--reopen", options.reopen, "open the disk's command channel afresh first");
    }
  }
  // Checked after the words left over, so that a mistyped subcommand is named.
  command.final_callback([&] {
    // Errors thrown here pass through ParseArguments like other parse errors and give status 2.
    if (command.get_subcommands().empty()) throw CLI::RequiredError::Subcommand(1);
    const std::string name = command.get_subcommands().front()->get_name();
    const bool needsPassword = Subcommands().at(name).needsPassword || (name == "login-count" && options.set);
    // The password file is read only after parsing, so here only its name can show that a password
    // will come.
    if (needsPassword && !options.password && passwordFile.empty()) {
      throw CLI::RequiredError("--password or --password-file");
    }
  });
  // "diskapi help" is the help, as it is for sim.
  if (const auto status = ParseArguments(
          command, args == std::vector<std::string>{"help"} ? std::vector<std::string>{"--help"} : args)) {
    return *status;
  }
  // Only the first line is taken, and a trailing carriage return from CRLF files is removed. An
  // empty first line gives an empty password.
  if (!passwordFile.empty()) {
    std::ifstream in(passwordFile);
    std::string line;
    if (!in || !std::getline(in, line)) return Fail("cannot read the password file " + passwordFile);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    options.password = line;
  }
  // The final callback has ensured exactly one subcommand, so front() exists.
  const std::string name = command.get_subcommands().front()->get_name();
  const Subcommand& sub = Subcommands().at(name);
  // rest holds DRIVE and the subcommand's own words: none for list, 1 + 3 = 4 for read-sectors.
  const std::vector<std::string> rest(
      words.begin(), words.begin() + (name == "list" ? 0 : 1 + static_cast<long>(sub.arguments.size())));

  std::unique_ptr<Machine> machine;
  if (options.simDir.empty()) {
    // Refused before anything of the machine's disks is looked at.
    if (const std::string refusal = platform::linux_host::MissingCapabilityMessage(); !refusal.empty()) {
      return Fail(refusal);
    }
    machine = std::make_unique<HostMachine>();
  } else {
    auto simulated = std::make_unique<SimMachine>();
    // Start has already printed why it failed. Returning destroys the partly started machine,
    // which unplugs whatever it plugged.
    if (!simulated->Start(options.simDir)) return 1;
    machine = std::move(simulated);
  }
  Context context{*machine, options, machine->Api()};
  if (!rest.empty()) {
    const std::uint8_t index = machine->Api().GetDeviceIndex(rest[0]);
    // A drive must be two characters ending in a colon and belong to a known device. For example,
    // "E:" passes only if a disk owns E:, while "E" and "E:\" are refused.
    if (rest[0].size() != 2 || rest[0][1] != ':' || index == usbdiskapi::kNoDeviceIndex) {
      return Fail(rest[0] + " is no drive of a disk of the family (see the list subcommand)");
    }
    context.index = index;
  }
  // The pointer stays valid while the subcommand runs, because options outlives that call.
  if (options.password) context.password = options.password->c_str();
  return sub.run(context, rest);
}

// A namespace-scope object that pairs the name diskapi with its usage line, its summary and Run.
const CommandRegistration kRegistration(
    "diskapi", {"diskapi [--sim-dir DIR] SUBCOMMAND [ARGS]",
                "the disk API component on this machine's disks or a simulation folder's (diskapi --help)", Run});

}  // namespace
}  // namespace viduza::cli
