// A host for the stress tests, built for both platforms on the public interface alone. It runs
// COUNT searches of one kind and prints one line per search:
//
//   stress_host SCENARIO COUNT [options] TARGET...
//     search    back to back:       "search I result R"
//     stop      each stopped by StopSearch from another thread at a random moment:
//               "stop I told T at_ms A return_ms D result R late L"
//     shutdown  each interrupted by Shutdown from another thread at a random moment, then
//               Startup and a search that runs to its end:
//               "shutdown I told T at_ms A return_ms D result R late L", "startup I S", "search I
//               result R"
//   After each search, one line per device address: "found A.B.C.D COUNT NAME".
//   At the end: "done".
//
// at_ms is the moment of the stop (or Shutdown) after the search's first record, return_ms the
// time from that call to StartSearch's return; told is what StopSearch (Shutdown) returned; late
// is the number of callbacks that began after it had returned.
// A call that does not return within --deadline-ms ends the program with "hang: WHAT" and exit
// status 3, so that a hang shows as a failure and never stalls the run. --late-ms marks a return
// later than that after the stop as "late", and after --max-late of them the program gives up
// ("gave up after N late returns", exit status 4), which keeps a broken library's run short.
//
// Options: --threads N --timeout MS --retries N (default 64, 100, 1), --names, --window MS (the
// random moment is within it, default 200), --seed N, --pause-at I (repeatable: after search I
// print "paused I" and wait for a line on standard input, so that the driver can look at the
// process). Targets as the system tests' search host takes them (host:A.B.C.D, net:A.B.C.D/M.M.M.M,
// ...); one behind --first-only is searched by the first search alone, one behind --ended-only
// last, by the searches that are stopped or shut down, one behind --last after all others.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_targets.h"
#include "vorad32.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string scenario;
  int count = 0;
  uint32_t threads = 64, timeout = 100, retries = 1;
  bool names = false;
  int window_ms = 200;
  unsigned seed = 0;
  bool seeded = false;
  std::set<int> pauses;
  long deadline_ms = 30000;
  long late_ms = -1;
  int max_late = 5;
  std::vector<SearchAddress> targets;
  std::vector<SearchAddress> first_targets;  // searched by the first search only
  std::vector<SearchAddress> ended_targets;  // searched last, by the searches that are ended
  std::vector<SearchAddress> last_targets;   // searched after all others
  bool first_done = false;
};

// Ends the program when a call runs past its deadline.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    quit_ = true;
    thread_.join();
  }
  void Arm(const char* what, int index, long ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    index_ = index;
    ms_ = ms;
    deadline_ = Clock::now() + std::chrono::milliseconds(ms);
    armed_ = true;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

 private:
  void Run() {
    while (!quit_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard<std::mutex> lock(mutex_);
      if (armed_ && Clock::now() > deadline_) {
        std::printf("hang: %s %d did not return within %ld ms\n", what_, index_, ms_);
        std::fflush(stdout);
        std::_Exit(3);
      }
    }
  }
  std::mutex mutex_;
  const char* what_ = "";
  int index_ = 0;
  long ms_ = 0;
  Clock::time_point deadline_;
  bool armed_ = false;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// What the callback saw in one search.
struct Seen {
  std::atomic<bool> first{false};
  std::map<std::string, std::pair<int, std::string>> devices;  // address -> count, last name
  std::atomic<bool> end_returned{false};  // the StopSearch (Shutdown) has returned
  std::atomic<int> late{0};               // callbacks begun after that
} g_seen;

void VORAD_CALL OnResult(const void* record, int32_t size) {
  if (g_seen.end_returned) ++g_seen.late;
  g_seen.first = true;
  if (size == AD_PROGRESS_RECORD_SIZE) return;
  const unsigned char* b = static_cast<const unsigned char*>(record);
  char address[16];
  std::snprintf(address, sizeof(address), "%u.%u.%u.%u", b[8], b[9], b[10], b[11]);
  auto& entry = g_seen.devices[address];
  ++entry.first;
  entry.second = AD_DEVICE_NAME(record);
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "stress_host: %s\n", message.c_str());
  return 2;
}

const SearchFlags kNoFlags = {0, 0};

void Add(const std::vector<SearchAddress>& targets) {
  AddSearchAddress(host_targets::AsAddressBuffer(host_targets::AddressBuffer(targets)), nullptr);
}

// The options and the targets, which every search empties. Each call puts its targets in front
// of the earlier ones, so the targets added first are searched last.
void Prepare(Settings& s, bool ended) {
  SetOptions(s.threads, s.retries, s.timeout, 5);
  if (!s.last_targets.empty()) Add(s.last_targets);
  if (ended && !s.ended_targets.empty()) Add(s.ended_targets);
  std::vector<SearchAddress> targets = s.targets;
  if (!s.first_done) targets.insert(targets.end(), s.first_targets.begin(), s.first_targets.end());
  s.first_done = true;
  Add(targets);
}

void PrintFound() {
  for (const auto& [address, entry] : g_seen.devices) {
    std::printf("found %s %d %s\n", address.c_str(), entry.first,
                entry.second.empty() ? "-" : entry.second.c_str());
  }
}

