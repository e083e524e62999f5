// Stress tests: an answer flood during a named sweep, searches stopped and the library shut down
// at random moments, and long runs of searches that must leave nothing behind. Each runs the
// stress host (stress_host.cpp) against vorad-printer-sim, inside the network namespace that
// tests/system/netns-run makes for it, and each is bounded in count and time: the host ends itself
// when a call hangs, and the test kills it at a deadline of its own.
//
// `--long` (or VORAD_STRESS_LONG=1) runs the same tests ten times longer, for a soak by hand:
//   tests/system/netns-run build/native/tests/stress/vorad_stress_tests --long
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sanitizer's shadow memory and histories grow with what the program does: the memory bounds
// are the library's own, so a sanitized build allows for the sanitizer's share.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr long kSanitizerMemoryFactor = kSanitized ? 8 : 1;

using Clock = std::chrono::steady_clock;

bool g_long = false;

int Scaled(int n) {
  return g_long ? n * 10 : n;
}

// How long one run of the stress host may take: within CTest's timeout, so that the test's own
// message says what hung.
int RunSeconds() {
  return g_long ? 3600 : 150;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A program with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line, or nothing at the end of the output or at the deadline.
  std::optional<std::string> ReadLine(Clock::time_point deadline) {
    for (;;) {
      std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (out_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof(chunk));
      if (n <= 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void WriteLine(const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(in_, text.data(), text.size());
    (void)ignored;
  }

  // Its exit status, after it ended by itself or was killed at the deadline (then -1).
  int Wait(Clock::time_point deadline) {
    int status = 0;
    while (pid_ > 0) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > deadline) {
        Kill();
        return -1;
      }
      usleep(10000);
    }
    return -1;
  }

  void Terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    for (int* fd : {&in_, &out_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// vorad-printer-sim; Stop() returns its counts: "probes A.B.C.D" -> n, "flood RANGE" -> n.
class PrinterSim {
 public:
  explicit PrinterSim(std::vector<std::string> args)
      : child_([&] {
          args.insert(args.begin(), VORAD_PRINTER_SIM);
          return args;
        }()) {
    auto line = child_.ReadLine(Clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(line.value_or("(nothing)"), "ready");
  }

  std::map<std::string, long> Stop() {
    child_.Terminate();
    std::map<std::string, long> counts;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (auto line = child_.ReadLine(deadline)) {
      std::vector<std::string> w = Words(*line);
      if (w.size() == 3) counts[w[0] + " " + w[1]] = std::atol(w[2].c_str());
    }
    child_.Wait(deadline);
    return counts;
  }

 private:
  Child child_;
};

// What /proc says about a running process.
struct ProcessState {
  long threads = 0, rss_kb = 0, peak_rss_kb = 0, descriptors = 0;
};

ProcessState StateOf(pid_t pid) {
  ProcessState state;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    long* field = StartsWith(line, "Threads:") ? &state.threads
                  : StartsWith(line, "VmRSS:") ? &state.rss_kb
                  : StartsWith(line, "VmHWM:") ? &state.peak_rss_kb
                                               : nullptr;
    if (field) *field = std::atol(line.c_str() + line.find(':') + 1);
  }
  if (DIR* fds = opendir((dir + "/fd").c_str())) {
    while (dirent* e = readdir(fds)) state.descriptors += e->d_name[0] != '.' ? 1 : 0;
    closedir(fds);
  }
  return state;
}

// The namespace's count of UDP datagrams dropped for a full receive buffer (RcvbufErrors).
long ReceiveBufferDrops() {
  std::ifstream snmp("/proc/net/snmp");
  std::vector<std::string> names;
  for (std::string line; std::getline(snmp, line);) {
    if (!StartsWith(line, "Udp: ")) continue;
    std::vector<std::string> w = Words(line);
    if (names.empty()) {
      names = w;
      continue;
    }
    for (std::size_t i = 0; i < names.size() && i < w.size(); ++i) {
      if (names[i] == "RcvbufErrors") return std::atol(w[i].c_str());
    }
  }
  return -1;
}

// What one run of the stress host printed, and the state of the process at each pause.
struct HostRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::map<int, ProcessState> paused;
  std::string Text() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  // Lines that begin with `kind`, split into words.
  std::vector<std::vector<std::string>> Of(const std::string& kind) const {
    std::vector<std::vector<std::string>> found;
    for (const std::string& l : lines) {
      std::vector<std::string> w = Words(l);
      if (!w.empty() && w[0] == kind) found.push_back(w);
    }
    return found;
  }
  // The first line that tells why the host ended early, or "".
  std::string Failure() const {
    for (const std::string& l : lines) {
      if (StartsWith(l, "hang:") || StartsWith(l, "gave up")) return l;
    }
    return "";
  }
};

// The devices of each search: the "found" lines after each "search" (or "stop"/"shutdown") line.
std::vector<std::map<std::string, std::pair<int, std::string>>> FoundPerSearch(
    const HostRun& run, const std::string& kind) {
  std::vector<std::map<std::string, std::pair<int, std::string>>> searches;
  bool in = false;
  for (const std::string& l : run.lines) {
    std::vector<std::string> w = Words(l);
    if (w.empty()) continue;
    if (w[0] == kind) {
      searches.emplace_back();
      in = true;
    } else if (w[0] == "found" && in && w.size() == 4) {
      searches.back()[w[1]] = {std::atoi(w[2].c_str()), w[3]};
    } else if (w[0] != "found") {
      in = false;
    }
  }
  return searches;
}

// Takes the name server's port and never answers, so that every lookup that reaches it waits
// for its timeout.
class SilentNameServer {
 public:
  SilentNameServer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << "cannot take the name server's port";
  }
  ~SilentNameServer() { close(socket_); }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

 private:
  int socket_ = -1;
};

enum class Host { kNative, kWine };

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside a namespace of the test's own, the probes and the name lookups would reach the
    // machine's network and its name server.
    if (std::getenv("VORAD_TEST_NETNS") == nullptr) {
      GTEST_SKIP() << "needs root: stress tests run only inside a network namespace of their own";
    }
    std::string pattern = std::string(VORAD_NATIVE_BUILD) + "/tests/stress/scratch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    setenv("VORAD32_LOG_DIR", scratch_.c_str(), 1);
    setenv("VORAD32_REGISTRY", (scratch_ + "/registry").c_str(), 1);
  }

  void TearDown() override {
    if (!wine_prefix_.empty())
      Shell("WINEPREFIX='" + wine_prefix_ + "' wineserver -k >/dev/null 2>&1");
    if (!scratch_.empty()) Shell("rm -rf '" + scratch_ + "'");
  }

  static int Shell(const std::string& command) { return std::system(command.c_str()); }

  // The command that runs the stress host of the build; empty (and the test skipped) when the
  // Windows build is missing.
  std::vector<std::string> HostCommand(Host host) {
    if (host == Host::kNative) return {VORAD_STRESS_HOST};
    const std::string win32 = VORAD_WIN32_BUILD;
    const std::string exe = win32 + "/tests/stress/stress_host.exe";
    const std::string prefix = win32 + "/wine-prefix";
    if (access(exe.c_str(), R_OK) != 0 || access((prefix + "/.vorad-ready").c_str(), R_OK) != 0) {
      return {};
    }
    // A prefix of the namespace's own, so that its Wine server's sockets live in here; the
    // system DLLs are shared with the template through hard links.
    wine_prefix_ = scratch_ + "/prefix";
    const std::string dlls = "drive_c/windows/system32";
    EXPECT_EQ(Shell("mkdir -p '" + wine_prefix_ + "' && tar -C '" + prefix + "' --exclude=./" +
                    dlls + " -cf - . | tar -C '" + wine_prefix_ + "' -xf - && { cp -al '" + prefix +
                    "/" + dlls + "' '" + wine_prefix_ + "/" + dlls + "' 2>/dev/null || cp -a '" +
                    prefix + "/" + dlls + "' '" + wine_prefix_ + "/" + dlls + "'; }"),
              0);
    return {VORAD_WINE_RUN, wine_prefix_, exe};
  }

  // Runs the host to its end, or kills it after `seconds`. At each "paused I" line the process's
  // state is noted and the host goes on.
  HostRun RunHost(Host host, const std::vector<std::string>& args, int seconds) {
    HostRun run;
    std::vector<std::string> argv = HostCommand(host);
    if (argv.empty()) return run;
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (auto line = child.ReadLine(deadline)) {
      run.lines.push_back(*line);
      std::vector<std::string> w = Words(*line);
      if (w.size() == 2 && w[0] == "paused") {
        run.paused[std::atoi(w[1].c_str())] = StateOf(child.pid());
        child.WriteLine("go");
      }
    }
    run.exit_code = child.Wait(deadline);
    if (run.exit_code == -1) {
      ADD_FAILURE() << "the stress host did not end within " << seconds << " s";
    }
    return run;
  }

  bool SkipWithoutWine(Host host) {
    if (host != Host::kWine) return false;
    const std::string win32 = VORAD_WIN32_BUILD;
    return access((win32 + "/tests/stress/stress_host.exe").c_str(), R_OK) != 0 ||
           access((win32 + "/wine-prefix/.vorad-ready").c_str(), R_OK) != 0;
  }

  std::string scratch_;
  std::string wine_prefix_;
};

