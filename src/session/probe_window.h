// The probes in flight: at most MaxThreads of them, each with its address, its tries and the
// deadline of its current try, whatever target or sweep it belongs to. The search thread opens,
// sends and closes probes; the message thread only marks an address answered. The owner guards
// the window with its lock.
#ifndef VORAD_SESSION_PROBE_WINDOW_H
#define VORAD_SESSION_PROBE_WINDOW_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vorad {

class ProbeWindow {
 public:
  using Clock = std::chrono::steady_clock;

  struct Probe {
    uint32_t address = 0;   // host order
    uint32_t tries = 0;     // sends made
    uint32_t attempts = 0;  // sends tried in vain for the current try (no room, a passing error)
    uint16_t sequence = 0;  // an address-mask request's sequence number
    bool open = false;
    bool answered = false;
    bool sending = false;  // its next try waits to be sent
    bool in_send = false;  // a try is being sent
    bool on_link = false;  // its address lies on an attached link
    bool cut = false;      // the system found its address unreachable during its current try
    uint32_t generation = 0;
    uint64_t opened = 0;     // the order in which probes were opened
    uint32_t resends = 0;    // tries sent again, uncounted, after the system dropped datagrams
    Clock::time_point sent;  // when its current try started
  };

  // Empties the window and sets how many probes it holds at once.
  void Reset(std::size_t capacity);
  std::size_t Capacity() const { return capacity_; }
  std::size_t InFlight() const { return in_flight_; }
  bool Full() const { return in_flight_ >= capacity_; }
  bool Empty() const { return in_flight_ == 0; }

  // Opens a probe of the address, its first try waiting to be sent; the window must not be full.
  uint32_t Open(uint32_t address, uint16_t sequence = 0, bool on_link = false);
  // Ends the probe: its entry is free, its deadline forgotten.
  void Close(uint32_t index);
  void CloseAll();
  Probe& At(uint32_t index) { return probes_[index]; }
  const Probe& At(uint32_t index) const { return probes_[index]; }

  // An answer from the address: ends one of its probes in flight that has sent a try, the oldest
  // first (the address may be probed twice at once, as a host and within a network). False when
  // none is.
  bool MarkAnswered(uint32_t address);
  // The probes answered since the last call, to be closed by the search thread.
  bool TakeAnswered(uint32_t* index);
  bool HasAnswered() const { return !answered_.empty(); }

  // The system reported the address unreachable: each of its probes that has a try out, and no
  // answer, has its current try cut short. False when none has.
  bool MarkUnreachable(uint32_t address);
  // The probes cut short since the last call, to be ended or sent again by the search thread.
  bool TakeCut(uint32_t* index);
  bool HasCut() const { return !cut_.empty(); }
  // Ends the cut probe's current try: its deadline no longer counts.
  void EndCutTry(uint32_t index);
  // The system dropped a datagram to the address: its probe whose try is out is sent again
  // without counting that try, unless it has been sent again `most` times already. False when no
  // probe of it was.
  bool ResendDropped(uint32_t address, uint32_t most);

  // The probes whose next try waits to be sent, oldest first; the try counts as being sent until
  // SendDone.
  bool TakeSending(uint32_t* index);
  void SendDone(uint32_t index) { probes_[index].in_send = false; }
  void QueueSending(uint32_t index);
  bool HasSending() const { return sending_head_ < sending_.size(); }
  // How many tries wait to be sent, at the most (some may have ended meanwhile).
  std::size_t SendingCount() const { return sending_.size() - sending_head_; }

  // The current try of the probe ends at the deadline.
  void Schedule(uint32_t index, Clock::time_point deadline);

  // The probes whose current try had started by `by` and is still unanswered: each is sent
  // again, its try not counted, unless it has been sent again `most` times already (then
  // *spent is set). How many were.
  std::size_t ResendAfterDrops(Clock::time_point by, uint32_t most, bool* spent);
  // When a probe that had sent a try last ended without an answer; the clock's epoch when none
  // has.
  Clock::time_point LastUnansweredEnd() const { return last_unanswered_end_; }
  std::optional<Clock::time_point> EarliestDeadline();
  // A probe whose try has ended by `now`, earliest first.
  bool TakeExpired(Clock::time_point now, uint32_t* index);

 private:
  struct Deadline {
    Clock::time_point at;
    uint64_t order;  // tries that end together are taken in the order in which they started
    uint32_t index;
    uint32_t generation;
    bool operator>(const Deadline& other) const {
      return at != other.at ? at > other.at : order > other.order;
    }
  };
  void DropStaleDeadlines();

  std::size_t capacity_ = 0;
  std::size_t in_flight_ = 0;
  std::vector<Probe> probes_;  // grows up to the capacity as probes are opened
  std::vector<uint32_t> free_;
  std::unordered_multimap<uint32_t, uint32_t> by_address_;
  std::vector<Deadline> deadlines_;
  uint64_t scheduled_ = 0;
  uint64_t opened_ = 0;  // a min-heap; entries of ended tries are dropped lazily
  std::vector<uint32_t> answered_;
  std::vector<uint32_t> cut_;
  std::vector<uint32_t> sending_;
  std::size_t sending_head_ = 0;
  Clock::time_point last_unanswered_end_{};
};

}  // namespace vorad

#endif
