#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "platform/fault_injection.h"
#include "platform/host_entry.h"
#include "platform/posix/internal.h"
#include "platform/thread.h"

namespace vorad::platform {

// The buffer holds a hostent, as on Windows, so that one reading serves both.
void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes + offsetof(hostent, h_name), 0, sizeof(hostent::h_name));
}

std::optional<std::string_view> HostEntryName(const LookupBuffer& buffer) {
  return posix::ReadHostEntryName(buffer.bytes, sizeof(buffer.bytes));
}

namespace posix {

std::optional<std::string_view> ReadHostEntryName(const unsigned char* bytes, std::size_t size) {
  return ReadEntryName(bytes, size, offsetof(hostent, h_name));
}

// The entry first (official name, aliases, one IPv4 address), then the pointer arrays, the
// address and the texts, as the Windows Sockets lookups lay theirs out. Names that do not fit are
// cut short; aliases that do not fit are left out.
bool PackHostEntry(std::string_view name, const std::vector<std::string_view>& aliases,
                   uint32_t net_address, unsigned char* bytes, std::size_t size) {
  constexpr std::size_t kPointer = sizeof(char*);
  const std::size_t header = sizeof(hostent);
  // Room for the alias pointers that fit: each alias costs its pointer and its text.
  std::size_t alias_count = 0;
  std::size_t needed = header + kPointer /* aliases' end */ + 2 * kPointer /* address list */ + 4 +
                       1 /* the name's zero */;
  if (needed > size) return false;
  for (std::string_view alias : aliases) {
    const std::size_t cost = kPointer + alias.size() + 1;
    if (needed + cost + name.size() > size) break;
    needed += cost;
    ++alias_count;
  }
  ByteWriter out(bytes, size);
  const std::size_t alias_table = header;
  const std::size_t address_table = alias_table + (alias_count + 1) * kPointer;
  const std::size_t address_at = address_table + 2 * kPointer;
  std::size_t text_at = address_at + 4;
  auto pointer_to = [bytes](std::size_t offset) { return reinterpret_cast<char*>(bytes + offset); };
  hostent entry = {};
  entry.h_addrtype = AF_INET;
  entry.h_length = 4;
  entry.h_aliases = reinterpret_cast<char**>(bytes + alias_table);
  entry.h_addr_list = reinterpret_cast<char**>(bytes + address_table);

  // Texts: the aliases first, then the official name, which takes what room is left.
  std::vector<std::size_t> alias_at;
  out.Seek(text_at);
  for (std::size_t i = 0; i < alias_count; ++i) {
    alias_at.push_back(out.Position());
    out.Bytes(aliases[i].data(), aliases[i].size());
    out.U8(0);
  }
  const std::size_t name_at = out.Position();
  const std::size_t name_length = std::min(name.size(), out.Remaining() - 1);
  out.Bytes(name.data(), name_length);
  out.U8(0);
  entry.h_name = pointer_to(name_at);

  out.Seek(0);
  out.Bytes(&entry, sizeof(entry));
  for (std::size_t at : alias_at) {
    char* p = pointer_to(at);
    out.Bytes(&p, kPointer);
  }
  char* none = nullptr;
  out.Bytes(&none, kPointer);
  char* address = pointer_to(address_at);
  out.Bytes(&address, kPointer);
  out.Bytes(&none, kPointer);
  out.Bytes(&net_address, 4);
  return out.Ok();
}

}  // namespace posix

namespace {

// What a finished lookup found: the name and one address, or nothing.
struct Found {
  bool ok = false;
  std::string name;
  uint32_t net_address = 0;
};

struct Request {
  LookupTask task;
  bool reverse;
  uint32_t net_address;
  std::string name;
  LookupBuffer* buffer;
  uint32_t message;
  bool cancelled = false;
  Found found;
};

Found Resolve(const Request& r) {
  Found found;
  if (r.reverse) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = r.net_address;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof(address), host, sizeof(host),
                    nullptr, 0, NI_NAMEREQD) == 0) {
      found = {true, host, r.net_address};
    }
  } else {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (getaddrinfo(r.name.c_str(), nullptr, &hints, &result) == 0 && result) {
      found.ok = true;
      found.name = result->ai_canonname ? result->ai_canonname : r.name;
      found.net_address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    }
    if (result) freeaddrinfo(result);
  }
  return found;
}

