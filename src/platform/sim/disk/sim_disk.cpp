#include "platform/sim/disk/sim_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/sim/disk/disk_state.h"
#include "platform/sim/disk/model_file.h"

namespace viduza::platform::sim {
namespace {

constexpr char kModelFile[] = "model.txt";
constexpr char kCellsFile[] = "cells.bin";
constexpr char kHealthFile[] = "health.txt";  // earlier versions' (now in the cells file)
// The cells file: this magic, the folder of the content store (relative to
// the disk's folder, then absolute) and its id, the cells, the block health.
// Earlier versions' cells files start "VIDUZA-SIM-CELLS-1" instead.
constexpr char kSavedMagic[] = "VIDUZA-SIM-SAVED-2";

void PutText(std::ostream& out, const std::string& text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  const std::array<char, 4> b{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 24)};
  out.write(b.data(), 4);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool GetText(std::istream& in, std::string& text) {
  std::array<unsigned char, 4> b{};
  if (!in.read(reinterpret_cast<char*>(b.data()), 4)) return false;
  const std::uint32_t n = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  if (n > 4096) return false;
  text.resize(n);
  return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(n)));
}

// Puts a written file on the disk before it replaces the one it follows.
bool SyncFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes the factory marks of the factory bad blocks: the mark byte of the
// mark page programmed to 0 (the rest of the page stays erased).
void MarkFactoryBadBlocks(DiskState& s) {
  const SimDiskModel& m = s.model;
  const std::uint32_t spp = m.ControllerSectorsPerPage();
  for (std::uint8_t chip = 0; chip < m.chips; ++chip) {
    for (std::uint32_t block = 0; block < m.BlocksOfChip(chip); ++block) {
      if (!s.health.IsFactoryBad(chip, block)) continue;
      const std::uint64_t page = (std::uint64_t{block} * m.pagesPerBlock + m.markPage) * spp;
      std::array<std::uint8_t, flash::kRawSectorBytes> raw;
      raw.fill(0xFF);
      std::uint64_t sector = page;
      if (m.markByte < spp * flash::kDataBytes) {
        sector += m.markByte / flash::kDataBytes;
        raw[m.markByte % flash::kDataBytes] = 0;
      } else {
        const std::size_t inSpare = m.markByte - std::size_t{spp} * flash::kDataBytes;
        sector += inSpare / flash::kSpareBytes;
        raw[flash::kDataBytes + inSpare % flash::kSpareBytes] = 0;
      }
      s.cells.ProgramRaw(chip, sector, raw);
    }
  }
}

std::uint64_t BusyMicros(const SimTiming& t, const CommandCost& c, std::uint64_t transferUs) {
  return t.commandOverheadUs + transferUs + c.pagesRead * t.pageReadUs + c.pagesProgrammed * t.pageProgramUs +
         c.blocksErased * t.blockEraseUs;
}

// Realistic timing: the disk sleeps off what it owes. A command adds its
// own wall time (`own`); times shorter than kSleepChunk are owed until they
// add up to it, and what a sleep overshoots (tens of microseconds, more than
// a whole short command at a high speed factor) is credited to the next
// ones, so that a run of short commands takes its simulated time rather
// than the sleep granularity, and costs one sleep rather than one each. A
// command of at least kSleepChunk always takes its own time.
constexpr std::chrono::milliseconds kSleepChunk{2};

std::chrono::nanoseconds WallTime(std::uint64_t micros, double speedFactor) {
  using namespace std::chrono;
  const double factor = speedFactor > 0 ? speedFactor : 1.0;
  return duration_cast<nanoseconds>(duration<double, std::micro>(static_cast<double>(micros) / factor));
}

void SleepOwed(std::chrono::nanoseconds& owed, std::chrono::nanoseconds own) {
  using namespace std::chrono;
  owed += own;
  if (owed < kSleepChunk && own < kSleepChunk) return;
  const steady_clock::time_point start = steady_clock::now();
  std::this_thread::sleep_for(std::max(owed, own));
  owed = std::max<nanoseconds>(owed - (steady_clock::now() - start), -kSleepChunk);
}

}  // namespace

