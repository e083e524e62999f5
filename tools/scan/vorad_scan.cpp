// vorad-scan: finds the network printers of the given targets with VORAD32.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "scan_demo.h"
#include "scan_targets.h"
#include "vorad32.h"

namespace {

using vorad::scan::Dotted;

const char kUsage[] =
    "usage: vorad-scan [options] TARGET...\n"
    "       vorad-scan --demo\n"
    "\n"
    "Finds network printers: every address of the targets gets a UDP probe on port 9200, and\n"
    "every device that answers is listed as it is found.\n"
    "\n"
    "Targets:\n"
    "  a.b.c.d                  one host\n"
    "  a.b.c.d/len              a network, by prefix length (192.168.1.0/24)\n"
    "  a.b.c.d/m.m.m.m          a network, by mask (192.168.1.0/255.255.255.0)\n"
    "  --discover-mask a.b.c.d  a network whose mask is learnt with ICMP address-mask requests\n"
    "                           (needs raw sockets; without them it is searched as a /24)\n"
    "  --local                  the local host's network instead of the targets\n"
    "  --host-masks             also search the network of every host target\n"
    "\n"
    "Search:\n"
    "  --names                  resolve each device's name (reverse lookup, confirmed forward)\n"
    "  --level N                effort 1 to 10 (default 1: 64 probes at once, 1000 ms, 1 try)\n"
    "  --threads N              probes at once\n"
    "  --timeout MS             wait for an answer after each try\n"
    "  --retries N              tries per address\n"
    "  --log                    write the library's diagnostic log and say where it is\n"
    "\n"
    "Output:\n"
    "  --json                   one JSON object per device and a final summary, nothing else\n"
    "                           on standard output\n"
    "  --demo                   start vorad-printer-sim on a private loopback network and scan it\n"
    "  --help                   this text\n"
    "\n"
    "Exit status: 0 the search ran to its end; 1 the search failed; 2 bad usage or a target the\n"
    "library refuses; 3 the library or the demo could not start; 130 interrupted (Ctrl-C), after\n"
    "listing what was found.\n";

constexpr int kExitFailed = 1, kExitUsage = 2, kExitStart = 3, kExitInterrupted = 130;

// Set by the signal handler, read by the watcher thread: a lock-free atomic serves both.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "safe in a signal handler");
void OnInterrupt(int) {
  g_interrupted = 1;
}

struct Settings {
  std::vector<std::string> targets;  // as typed
  std::vector<std::string> discover;
  bool local = false, host_masks = false, names = false, json = false, log = false;
  uint32_t level = 1;
  long threads = -1, timeout = -1, retries = -1;
};

// The state of the running scan, shared with the callback on the search thread.
struct Scan {
  bool json = false;
  bool bar = false;      // standard error is a terminal: one line redrawn
  bool tty_out = false;  // standard output is a terminal too
  int devices = 0;
  int last_shown = -1;
  int percentage = 0;
  std::chrono::steady_clock::time_point start;
} g_scan;

double Elapsed() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_scan.start).count();
}

// Returns to the start of the bar's line and blanks it (old Windows consoles know no escapes).
#ifdef _WIN32
constexpr char kClearLine[] = "\r                                                            \r";
#else
constexpr char kClearLine[] = "\r\033[K";
#endif

void ClearBar() {
  if (g_scan.bar) std::fputs(kClearLine, stderr);
}

