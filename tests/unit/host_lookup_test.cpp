// The Linux resolver pool, driven through the platform's lookups with a resolver that blocks
// until the test lets it go, as on a name server that never answers.
#include "platform/host_lookup.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/message_window.h"
#include "platform/posix/internal.h"

namespace vorad::platform {
namespace {

constexpr uint32_t kLookupDone = 0x8400;
constexpr auto kPatience = std::chrono::seconds(10);

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  int in_call = 0;
  int most_in_call = 0;
  bool released = false;
  std::multiset<std::string> names;  // of the completions handled
};
Shared* g_shared = nullptr;

std::optional<std::string> BlockingResolve(bool, uint32_t net_address, const std::string&) {
  std::unique_lock<std::mutex> lock(g_shared->mutex);
  g_shared->most_in_call = std::max(g_shared->most_in_call, ++g_shared->in_call);
  g_shared->changed.notify_all();
  g_shared->changed.wait_for(lock, 2 * kPatience, [] { return g_shared->released; });
  --g_shared->in_call;
  return "host-" + std::to_string(net_address);
}

intptr_t Procedure(void*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message != kLookupDone) return DefaultWindowProcedure(message, wparam, lparam);
  const std::optional<std::string> name = TakeLookupName(wparam);
  std::lock_guard<std::mutex> lock(g_shared->mutex);
  g_shared->names.insert(name.value_or("none"));
  g_shared->changed.notify_all();
  return 0;
}

std::size_t ProcessThreads() {
  std::size_t threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

// Lookups that wait on a silent name server wait side by side, as many as are pending up to the
// pool's bound, so that names take about one resolver timeout, not one for every few devices;
// every lookup completes with its own name, and once the library stops the threads end.
TEST(ResolverPoolTest, PendingLookupsWaitAtOnceUpToTheBound) {
  const struct {
    int lookups;
    int at_once;
  } cases[] = {{40, 40}, {100, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookups);
    Shared shared;
    g_shared = &shared;
    ASSERT_TRUE(StartMessageWindow(Procedure, nullptr, nullptr));
    posix::SetLookupResolverForTesting(BlockingResolve);
    std::multiset<std::string> expected;
    std::size_t threads_with_pool = 0;
    for (int i = 1; i <= c.lookups; ++i) {
      EXPECT_NE(StartReverseLookup(static_cast<uint32_t>(i), kLookupDone), 0u);
      expected.insert("host-" + std::to_string(i));
    }
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.changed.wait_for(lock, kPatience, [&] { return shared.in_call >= c.at_once; });
      EXPECT_EQ(shared.in_call, c.at_once) << "lookups waiting side by side";
      // Beside the resolver threads: the message thread and whatever the process had before.
      threads_with_pool = ProcessThreads();
      // None beyond the bound joins them, however long they wait.
      shared.changed.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return shared.in_call > c.at_once; });
      shared.released = true;
      shared.changed.notify_all();
      shared.changed.wait_for(lock, kPatience,
                              [&] { return shared.names.size() >= expected.size(); });
      EXPECT_EQ(shared.most_in_call, c.at_once);
      EXPECT_EQ(shared.names, expected);
    }
    AbandonLookups();
    EXPECT_TRUE(StopMessageWindow(5000));
    const std::size_t threads_after = threads_with_pool - c.at_once - 1;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (ProcessThreads() > threads_after && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ProcessThreads(), threads_after) << "the resolver threads end with the library";
    posix::SetLookupResolverForTesting(nullptr);
  }
  g_shared = nullptr;
}

}  // namespace
}  // namespace vorad::platform
