/*
 * Tests a port table's records, for each slot and across threads. They check that Reset clears
 * every field of a record and releases its device handle. They check that a new table starts at
 * zero with no controller revision, and that ResetUsedRecords clears only used ports while keeping
 * spare slots and every device block. They also check that slots do not overlap and that a port
 * outside the table stops the program. Fill and ExpectZero work as a pair: Fill makes every field
 * non-zero, so any field a reset skips shows up in ExpectZero.
 */
#include "ports/port_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace viduza::ports {
namespace {

// A handle that only has to exist; no command goes through it here.
class IdleHandle final : public platform::IDeviceHandle {
 public:
  // Always fails; the class exists only so hDevice has a concrete owner whose release a weak_ptr
  // can observe.
  bool PassThroughDirect(std::span<std::uint8_t, platform::kPassThroughRequestSize>, void*,
                         std::uint32_t&) override {
    return false;
  }
};

// Compares each element with a value-initialised T, so one helper serves char, byte and integer
// arrays alike.
template <typename T, std::size_t N>
bool AllZero(const std::array<T, N>& a) {
  return std::all_of(a.begin(), a.end(), [](T v) { return v == T{}; });
}

// Puts a non-zero value into every field of the record.
void Fill(TPortRecord& r, std::uint8_t seed) {
  // The record holds the only owner of this handle, so Reset dropping it makes the test's weak_ptr
  // expire.
  r.hDevice = std::make_shared<IdleHandle>();
  // Seed 1 gives 'E'; the first character is never zero, and the terminator after it is.
  r.driveName = {static_cast<char>('D' + seed % 20), 0};
  r.running = 1;
  r.elapsedSeconds = 100 + seed;
  r.badBlkNode = &r;
  r.listBadBlocksMode = 1;
  r.bootLoaderTestMode = 1;
  r.eccTestMode = 1;
  r.sysInfoSearchStart = 64;
  r.sysInfoSearchStep = 32;
  r.totalBlocks = 8192;
  r.badBlocks = 12;
  r.flashCount = 2;
  r.doubleChannel = 1;
  r.dieDoubled = 1;
  r.flashTypeIndex = 5;
  r.statusText.fill('s');
  r.serialText.fill('9');
  r.goodBlocks = 8180;
  r.zoneSectors = {1, 2, 3};
  r.privateZoneSectors = 2;
  r.zoneAltSectors = {4, 5};
  r.sectorsPerPage = 4;
  // Filling with the seed lets a surviving record be traced to its port, as productConfig[434] ==
  // port + 1 in the reset test.
  r.productConfig.fill(seed);
  r.sysInfoExtra.fill(0x33);
  r.configTable.fill(0xC7);
  r.capacitySectors = 123456;
  r.romCode.fill(0xA5);
  r.flashType.fill(0x5A);
  r.devicePath.fill('p');
  r.zoneFallback = 1;
  // Both halves of the first counter are non-zero, so a reset that clears only part of it still
  // fails AllZero.
  r.eccCounters = {0x0000000100000002ull, 3};
}

void ExpectZero(const TPortRecord& r) {
  EXPECT_EQ(r.hDevice, nullptr);
  EXPECT_TRUE(AllZero(r.driveName));
  EXPECT_EQ(r.running.load(), 0);
  EXPECT_EQ(r.elapsedSeconds.load(), 0);
  EXPECT_EQ(r.badBlkNode, nullptr);
  EXPECT_EQ(r.listBadBlocksMode, 0);
  EXPECT_EQ(r.bootLoaderTestMode, 0);
  EXPECT_EQ(r.eccTestMode, 0);
  EXPECT_EQ(r.sysInfoSearchStart, 0u);
  EXPECT_EQ(r.sysInfoSearchStep, 0u);
  EXPECT_EQ(r.totalBlocks, 0u);
  EXPECT_EQ(r.badBlocks, 0u);
  EXPECT_EQ(r.flashCount, 0);
  EXPECT_EQ(r.doubleChannel, 0);
  EXPECT_EQ(r.dieDoubled, 0);
  EXPECT_EQ(r.flashTypeIndex, 0);
  EXPECT_TRUE(AllZero(r.statusText));
  EXPECT_TRUE(AllZero(r.serialText));
  EXPECT_EQ(r.goodBlocks, 0u);
  EXPECT_TRUE(AllZero(r.zoneSectors));
  EXPECT_EQ(r.privateZoneSectors, 0u);
  EXPECT_TRUE(AllZero(r.zoneAltSectors));
  EXPECT_EQ(r.sectorsPerPage, 0);
  EXPECT_TRUE(AllZero(r.productConfig));
  EXPECT_TRUE(AllZero(r.sysInfoExtra));
  EXPECT_TRUE(AllZero(r.configTable));
  EXPECT_EQ(r.capacitySectors, 0u);
  EXPECT_TRUE(AllZero(r.romCode));
  EXPECT_TRUE(AllZero(r.flashType));
  EXPECT_TRUE(AllZero(r.devicePath));
  EXPECT_EQ(r.zoneFallback, 0);
  EXPECT_TRUE(AllZero(r.eccCounters));
}

TEST(TPortRecord, ResetClearsEveryFieldAndReleasesTheHandle) {
  auto record = std::make_unique<TPortRecord>();
  Fill(*record, 1);
  // The weak_ptr does not keep the handle alive, so expired() after Reset shows the record held
  // the last owner.
  std::weak_ptr<platform::IDeviceHandle> handle = record->hDevice;
  record->Reset();
  ExpectZero(*record);
  EXPECT_TRUE(handle.expired());
}

TEST(TPortTable, StartsZeroWithoutControllerRevision) {
  auto table = std::make_unique<TPortTable>();
  for (int port = 0; port < kPortSlotCount; ++port) {
    SCOPED_TRACE(port);
    ExpectZero(table->RecordByPort(port));
    EXPECT_TRUE(AllZero(table->DeviceByPort(port).DeviceInfoReply));
  }
  // A fresh table reports kNoControllerRevision until SetControllerRevision is called.
  EXPECT_EQ(table->ControllerRevision(), kNoControllerRevision);
}

TEST(TPortTable, ResetUsedRecordsLeavesSpareSlotsAndDeviceBlocksAlone) {
  auto table = std::make_unique<TPortTable>();
  for (int port = 0; port < kPortSlotCount; ++port) {
    // Seeds start at 1 so no slot is filled with seed 0, which would leave productConfig looking
    // cleared.
    Fill(table->RecordByPort(port), static_cast<std::uint8_t>(port + 1));
    table->DeviceByPort(port).DeviceInfoReply.fill(static_cast<std::uint8_t>(port + 1));
  }
  table->ResetUsedRecords();
  for (int port = 0; port < kPortSlotCount; ++port) {
    SCOPED_TRACE(port);
    const TPortRecord& r = table->RecordByPort(port);
    // Used ports are cleared; every other slot keeps Fill's values, e.g. port 20 keeps
    // elapsedSeconds 121 and productConfig[434] 21.
    if (TPortTable::IsUsedPort(port)) {
      ExpectZero(r);
    } else {
      EXPECT_NE(r.hDevice, nullptr);
      EXPECT_EQ(r.elapsedSeconds.load(), 100 + port + 1);
      EXPECT_EQ(r.productConfig[434], port + 1);
    }
    // Device blocks survive for every slot, used or not; byte 1023 shows the whole block was left
    // alone.
    EXPECT_EQ(table->DeviceByPort(port).DeviceInfoReply[1023], port + 1);
  }
}

TEST(TPortTable, SlotsAreSeparate) {
  auto table = std::make_unique<TPortTable>();
  // Writing the last byte of slot 17 and reading the nearest ends of slots 16 and 18 shows neither
  // neighbour shares its storage.
  table->RecordByPort(17).romCode.back() = 0xEE;
  table->DeviceByPort(17).DeviceInfoReply.back() = 0xEE;
  EXPECT_EQ(table->RecordByPort(18).romCode.front(), 0);
  EXPECT_EQ(table->DeviceByPort(18).DeviceInfoReply.front(), 0);
  EXPECT_EQ(table->RecordByPort(16).romCode.back(), 0);
  EXPECT_EQ(table->DeviceByPort(16).DeviceInfoReply.back(), 0);
}

TEST(TPortTableDeathTest, PortOutsideTheTableStopsTheProgram) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary
  // instead of a fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto table = std::make_unique<TPortTable>();
  // Slot 23 exists but port 18 is not a used port, so there are more slots than used ports.
  EXPECT_TRUE(TPortTable::IsPortSlot(23));
  EXPECT_FALSE(TPortTable::IsUsedPort(18));
  // kPortSlotCount is one past the last slot and -1 is below the first; both must abort with this
  // message.
  EXPECT_DEATH(table->RecordByPort(kPortSlotCount), "outside the port table");
  EXPECT_DEATH(table->DeviceByPort(-1), "outside the port table");
}