// The namespace's hosts file (netns-run) names 127.84.0.N (N from 1 to 20) prn-NN.
const std::vector<std::string> kPrinters = {"127.84.0.1", "127.84.0.2", "127.84.0.3"};

std::string NameOf(const std::string& printer) {
  const int n = std::atoi(printer.c_str() + printer.rfind('.') + 1);
  return (n < 10 ? "prn-0" : "prn-") + std::to_string(n);
}

std::vector<std::string> AnswerArgs(const std::vector<std::string>& printers) {
  std::vector<std::string> args;
  for (const std::string& p : printers) {
    args.push_back("--answer");
    args.push_back(p);
  }
  return args;
}

// Every printer reported under its name, once for each answer: with one try once, with more
// at most once per try (an answer later than the timeout brings a retry and its answer).
void ExpectPrinters(const std::map<std::string, std::pair<int, std::string>>& found,
                    const std::vector<std::string>& printers, const std::string& where,
                    int tries = 1) {
  for (const std::string& p : printers) {
    auto it = found.find(p);
    if (it == found.end()) {
      ADD_FAILURE() << where << ": " << p << " was not reported";
      continue;
    }
    EXPECT_LE(it->second.first, tries)
        << where << ": " << p << " reported " << it->second.first << " times for " << tries
        << (tries == 1 ? " answer" : " answers at most");
    EXPECT_EQ(it->second.second, NameOf(p)) << where;
  }
}