SimDisk::SimDisk(SimDiskModel model, SimTimingOptions timing) {
  if (std::string problem = model.Validate(); !problem.empty()) {
    throw std::invalid_argument("simulated disk model " + model.name + ": " + problem);
  }
  state_ = std::make_unique<DiskState>(std::move(model), std::move(timing));
  MarkFactoryBadBlocks(*state_);
}

SimDisk::~SimDisk() = default;

std::unique_ptr<SimDisk> SimDisk::Load(const std::filesystem::path& folder, std::string* error,
                                       SimTimingOptions timing) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& why) -> std::unique_ptr<SimDisk> {
    if (error) *error = why;
    return nullptr;
  };
  std::ifstream modelIn(folder / kModelFile);
  if (!modelIn) return fail("no " + std::string(kModelFile) + " in " + folder.string());
  std::stringstream text;
  text << modelIn.rdbuf();
  std::string why;
  std::optional<SimDiskModel> model = ParseSimDiskModel(text.str(), &why);
  if (!model) return fail(std::string(kModelFile) + ": " + why);
  auto disk = std::make_unique<SimDisk>(*model, std::move(timing));
  DiskState& s = *disk->state_;
  std::ifstream cells(folder / kCellsFile, std::ios::binary);
  std::array<char, sizeof kSavedMagic> magic{};
  if (!cells || !cells.read(magic.data(), magic.size())) return fail(std::string(kCellsFile) + " is missing or damaged");

  if (std::memcmp(magic.data(), kSavedMagic, sizeof kSavedMagic) != 0) {
    // Saved by an earlier version: the contents inline, the health beside.
    cells.seekg(0);
    if (!s.cells.LoadWithContents(cells)) return fail(std::string(kCellsFile) + " is missing or damaged");
    std::ifstream health(folder / kHealthFile);
    if (!health || !s.health.Load(health)) return fail(std::string(kHealthFile) + " is missing or damaged");
    return disk;
  }
  std::string relative;
  std::string absolute;
  flash::ContentPack::PackId id{};
  if (!GetText(cells, relative) || !GetText(cells, absolute) ||
      !cells.read(reinterpret_cast<char*>(id.data()), static_cast<std::streamsize>(id.size()))) {
    return fail(std::string(kCellsFile) + " is damaged");
  }
  // The store is looked for beside the disk first, so that a simulation
  // folder can be moved whole; a disk folder moved on its own still finds
  // the store it left behind.
  std::shared_ptr<flash::ContentPack> pack;
  for (const fs::path& place : {folder / relative, fs::path(absolute)}) {
    std::error_code ec;
    if (!fs::exists(place / flash::ContentPack::kContentsFile, ec)) continue;
    std::shared_ptr<flash::ContentPack> found = flash::ContentPack::Open(place, false, &why);
    if (!found) return fail(why);
    if (found->Id() == id) {
      pack = std::move(found);
      break;
    }
  }
  if (!pack) {
    return fail("the disk's contents are kept in " + absolute + ", which is missing or holds other contents");
  }
  if (!s.cells.LoadCells(cells, pack)) return fail(std::string(kCellsFile) + " is damaged or does not fit its contents");
  if (!s.health.Load(cells)) return fail(std::string(kCellsFile) + ": the block health is damaged");
  return disk;
}

