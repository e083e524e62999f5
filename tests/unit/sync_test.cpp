// The platform's mutex, condition variable and event, on each system's own primitives.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/sync.h"

namespace vorad::platform {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Many threads hand one counter round under the mutex, each waiting for its turn: a lost wake-up
// hangs the test, a lapse of mutual exclusion breaks the count.
TEST(SyncTest, MutexAndConditionVariableHandATurnRoundManyThreads) {
  constexpr int kThreads = 8, kRounds = 200;
  Mutex mutex;
  ConditionVariable turn;
  int count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::unique_lock<Mutex> lock(mutex);
        turn.wait(lock, [&] { return count % kThreads == t; });
        const int seen = count;
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        count = seen + 1;
        turn.notify_all();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, kThreads * kRounds);
}

TEST(SyncTest, EventWaitsOutItsTimeOrEndsWhenSet) {
  Event event;
  EXPECT_FALSE(event.WaitFor(0)) << "a zero timeout only tests";
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(event.WaitFor(60));
  EXPECT_GE(MsSince(start), 60) << "an unset event waits its whole time";

  // The longest timeout there is still ends when the event is set, and the event stays set.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
  });
  start = Clock::now();
  EXPECT_TRUE(event.WaitFor(0xFFFFFFFFu));
  EXPECT_LT(MsSince(start), 5000);
  setter.join();
  EXPECT_TRUE(event.WaitFor(0));
  event.Wait();

  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(10));
}

}  // namespace
}  // namespace vorad::platform
