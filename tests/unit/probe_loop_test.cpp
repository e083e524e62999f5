// The probe loop driven in-process over loopback addresses that no one answers: probes go out,
// nothing comes back unless the test marks an address answered itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "frame/options.h"
#include "frame/result_delivery.h"
#include "log/diagnostic_log.h"
#include "platform/fault_injection.h"
#include "platform/log_file.h"
#include "platform/system.h"
#include "search/probe_loop.h"
#include "search/search_driver.h"
#include "search/search_failure.h"
#include "session/answer_filter.h"
#include "support/test_support.h"
#include "targets/search_address_list.h"

namespace vorad {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

std::string DottedText(uint32_t address) {
  return std::string(Dotted(address));
}

// One probe pass over the targets, as the driver runs it, with the targets also in the target
// list (so that the host may delete them) and the probe total counted.
struct Sweep {
  Sweep(uint32_t window, uint32_t retries, uint32_t timeout_ms) : session(1, false, Callback) {
    platform::StartSocketLibrary();
    StoreOptions(window, retries, timeout_ms, 0);
    run.effort = StartingEffort();
    run.window.Reset(window);
    // What the window holds after each turn, for other threads to see.
    run.on_turn = [this](const ProbeWindow& w) {
      in_flight = w.InFlight();
      most_in_flight = std::max<std::size_t>(most_in_flight, w.InFlight());
      uint32_t first = 0;
      for (uint32_t i = 0; !w.Empty() && !first; ++i) {
        if (w.At(i).state != ProbeWindow::State::kFree) first = w.At(i).address;
      }
      first_open = first;
    };
    platform::SysResult opened;
    session.probe_socket = platform::Socket::OpenUdp(&opened);
    current = this;
  }
  ~Sweep() {
    current = nullptr;
    ClearSearchAddresses();
    session.probe_socket.Close();
    platform::CleanupSocketLibrary();
  }
  void Run(const std::vector<SearchAddress>& entries, SearchFlags flags = SearchFlags{0, 0}) {
    ClearSearchAddresses();
    std::vector<SweepTarget> targets;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) AddOneSearchAddress(*it);
    for (const SearchAddress& e : entries) {
      targets.push_back({e, e});
      run.probe_total += e.Type == AD_TYPE_HOST ? 1 : AddressCount(e.Mask);
    }
    SweepCursor cursor(SweepMode::AD_SWEEP_PROBE, std::move(targets), flags.LocalNetwork != 0);
    ResultDelivery delivery(session.callback, session.results, &session.delivery_gate);
    ListedTargets listed;
    RunSweep(session, run, delivery, cursor,
             [&listed](const SweepTarget& target) { return listed.Holds(target.listed); });
  }
  // Runs the sweep; the most probes that it had in flight at once.
  std::size_t RunCountingInFlight(const std::vector<SearchAddress>& entries) {
    most_in_flight = 0;
    Run(entries);
    return most_in_flight;
  }
  std::size_t InFlight() const { return in_flight; }
  // The address of the first open probe of the window, or 0.
  uint32_t ProbedAddress() const { return first_open; }
  static void VORAD_CALL Callback(const void* record, int32_t size) {
    if (!current) return;
    if (size == AD_PROGRESS_RECORD_SIZE) {
      const int32_t percentage = static_cast<const ProgressRecord*>(record)->Percentage;
      current->progress.push_back({percentage, current->run.probes_started});
      if (current->on_progress) current->on_progress(percentage);
    } else {
      current->probes_at_delivery.push_back(current->run.probes_started);
      if (current->on_record) current->on_record();
    }
  }

  SearchSession session;
  SearchRun run;
  std::atomic<std::size_t> in_flight{0}, most_in_flight{0};
  std::atomic<uint32_t> first_open{0};
  std::vector<std::pair<int32_t, uint64_t>> progress;  // percentage, probes started then
  std::vector<uint64_t> probes_at_delivery;
  std::function<void(int32_t)> on_progress;
  std::function<void()> on_record;
  static Sweep* current;
};
Sweep* Sweep::current = nullptr;