TEST_F(StressTest, AnswerFloodDuringANamedSweepLosesNoDeviceAndBoundsMemory) {
  // Twenty named printers, probed after a silent /22; from the first probe on, 60,000 forged
  // answers a second from 256 foreign sources, while every answer is looked up by name. The
  // printers answer 1.6 s into the flood, when it has long filled the library's socket buffer.
  std::vector<std::string> printers;
  for (int i = 1; i <= 20; ++i) printers.push_back("127.84.0." + std::to_string(i));
  const int rate = 60000, seconds = g_long ? 60 : 5, searches = g_long ? 20 : 1;
  std::vector<std::string> sim_args = AnswerArgs(printers);
  sim_args.insert(sim_args.end(), {"--flood", std::to_string(rate), "--flood-from", "127.85.0.0/24",
                                   "--flood-seconds", std::to_string(seconds)});
  PrinterSim sim(sim_args);
  const auto flood_end = Clock::now() + std::chrono::seconds(seconds + 1);
  const long drops_before = ReceiveBufferDrops();
  HostRun run =
      RunHost(Host::kNative,
              {"search", std::to_string(searches), "--names", "--threads", "64", "--timeout", "100",
               "--deadline-ms", "60000", "--pause-at", std::to_string(searches),
               "net:127.86.0.0/255.255.252.0", "--last", "net:127.84.0.0/255.255.255.192"},
              RunSeconds());
  // The flood ends by itself; its count tells whether it kept its rate.
  std::this_thread::sleep_until(flood_end);
  auto counts = sim.Stop();

  EXPECT_EQ(run.Failure(), "");
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  for (const auto& s : run.Of("search")) EXPECT_EQ(s.at(3), "0") << "search " << s.at(1);
  // The library is judged on what the simulator really sent. Below half its rate the flood may
  // never have filled the library's socket buffer: the machine, not the library, fell short.
  const long flooded = counts["flood 127.85.0.0/24"];
  const long floor = static_cast<long>(rate) * seconds / 2;
  const long drops = ReceiveBufferDrops() - drops_before;
  std::map<std::string, int> reported;
  long forged = 0;
  for (const auto& search : FoundPerSearch(run, "search")) {
    for (const auto& [address, entry] : search) {
      if (StartsWith(address, "127.85.")) {
        forged += entry.first;
      } else {
        reported[address] += entry.first;
        EXPECT_EQ(entry.second, NameOf(address)) << address;
      }
    }
  }
  EXPECT_EQ(forged, 0) << "answers from outside the searched networks are dropped";
  // A full receive buffer may drop a real answer too: that is the library's loss only when the
  // flood was the one that the test means.
  const bool judge_devices = flooded >= floor || drops == 0;
  for (const std::string& p : printers) {
    if (!judge_devices) break;
    EXPECT_GE(counts["probes " + p], 1) << p << " was never probed";
    EXPECT_EQ(reported[p], counts["probes " + p]) << p << " must be reported once per answer";
  }
  ASSERT_EQ(run.paused.count(searches), 1u) << run.Text();
  const long peak_kb = run.paused[searches].peak_rss_kb;
  std::cout << "peak RSS " << peak_kb / 1024.0 << " MB, forged records reported " << forged
            << ", flood datagrams " << flooded << ", dropped for a full receive buffer " << drops
            << "\n";
  RecordProperty("peak_rss_kb", std::to_string(peak_kb));
  EXPECT_LT(peak_kb, 64 * 1024 * kSanitizerMemoryFactor) << "peak RSS under the flood";
  if (flooded < floor) {
    GTEST_SKIP() << "the simulator sent " << flooded << " forged answers, under the " << floor
                 << " (half of " << rate << " a second for " << seconds
                 << " s) that make a flood: the machine is too busy to judge the library by it"
                 << (judge_devices ? ""
                                   : "; the devices were not judged, as the busy machine "
                                     "also dropped datagrams for a full receive buffer");
  }
}

