// What the search thread keeps of one search from its set-up to its end, none of it shared: the
// probe window, the pacing of new addresses, the effort the search started with, the counts that
// its percentages come from.
#ifndef VORAD_SEARCH_SEARCH_RUN_H
#define VORAD_SEARCH_SEARCH_RUN_H

#include <cstdint>
#include <functional>
#include <optional>

#include "frame/options.h"
#include "search/probe_pacing.h"
#include "search/probe_window.h"

namespace vorad {

struct SearchRun {
  uint32_t local_address = 0;  // host order
  SearchEffort effort;         // the options' Retries and TimeoutMs as the search started
  // The neighbour table's limit can be read: the pacing follows its use as the search goes.
  bool table_readable = false;
  std::optional<ProbePacing> pacing;  // the probe pass's pacing of new addresses; none until set up
  ProbeWindow window;

  uint64_t probe_total = 0;           // addresses that the probe pass visits
  uint64_t probes_started = 0;        // addresses that the probe pass has visited
  uint16_t icmp_identifier_base = 0;  // drawn from the system's random source for mask requests
  uint16_t icmp_sequence_base = 0;    // likewise
  uint32_t sweep_counter = 0;         // mask sweeps so far

  // Called on the search thread after each turn's phases, before it waits, with the window as
  // it stands then: what a test or a trace may look at.
  std::function<void(const ProbeWindow&)> on_turn;
};

}  // namespace vorad

#endif