// The "Sending UDP to" lines of the log, in order.
std::vector<std::string> SentTo() {
  const std::string log = testing::ReadWholeFile(platform::LogFilePath());
  std::vector<std::string> sent;
  const std::string marker = "Sending UDP to ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at)) {
    at += marker.size();
    sent.push_back(log.substr(at, log.find("\r\n", at) - at));
  }
  return sent;
}

class ProbeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseScratchMachine(); }
  void TearDown() override {
    platform::DisarmFaults();
    StopLog();
  }
};

// The window holds at most MaxThreads probes, and fills up to it: a probe's end lets the next
// address in, whatever target it belongs to.
TEST_F(ProbeLoopTest, NeverMoreProbesInFlightThanTheWindowHolds) {
  for (uint32_t window : {1u, 5u, 40u}) {
    SCOPED_TRACE(window);
    Sweep sweep(window, 1, 30);
    const std::size_t most =
        sweep.RunCountingInFlight({{Ip(127, 211, 0, 0), Ip(255, 255, 255, 224), AD_TYPE_SUBNET},
                                   {Ip(127, 211, 1, 7), 0, AD_TYPE_HOST},
                                   {Ip(127, 211, 2, 0), Ip(255, 255, 255, 240), AD_TYPE_SUBNET}});
    EXPECT_LE(most, window);
    EXPECT_EQ(most, std::min<std::size_t>(window, 30 + 1 + 14)) << "the window filled up";
    EXPECT_EQ(sweep.InFlight(), 0u);
  }
}

