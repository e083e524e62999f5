// The fault walk: a small search with names and the log, run once per fallible call of each kind
// with that one call failing. Each run is a process of its own (this program, started again with
// --fault-run), so that a crash, a hang or a leak is that run's alone and is seen as such.
//
// A run must end by its deadline, exit cleanly (under AddressSanitizer: with no leak), and report
// either a documented failure (Startup 0, StartLogging 0, StartSearch 1 with its log line) or a
// complete result: every answering device once, named, unless the one failed call explains the
// gap (its own probe's send, or a name that could not be looked up).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "vorad32.h"

using vorad::platform::FaultKind;

namespace {

// The search: 127.84.0.0/29 (hosts .1 to .6); the simulator answers for .1 to .3, which the
// namespace's hosts file names prn-01 to prn-03.
const uint32_t kNetworkAddress = 0x7F540000u;
const uint32_t kNetworkMask = 0xFFFFFFF8u;
const std::map<std::string, std::string> kDevices = {
    {"127.84.0.1", "prn-01"}, {"127.84.0.2", "prn-02"}, {"127.84.0.3", "prn-03"}};
constexpr int kRunDeadlineSeconds = 15;
constexpr int kRunsAtOnce = 8;

const char* kKindNames[] = {"allocation", "socket", "send", "receive",
                            "thread",     "lookup", "log",  "random"};

// ---- The run: what one child process does and prints ----

void VORAD_CALL OnResult(const void* record, int32_t size) {
  if (size == AD_PROGRESS_RECORD_SIZE) return;
  const unsigned char* b = static_cast<const unsigned char*>(record);
  int32_t length;
  std::memcpy(&length, b + 4, 4);
  std::printf("device %u.%u.%u.%u name %s size %d length %d\n", b[8], b[9], b[10], b[11],
              AD_DEVICE_NAME(record), size, length);
}

// Prints each step's result and, after it, the calls counted so far: the step in which the
// failed call fell is the first whose count reaches it.
int FaultRun(FaultKind kind, uint64_t nth) {
  auto counted = [](const char* step) {
    std::printf("calls-after %s %llu\n", step,
                static_cast<unsigned long long>(vorad::platform::FaultCalls()));
  };
  // Line by line: a run that hangs and is killed has still shown how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vorad::platform::ArmFault(kind, nth);
  std::printf("logging %d\n", StartLogging());
  counted("logging");
  const int32_t started = Startup();
  std::printf("startup %d\n", started);
  counted("startup");
  if (started == 1) {
    SettingsRecord settings = {AD_SET_SETTINGS, 1, 0, 0, 8, 50, 1};
    uint16_t size = sizeof(settings);
    AdvancedSettings(&settings, &settings, &size);
    unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
    const uint32_t count = 1;
    const SearchAddress target = {kNetworkAddress, kNetworkMask, AD_TYPE_SUBNET};
    std::memcpy(buffer, &count, 4);
    std::memcpy(buffer + 4, &target, sizeof(target));
    const uint16_t added = AddSearchAddress(reinterpret_cast<SearchAddressBuffer*>(buffer),
                                            [](const void*, int32_t) {});
    std::printf("added %u\n", added);
    counted("add");
    if (added == 0) {
      const SearchFlags flags = {0, 0};
      std::printf("result %u\n", StartSearch(1, &flags, OnResult));
    }
    counted("search");
    std::printf("shutdown %d\n", Shutdown());
    counted("shutdown");
  }
  StopLogging();
  counted("end");
  vorad::platform::DisarmFaults();
  std::fflush(stdout);
  return 0;
}

// ---- The walk: starting runs and judging what they print ----

struct Outcome {
  std::string kind;
  uint64_t nth = 0;
  int status = -1;  // waitpid's
  bool timed_out = false;
  std::vector<std::string> lines;  // the run's own
  std::vector<std::string> log;    // the diagnostic log's lines, without their time
  std::string errors;              // its standard error
  std::string Value(const std::string& key) const {
    for (const std::string& line : lines) {
      if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The step in which the failed call fell; empty when none failed.
  std::string FailedIn() const {
    if (nth == 0) return "";
    for (const std::string& line : lines) {
      char step[32];
      unsigned long long calls;
      if (std::sscanf(line.c_str(), "calls-after %31s %llu", step, &calls) == 2 && calls >= nth) {
        return step;
      }
    }
    return "";
  }
  std::string Describe() const {
    std::ostringstream out;
    out << kind << " call " << nth << " (failed in: " << FailedIn() << "):";
    for (const std::string& line : lines) out << "\n  " << line;
    if (!errors.empty()) out << "\n  stderr: " << errors.substr(0, 4000);
    return out.str();
  }
};

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "HH:MM:SS: text"
    lines.push_back(line.size() > 10 ? line.substr(10) : line);
  }
  return lines;
}

std::string Scratch() {
  static const std::string scratch = [] {
    std::string pattern = std::string(VORAD_FAULT_SCRATCH) + "/walk-XXXXXX";
    mkdir(VORAD_FAULT_SCRATCH, 0700);
    return std::string(mkdtemp(pattern.data()) ? pattern : "");
  }();
  return scratch;
}

// A started child process with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

Child Spawn(const std::vector<std::string>& argv, const std::string& errors_path,
            const std::vector<std::pair<std::string, std::string>>& env) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors >= 0) dup2(errors, 2);
    close(pipe_fds[0]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  // Read only what is there: a run that hangs must not hang the walk.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  Child child;
  child.pid = pid;
  child.out = pipe_fds[0];
  child.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunDeadlineSeconds);
  return child;
}

