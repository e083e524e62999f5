// vorad-scan: finds the network printers of the given targets with VORAD32.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "scan_demo.h"
#include "scan_options.h"
#include "scan_platform.h"
#include "scan_progress.h"
#include "scan_report.h"
#include "scan_targets.h"
#include "vorad32.h"

namespace vorad::scan {
namespace {

constexpr int kExitFailed = 1, kExitUsage = 2, kExitStart = 3;
constexpr uint64_t kWholeLogLines = 131072;  // about 5 MB of the private log

// Set by the signal handler, read by the watcher thread: lock-free atomics serve both.
std::atomic<int> g_signal{0};
std::atomic<int> g_write_error{0};
std::atomic<bool> g_sweep_started{false};  // a progress record came: the search is set up
static_assert(std::atomic<int>::is_always_lock_free, "safe in a signal handler");

// The private log's file and folder, for a signal handler to remove.
char g_private_file[1024], g_private_folder[1024];

void OnSignal(int number) {
  // A second signal ends at once, should the search be slow to stop.
  if (g_signal.exchange(number) != 0) {
#ifndef _WIN32
    if (g_private_folder[0]) {
      unlink(g_private_file);
      rmdir(g_private_folder);
    }
#endif
    std::_Exit(128 + number);
  }
}

// The state of the running scan, shared with the callback on the search thread.
struct Scan {
  bool json = false;
  bool bar = false;        // standard error is a terminal of its own: one line redrawn
  bool clear_bar = false;  // standard output shares that terminal: blank the bar before a line
  bool bar_shown = false;
  int devices = 0;
  int last_line = -1;  // the figure of the last progress line, without a bar
  double worst_case = 0;
  Progress progress{false};
  std::chrono::steady_clock::time_point start;
} g_scan;

double Elapsed() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_scan.start).count();
}

// Returns to the start of the bar's line and blanks it (old Windows consoles know no escapes).
#ifdef _WIN32
constexpr char kClearLine[] =
    "\r                                                                  \r";
#else
constexpr char kClearLine[] = "\r\033[K";
#endif

void ClearBar() {
  if (g_scan.bar_shown) std::fputs(kClearLine, stderr);
  g_scan.bar_shown = false;
}

std::string Left() {
  if (g_scan.progress.Done()) return "";
  const double left = RemainingSeconds(g_scan.progress.Overall(), Elapsed(), g_scan.worst_case);
  if (left < 0) return "";
  char text[48];
  std::snprintf(text, sizeof(text), left < 100 ? "ETA %.1f s" : "ETA %.0f s", left);
  return text;
}

void ShowProgress() {
  const int overall = g_scan.progress.Overall();
  const char* plural = g_scan.devices == 1 ? "" : "s";
  if (g_scan.bar) {
    char bar[21];
    const int filled = overall / 5;
    for (int i = 0; i < 20; ++i) bar[i] = i < filled ? '#' : '.';
    bar[20] = '\0';
    std::fprintf(stderr, "%s[%s] %3d%%  %d device%s  %.1f s  %s", kClearLine, bar, overall,
                 g_scan.devices, plural, Elapsed(), Left().c_str());
    g_scan.bar_shown = true;
  } else if (overall / 10 != g_scan.last_line / 10 || (overall == 100 && g_scan.last_line != 100)) {
    const std::string left = Left();
    std::fprintf(stderr, "progress %d%%, %d device%s, %.1f s%s%s\n", overall, g_scan.devices,
                 plural, Elapsed(), left.empty() ? "" : ", ", left.c_str());
    g_scan.last_line = overall;
  } else {
    return;
  }
  std::fflush(stderr);
}

// Writes a whole line to standard output; a failure stops the search, which then fails.
void WriteLine(const std::string& line) {
  if (g_write_error) return;
  if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) < 0 ||
      std::fflush(stdout) != 0) {
    g_write_error = errno ? errno : EIO;
    StopSearch();
  }
}

void VORAD_CALL OnResult(const void* record, int32_t size) {
  if (size == AD_PROGRESS_RECORD_SIZE) {
    int32_t percentage;
    std::memcpy(&percentage, record, sizeof(percentage));
    g_scan.progress.Record(percentage);
    g_sweep_started = true;
    ShowProgress();
    return;
  }
  Device device;
  if (!ReadDevice(record, size, &device)) return;
  ++g_scan.devices;
  if (g_scan.clear_bar) ClearBar();
  WriteLine(g_scan.json ? DeviceJson(device) : DeviceText(device));
  ShowProgress();
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "vorad-scan: %s\nTry 'vorad-scan --help'.\n", error.c_str());
  return kExitUsage;
}

