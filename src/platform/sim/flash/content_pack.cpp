/*
 * Stores fixed-size data records in a folder as two files: a contents file of records, and a
 * hashes file holding one 64-bit hash per record. Each file begins with a header carrying a magic
 * string and a random pack identifier. Packs are shared per canonical folder through a
 * process-wide registry, and a record counts only once both files cover it. Writers work inside a
 * Session that holds writer_ and the folder's flock, refreshes from disk, and deduplicates records
 * by hash through an in-memory open-addressing table. New records are buffered in pending_ and
 * made to count at Commit, with the data synced before the hashes. A write failure sets failure_,
 * after which Commit refuses.
 */
#include "platform/sim/flash/content_pack.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

namespace viduza::platform::sim::flash {
namespace {

namespace fs = std::filesystem;

constexpr char kContentsMagic[] = "VIDUZA-SIM-CONTENTS-1";
constexpr char kHashesMagic[] = "VIDUZA-SIM-HASHES-1";
// Both headers put the identifier at this byte, so both header sizes must be at least kIdOffset
// plus the identifier's size.
constexpr std::size_t kIdOffset = 32;
constexpr std::size_t kContentsHeader = kDataBytes;  // records stay aligned to 512 bytes
constexpr std::size_t kHashesHeader = 64;
// Appended data goes to the file in runs of this many records.
constexpr std::size_t kWriteRun = 2048;

// Record r sits at kContentsHeader + r * kDataBytes, and its hash at 64 + 8r; record 3's hash, for
// example, starts at byte 88.
off_t RecordAt(std::uint64_t record) { return static_cast<off_t>(kContentsHeader + record * kDataBytes); }
off_t HashAt(std::uint64_t record) { return static_cast<off_t>(kHashesHeader + record * sizeof(std::uint64_t)); }

// Loops over partial pwrites and retries after EINTR. A zero-byte write or any other error returns
// false, possibly after some bytes have already been written.
bool WriteAll(int fd, const void* data, std::size_t size, off_t at) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size != 0) {
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// Reaching end of file before `size` bytes counts as failure, so a record lying beyond the file
// cannot be read.
bool ReadAll(int fd, void* data, std::size_t size, off_t at) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size != 0) {
    const ssize_t n = ::pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// Returns -1 when fstat fails; callers compare the result against header sizes, so -1 is reported
// as damage.
off_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Builds a zero-filled header: the magic without its terminator at byte 0, and the identifier at
// kIdOffset.
std::vector<std::uint8_t> Header(const char* magic, std::size_t size, const ContentPack::PackId& id) {
  std::vector<std::uint8_t> h(size, 0);
  std::memcpy(h.data(), magic, std::strlen(magic));
  std::memcpy(h.data() + kIdOffset, id.data(), id.size());
  return h;
}

// Checks only the magic's bytes and copies out the identifier; comparing identifiers is left to
// the caller.
bool HeaderMatches(int fd, const char* magic, std::size_t size, ContentPack::PackId& id) {
  std::vector<std::uint8_t> h(size);
  if (!ReadAll(fd, h.data(), size, 0) || std::memcmp(h.data(), magic, std::strlen(magic)) != 0) return false;
  std::memcpy(id.data(), h.data() + kIdOffset, id.size());
  return true;
}

// Folds high bits down before masking, since the mask keeps only low bits. Table sizes are always
// powers of two (1024, doubling), so the mask is the size minus one.
std::size_t Slot(std::uint64_t hash, std::size_t mask) { return static_cast<std::size_t>(hash ^ hash >> 29) & mask; }

// Holds weak pointers, so the registry never keeps a pack alive; an expired entry is overwritten
// by the next Open of that folder.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<ContentPack>> packs;
};

Registry& Packs() {
  static Registry* const registry = new Registry();  // packs may close during the process's exit
  return *registry;
}

}  // namespace

ContentPack::ContentPack(fs::path folder, int folderFd) : folder_(std::move(folder)), folderFd_(folderFd) {}

