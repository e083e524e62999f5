// How many sends may wait on the system's link-layer resolution at once, and how long to pause
// when the system refuses a send for want of room. Pure logic over the times it is given.
#ifndef VORAD_SEARCH_RESOLUTION_BUDGET_H
#define VORAD_SEARCH_RESOLUTION_BUDGET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace vorad {

// A send to an address on an attached network that the system has not resolved waits in the
// neighbour table (one entry per address) until an answer resolves it, a verdict of host
// unreachable ends it, or `hold_ms` pass. The budget bounds those sends, not the probes in
// flight: within half of what the table has free for us (its limit less the entries that are
// not ours), growing by one for every budget's worth of sends the system took, halved when it
// refuses one. The fixed form (no view of the table) keeps one budget throughout.
class ResolutionBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kFloor = 8;  // the budget never shrinks below this
  // The fixed budget where the table cannot be seen: what a system's default table takes
  // beside the host's own traffic, and what the sockets' send buffers hold of waiting probes.
  static constexpr std::size_t kFixedBudget = 256;
  static constexpr uint32_t kDefaultHoldMs = 3500;  // the system's resolution time and a margin

  // Starts at half of its ceiling.
  static ResolutionBudget Adaptive(std::size_t table_limit, std::size_t table_in_use,
                                   uint32_t hold_ms = kDefaultHoldMs);
  static ResolutionBudget Fixed(std::size_t budget = kFixedBudget,
                                uint32_t hold_ms = kDefaultHoldMs);

  // A fresh reading of the table: the ceiling moves, and the budget with it if above.
  void TableState(std::size_t table_limit, std::size_t table_in_use);

  std::size_t Budget() const { return budget_; }
  std::size_t Ceiling() const { return ceiling_; }
  // Sends still waiting on resolution by `now`.
  std::size_t Waiting(Clock::time_point now);
  bool HasRoom(Clock::time_point now) { return Waiting(now) < budget_; }
  // When the oldest send still waiting by `now` stops waiting of itself; `now` when none waits.
  Clock::time_point NextEnd(Clock::time_point now);

  // The system took a send to `address` (host order) that waits on resolution.
  void Sent(uint32_t address, Clock::time_point now);
  // The address was resolved (it answered) or found unreachable: its send waits no more.
  void Ended(uint32_t address);
  // The system refused a send for want of room in the table: the budget halves (the fixed one
  // stays).
  void Refused();

 private:
  ResolutionBudget(bool adaptive, std::size_t ceiling, uint32_t hold_ms);
  void Expire(Clock::time_point now);

  bool adaptive_;
  std::size_t ceiling_;
  std::size_t budget_;
  uint32_t hold_ms_;
  std::size_t taken_ = 0;  // sends taken since the budget last grew
  std::unordered_map<uint32_t, Clock::time_point> waiting_;   // address -> when it was sent
  std::deque<std::pair<Clock::time_point, uint32_t>> order_;  // the sends in time order
};

// The pause before a send that the system refused for want of room (a full send buffer, no
// buffers, a full neighbour table) goes out again: it doubles from `first_ms` while refusals go
// on, up to `cap_ms`, and starts again after a send the system took. A refused send is no try.
class RefusalBackoff {
 public:
  static constexpr uint32_t kDefaultFirstMs = 1;
  static constexpr uint32_t kDefaultCapMs = 250;
  explicit RefusalBackoff(uint32_t first_ms = kDefaultFirstMs, uint32_t cap_ms = kDefaultCapMs);

  // A refusal: the pause to wait before the next send.
  uint32_t Refused();
  // A send the system took.
  void Succeeded() { next_ms_ = first_ms_; }
  uint32_t NextPauseMs() const { return next_ms_; }

 private:
  uint32_t first_ms_;
  uint32_t cap_ms_;
  uint32_t next_ms_;
};

}  // namespace vorad

#endif