std::string LogPath() {
  if (const char* path = std::getenv("VORAD_SCAN_LOG_PATH")) return path;
#ifdef _WIN32
  const char* windows = std::getenv("SystemRoot");
  return std::string(1, windows && *windows ? windows[0] : 'C') + ":\\VorAD32.log";
#else
  if (const char* dir = std::getenv("VORAD32_LOG_DIR"); dir && *dir) {
    return std::string(dir) + "/VorAD32.log";
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::string(state) + "/vorad32/VorAD32.log";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/state/vorad32/VorAD32.log";
#endif
}

// The library's own words for a failure: its log's error lines, without their times.
std::string FailureFromLog(const std::string& path) {
  std::ifstream log(path, std::ios::binary);
  std::string reason;
  for (std::string line; std::getline(log, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() > 10 && line[2] == ':' && line[5] == ':' && line[8] == ':') {
      line = line.substr(10);
    }
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("error") == std::string::npos && lower.find("failure") == std::string::npos &&
        lower.find("???") == std::string::npos) {
      continue;
    }
    reason += (reason.empty() ? "" : " ") + line;
  }
  return reason;
}

struct Expanded {
  // One entry per target as written, each with the library's targets that it stands for.
  std::vector<std::pair<std::string, ParsedTarget>> targets;
  uint64_t addresses = 0;
  int learnt = 0;  // networks whose mask the search learns
};

int Expand(const Settings& s, Expanded* out) {
  const Resolver resolve = SystemResolver();
  std::vector<std::string> texts = s.targets;
  for (const std::string& file : s.target_files) {
    std::string error;
    bool ok;
    if (file == "-") {
      ok = ReadTargetList(std::cin, "standard input", &texts, &error);
    } else {
      std::ifstream in(file);
      if (!in) return Usage("cannot read the targets file " + file + ": " + std::strerror(errno));
      ok = ReadTargetList(in, file, &texts, &error);
    }
    if (!ok) return Usage(error);
  }
  std::vector<AddressRange> excluded;
  for (const std::string& text : s.exclude) {
    std::string error;
    if (!ParseExclusion(text, resolve, &excluded, &error)) return Usage("--exclude " + error);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& text : pass == 0 ? texts : s.discover) {
      ParsedTarget parsed = ParseTarget(text, pass == 1, resolve);
      if (!parsed.ok) return Usage(parsed.error);
      if (!RemoveExcluded(&parsed.targets, excluded)) {
        return Usage("'" + text +
                     "': --exclude cannot keep addresses out of a network whose mask is learnt "
                     "during the search");
      }
      if (parsed.known_size) {
        for (const SearchAddress& t : parsed.targets) out->addresses += ProbedCount(t);
      } else {
        ++out->learnt;
      }
      out->targets.emplace_back(text, parsed);
    }
  }
  if (!s.local && out->addresses == 0 && out->learnt == 0) {
    return Usage("nothing to search: every address of the targets is excluded");
  }
  return 0;
}

// Refuses --local where the library's local network would be loopback's 127.0.0.0/8.
int CheckLocal(uint64_t* addresses) {
  if (!HasNonLoopbackInterface()) {
    std::fprintf(stderr,
                 "vorad-scan: --local: this machine's only IPv4 network is loopback; there is no "
                 "local network to search\n");
    return kExitUsage;
  }
  std::string name;
  uint32_t address = 0;
  if (!HostNameAddress(&name, &address)) return 0;  // the library says why, or falls back
  if (address >> 24 == 127) {
    std::fprintf(stderr,
                 "vorad-scan: --local: the host name '%s' resolves to %s, a loopback address, "
                 "so the library would search 127.0.0.0/8; make the name resolve to the "
                 "machine's network address (e.g. in the hosts file)\n",
                 name.c_str(), Dotted(address).c_str());
    return kExitUsage;
  }
  // The library searches the natural network of its class.
  const int bits = (address & 0x80000000u) == 0             ? 24
                   : (address & 0xC0000000u) == 0x80000000u ? 16
                                                            : 8;
  *addresses = (uint64_t{1} << bits) - 2;
  return 0;
}

void ExplainFailure(const Settings& s, const std::string& reason) {
  if (reason.empty() && g_sweep_started) {
    std::fprintf(stderr, "vorad-scan: the search failed during the sweep%s\n",
                 s.log ? "" : "; run it again with --log to read the library's reason");
    return;
  }
  std::string hint;
  std::string name;
  uint32_t address = 0;
  if (!HostNameAddress(&name, &address)) {
    hint = " The library learns the local address from the host name '" + name +
           "', which does not resolve: make it resolve (e.g. in the hosts file).";
  }
  if (!reason.empty()) {
    std::fprintf(stderr, "vorad-scan: the search failed: %s%s\n", reason.c_str(), hint.c_str());
  } else if (!hint.empty()) {
    std::fprintf(stderr, "vorad-scan: the search failed.%s\n", hint.c_str());
  } else {
    std::fprintf(stderr,
                 "vorad-scan: the search failed, likely because it could not set up its "
                 "sockets%s\n",
                 s.log ? "" : "; run it again with --log to read the library's reason");
  }
}

