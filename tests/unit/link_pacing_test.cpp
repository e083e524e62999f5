// The pacing of work on an attached network: the token bucket, the ARP schedule, the budget of
// sends waiting on resolution and the pause after a refused send, all on a clock of the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "search/arp_schedule.h"
#include "search/resolution_budget.h"
#include "search/token_bucket.h"

namespace vorad {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

Clock::time_point At(int64_t ms) {
  return kStart + milliseconds(ms);
}

int64_t MsOf(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t - kStart).count();
}

// Most takes in any span of `span` among sorted times.
std::size_t MostWithin(const std::vector<Clock::time_point>& times, Clock::duration span) {
  std::size_t most = 0;
  for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] >= span) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

// A caller that takes whenever the bucket lets it, stepping `step` at a time for `length`.
std::vector<Clock::time_point> TakeGreedily(TokenBucket& bucket, microseconds step,
                                            milliseconds length) {
  std::vector<Clock::time_point> taken;
  for (Clock::time_point now = kStart; now < kStart + length; now += step) {
    while (bucket.Take(now)) taken.push_back(now);
  }
  return taken;
}

// The pacing's settings come from the environment as decimal digits alone, within a bound.
TEST(PacingSettingTest, DecimalDigitsWithinTheBoundAloneAreANumber) {
  struct Case {
    std::string text;
    uint64_t most;
    bool taken;
    uint64_t value;
  } cases[] = {
      {"500", 1000000, true, 500},
      {"0", 10, true, 0},
      {"10", 10, true, 10},
      {"11", 10, false, 0},
      {"9", 5, false, 0},  // one digit above a small bound
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"", 100, false, 0},
      {"12a", 100, false, 0},
      {"-5", 100, false, 0},
      {" 5", 100, false, 0},
      {"000000000000000000001", UINT64_MAX, false, 0},  // 21 characters
  };
  for (const Case& c : cases) {
    uint64_t value = 77;
    EXPECT_EQ(ParseDecimal(c.text.data(), c.text.size(), c.most, &value), c.taken) << c.text;
    EXPECT_EQ(value, c.taken ? c.value : 77) << c.text;
  }
}

TEST(TokenBucketTest, GivesItsRateAndBurstAndNoMore) {
  struct Case {
    uint32_t per_second, burst;
    microseconds step;
  };
  for (const Case c : {Case{5000, 50, microseconds(100)}, Case{5000, 1, microseconds(100)},
                       Case{1, 1, microseconds(7000)}, Case{166, 50, microseconds(300)},
                       Case{300000, 3000, microseconds(50)}}) {
    SCOPED_TRACE(testing::Message() << c.per_second << "/s burst " << c.burst);
    TokenBucket bucket(c.per_second, c.burst);
    const milliseconds length(3000);
    const auto taken = TakeGreedily(bucket, c.step, length);
    // Over the run: the burst and the rate, less at most one step's worth at the end.
    const double promised = c.burst + c.per_second * 3.0;
    EXPECT_LE(taken.size(), promised);
    EXPECT_GE(taken.size(), promised - 1 - c.per_second * (c.step.count() / 1e6));
    // Over any second: at most the burst beside the second's worth.
    EXPECT_LE(MostWithin(taken, std::chrono::seconds(1)), c.burst + c.per_second);
    // However long it idles, looked at now and then, it saves up no more than the burst.
    const Clock::time_point later = kStart + length + std::chrono::seconds(30);
    for (Clock::time_point t = kStart + length; t < later; t += milliseconds(100)) {
      bucket.NextToken(t);
    }
    uint32_t saved = 0;
    while (saved <= c.burst && bucket.Take(later)) ++saved;
    EXPECT_EQ(saved, c.burst);
  }
}

TEST(TokenBucketTest, NextTokenIsWhenTakeFirstSucceeds) {
  for (uint32_t per_second : {1u, 3u, 166u, 5000u, 1000000u}) {
    TokenBucket bucket(per_second, 2);
    ASSERT_TRUE(bucket.Take(kStart));
    ASSERT_TRUE(bucket.Take(kStart));
    Clock::time_point now = kStart;
    for (int round = 0; round < 5; ++round) {
      ASSERT_FALSE(bucket.Take(now)) << per_second;
      const Clock::time_point next = bucket.NextToken(now);
      ASSERT_GT(next, now) << per_second;
      if (next - microseconds(1) > now) {
        EXPECT_FALSE(bucket.Take(next - microseconds(1)));
      }
      EXPECT_TRUE(bucket.Take(next)) << per_second << " round " << round;
      EXPECT_EQ(bucket.NextToken(next) > next, true);
      now = next;
    }
  }
}

