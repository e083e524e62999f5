// What one search's threads share, from the start of StartSearch to its end: the search thread
// (which owns the probe window and the sweep), the message thread (which reads the sockets and
// runs the lookups' completions) and the sending loops beside the search thread where the system
// wants them. The driver makes the session and destroys it.
//
// - Set before any other thread can see the session, read-only after: the sockets (but for the
//   raw one's close), the search's number, its callback.
// - Behind the session's lock: the inbox of what the message thread learnt of the probes
//   (answered addresses, unreachable ones, datagrams the system dropped), which the search thread
//   takes in one step; the answer filter; mask learning; the count of lookups ended; the wake-ups.
// - Atomic: cancel and stop, and what the search's result is made of (losses, drops, refusals).
// - The message thread's own (`reception`): it runs one handler at a time.
#ifndef VORAD_SESSION_SEARCH_SESSION_H
#define VORAD_SESSION_SEARCH_SESSION_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/thread_annotations.h"
#include "frame/community_name.h"
#include "frame/options.h"
#include "frame/result_delivery.h"
#include "frame/result_queue.h"
#include "platform/sockets.h"
#include "platform/sync.h"
#include "session/answer_filter.h"
#include "session/mask_learning.h"
#include "vorad32.h"

namespace vorad {

class SearchSession {
 public:
  using Clock = std::chrono::steady_clock;

  SearchSession(uint32_t number, bool resolve_names, ResultCallback callback);
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  const uint32_t
      number;  // the search's number: a lookup reports only to the search that started it
  const bool resolve_names;
  const ResultCallback callback;

  // Set by the search thread at set-up, before any handler can see the session.
  platform::Socket probe_socket;
  // Invalid when the system gives no raw socket; the message thread closes it as the probe pass
  // starts (WM_AD_SWEEP_START), when the search thread is done with it.
  platform::Socket icmp_socket;
  // The sockets of the sending loops beside the search thread (platform::SendingLoopCount).
  std::vector<platform::Socket> loop_sockets;

  // The tries that the probe pass makes of each probe, as its options said at its start.
  std::atomic<uint32_t> tries_per_probe{1};

  // The message thread's own (it runs one handler at a time).
  struct Reception {
    bool accepting_answers = false;
    uint64_t foreign_answers = 0;
    // What the system reported of the datagrams it dropped on each probe socket.
    struct DropWatch {
      uintptr_t socket;
      uint32_t reported;        // the socket's drop counter as last seen
      Clock::time_point since;  // the arrival of the last datagram read before any new drop
    };
    std::vector<DropWatch> drop_watches;
    bool drained_at_pass_end = false;
  } reception;

  ResultQueue results;
  DeliveryGate delivery_gate;  // closed by Cancel and Stop

  // What decides the search's result, written by any of its threads.
  std::atomic<bool> stopped{false};  // Shutdown: the library was stopped under the search
  // A device's answer or record was lost (no memory, a full queue): the search cannot report
  // success.
  std::atomic<bool> lost_device{false};
  std::atomic<bool> queue_full{false};  // the loss was a full record queue's
  std::atomic<uint64_t> datagrams_dropped{0};
  std::atomic<bool> answer_maybe_lost{false};
  std::atomic<bool> unread_at_end{false};  // the probe sockets could not be read empty in time
  std::atomic<uint64_t> datagrams_reported_dropped{0};
  // Sends that the system refused for want of room, and how long the search paused for them.
  std::atomic<uint64_t> sends_refused{0};
  std::atomic<uint64_t> refusal_pause_ms{0};
  // A probe's try could not be sent at all: the search cannot report success.
  std::atomic<bool> send_failed{false};

  // Cancels the search: every wait of the search thread ends, and no callback begins any more.
  void Cancel() VORAD_EXCLUDES(mutex_);
  // Shutdown under the running search: a cancel that makes the search fail.
  void Stop() VORAD_EXCLUDES(mutex_);
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Queues a device record for the host and wakes the search thread. False when it was dropped,
  // which marks a device lost.
  bool Report(DeviceRecordBytes record) VORAD_EXCLUDES(mutex_);
  // Wakes the search thread after a lookup has ended.
  void LookupEnded() VORAD_EXCLUDES(mutex_);
  uint64_t LookupsEnded() VORAD_EXCLUDES(mutex_);

  // An answer from the host-order address, which may bring `per_probe` records for each time it
  // was probed: an accepted one ends its probe in flight (see AnswerFilter::Take).
  AnswerFilter::Verdict TakeAnswerFrom(uint32_t address, uint32_t per_probe) VORAD_EXCLUDES(mutex_);
  // The answers dropped as repeats since the last call, and from how many addresses.
  void TakeRepeatedAnswers(uint64_t* answers, uint64_t* sources) VORAD_EXCLUDES(mutex_);