// Closes whichever of the three descriptors was opened; negative ones are skipped.
ContentPack::~ContentPack() {
  for (const int fd : {contentsFd_, hashesFd_, folderFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Reuses a live pack for the same canonical path only if its open contents file is still the file
// at that path, matched by device and inode. Otherwise a new pack is opened and replaces the
// entry. The registry lock is held throughout, so two threads opening one folder get the same
// pack.
std::shared_ptr<ContentPack> ContentPack::Open(const fs::path& folder, bool create, std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<ContentPack> {
    if (error) *error = why;
    return nullptr;
  };
  std::error_code ec;
  if (create) fs::create_directories(folder, ec);
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  if (ec) return fail("cannot reach " + folder.string() + ": " + ec.message());

  Registry& registry = Packs();
  std::lock_guard lock(registry.mutex);
  if (const auto it = registry.packs.find(canonical.string()); it != registry.packs.end()) {
    if (std::shared_ptr<ContentPack> open = it->second.lock()) {
      // The same files, not a folder made again under the same name.
      struct stat mine {};
      struct stat there {};
      if (::fstat(open->contentsFd_, &mine) == 0 && ::stat((canonical / kContentsFile).c_str(), &there) == 0 &&
          mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
        // Records another process has committed since count from now on.
        std::string why;
        if (!open->CatchUp(&why)) return fail(why);
        return open;
      }
    }
  }
  // This descriptor is what flock locks to exclude other processes.
  const int folderFd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return fail("cannot open the folder " + canonical.string() + ": " + std::strerror(errno));
  std::shared_ptr<ContentPack> pack(new ContentPack(canonical, folderFd));
  std::string why;
  // The folder lock covers only opening and checking the files. On any failure the new pack is
  // dropped, and its destructor closes the descriptors.
  if (!pack->LockFolder()) return fail("cannot lock " + canonical.string());
  const bool opened = pack->OpenFiles(create, &why);
  pack->UnlockFolder();
  if (!opened) return fail(why);
  registry.packs[canonical.string()] = pack;
  return pack;
}

// Retried when a signal interrupts the wait; any other error fails.
bool ContentPack::LockFolder() {
  while (::flock(folderFd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void ContentPack::UnlockFolder() { ::flock(folderFd_, LOCK_UN); }

// Holds writer_, so it never refreshes while a session in this process is writing. A pack that has
// already failed is returned unrefreshed.
bool ContentPack::CatchUp(std::string* error) {
  std::lock_guard lock(writer_);
  if (!failure_.empty()) return true;  // still readable; its sessions report the failure
  if (!LockFolder()) {
    *error = "cannot lock " + folder_.string();
    return false;
  }
  const bool ok = Refresh(error);
  UnlockFolder();
  return ok;
}

// Under the folder's lock.
bool ContentPack::OpenFiles(bool create, std::string* error) {
  const fs::path contents = folder_ / kContentsFile;
  const fs::path hashes = folder_ / kHashesFile;
  std::error_code ec;
  if (!fs::exists(contents, ec)) {
    if (!create) {
      *error = "no content store (" + std::string(kContentsFile) + ") in " + folder_.string();
      return false;
    }
    // The hashes first, then the contents file made whole under its name:
    // a pack exists once its contents file does.
    std::random_device random;
    // Writes four random bytes per step, so the identifier's size must be a multiple of four.
    for (std::size_t i = 0; i < id_.size(); i += 4) {
      const std::uint32_t r = random();
      std::memcpy(id_.data() + i, &r, 4);
    }
    const fs::path temp = folder_ / (std::string(kContentsFile) + ".new");
    // The hashes file is truncated, replacing any leftover from an earlier attempt, while the
    // contents header goes to a temporary name.
    const int h = ::open(hashes.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int c = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto hh = Header(kHashesMagic, kHashesHeader, id_);
    const auto ch = Header(kContentsMagic, kContentsHeader, id_);
    const bool written = h >= 0 && c >= 0 && WriteAll(h, hh.data(), hh.size(), 0) &&
                         WriteAll(c, ch.data(), ch.size(), 0) && ::fdatasync(h) == 0 && ::fdatasync(c) == 0;
    if (h >= 0) ::close(h);
    if (c >= 0) ::close(c);
    // A failure at any step leaves no contents file under its name, so a later Open with create
    // starts over.
    if (!written || ::rename(temp.c_str(), contents.c_str()) != 0) {
      *error = "cannot make a content store in " + folder_.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  // Falls back to read-only when a file cannot be opened for writing; Refresh then skips its
  // truncation.
  contentsFd_ = ::open(contents.c_str(), O_RDWR | O_CLOEXEC);
  if (contentsFd_ < 0) contentsFd_ = ::open(contents.c_str(), O_RDONLY | O_CLOEXEC);
  hashesFd_ = ::open(hashes.c_str(), O_RDWR | O_CLOEXEC);
  if (hashesFd_ < 0) hashesFd_ = ::open(hashes.c_str(), O_RDONLY | O_CLOEXEC);
  PackId hashesId{};
  // Both files must carry the same identifier, which ties a hashes file to its contents file.
  if (contentsFd_ < 0 || hashesFd_ < 0 || !HeaderMatches(contentsFd_, kContentsMagic, kContentsHeader, id_) ||
      !HeaderMatches(hashesFd_, kHashesMagic, kHashesHeader, hashesId) || hashesId != id_) {
    *error = "the content store in " + folder_.string() + " is missing a file or damaged";
    return false;
  }
  return Refresh(error);
}

// Under the folder's lock: takes in what other processes have committed
// and cuts away what a save cut short left behind.
bool ContentPack::Refresh(std::string* error) {
  const off_t contentsSize = SizeOf(contentsFd_);
  const off_t hashesSize = SizeOf(hashesFd_);
  if (contentsSize < static_cast<off_t>(kContentsHeader) || hashesSize < static_cast<off_t>(kHashesHeader)) {
    *error = "the content store in " + folder_.string() + " is damaged";
    return false;
  }
  // Counts the whole records that both files cover. With 10 whole records and 8 hashes this gives
  // 8, and a partial trailing record is not counted.
  const std::uint64_t whole =
      std::min<std::uint64_t>((static_cast<std::uint64_t>(contentsSize) - kContentsHeader) / kDataBytes,
                              (static_cast<std::uint64_t>(hashesSize) - kHashesHeader) / sizeof(std::uint64_t));
  const std::uint32_t known = Records();
  // Fewer than already known means the files shrank under this process, and more than 32 bits of
  // records cannot be numbered.
  if (whole < known || whole > UINT32_MAX) {
    *error = "the content store in " + folder_.string() + " was cut short by another program";
    return false;
  }
  if (whole > known) {
    // Hashes are stored little-endian, eight bytes each, whatever the host's byte order.
    std::vector<std::uint8_t> bytes((whole - known) * sizeof(std::uint64_t));
    if (!ReadAll(hashesFd_, bytes.data(), bytes.size(), HashAt(known))) {
      *error = "cannot read the content store in " + folder_.string();
      return false;
    }
    std::lock_guard lock(hashMutex_);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      std::uint64_t h = 0;
      for (std::size_t b = 0; b < 8; ++b) h |= std::uint64_t{bytes[i + b]} << (8 * b);
      hashes_.push_back(h);
    }
  }
  const auto records = static_cast<std::uint32_t>(whole);
  // The table is built lazily by Find; once it exists, newly seen records are added here.
  if (!table_.empty()) {
    for (std::uint32_t r = known; r < records; ++r) Index(r);
  }
  // Stored only after hashes_ and the table already hold the new records.
  committed_.store(records, std::memory_order_release);
  // Writable files only: a pack opened read-only is never written.
  if ((::fcntl(contentsFd_, F_GETFL) & O_ACCMODE) == O_RDWR) {
    // After this, both files end at exactly `whole` records.
    if (::ftruncate(contentsFd_, RecordAt(whole)) != 0 ||
        ::ftruncate(hashesFd_, HashAt(whole)) != 0) {
      *error = "cannot write the content store in " + folder_.string();
      return false;
    }
  }
  return true;
}

// Returns 0 for an unknown record. Since 0 can also be a real hash, Find confirms matches by
// comparing the data.
std::uint64_t ContentPack::HashOf(std::uint32_t record) const {
  std::lock_guard lock(hashMutex_);
  return record < hashes_.size() ? hashes_[record] : 0;
}

std::size_t ContentPack::HashCount() const {
  std::lock_guard lock(hashMutex_);
  return hashes_.size();
}

// Reads straight from the contents file, without taking writer_.
bool ContentPack::Read(std::uint32_t record, SectorData& out) const {
  if (record >= Records()) return false;
  return ReadAll(contentsFd_, out.data(), kDataBytes, RecordAt(record));
}

// Under writer_.
void ContentPack::Index(std::uint32_t record) {
  if ((tableUsed_ + 1) * 2 > table_.size()) {
    std::vector<std::uint32_t> old = std::move(table_);
    table_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    tableUsed_ = 0;
    for (const std::uint32_t slot : old) {
      if (slot != 0) Index(slot - 1);
    }
  }
  const std::uint64_t hash = HashOf(record);
  const std::size_t mask = table_.size() - 1;
  std::size_t at = Slot(hash, mask);
  while (table_[at] != 0) at = (at + 1) & mask;
  table_[at] = record + 1;
  ++tableUsed_;
}

// Under writer_.
std::optional<std::uint32_t> ContentPack::Find(std::uint64_t hash, const SectorData& data) {
  if (table_.empty()) {
    const std::size_t records = HashCount();
    if (records == 0) return std::nullopt;
    for (std::uint32_t r = 0; r < records; ++r) Index(r);
  }
  const std::size_t mask = table_.size() - 1;
  // Records before `inFile` are in the file; the rest wait in pending_.
  const auto inFile = static_cast<std::uint32_t>(HashCount() - pending_.size());
  for (std::size_t at = Slot(hash, mask); table_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t r = table_[at] - 1;
    if (HashOf(r) != hash) continue;
    SectorData there;
    // Records at or after inFile are still only in memory, in append order.
    if (r >= inFile) {
      there = pending_[r - inFile];
    } else if (!ReadAll(contentsFd_, there.data(), kDataBytes, RecordAt(r))) {
      continue;
    }
    if (there == data) return r;
  }
  return std::nullopt;
}

// Holds writer_ for the session's whole life. A pack that has already failed takes no folder lock,
// and Ok reports the failure.
ContentPack::Session::Session(ContentPack& pack) : pack_(pack), lock_(pack.writer_) {
  if (!pack_.failure_.empty()) return;
  if (!pack_.LockFolder()) {
    pack_.failure_ = "cannot lock " + pack_.folder_.string();
    return;
  }
  locked_ = true;
  std::string why;
  if (!pack_.Refresh(&why)) pack_.failure_ = why;
}

ContentPack::Session::~Session() {
  if (pack_.Records() != pack_.HashCount()) {
    // Appended but never committed: nothing names those records, and the
    // next session would cut them away while this one's numbers stay
    // indexed, so the pack takes no more writes.
    if (pack_.failure_.empty()) pack_.failure_ = "a save into " + pack_.folder_.string() + " was left unfinished";
  }
  if (locked_) pack_.UnlockFolder();
}

bool ContentPack::Session::Ok(std::string* error) const {
  if (pack_.failure_.empty()) return true;
  if (error) *error = pack_.failure_;
  return false;
}

// A new record gets the next number and is indexed at once, so later calls in the same session
// find it. It then waits in pending_.
std::uint32_t ContentPack::Session::FindOrAppend(std::uint64_t hash, const SectorData& data) {
  if (const std::optional<std::uint32_t> r = pack_.Find(hash, data)) return *r;
  std::uint32_t record = 0;
  {
    std::lock_guard lock(pack_.hashMutex_);
    record = static_cast<std::uint32_t>(pack_.hashes_.size());
    pack_.hashes_.push_back(hash);
  }
  pack_.pending_.push_back(data);
  pack_.Index(record);
  if (pack_.pending_.size() >= kWriteRun) {
    // Every kWriteRun appends, the run goes to its place in the file without yet counting. With
    // 2048 pending and record 4095, first is 2048.
    const std::uint32_t first = record + 1 - static_cast<std::uint32_t>(pack_.pending_.size());
    if (!WriteAll(pack_.contentsFd_, pack_.pending_.data(), pack_.pending_.size() * kDataBytes,
                  RecordAt(first))) {
      // pending_ is cleared anyway; failure_ makes Commit refuse.
      pack_.failure_ = "cannot write the content store in " + pack_.folder_.string();
    }
    pack_.pending_.clear();
  }
  return record;
}

// Collects the hashes of records past the committed count and writes the remaining pending
// records. The new count is published only after both syncs succeed.
bool ContentPack::Session::Commit(std::string* error) {
  if (!Ok(error)) return false;
  std::vector<std::uint8_t> hashes;
  std::uint32_t all = 0;
  const std::uint32_t committed = pack_.Records();
  {
    std::lock_guard lock(pack_.hashMutex_);
    all = static_cast<std::uint32_t>(pack_.hashes_.size());
    for (std::uint32_t r = committed; r < all; ++r) {
      for (std::size_t b = 0; b < 8; ++b) hashes.push_back(static_cast<std::uint8_t>(pack_.hashes_[r] >> (8 * b)));
    }
  }
  if (all == committed) return true;
  // Earlier runs already wrote the records before `first`; with 2 pending, first is all - 2.
  const std::uint32_t first = all - static_cast<std::uint32_t>(pack_.pending_.size());
  // The data reaches the disk before the hashes that make it count.
  const bool ok =
      WriteAll(pack_.contentsFd_, pack_.pending_.data(), pack_.pending_.size() * kDataBytes,
               RecordAt(first)) &&
      ::fdatasync(pack_.contentsFd_) == 0 &&
      WriteAll(pack_.hashesFd_, hashes.data(), hashes.size(),
               HashAt(committed)) &&
      ::fdatasync(pack_.hashesFd_) == 0;
  // Also cleared on failure; failure_ then stops every later commit.
  pack_.pending_.clear();
  if (!ok) {
    pack_.failure_ = "cannot write the content store in " + pack_.folder_.string() + ": " + std::strerror(errno);
    if (error) *error = pack_.failure_;
    return false;
  }
  pack_.committed_.store(all, std::memory_order_release);
  return true;
}

}  // namespace viduza::platform::sim::flash