bool SimDisk::Save(const std::filesystem::path& folder, std::string* error,
                   const std::filesystem::path& storeFolder) const {
  namespace fs = std::filesystem;
  std::lock_guard lock(mutex_);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path store = storeFolder.empty() ? folder : storeFolder;
  std::string why;
  const std::shared_ptr<flash::ContentPack> pack = flash::ContentPack::Open(store, true, &why);
  if (!pack) return fail(why);
  const DiskState& s = *state_;
  const fs::path modelTemp = folder / (std::string(kModelFile) + ".new");
  {
    std::ofstream out(modelTemp, std::ios::trunc);
    out << FormatSimDiskModel(s.model);
    if (!out.flush()) return fail("cannot write into " + folder.string());
  }
  fs::rename(modelTemp, folder / kModelFile, ec);
  if (ec) return fail("cannot write into " + folder.string() + ": " + ec.message());

  // The new cells file is written whole beside the old one and takes its
  // name only once the contents it names are in the store: a save cut short
  // anywhere leaves the previous state to load.
  const fs::path cellsTemp = folder / (std::string(kCellsFile) + ".new");
  {
    flash::ContentPack::Session session(*pack);
    if (!session.Ok(&why)) return fail(why);
    std::ofstream out(cellsTemp, std::ios::binary | std::ios::trunc);
    out.write(kSavedMagic, sizeof kSavedMagic);
    PutText(out, fs::proximate(pack->Folder(), fs::weakly_canonical(folder, ec)).string());
    PutText(out, pack->Folder().string());
    out.write(reinterpret_cast<const char*>(pack->Id().data()), static_cast<std::streamsize>(pack->Id().size()));
    // Committed even when the cells file failed: what was appended is
    // whole, only named by nothing yet.
    const bool cellsWritten = s.cells.SaveCells(out, session);
    if (!session.Commit(&why)) return fail(why);
    if (!cellsWritten) return fail("cannot write into " + folder.string());
    s.health.Save(out);
    if (!out.flush()) return fail("cannot write into " + folder.string());
  }
  if (!SyncFile(cellsTemp)) return fail("cannot write into " + folder.string());
  fs::rename(cellsTemp, folder / kCellsFile, ec);
  if (ec) return fail("cannot write into " + folder.string() + ": " + ec.message());
  fs::remove(folder / kHealthFile, ec);  // an earlier version's, now in the cells file
  return true;
}

void SimDisk::SetPersistFolder(std::optional<std::filesystem::path> folder, std::filesystem::path storeFolder) {
  std::lock_guard lock(mutex_);
  state_->persistFolder = std::move(folder);
  state_->persistStore = std::move(storeFolder);
}

void SimDisk::SetTiming(SimTimingOptions timing) {
  std::lock_guard lock(mutex_);
  state_->timing = std::move(timing);
}

void SimDisk::PowerOn() {
  std::lock_guard lock(mutex_);
  if (!state_->powered) state_->DoPowerOn();
}

void SimDisk::PowerOff() {
  std::optional<std::filesystem::path> folder;
  std::filesystem::path store;
  {
    std::lock_guard lock(mutex_);
    if (!state_->powered) return;
    state_->DoPowerOff();
    folder = state_->persistFolder;
    store = state_->persistStore;
  }
  if (folder) Save(*folder, nullptr, store);
}

bool SimDisk::IsPowered() const {
  std::lock_guard lock(mutex_);
  return state_->powered;
}

SimUsbIdentity SimDisk::Identity() const {
  std::lock_guard lock(mutex_);
  return state_->identity;
}

std::vector<SimUnitInfo> SimDisk::Units() const {
  std::lock_guard lock(mutex_);
  std::vector<SimUnitInfo> units;
  if (!state_->powered) return units;
  for (std::uint8_t u = 0; u < state_->unitCount; ++u) units.push_back(state_->UnitInfo(u));
  return units;
}

const SimDiskModel& SimDisk::Model() const { return state_->model; }

void SimDisk::SetMediaChangeListener(MediaChangeListener listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
}

