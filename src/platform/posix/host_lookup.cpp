#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/internal.h"

namespace vorad::platform {

// The buffer holds a hostent, as on Windows, so that one reading serves both.
void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes + offsetof(hostent, h_name), 0, sizeof(hostent::h_name));
}

const char* HostEntryName(const LookupBuffer& buffer) {
  const char* name;
  std::memcpy(&name, buffer.bytes + offsetof(hostent, h_name), sizeof(name));
  return name;
}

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

// Writes a host entry (official name, no aliases, one IPv4 address) into the buffer, laid out as
// the Windows Sockets lookups lay theirs: the entry first, what it points to behind it.
void WriteHostEntry(const Found& found, LookupBuffer& buffer) {
  struct Layout {
    hostent entry;
    char* aliases[1];
    char* addresses[2];
    in_addr address;
    char name[1];  // the name runs on to the buffer's end
  };
  static_assert(sizeof(Layout) < kLookupBufferSize, "the host entry fits the buffer");
  Layout* l = reinterpret_cast<Layout*>(buffer.bytes);
  const std::size_t room = kLookupBufferSize - offsetof(Layout, name) - 1;
  const std::size_t length = std::min(found.name.size(), room);
  std::memcpy(l->name, found.name.data(), length);
  l->name[length] = '\0';
  l->aliases[0] = nullptr;
  l->address.s_addr = found.net_address;
  l->addresses[0] = reinterpret_cast<char*>(&l->address);
  l->addresses[1] = nullptr;
  l->entry.h_name = l->name;
  l->entry.h_aliases = l->aliases;
  l->entry.h_addrtype = AF_INET;
  l->entry.h_length = 4;
  l->entry.h_addr_list = l->addresses;
}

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
  LookupTask Start(Request request) {
    std::lock_guard<std::mutex> lock(mutex_);
    request.task = next_task_++;
    if (next_task_ == 0) next_task_ = 1;
    LookupTask task = request.task;
    requests_.emplace(task, std::move(request));
    waiting_.push_back(task);
    if (idle_ == 0 && threads_ < kMaxThreads) {
      try {
        std::thread([this] { Work(); }).detach();
        ++threads_;
      } catch (...) {
        if (threads_ == 0) {
          requests_.erase(task);
          waiting_.pop_back();
          return 0;
        }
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
      WriteHostEntry(it->second.found, *it->second.buffer);
    }
    requests_.erase(it);
  }

 private:
  static constexpr int kMaxThreads = 8;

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
      Request copy = it->second;
      Found found;
      if (!copy.cancelled) {
        lock.unlock();
        found = Resolve(copy);
        lock.lock();
      }
      it = requests_.find(task);
      if (it == requests_.end()) continue;
      it->second.found = std::move(found);
      // A completion that cannot be posted (the window is gone) is never handled.
      if (!posix::PostWithPrelude(copy.message, task, 0,
                                  [](uintptr_t t) { Instance().Deliver(t); })) {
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

LookupTask StartReverseLookup(uint32_t net_address, LookupBuffer* buffer, uint32_t message) {
  if (!posix::MessageLoopRunning()) return 0;
  return Resolver::Instance().Start(Request{0, true, net_address, {}, buffer, message, false, {}});
}

LookupTask StartForwardLookup(const char* name, LookupBuffer* buffer, uint32_t message) {
  if (!posix::MessageLoopRunning()) return 0;
  return Resolver::Instance().Start(Request{0, false, 0, name, buffer, message, false, {}});
}

void CancelLookup(LookupTask task) {
  Resolver::Instance().Cancel(task);
}

void CancelAllLookups() {
  Resolver::Instance().CancelAll();
}

}  // namespace vorad::platform