TEST_F(StressTest, EveryStoppedSearchReturnsWithinASecondWithResultZero) {
  // Twelve tries of 100 ms: a silent address's probe waits 1.2 s, longer than the second that a
  // stopped search may take, so a stop that waits for the probes shows.
  PrinterSim sim(AnswerArgs(kPrinters));
  const int searches = Scaled(300);
  HostRun run =
      RunHost(Host::kNative,
              {"stop", std::to_string(searches), "--names", "--threads", "64", "--timeout", "100",
               "--retries", "12", "--window", "250", "--deadline-ms", "10000", "--late-ms", "1000",
               "--max-late", "5", "net:127.84.0.0/255.255.255.128"},
              RunSeconds());
  sim.Stop();

  EXPECT_EQ(run.Failure(), "") << run.Text().substr(0, 4000);
  EXPECT_EQ(run.exit_code, 0);
  const auto stops = run.Of("stop");
  EXPECT_EQ(static_cast<int>(stops.size()), searches);
  int stopped = 0, late = 0;
  for (const auto& w : stops) {
    // stop I told T at_ms A return_ms D result R late L
    ASSERT_EQ(w.size(), 12u);
    const double return_ms = std::atof(w[7].c_str());
    EXPECT_EQ(w[9], "0") << "search " << w[1] << " stopped at " << w[5] << " ms";
    // One callback already on its way as StopSearch returned may still begin; no later one.
    EXPECT_LE(std::atoi(w[11].c_str()), 1)
        << "search " << w[1] << ": callbacks began after StopSearch had returned";
    if (return_ms < 0) continue;  // it had ended before the stop
    ++stopped;
    EXPECT_EQ(w[3], "1") << "search " << w[1] << ": StopSearch did not reach the running search";
    if (return_ms > 1000 && ++late <= 10) {
      ADD_FAILURE() << "search " << w[1] << " stopped at " << w[5] << " ms returned " << w[7]
                    << " ms after StopSearch";
    }
  }
  EXPECT_EQ(late, 0) << late << " of " << stopped << " stopped searches returned late";
  EXPECT_GE(stopped, static_cast<int>(stops.size()) * 9 / 10) << "most stops must hit a search";
}