// Where a few sending loops share the window (as on Windows), each on a socket of its own,
// every try still goes out exactly once, the window still bounds what is in flight, and a
// loop's three helpers are all the threads the sweep starts.
TEST_F(ProbeLoopTest, SendingLoopsShareTheWindow) {
  ASSERT_TRUE(StartLog());
  Sweep sweep(16, 2, 30);
  for (int i = 0; i < 3; ++i) {
    platform::SysResult opened;
    sweep.session.loop_sockets.push_back(platform::Socket::OpenUdp(&opened));
    ASSERT_TRUE(sweep.session.loop_sockets.back().Valid());
  }
  platform::ArmFault(platform::FaultKind::kThread, 0);
  const std::size_t most =
      sweep.RunCountingInFlight({{Ip(127, 220, 0, 0), Ip(255, 255, 255, 128), AD_TYPE_SUBNET}});
  const uint64_t threads = platform::FaultCalls();
  StopLog();
  EXPECT_EQ(threads, 3u);
  EXPECT_LE(most, 16u);
  std::vector<std::string> sent = SentTo(), expected;
  for (uint32_t host = 1; host <= 126; ++host) {
    expected.push_back(DottedText(Ip(127, 220, 0, host)));
    expected.push_back(DottedText(Ip(127, 220, 0, host)));
  }
  std::sort(sent.begin(), sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
}

// Addresses go out in target order, each target's in order; with a window as large as the host
// list, every host's first try is sent before any second try, and with a window of one each
// probe ends before the next begins.
TEST_F(ProbeLoopTest, TargetsShareOneWindowInOrder) {
  const std::vector<SearchAddress> hosts = {{Ip(127, 212, 0, 9), 0, AD_TYPE_HOST},
                                            {Ip(127, 212, 4, 1), 0, AD_TYPE_HOST},
                                            {Ip(127, 212, 0, 3), 0, AD_TYPE_HOST},
                                            {Ip(127, 212, 9, 9), 0, AD_TYPE_HOST}};
  std::vector<std::string> order;
  for (const SearchAddress& h : hosts) order.push_back(DottedText(h.Address));
  const struct {
    uint32_t window;
    std::vector<std::string> sent;
  } cases[] = {
      {4, {order[0], order[1], order[2], order[3], order[0], order[1], order[2], order[3]}},
      {1, {order[0], order[0], order[1], order[1], order[2], order[2], order[3], order[3]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_TRUE(StartLog());
    Sweep sweep(c.window, 2, 40);
    sweep.Run(hosts);
    StopLog();
    EXPECT_EQ(SentTo(), c.sent);
  }
}

// Every percentage reaches the host before the address that starts it is taken: the number of
// addresses visited when it arrives is the one that it stands for. Each target's first address
// brings one, and equal ones come once within a target.
TEST_F(ProbeLoopTest, EachPercentageArrivesBeforeItsProbe) {
  Sweep sweep(8, 1, 1);
  sweep.Run({{Ip(127, 213, 0, 0), Ip(255, 255, 255, 192), AD_TYPE_SUBNET},
             {Ip(127, 213, 1, 5), 0, AD_TYPE_HOST},
             {Ip(127, 213, 2, 0), Ip(255, 255, 255, 248), AD_TYPE_SUBNET}});
  const uint64_t total = sweep.run.probe_total;
  ASSERT_EQ(total, 64u + 1 + 8);
  ASSERT_FALSE(sweep.progress.empty());
  int32_t last = -1;
  for (const auto& [percentage, started] : sweep.progress) {
    EXPECT_EQ(percentage, static_cast<int32_t>(started * 100 / total)) << started;
    EXPECT_GE(percentage, last);
    last = percentage;
  }
  // Starts of the three targets: addresses 0, 62 and 63 (a /26 visits 62).
  auto started_at = [&](uint64_t n) {
    return std::count_if(sweep.progress.begin(), sweep.progress.end(),
                         [&](const auto& p) { return p.second == n; });
  };
  EXPECT_EQ(started_at(0), 1);
  EXPECT_EQ(started_at(62), 1);
  EXPECT_EQ(started_at(63), 1);
  EXPECT_EQ(sweep.run.probes_started, 62u + 1 + 6);
}

// An answer ends its probe at once: a try of an hour ends as soon as the address is marked, and
// its entry takes the next address.
TEST_F(ProbeLoopTest, AnAnswerEndsItsProbeAndFreesItsEntry) {
  ASSERT_TRUE(StartLog());
  Sweep sweep(1, 1, 3600 * 1000);
  const uint32_t first = Ip(127, 214, 0, 1), second = Ip(127, 214, 0, 2);
  // Marks each address answered once its probe is the one in flight.
  std::thread answerer([&] {
    for (uint32_t address : {first, second}) {
      for (int i = 0; i < 2000 && sweep.ProbedAddress() != address; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sweep.session.TakeAnswerFrom(address, 2);
    }
  });
  auto run = std::async(std::launch::async, [&] {
    sweep.Run({{first, 0, AD_TYPE_HOST}, {second, 0, AD_TYPE_HOST}});
  });
  const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) sweep.session.Cancel();
  answerer.join();
  ASSERT_TRUE(ended) << "an answered probe still waited for its timeout";
  run.get();
  StopLog();
  EXPECT_EQ(SentTo(), (std::vector<std::string>{DottedText(first), DottedText(second)}));
}

// Retries and TimeoutMs are read as each try starts: a change from the callback applies to the
// tries that follow, those of a probe already open included. Before the first probe a try of an
// hour becomes one of a second (20 ms asked for, held at the presets' shortest); while the first
// probe waits for its first try to end (a device's record reaching the host then), its three
// tries become one.
TEST_F(ProbeLoopTest, OptionsChangedDuringTheSweepApplyToTheTriesThatFollow) {
  for (bool while_open : {false, true}) {
    SCOPED_TRACE(while_open);
    ASSERT_TRUE(StartLog());
    Sweep sweep(1, 3, while_open ? 400 : 3600 * 1000);
    sweep.on_progress = [&](int32_t percentage) {
      if (!while_open && percentage == 0) StoreOptions(1, 1, 20, 0);
    };
    sweep.on_record = [] { StoreOptions(1, 1, 20, 0); };
    std::thread reporter([&] {
      if (!while_open) return;
      for (int i = 0; i < 2000 && sweep.ProbedAddress() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sweep.session.Report(MakeDeviceRecord(0x0100007F, ""));
    });
    auto run = std::async(std::launch::async, [&] {
      sweep.Run({{Ip(127, 215, 0, 1), 0, AD_TYPE_HOST}, {Ip(127, 215, 0, 2), 0, AD_TYPE_HOST}});
    });
    const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) sweep.session.Cancel();
    reporter.join();
    ASSERT_TRUE(ended) << "a try kept the timeout it was set up with";
    run.get();
    StopLog();
    EXPECT_EQ(SentTo(), (std::vector<std::string>{"127.215.0.1", "127.215.0.2"}));
  }
}

void DeleteOne(const SearchAddress& entry) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  const uint32_t count = 1;
  std::memcpy(buffer, &count, 4);
  std::memcpy(buffer + 4, &entry, sizeof(entry));
  DeleteSearchAddresses(reinterpret_cast<const SearchAddressBuffer*>(buffer));
}

// A target that the host deletes from its callback before its first address is taken is not
// swept, also when the callback adds another target in its place, and when a device's record
// deletes it while the window is full; the one under way is finished.
TEST_F(ProbeLoopTest, ATargetDeletedBeforeItsFirstProbeIsNotSwept) {
  const SearchAddress first = {Ip(127, 216, 0, 1), 0, AD_TYPE_HOST};
  const SearchAddress second = {Ip(127, 216, 0, 2), 0, AD_TYPE_HOST};
  const SearchAddress gone = {Ip(127, 216, 0, 3), 0, AD_TYPE_HOST};
  enum class When { kAtProgress, kAtProgressWithAnAdd, kAtARecordWhileTheWindowIsFull };
  for (When when :
       {When::kAtProgress, When::kAtProgressWithAnAdd, When::kAtARecordWhileTheWindowIsFull}) {
    SCOPED_TRACE(static_cast<int>(when));
    ASSERT_TRUE(StartLog());
    const bool at_record = when == When::kAtARecordWhileTheWindowIsFull;
    Sweep sweep(1, 1, at_record ? 600 : 1);
    sweep.on_progress = [&](int32_t percentage) {
      if (at_record || percentage != 33) return;
      DeleteOne(gone);
      if (when == When::kAtProgressWithAnAdd)
        AddOneSearchAddress({Ip(127, 216, 0, 9), 0, AD_TYPE_HOST});
    };
    sweep.on_record = [&] { DeleteOne(gone); };
    std::thread reporter;
    if (at_record) {
      reporter = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sweep.session.Report(MakeDeviceRecord(0x0100007F, ""));
      });
      sweep.Run({first, gone});
      reporter.join();
      StopLog();
      EXPECT_EQ(SentTo(), (std::vector<std::string>{"127.216.0.1"}));
      continue;
    }
    sweep.Run({first, second, gone});
    StopLog();
    EXPECT_EQ(SentTo(), (std::vector<std::string>{"127.216.0.1", "127.216.0.2"}));
  }
}