TEST(TokenBucketTest, SpanFormKeepsEveryWindowWithinItsEntries) {
  struct Case {
    uint32_t entries, span_ms;
  };
  for (const Case c : {Case{500, 3000}, Case{10, 3000}, Case{1, 1000}, Case{4096, 3500}}) {
    SCOPED_TRACE(testing::Message() << c.entries << " in " << c.span_ms << " ms");
    TokenBucket bucket = TokenBucket::WithinSpan(c.entries, c.span_ms);
    const milliseconds length(10 * c.span_ms);
    const auto taken = TakeGreedily(bucket, microseconds(500), length);
    EXPECT_LE(MostWithin(taken, milliseconds(c.span_ms)), c.entries);
    // Not needlessly slow: most of the entries of every span are used.
    EXPECT_GE(taken.size(), 10u * c.entries * 8 / 10);
  }
  TokenBucket far = TokenBucket::ForFarAddresses();
  const auto taken = TakeGreedily(far, microseconds(500), milliseconds(30000));
  EXPECT_LE(MostWithin(taken, milliseconds(TokenBucket::kRouterResolutionMs)),
            TokenBucket::kDefaultFarAddresses);
  EXPECT_GE(taken.size(), 10u * TokenBucket::kDefaultFarAddresses * 8 / 10);
}

// Runs a schedule to its end against a link on which `held` answer each request after
// `reply_ms`; the requests sent and the outcomes with the times they came out.
struct ScheduleRun {
  std::map<uint32_t, std::vector<int64_t>> requests;  // address -> when asked (ms)
  std::vector<Clock::time_point> request_times;
  std::map<uint32_t, std::pair<bool, int64_t>> outcomes;  // address -> (device, when)
  std::size_t duplicate_outcomes = 0;
};

ScheduleRun RunSchedule(const ArpSchedule::Settings& settings,
                        const std::vector<uint32_t>& addresses, const std::set<uint32_t>& held,
                        int64_t reply_ms) {
  ArpSchedule schedule(settings);
  ScheduleRun run;
  std::multimap<Clock::time_point, uint32_t> replies;
  std::size_t given = 0;
  Clock::time_point now = kStart;
  for (int steps = 0; steps < 1000000; ++steps) {
    while (given < addresses.size() && schedule.HasRoom()) {
      EXPECT_TRUE(schedule.Add(addresses[given++]));
    }
    while (!replies.empty() && replies.begin()->first <= now) {
      schedule.Answered(replies.begin()->second);
      replies.erase(replies.begin());
    }
    while (auto asked = schedule.NextRequest(now)) {
      run.requests[*asked].push_back(MsOf(now));
      run.request_times.push_back(now);
      if (held.count(*asked)) replies.emplace(now + milliseconds(reply_ms), *asked);
    }
    while (auto outcome = schedule.NextOutcome(now)) {
      if (!run.outcomes.emplace(outcome->address, std::make_pair(outcome->device, MsOf(now)))
               .second) {
        ++run.duplicate_outcomes;
      }
    }
    if (given == addresses.size() && schedule.Idle()) break;
    std::optional<Clock::time_point> next = schedule.NextEvent(now);
    if (!replies.empty() && (!next || replies.begin()->first < *next)) {
      next = replies.begin()->first;
    }
    if (!next) {
      ADD_FAILURE() << "the schedule waits for nothing while work is left";
      break;
    }
    EXPECT_GE(*next, now);
    now = std::max(*next, now + microseconds(1));
  }
  EXPECT_TRUE(schedule.Idle());
  return run;
}

