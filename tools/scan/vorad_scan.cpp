// vorad-scan: finds the network printers of the given targets with VORAD32.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan_demo.h"
#include "scan_options.h"
#include "scan_output.h"
#include "scan_plan.h"
#include "scan_platform.h"
#include "scan_progress.h"
#include "scan_report.h"
#include "scan_targets.h"
#include "vorad32.h"

namespace vorad::scan {
namespace {

constexpr int kExitFailed = 1, kExitUsage = 2, kExitStart = 3;
constexpr uint64_t kWholeLogLines = 131072;  // about 5 MB of the private log
constexpr auto kBarRedraw = std::chrono::milliseconds(250);

std::atomic<bool> g_sweep_started{false};  // a progress record came: the search is set up

using Clock = std::chrono::steady_clock;

uint32_t AddressOf(const Device& d) {
  uint32_t a = 0;
  ParseDotted(d.address, &a);
  return a;
}

// One place that the run writes to: standard output or a file. A failed write stops the search,
// which then fails.
struct Sink {
  std::FILE* file = nullptr;
  std::string name;  // "standard output" or the file's name
  int error = 0;

  bool Write(const std::string& text) {
    if (!file || error) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
      error = errno ? errno : EIO;
      StopSearch();
      return false;
    }
    return true;
  }
};

// The state of the running scan, shared by the callback on the search thread, the watcher that
// redraws the bar and the thread that ends the run at once. `screen` guards what they touch;
// `record`, taken within it, guards the devices, the progress and the files again, for an end at
// once that cannot have the screen: their writers hold both, their readers either.
struct Scan {
  std::mutex screen;
  std::mutex record;
  Format standard_output = kFormats;  // kFormats: the screen's text
  int verbosity = 0;
  bool bar = false;        // standard error is a terminal of its own: one line redrawn
  bool clear_bar = false;  // standard output shares that terminal: blank the bar before a line
  bool bar_shown = false;
  std::size_t bar_length = 0;  // of the bar line last drawn
  int last_line = -1;          // the figure of the last progress line, without a bar
  Workload work;
  Effort effort = {0, 0, 0};
  Progress progress{false};
  Clock::time_point start, sweep_start, names_start, last_draw;
  bool sweep_started = false, names_started = false;
  DeviceList devices;
  std::vector<std::time_t> found;  // when each device of `devices` first came, in their order
  uint64_t window = 0;             // the probes at once that the sweep starts without waiting
  RunInfo run;                     // the files' headings
  Sink out;                        // standard output
  Sink files[kFormats];            // -oN, -oX, -oG, -oJ, when given a file
  bool ended = false;              // the run's end is written (or being written); under `screen`
  // The files' ends are written, once, even where the screen cannot be had; under `record`.
  bool files_ended = false;
} g_scan;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Returns to the start of the bar's line and blanks it.
void ClearBar() {
  if (!g_scan.bar_shown) return;
  EraseErrorLine(g_scan.bar_length);
  g_scan.bar_shown = false;
}

double Left() {
  if (g_scan.progress.Done()) return -1;
  SearchState state;
  state.elapsed = Since(g_scan.start);
  state.sweep_elapsed = g_scan.sweep_started ? Since(g_scan.sweep_start) : -1;
  state.started = AddressesStarted(g_scan.work.SweepAddresses(), g_scan.progress,
                                   static_cast<uint64_t>(g_scan.devices.Size()));
  state.sweep_percentage = g_scan.progress.SweepPercentage();
  state.sweep_done = g_scan.progress.SweepDone();
  state.name_percentage = g_scan.progress.NamePercentage();
  state.name_elapsed = g_scan.names_started ? Since(g_scan.names_start) : 0;
  return RemainingSeconds(g_scan.work, g_scan.effort, state);
}

std::string LeftText(double left) {
  if (left < 0) return "";
  char text[48];
  std::snprintf(text, sizeof(text), left < 100 ? "ETA %.1f s" : "ETA %.0f s", left);
  return text;
}

// Called with the screen held.
void ShowProgress() {
  if (g_scan.verbosity < 0) return;
  const int overall = g_scan.progress.Overall();
  const int devices = static_cast<int>(g_scan.devices.Size());
  if (g_scan.bar) {
    const std::string line =
        BarLine(overall, devices, Since(g_scan.start), Left(), TerminalColumns(stderr));
    EraseErrorLine(g_scan.bar_shown ? g_scan.bar_length : 0);
    std::fputs(line.c_str(), stderr);
    g_scan.bar_shown = true;
    g_scan.bar_length = line.size();
    g_scan.last_draw = Clock::now();
  } else if (overall / 10 != g_scan.last_line / 10 || (overall == 100 && g_scan.last_line != 100)) {
    const std::string left = LeftText(Left());
    std::fprintf(stderr, "progress %d%%, %d device%s, %.1f s%s%s\n", overall, devices,
                 devices == 1 ? "" : "s", Since(g_scan.start), left.empty() ? "" : ", ",
                 left.c_str());
    g_scan.last_line = overall;
  } else {
    return;
  }
  std::fflush(stderr);
}

// Writes text to standard output, clear of the bar.
void Screen(const std::string& text) {
  if (g_scan.clear_bar) ClearBar();
  g_scan.out.Write(text);
}

// Writes a piece of the given format wherever it goes: a file, or standard output.
void Emit(Format format, const std::string& text) {
  g_scan.files[format].Write(text);
  if (g_scan.standard_output == format) Screen(text);
}

bool ScreenText() {
  return g_scan.standard_output == kFormats;
}

void VORAD_CALL OnResult(const void* record, int32_t size) {
  std::lock_guard<std::mutex> hold(g_scan.screen);
  if (size == AD_PROGRESS_RECORD_SIZE) {
    int32_t percentage;
    std::memcpy(&percentage, record, sizeof(percentage));
    {
      std::lock_guard<std::mutex> files(g_scan.record);
      g_scan.progress.Record(percentage);
    }
    if (!g_scan.sweep_started) g_scan.sweep_start = Clock::now(), g_scan.sweep_started = true;
    if (g_scan.progress.SweepDone() && !g_scan.names_started) {
      g_scan.names_start = Clock::now(), g_scan.names_started = true;
    }
    g_sweep_started = true;
    ShowProgress();
    return;
  }
  Device device;
  if (!ReadDevice(record, size, &device)) return;
  std::string json;
  {
    std::lock_guard<std::mutex> files(g_scan.record);
    // A device may answer every probe and more: it is listed once, as it first came.
    if (!g_scan.devices.Add(device)) return;
    g_scan.found.push_back(std::time(nullptr));
    // JSON lines come as the devices do; the other files list them by address at the end. The
    // file first: a reader that stops reading standard output holds up nothing of it.
    json = DeviceJson(device) + "\n";
    g_scan.files[kJson].Write(json);
  }
  if (ScreenText() && g_scan.verbosity >= 0) Screen(DeviceText(device) + "\n");
  if (g_scan.standard_output == kJson) Screen(json);
  ShowProgress();
}

int Usage(const std::string& error) {
  // A target file's text reaches the terminal too.
  std::fprintf(stderr, "vorad-scan: %s\nTry 'vorad-scan --help'.\n", PrintableText(error).c_str());
  return kExitUsage;
}

// The local network that the library searches for --local-class: its natural network of the host
// name's address. Refused where that would be loopback's 127.0.0.0/8.
int CheckLocal(uint64_t* addresses, AddressRange* network) {
  if (!HasNonLoopbackInterface()) {
    std::fprintf(
        stderr,
        "vorad-scan: --local-class: this machine's only IPv4 network is loopback; there is no "
        "local network to search\n");
    return kExitUsage;
  }
  std::string name;
  uint32_t address = 0;
  if (!HostNameAddress(&name, &address)) return 0;  // the library says why, or falls back
  if (address >> 24 == 127) {
    std::fprintf(
        stderr,
        "vorad-scan: --local-class: the host name '%s' resolves to %s, a loopback address, "
        "so the library would search 127.0.0.0/8; make the name resolve to the "
        "machine's network address (e.g. in the hosts file)\n",
        name.c_str(), Dotted(address).c_str());
    return kExitUsage;
  }
  const int bits = 32 - std::min(ShortestPrefix(address), 32);
  const uint32_t host_bits = bits == 32 ? ~0u : (1u << bits) - 1;
  *network = {address & ~host_bits, address | host_bits};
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
    hint = " The library learns the local address from the host name '" + PrintableText(name) +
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

std::string Describe(const SearchAddress& t) {
  if (t.Type == AD_TYPE_DISCOVER_MASK) return "network " + Dotted(t.Address) + ", mask learnt";
  if (t.Type == AD_TYPE_HOST) return "host " + Dotted(t.Address);
  int prefix = 0;
  for (uint32_t m = t.Mask; m & 0x80000000u; m <<= 1) ++prefix;
  std::string text = "network " + Dotted(t.Address) + "/" + std::to_string(prefix);
  for (const AddressRange& r : ProbedAddresses(t)) {
    text += " (" + Dotted(r.first) + " to " + Dotted(r.last) + ")";
  }
  return text;
}

// -sL: every address that the search would probe, one a line, and nothing sent.
int ListTargets(const Settings& s, const Plan& plan, const AddressRange* local) {
  const bool json = s.Json();
  Sink& out = g_scan.out;
  // Written in pieces: a /8 is 16 million lines.
  std::string pending;
  auto add = [&](const std::string& text) {
    pending += text;
    if (pending.size() >= 65536) out.Write(pending), pending.clear();
  };
  auto comment = [&](const std::string& text) {
    add(json ? "{\"type\":\"note\",\"text\":\"" + text + "\"}\n" : "# " + text + "\n");
  };
  uint64_t listed = 0;
  auto line = [&](uint32_t address) {
    ++listed;
    add(json ? "{\"type\":\"target\",\"address\":\"" + Dotted(address) + "\"}\n"
             : Dotted(address) + "\n");
  };
  if (s.local_class) {
    if (!local) {
      comment("the local network, which the library learns when the search starts");
    } else {
      for (uint64_t a = uint64_t{local->first} + 1; a < local->last && !out.error; ++a) {
        if (PassesSweepFilter(static_cast<uint32_t>(a))) line(static_cast<uint32_t>(a));
      }
    }
  }
  for (const PlannedTarget& p : plan.targets) {
    for (const SearchAddress& t : p.targets) {
      if (out.error) break;
      if (t.Type == AD_TYPE_DISCOVER_MASK) {
        comment(Dotted(t.Address) +
                ": a network whose mask the search learns; its addresses are known only then");
        continue;
      }
      for (const AddressRange& r : ProbedAddresses(t)) {
        for (uint64_t a = r.first; a <= r.last && !out.error; ++a) {
          line(static_cast<uint32_t>(a));
        }
      }
    }
  }
  if (s.host_masks) comment("and the network of each host, which the search learns");
  out.Write(pending);
  if (out.error) {
    std::fprintf(stderr, "vorad-scan: cannot write to standard output: %s\n",
                 std::strerror(out.error));
    return kExitFailed;
  }
  if (s.verbosity >= 0) {
    // The same a.b.c.d/len means two sets: the library's network as a target, the whole block as
    // an exclusion.
    for (const std::string& text : s.targets) {
      const ParsedTarget t = ParseTarget(text, false, nullptr);
      if (text.find('/') == std::string::npos || !t.ok || t.targets.size() != 1 ||
          t.targets[0].Type != AD_TYPE_SUBNET) {
        continue;
      }
      const SearchAddress& n = t.targets[0];
      std::fprintf(stderr,
                   "vorad-scan: the network %s leaves out its network and broadcast addresses "
                   "%s and %s\n",
                   PrintableText(text).c_str(), Dotted(n.Address).c_str(),
                   Dotted(n.Address | ~n.Mask).c_str());
      break;
    }
    for (const std::string& text : s.exclude) {
      std::vector<AddressRange> block;
      std::string why;
      if (text.find('/') == std::string::npos || !ParseExclusion(text, nullptr, &block, &why) ||
          block.size() != 1) {
        continue;
      }
      std::fprintf(stderr, "vorad-scan: --exclude %s takes its whole block, %s to %s\n",
                   PrintableText(text).c_str(), Dotted(block[0].first).c_str(),
                   Dotted(block[0].last).c_str());
      break;
    }
    std::fprintf(stderr, "vorad-scan: %llu address%s listed; nothing was sent\n",
                 static_cast<unsigned long long>(listed), listed == 1 ? "" : "es");
  }
  return 0;
}

// The first write error of any sink, reported; false when there was none.
bool ReportWriteErrors() {
  bool any = false;
  for (Sink* sink :
       {&g_scan.out, &g_scan.files[0], &g_scan.files[1], &g_scan.files[2], &g_scan.files[3]}) {
    if (sink->error) {
      std::fprintf(stderr, "vorad-scan: cannot write to %s: %s\n", sink->name.c_str(),
                   std::strerror(sink->error));
      any = true;
    }
  }
  return any;
}

// What the run's end tells beside the search's own outcome.
struct EndFacts {
  bool exact = true;
  uint64_t addresses = 0;
};

// Waits a bounded time for the lock.
bool LockWithin(std::unique_lock<std::mutex>* lock, int milliseconds) {
  for (int waited = 0; !lock->try_lock(); waited += 10) {
    if (waited >= milliseconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Writes the run's end: each file's hosts by address and its closing part, then the screen's
// summary (which may block on a pipe). Called with the screen held, or without it and
// `files_only` when the screen cannot be had for an end at once; the files' ends are written
// once.
void WriteEnd(const Settings& s, const EndFacts& facts, double seconds, uint16_t result,
              int signal_number, const std::string& reason, bool files_only = false) {
  std::unique_lock<std::mutex> files(g_scan.record, std::defer_lock);
  if (!files_only) {
    files.lock();
  } else if (!LockWithin(&files, 1000)) {
    return;  // a file that does not take its writes (a pipe given as a file) holds it
  }
  const bool exact = facts.exact, interrupted = signal_number != 0;
  const int devices = static_cast<int>(g_scan.devices.Size());
  Summary summary;
  summary.devices = devices;
  summary.addresses_exact = exact && g_scan.progress.SweepDone();
  if (exact) {
    summary.addresses_probed = AddressesStartedAtLeast(
        facts.addresses, g_scan.progress, static_cast<uint64_t>(devices), g_scan.window);
  } else if (g_scan.progress.SweepDone() && !s.local_class) {
    summary.addresses_probed = facts.addresses;  // and the learnt networks on top
  }
  summary.seconds = seconds;
  summary.result = result;
  summary.interrupted = interrupted;
  if (result != 0) summary.failure = reason.empty() ? "the search failed" : reason;

  const std::string probed =
      summary.addresses_probed ? std::to_string(*summary.addresses_probed) : "unknown";
  const bool one = summary.addresses_probed && *summary.addresses_probed == 1;
  char closing[256];
  std::snprintf(closing, sizeof(closing), "%d device%s found in %.1f s; %s%s address%s probed%s.%s",
                devices, devices == 1 ? "" : "s", seconds,
                exact && !summary.addresses_exact && summary.addresses_probed ? "at least " : "",
                probed.c_str(), one ? "" : "es",
                exact ? "" : ", plus the networks whose mask the search learnt",
                interrupted ? (signal_number == SIGTERM ? " Terminated." : " Interrupted.")
                            : (result ? " The search failed." : ""));
  const std::vector<Device>& came = g_scan.devices.Devices();
  std::vector<std::size_t> order(came.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&came](std::size_t a, std::size_t b) {
    return AddressOf(came[a]) < AddressOf(came[b]);
  });
  std::string table = DeviceTableHeader() + "\n", xml_hosts, grepable_hosts;
  for (std::size_t i : order) {
    table += DeviceText(came[i]) + "\n";
    xml_hosts += XmlHost(came[i], i < g_scan.found.size() ? g_scan.found[i] : std::time(nullptr));
    grepable_hosts += GrepableHost(came[i]);
  }
  std::string ending = "\n" + std::string(closing) + "\n";
  if (result && s.log) ending += "See the diagnostic log: " + LibraryLogPath() + "\n";

  const std::time_t end = std::time(nullptr);
  std::string pieces[kFormats];
  pieces[kNormal] = table + ending + NormalEnd(summary, end);
  pieces[kJson] = SummaryJson(summary) + "\n";
  pieces[kXml] = xml_hosts + XmlEnd(summary, end);
  pieces[kGrepable] = grepable_hosts + GrepableEnd(summary, end);
  if (!g_scan.files_ended) {
    for (int f = 0; f < kFormats; ++f) g_scan.files[f].Write(pieces[f]);
    g_scan.files_ended = true;
  }
  // The lines came as the devices were found; the table by address follows where that order was
  // another.
  const bool in_order = std::is_sorted(order.begin(), order.end());
  files.unlock();
  if (files_only) return;
  if (ScreenText()) {
    if (s.verbosity < 0) {
      Screen(table);
    } else if (!in_order) {
      Screen("\nSorted by address:\n" + table);
    }
    Screen(ending);
  } else {
    Screen(pieces[g_scan.standard_output]);
  }
}

// An end at once: the files' ends are written from what came so far, by this thread alone, and
// the process ends without waiting for the library. The screen is waited for a bounded time: a
// writer that holds it may be stuck on a full pipe, and the files are written without it then.
[[noreturn]] void EndNow(const Settings& s, const EndFacts& facts, const std::string& private_log) {
  const int signal_number = StopSignal();
  // However the writes below fare (standard output may stop taking them at any time), the
  // process ends within a few seconds.
  std::thread([signal_number] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EndedAtOnce();
    std::_Exit(128 + signal_number);
  }).detach();
  std::unique_lock<std::mutex> hold(g_scan.screen, std::defer_lock);
  // Without the screen, its holder is likely stuck writing to standard output or standard error.
  if (!LockWithin(&hold, 1000)) {
    WriteEnd(s, facts, Since(g_scan.start), 0, signal_number, "", true);
  } else if (!g_scan.ended) {
    ClearBar();
    WriteEnd(s, facts, Since(g_scan.start), 0, signal_number, "");
    g_scan.ended = true;
  }
  std::fflush(stderr);
  RemovePrivateFolder(private_log);
  EndedAtOnce();
  std::_Exit(128 + signal_number);
}

// One run, from the command line's settings to the exit status: what its phases hand on.
struct RunState {
  explicit RunState(const Settings& settings) : s(settings) {}
  const Settings& s;
  Plan plan;
  uint64_t local_addresses = 0;  // with --local-class: the library's local network, when known
  AddressRange local_network = {0, 0};
  std::string private_log;  // the folder of the library's log without --log
  Effort effort = {kDefaultThreads, kDefaultTimeoutMs, kDefaultRetries};
  EndFacts end_facts;
  uint16_t result = 0;
  double seconds = 0;
};

// The networks of the machine's interfaces as targets, in front of those given.
bool AddInterfaceNetworks(Settings* s, std::string* error) {
  std::vector<InterfaceAddress> networks;
  std::string reason;
  if (!InterfaceNetworks(&networks, &reason)) {
    *error = "--local: " + reason;
    return false;
  }
  if (networks.empty()) {
    *error =
        "--local: this machine's only IPv4 network is loopback; there is no local network "
        "to search";
    return false;
  }
  std::vector<std::string> targets;
  for (const InterfaceAddress& n : networks) {
    for (const std::string& text : NetworkTargetTexts(n.address, n.prefix)) {
      targets.push_back(text);
    }
  }
  s->targets.insert(s->targets.begin(), targets.begin(), targets.end());
  return true;
}

// The targets read, expanded and given to the library; -v tells what each became.
int PlanPhase(RunState* r) {
  const Settings& s = r->s;
  Settings with_local = s;
  std::string error;
  if (s.local && !AddInterfaceNetworks(&with_local, &error)) {
    std::fprintf(stderr, "vorad-scan: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!MakePlan(with_local, SystemResolver(), std::cin, &r->plan, &error)) return Usage(error);
  {
    std::vector<std::vector<SearchAddress>> targets;
    for (const PlannedTarget& p : r->plan.targets) targets.push_back(p.targets);
    ClassifyWorkload(&r->plan.workload, targets, SystemLinkView());
  }
  if (s.local_class) {
    if (int status = CheckLocal(&r->local_addresses, &r->local_network)) return status;
    r->plan.workload.addresses = r->local_addresses;
    r->plan.exact = false;
  }
  if (s.verbosity > 0) {
    // Notes quote the targets as given, and a name may hold any byte.
    for (const std::string& note : r->plan.notes) {
      std::fprintf(stderr, "%s\n", PrintableText(note).c_str());
    }
    for (const PlannedTarget& p : r->plan.targets) {
      std::string line;
      for (const SearchAddress& t : p.targets) line += (line.empty() ? "" : ", ") + Describe(t);
      std::fprintf(stderr, "'%s': %s\n", PrintableText(p.text).c_str(),
                   line.empty() ? "nothing left to probe" : line.c_str());
    }
  }
  // Each call puts its targets in front of the earlier ones: added last to first, the targets
  // are searched in the order given.
  for (auto it = r->plan.targets.rbegin(); it != r->plan.targets.rend(); ++it) {
    SearchAddress refused = {0, 0, 0};
    if (uint16_t status = AddTargets(it->targets, &refused)) {
      std::fprintf(stderr, "vorad-scan: %s\n",
                   RejectionMessage(PrintableText(it->text), refused, status).c_str());
      return kExitUsage;
    }
  }
  return 0;
}

// The files of -oN, -oX, -oG and -oJ, replaced or, with --append-output, added to.
int OpenFilesPhase(const Settings& s) {
  for (int f = 0; f < kFormats; ++f) {
    const std::string& path = s.outputs[f];
    if (path.empty() || path == "-") continue;
    Sink& sink = g_scan.files[f];
    sink.name = path;
    sink.file = std::fopen(path.c_str(), s.append ? "ab" : "wb");
    if (!sink.file) {
      std::fprintf(stderr, "vorad-scan: cannot write to %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return kExitFailed;
    }
  }
  return 0;
}

void CloseFiles() {
  for (Sink& sink : g_scan.files) {
    if (sink.file && std::fclose(sink.file) != 0 && !sink.error) sink.error = errno;
    sink.file = nullptr;
  }
}

// The library started, its log where it belongs, and the search's effort set.
int StartPhase(RunState* r) {
  const Settings& s = r->s;
  HoldStopSignals();
  for (const auto& [name, value] : LibraryEnvironment(s)) {
    if (!SetEnvironment(name.c_str(), value)) {
      std::fprintf(stderr, "vorad-scan: cannot set %s for the library\n", name.c_str());
      return kExitStart;
    }
  }
  if (Startup() != 1) {
    std::fprintf(stderr, "vorad-scan: the library could not start\n");
    return kExitStart;
  }
  // Without --log the library's log goes to a private folder, read for the reason of a failure
  // and removed; Windows has one fixed place for it, used only when asked.
  if (s.log) {
    if (StartLogging() == 1) {
      std::fprintf(stderr, "Diagnostic log: %s\n", LibraryLogPath().c_str());
    } else {
      std::fprintf(stderr, "vorad-scan: cannot open the diagnostic log at %s\n",
                   LibraryLogPath().c_str());
    }
  } else if (!(r->private_log = MakePrivateFolder()).empty()) {
    if (!SetEnvironment("VORAD32_LOG_DIR", r->private_log) || StartLogging() != 1) {
      RemovePrivateFolder(r->private_log);
      r->private_log.clear();
    }
  }
  Effort& effort = r->effort;
  if (s.level != 0) {
    SettingsRecord record = {AD_APPLY_LEVEL, s.level, 0, 0, 0, 0, 0};
    uint16_t size = sizeof(record);
    AdvancedSettings(&record, &record, &size);
    effort = {record.MaxThreads, record.TimeoutMs, record.Retries};
  }
  if (s.threads > 0) effort.threads = static_cast<uint32_t>(s.threads);
  if (s.tries > 0) effort.retries = static_cast<uint32_t>(s.tries);
  if (s.timeout_ms > 0) effort.timeout_ms = static_cast<uint32_t>(s.timeout_ms);
  SetOptions(effort.threads, effort.retries, effort.timeout_ms, s.level);
  return 0;
}

// The shared state set for the callback and the watcher, and the heading of every output.
bool HeadingPhase(RunState* r) {
  const Settings& s = r->s;
  const Effort& effort = r->effort;
  const Plan& plan = r->plan;
  r->end_facts = {plan.exact, plan.workload.addresses};
  g_scan.work = plan.workload;
  g_scan.effort = effort;
  g_scan.standard_output = s.StandardOutputFormat();
  g_scan.verbosity = s.verbosity;
  g_scan.progress = Progress(s.names);
  // A bar is redrawn in place only where no other program's output can land on its line: with
  // standard output on a pipe, a reader may print the devices on the same terminal.
  g_scan.bar = IsTerminal(stderr) && !(IsPipe(stdout) && !IsTerminal(stdout));
  g_scan.clear_bar = g_scan.bar && IsTerminal(stdout);

  RunInfo& run = g_scan.run;
  run.command_line = s.command_line;
  run.version = VORAD_VERSION;
  run.start = std::time(nullptr);
  run.verbosity = s.verbosity;
  run.stylesheet = s.stylesheet == Settings::Stylesheet::kGiven   ? s.stylesheet_href
                   : s.stylesheet == Settings::Stylesheet::kNmaps ? InstalledNmapStylesheet()
                                                                  : "";

  std::string worst = WorstCaseText(plan.workload, effort, s.names);
  if (s.local_class) {
    worst += r->local_addresses ? " (the local network, at most)" : " (the local network)";
  }
  char line[160];
  std::snprintf(line, sizeof(line), "Searching with %u probes at once, %u ms per try, %u tr%s%s.\n",
                effort.threads, effort.timeout_ms, effort.retries,
                effort.retries == 1 ? "y" : "ies", s.names ? ", resolving names" : "");
  const std::string head = std::string(line) + "This search takes " + worst + ".\n";
  StartInfo start;
  start.addresses = plan.workload.addresses;
  start.addresses_exact = plan.exact;
  start.threads = effort.threads;
  start.timeout_ms = effort.timeout_ms;
  start.retries = effort.retries;
  start.names = s.names;
  start.worst_case_seconds = WorstCaseSeconds(plan.workload, effort);
  if (ScreenText() && s.verbosity >= 0) Screen(head + DeviceTableHeader() + "\n");
  if (!ScreenText() && s.verbosity >= 0) {
    std::fprintf(stderr, "This search takes %s.\n", worst.c_str());
  }
  Emit(kNormal, NormalStart(run) + head);
  Emit(kJson, StartJson(start) + "\n");
  Emit(kXml, XmlStart(run));
  Emit(kGrepable, GrepableStart(run));
  return !ReportWriteErrors();
}

// The search itself, with the watcher that turns a signal into StopSearch and redraws the bar
// while no record comes.
void SearchPhase(RunState* r) {
  const Settings& s = r->s;
  std::atomic<bool> done{false};
  // The private log holds a line per probe: for a long sweep it is kept only until the search
  // is set up, which is where it fails most.
  bool stop_log =
      !r->private_log.empty() &&
      (!r->plan.exact || r->plan.workload.addresses * r->effort.retries > kWholeLogLines);
  // Without pacing the sweep starts its first window of probes at once.
  const uint64_t window = s.max_rate > 0 ? 0 : r->effort.threads;
  std::thread watcher([&done, &stop_log, window] {
    bool stopping = false;
    while (!done) {
      if (StopSignal() && !stopping) stopping = StopSearch() != 0;
      if (stop_log && g_sweep_started) stop_log = StopLogging() != 1;
      std::unique_lock<std::mutex> hold(g_scan.screen, std::try_to_lock);
      if (hold.owns_lock()) {
        if (window && g_scan.sweep_started && Since(g_scan.sweep_start) >= 1.0) {
          std::lock_guard<std::mutex> files(g_scan.record);
          g_scan.window = window;
        }
        if (g_scan.bar && g_scan.bar_shown && Clock::now() - g_scan.last_draw >= kBarRedraw) {
          ShowProgress();
        }
        hold.unlock();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const SearchFlags flags = {s.host_masks ? 1u : 0u, s.local_class ? 1u : 0u};
  if (s.verbosity >= 0 && g_scan.bar) {
    std::lock_guard<std::mutex> hold(g_scan.screen);
    ShowProgress();
  }
  r->result = StartSearch(s.names ? 1 : 0, &flags, OnResult);
  r->seconds = Since(g_scan.start);
  done = true;
  watcher.join();
  {
    std::lock_guard<std::mutex> hold(g_scan.screen);
    ClearBar();
    std::fflush(stderr);
  }
  Shutdown();
}

// Why the library says the search failed: the fixed failure lines of its own log, the private
// one or the one of --log; "" when it said nothing.
std::string LibraryLogOf(const RunState& r) {
  return !r.private_log.empty() ? r.private_log + "/VorAD32.log" : r.s.log ? LibraryLogPath() : "";
}

std::string LibraryReason(const RunState& r) {
  const std::string path = LibraryLogOf(r);
  if (path.empty()) return "";
  std::ifstream log(path, std::ios::binary);
  return LibraryFailure(log);
}

// The library's line that the search slowed down for the system, when it had to.
std::string LibraryNoteOf(const RunState& r) {
  const std::string path = LibraryLogOf(r);
  if (path.empty()) return "";
  std::ifstream log(path, std::ios::binary);
  return LibraryNote(log);
}

// The end written, the files closed, and the exit status.
int FinishPhase(RunState* r) {
  const Settings& s = r->s;
  const int signal_number = StopSignal();
  const bool interrupted = signal_number != 0;
  const std::string reason = r->result != 0 ? LibraryReason(*r) : "";
  const std::string note = LibraryNoteOf(*r);
  if (!note.empty()) std::fprintf(stderr, "vorad-scan: note: %s\n", note.c_str());
  RemovePrivateFolder(r->private_log);
  {
    std::lock_guard<std::mutex> hold(g_scan.screen);
    if (!g_scan.ended) WriteEnd(s, r->end_facts, r->seconds, r->result, signal_number, reason);
    g_scan.ended = true;
  }
  CloseFiles();
  if (r->result != 0 && !interrupted) ExplainFailure(s, reason);
  if (ReportWriteErrors()) return kExitFailed;
  if (interrupted) return 128 + signal_number;
  return r->result ? kExitFailed : 0;
}

int Run(const Settings& s) {
#ifdef SIGPIPE
  // A reader that goes away (`vorad-scan ... | head`) makes a write fail, which stops the search
  // and cleans up, instead of ending the process where it stands.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  g_scan.out = {stdout, "standard output", 0};
  if (s.verbosity >= 0) {
    for (const std::string& note : s.notes) std::fprintf(stderr, "%s\n", note.c_str());
  }
  RunState r(s);
  if (int status = PlanPhase(&r)) return status;
  if (s.list_only) {
    return ListTargets(s, r.plan, s.local_class && r.local_addresses ? &r.local_network : nullptr);
  }
  if (int status = OpenFilesPhase(s)) return status;
  if (int status = StartPhase(&r)) {
    CloseFiles();
    return status;
  }
  if (!HeadingPhase(&r)) {
    Shutdown();
    RemovePrivateFolder(r.private_log);
    CloseFiles();
    return kExitFailed;
  }
  g_scan.start = Clock::now();
  // The signals are taken here, and an end at once is done here, until the run returns: whatever
  // the other threads wait for.
  std::atomic<bool> returning{false};
  std::thread ender([&r, &returning] {
    while (!returning) {
      if (EndAtOnce()) EndNow(r.s, r.end_facts, r.private_log);
      AwaitStopSignal(10);
    }
  });
  SearchPhase(&r);
  const int status = FinishPhase(&r);
  returning = true;
  ender.join();
  return status;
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
      return RunDemo(argv[0], line.settings.Json());
    case CommandLine::kRun:
      break;
  }
  return Run(line.settings);
}