// Answers count only from the addresses that the sweep probed: a network's interior without its
// network and broadcast addresses, hosts, overlapping targets once, and nothing of a target that
// was deleted before its turn, of a /31 or /32 network, or of an address beside a target.
TEST_F(ProbeLoopTest, OnlyProbedAddressesMayAnswer) {
  const SearchAddress net24 = {Ip(127, 217, 0, 0), 0xFFFFFF00u, AD_TYPE_SUBNET};
  const SearchAddress inside = {Ip(127, 217, 0, 77), 0, AD_TYPE_HOST};  // within the /24 too
  const SearchAddress net31 = {Ip(127, 217, 1, 0), 0xFFFFFFFEu, AD_TYPE_SUBNET};
  const SearchAddress net32 = {Ip(127, 217, 1, 8), 0xFFFFFFFFu, AD_TYPE_SUBNET};
  const SearchAddress host = {Ip(127, 217, 1, 1), 0, AD_TYPE_HOST};  // an end of the /31
  const SearchAddress net30 = {Ip(127, 217, 2, 4), 0xFFFFFFFCu, AD_TYPE_SUBNET};
  const SearchAddress gone = {Ip(127, 217, 3, 0), 0xFFFFFFFCu, AD_TYPE_SUBNET};
  Sweep sweep(64, 1, 1);
  sweep.on_progress = [&](int32_t) { DeleteOne(gone); };
  sweep.Run({net24, inside, net31, net32, host, net30, gone});
  const struct {
    uint32_t address;
    bool probed;
  } cases[] = {
      {Ip(127, 217, 0, 0), false},  {Ip(127, 217, 0, 1), true},    {Ip(127, 217, 0, 77), true},
      {Ip(127, 217, 0, 254), true}, {Ip(127, 217, 0, 255), false}, {Ip(127, 216, 255, 255), false},
      {Ip(127, 217, 1, 0), false},  {Ip(127, 217, 1, 1), true},    {Ip(127, 217, 1, 2), false},
      {Ip(127, 217, 1, 8), false},  {Ip(127, 217, 2, 4), false},   {Ip(127, 217, 2, 5), true},
      {Ip(127, 217, 2, 6), true},   {Ip(127, 217, 2, 7), false},   {Ip(127, 217, 3, 1), false},
      {Ip(127, 217, 3, 2), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sweep.session.WasProbed(c.address), c.probed) << DottedText(c.address);
  }
}