// The main thread fills the record, starts the worker, then only counts
// seconds and finally asks for a stop, while the worker polls `running` and
// reads the count; the worker's own results are read after it has ended.
TEST(TPortTable, RunningAndElapsedSecondsCrossThreads) {
  auto table = std::make_unique<TPortTable>();
  TPortRecord& record = table->RecordByPort(3);
  record.totalBlocks = 4096;
  record.running = 1;

  constexpr std::int32_t kTicks = 500;
  std::atomic<std::int32_t> lastSeen{-1};
  std::atomic<int> revisionSeen{-1};
  std::thread worker([&] {
    std::uint32_t polls = 0;
    // Each poll keeps the latest count and revision, so the last stored values are what the worker
    // saw just before the stop.
    while (record.running.load() != 0) {
      lastSeen.store(record.elapsedSeconds.load());
      revisionSeen.store(table->ControllerRevision());
      ++polls;
    }
    record.badBlocks = 7;
    // Plain fields written after the loop are read by the main thread only after join, which
    // orders them: 4096 - 7 = 4089.
    record.goodBlocks = record.totalBlocks - record.badBlocks;
    // The value 32 is stored only if the loop polled at least once.
    record.sysInfoSearchStep = polls > 0 ? 32 : 0;
  });

  for (std::int32_t i = 0; i < kTicks; ++i) {
    record.elapsedSeconds.fetch_add(1);
  }
  // Set after all 500 ticks, so a worker that sees revision 0x21 has also had the chance to see
  // the final count.
  table->SetControllerRevision(0x21);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the worker has seen both final values; the 20-second deadline turns a stuck worker
  // into failed expectations instead of a hang.
  while ((lastSeen.load() != kTicks || revisionSeen.load() != 0x21) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  record.running.store(0);
  // join must come before the checks, because goodBlocks and sysInfoSearchStep are written by the
  // worker without atomics.
  worker.join();

  EXPECT_EQ(lastSeen.load(), kTicks);
  EXPECT_EQ(revisionSeen.load(), 0x21);
  EXPECT_EQ(record.goodBlocks, 4089u);
  EXPECT_EQ(record.sysInfoSearchStep, 32u);
}

}  // namespace
}  // namespace viduza::ports
