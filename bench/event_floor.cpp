// The least that a sweep costs on this machine when one loop drives every probe: one thread sends
// the probe datagram from a non-blocking UDP socket to each address of the targets, keeps at most
// --threads probes in flight with their deadlines in a binary heap, and waits on the socket
// (readable, and writable while a send was refused) until the earliest deadline. A deadline sends
// the next try or ends the probe; a datagram from an address in flight ends its probe at once.
// Nothing else: no records, no percentages, no log, no lock. --loops L (1 to 4) splits the window
// among L such loops, each on a thread and a socket of its own, taking addresses from one shared
// cursor.
//
// bench/scaling runs it beside the search with the test host's arguments (--threads, --timeout,
// --retries and host: or net: targets, swept in order as one list) and reads the same lines:
// "progress 0" when the sweep starts and "result 0" when the last probe has ended, then
// "floor sent S answered A failed F".
//
// The library's platform layer opens the socket, sends and receives; it has no wait for a socket
// to become readable, so the one wait is here, on poll or on Windows Sockets' select.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/probe_packets.h"
#include "host_targets.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "vorad32.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxLoops = 4;
// Datagrams read per wake at most, so that a flood of answers never starves the deadlines.
constexpr int kReadsPerWake = 256;

int Usage() {
  std::fprintf(stderr,
               "usage: vorad_bench_event_floor --threads N --timeout MS --retries N [--loops 1-4] "
               "(net:A.B.C.D/M.M.M.M | host:A.B.C.D)...\n");
  return 2;
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Range {
  uint32_t first;
  uint32_t count;
};

// Every address of the targets in order, handed out to the loops one at a time.
class Cursor {
 public:
  explicit Cursor(std::vector<Range> ranges) : ranges_(std::move(ranges)) {
    for (const Range& r : ranges_) total_ += r.count;
  }
  uint64_t Total() const { return total_; }
  bool Next(uint32_t* address) {
    const uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= total_) return false;
    uint64_t offset = i;
    for (const Range& r : ranges_) {
      if (offset < r.count) {
        *address = r.first + static_cast<uint32_t>(offset);
        return true;
      }
      offset -= r.count;
    }
    return false;
  }

 private:
  std::vector<Range> ranges_;
  uint64_t total_ = 0;
  std::atomic<uint64_t> next_{0};
};

// Waits at most `timeout_ms` for the socket to be readable, or writable when `want_write`.
void WaitSocket(uintptr_t handle, bool want_write, int timeout_ms, bool* readable, bool* writable) {
#ifdef _WIN32
  fd_set reads, writes;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_SET(static_cast<SOCKET>(handle), &reads);
  if (want_write) FD_SET(static_cast<SOCKET>(handle), &writes);
  timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int rc = select(0, &reads, want_write ? &writes : nullptr, nullptr, &limit);
  *readable = rc > 0 && FD_ISSET(static_cast<SOCKET>(handle), &reads);
  *writable = rc > 0 && want_write && FD_ISSET(static_cast<SOCKET>(handle), &writes);
#else
  pollfd p = {static_cast<int>(handle), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  const int rc = poll(&p, 1, timeout_ms);
  *readable = rc > 0 && (p.revents & (POLLIN | POLLERR));
  *writable = rc > 0 && (p.revents & (POLLOUT | POLLERR));
#endif
}

bool MakeNonBlocking(uintptr_t handle) {
#ifdef _WIN32
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &on) == 0;
#else
  (void)handle;  // the platform layer's sockets are non-blocking already
  return true;
#endif
}

struct Counts {
  uint64_t sent = 0;
  uint64_t answered = 0;
  uint64_t failed = 0;
};

// One loop over a window of `window` probes.
class Loop {
 public:
  Loop(Cursor* cursor, std::size_t window, uint32_t timeout_ms, uint32_t tries)
      : cursor_(cursor), timeout_us_(int64_t{timeout_ms} * 1000), tries_(tries) {
    entries_.resize(window);
    free_.reserve(window);
    for (std::size_t i = window; i > 0; --i) free_.push_back(static_cast<int>(i - 1));
    heap_.reserve(window);
    in_flight_.reserve(window * 2);
  }

  bool Open() {
    vorad::platform::SysResult opened;
    socket_ = vorad::platform::Socket::OpenUdp(&opened);
    if (!socket_.Valid() || !MakeNonBlocking(socket_.Handle())) {
      std::fprintf(stderr, "vorad_bench_event_floor: no UDP socket (error %u)\n",
                   static_cast<unsigned>(opened.error));
      return false;
    }
    return true;
  }