// A few resolver threads, made as lookups need them. A finished lookup's result waits here until
// the message thread, just before it handles the completion, writes it into the buffer: so no
// other thread ever writes a buffer, and a cancelled lookup never does.
class Resolver {
 public:
  // 0 when the lookup cannot be started: no resolver thread, no memory, or the bound of
  // lookups in flight reached.
  LookupTask Start(Request request) {
    if (FaultInjected(FaultKind::kLookup)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.size() >= kMaxRequests) return 0;
    request.task = next_task_++;
    if (next_task_ == 0) next_task_ = 1;
    LookupTask task = request.task;
    try {
      requests_.emplace(task, std::move(request));
      waiting_.push_back(task);
    } catch (...) {
      requests_.erase(task);
      return 0;
    }
    // A thread woken for an earlier request still counts as idle until it runs: the pool grows
    // whenever more requests wait than threads are idle.
    if (waiting_.size() > static_cast<std::size_t>(idle_) && threads_ < kMaxThreads) {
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

  void Cancel(LookupTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(task);
    if (it != requests_.end()) it->second.cancelled = true;
  }

  void CancelAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [task, request] : requests_) request.cancelled = true;
  }

  // On the message thread, right before the completion is handled.
  void Deliver(LookupTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(task);
    if (it == requests_.end()) return;
    if (!it->second.cancelled && it->second.found.ok) {
      posix::PackHostEntry(it->second.found.name, {}, it->second.found.net_address,
                           it->second.buffer->bytes, sizeof(it->second.buffer->bytes));
    }
    requests_.erase(it);
  }

 private:
  static constexpr int kMaxThreads = 8;
  static constexpr std::size_t kMaxRequests = 4096;
  static constexpr std::size_t kResolverStack = 256 * 1024;

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return !waiting_.empty(); });
      --idle_;
      LookupTask task = waiting_.front();
      waiting_.pop_front();
      auto it = requests_.find(task);
      if (it == requests_.end()) continue;
      const uint32_t message = it->second.message;
      Found found;
      if (!it->second.cancelled) {
        // The lock is not held while the resolver waits. A lookup that runs out of memory ends
        // as a failed one, with its completion like any other: the thread and the count of
        // pending lookups go on.
        try {
          const Request copy = it->second;
          lock.unlock();
          found = Resolve(copy);
        } catch (...) {
          found = Found{};
        }
        if (!lock.owns_lock()) lock.lock();
      }
      it = requests_.find(task);
      if (it == requests_.end()) continue;
      it->second.found = std::move(found);
      // A completion that cannot be posted (the window is gone, or its queue is full, which the
      // bound on requests keeps the completions alone from reaching) is never handled.
      if (!posix::PostWithPrelude(message, task, 0, [](uintptr_t t) { Instance().Deliver(t); })) {
        requests_.erase(it);
      }
    }
  }

 public:
  // Never destroyed: detached resolver threads may still use it while the process ends.
  static Resolver& Instance() {
    static Resolver* resolver = new Resolver;
    return *resolver;
  }

 private:
  std::mutex mutex_;
  std::condition_variable work_;
  std::map<LookupTask, Request> requests_;
  std::deque<LookupTask> waiting_;
  LookupTask next_task_ = 1;
  int threads_ = 0;
  int idle_ = 0;
};

}  // namespace

// No exception leaves these: a lookup without memory is one that cannot be started.
LookupTask StartReverseLookup(uint32_t net_address, LookupBuffer* buffer, uint32_t message) {
  try {
    if (!posix::MessageLoopRunning()) return 0;
    return Resolver::Instance().Start(
        Request{0, true, net_address, {}, buffer, message, false, {}});
  } catch (...) {
    return 0;
  }
}

LookupTask StartForwardLookup(const char* name, LookupBuffer* buffer, uint32_t message) {
  try {
    if (!posix::MessageLoopRunning()) return 0;
    return Resolver::Instance().Start(Request{0, false, 0, name, buffer, message, false, {}});
  } catch (...) {
    return 0;
  }
}

void CancelLookup(LookupTask task) {
  Resolver::Instance().Cancel(task);
}

bool CancelAllLookups() {
  Resolver::Instance().CancelAll();
  return true;
}

}  // namespace vorad::platform
