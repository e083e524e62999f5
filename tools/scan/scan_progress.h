// What vorad-scan tells of a search's duration: the worst case before it starts, and one rising
// figure with an estimate of the time left while it runs.
#ifndef VORAD_TOOLS_SCAN_PROGRESS_H
#define VORAD_TOOLS_SCAN_PROGRESS_H

#include <cstdint>
#include <string>

namespace vorad::scan {

struct Effort {
  uint32_t threads, timeout_ms, retries;
};

// The longest that probing `addresses` silent addresses takes: every probe waits out every try.
double WorstCaseSeconds(uint64_t addresses, const Effort& effort);

// "up to 4.0 s: 254 addresses, 64 at once, 1 try of 1000 ms", with what comes on top for the
// networks whose mask is learnt during the search and for the name lookups.
std::string WorstCaseText(uint64_t addresses, int learnt_networks, const Effort& effort,
                          bool names);

// The library's progress records rise through the sweep, then start again at 0 for the name
// wait. This turns them into one figure that never falls: the sweep fills the first 90 % when
// names are resolved (all of it otherwise), the name wait the rest.
class Progress {
 public:
  explicit Progress(bool names) : sweep_share_(names ? 90 : 100) {}
  void Record(int percentage);
  int Overall() const { return overall_; }        // 0 to 100
  int SweepPercentage() const { return sweep_; }  // the sweep's last figure
  bool SweepDone() const { return sweep_done_; }  // the name wait or the end was reached
  bool Done() const { return overall_ == 100; }
  bool Started() const { return last_ >= 0; }  // a record has come

 private:
  int sweep_share_;
  int sweep_ = 0, last_ = -1, overall_ = 0;
  bool sweep_done_ = false;
};

// The seconds left, from the share done after `elapsed` seconds, never more than the worst case
// left; negative while too little is done to tell.
double RemainingSeconds(int overall, double elapsed, double worst_case);

// How many of `total` addresses the sweep had started: all once it is done, else at least the
// share that its last progress record tells (and at least one per device found).
uint64_t AddressesStarted(uint64_t total, const Progress& progress, uint64_t devices);

}  // namespace vorad::scan

#endif