// Starts the simulator and waits (10 s at most) until it says "ready".
Child StartSimulator(const std::vector<std::string>& argv, const std::string& errors_path) {
  Child simulator = Spawn(argv, errors_path, {});
  if (simulator.pid <= 0) return simulator;
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (simulator.text.find("ready") == std::string::npos &&
         std::chrono::steady_clock::now() < ready_by) {
    pollfd p = {simulator.out, POLLIN, 0};
    poll(&p, 1, 100);
    char buffer[256];
    const ssize_t n = read(simulator.out, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n > 0) simulator.text.append(buffer, n);
  }
  return simulator;
}

// Runs the walk's runs, a few at once, each ended by SIGKILL at its deadline.
std::vector<Outcome> RunAll(FaultKind kind, const std::vector<uint64_t>& nths) {
  std::vector<Outcome> outcomes(nths.size());
  std::map<std::size_t, Child> running;
  std::size_t next = 0;
  while (next < nths.size() || !running.empty()) {
    while (next < nths.size() && running.size() < kRunsAtOnce) {
      const std::string dir =
          Scratch() + "/" + kKindNames[static_cast<int>(kind)] + "-" + std::to_string(nths[next]);
      mkdir(dir.c_str(), 0700);
      outcomes[next].kind = kKindNames[static_cast<int>(kind)];
      outcomes[next].nth = nths[next];
      running[next] = Spawn({"/proc/self/exe", "--fault-run",
                             std::to_string(static_cast<int>(kind)), std::to_string(nths[next])},
                            dir + "/stderr",
                            {{"VORAD32_LOG_DIR", dir}, {"VORAD32_REGISTRY", dir + "/registry"}});
      ++next;
    }
    std::vector<pollfd> fds;
    for (const auto& [index, child] : running) fds.push_back({child.out, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    for (auto it = running.begin(); it != running.end();) {
      Child& child = it->second;
      char buffer[4096];
      ssize_t n;
      while ((n = read(child.out, buffer, sizeof(buffer))) > 0) child.text.append(buffer, n);
      const bool late = std::chrono::steady_clock::now() > child.deadline;
      if (n == 0 || late) {
        Outcome& o = outcomes[it->first];
        if (n != 0) {
          o.timed_out = true;
          kill(child.pid, SIGKILL);
        }
        waitpid(child.pid, &o.status, 0);
        close(child.out);
        std::istringstream lines(child.text);
        for (std::string line; std::getline(lines, line);) o.lines.push_back(line);
        const std::string dir = Scratch() + "/" + o.kind + "-" + std::to_string(o.nth);
        o.log = ReadLines(dir + "/VorAD32.log");
        std::ifstream errors(dir + "/stderr");
        o.errors.assign(std::istreambuf_iterator<char>(errors), {});
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  return outcomes;
}

// Judges one run; empty when it behaved as documented.
std::string Judge(FaultKind kind, const Outcome& o) {
  if (o.timed_out) return "did not end within " + std::to_string(kRunDeadlineSeconds) + " s";
  if (!WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0) {
    return WIFSIGNALED(o.status) ? "ended by signal " + std::to_string(WTERMSIG(o.status))
                                 : "exited with " + std::to_string(WEXITSTATUS(o.status)) +
                                       " (a sanitizer report or leak when under ASan)";
  }
  const std::string failed_in = o.FailedIn();
  if (o.Value("calls-after").empty()) return "printed no call count";
  // Each step either succeeds or, when the failed call fell in it, reports its failure.
  const bool logging = o.Value("logging") == "1";
  if (!logging && !(failed_in == "logging" && o.Value("logging") == "0")) {
    return "StartLogging refused without a failure of its own";
  }
  if (o.Value("startup") != "1") {
    return failed_in == "startup" && o.Value("startup") == "0"
               ? ""
               : "Startup refused without a failure of its own";
  }
  if (o.Value("added") != "0") {
    return failed_in == "add" && o.Value("added") == "1"
               ? ""
               : "AddSearchAddress refused the target: " + o.Value("added");
  }
  if (o.Value("shutdown") != "1") return "Shutdown did not stop the started library";
  const bool fired = failed_in == "search";
  const std::string result = o.Value("result");
  if (result == "1") {
    if (!fired) return "StartSearch failed without a failure of its own";
    if (logging && !o.Logged("Initialization failure in StartSearch()!!!") &&
        !o.Logged("General failure in StartSearch()!!!")) {
      return "StartSearch returned 1 without its log line";
    }
    return "";
  }
  if (result != "0") return "StartSearch returned " + result;

  // A complete result: each device once, its record whole, named unless a lookup could not be.
  std::map<std::string, int> seen;
  for (const std::string& line : o.lines) {
    if (line.rfind("device ", 0) != 0) continue;
    char address[32], name[256];
    int size = 0, length = 0;
    if (std::sscanf(line.c_str(), "device %31s name %255s size %d length %d", address, name, &size,
                    &length) != 4) {
      // An unnamed record has an empty name.
      if (std::sscanf(line.c_str(), "device %31s name  size %d length %d", address, &size,
                      &length) != 3) {
        return "unreadable line: " + line;
      }
      name[0] = '\0';
    }
    if (size != length + 8) return "a record whose length does not match its size: " + line;
    auto device = kDevices.find(address);
    if (device == kDevices.end()) return "a device that does not exist: " + line;
    if (++seen[address] > 1) return "a device reported twice: " + line;
    const bool may_lose_name =
        fired && (kind == FaultKind::kLookup || kind == FaultKind::kAllocation ||
                  kind == FaultKind::kThread);
    if (name != device->second && !(may_lose_name && std::string(name) == "NoHostName")) {
      return "a device named '" + std::string(name) + "': " + line;
    }
  }
  for (const auto& [address, name] : kDevices) {
    if (seen.count(address)) continue;
    // Only its own probe's failed send excuses a missing device: no send to it is logged.
    const bool own_send_failed = fired && kind == FaultKind::kSend && logging &&
                                 o.Logged("UDP sendto() error. Error = ") &&
                                 !o.Logged("Sending UDP to " + address);
    if (!own_send_failed) return "result 0 without the device " + address;
  }
  return "";
}

class FaultWalk : public ::testing::TestWithParam<FaultKind> {};

TEST_P(FaultWalk, EveryFailedCallEndsAsDocumented) {
  if (!std::getenv("VORAD_TEST_NETNS")) {
    GTEST_SKIP() << "needs root: the search runs only inside a network namespace of its own";
  }
  ASSERT_FALSE(Scratch().empty());
  const FaultKind kind = GetParam();
  // The simulator answers for the devices until the walk ends.
  std::vector<std::string> sim = {VORAD_PRINTER_SIM, "--duration", "600"};
  for (const auto& [address, name] : kDevices) {
    sim.push_back("--answer");
    sim.push_back(address);
  }
  Child simulator =
      StartSimulator(sim, Scratch() + "/simulator-" + kKindNames[static_cast<int>(kind)]);
  ASSERT_NE(simulator.text.find("ready"), std::string::npos) << "the simulator did not start";

  // Armed at 0 nothing fails: the run counts the calls, and its result is the complete one.
  const Outcome count_run = RunAll(kind, {0}).front();
  ASSERT_EQ(Judge(kind, count_run), "") << count_run.Describe();
  ASSERT_EQ(count_run.Value("result"), "0") << count_run.Describe();
  const uint64_t calls = std::stoull(
      count_run.Value("calls-after end").empty() ? "0" : count_run.Value("calls-after end"));
  std::vector<uint64_t> nths;
  for (uint64_t n = 1; n <= calls; ++n) nths.push_back(n);
  const std::vector<Outcome> outcomes = RunAll(kind, nths);

  int failed = 0;
  std::map<std::string, int> statuses;
  for (const Outcome& o : outcomes) {
    const std::string verdict = Judge(kind, o);
    EXPECT_EQ(verdict, "") << o.Describe();
    if (!verdict.empty()) ++failed;
    ++statuses[o.Value("startup") != "1" ? "startup 0" : "result " + o.Value("result")];
  }
  std::printf("%s: %llu calls walked, %d runs not as documented;",
              kKindNames[static_cast<int>(kind)], static_cast<unsigned long long>(calls), failed);
  for (const auto& [status, n] : statuses) std::printf(" %s: %d", status.c_str(), n);
  std::printf("\n");

  kill(simulator.pid, SIGTERM);
  waitpid(simulator.pid, nullptr, 0);
  close(simulator.out);
  // The runs' folders stay for a look when a run went wrong.
  if (!HasFailure()) {
    for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
      if (entry.path().filename().string().rfind(
              kKindNames[static_cast<int>(kind)] + std::string("-"), 0) == 0 ||
          entry.path().filename().string() ==
              std::string("simulator-") + kKindNames[static_cast<int>(kind)]) {
        std::filesystem::remove_all(entry.path());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultWalk,
                         ::testing::Values(FaultKind::kAllocation, FaultKind::kSocket,
                                           FaultKind::kSend, FaultKind::kReceive,
                                           FaultKind::kThread, FaultKind::kLookup,
                                           FaultKind::kLogOpen),
                         [](const ::testing::TestParamInfo<FaultKind>& info) {
                           return std::string(kKindNames[static_cast<int>(info.param)]);
                         });

std::vector<std::string> g_devices;

void VORAD_CALL CollectDevice(const void* record, int32_t size) {
  if (size == AD_PROGRESS_RECORD_SIZE) return;
  const unsigned char* b = static_cast<const unsigned char*>(record);
  g_devices.push_back(std::to_string(b[8]) + "." + std::to_string(b[9]) + "." +
                      std::to_string(b[10]) + "." + std::to_string(b[11]));
}

// Only address-mask requests need the system's random source. Without getrandom the draw comes
// from /dev/urandom; without either, searches of hosts and networks still run whole, and only
// one that must ask for a mask fails, with its log line.
TEST(RandomSource, WithoutItOnlyASearchThatAsksForAMaskFails) {
  if (!std::getenv("VORAD_TEST_NETNS")) {
    GTEST_SKIP() << "needs root: the search runs only inside a network namespace of its own";
  }
  ASSERT_FALSE(Scratch().empty());
  const std::string dir = Scratch() + "/random";
  mkdir(dir.c_str(), 0700);
  setenv("VORAD32_LOG_DIR", dir.c_str(), 1);
  setenv("VORAD32_REGISTRY", (dir + "/registry").c_str(), 1);
  Child simulator = StartSimulator({VORAD_PRINTER_SIM, "--duration", "120", "--answer",
                                    "127.84.0.2", "--mask", "127.84.0.0/29=255.255.255.248"},
                                   dir + "/simulator");
  ASSERT_NE(simulator.text.find("ready"), std::string::npos) << "the simulator did not start";
  ASSERT_EQ(Startup(), 1);
  SettingsRecord settings = {AD_SET_SETTINGS, 1, 0, 0, 8, 50, 1};
  uint16_t size = sizeof(settings);
  ASSERT_EQ(AdvancedSettings(&settings, &settings, &size), 0);

  const struct {
    const char* name;
    SearchAddress target;
    uint32_t probe_host_masks;
    bool every_source_fails;  // else only getrandom does
    int result;
  } cases[] = {
      {"a host", {0x7F540002u, 0xFFFFFFFFu, AD_TYPE_HOST}, 0, true, 0},
      {"a network", {kNetworkAddress, kNetworkMask, AD_TYPE_SUBNET}, 0, true, 0},
      {"a network whose mask is learnt", {0x7F540002u, 0, AD_TYPE_DISCOVER_MASK}, 0, true, 1},
      {"a host whose network is learnt", {0x7F540002u, 0xFFFFFFFFu, AD_TYPE_HOST}, 1, true, 1},
      {"a network whose mask is learnt, from /dev/urandom",
       {0x7F540002u, 0, AD_TYPE_DISCOVER_MASK},
       0,
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
    const uint32_t count = 1;
    std::memcpy(buffer, &count, 4);
    std::memcpy(buffer + 4, &c.target, sizeof(c.target));
    ASSERT_EQ(AddSearchAddress(reinterpret_cast<SearchAddressBuffer*>(buffer),
                               [](const void*, int32_t) {}),
              0);
    ASSERT_EQ(StartLogging(), 1);
    g_devices.clear();
    if (c.every_source_fails) {
      vorad::platform::ArmTransientFaults(FaultKind::kRandom, 1);
    } else {
      vorad::platform::ArmFault(FaultKind::kRandom, 1);
    }
    const SearchFlags flags = {c.probe_host_masks, 0};
    const uint16_t result = StartSearch(0, &flags, CollectDevice);
    const uint64_t draws = vorad::platform::FaultCalls(FaultKind::kRandom);
    vorad::platform::DisarmFaults();
    StopLogging();
    const std::vector<std::string> log = ReadLines(dir + "/VorAD32.log");
    const bool failure_line = std::find(log.begin(), log.end(),
                                        "Initialization failure in StartSearch()!!!") != log.end();
    EXPECT_EQ(result, c.result) << ::testing::PrintToString(log);
    EXPECT_EQ(failure_line, c.result == 1) << ::testing::PrintToString(log);
    EXPECT_EQ(g_devices,
              c.result == 0 ? std::vector<std::string>{"127.84.0.2"} : std::vector<std::string>{});
    // Each search that asks for a mask tries both sources; one that does not, neither.
    EXPECT_EQ(draws, c.result == 0 && c.every_source_fails ? 0u : 2u);
  }
  EXPECT_EQ(Shutdown(), 1);
  kill(simulator.pid, SIGTERM);
  waitpid(simulator.pid, nullptr, 0);
  close(simulator.out);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fault-run") == 0) {
    return FaultRun(static_cast<FaultKind>(std::atoi(argv[2])),
                    std::strtoull(argv[3], nullptr, 10));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
