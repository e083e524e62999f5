// The probes in flight: at most MaxThreads of them, each with its address, its tries and the
// deadline of its current try, whatever target or sweep it belongs to. The search thread's own:
// no lock guards it, and no other thread reaches it (what others learn of its probes comes in
// through the session's inbox). A probe changes state only through the window's methods:
//
//   free --Open--> waiting --TakeToSend--> sending --Sent--> in flight --EndTry--> waiting
//                     ^                       |                  |
//                     +------ SendAgain ------+                  +-- Resend (uncounted) --> waiting
//
// and any state but free --Close/CloseAnswered--> free. Waiting probes form one queue in the
// order in which they came to wait; in-flight probes sit in a heap by deadline; both drop a probe
// the moment it leaves them.
#ifndef VORAD_SEARCH_PROBE_WINDOW_H
#define VORAD_SEARCH_PROBE_WINDOW_H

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

  enum class State : uint8_t {
    kFree,      // no probe
    kWaiting,   // its next try waits in the send queue
    kSending,   // a try has been taken to be sent, and its outcome is not known yet
    kInFlight,  // a try is out, until its deadline
  };

  struct Probe {
    State state = State::kFree;
    bool on_link = false;        // its address lies on an attached link
    uint16_t sequence = 0;       // an address-mask request's sequence number
    uint32_t address = 0;        // host order
    uint32_t tries = 0;          // tries sent
    uint32_t attempts = 0;       // sends tried in vain for the current try (a passing error)
    uint32_t resends = 0;        // tries sent again, uncounted, after the system dropped datagrams
    uint64_t serial = 0;         // unique to this opening of the entry
    Clock::time_point sent;      // when its current try went out
    Clock::time_point deadline;  // when its current try ends
  };

  // Empties the window and sets how many probes it holds at once.
  void Reset(std::size_t capacity);
  std::size_t Capacity() const { return capacity_; }
  // Probes in any state but free.
  std::size_t InFlight() const { return open_; }
  bool Full() const { return open_ >= capacity_; }
  bool Empty() const { return open_ == 0; }
  const Probe& At(uint32_t index) const { return probes_[index]; }

  // Opens a probe of the address, waiting for its first try; the window must not be full.
  uint32_t Open(uint32_t address, uint16_t sequence = 0, bool on_link = false);
  // Ends the probe unanswered, in whatever state it is.
  void Close(uint32_t index);
  // Ends the probe, answered.
  void CloseAnswered(uint32_t index);
  void CloseAll();

  // The probe that an answer from the address ends: among its probes that have sent a try or are
  // sending one (the address may be probed twice at once, as a host and within a network), one
  // that has sent a try before one whose first try is still on its way, the oldest first.
  std::optional<uint32_t> AnsweredBy(uint32_t address) const;
  // The probes of the address whose try is out, up to `most` of them into `out`; how many.
  std::size_t InFlightTo(uint32_t address, uint32_t* out, std::size_t most) const;

  // The waiting probe first in the queue, which moves on to sending; false when none waits.
  bool TakeToSend(uint32_t* index);
  bool HasWaiting() const { return queue_head_ != kNone; }
  std::size_t WaitingCount() const { return waiting_; }
  // The probe's try went out at `at`: it counts, and ends at `deadline`.
  void Sent(uint32_t index, Clock::time_point at, Clock::time_point deadline);
  // The probe's try was not sent (no room, or not tried): it waits at the back of the queue.
  void SendAgain(uint32_t index);
  // The probe's try failed to go out for a passing reason: it waits again unless this was its
  // `most`th attempt (false; the caller ends it).
  bool SendFailed(uint32_t index, uint32_t most);

  // The earliest deadline of the tries that are out.
  std::optional<Clock::time_point> EarliestDeadline() const;
  // The in-flight probe whose try ends first, when it has ended by `now`. It stays in flight
  // until the caller ends its try or closes it.
  bool NextExpired(Clock::time_point now, uint32_t* index) const;
  // The probe's try is over (its time ran out, or the system found its address unreachable):
  // the next one waits to be sent.
  void EndTry(uint32_t index);

  // The system dropped a datagram to the address: its probe whose try is out (the one whose try
  // went out first, of those sent again fewer than `most` times) is sent again without counting
  // that try. False when no probe of it was.
  bool ResendDropped(uint32_t address, uint32_t most);
  // The probes whose try went out by `by`: each is sent again, its try not counted, unless it has
  // been sent again `most` times already (then *spent is set). How many were.
  std::size_t ResendAfterDrops(Clock::time_point by, uint32_t most, bool* spent);
  // When a probe that had sent a try last ended without an answer; the clock's epoch when none
  // has.
  Clock::time_point LastUnansweredEnd() const { return last_unanswered_end_; }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Where a probe is kept in the queue or the heap; apart from Probe so that the view that
  // callers see holds only what describes the probe.
  struct Links {
    uint32_t prev = kNone;  // in the send queue
    uint32_t next = kNone;
    uint32_t heap = kNone;  // its place in the heap of deadlines
    uint64_t order = 0;     // deadlines that fall together end in the order in which they began
  };

  void Resend(uint32_t index);
  void End(uint32_t index, bool answered);
  void Enqueue(uint32_t index);
  void Dequeue(uint32_t index);
  bool Earlier(uint32_t a, uint32_t b) const;
  void HeapPush(uint32_t index);
  void HeapRemove(uint32_t index);
  void HeapUp(std::size_t at);
  void HeapDown(std::size_t at);
  void HeapPlace(std::size_t at, uint32_t index);

  std::size_t capacity_ = 0;
  std::size_t open_ = 0;
  std::vector<Probe> probes_;  // grows up to the capacity as probes are opened
  std::vector<Links> links_;
  std::vector<uint32_t> free_;
  std::unordered_multimap<uint32_t, uint32_t> by_address_;
  uint32_t queue_head_ = kNone;
  uint32_t queue_tail_ = kNone;
  std::size_t waiting_ = 0;
  std::vector<uint32_t> heap_;  // in-flight probes, earliest deadline first
  uint64_t serials_ = 0;
  uint64_t scheduled_ = 0;
  Clock::time_point last_unanswered_end_{};
};

}  // namespace vorad

#endif
