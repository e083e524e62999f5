#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/message_window.h"
#include "platform/posix/internal.h"
#include "platform/thread.h"

namespace vorad::platform {

namespace {

struct Request {
  bool reverse = false;
  uint32_t net_address = 0;
  std::string name;
  uint32_t message = 0;
  bool running = false;    // a resolver thread works on it
  bool cancelled = false;  // its result is not wanted
  bool done = false;       // its completion is posted
  std::optional<std::string> found;
};

std::atomic<posix::LookupResolverForTesting> g_resolver_for_testing{nullptr};

std::optional<std::string> Resolve(const Request& r) {
  if (const posix::LookupResolverForTesting resolver = g_resolver_for_testing.load()) {
    return resolver(r.reverse, r.net_address, r.name);
  }
  if (r.reverse) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = r.net_address;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof(address), host, sizeof(host),
                    nullptr, 0, NI_NAMEREQD) == 0) {
      return std::string(host);
    }
    return std::nullopt;
  }
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  std::optional<std::string> found;
  if (getaddrinfo(r.name.c_str(), nullptr, &hints, &result) == 0 && result) {
    try {
      found = result->ai_canonname ? result->ai_canonname : r.name;
    } catch (...) {
      found.reset();
    }
  }
  if (result) freeaddrinfo(result);
  return found;
}

// Resolver threads, made as lookups wait for one: as many lookups wait on a slow name server at
// once as are pending, up to a bound, so that the wait for names is about one resolver timeout
// however many devices answer. A finished lookup's name waits here until the message thread
// takes it with the completion. Once the library stops, the threads end: an idle one at once, a
// busy one when its call returns, and each keeps the library's code mapped until then (see
// platform/thread.h).
class Resolver {
 public:
  // 0 when the lookup cannot be started: no resolver thread, no memory, or the bound of
  // lookups in flight reached.
  LookupTask Start(Request request) {
    if (FaultInjected(FaultKind::kLookup)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.size() >= kMaxRequests) return 0;
    stopped_ = false;
    LookupTask task = next_task_;
    while (task == 0 || requests_.count(task)) ++task;
    next_task_ = task + 1;
    try {
      requests_.emplace(task, std::move(request));
      waiting_.push_back(task);
    } catch (...) {
      requests_.erase(task);
      return 0;
    }
    // A thread woken for an earlier request still counts as idle until it runs: the pool grows
    // whenever more requests wait than threads are idle.
    // Threads still in a call for a lookup that was cancelled or abandoned (a slow name server)
    // do not count against the live ones, within a bound on all of them.
    if (waiting_.size() > static_cast<std::size_t>(idle_) && threads_ - stale_ < kMaxThreads &&
        threads_ < kMaxAllThreads) {
      Thread thread;
      if (thread.Start([this] { Work(); }, kResolverStack).ok()) {
        thread.Detach();
        ++threads_;
      } else if (threads_ == 0) {
        requests_.erase(task);
        waiting_.pop_back();
        return 0;
      }
    }
    work_.notify_one();
    return task;
  }

  std::optional<std::string> Take(LookupTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(task);
    // A completion that is not due leaves the lookup to run on.
    if (it == requests_.end() || !it->second.done) return std::nullopt;
    std::optional<std::string> found = std::move(it->second.found);
    requests_.erase(it);
    return found;
  }

  void Cancel(LookupTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(task);
    if (it == requests_.end()) return;
    if (it->second.running) {
      if (!it->second.cancelled) ++stale_;
      it->second.cancelled = true;
    } else {
      requests_.erase(it);
    }
  }

  void Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [task, request] : requests_) {
      if (request.running && !request.cancelled) ++stale_;
    }
    requests_.clear();
    waiting_.clear();
    stopped_ = true;
    work_.notify_all();
  }

  // Never destroyed: detached resolver threads may still use it while the process ends.
  static Resolver& Instance() {
    static Resolver* resolver = new Resolver;
    return *resolver;
  }

 private:
  static constexpr int kMaxThreads = 64;      // working on live lookups
  static constexpr int kMaxAllThreads = 128;  // those still in calls for dead ones included
  static constexpr std::size_t kMaxRequests = 4096;
  static constexpr std::size_t kResolverStack = 256 * 1024;

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return !waiting_.empty() || stopped_; });
      --idle_;
      if (waiting_.empty()) break;
      const LookupTask task = waiting_.front();
      waiting_.pop_front();
      auto it = requests_.find(task);
      if (it == requests_.end()) continue;
      it->second.running = true;
      // The lock is not held while the resolver waits. A lookup that runs out of memory ends
      // as a failed one, with its completion like any other: the thread and the count of
      // pending lookups go on.
      std::optional<std::string> found;
      try {
        const Request copy = it->second;
        lock.unlock();
        found = Resolve(copy);
      } catch (...) {
        found.reset();
      }
      if (!lock.owns_lock()) lock.lock();
      it = requests_.find(task);
      if (it == requests_.end()) {
        --stale_;  // abandoned while it ran
        continue;
      }
      if (it->second.cancelled) {
        --stale_;
        requests_.erase(it);
        continue;
      }
      it->second.running = false;
      it->second.done = true;
      it->second.found = std::move(found);
      // A completion that cannot be posted (the window is gone, or its queue is full, which the
      // bound on requests keeps the completions alone from reaching) is never handled.
      if (!PostWindowMessage(it->second.message, task, 0)) requests_.erase(it);
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::map<LookupTask, Request> requests_;
  std::deque<LookupTask> waiting_;
  LookupTask next_task_ = 1;
  int threads_ = 0;
  int idle_ = 0;
  int stale_ = 0;         // threads in a call for a lookup that was cancelled or abandoned
  bool stopped_ = false;  // the library stopped: threads without work end
};

LookupTask StartLookup(Request request) {
  try {
    if (!posix::MessageLoopRunning()) return 0;
    return Resolver::Instance().Start(std::move(request));
  } catch (...) {
    return 0;
  }
}

}  // namespace

// No exception leaves these: a lookup without memory is one that cannot be started.
LookupTask StartReverseLookup(uint32_t net_address, uint32_t message) {
  Request request;
  request.reverse = true;
  request.net_address = net_address;
  request.message = message;
  return StartLookup(std::move(request));
}

LookupTask StartForwardLookup(const char* name, uint32_t message) {
  if (!name) return 0;
  try {
    Request request;
    request.name = name;
    request.message = message;
    return StartLookup(std::move(request));
  } catch (...) {
    return 0;
  }
}

std::optional<std::string> TakeLookupName(LookupTask task) noexcept {
  try {
    return Resolver::Instance().Take(task);
  } catch (...) {
    return std::nullopt;
  }
}

void CancelLookup(LookupTask task) {
  Resolver::Instance().Cancel(task);
}

void AbandonLookups() {
  Resolver::Instance().Abandon();
}

namespace posix {

void SetLookupResolverForTesting(LookupResolverForTesting resolver) {
  g_resolver_for_testing.store(resolver);
}

}  // namespace posix

}  // namespace vorad::platform