  // The system dropped `count` datagrams on a probe socket after one that arrived at `since` and
  // before one that arrived at `arrived`. Each probe in flight whose try had gone out by then is
  // sent again without counting a try, a few times at most; where the lost datagram may have been
  // the answer of a probe that has ended unanswered since, or of one that may be sent again no
  // more, the search cannot rule out a lost device (answer_maybe_lost).
  void DatagramsDropped(uint32_t count, Clock::time_point since, Clock::time_point arrived)
      VORAD_EXCLUDES(mutex_);
  static constexpr uint32_t kResendsAfterDrops = 4;  // per probe
  // What the system reported of the datagrams it could not deliver (a probe socket's error
  // queue): an address found unreachable has its probe's current try cut short; a datagram that
  // the system dropped itself is sent again without counting its try, or, where it cannot be,
  // the search cannot rule out a lost device.
  void SendErrorsReported(const platform::Socket::SendError* errors, std::size_t count)
      VORAD_EXCLUDES(mutex_);

  // An address-mask reply; what became of it (see MaskLearning::Take).
  MaskLearning::Verdict TakeMaskReply(const MaskLearning::Reply& reply) VORAD_EXCLUDES(mutex_);

  // What the message thread learnt of the probes since the search thread last looked.
  struct Inbox {
    std::vector<uint32_t> answered;     // host-order addresses, in the order the answers came
    std::vector<uint32_t> unreachable;  // addresses the system found unreachable
    std::vector<uint32_t> dropped;      // addresses of datagrams the system dropped itself
    // Datagrams the system dropped on a probe socket: the earliest `since` and the latest
    // `arrived` of the reports (see DatagramsDropped).
    bool drops = false;
    Clock::time_point drops_since{};
    Clock::time_point drops_arrived{};
    bool mask_found = false;  // the mask sweep under way has learnt its mask
    bool Empty() const {
      return answered.empty() && unreachable.empty() && dropped.empty() && !drops && !mask_found;
    }
    void Clear();
  };
  // The search thread opens the inbox as a sweep starts, each of its lists to hold `most` entries
  // at the most (beyond, an answer's or an unreachable's entry is dropped: its probe then ends at
  // its deadline, as it would without one; a dropped datagram's is taken as a possible loss).
  // From then on the message thread posts to it. It takes what was posted in one step (swapped into
  // `taken`, emptied). Closing it at the sweep's end records when a probe last ended unanswered,
  // against which what is left in the inbox and later drops are judged: no probe of the sweep can
  // be sent again.
  void OpenInbox(std::size_t most) VORAD_EXCLUDES(mutex_);
  void TakeInbox(Inbox* taken) VORAD_EXCLUDES(mutex_);
  void CloseInbox(Clock::time_point last_unanswered_end) VORAD_EXCLUDES(mutex_);

  // A probe of the address was opened in the probe pass: answers from it count from now on.
  void NoteProbed(uint32_t address) VORAD_REQUIRES(mutex_) { filter_.Probed(address); }
  bool WasProbed(uint32_t address) VORAD_EXCLUDES(mutex_);

  // The session's lock, held for a scope.
  class VORAD_SCOPED_CAPABILITY Locked {
   public:
    explicit Locked(SearchSession& s) VORAD_ACQUIRE(s.mutex_) : lock_(s.mutex_) {}
    ~Locked() VORAD_RELEASE() {}
    void Unlock() VORAD_RELEASE() { lock_.Unlock(); }
    void Lock() VORAD_ACQUIRE() { lock_.Lock(); }

   private:
    friend class SearchSession;
    platform::MutexLock lock_;
  };

  // The lock itself, for the annotations of code that runs with it held.
  platform::Mutex& Mutex() VORAD_RETURN_CAPABILITY(mutex_) { return mutex_; }
  MaskLearning& Mask() VORAD_REQUIRES(mutex_) { return mask_; }
  // Waits until the deadline at the most, or until there is something to do: something in the
  // inbox, a record to deliver, a lookup that ended since `lookups_seen` (when given), a sending
  // loop's outcomes, a cancel. With no deadline it waits for those alone.
  void WaitForWork(const Clock::time_point* deadline, const uint64_t* lookups_seen = nullptr)
      VORAD_EXCLUDES(mutex_);
  // Ends the search thread's wait: a sending loop beside it has results, or failed.
  void NotifyWork() VORAD_EXCLUDES(mutex_);

 private:
  bool WorkWaiting(const uint64_t* lookups_seen) VORAD_REQUIRES(mutex_);
  void Wake() VORAD_REQUIRES(mutex_);

  std::atomic<bool> cancelled_{false};
  platform::Mutex mutex_;
  platform::ConditionVariable wake_;
  Inbox inbox_ VORAD_GUARDED_BY(mutex_);
  bool inbox_open_ VORAD_GUARDED_BY(mutex_) = false;
  std::size_t inbox_most_ VORAD_GUARDED_BY(mutex_) = 0;
  Clock::time_point last_unanswered_end_ VORAD_GUARDED_BY(mutex_){};
  MaskLearning mask_ VORAD_GUARDED_BY(mutex_);
  uint64_t lookups_ended_ VORAD_GUARDED_BY(mutex_) = 0;
  bool work_noted_ VORAD_GUARDED_BY(mutex_) = false;
  AnswerFilter filter_ VORAD_GUARDED_BY(mutex_);
};

}  // namespace vorad

#endif
