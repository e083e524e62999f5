// When a new address's first probe may go out: what each kind of address costs (see
// AddressReach) kept within what the host's neighbour table and the routers' tables take. Only a
// new address waits for its turn; its later tries go out as soon as they are due, within one
// resolution's time of the first. Pure logic over the times it is given.
#ifndef VORAD_SEARCH_PROBE_PACING_H
#define VORAD_SEARCH_PROBE_PACING_H

#include <chrono>
#include <cstdint>
#include <optional>

#include "search/address_reach.h"
#include "search/resolution_budget.h"
#include "search/token_bucket.h"

namespace vorad {

class ProbePacing {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    // New addresses beyond a router in any 3 s (TokenBucket::ForFarAddresses).
    uint32_t router_budget = TokenBucket::kDefaultFarAddresses;
    uint32_t max_rate = 0;  // new addresses a second of any kind at most; 0: no such cap
  };
  static constexpr uint64_t kMaxSetting = 10000000;
  // VORAD32_ROUTER_BUDGET and VORAD32_MAX_RATE of the process, as decimal numbers from 1 to
  // kMaxSetting; a variable that is unset or not such a number leaves its default.
  static Settings FromEnvironment();

  ProbePacing(AddressReach reach, ResolutionBudget budget, Settings settings);

  Reach Of(uint32_t address) const { return reach_.Of(address); }

  // Whether the new address's first try may go out at `now`: when it may, it is charged to its
  // kind's pace; when not, *retry_at is when to ask again at the latest (an address that
  // resolves may make room sooner).
  bool Start(uint32_t address, Clock::time_point now, Clock::time_point* retry_at);
  // The address answered, or the system found it unreachable: it waits on resolution no more.
  void Resolved(uint32_t address) { budget_.Ended(address); }
  // The system refused a send to an address on the link for want of room.
  void Refused() { budget_.Refused(); }
  // A fresh reading of the neighbour table, where it can be read.
  void TableState(std::size_t limit, std::size_t in_use) { budget_.TableState(limit, in_use); }

  const ResolutionBudget& Budget() const { return budget_; }
  uint32_t FarPerSecond() const { return far_.PerSecond(); }

 private:
  bool RateAllows(Clock::time_point now, Clock::time_point* retry_at);

  AddressReach reach_;
  ResolutionBudget budget_;
  TokenBucket far_;
  std::optional<TokenBucket> rate_;
};

}  // namespace vorad

#endif