  void Run() {
    for (;;) {
      int64_t now = NowUs();
      Expire(now);
      if (!blocked_) Send(now);
      if (heap_.empty() && pending_.empty() && !more_) return;
      int timeout_ms = 0;
      if (!heap_.empty()) {
        const int64_t left = entries_[heap_.front()].deadline - NowUs();
        timeout_ms = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
      } else if (!blocked_) {
        continue;
      } else {
        timeout_ms = 1000;
      }
      bool readable = false, writable = false;
      WaitSocket(socket_.Handle(), blocked_, timeout_ms, &readable, &writable);
      if (writable) blocked_ = false;
      if (readable) Read();
    }
  }

  const Counts& counts() const { return counts_; }

 private:
  // kAnswered: answered while its next try waited in pending_, which frees it when it comes up.
  enum class State : uint8_t { kFree, kWaitingSend, kInFlight, kAnswered };
  struct Entry {
    uint32_t address = 0;
    uint32_t tries = 0;
    int64_t deadline = 0;
    int heap_index = -1;
    State state = State::kFree;
  };

  // The earliest deadline's try has run out: the next try, or the probe ends.
  void Expire(int64_t now) {
    while (!heap_.empty() && entries_[heap_.front()].deadline <= now) {
      const int e = heap_.front();
      HeapRemove(e);
      if (entries_[e].tries < tries_) {
        entries_[e].state = State::kWaitingSend;
        pending_.push_back(e);
      } else {
        End(e);
      }
    }
  }

  // Sends the tries due and fills free entries with new addresses, until the socket refuses.
  void Send(int64_t now) {
    for (;;) {
      int e;
      bool fresh = false;
      if (!pending_.empty()) {
        e = pending_.front();
        if (entries_[e].state == State::kAnswered) {
          pending_.pop_front();
          entries_[e].state = State::kFree;
          free_.push_back(e);
          continue;
        }
      } else if (more_ && !free_.empty()) {
        uint32_t address;
        if (!cursor_->Next(&address)) {
          more_ = false;
          return;
        }
        e = free_.back();
        free_.pop_back();
        entries_[e] = Entry{address, 0, 0, -1, State::kWaitingSend};
        in_flight_.emplace(address, e);
        fresh = true;
      } else {
        return;
      }
      const vorad::platform::SysResult sent = socket_.SendTo(
          vorad::kProbePayload, vorad::kProbePayloadSize, entries_[e].address, AD_PROBE_PORT);
      if (sent.would_block()) {
        if (fresh) pending_.push_back(e);
        blocked_ = true;
        return;
      }
      if (!fresh) pending_.pop_front();
      if (!sent.ok()) ++counts_.failed;  // the try is waited out as though it had gone
      ++counts_.sent;
      Entry& entry = entries_[e];
      ++entry.tries;
      entry.deadline = now + timeout_us_;
      entry.state = State::kInFlight;
      HeapPush(e);
    }
  }