int Run(const Settings& s) {
#ifdef SIGPIPE
  // A reader that goes away (`vorad-scan ... | head`) makes a write fail, which stops the search
  // and cleans up, instead of ending the process where it stands.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Expanded expanded;
  if (int status = Expand(s, &expanded)) return status;
  uint64_t local_addresses = 0;
  if (s.local) {
    if (int status = CheckLocal(&local_addresses)) return status;
  }

  if (Startup() != 1) {
    std::fprintf(stderr, "vorad-scan: the library could not start\n");
    return kExitStart;
  }
  // Without --log the library's log goes to a private folder, read for the reason of a failure
  // and removed; Windows has one fixed place for it, used only when asked.
  std::string private_log;
  if (s.log) {
    if (StartLogging() == 1) {
      std::fprintf(stderr, "Diagnostic log: %s\n", LogPath().c_str());
    } else {
      std::fprintf(stderr, "vorad-scan: cannot open the diagnostic log at %s\n", LogPath().c_str());
    }
  } else if (!(private_log = MakePrivateFolder()).empty()) {
    if (!SetEnvironment("VORAD32_LOG_DIR", private_log) || StartLogging() != 1) {
      RemovePrivateFolder(private_log);
      private_log.clear();
    } else {
      std::snprintf(g_private_folder, sizeof(g_private_folder), "%s", private_log.c_str());
      std::snprintf(g_private_file, sizeof(g_private_file), "%s/VorAD32.log", private_log.c_str());
    }
  }

  Effort effort = {kDefaultThreads, kDefaultTimeoutMs, kDefaultRetries};
  if (s.level != 0) {
    SettingsRecord record = {AD_APPLY_LEVEL, s.level, 0, 0, 0, 0, 0};
    uint16_t size = sizeof(record);
    AdvancedSettings(&record, &record, &size);
    effort = {record.MaxThreads, record.TimeoutMs, record.Retries};
  }
  if (s.threads > 0) effort.threads = static_cast<uint32_t>(s.threads);
  if (s.retries > 0) effort.retries = static_cast<uint32_t>(s.retries);
  if (s.timeout > 0) effort.timeout_ms = static_cast<uint32_t>(s.timeout);
  SetOptions(effort.threads, effort.retries, effort.timeout_ms, s.level);

  auto finish = [&](int status) {
    Shutdown();
    RemovePrivateFolder(private_log);
    return status;
  };
  // Each call puts its targets in front of the earlier ones: added last to first, the targets
  // are searched in the order given.
  for (auto it = expanded.targets.rbegin(); it != expanded.targets.rend(); ++it) {
    SearchAddress refused = {0, 0, 0};
    if (uint16_t status = AddTargets(it->second.targets, &refused)) {
      std::fprintf(stderr, "vorad-scan: %s\n",
                   RejectionMessage(it->first, refused, status).c_str());
      return finish(kExitUsage);
    }
  }

  const bool exact = !s.local && !s.host_masks && expanded.learnt == 0;
  const uint64_t addresses = s.local ? local_addresses : expanded.addresses;
  const double worst_case = WorstCaseSeconds(addresses, effort);
  // The estimate of the time left is held to the worst case only where that is known.
  g_scan.worst_case = exact ? worst_case : 0;
  g_scan.json = s.json;
  g_scan.progress = Progress(s.names);
  // A bar is redrawn in place only where no other program's output can land on its line: with
  // standard output on a pipe, a reader may print the devices on the same terminal.
  g_scan.bar = IsTerminal(stderr) && !(IsPipe(stdout) && !IsTerminal(stdout));
  g_scan.clear_bar = g_scan.bar && IsTerminal(stdout);

  std::string worst = WorstCaseText(addresses, expanded.learnt, effort, s.names);
  if (s.local) worst += local_addresses ? " (the local network, at most)" : " (the local network)";
  if (s.json) {
    StartInfo start;
    start.addresses = addresses;
    start.addresses_exact = exact;
    start.threads = effort.threads;
    start.timeout_ms = effort.timeout_ms;
    start.retries = effort.retries;
    start.names = s.names;
    start.worst_case_seconds = worst_case;
    WriteLine(StartJson(start));
  } else {
    char line[160];
    std::snprintf(line, sizeof(line), "Searching with %u probes at once, %u ms per try, %u tr%s%s.",
                  effort.threads, effort.timeout_ms, effort.retries,
                  effort.retries == 1 ? "y" : "ies", s.names ? ", resolving names" : "");
    WriteLine(line);
    WriteLine("This search takes " + worst + ".");
    std::snprintf(line, sizeof(line), "%-16s %-32s %s", "ADDRESS", "NAME", "COMMUNITY");
    WriteLine(line);
  }
  if (s.json && !IsTerminal(stdout)) std::fprintf(stderr, "This search takes %s.\n", worst.c_str());
  if (g_write_error) {
    std::fprintf(stderr, "vorad-scan: cannot write to standard output: %s\n",
                 std::strerror(g_write_error));
    return finish(kExitFailed);
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::atomic<bool> done{false};
  // The private log holds a line per probe: for a long sweep it is kept only until the search
  // is set up, which is where it fails most.
  bool stop_log = !private_log.empty() && (!exact || addresses * effort.retries > kWholeLogLines);
  // A signal is turned into StopSearch here, outside the signal handler.
  std::thread watcher([&done, &stop_log] {
    bool stopping = false;
    while (!done) {
      if (g_signal && !stopping) stopping = StopSearch() != 0;
      if (stop_log && g_sweep_started) stop_log = StopLogging() != 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const SearchFlags flags = {s.host_masks ? 1u : 0u, s.local ? 1u : 0u};
  g_scan.start = std::chrono::steady_clock::now();
  const uint16_t result = StartSearch(s.names ? 1 : 0, &flags, OnResult);
  const double seconds = Elapsed();
  done = true;
  watcher.join();
  ClearBar();
  std::fflush(stderr);
  Shutdown();

  const int signal_number = g_signal;
  const bool interrupted = signal_number != 0;
  std::string reason;
  if (result != 0) {
    reason = FailureFromLog(private_log.empty() ? (s.log ? LogPath() : "")
                                                : private_log + "/VorAD32.log");
  }
  RemovePrivateFolder(private_log);

  Summary summary;
  summary.devices = g_scan.devices;
  summary.addresses_exact = exact && g_scan.progress.SweepDone();
  if (exact) {
    summary.addresses_probed =
        AddressesStarted(addresses, g_scan.progress, static_cast<uint64_t>(g_scan.devices));
  } else if (g_scan.progress.SweepDone() && !s.local) {
    summary.addresses_probed = addresses;  // and the learnt networks on top
  }
  summary.seconds = seconds;
  summary.result = result;
  summary.interrupted = interrupted;
  if (result != 0) summary.failure = reason.empty() ? "the search failed" : reason;

  if (s.json) {
    WriteLine(SummaryJson(summary));
  } else {
    const std::string probed =
        summary.addresses_probed ? std::to_string(*summary.addresses_probed) : "unknown";
    char line[256];
    const bool one = summary.addresses_probed && *summary.addresses_probed == 1;
    std::snprintf(line, sizeof(line), "%d device%s found in %.1f s; %s%s address%s probed%s.%s",
                  g_scan.devices, g_scan.devices == 1 ? "" : "s", seconds,
                  exact && !summary.addresses_exact && summary.addresses_probed ? "at least " : "",
                  probed.c_str(), one ? "" : "es",
                  exact ? "" : ", plus the networks whose mask the search learnt",
                  interrupted ? (signal_number == SIGTERM ? " Terminated." : " Interrupted.")
                              : (result ? " The search failed." : ""));
    WriteLine("");
    WriteLine(line);
    if (result && s.log) WriteLine("See the diagnostic log: " + LogPath());
  }
  if (result != 0 && !interrupted) ExplainFailure(s, reason);
  if (g_write_error) {
    std::fprintf(stderr, "vorad-scan: cannot write to standard output: %s\n",
                 std::strerror(g_write_error));
    return kExitFailed;
  }
  if (interrupted) return 128 + signal_number;
  return result ? kExitFailed : 0;
}

int Version() {
  std::printf("vorad-scan %s (VORAD32 %s)\n", VORAD_VERSION, VORAD_VERSION);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitFailed;
}

}  // namespace
}  // namespace vorad::scan

int main(int argc, char** argv) {
  using namespace vorad::scan;
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::kHelp:
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitFailed;
    case CommandLine::kVersion:
      return Version();
    case CommandLine::kUsageError:
      return Usage(line.error);
    case CommandLine::kDemo:
      return RunDemo(argv[0], line.settings.json);
    case CommandLine::kRun:
      break;
  }
  return Run(line.settings);
}