// The runs of probed addresses, and the records that each may bring: two for each try of each
// time it was probed, however the probes came (in order, out of order, joining two runs).
TEST(AnswerFilterTest, HoldsTheProbedAddressesAndBoundsTheirRecords) {
  AnswerFilter filter;
  for (uint32_t a : {10u, 12u, 11u, 20u, 9u, 21u, 0xFFFFFFFFu, 0u, 12u}) filter.Probed(a);
  for (uint32_t a : {0u, 9u, 10u, 11u, 12u, 20u, 21u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(filter.WasProbed(a)) << a;
  }
  for (uint32_t a : {1u, 8u, 13u, 19u, 22u, 0xFFFFFFFEu}) EXPECT_FALSE(filter.WasProbed(a)) << a;

  EXPECT_EQ(filter.Take(13, 2), AnswerFilter::Verdict::kForeign);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(filter.Take(20, 2), AnswerFilter::Verdict::kAccepted);
  // Address 12 was probed twice: twice the records.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(filter.Take(12, 2), AnswerFilter::Verdict::kAccepted);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(filter.Take(20, 2), AnswerFilter::Verdict::kRepeated);
    EXPECT_EQ(filter.Take(12, 2), AnswerFilter::Verdict::kRepeated);
  }
  EXPECT_EQ(filter.RepeatedAnswers(), 6u);
  EXPECT_EQ(filter.RepeatedSources(), 2u);
  // More tries allowed (the host raised them during the search): more records.
  EXPECT_EQ(filter.Take(20, 4), AnswerFilter::Verdict::kAccepted);
}

// A sweep whose addresses are all passed over (a local network's filtered ones) ends.
TEST_F(ProbeLoopTest, ASweepOfOnlyFilteredAddressesEnds) {
  Sweep sweep(4, 1, 1);
  // 127.206.0.1 to .6: their third byte is 0, so a local network's sweep probes none of them.
  auto run = std::async(std::launch::async, [&] {
    sweep.Run({{Ip(127, 206, 0, 0), Ip(255, 255, 255, 248), AD_TYPE_SUBNET}}, SearchFlags{0, 1});
  });
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    sweep.session.Cancel();
    run.wait();
    FAIL() << "the sweep waited for good after its addresses were passed over";
  }
  run.get();
  EXPECT_EQ(sweep.run.probes_started, 6u);
}

// A record queued while every probe of the window waits reaches the host at once, not one
// timeout later.
TEST_F(ProbeLoopTest, RecordQueuedWhileTheWindowIsFullIsDeliveredBeforeTheNextProbe) {
  Sweep sweep(2, 1, 1500);
  std::thread reporter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sweep.session.Report(MakeDeviceRecord(0x0100007F, ""));
  });
  sweep.Run({{Ip(127, 202, 0, 0), Ip(255, 255, 255, 252), AD_TYPE_SUBNET}});
  reporter.join();
  ASSERT_EQ(sweep.probes_at_delivery.size(), 1u);
  EXPECT_EQ(sweep.probes_at_delivery[0], 2u) << "delivered while the first two probes ran";
}

