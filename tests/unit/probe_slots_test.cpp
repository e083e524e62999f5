// The sweep's slot threads and its deliveries, driven in-process over loopback addresses that no
// one answers: probes go out, nothing comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "frame/options.h"
#include "frame/result_delivery.h"
#include "log/diagnostic_log.h"
#include "platform/fault_injection.h"
#include "platform/log_file.h"
#include "platform/system.h"
#include "search/range_sweep.h"
#include "search/search_failure.h"
#include "support/test_support.h"

namespace vorad {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

struct Sweep {
  explicit Sweep(uint32_t slots, uint32_t timeout_ms) : session(1, false, Callback) {
    platform::StartSocketLibrary();
    StoreOptions(slots, 1, timeout_ms, 0);
    for (uint32_t i = 0; i < slots; ++i) session.slots.push_back(std::make_unique<ProbeSlot>());
    platform::SysResult opened;
    session.probe_socket = platform::Socket::OpenUdp(&opened);
    current = this;
  }
  ~Sweep() {
    current = nullptr;
    session.probe_socket.Close();
    platform::CleanupSocketLibrary();
  }
  uint32_t Run(SearchAddress entry, SearchFlags flags = SearchFlags{0, 0}, bool last = false) {
    ResultDelivery delivery(session.callback, session.results);
    return RangeSweep(session, delivery, AD_SWEEP_PROBE, flags, entry, last);
  }
  // Whether every slot thread that was started has ended within the time (a slot never started
  // has no thread to wait for).
  bool StartedThreadsEnd(uint32_t timeout_ms) {
    bool all = true;
    for (auto& slot : session.slots) {
      if (!slot->thread.JoinFor(timeout_ms)) all = false;
    }
    return all;
  }
  uint64_t ProbesStarted() {
    std::lock_guard<platform::Mutex> lock(session.mutex);
    return session.probes_started;
  }
  static void VORAD_CALL Callback(const void*, int32_t size) {
    if (size != AD_PROGRESS_RECORD_SIZE && current) {
      current->probes_at_delivery.push_back(current->ProbesStarted());
    }
  }

  SearchSession session;
  std::vector<uint64_t> probes_at_delivery;
  static Sweep* current;
};
Sweep* Sweep::current = nullptr;

class ProbeSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseScratchMachine(); }
  void TearDown() override {
    platform::DisarmFaults();
    StopLog();
  }
};

TEST_F(ProbeSlotsTest, SlotThreadsAreStartedOnceAndReused) {
  Sweep sweep(4, 1);
  platform::ArmFault(platform::FaultKind::kThread, 0);  // counts thread starts, fails none
  sweep.Run({Ip(127, 201, 0, 0), Ip(255, 255, 255, 192), AD_TYPE_SUBNET});
  EXPECT_EQ(sweep.ProbesStarted(), 62u);
  EXPECT_LE(platform::FaultCalls(), 4u) << "one thread per slot, not one per probe";
  EXPECT_GE(platform::FaultCalls(), 1u);
}

TEST_F(ProbeSlotsTest, ATableLargerThanTheSweepStartsOnlyTheThreadsItUses) {
  Sweep sweep(1000, 1);
  platform::ArmFault(platform::FaultKind::kThread, 0);
  sweep.Run({Ip(127, 201, 1, 0), Ip(255, 255, 255, 248), AD_TYPE_SUBNET});
  EXPECT_LE(platform::FaultCalls(), 6u);
}

// In the search's last sweep every slot thread ends once no address is left for it, the idle ones
// too; in any other sweep they stay, for the next one.
TEST_F(ProbeSlotsTest, SlotThreadsEndWhenTheLastSweepHasNoAddressLeft) {
  const SearchAddress network = {Ip(127, 205, 0, 0), Ip(255, 255, 255, 248), AD_TYPE_SUBNET};
  const SearchAddress host = {Ip(127, 205, 1, 9), 0, AD_TYPE_HOST};
  const SearchAddress two = {Ip(127, 205, 2, 0), Ip(255, 255, 255, 252), AD_TYPE_SUBNET};
  const struct {
    const char* name;
    uint32_t slots;
    const SearchAddress* earlier;  // swept first, not as the last sweep
    SearchAddress last;
    bool is_last;
    bool threads_end;
  } cases[] = {
      {"one slot", 1, nullptr, network, true, true},
      {"four slots", 4, nullptr, network, true, true},
      {"a thread left idle by an earlier sweep", 4, &two, host, true, true},
      {"not the last sweep", 4, nullptr, network, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sweep sweep(c.slots, 1);
    if (c.earlier) sweep.Run(*c.earlier);
    sweep.Run(c.last, SearchFlags{0, 0}, c.is_last);
    EXPECT_EQ(sweep.StartedThreadsEnd(c.threads_end ? 5000 : 100), c.threads_end);
  }
}

// A sweep whose addresses are all passed over (a local network's filtered ones) ends, also when
// it is a slot thread left idle by an earlier sweep that passes over them.
TEST_F(ProbeSlotsTest, ASweepOfOnlyFilteredAddressesEnds) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Sweep sweep(4, 1);
    sweep.Run({Ip(127, 206, 2, 0), Ip(255, 255, 255, 252), AD_TYPE_SUBNET});
    // 127.206.0.1 to .6: their third byte is 0, so a local network's sweep probes none of them.
    auto run = std::async(std::launch::async, [&] {
      sweep.Run({Ip(127, 206, 0, 0), Ip(255, 255, 255, 248), AD_TYPE_SUBNET}, SearchFlags{0, 1});
    });
    if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      sweep.session.Cancel();  // lets the sweep end, so that the test can report
      run.wait();
      FAIL() << "the sweep waited for good after its addresses were passed over";
    }
    run.get();
  }
}

// A record queued while every slot holds a silent address reaches the host before the next
// probe starts, not one timeout later.
TEST_F(ProbeSlotsTest, RecordQueuedWhileEverySlotIsBusyIsDeliveredBeforeTheNextProbe) {
  Sweep sweep(2, 1500);
  std::thread reporter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sweep.session.Report(MakeDeviceRecord(0x0100007F, ""));
  });
  sweep.Run({Ip(127, 202, 0, 0), Ip(255, 255, 255, 252), AD_TYPE_SUBNET});
  reporter.join();
  ASSERT_EQ(sweep.probes_at_delivery.size(), 1u);
  EXPECT_EQ(sweep.probes_at_delivery[0], 2u) << "delivered while the first two probes ran";
}

TEST_F(ProbeSlotsTest, CancelEndsEveryProbeAtOnceWithoutARetry) {
  Sweep sweep(2, 0xFFFFFFFFu);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sweep.session.Cancel();
  });
  EXPECT_THROW(sweep.Run({Ip(127, 203, 0, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET}),
               SearchFailure);
  canceller.join();
  // Two probes ran, and no address was taken after the cancel.
  EXPECT_EQ(sweep.ProbesStarted(), 2u);
}

// A thread that cannot be started is tried again after a pause, with the log lines of a failed
// thread creation; the sweep then goes on.
TEST_F(ProbeSlotsTest, FailedThreadStartIsRetriedAndLogged) {
  ASSERT_TRUE(StartLog());
  Sweep sweep(1, 1);
  platform::ArmFault(platform::FaultKind::kThread, 1);
  sweep.Run({Ip(127, 204, 0, 9), 0, AD_TYPE_HOST});
  platform::DisarmFaults();
  StopLog();
  const std::string log = testing::ReadWholeFile(platform::LogFilePath());
  EXPECT_NE(log.find("Retrying thread creation.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Sending UDP to 127.204.0.9\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorad
