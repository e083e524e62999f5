// Resolving addresses on an attached network by ARP of our own: the addresses come in, who-has
// requests go out at a bounded rate, each address is asked up to `tries` times and waited for
// `timeout_ms` each time, and each comes out once, as answered (a device holds it) or as no
// device. Pure logic over the times it is given; the caller sends and reads the packets.
#ifndef VORAD_SEARCH_ARP_SCHEDULE_H
#define VORAD_SEARCH_ARP_SCHEDULE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "search/token_bucket.h"

namespace vorad {

class ArpSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr uint32_t kDefaultRequestsPerSecond = 5000;
  struct Settings {
    uint32_t requests_per_second = kDefaultRequestsPerSecond;  // at least 1
    uint32_t tries = 2;                                        // requests per address, at least 1
    uint32_t timeout_ms = 500;                                 // the wait after each request
    std::size_t asking = 4096;  // addresses being asked at once, at least 1
  };
  explicit ArpSchedule(const Settings& settings);

  // Whether Add takes another address now: fewer than `asking` are waiting or being asked.
  bool HasRoom() const { return waiting_.size() + asking_.size() < settings_.asking; }
  // Queues an address (host order). One already waiting or being asked is not asked again.
  // False when there is no room.
  bool Add(uint32_t address);

  // The address to send a request for now, if any is due and the rate allows it; the request
  // counts as sent at `now`. Retries of addresses already asked go before new ones.
  std::optional<uint32_t> NextRequest(Clock::time_point now);

  // The request that NextRequest gave for `address` could not be sent: it is no try, and the
  // address is asked again before any other.
  void NotSent(uint32_t address);

  // A reply from `address`. Counts only for an address being asked; its outcome is then ready
  // at once. True when it counted.
  bool Answered(uint32_t address);

  struct Outcome {
    uint32_t address = 0;
    bool device = false;  // it answered; false when it stayed silent through every try
  };
  // The next settled address: answered ones as they answer, silent ones once their last wait
  // has ended by `now`.
  std::optional<Outcome> NextOutcome(Clock::time_point now);

  // When the schedule next has something to do: a request the rate allows, a wait that ends.
  // None when nothing waits or is being asked.
  std::optional<Clock::time_point> NextEvent(Clock::time_point now);

  // Nothing waits, is being asked or is ready to come out.
  bool Idle() const { return waiting_.empty() && asking_.empty() && settled_.empty(); }

 private:
  struct Asked {
    uint32_t tries = 0;
    uint32_t generation = 0;  // which of its deadlines is current
  };
  struct Deadline {
    Clock::time_point at;
    uint32_t address;
    uint32_t generation;
  };
  void Expire(Clock::time_point now);

  Settings settings_;
  TokenBucket rate_;
  std::deque<uint32_t> waiting_;  // not asked yet, in the order given
  std::unordered_set<uint32_t> waiting_set_;
  std::unordered_map<uint32_t, Asked> asking_;  // asked, no reply yet
  std::deque<Deadline> deadlines_;              // in time order: one timeout for every request
  std::deque<uint32_t> retries_;                // timed out, to be asked again
  std::deque<Outcome> settled_;
};

}  // namespace vorad

#endif
