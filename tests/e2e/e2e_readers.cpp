/*
 * Reads a zone image back with tools that share no code with the producer. The FAT volume is taken
 * from sector 0 or from the first MBR partition, copied out sparsely into the scratch folder, then
 * checked with fsck.fat -n, listed with mdir, copied out with mcopy and labelled with mlabel. Most
 * failures stop the reading and leave their text in the zone's problem, so the later fields keep
 * their defaults. MakeIso is the one writer here.
 */
#include "e2e/e2e_readers.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace viduza::e2e {

namespace fs = std::filesystem;

namespace {

// Single quotes keep blanks in a path from splitting the command line.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::uint32_t Le32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Copies sectors [first, first + count) of `from` into `to`, leaving runs of
// zeros as holes.
bool CopySectors(const fs::path& from, std::uint64_t first, std::uint64_t count, const fs::path& to) {
  // Sectors are 512 bytes, read in chunks of 1 MiB with a shorter last chunk: 3 sectors are one
  // read of 1536 bytes.
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  in.seekg(static_cast<std::streamoff>(first * 512));
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t done = 0; done < count * 512;) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), count * 512 - done));
    in.read(chunk.data(), want);
    // A short read means the source ends before the range does, so the copy fails.
    if (in.gcount() != want) return false;
    const auto end = chunk.begin() + want;
    if (std::all_of(chunk.begin(), end, [](char c) { return c == 0; })) {
      // An all-zero chunk is skipped with a seek instead of written, leaving a hole.
      out.seekp(want, std::ios::cur);
    } else {
      out.write(chunk.data(), want);
    }
    done += static_cast<std::uint64_t>(want);
  }
  out.close();
  std::error_code ec;
  // The resize gives the file its full length when it ends in a hole that was only seeked over.
  fs::resize_file(to, count * 512, ec);
  return !ec && static_cast<bool>(out);
}

// What fsck.fat -n says beyond its version line and its summary.
std::string FsckComplaints(const std::string& output) {
  static const std::regex version(R"(^fsck\.fat \S+ \(.*\)$)");
  static const std::regex summary(R"(^.*: \d+ files, \d+/\d+ clusters$)");
  std::istringstream lines(output);
  std::string line, complaints;
  while (std::getline(lines, line)) {
    // Only blank lines, the version line and the summary line are dropped; any other line counts
    // as a complaint.
    if (line.empty() || std::regex_match(line, version) || std::regex_match(line, summary)) continue;
    complaints += line + "\n";
  }
  return complaints;
}

}  // namespace

FatZone ReadFatZone(const fs::path& zoneImage, const fs::path& scratch) {
  FatZone zone;
  std::array<std::uint8_t, 512> first{};
  {
    std::ifstream in(zoneImage, std::ios::binary);
    in.read(reinterpret_cast<char*>(first.data()), 512);
  }
  const std::uint64_t zoneSectors = fs::file_size(zoneImage) / 512;
  std::uint64_t start = 0, count = zoneSectors;
  // A volume's boot sector begins with a jump opcode (0xEB or 0xE9). A sector that does not, but
  // has the 0x55AA signature and a non-zero type in the first partition entry, is read as an MBR.
  // Its start and length come from that entry.
  if (first[0] != 0xEB && first[0] != 0xE9 && first[510] == 0x55 && first[511] == 0xAA && first[450] != 0) {
    start = Le32(&first[454]);
    count = Le32(&first[458]);
  }
  zone.partitionStart = static_cast<std::uint32_t>(start);
  zone.partitionSectors = static_cast<std::uint32_t>(count);
  // A 1000-sector zone with a partition at 63 of 937 sectors fits exactly. At 63 of 950 it runs
  // past the zone and is reported before anything is copied.
  if (start + count > zoneSectors) {
    zone.problem = "the partition (" + std::to_string(start) + " + " + std::to_string(count) +
                   " sectors) runs past the zone of " + std::to_string(zoneSectors) + " sectors";
    return zone;
  }
  const fs::path part = scratch / "volume.img";
  if (!CopySectors(zoneImage, start, count, part)) {
    zone.problem = "cannot copy the volume out of " + zoneImage.string();
    return zone;
  }
  {
    std::ifstream in(part, std::ios::binary);
    // Byte 21 of the boot record is the media descriptor.
    in.seekg(21);
    char media = 0;
    in.get(media);
    zone.media = static_cast<std::uint8_t>(media);
  }

  const CommandRun fsck = RunCommand("fsck.fat -n " + Quote(part));
  if (const std::string complaints = FsckComplaints(fsck.output); fsck.status != 0 || !complaints.empty()) {
    zone.problem = "fsck.fat -n (status " + std::to_string(fsck.status) + "):\n" + fsck.output;
    return zone;
  }

  const CommandRun list = RunCommand("mdir -/ -b -i " + Quote(part) + " ::");
  std::vector<std::string> listed;
  std::istringstream lines(list.output);
  for (std::string line; std::getline(lines, line);) {
    // With -/ and -b, mdir prints one path per line starting with ::/. Lines that end in / are
    // folders and are not counted.
    if (line.rfind("::/", 0) != 0) continue;
    if (line.back() != '/') listed.push_back(line.substr(3));
  }
  // A recursive mdir of an empty root fails with "File "::" not found";
  // anything else is a complaint.
  if (list.status != 0 && !(listed.empty() && list.output.find("File \"::\" not found") != std::string::npos)) {
    zone.problem = "mdir (status " + std::to_string(list.status) + "):\n" + list.output;
    return zone;
  }
  if (!listed.empty()) {
    const fs::path out = scratch / "files";
    fs::remove_all(out);
    fs::create_directories(out);
    const CommandRun copy = RunCommand("mcopy -s -n -m -i " + Quote(part) + " '::*' " + Quote(out));
    if (copy.status != 0) {
      zone.problem = "mcopy (status " + std::to_string(copy.status) + "):\n" + copy.output;
      return zone;
    }
    zone.files = ReadFolder(out);
  }
  std::vector<std::string> copied;
  for (const auto& entry : zone.files) copied.push_back(entry.first);
  // A mismatch is recorded, but the label is still read.
  std::sort(listed.begin(), listed.end());
  if (listed != copied) {
    zone.problem = "mdir lists other files than mcopy copies:\n" + list.output + "copied:\n";
    for (const std::string& name : copied) zone.problem += name + "\n";
  }

  const CommandRun label = RunCommand("mlabel -s -i " + Quote(part) + " ::");
  // The capture ends at the last non-blank character, which cuts the label's padding.
  static const std::regex labelLine(R"(Volume label is (.*\S)\s*)");
  std::smatch match;
  if (std::regex_search(label.output, match, labelLine)) zone.label = match[1];
  return zone;
}

std::string MakeIso(const fs::path& folder, const fs::path& iso) {
  // -R and -J add Rock Ridge and Joliet names alongside the plain ISO 9660 ones; the volume id is
  // fixed.
  const CommandRun run =
      RunCommand("xorriso -as mkisofs -quiet -R -J -V E2E_ISO -o " + Quote(iso) + " " + Quote(folder));
  if (run.status != 0 || !fs::exists(iso)) return "xorriso (status " + std::to_string(run.status) + "): " + run.output;
  return {};
}

}  // namespace viduza::e2e