struct ShutdownCase {
  Host host;
  int count;
};

void PrintTo(const ShutdownCase& c, std::ostream* out) {
  *out << (c.host == Host::kNative ? "Native" : "Wine") << ", " << c.count << " Shutdowns";
}

class ShutdownStressTest : public StressTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownStressTest, ShutdownDuringSearchesEndsThemAndTheLibraryStartsAgain) {
  const ShutdownCase c = GetParam();
  if (SkipWithoutWine(c.host)) {
    GTEST_SKIP() << "the Windows build and its Wine prefix are not at " << VORAD_WIN32_BUILD
                 << " (build and test the win32 preset first)";
  }
  // Two tries of 50 ms: an interrupted search must return within 0.1 s + 1 s. Sixteen probes at
  // once sweep the /26 in four rounds of 100 ms, so that the printers' names, found in the
  // first, are delivered during the sweep and the search after each Shutdown is short. The
  // interrupted searches also probe an unnamed device last, whose lookup waits on a silent name
  // server for its 2 s timeout: the Shutdowns, within 800 ms, come during the sweep and during
  // the name wait, and must not wait for the lookup.
  constexpr int kRetries = 2, kTimeoutMs = 50, kLateMs = kRetries * kTimeoutMs + 1000;
  SilentNameServer silent;
  std::vector<std::string> sim_args = AnswerArgs(kPrinters);
  sim_args.insert(sim_args.end(), {"--answer", "127.84.1.60"});
  PrinterSim sim(sim_args);
  const int count = Scaled(c.count);
  HostRun run = RunHost(c.host,
                        {"shutdown",
                         std::to_string(count),
                         "--names",
                         "--threads",
                         "16",
                         "--timeout",
                         std::to_string(kTimeoutMs),
                         "--retries",
                         std::to_string(kRetries),
                         "--window",
                         "800",
                         "--deadline-ms",
                         "10000",
                         "--late-ms",
                         std::to_string(kLateMs),
                         "--max-late",
                         "5",
                         "net:127.84.0.0/255.255.255.192",
                         "--ended-only",
                         "host:127.84.1.60"},
                        RunSeconds());
  auto counts = sim.Stop();

  EXPECT_EQ(run.Failure(), "") << run.Text().substr(0, 4000);
  EXPECT_EQ(run.exit_code, 0);
  const auto shutdowns = run.Of("shutdown");
  EXPECT_EQ(static_cast<int>(shutdowns.size()), count);
  int interrupted = 0;
  for (const auto& w : shutdowns) {
    // shutdown I told T at_ms A return_ms D result R late L
    ASSERT_EQ(w.size(), 12u);
    const std::string where = "search " + w[1] + " shut down at " + w[5] + " ms";
    EXPECT_EQ(w[3], "1") << where << ": Shutdown of a started library";
    EXPECT_EQ(w[11], "0") << where << ": callbacks began after Shutdown had returned";
    const double return_ms = std::atof(w[7].c_str());
    if (return_ms < 0) continue;  // it had ended before the Shutdown
    ++interrupted;
    EXPECT_EQ(w[9], "1") << where;
    EXPECT_LE(return_ms, kLateMs) << where;
  }
  EXPECT_GE(interrupted, count * 9 / 10) << "most Shutdowns must hit a search";
  for (const auto& w : run.Of("startup"))
    EXPECT_EQ(w.at(2), "1") << "Startup after search " << w[1];
  const auto searches = run.Of("search");
  EXPECT_EQ(static_cast<int>(searches.size()), count);
  for (const auto& w : searches) EXPECT_EQ(w.at(3), "0") << "the search after Shutdown " << w[1];
  // On a busy machine an answer may come after its probe's 50 ms and the retry is answered too:
  // each report stands for an answer that the simulator sent.
  int i = 0;
  std::map<std::string, long> reported;
  for (const auto& found : FoundPerSearch(run, "search")) {
    ExpectPrinters(found, kPrinters, "the search after Shutdown " + std::to_string(++i), kRetries);
    for (const auto& [address, entry] : found) reported[address] += entry.first;
  }
  for (const std::string& p : kPrinters) {
    EXPECT_LE(reported[p], counts["probes " + p]) << p << ": more reports than answers";
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ShutdownStressTest,
                         ::testing::Values(ShutdownCase{Host::kNative, 100},
                                           ShutdownCase{Host::kWine, 10}),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                           return info.param.host == Host::kNative ? "Native" : "Wine";
                         });

