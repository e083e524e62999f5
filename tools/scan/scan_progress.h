// What vorad-scan tells of a search's duration: the worst case before it starts, and one rising
// figure with an estimate of the time left while it runs.
#ifndef VORAD_TOOLS_SCAN_PROGRESS_H
#define VORAD_TOOLS_SCAN_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan_targets.h"

namespace vorad::scan {

struct Effort {
  uint32_t threads, timeout_ms, retries;
};

// What a search's duration depends on. The library sweeps every address of every target through
// one window of `threads` probes; a mask sweep is waited out on its own before the sweep starts.
struct Workload {
  uint64_t addresses = 0;  // known before the search
  // Of those, the ones on an attached link and the ones beyond a router (see ClassifyWorkload);
  // the rest are the host's own, which the window alone paces.
  uint64_t on_link = 0;
  uint64_t beyond = 0;
  // How the library paces them: with ARP of its own on the link (the right to packet sockets),
  // at most arp_rate requests a second; else within link_budget sends waiting on resolution;
  // beyond, router_budget new addresses in any 3 s; everywhere at most max_rate (0: no cap).
  bool arp = false;
  uint32_t arp_rate = 5000;
  uint32_t link_budget = 256;
  uint32_t router_budget = 500;
  uint32_t max_rate = 0;
  uint64_t learnt_networks = 0;       // networks whose size the search learns; a /24 at the least
  std::vector<uint64_t> mask_sweeps;  // the addresses that each mask sweep asks
  // The addresses of the sweep, counting a learnt network as a /24.
  uint64_t SweepAddresses() const { return addresses + 254 * learnt_networks; }
};

// The longest that `addresses` silent addresses take in the window: ceil(addresses / threads)
// waves, each of every try.
double WindowSeconds(uint64_t addresses, const Effort& effort);

// The longest that the mask sweeps take, one after the other.
double MaskSweepSeconds(const Workload& work, const Effort& effort);

// What vorad-scan sees of the host's networks, as the library classifies target addresses.
struct LinkView {
  struct Network {
    uint32_t address, mask;  // the interface's own address and its network's mask
  };
  std::vector<Network> networks;  // attached, up, not loopback
  // Whether the host holds the address itself (a whole network may be routed to loopback).
  std::function<bool(uint32_t)> is_local;
  bool arp = false;            // the process may open packet sockets
  uint32_t link_budget = 256;  // sends waiting on resolution that the library allows
};
// Counts the targets' addresses on an attached link and beyond a router into the workload, and
// takes the pacing settings from the view and from the environment, as the library reads them.
void ClassifyWorkload(Workload* work, const std::vector<std::vector<SearchAddress>>& targets,
                      const LinkView& view);

// The longest that the sweep takes, its addresses paced as the library paces them, each kind in
// its turn: the host's own through the window alone; those beyond a router at the router
// budget's pace; those on the link at the ARP rate (a request for each try of a silent
// address), the answered ones then probed (counted as one window's worth), or without ARP at the
// link budget per 3.5 s; never less than the window.
double SweepSeconds(const Workload& work, const Effort& effort);

// The longest that the whole search takes before its name lookups.
double WorstCaseSeconds(const Workload& work, const Effort& effort);

// "up to 4.0 s: 254 addresses, 64 at once, 1 try of 1000 ms", with what comes on top for the
// networks whose mask is learnt during the search and for the name lookups.
std::string WorstCaseText(const Workload& work, const Effort& effort, bool names);

// The library's progress records rise through the sweep, then start again at 0 for the name
// wait. This turns them into one figure that never falls: the sweep fills the first 90 % when
// names are resolved (all of it otherwise), the name wait the rest.
class Progress {
 public:
  explicit Progress(bool names) : sweep_share_(names ? 90 : 100) {}
  void Record(int percentage);
  int Overall() const { return overall_; }        // 0 to 100
  int SweepPercentage() const { return sweep_; }  // the sweep's last figure
  int NamePercentage() const { return sweep_done_ ? last_ : 0; }
  bool SweepDone() const { return sweep_done_; }  // the name wait or the end was reached
  bool Done() const { return overall_ == 100; }
  bool Started() const { return last_ >= 0; }  // a record has come

 private:
  int sweep_share_;
  int sweep_ = 0, last_ = -1, overall_ = 0;
  bool sweep_done_ = false;
};

// How many of `total` addresses the sweep had started: all once it is done, else at least the
// share that its last progress record tells (and at least one per device found).
uint64_t AddressesStarted(uint64_t total, const Progress& progress, uint64_t devices);

// Where a running search stands, for the time left.
struct SearchState {
  double elapsed = 0;         // since StartSearch was called
  double sweep_elapsed = -1;  // since the first progress record; negative before it
  uint64_t started = 0;       // addresses of the sweep started
  int sweep_percentage = 0;   // the sweep's last figure
  bool sweep_done = false;    // the name wait has begun
  int name_percentage = 0;    // of the name wait
  double name_elapsed = 0;    // since the name wait began
};

// The seconds left in the worst case of the sweep: the mask sweeps still to come, then the
// window's waves from where the sweep stands, never more than its schedule leaves. Where learnt
// networks leave the sweep's size unknown, and in the name wait, a guess from the progress.
// Negative when nothing can be told.
double RemainingSeconds(const Workload& work, const Effort& effort, const SearchState& state);

// The progress bar's line for a terminal `columns` wide: "[####......]  45%  3 devices  1.2 s
// ETA 3.0 s", the least useful parts left out until it fits in columns - 1 (a line that reaches
// the last column wraps on some terminals, and a wrapped line is never redrawn in place).
// `left` < 0: no estimate.
std::string BarLine(int overall, int devices, double elapsed, double left, int columns);

// How many of `total` addresses a stopped sweep had started: those of AddressesStarted, and at
// least `window` of them (the probes at once, whose start waits for nothing, once the sweep has
// run long enough to start them; 0 where that cannot be told).
uint64_t AddressesStartedAtLeast(uint64_t total, const Progress& progress, uint64_t devices,
                                 uint64_t window);

}  // namespace vorad::scan

#endif