ScsiReply SimDisk::Execute(const ScsiRequest& request) {
  ScsiReply reply;
  std::vector<std::uint8_t> changed;
  bool unplugged = false;
  {
    std::unique_lock lock(mutex_);
    DiskState& s = *state_;
    if (!s.powered) {
      reply.deviceGone = true;
      return reply;
    }
    const std::uint64_t number = ++s.stats.commands;
    if (s.unplugCountdown != 0 && --s.unplugCountdown == 0) {
      s.DoPowerOff();
      reply.deviceGone = true;
      unplugged = true;
    } else {
      const std::uint8_t opcode = request.cdb[0];
      const std::chrono::steady_clock::time_point commandStart = std::chrono::steady_clock::now();
      CommandContext ctx{request, {}, {}, {}};
      std::optional<PendingFault> fired;
      for (PendingFault& f : s.faults) {
        if (f.opcode == opcode && f.remaining != 0 && --f.remaining == 0 && !fired) fired = f;
      }
      std::erase_if(s.faults, [](const PendingFault& f) { return f.remaining == 0; });
      if (fired && fired->kind == PendingFault::Kind::Timeout) {
        reply.timedOut = true;
      } else if (fired) {
        reply.sense = fired->sense;
        ctx.refusal = "injected fault";
      } else {
        reply.sense = s.Dispatch(ctx);
      }
      if (opcode != 0xD6) s.lastIdRead.reset();
      if (!reply.sense.ok()) {
        ++s.stats.refusals;
        s.lastRefusal = SimRefusal{number, opcode, reply.sense, ctx.refusal};
      }
      changed = std::move(ctx.changed);

      // Timing.
      const bool realistic = s.timing.mode == SimTimingMode::Realistic;
      if (realistic) {
        // A real disk does its work within its busy time: what the model
        // spent working out the command counts as part of it (down to the
        // same floor as a sleep's overshoot).
        s.sleepOwed = std::max<std::chrono::nanoseconds>(
            s.sleepOwed - (std::chrono::steady_clock::now() - commandStart), -kSleepChunk);
      }
      // The disk's own USB rate; on a shared controller the transfer also
      // waits for its turn on the bus and takes at least its share of it.
      std::uint64_t transferUs = ctx.cost.bytes / std::max<std::uint32_t>(1, s.model.timing.transferMBps);
      std::uint64_t onBusUs = 0;              // of the busy time, the bus's wait and slot
      std::chrono::nanoseconds busWall{0};  // the wall time they add to what the disk owes
      if (s.timing.hostController && ctx.cost.bytes != 0) {
        // The bus is a wall-clock schedule: it only applies when the disks
        // really take their time; instant timing only counts the bytes. The
        // slot is taken from now, not from the end of what the disk still
        // owes (at most kSleepChunk): reserving ahead would leave the bus
        // idle in front of it while the others queue behind. The disk is
        // done with the transfer when both it and the bus are, and only a
        // slot that starts after the disk and its own last transfer are done
        // keeps it waiting: a run of short commands reserves its slots back
        // to back before it sleeps, and must not count its own earlier slots
        // (or a sleep's overshoot credited to it) as waits.
        if (realistic) {
          using namespace std::chrono;
          const steady_clock::time_point now = steady_clock::now();
          // When the disk has done what it owes; a sleep's overshoot credited
          // to it does not make the transfer start before now.
          const steady_clock::time_point diskFree = std::max(now, now + s.sleepOwed);
          const SimHostController::Slot slot =
              s.timing.hostController->Reserve(ctx.cost.bytes, s.timing.speedFactor, now);
          const steady_clock::time_point ready = std::max(diskFree, s.lastSlotEnd);
          s.lastSlotEnd = slot.endsAt;
          const double factor = s.timing.speedFactor > 0 ? s.timing.speedFactor : 1.0;
          const std::uint64_t waitedUs = slot.startsAt > ready
              ? static_cast<std::uint64_t>(duration<double, std::micro>(slot.startsAt - ready).count() * factor)
              : 0;
          s.stats.busWaitMicros += waitedUs;
          onBusUs = waitedUs + slot.busUs;
          busWall = std::max<nanoseconds>(slot.endsAt - diskFree, nanoseconds{0});
          transferUs = waitedUs + std::max(transferUs, slot.busUs);
        } else {
          s.timing.hostController->Count(ctx.cost.bytes);
        }
      }
      const std::uint64_t busy = BusyMicros(s.model.timing, ctx.cost, transferUs);
      s.stats.busyMicros += busy;
      s.stats.bytesTransferred += ctx.cost.bytes;
      if (!request.dataIn) s.stats.bytesWritten += ctx.cost.bytes;
      s.stats.pagesRead += ctx.cost.pagesRead;
      s.stats.pagesProgrammed += ctx.cost.pagesProgrammed;
      s.stats.blocksErased += ctx.cost.blocksErased;
      if (realistic) SleepOwed(s.sleepOwed, busWall + WallTime(busy - onBusUs, s.timing.speedFactor));
      if (reply.timedOut && realistic) {
        SleepOwed(s.sleepOwed, WallTime(std::uint64_t{request.timeoutSeconds} * 1000000, s.timing.speedFactor));
      }
    }
  }
  if (unplugged) {
    std::optional<std::filesystem::path> folder;
    std::filesystem::path store;
    {
      std::lock_guard lock(mutex_);
      folder = state_->persistFolder;
      store = state_->persistStore;
    }
    if (folder) Save(*folder, nullptr, store);
  }
  if (!changed.empty()) {
    MediaChangeListener listener;
    {
      std::lock_guard lock(listenerMutex_);
      listener = listener_;
    }
    if (listener) {
      for (const std::uint8_t unit : changed) listener(unit);
    }
  }
  return reply;
}