void ShowProgress() {
  if (g_scan.bar) {
    char bar[21];
    int filled = g_scan.percentage / 5;
    for (int i = 0; i < 20; ++i) bar[i] = i < filled ? '#' : '.';
    bar[20] = '\0';
    std::fprintf(stderr, "%s[%s] %3d%%  %d device%s  %.1f s", kClearLine, bar, g_scan.percentage,
                 g_scan.devices, g_scan.devices == 1 ? "" : "s", Elapsed());
  } else if (g_scan.percentage / 10 != g_scan.last_shown / 10 || g_scan.percentage == 100) {
    if (g_scan.percentage == g_scan.last_shown) return;
    std::fprintf(stderr, "progress %d%%, %d device%s, %.1f s\n", g_scan.percentage, g_scan.devices,
                 g_scan.devices == 1 ? "" : "s", Elapsed());
  } else {
    return;
  }
  g_scan.last_shown = g_scan.percentage;
  std::fflush(stderr);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void VORAD_CALL OnResult(const void* record, int32_t size) {
  if (size == AD_PROGRESS_RECORD_SIZE) {
    // The name wait starts its own count again; the bar keeps the sweep's.
    int percentage = static_cast<const ProgressRecord*>(record)->Percentage;
    if (percentage > g_scan.percentage) g_scan.percentage = percentage;
    ShowProgress();
    return;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  char address[16];
  std::snprintf(address, sizeof(address), "%u.%u.%u.%u", bytes[8], bytes[9], bytes[10], bytes[11]);
  const std::string name = AD_DEVICE_NAME(record);
  const std::string community = AD_DEVICE_COMMUNITY(record);
  ++g_scan.devices;
  if (g_scan.json) {
    std::printf("{\"type\":\"device\",\"address\":\"%s\",\"name\":%s,\"community\":%s}\n", address,
                JsonString(name).c_str(), JsonString(community).c_str());
  } else {
    if (g_scan.tty_out) ClearBar();
    std::printf("%-16s %-32s %s\n", address, name.empty() ? "-" : name.c_str(), community.c_str());
  }
  std::fflush(stdout);
  ShowProgress();
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "vorad-scan: %s\nTry 'vorad-scan --help'.\n", error.c_str());
  return kExitUsage;
}

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  *value = v;
  return true;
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

// Addresses that the sweep probes for a target, when its size is known before the search.
bool KnownAddresses(const SearchAddress& t, uint64_t* count) {
  if (t.Type == AD_TYPE_HOST) {
    *count += 1;
    return true;
  }
  if (t.Type != AD_TYPE_SUBNET) return false;
  const uint64_t n = t.Mask == 0 ? 0 : (~uint64_t{t.Mask} & 0xFFFFFFFFu) + 1;
  *count += n == 1 ? 1 : (n > 2 ? n - 2 : 0);
  return true;
}

int Run(const Settings& s) {
  if (Startup() != 1) {
    std::fprintf(stderr, "vorad-scan: the library could not start\n");
    return kExitStart;
  }
  if (s.log) {
    if (StartLogging() == 1) {
      std::fprintf(stderr, "Diagnostic log: %s\n", LogPath().c_str());
    } else {
      std::fprintf(stderr, "vorad-scan: cannot open the diagnostic log at %s\n", LogPath().c_str());
    }
  }
  SettingsRecord record = {AD_APPLY_LEVEL, s.level, 0, 0, 0, 0, 0};
  uint16_t size = sizeof(record);
  AdvancedSettings(&record, &record, &size);
  uint32_t threads, retries, timeout, level;
  GetOptions(&threads, &retries, &timeout, &level);
  if (s.threads >= 0) threads = static_cast<uint32_t>(s.threads);
  if (s.retries >= 0) retries = static_cast<uint32_t>(s.retries);
  if (s.timeout >= 0) timeout = static_cast<uint32_t>(s.timeout);
  SetOptions(threads, retries, timeout, level);

  uint64_t addresses = 0;
  bool exact = !s.local && s.discover.empty();
  // Each call puts its target in front of the earlier ones: added last to first, the targets are
  // searched in the order given.
  for (const auto* list : {&s.discover, &s.targets}) {
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      const std::string& text = *it;
      vorad::scan::ParsedTarget parsed = vorad::scan::ParseTarget(text, list == &s.discover);
      uint16_t status = parsed.ok ? vorad::scan::AddTarget(parsed.target) : 0;
      if (!parsed.ok || status != 0) {
        std::fprintf(stderr, "vorad-scan: %s\n",
                     parsed.ok ? vorad::scan::RejectionMessage(text, parsed.target, status).c_str()
                               : parsed.error.c_str());
        Shutdown();
        return kExitUsage;
      }
      if (!s.local) exact = KnownAddresses(parsed.target, &addresses) && exact;
    }
  }

  g_scan.json = s.json;
  g_scan.bar = isatty(fileno(stderr)) != 0;
  g_scan.tty_out = isatty(fileno(stdout)) != 0;
  if (!s.json) {
    std::printf("Searching with %u probes at once, %u ms per try, %u tr%s%s.\n", threads, timeout,
                retries, retries == 1 ? "y" : "ies", s.names ? ", resolving names" : "");
    std::printf("%-16s %-32s %s\n", "ADDRESS", "NAME", "COMMUNITY");
    std::fflush(stdout);
  }

  std::signal(SIGINT, OnInterrupt);
  std::atomic<bool> done{false};
  // Ctrl-C is turned into StopSearch here, outside the signal handler.
  std::thread watcher([&done] {
    while (!done) {
      if (g_interrupted && StopSearch() != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const SearchFlags flags = {s.host_masks ? 1u : 0u, s.local ? 1u : 0u};
  g_scan.start = std::chrono::steady_clock::now();
  const uint16_t result = StartSearch(s.names ? 1 : 0, &flags, OnResult);
  const double seconds = Elapsed();
  done = true;
  watcher.join();
  ClearBar();
  Shutdown();

  const bool interrupted = g_interrupted != 0;
  if (s.json) {
    std::printf(
        "{\"type\":\"summary\",\"devices\":%d,\"addresses_probed\":%llu,"
        "\"addresses_exact\":%s,\"seconds\":%.3f,\"result\":%u,\"interrupted\":%s}\n",
        g_scan.devices, static_cast<unsigned long long>(addresses), exact ? "true" : "false",
        seconds, result, interrupted ? "true" : "false");
  } else {
    std::printf("\n%d device%s found in %.1f s; %llu addresses probed%s.%s\n", g_scan.devices,
                g_scan.devices == 1 ? "" : "s", seconds, static_cast<unsigned long long>(addresses),
                exact ? "" : ", plus the networks whose mask the search learnt",
                interrupted ? " Interrupted." : (result ? " The search failed." : ""));
    if (result && s.log) std::printf("See the diagnostic log: %s\n", LogPath().c_str());
  }
  std::fflush(stdout);
  if (interrupted) return kExitInterrupted;
  return result ? kExitFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--local") {
      s.local = true;
    } else if (arg == "--host-masks") {
      s.host_masks = true;
    } else if (arg == "--names") {
      s.names = true;
    } else if (arg == "--json") {
      s.json = true;
    } else if (arg == "--log") {
      s.log = true;
    } else if (arg == "--discover-mask") {
      if (!(v = value())) return Usage("--discover-mask needs a network address");
      s.discover.push_back(v);
    } else if (arg == "--level") {
      long level;
      if (!(v = value()) || !ParseNumber(v, 1, 10, &level)) {
        return Usage("--level needs a number from 1 to 10");
      }
      s.level = static_cast<uint32_t>(level);
    } else if (arg == "--threads") {
      if (!(v = value()) || !ParseNumber(v, 1, 100000, &s.threads)) {
        return Usage("--threads needs a number from 1 to 100000");
      }
    } else if (arg == "--timeout") {
      if (!(v = value()) || !ParseNumber(v, 1, 600000, &s.timeout)) {
        return Usage("--timeout needs milliseconds from 1 to 600000");
      }
    } else if (arg == "--retries") {
      if (!(v = value()) || !ParseNumber(v, 1, 100, &s.retries)) {
        return Usage("--retries needs a number from 1 to 100");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      s.targets.push_back(arg);
    }
  }
  if (demo) return vorad::scan::RunDemo(argc, argv);
  if (s.targets.empty() && s.discover.empty() && !s.local) {
    return Usage("no target: give addresses or networks, or --local");
  }
  return Run(s);
}