// One search that runs to its end.
int Search(Settings& s, Watchdog& watchdog, int index) {
  g_seen.devices.clear();
  g_seen.first = false;
  Prepare(s, false);
  watchdog.Arm("StartSearch of search", index, s.deadline_ms);
  const uint16_t result = StartSearch(s.names ? 1 : 0, &kNoFlags, OnResult);
  watchdog.Disarm();
  std::printf("search %d result %u\n", index, result);
  PrintFound();
  return result;
}

// One search ended from another thread, at a random moment after its first record, by `end`
// (StopSearch or Shutdown). Returns false when the return came late.
template <typename End>
bool EndedSearch(Settings& s, Watchdog& watchdog, int index, std::mt19937& random, const char* name,
                 const char* call, End end) {
  g_seen.devices.clear();
  g_seen.first = false;
  g_seen.late = 0;
  Prepare(s, true);
  const int at_ms = std::uniform_int_distribution<int>(0, s.window_ms)(random);
  std::atomic<bool> returned{false};
  std::atomic<int> told{-1};
  Clock::time_point first_record, called;
  std::thread ender([&] {
    while (!g_seen.first && !returned) std::this_thread::sleep_for(std::chrono::microseconds(200));
    first_record = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(at_ms));
    called = Clock::now();
    watchdog.Arm(call, index, s.deadline_ms);
    told = end();
    g_seen.end_returned = true;
    watchdog.Arm("StartSearch after its end was called, of search", index, s.deadline_ms);
  });
  watchdog.Arm("StartSearch, before its end was called, of search", index, s.deadline_ms);
  const uint16_t result = StartSearch(s.names ? 1 : 0, &kNoFlags, OnResult);
  const Clock::time_point back = Clock::now();
  returned = true;
  ender.join();
  watchdog.Disarm();
  // A stop that came after the search's end has no return time.
  const double return_ms = called < back ? Ms(back - called) : -1;
  g_seen.end_returned = false;
  std::printf("%s %d told %d at_ms %.1f return_ms %.1f result %u late %d\n", name, index,
              told.load(), Ms(called - first_record), return_ms, result, g_seen.late.load());
  PrintFound();
  return s.late_ms < 0 || return_ms <= s.late_ms;
}

void Pause(const Settings& s, int index) {
  if (!s.pauses.count(index)) return;
  std::printf("paused %d\n", index);
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof(line), stdin)) return;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  bool first_only = false, ended_only = false, last = false;
  if (argc < 3) return Fail("usage: stress_host search|stop|shutdown COUNT [options] TARGET...");
  s.scenario = argv[1];
  s.count = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    auto number = [&] { return i + 1 < argc ? std::strtol(argv[++i], nullptr, 10) : 0l; };
    if (arg == "--threads") {
      s.threads = static_cast<uint32_t>(number());
    } else if (arg == "--timeout") {
      s.timeout = static_cast<uint32_t>(number());
    } else if (arg == "--retries") {
      s.retries = static_cast<uint32_t>(number());
    } else if (arg == "--names") {
      s.names = true;
    } else if (arg == "--window") {
      s.window_ms = static_cast<int>(number());
    } else if (arg == "--seed") {
      s.seed = static_cast<unsigned>(number());
      s.seeded = true;
    } else if (arg == "--pause-at") {
      s.pauses.insert(static_cast<int>(number()));
    } else if (arg == "--deadline-ms") {
      s.deadline_ms = number();
    } else if (arg == "--late-ms") {
      s.late_ms = number();
    } else if (arg == "--max-late") {
      s.max_late = static_cast<int>(number());
    } else if (arg == "--first-only") {
      first_only = true;
    } else if (arg == "--ended-only") {
      ended_only = true;
    } else if (arg == "--last") {
      last = true;
    } else {
      SearchAddress t;
      const std::string wrong = host_targets::ParseTarget(arg, &t);
      if (!wrong.empty()) return Fail(wrong);
      (first_only   ? s.first_targets
       : ended_only ? s.ended_targets
       : last       ? s.last_targets
                    : s.targets)
          .push_back(t);
      first_only = ended_only = last = false;
    }
  }
  if (s.scenario != "search" && s.scenario != "stop" && s.scenario != "shutdown") {
    return Fail("unknown scenario " + s.scenario);
  }
  if (!s.seeded) s.seed = std::random_device()();
  std::mt19937 random(s.seed);
  std::printf("seed %u\n", s.seed);

  Watchdog watchdog;
  watchdog.Arm("Startup", 0, s.deadline_ms);
  if (Startup() != 1) return Fail("Startup failed");
  watchdog.Disarm();
  int late = 0;
  for (int i = 1; i <= s.count; ++i) {
    bool in_time = true;
    if (s.scenario == "search") {
      Search(s, watchdog, i);
    } else if (s.scenario == "stop") {
      in_time = EndedSearch(s, watchdog, i, random, "stop", "StopSearch of search", StopSearch);
    } else {
      in_time = EndedSearch(s, watchdog, i, random, "shutdown", "Shutdown during search", Shutdown);
      watchdog.Arm("Startup after the Shutdown of search", i, s.deadline_ms);
      std::printf("startup %d %d\n", i, Startup());
      watchdog.Disarm();
      Search(s, watchdog, i);
    }
    std::fflush(stdout);
    if (!in_time && ++late >= s.max_late) {
      std::printf("gave up after %d late returns\n", late);
      std::fflush(stdout);
      Shutdown();
      return 4;
    }
    Pause(s, i);
  }
  watchdog.Arm("Shutdown at the end", 0, s.deadline_ms);
  Shutdown();
  watchdog.Disarm();
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