TEST(ArpScheduleTest, EveryAddressComesOutOnceAsDeviceOrNone) {
  struct Case {
    const char* what;
    uint32_t per_second, tries, timeout_ms;
    std::size_t asking;
    int64_t reply_ms;
  };
  const Case cases[] = {
      {"defaults", ArpSchedule::kDefaultRequestsPerSecond, 2, 500, 4096, 3},
      {"one try, slow rate", 200, 1, 300, 64, 10},
      {"three tries, small window", 5000, 3, 200, 16, 1},
      {"reply after the first wait, during the second", 5000, 2, 100, 256, 150},
      {"replies while retries queue behind the rate", 100, 2, 45, 64, 48},
  };
  std::vector<uint32_t> addresses;
  std::set<uint32_t> held;
  for (uint32_t a = 0x0A000001; a < 0x0A000001 + 1000; ++a) {
    addresses.push_back(a);
    if (a % 7 == 0) held.insert(a);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpSchedule::Settings settings;
    settings.requests_per_second = c.per_second;
    settings.tries = c.tries;
    settings.timeout_ms = c.timeout_ms;
    settings.asking = c.asking;
    const ScheduleRun run = RunSchedule(settings, addresses, held, c.reply_ms);
    EXPECT_EQ(run.duplicate_outcomes, 0u);
    ASSERT_EQ(run.outcomes.size(), addresses.size());
    const bool late_replies_count = c.reply_ms < int64_t{c.tries} * c.timeout_ms;
    for (uint32_t a : addresses) {
      const auto& asked = run.requests.at(a);
      const auto [device, when] = run.outcomes.at(a);
      if (held.count(a) && late_replies_count) {
        EXPECT_TRUE(device) << a;
        EXPECT_EQ(when, asked.front() + c.reply_ms) << a;
        // Asked again only when its wait ended before the first reply came.
        EXPECT_LE(asked.size(), std::size_t(c.reply_ms / c.timeout_ms + 1)) << a;
      } else {
        EXPECT_FALSE(device) << a;
        ASSERT_EQ(asked.size(), c.tries) << a;
        for (std::size_t i = 1; i < asked.size(); ++i) {
          EXPECT_GE(asked[i] - asked[i - 1], c.timeout_ms) << a;
        }
        EXPECT_GE(when, asked.back() + c.timeout_ms) << a;
        EXPECT_LE(when, asked.back() + c.timeout_ms + 1) << a;
      }
    }
    // The rate holds over every second, beside the hundredth of a second of burst.
    EXPECT_LE(MostWithin(run.request_times, std::chrono::seconds(1)),
              c.per_second + std::max<uint32_t>(c.per_second / 100, 1));
  }
}

TEST(ArpScheduleTest, OnlyRepliesToAddressesBeingAskedCount) {
  ArpSchedule::Settings settings;
  settings.tries = 1;
  settings.timeout_ms = 100;
  settings.asking = 2;
  ArpSchedule schedule(settings);
  EXPECT_TRUE(schedule.Add(1));
  EXPECT_TRUE(schedule.Add(1));  // given twice, asked once
  EXPECT_TRUE(schedule.Add(2));
  EXPECT_FALSE(schedule.HasRoom());
  EXPECT_FALSE(schedule.Add(3));
  EXPECT_FALSE(schedule.Answered(2)) << "not asked yet";
  EXPECT_EQ(schedule.NextRequest(At(0)), std::optional<uint32_t>(1));
  EXPECT_EQ(schedule.NextRequest(At(0)), std::optional<uint32_t>(2));
  EXPECT_EQ(schedule.NextRequest(At(0)), std::nullopt);
  EXPECT_FALSE(schedule.Answered(9)) << "never given";
  EXPECT_TRUE(schedule.Answered(2));
  EXPECT_FALSE(schedule.Answered(2)) << "a second reply";
  EXPECT_EQ(schedule.NextEvent(At(1)), std::optional<Clock::time_point>(At(1)));
  const auto first = schedule.NextOutcome(At(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->address, 2u);
  EXPECT_TRUE(first->device);
  EXPECT_EQ(schedule.NextOutcome(At(99)), std::nullopt);
  EXPECT_EQ(schedule.NextEvent(At(99)), std::optional<Clock::time_point>(At(100)));
  const auto second = schedule.NextOutcome(At(100));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->address, 1u);
  EXPECT_FALSE(second->device);
  EXPECT_FALSE(schedule.Answered(1)) << "a reply after the verdict";
  EXPECT_TRUE(schedule.Idle());
  EXPECT_EQ(schedule.NextEvent(At(200)), std::nullopt);
}

constexpr auto kHold = ResolutionBudget::kDefaultHoldMs;

TEST(ResolutionBudgetTest, CeilingIsHalfOfWhatTheTableHasFree) {
  struct Case {
    std::size_t limit, in_use, ceiling;
  };
  for (const Case c : {Case{1024, 0, 512}, Case{1024, 200, 412}, Case{1024, 1010, 8},
                       Case{1024, 5000, 8}, Case{262144, 100, 131022}, Case{0, 0, 8}}) {
    ResolutionBudget budget = ResolutionBudget::Adaptive(c.limit, c.in_use);
    EXPECT_EQ(budget.Ceiling(), c.ceiling) << c.limit << " " << c.in_use;
    EXPECT_EQ(budget.Budget(), std::max<std::size_t>(c.ceiling / 2, ResolutionBudget::kFloor));
  }
}