SimPowerOnReport SimDisk::PowerOnReport() const {
  std::lock_guard lock(mutex_);
  return state_->powerOn;
}

std::optional<SimRefusal> SimDisk::LastRefusal() const {
  std::lock_guard lock(mutex_);
  return state_->lastRefusal;
}

std::string SimDisk::MountProblem() const {
  std::lock_guard lock(mutex_);
  return state_->mountProblem;
}

SimDiskStats SimDisk::Stats() const {
  std::lock_guard lock(mutex_);
  SimDiskStats stats = state_->stats;
  stats.cellMemoryBytes = state_->cells.MemoryBytes();
  return stats;
}

std::vector<SimBlockRef> SimDisk::FactoryBadBlocks() const {
  std::lock_guard lock(mutex_);
  std::vector<SimBlockRef> blocks;
  const SimDiskModel& m = state_->model;
  for (std::uint8_t chip = 0; chip < m.chips; ++chip) {
    for (std::uint32_t block = 0; block < m.BlocksOfChip(chip); ++block) {
      if (state_->health.IsFactoryBad(chip, block)) blocks.push_back({chip, block});
    }
  }
  return blocks;
}

std::vector<SimBlockRef> SimDisk::GrownBadBlocks() const {
  std::lock_guard lock(mutex_);
  std::vector<SimBlockRef> blocks;
  const SimDiskModel& m = state_->model;
  for (std::uint8_t chip = 0; chip < m.chips; ++chip) {
    for (std::uint32_t block = 0; block < m.BlocksOfChip(chip); ++block) {
      if (state_->health.HasFailed(chip, block) && !state_->health.IsFactoryBad(chip, block)) {
        blocks.push_back({chip, block});
      }
    }
  }
  return blocks;
}

std::vector<std::uint16_t> SimDisk::FailedBlockList() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint16_t> list;
  const auto& ram = state_->ram;
  const std::size_t count = std::min<std::size_t>(ram[kFailedListCount], kFailedListCapacity);
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(static_cast<std::uint16_t>(ram[kFailedListEntries + 2 * i] << 8 |
                                              ram[kFailedListEntries + 2 * i + 1]));
  }
  return list;
}

void SimDisk::InjectUnplugAtCommand(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  state_->unplugCountdown = n;
}

void SimDisk::InjectSense(std::uint8_t opcode, ScsiSense sense, std::uint32_t n) {
  std::lock_guard lock(mutex_);
  state_->faults.push_back(PendingFault{PendingFault::Kind::Sense, opcode, n == 0 ? 1 : n, sense});
}

void SimDisk::InjectTimeout(std::uint8_t opcode, std::uint32_t n) {
  std::lock_guard lock(mutex_);
  state_->faults.push_back(PendingFault{PendingFault::Kind::Timeout, opcode, n == 0 ? 1 : n, {}});
}

void SimDisk::InjectMarkerCheckFailures(SimBlockRef block, std::uint32_t times) {
  std::lock_guard lock(mutex_);
  state_->health.InjectMarkerCheckFailures(block.chip, block.block, times);
}

void SimDisk::InjectMarkerCheckFailureChain(SimBlockRef first, std::uint32_t blocks) {
  std::lock_guard lock(mutex_);
  state_->health.InjectMarkerCheckFailureChain(first.chip, first.block, blocks);
}

void SimDisk::ClearFaults() {
  std::lock_guard lock(mutex_);
  state_->faults.clear();
  state_->unplugCountdown = 0;
}

}  // namespace viduza::platform::sim