// A cancel ends a full window at once, without a retry; Shutdown's stop does the same and makes
// the sweep fail.
TEST_F(ProbeLoopTest, CancelAndStopEndAFullWindowAtOnce) {
  for (bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown);
    Sweep sweep(64, 2, 0xFFFFFFFFu);
    std::thread canceller([&] {
      for (int i = 0; i < 2000 && sweep.InFlight() < 64; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      shutdown ? sweep.session.Stop() : sweep.session.Cancel();
    });
    uint32_t code = 0;
    try {
      sweep.Run({{Ip(127, 203, 0, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET}});
    } catch (const SearchFailure& failure) {
      code = failure.code;
    }
    canceller.join();
    EXPECT_EQ(code, shutdown ? uint32_t{AD_GENERAL_FAILURE} : uint32_t{AD_CANCELLED});
    EXPECT_EQ(sweep.run.probes_started, 64u) << "no address was taken after the cancel";
  }
}

// However large the window, a sweep starts no thread: the loop drives every probe itself.
TEST_F(ProbeLoopTest, AHugeWindowStartsNoThread) {
  Sweep sweep(100000, 1, 1);
  platform::ArmFault(platform::FaultKind::kThread, 0);  // counts thread starts, fails none
  sweep.Run({{Ip(127, 217, 0, 0), Ip(255, 255, 240, 0), AD_TYPE_SUBNET}});
  EXPECT_EQ(platform::FaultCalls(), 0u);
  EXPECT_EQ(sweep.run.probes_started, 4094u);
}

// An empty window can hold no probe: the first address that passes the filter fails the sweep.
TEST_F(ProbeLoopTest, AWindowOfNoProbesFailsTheSweep) {
  Sweep sweep(0, 1, 1);
  uint32_t code = 0;
  try {
    sweep.Run({{Ip(127, 218, 0, 5), 0, AD_TYPE_HOST}});
  } catch (const SearchFailure& failure) {
    code = failure.code;
  }
  EXPECT_EQ(code, uint32_t{AD_GENERAL_FAILURE});
}

// Datagrams that the system dropped while probes were in flight: each probe whose try had gone out
// by then is sent again, its try uncounted, and the search goes on; a probe that ended
// unanswered after the last datagram read before the drop, or one resent as often as allowed,
// may have lost its answer for good. The message thread's reports reach the window through the
// inbox, several of them merged into one.
TEST(DroppedDatagramsTest, ResendTheProbesInFlightOrMarkALossThatCannotBeRuledOut) {
  using Clock = ProbeWindow::Clock;
  enum class Then { kResent, kEndedUnansweredSince, kResentTooOften };
  for (Then then : {Then::kResent, Then::kEndedUnansweredSince, Then::kResentTooOften}) {
    SCOPED_TRACE(static_cast<int>(then));
    SearchSession s(1, false, nullptr);
    s.OpenInbox(16);
    ProbeWindow window;
    window.Reset(4);
    const Clock::time_point before = Clock::now();
    uint32_t index;
    // Two probes whose tries have gone out, one waiting for its first.
    for (uint32_t a : {Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3)}) window.Open(a);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(window.TakeToSend(&index));
      window.Sent(index, Clock::now(), Clock::now() + std::chrono::seconds(10));
    }
    if (then == Then::kEndedUnansweredSince) window.Close(1);
    if (then == Then::kResentTooOften) {
      // Probe 0 has been sent again as often as it may be.
      for (uint32_t n = 0; n < SearchSession::kResendsAfterDrops; ++n) {
        ASSERT_TRUE(window.ResendDropped(Ip(10, 0, 0, 1), SearchSession::kResendsAfterDrops));
        while (window.At(0).state != ProbeWindow::State::kInFlight) {
          ASSERT_TRUE(window.TakeToSend(&index));
          if (index == 0) {
            window.Sent(0, Clock::now(), Clock::now() + std::chrono::seconds(10));
          } else {
            window.SendAgain(index);
          }
        }
      }
    }
    const Clock::time_point report = Clock::now();
    s.DatagramsDropped(2, before + std::chrono::microseconds(1), report);
    s.DatagramsDropped(1, before, report - std::chrono::microseconds(1));
    SearchSession::Inbox inbox;
    s.TakeInbox(&inbox);
    EXPECT_EQ(s.datagrams_dropped, 3u);
    ASSERT_TRUE(inbox.drops);
    EXPECT_EQ(inbox.drops_since, before);
    EXPECT_EQ(inbox.drops_arrived, report);
    EXPECT_EQ(ResendForDrops(window, inbox.drops_since, inbox.drops_arrived),
              then == Then::kResent);
    // A resent probe's answer still ends it, before its try goes out again; the probe that never
    // sent has none.
    EXPECT_TRUE(
        window.AnsweredBy(then == Then::kResentTooOften ? Ip(10, 0, 0, 2) : Ip(10, 0, 0, 1)));
    EXPECT_FALSE(window.AnsweredBy(Ip(10, 0, 0, 3)));
    // The probes resent, their tries uncounted, wait to go out after the one never sent.
    std::vector<uint32_t> waiting;
    while (window.TakeToSend(&index)) {
      waiting.push_back(window.At(index).address);
      EXPECT_EQ(window.At(index).tries, 0u);
    }
    const std::vector<uint32_t> expected =
        then == Then::kResent
            ? std::vector<uint32_t>{Ip(10, 0, 0, 3), Ip(10, 0, 0, 1), Ip(10, 0, 0, 2)}
        : then == Then::kEndedUnansweredSince
            ? std::vector<uint32_t>{Ip(10, 0, 0, 3), Ip(10, 0, 0, 1)}
            : std::vector<uint32_t>{Ip(10, 0, 0, 3), Ip(10, 0, 0, 2)};
    EXPECT_EQ(waiting, expected);
  }
}