TEST(ResolutionBudgetTest, GrowsOneABudgetOfSendsAndHalvesOnRefusal) {
  ResolutionBudget budget = ResolutionBudget::Adaptive(1024, 0);  // ceiling 512, budget 256
  uint32_t address = 1;
  const auto send = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) budget.Sent(address++, At(0));
  };
  send(255);
  EXPECT_EQ(budget.Budget(), 256u);
  send(1);
  EXPECT_EQ(budget.Budget(), 257u);
  send(256);
  EXPECT_EQ(budget.Budget(), 257u) << "one step per budget's worth";
  send(1);
  EXPECT_EQ(budget.Budget(), 258u);
  budget.Refused();
  EXPECT_EQ(budget.Budget(), 129u);
  for (int i = 0; i < 10; ++i) budget.Refused();
  EXPECT_EQ(budget.Budget(), ResolutionBudget::kFloor);
  // Growth stops at the ceiling, which a fuller table lowers.
  ResolutionBudget small = ResolutionBudget::Adaptive(40, 0);  // ceiling 20, budget 10
  for (int i = 0; i < 2000; ++i) {
    small.Sent(static_cast<uint32_t>(i), At(i * 10));
    small.Ended(static_cast<uint32_t>(i));
  }
  EXPECT_EQ(small.Budget(), 20u);
  small.TableState(40, 30);
  EXPECT_EQ(small.Ceiling(), 8u);
  EXPECT_EQ(small.Budget(), 8u);
}

TEST(ResolutionBudgetTest, CountsSendsUntilResolvedOrHeld) {
  ResolutionBudget budget = ResolutionBudget::Fixed(16);
  for (uint32_t a = 0; a < 15; ++a) budget.Sent(100 + a, At(a));
  EXPECT_TRUE(budget.HasRoom(At(20)));
  budget.Sent(100, At(20));  // again to an address that still waits: one entry
  EXPECT_EQ(budget.Waiting(At(20)), 15u);
  budget.Sent(200, At(20));
  EXPECT_FALSE(budget.HasRoom(At(20)));
  budget.Ended(103);
  budget.Ended(999);  // never sent
  EXPECT_EQ(budget.Waiting(At(20)), 15u);
  EXPECT_TRUE(budget.HasRoom(At(20)));
  // The first sends' waits end with the hold time, the later ones' after theirs.
  EXPECT_EQ(budget.Waiting(At(kHold + 4)), 11u);
  EXPECT_EQ(budget.Waiting(At(kHold + 20)), 0u);
  // An address sent again after its wait ended waits anew.
  budget.Sent(100, At(kHold + 30));
  EXPECT_EQ(budget.Waiting(At(kHold + 30)), 1u);
}

TEST(ResolutionBudgetTest, OwnWaitingEntriesAreNotTakenFromItsRoom) {
  ResolutionBudget budget = ResolutionBudget::Adaptive(64, 0);  // ceiling 32, budget 16
  for (uint32_t a = 0; a < 5; ++a) budget.Sent(a, At(0));
  budget.TableState(64, 1);
  EXPECT_EQ(budget.Ceiling(), 32u);
  budget.TableState(64, 41);  // 36 entries of others: 28 free
  EXPECT_EQ(budget.Ceiling(), 14u);
  EXPECT_EQ(budget.Budget(), 14u);
  // Once our sends no longer wait, every entry read is another's.
  budget.TableState(64, 41);
  EXPECT_EQ(budget.Waiting(At(kHold)), 0u);
  budget.TableState(64, 41);
  EXPECT_EQ(budget.Ceiling(), 11u);
}

TEST(ResolutionBudgetTest, FixedBudgetStaysWhateverHappens) {
  ResolutionBudget budget = ResolutionBudget::Fixed();
  EXPECT_EQ(budget.Budget(), ResolutionBudget::kFixedBudget);
  for (uint32_t a = 0; a < 5000; ++a) budget.Sent(a, At(a));
  budget.Refused();
  budget.TableState(16, 16);
  EXPECT_EQ(budget.Budget(), ResolutionBudget::kFixedBudget);
  // Only the sends of the last hold time wait.
  EXPECT_EQ(budget.Waiting(At(4999)), std::size_t(kHold));
  EXPECT_FALSE(budget.HasRoom(At(4999)));
}

TEST(RefusalBackoffTest, PauseDoublesToItsCapAndStartsAgainAfterASend) {
  struct Case {
    uint32_t first, cap;
    std::vector<uint32_t> pauses;
  };
  for (const Case& c :
       {Case{1, 250, {1, 2, 4, 8, 16, 32, 64, 128, 250, 250}}, Case{5, 12, {5, 10, 12, 12}},
        Case{0, 0, {1, 1, 1}}, Case{100, 50, {100, 100}}}) {
    RefusalBackoff backoff(c.first, c.cap);
    for (int round = 0; round < 2; ++round) {
      std::vector<uint32_t> pauses;
      for (std::size_t i = 0; i < c.pauses.size(); ++i) pauses.push_back(backoff.Refused());
      EXPECT_EQ(pauses, c.pauses) << c.first << " " << c.cap << " round " << round;
      backoff.Succeeded();
    }
  }
}

}  // namespace
}  // namespace vorad
