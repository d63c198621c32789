// viduza-cli diskapi --sim-dir DIR SUBCOMMAND ...: the disk API component on
// a simulated machine. The stored disks of the simulation folder (disk0,
// disk1, ...) are plugged into ports 0, 1, ... of a simulated host, which
// gives them drive letters from D: on; the component captures them, the
// subcommand runs one of its operations on the disk that owns a drive, and
// the disks are pulled and stored again. What the firmware keeps only while
// powered (a zone shown, a protection set) ends with the run; the sectors
// and files written stay.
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
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/unit_export.h"
#include "usbdiskapi/usb_disk_api.h"

namespace viduza::cli {
namespace {

using usbdiskapi::TUsbDiskOcxApi;

constexpr const char* kName = "viduza-cli diskapi";

struct Options {
  std::string simDir;
  std::optional<std::string> password;
  std::vector<std::string> words;  // the subcommand and its arguments
  std::map<std::string, std::string> values;  // --set, ...
  bool read = false, write = false, reopen = false;
};

// The machine of one run: the stored disks plugged in, the component on top.
class SimMachine {
 public:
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
      disk->SetPersistFolder(folder);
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

  ~SimMachine() {
    api_.reset();
    for (std::size_t n = 0; n < plugged_; ++n) host_.Unplug(n);  // stores each disk
  }

  TUsbDiskOcxApi& Api() { return *api_; }
  platform::sim::SimHost& Host() { return host_; }

 private:
  platform::sim::SimHost host_;
  std::size_t plugged_ = 0;
  std::unique_ptr<TUsbDiskOcxApi> api_;
};

const char* UnitType(std::uint8_t type) {
  switch (type) {
    case 5: return "CD-ROM";
    case 2: return "removable";
    case 3: return "fixed";
    default: return "?";
  }
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kName, what.c_str());
  return 1;
}

int Usage(const std::string& what) {
  std::fprintf(stderr, "%s: %s (viduza-cli diskapi help lists the subcommands)\n", kName, what.c_str());
  return 2;
}

struct Context {
  SimMachine& machine;
  Options& options;
  TUsbDiskOcxApi& api;
  int index = 0;       // the device of the first argument
  const char* password = nullptr;
};

using Action = std::function<int(Context&, const std::vector<std::string>& args)>;

struct Subcommand {
  std::string usage;
  std::string summary;
  std::size_t arguments = 0;  // after the drive
  bool needsPassword = false;
  Action run;
};

bool ParseU32(const std::string& text, std::uint32_t& value) {
  unsigned long long v = 0;
  if (!ParseUnsigned(text, v) || v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

std::vector<std::uint8_t> ReadLocal(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prints the entries of a drive's root.
void PrintRoot(platform::IHostFiles& files, const std::string& drive) {
  std::vector<platform::FindData> entries;
  const platform::HostError error = files.FindFiles(drive + "\\*.*", entries);
  if (error == platform::kErrorFileNotFound) std::printf("  (no files)\n");
  if (error != platform::kErrorSuccess) {
    if (error != platform::kErrorFileNotFound) std::printf("  (no file system: error %u)\n", error);
    return;
  }
  for (const platform::FindData& e : entries) {
    if ((e.attributes & platform::kAttributeHidden) != 0) continue;
    std::printf("  %s%s %llu\n", e.name.c_str(), e.attributes == platform::kAttributeDirectory ? "\\" : "",
                static_cast<unsigned long long>(e.size));
  }
}

const std::map<std::string, Subcommand>& Subcommands() {
  static const std::map<std::string, Subcommand> table{
      {"list",
       {"list", "the disks with their drives, units and working drive", 0, false,
        [](Context& c, const std::vector<std::string>&) {
          for (int i = 0; i < c.api.DeviceCount(); ++i) {
            usbdiskapi::TUsbDevice& device = *c.api.Device(i);
            std::printf("disk %d: %s, drives %s, working drive %s\n", i, device.DeviceId().c_str(),
                        device.DriveList().c_str(), device.WorkingDrive().empty() ? "none" : device.WorkingDrive().c_str());
            std::array<std::uint8_t, usbdiskapi::kDeviceInfoBytes> info{};
            if (c.api.GetDeviceInfo(i, info) != 1) {
              std::printf("  (the disk does not answer its channel)\n");
              continue;
            }
            for (std::size_t u = 0; u < 3; ++u) {
              const char* drive = reinterpret_cast<const char*>(info.data() + 7 * u + 4);
              if (drive[0] == 0) continue;
              std::printf("  unit %zu: %s %s%s\n", u, drive, UnitType(info[7 * u]),
                          c.api.GetWriteProtect(drive) == 1 ? ", refuses writing" : "");
            }
            std::printf("  serial number text %s\n", reinterpret_cast<const char*>(info.data() + 21));
          }
          if (c.api.DeviceCount() == 0) std::printf("no disk of the family\n");
          return 0;
        }}},
      {"map",
       {"map DRIVE", "show the hidden zone on the drive (lists what it shows)", 0, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.MapHideZone(c.index, 1, c.password) != 1) return Fail("the disk refused to show its hidden zone");
          std::printf("%s shows the hidden zone:\n", a[0].c_str());
          PrintRoot(c.machine.Host().Files(), a[0]);
          return 0;
        }}},
      {"unmap",
       {"unmap DRIVE", "hide the hidden zone again (lists what the drive shows)", 0, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.MapHideZone(c.index, 0, c.password) != 1) return Fail("the disk refused to hide its hidden zone");
          std::printf("%s shows:\n", a[0].c_str());
          PrintRoot(c.machine.Host().Files(), a[0]);
          return 0;
        }}},
      {"verify",
       {"verify DRIVE", "check the private zone's password", 0, true,
        [](Context& c, const std::vector<std::string>&) {
          if (c.api.VerifyKeyString(c.index, c.password) != 1) return Fail("the password was refused");
          std::printf("password accepted\n");
          return 0;
        }}},
      {"set-key",
       {"set-key DRIVE NEW-PASSWORD", "change the private zone's password (at most 16 characters)", 1, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (a[1].size() > 16) return Usage("a password has at most 16 characters");
          std::array<std::uint8_t, 16> key{};
          std::copy(a[1].begin(), a[1].end(), key.begin());
          if (c.api.SetKeyString(c.index, c.password, key) != 1) return Fail("the password was not changed");
          std::printf("password changed\n");
          return 0;
        }}},
      {"sectors",
       {"sectors DRIVE", "the number of the private zone's sectors", 0, false,
        [](Context& c, const std::vector<std::string>&) {
          std::printf("%u\n", c.api.GetSecureSectorCount(c.index));
          return 0;
        }}},
      {"read-sectors",
       {"read-sectors DRIVE FIRST COUNT OUT", "private zone sectors to a file", 3, true,
        [](Context& c, const std::vector<std::string>& a) {
          std::uint32_t first = 0, count = 0;
          if (!ParseU32(a[1], first) || !ParseU32(a[2], count) || count == 0) {
            return Usage("FIRST and COUNT are numbers, COUNT at least 1");
          }
          // OUT is replaced only when every sector was read.
          platform::AtomicFileWriter out;
          if (!out.Begin(a[3])) return Fail(out.Error());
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
       {"write-sectors DRIVE FIRST IN", "a file (whole sectors, the last padded) to private zone sectors", 2, true,
        [](Context& c, const std::vector<std::string>& a) {
          std::uint32_t first = 0;
          if (!ParseU32(a[1], first)) return Usage("FIRST is a number");
          bool ok = false;
          std::vector<std::uint8_t> data = ReadLocal(a[2], ok);
          if (!ok) return Fail("cannot read " + a[2]);
          data.resize((data.size() + 511) / 512 * 512);
          for (std::size_t at = 0; at < data.size(); at += 128 * 512) {
            const std::size_t bytes = std::min<std::size_t>(128 * 512, data.size() - at);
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
       {"format-private DRIVE", "write a FAT volume into the private zone's sectors", 0, true,
        [](Context& c, const std::vector<std::string>&) {
          const std::uint32_t sectors = c.api.GetSecureSectorCount(c.index);
          fat::TFAT builder(sectors, sectors, "", fat::kBootNotBootable, std::string("PRIVATE"));
          fat::MemorySectorSink sink;
          if (sectors == 0 || !builder.layout() || builder.BuildImage(sink) == 0) {
            return Fail("the private zone's " + std::to_string(sectors) + " sectors hold no FAT volume");
          }
          std::vector<std::uint8_t> image = sink.Bytes();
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
       {"files DRIVE", "the private zone's files, their count and its space", 0, false,
        [](Context& c, const std::vector<std::string>&) {
          std::printf("%d file(s)\n", c.api.GetFilesCountInHideZone(c.index));
          std::array<char, 300> name{};
          for (int n = 0; c.api.GetFileNameInHideZone(c.index, n, name) != nullptr; ++n) {
            std::printf("  %s %u\n", name.data(), c.api.GetFileLengthInHideZone(c.index, name.data()));
          }
          std::printf("free %u of %u bytes\n", c.api.GetFreeSizeInHideZone(c.index), c.api.GetAllSizeInHideZone(c.index));
          return 0;
        }}},
      {"put",
       {"put DRIVE LOCAL DISK-PATH", "copy a local file into the private zone", 2, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.WriteFileToHideZone(c.index, a[1].c_str(), a[2].c_str(), c.password) != 1) {
            return Fail("the file was not copied into the private zone");
          }
          return 0;
        }}},
      {"get",
       {"get DRIVE DISK-PATH LOCAL", "copy a file of the private zone to a local file", 2, true,
        [](Context& c, const std::vector<std::string>& a) {
          // The copy goes into a new file beside LOCAL, which replaces LOCAL
          // only once it is complete.
          platform::AtomicFileWriter local;
          if (!local.Begin(a[2])) return Fail(local.Error());
          const std::string copy = std::filesystem::absolute(local.NewFile()).string();
          if (c.api.ReadFileFromHideZone(c.index, a[1].c_str(), copy.c_str(), c.password) != 1) {
            return Fail("the file was not copied from the private zone; " + a[2] + " is left as it was");
          }
          if (!local.Commit()) return Fail(local.Error());
          return 0;
        }}},
      {"delete",
       {"delete DRIVE DISK-PATH", "delete a file of the private zone", 1, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.DeleteFileInHideZone(c.index, a[1].c_str(), c.password) != 1) return Fail("nothing was deleted");
          return 0;
        }}},
      {"delete-all",
       {"delete-all DRIVE", "delete everything in the private zone", 0, true,
        [](Context& c, const std::vector<std::string>&) {
          if (c.api.DeleteAllFilesInHideZone(c.index, c.password) != 1) return Fail("not everything was deleted");
          return 0;
        }}},
      {"login-count",
       {"login-count DRIVE [--set N]", "the login count kept in the private zone", 0, false,
        [](Context& c, const std::vector<std::string>&) {
          if (const auto set = c.options.values.find("--set"); set != c.options.values.end()) {
            std::uint32_t count = 0;
            if (!ParseU32(set->second, count)) return Usage("--set takes a number");
            if (c.password == nullptr) return Usage("setting the count needs --password or --password-file");
            if (c.api.SetLoginCount(c.index, count, c.password) != 1) return Fail("the count was not set");
          }
          std::printf("%u\n", c.api.GetLoginCount(c.index));
          return 0;
        }}},
      {"product-id",
       {"product-id DRIVE [--set TEXT]", "the product identifier kept in the private zone", 0, true,
        [](Context& c, const std::vector<std::string>&) {
          if (const auto set = c.options.values.find("--set"); set != c.options.values.end()) {
            if (set->second.size() > 24) return Usage("a product identifier has at most 24 characters");
            if (c.api.SetProductID(c.index, set->second.c_str(), static_cast<int>(set->second.size()), c.password) != 1) {
              return Fail("the product identifier was not set");
            }
          }
          std::array<char, 25> id{};
          if (c.api.GetProductID(c.index, id, 24, c.password) == nullptr) return Fail("the product identifier cannot be read");
          std::printf("%s\n", id.data());
          return 0;
        }}},
      {"protect",
       {"protect DRIVE UNIT-DRIVE [--read] [--write] [--reopen]",
        "set a unit's read and write protection (until the disk is pulled)", 1, false,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.SetProtectStatus(c.index, a[1].c_str(), c.options.read ? 1 : 0, c.options.write ? 1 : 0,
                                     c.options.reopen ? 1 : 0) != 1) {
            return Fail("the protection was not set");
          }
          std::printf("%s %s writing\n", a[1].c_str(), c.api.GetWriteProtect(a[1]) == 1 ? "refuses" : "takes");
          return 0;
        }}},
      {"update-cdrom",
       {"update-cdrom DRIVE ISO", "write an ISO image into the CD-ROM zone", 1, true,
        [](Context& c, const std::vector<std::string>& a) {
          const int code = c.api.UpdateCDROM(c.index, a[1].c_str(), c.password);
          static const char* const kTexts[] = {"updated", "a write or its check failed, or the table is unreadable",
                                               "no such disk or ISO file", "the ISO file cannot be opened",
                                               "the ISO file is larger than the CD-ROM zone",
                                               "the CD-ROM zone cannot be read with the password",
                                               "zone 0 of the disk is no CD-ROM zone; nothing was written"};
          if (code != usbdiskapi::kCdromUpdated) return Fail(std::string(kTexts[code]) + " (code " + std::to_string(code) + ")");
          std::printf("%s\n", kTexts[0]);
          return 0;
        }}},
      {"identity",
       {"identity DRIVE", "the vendor, product and serial strings of the disk", 0, false,
        [](Context& c, const std::vector<std::string>&) {
          std::array<char, 17> text{};
          if (c.api.GetVendorInfo(c.index, text, 8) == nullptr) return Fail("the disk's table cannot be read");
          std::printf("vendor  '%s'\n", text.data());
          c.api.GetProductInfo(c.index, text, 16);
          std::printf("product '%s'\n", text.data());
          c.api.GetSerialNumber(c.index, text, 16);
          std::printf("serial  '%s'\n", text.data());
          return 0;
        }}},
      {"download",
       {"download DRIVE DISK-PATH URL", "fetch a file over HTTP into the private zone", 2, true,
        [](Context& c, const std::vector<std::string>& a) {
          if (c.api.HttpDownloadFromHost(c.index, a[1].c_str(), a[2].c_str(), c.password) != 1) {
            return Fail("the download failed; nothing was stored");
          }
          return 0;
        }}},
  };
  return table;
}

void PrintDiskApiUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: viduza-cli diskapi --sim-dir DIR SUBCOMMAND [ARGS] [--password TEXT | --password-file FILE]\n\n"
               "DIR holds the stored disks disk0, disk1, ...; they come up with drive letters from D: on.\n"
               "DRIVE is any drive of the disk to work on.\n\nsubcommands:\n");
  for (const auto& [name, sub] : Subcommands()) {
    std::fprintf(to, "  %-56s %s\n", sub.usage.c_str(), sub.summary.c_str());
  }
}

int Run(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "help" || a == "--help") {
      PrintDiskApiUsage(stdout);
      return 0;
    } else if (a == "--sim-dir" && hasValue) {
      options.simDir = args[++i];
    } else if (a == "--password" && hasValue) {
      options.password = args[++i];
    } else if (a == "--password-file" && hasValue) {
      std::ifstream in(args[++i]);
      std::string line;
      if (!in || !std::getline(in, line)) return Fail("cannot read the password file " + args[i]);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      options.password = line;
    } else if (a == "--set" && hasValue) {
      options.values[a] = args[++i];
    } else if (a == "--read") {
      options.read = true;
    } else if (a == "--write") {
      options.write = true;
    } else if (a == "--reopen") {
      options.reopen = true;
    } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
      return Usage("unknown or incomplete option '" + a + "'");
    } else {
      options.words.push_back(a);
    }
  }
  if (options.simDir.empty() || options.words.empty()) {
    PrintDiskApiUsage(stderr);
    return 2;
  }
  const auto found = Subcommands().find(options.words[0]);
  if (found == Subcommands().end()) return Usage("unknown subcommand '" + options.words[0] + "'");
  const Subcommand& sub = found->second;
  const std::vector<std::string> rest(options.words.begin() + 1, options.words.end());
  const std::size_t wanted = options.words[0] == "list" ? 0 : 1 + sub.arguments;
  if (rest.size() != wanted) return Usage("usage: viduza-cli diskapi --sim-dir DIR " + sub.usage);
  if (sub.needsPassword && !options.password) return Usage(options.words[0] + " needs --password or --password-file");

  SimMachine machine;
  if (!machine.Start(options.simDir)) return 1;
  Context context{machine, options, machine.Api()};
  if (!rest.empty()) {
    const std::uint8_t index = machine.Api().GetDeviceIndex(rest[0]);
    if (rest[0].size() != 2 || rest[0][1] != ':' || index == usbdiskapi::kNoDeviceIndex) {
      return Fail(rest[0] + " is no drive of a disk of the family (see the list subcommand)");
    }
    context.index = index;
  }
  if (options.password) context.password = options.password->c_str();
  return sub.run(context, rest);
}

const CommandRegistration kRegistration(
    "diskapi", {"diskapi --sim-dir DIR SUBCOMMAND [ARGS]",
                "the disk API component on the stored disks of a simulation folder (diskapi help)", Run});

}  // namespace
}  // namespace viduza::cli
