// What one run of vorad-scan searches: its targets read, expanded, excluded and made distinct,
// in the order in which the library gets them.
#ifndef VORAD_TOOLS_SCAN_PLAN_H
#define VORAD_TOOLS_SCAN_PLAN_H

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "scan_options.h"
#include "scan_progress.h"
#include "scan_targets.h"

namespace vorad::scan {

struct PlannedTarget {
  std::string text;                    // as written
  std::vector<SearchAddress> targets;  // the library's targets for it; none when all were named
                                       // before or excluded
};

struct Plan {
  std::vector<PlannedTarget> targets;  // in search order
  Workload workload;                   // what the search's duration depends on
  bool exact = true;  // false when networks whose mask is learnt come on top of the addresses
  std::vector<std::string> notes;  // for -v: addresses left out because a target named them before
};

// Reads the target and exclusion files ("-" from `standard_input`), expands every target and
// exclusion, takes out the excluded addresses and those that an earlier target names: each
// address is probed once. False with a message for the user otherwise.
bool MakePlan(const Settings& settings, const Resolver& resolve, std::istream& standard_input,
              Plan* plan, std::string* error);

// Every address that the targets probe, in the order of the sweep.
void ForEachProbedAddress(const Plan& plan, const std::function<void(uint32_t)>& visit);

// Whether the library's filter of mask sweeps and of local-network sweeps lets the address
// through: its last octet is not 255, its second and third are neither 0 nor 255, and in classes
// A to C its last is not 0.
bool PassesSweepFilter(uint32_t address);

// The addresses that the mask sweep of a network at this address asks (those of the range from
// its lowest set bit that the library does not filter out).
uint64_t MaskSweepAddresses(uint32_t network);

}  // namespace vorad::scan

#endif