TEST_F(StressTest, BackToBackSearchesKeepThreadsDescriptorsAndMemoryFlat) {
  // Sixteen probes at once of 25 ms: four rounds over the /26, the printers' names delivered
  // during the sweep. Lookup threads that grow in number to what the load needs are no leak:
  // the first search also finds ten unnamed devices, whose lookups wait on a silent name server
  // for their 2 s timeout, so that the lookups' threads have grown before the count at search 10.
  SilentNameServer silent;
  std::vector<std::string> sim_args = AnswerArgs(kPrinters);
  for (int i = 1; i <= 10; ++i) {
    sim_args.push_back("--answer");
    sim_args.push_back("127.84.2." + std::to_string(i));
  }
  PrinterSim sim(sim_args);
  const int searches = Scaled(200);
  HostRun run =
      RunHost(Host::kNative,
              {"search", std::to_string(searches), "--names", "--threads", "16", "--timeout", "25",
               "--deadline-ms", "60000", "--pause-at", "10", "--pause-at", std::to_string(searches),
               "net:127.84.0.0/255.255.255.192", "--first-only", "net:127.84.2.0/255.255.255.240"},
              RunSeconds());
  sim.Stop();

  EXPECT_EQ(run.Failure(), "") << run.Text().substr(0, 4000);
  EXPECT_EQ(run.exit_code, 0);
  const auto results = run.Of("search");
  EXPECT_EQ(static_cast<int>(results.size()), searches);
  for (const auto& w : results) EXPECT_EQ(w.at(3), "0") << "search " << w[1];
  int i = 0;
  for (const auto& found : FoundPerSearch(run, "search")) {
    ExpectPrinters(found, kPrinters, "search " + std::to_string(++i));
  }
  ASSERT_EQ(run.paused.count(10), 1u);
  ASSERT_EQ(run.paused.count(searches), 1u);
  const ProcessState early = run.paused[10], late = run.paused[searches];
  std::cout << "after search 10: " << early.threads << " threads, " << early.descriptors
            << " descriptors, " << early.rss_kb << " kB; after search " << searches << ": "
            << late.threads << " threads, " << late.descriptors << " descriptors, " << late.rss_kb
            << " kB\n";
  EXPECT_EQ(late.threads, early.threads);
  EXPECT_EQ(late.descriptors, early.descriptors);
  // A sanitizer keeps freed memory in quarantine, so resident memory grows under it whatever the
  // library does; there LeakSanitizer is what tells a leak.
  if (!kSanitized) {
    EXPECT_LE(late.rss_kb, early.rss_kb + 1024) << "resident memory grew by more than 1 MB";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--long") == 0) {
      g_long = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  const char* env = std::getenv("VORAD_STRESS_LONG");
  if (env && *env && std::strcmp(env, "0") != 0) g_long = true;
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);  // argv ends with a null pointer, as the flag parser expects
  ::testing::InitGoogleTest(&count, args.data());
  return RUN_ALL_TESTS();
}
