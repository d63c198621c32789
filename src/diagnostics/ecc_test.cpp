// The ECC test: after a production of the disk, a page of random data is
// written with ECC into a good block outside the system area, read back raw
// (data and spare), written back raw with bits of one data byte flipped but
// the original check bytes, and read through the ECC again: the test passes
// when the corrected data equal the random data. Within each byte of the
// first sector, 1 to 8 low bits are flipped in turn, and the sweep of all
// 4,096 patterns runs once for every byte count of the operator's range
// (the count only names the sweep in the lines).
//
// The test works only on blocks that the production's map holds good: the
// system area it has just written, blocks bad from the factory and blocks
// that failed stay untouched. The block it used is erased at the end, so
// that it holds no test data.

#include <array>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "diagnostics/diagnostic_jobs.h"
#include "diagnostics/review_choice.h"
#include "ports/record_text.h"
#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "settings/flash_type.h"

namespace viduza::diagnostics {
namespace {

using production::TextColour;
using production::WorkerOutcome;
using production::WorkerResult;

constexpr std::uint32_t kWriteTimeout = 10;
constexpr std::uint32_t kReadTimeout = 5;
constexpr std::uint8_t kDataArea = 0;
constexpr std::uint8_t kDataMode = 1;
constexpr std::uint8_t kChip = 0;
constexpr std::size_t kSector = device::kFlashSectorSize;
constexpr std::size_t kSpareBytesPerSector = device::kRawSectorSize - device::kFlashSectorSize;

std::string Num(std::uint64_t value) { return std::to_string(value); }

class EccRun {
 public:
  EccRun(production::PortContext& context, const production::BadBlockMap& map, std::uint32_t blocksPerChip)
      : context_(context),
        record_(context.record),
        map_(map),
        blocksPerChip_(blocksPerChip),
        spp_(context.record.sectorsPerPage),
        sectors_(context.record.doubleChannel != 0 ? 2U : 1U),
        rawPage_(std::size_t{spp_} * device::kRawSectorSize),
        rawWrite_(rawPage_.size()),
        written_(sectors_ * kSector),
        readBack_(sectors_ * kSector) {
    const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record_.flashType));
    pagesPerBlock_ = flash.PagePerBlock();
  }

  // The first block of chip 0 that the map holds good, if any.
  std::optional<std::uint32_t> FirstGoodBlock() const {
    for (std::uint32_t block = 0; block < blocksPerChip_; ++block) {
      if (!map_.Test(block)) return block;
    }
    return std::nullopt;
  }

  bool Usable() const { return spp_ > 0 && pagesPerBlock_ > 0; }

  void FillRandom() {
    std::mt19937 generator(static_cast<std::uint32_t>(std::time(nullptr)));
    for (std::uint8_t& byte : reference_) byte = static_cast<std::uint8_t>(generator() & 0xFFU);
    // Every sector of the ECC write carries the same data.
    for (std::size_t at = 0; at < written_.size(); at += kSector) {
      std::copy(reference_.begin(), reference_.end(), written_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  void SetTestBlock(std::uint32_t block) { testBlock_ = block; }
  std::uint32_t TestBlock() const { return testBlock_; }

  // One sweep for the byte count n: false when a test failed or the port
  // was stopped (the stop message is then on the bar).
  bool Sweep(int n) {
    working_ = reference_;
    for (std::size_t i = 0; i < kSector; ++i) {
      if (Stopped()) return false;
      const std::uint8_t kept = working_[i];
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (Stopped()) return false;
        working_[i] = static_cast<std::uint8_t>(working_[i] ^ (1U << bit));
        if (!Once(n)) return false;
      }
      working_[i] = kept;
    }
    return true;
  }

  // Leaves the test block erased.
  void EraseTestBlock() {
    if (!map_.Test(testBlock_)) device::EraseBlocks(context_.device, record_.hDevice, kChip, testBlock_, 1);
  }

 private:
  bool Stopped() {
    if (!production::StopRequested(context_)) return false;
    production::ShowCancel(context_);
    return true;
  }

  std::uint32_t Address(std::uint32_t block) const { return spp_ * block * pagesPerBlock_; }

  std::string Where(std::uint32_t block) const { return " Block " + Num(block) + "Page 0Sec 0"; }

  void Line(std::string_view text, bool red) {
    if (red) context_.view.SetTreeColour(TextColour::Red);
    context_.view.AddPortTreeLine(text);
  }

  // Step 1: from the test block on, the first good block that takes the
  // data with ECC and reads it back the same becomes the test block.
  // False when the port was stopped.
  bool FindWorkingBlock() {
    for (std::uint32_t block = testBlock_; block < blocksPerChip_; ++block) {
      if (Stopped()) return false;
      if (map_.Test(block)) continue;
      const std::uint32_t address = Address(block);
      if (device::EraseBlocks(context_.device, record_.hDevice, kChip, block, 1) != device::kCommandOk) {
        Line("擦除 Block " + Num(block) + " 时出错！", true);
        continue;
      }
      if (device::WriteFlashSectors(context_.device, record_.hDevice, kChip, address,
                                    static_cast<std::uint8_t>(sectors_), kDataArea, kDataMode, written_, kWriteTimeout,
                                    0, 0, 0) != device::kCommandOk) {
        Line("修改数据前带ECC物理写" + Where(block) + " 时出错！", false);
        continue;
      }
      if (device::ReadFlashSectors(context_.device, record_.hDevice, kChip, address,
                                   static_cast<std::uint8_t>(sectors_), readBack_,
                                   kReadTimeout) != device::kCommandOk) {
        Line("修改数据前带ECC物理读" + Where(block) + " 时出错！", false);
        continue;
      }
      if (!std::equal(reference_.begin(), reference_.end(), readBack_.begin())) {
        Line("修改数据前带ECC物理读写数据比较" + Where(block) + " 时出错！", false);
        continue;
      }
      testBlock_ = block;
      return true;
    }
    return true;
  }

  bool Once(int n) {
    if (!FindWorkingBlock()) return false;
    const std::uint32_t address = Address(testBlock_);
    // Step 2: the page raw, data sectors then their spare bytes.
    if (device::ReadRawSectors(context_.device, record_.hDevice, kChip, address, 1, static_cast<std::uint8_t>(spp_),
                               rawPage_, kWriteTimeout) != device::kCommandOk) {
      Line("无ECC物理读" + Where(testBlock_) + " 时出错！", false);
      return false;
    }
    // Step 3: the raw write takes the spare bytes through the slot of the
    // last data sector, so the two ranges are exchanged (nothing to
    // exchange on pages of one sector); then the flipped data.
    rawWrite_ = rawPage_;
    if (spp_ >= 2) {
      const std::size_t exchange = std::size_t{spp_} * kSpareBytesPerSector;
      const auto lastSector = rawWrite_.begin() + static_cast<std::ptrdiff_t>((spp_ - 1) * kSector);
      const auto spare = rawWrite_.begin() + static_cast<std::ptrdiff_t>(spp_ * kSector);
      std::swap_ranges(lastSector, lastSector + static_cast<std::ptrdiff_t>(exchange), spare);
    }
    std::copy(working_.begin(), working_.end(), rawWrite_.begin());
    // Steps 4 to 6.
    if (device::EraseBlocks(context_.device, record_.hDevice, kChip, testBlock_, 1) != device::kCommandOk) {
      Line("擦除 Block " + Num(testBlock_) + " 时出错！", true);
      return false;
    }
    if (device::WriteRawSectors(context_.device, record_.hDevice, kChip, address, 1, static_cast<std::uint8_t>(spp_),
                                rawWrite_, kWriteTimeout) != device::kCommandOk) {
      Line("无ECC物理写" + Where(testBlock_) + " 时出错！", false);
      return false;
    }
    if (device::ReadFlashSectors(context_.device, record_.hDevice, kChip, address, 1,
                                 std::span(readBack_).first(kSector), kReadTimeout) != device::kCommandOk) {
      Line("修改数据后带ECC物理读" + Where(testBlock_) + " 时出错！", false);
      return false;
    }
    // Step 7.
    const std::string tail = " Block " + Num(testBlock_) + " Page0 Sec0 " + Num(static_cast<std::uint64_t>(n));
    auto& counters = record_.eccCounters;
    if (!std::equal(reference_.begin(), reference_.end(), readBack_.begin())) {
      Line("测试次数：" + Num(counters[0]) + tail + "Byte 时出错！", true);
      return false;
    }
    if (counters[0] == UINT64_MAX) {
      counters[1] = counters[0];
      counters[0] = 0;
    } else {
      ++counters[0];
    }
    context_.view.SetTreeColour(TextColour::White);
    context_.view.SetPortNodeCaption(ports::RecordText(record_.driveName) + "->测试次数：" + Num(counters[1]) +
                                     Num(counters[0]) + tail + " Byte 测试通过");
    return true;
  }

  production::PortContext& context_;
  ports::TPortRecord& record_;
  const production::BadBlockMap& map_;
  const std::uint32_t blocksPerChip_;
  const std::uint32_t spp_;
  const std::uint32_t sectors_;
  std::uint32_t pagesPerBlock_ = 0;
  std::uint32_t testBlock_ = 0;
  std::array<std::uint8_t, kSector> reference_{};
  std::array<std::uint8_t, kSector> working_{};
  std::vector<std::uint8_t> rawPage_;
  std::vector<std::uint8_t> rawWrite_;
  std::vector<std::uint8_t> written_;
  std::vector<std::uint8_t> readBack_;
};

}  // namespace

WorkerResult EccTest(production::WorkerPort& worker) {
  if (!production::OpenPortDevice(worker)) return {WorkerOutcome::DiskGone, 0};
  production::PortContext& context = worker.context;
  ports::TPortRecord& record = context.record;
  // The byte range as it stands when the job starts.
  const production::RunOptionValues options = context.options.Get();
  const EccByteRange range = EccByteRangeOf(options.minByte, options.maxByte);
  const auto end = [&](WorkerResult result) {
    record.running.store(0);
    record.hDevice.reset();
    return result;
  };
  if (range.minByte > range.maxByte) {
    context.view.AddPortTreeLine("ECC test not run: the first byte count " +
                                 Num(static_cast<std::uint64_t>(range.minByte)) + " is above the last " +
                                 Num(static_cast<std::uint64_t>(range.maxByte)));
    return end({WorkerOutcome::DiagnosticFailed, 0});
  }

  record.running.store(1);
  record.sysInfoSearchStart = 0;
  record.configTable.fill(0);
  std::optional<production::BadBlockMap> map;
  production::RunEnvironment environment = production::WorkerRunEnvironment(worker);
  environment.keptMap = &map;
  const std::uint32_t produced = production::RunProduction(context, environment);
  // A stop during the production ends the job.
  if (production::StopRequested(context)) {
    if (produced != production::kMsgCancel) production::ShowCancel(context);
    return end({WorkerOutcome::Ran, production::kMsgCancel});
  }
  if (produced != 0 || !map) {
    context.view.AddPortTreeLine("ECC test not run: the production failed");
    return end({WorkerOutcome::DiagnosticFailed, produced});
  }

  const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
  EccRun run(context, *map, flash.BlockPerChip());
  const std::optional<std::uint32_t> first = run.FirstGoodBlock();
  if (!run.Usable() || !first) {
    context.view.AddPortTreeLine("ECC test not run: chip 0 has no good block outside the system area");
    return end({WorkerOutcome::DiagnosticFailed, 0});
  }
  run.SetTestBlock(*first);
  context.view.AddPortTreeLine("ECC test on good blocks outside the system area, from Block " + Num(*first) +
                               " of chip 0; bytes " + Num(static_cast<std::uint64_t>(range.minByte)) + " to " +
                               Num(static_cast<std::uint64_t>(range.maxByte)));
  run.FillRandom();
  WorkerResult result{WorkerOutcome::Ran, 0};
  for (int n = range.minByte; n <= range.maxByte; ++n) {
    if (production::StopRequested(context)) {
      production::ShowCancel(context);
      result = {WorkerOutcome::Ran, production::kMsgCancel};
      break;
    }
    if (!run.Sweep(n)) {
      result = production::StopRequested(context) ? WorkerResult{WorkerOutcome::Ran, production::kMsgCancel}
                                                  : WorkerResult{WorkerOutcome::DiagnosticFailed, 0};
      break;
    }
  }
  run.EraseTestBlock();
  return end(result);
}

}  // namespace viduza::diagnostics