// The inbox carries what the message thread learns of the probes only while a sweep runs; what a
// closed sweep leaves in it, and what comes after, is judged against the sweep's last unanswered
// end: a drop after it, or a dropped datagram to a probed address, may have cost an answer.
TEST(SearchSessionTest, TheInboxHoldsWhatComesWhileASweepRuns) {
  using Clock = SearchSession::Clock;
  const uint32_t probed = Ip(10, 0, 0, 7), unprobed = Ip(10, 0, 0, 8);
  platform::Socket::SendError dropped;
  dropped.address = probed;
  dropped.verdict = platform::Socket::SendError::Verdict::kDropped;
  platform::Socket::SendError unreachable;
  unreachable.address = probed;
  unreachable.verdict = platform::Socket::SendError::Verdict::kHostUnreachable;
  const struct {
    const char* name;
    bool open;               // the inbox is open when the reports come
    bool drop;               // a drop on the socket is reported, after the last unanswered end
    bool dropped_to_probed;  // the system dropped a datagram to a probed address
    bool maybe_lost;
  } cases[] = {
      {"open: posted, nothing judged yet", true, true, true, false},
      {"closed: a drop after the last unanswered end", false, true, false, true},
      {"closed: a dropped datagram to a probed address", false, false, true, true},
      {"closed: nothing that may have cost an answer", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchSession s(1, false, nullptr);
    {
      SearchSession::Locked locked(s);
      s.NoteProbed(probed);
    }
    s.OpenInbox(16);
    const Clock::time_point ended = Clock::now();
    if (!c.open) s.CloseInbox(ended);
    EXPECT_EQ(s.TakeAnswerFrom(probed, 2), AnswerFilter::Verdict::kAccepted);
    EXPECT_EQ(s.TakeAnswerFrom(unprobed, 2), AnswerFilter::Verdict::kForeign);
    s.SendErrorsReported(&unreachable, 1);
    if (c.dropped_to_probed) s.SendErrorsReported(&dropped, 1);
    if (c.drop) s.DatagramsDropped(1, ended, Clock::now());
    SearchSession::Inbox inbox;
    s.TakeInbox(&inbox);
    EXPECT_EQ(inbox.answered, c.open ? std::vector<uint32_t>{probed} : std::vector<uint32_t>{});
    EXPECT_EQ(inbox.unreachable, c.open ? std::vector<uint32_t>{probed} : std::vector<uint32_t>{});
    EXPECT_EQ(inbox.dropped, c.open && c.dropped_to_probed ? std::vector<uint32_t>{probed}
                                                           : std::vector<uint32_t>{});
    EXPECT_EQ(inbox.drops, c.open && c.drop);
    EXPECT_EQ(s.answer_maybe_lost, c.maybe_lost);
  }
  // What a sweep leaves in its inbox when it closes is judged as it closes.
  SearchSession s(1, false, nullptr);
  {
    SearchSession::Locked locked(s);
    s.NoteProbed(probed);
  }
  s.OpenInbox(16);
  s.SendErrorsReported(&dropped, 1);
  EXPECT_FALSE(s.answer_maybe_lost);
  s.CloseInbox(Clock::time_point{});
  EXPECT_TRUE(s.answer_maybe_lost) << "a dropped datagram left in the inbox";

  // A full inbox drops an answer's entry, but never one that may stand for a loss.
  SearchSession full(1, false, nullptr);
  {
    SearchSession::Locked locked(full);
    full.NoteProbed(probed);
  }
  full.OpenInbox(1);
  full.TakeAnswerFrom(probed, 2);
  full.TakeAnswerFrom(probed, 2);
  full.SendErrorsReported(&dropped, 1);
  full.SendErrorsReported(&dropped, 1);
  SearchSession::Inbox inbox;
  full.TakeInbox(&inbox);
  EXPECT_EQ(inbox.answered.size(), 1u);
  EXPECT_EQ(inbox.dropped.size(), 1u);
  EXPECT_TRUE(full.answer_maybe_lost) << "a dropped datagram that found no room";
}

// A record refused by a full queue is a full queue's loss, not one of memory.
TEST(SearchSessionTest, AFullQueueIsToldApartFromALackOfMemory) {
  SearchSession s(1, false, nullptr);
  EXPECT_FALSE(s.Report(DeviceRecordBytes{}));
  EXPECT_TRUE(s.lost_device);
  EXPECT_FALSE(s.queue_full);
  for (std::size_t i = 0; i < ResultQueue::kMaxQueuedRecords; ++i) {
    ASSERT_TRUE(s.results.Push(DeviceRecordBytes(1, 0)));
  }
  EXPECT_FALSE(s.Report(MakeDeviceRecord(0x0100007F, "")));
  EXPECT_TRUE(s.queue_full);
}

// A mask reply counts only as the answer to a request that the sweep sent to that address: its
// identifier and its sequence number, after the request was made.
TEST(MaskLearningTest, AReplyMustAnswerARequestOfTheSweep) {
  const SweepBounds bounds = {Ip(10, 1, 1, 1), 254, true};
  const uint16_t identifier = 0x5A17, base = 0xFFFE;
  const uint32_t mask = 0xFFFF0000u;
  const struct {
    const char* name;
    MaskLearning::Reply reply;
    MaskLearning::Verdict verdict;
  } cases[] = {
      {"the request's",
       {Ip(10, 1, 1, 4), identifier, 0x0001, mask},
       MaskLearning::Verdict::kLearnt},
      {"another identifier",
       {Ip(10, 1, 1, 4), 1, 0x0001, mask},
       MaskLearning::Verdict::kOutOfSequence},
      {"another address's sequence",
       {Ip(10, 1, 1, 4), identifier, 0x0000, mask},
       MaskLearning::Verdict::kOutOfSequence},
      {"an address not asked yet",
       {Ip(10, 1, 1, 9), identifier, 0x0006, mask},
       MaskLearning::Verdict::kOutOfSequence},
      {"outside the sweep",
       {Ip(10, 2, 1, 4), identifier, 0x0001, mask},
       MaskLearning::Verdict::kOutOfSequence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MaskLearning learning;
    learning.Begin(bounds, identifier, base);
    for (uint64_t offset = 0; offset < 4; ++offset) learning.Ask(offset);
    EXPECT_EQ(learning.Take(c.reply), c.verdict);
    EXPECT_EQ(learning.Found(), c.verdict == MaskLearning::Verdict::kLearnt);
  }
  MaskLearning learning;
  learning.Begin(bounds, identifier, base);
  learning.Ask(3);
  ASSERT_EQ(learning.Take({Ip(10, 1, 1, 4), identifier, 0x0001, mask}),
            MaskLearning::Verdict::kLearnt);
  EXPECT_EQ(learning.LearntMask(), mask);
  EXPECT_EQ(learning.Take({Ip(10, 1, 1, 4), identifier, 0x0001, 0xFF000000u}),
            MaskLearning::Verdict::kIgnored)
      << "the first usable reply decides";
  learning.End();
  EXPECT_EQ(learning.Take({Ip(10, 1, 1, 4), identifier, 0x0001, mask}),
            MaskLearning::Verdict::kIgnored);
}

}  // namespace
}  // namespace vorad