  void Read() {
    uint8_t buffer[1500];
    for (int i = 0; i < kReadsPerWake; ++i) {
      vorad::platform::Socket::Received received;
      const vorad::platform::SysResult r = socket_.ReceiveFrom(buffer, sizeof(buffer), &received);
      if (r.would_block() || r.kind == vorad::platform::SysResult::Kind::kFailed) return;
      if (!r.ok()) continue;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&received.net_address);
      const uint32_t from =
          uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
      auto found = in_flight_.find(from);
      if (found == in_flight_.end()) continue;
      const int e = found->second;
      ++counts_.answered;
      if (entries_[e].state == State::kInFlight) {
        HeapRemove(e);
        End(e);
      } else {
        in_flight_.erase(found);
        entries_[e].state = State::kAnswered;
      }
    }
  }

  void End(int e) {
    auto found = in_flight_.find(entries_[e].address);
    if (found != in_flight_.end() && found->second == e) in_flight_.erase(found);
    entries_[e].state = State::kFree;
    free_.push_back(e);
  }

  bool Earlier(int a, int b) const { return entries_[a].deadline < entries_[b].deadline; }
  void Place(std::size_t i, int e) {
    heap_[i] = e;
    entries_[e].heap_index = static_cast<int>(i);
  }
  void SiftUp(std::size_t i) {
    const int e = heap_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!Earlier(e, heap_[parent])) break;
      Place(i, heap_[parent]);
      i = parent;
    }
    Place(i, e);
  }
  void SiftDown(std::size_t i) {
    const int e = heap_[i];
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= heap_.size()) break;
      if (child + 1 < heap_.size() && Earlier(heap_[child + 1], heap_[child])) ++child;
      if (!Earlier(heap_[child], e)) break;
      Place(i, heap_[child]);
      i = child;
    }
    Place(i, e);
  }
  void HeapPush(int e) {
    heap_.push_back(e);
    SiftUp(heap_.size() - 1);
  }
  void HeapRemove(int e) {
    const std::size_t i = static_cast<std::size_t>(entries_[e].heap_index);
    entries_[e].heap_index = -1;
    const int last = heap_.back();
    heap_.pop_back();
    if (last == e) return;
    Place(i, last);
    SiftUp(i);
    SiftDown(static_cast<std::size_t>(entries_[last].heap_index));
  }

  Cursor* cursor_;
  const int64_t timeout_us_;
  const uint32_t tries_;
  vorad::platform::Socket socket_;
  std::vector<Entry> entries_;
  std::vector<int> free_;
  std::vector<int> heap_;    // entry indices, earliest deadline first
  std::deque<int> pending_;  // entries whose next send the socket refused or a deadline
                             // made due
  std::unordered_map<uint32_t, int> in_flight_;  // address -> entry
  bool more_ = true;
  bool blocked_ = false;
  Counts counts_;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned long threads = 0, timeout_ms = 0, retries = 0, loops = 1;
  std::vector<Range> ranges;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](unsigned long* value) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *value = std::strtoul(argv[++i], &end, 10);
      return end && *end == '\0';
    };
    if (arg == "--threads") {
      if (!number(&threads)) return Usage();
    } else if (arg == "--timeout") {
      if (!number(&timeout_ms)) return Usage();
    } else if (arg == "--retries") {
      if (!number(&retries)) return Usage();
    } else if (arg == "--loops") {
      if (!number(&loops)) return Usage();
    } else {
      SearchAddress target;
      if (!host_targets::ParseTarget(arg, &target).empty()) return Usage();
      if (target.Type == AD_TYPE_HOST) {
        ranges.push_back({target.Address, 1});
      } else if (target.Type == AD_TYPE_SUBNET && ~target.Mask >= 2) {
        // the network's hosts, as a sweep probes them
        ranges.push_back({(target.Address & target.Mask) + 1, ~target.Mask - 1});
      } else {
        return Usage();
      }
    }
  }
  if (threads == 0 || threads > 1000000 || retries == 0 || timeout_ms > 600000 || ranges.empty() ||
      loops < 1 || loops > kMaxLoops) {
    return Usage();
  }
  if (!vorad::platform::StartSocketLibrary()) {
    std::fprintf(stderr, "vorad_bench_event_floor: no sockets\n");
    return 1;
  }
  Cursor cursor(std::move(ranges));
  if (loops > threads) loops = threads;
  std::vector<std::unique_ptr<Loop>> all;
  for (unsigned long l = 0; l < loops; ++l) {
    const std::size_t window = threads / loops + (l < threads % loops ? 1 : 0);
    all.push_back(std::make_unique<Loop>(&cursor, window, static_cast<uint32_t>(timeout_ms),
                                         static_cast<uint32_t>(retries)));
    if (!all.back()->Open()) return 1;
  }
  std::printf("progress 0\n");
  std::fflush(stdout);
  std::vector<std::unique_ptr<vorad::platform::Thread>> others;
  for (std::size_t l = 1; l < all.size(); ++l) {
    others.push_back(std::make_unique<vorad::platform::Thread>());
    Loop* loop = all[l].get();
    if (!others.back()->Start([loop] { loop->Run(); }).ok()) {
      std::fprintf(stderr, "vorad_bench_event_floor: loop %zu did not start\n", l);
      return 1;
    }
  }
  all.front()->Run();
  for (auto& other : others) other->Join();
  Counts total;
  for (const auto& loop : all) {
    total.sent += loop->counts().sent;
    total.answered += loop->counts().answered;
    total.failed += loop->counts().failed;
  }
  std::printf("result 0\n");
  std::printf("floor sent %llu answered %llu failed %llu\n",
              static_cast<unsigned long long>(total.sent),
              static_cast<unsigned long long>(total.answered),
              static_cast<unsigned long long>(total.failed));
  std::fflush(stdout);
  all.clear();
  vorad::platform::CleanupSocketLibrary();
  return 0;
}
