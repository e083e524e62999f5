// Everything one search owns, from the start of StartSearch to its end: the probe window, the
// sockets, mask learning, the records on their way to the host. The driver makes it and destroys
// it; the probe loop and the message thread's handlers get it handed to them. What more than one
// thread touches lies behind the session's lock, reached through `Locked`.
#ifndef VORAD_SESSION_SEARCH_SESSION_H
#define VORAD_SESSION_SEARCH_SESSION_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
#include "search/probe_pacing.h"
#include "search/probe_window.h"
#include "session/sweep_bounds.h"
#include "vorad32.h"

namespace vorad {

class SearchSession {
 public:
  SearchSession(uint32_t number, bool resolve_names, ResultCallback callback);
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  const uint32_t
      number;  // the search's number: a lookup reports only to the search that started it
  const bool resolve_names;
  const ResultCallback callback;

  // Set by the search thread at set-up, before any handler can see the session.
  platform::Socket probe_socket;
  platform::Socket icmp_socket;  // invalid when the system gives no raw socket
  // Where more than one loop sends probes (platform::SendersPerSocket), the sockets of the others.
  std::vector<platform::Socket> more_probe_sockets;
  uint32_t local_address = 0;  // host order
  SearchEffort effort;         // the options' Retries and TimeoutMs as the search started
  // The neighbour table's limit can be read: the pacing follows its use as the search goes.
  bool table_readable = false;

  // The search thread's own.
  uint64_t probe_total = 0;           // addresses that the probe pass visits
  uint64_t probes_started = 0;        // addresses that the probe pass has visited
  uint16_t icmp_identifier_base = 0;  // drawn from the system's random source for mask requests
  uint16_t icmp_sequence_base = 0;    // likewise
  uint32_t sweep_counter = 0;         // mask sweeps so far

  // A device's answer or record was lost (no memory, a full queue): the search cannot report
  // success.
  std::atomic<bool> lost_device{false};
  std::atomic<bool> queue_full{false};  // the loss was a full record queue's
  // The tries that the probe pass makes of each probe, as its options said at its start.
  std::atomic<uint32_t> tries_per_probe{1};
  std::atomic<bool> stopped{false};  // Shutdown: the library was stopped under the search

  // The message thread's own (it runs one handler at a time).
  bool accepting_answers = false;
  uint64_t foreign_answers = 0;
  // What the system reported of the datagrams it dropped on each probe socket.
  struct DropWatch {
    uintptr_t socket;
    uint32_t reported;  // the socket's drop counter as last seen
    // The arrival of the last datagram read before any new drop.
    ProbeWindow::Clock::time_point since;
  };
  std::vector<DropWatch> drop_watches;
  bool drained_at_pass_end = false;

  ResultQueue results;
  DeliveryGate delivery_gate;  // closed by Cancel and Stop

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
  // An answer from the host-order address: ends its probe in flight at once.
  void MarkAnswered(uint32_t address) VORAD_EXCLUDES(mutex_);
  // An answer from the host-order address, which may bring `per_probe` records for each time it
  // was probed: an accepted one ends its probe in flight at once (see AnswerFilter::Take).
  AnswerFilter::Verdict TakeAnswerFrom(uint32_t address, uint32_t per_probe) VORAD_EXCLUDES(mutex_);
  // The answers dropped as repeats since the last call, and from how many addresses.
  void TakeRepeatedAnswers(uint64_t* answers, uint64_t* sources) VORAD_EXCLUDES(mutex_);

  // The system dropped `count` datagrams on a probe socket after one that arrived at `since` and
  // before one that arrived at `arrived`. Each probe in flight whose try had gone out by then is
  // sent again without counting a try, a few times at most; where the lost datagram may have been
  // the answer of a probe that has ended unanswered since, or of one that may be sent again no
  // more, the search cannot rule out a lost device (answer_maybe_lost).
  void DatagramsDropped(uint32_t count, ProbeWindow::Clock::time_point since,
                        ProbeWindow::Clock::time_point arrived) VORAD_EXCLUDES(mutex_);
  static constexpr uint32_t kResendsAfterDrops = 4;  // per probe
  std::atomic<uint64_t> datagrams_dropped{0};
  std::atomic<bool> answer_maybe_lost{false};
  std::atomic<bool> unread_at_end{false};  // the probe sockets could not be read empty in time
  // What the system reported of the datagrams it could not deliver (a probe socket's error
  // queue): an address found unreachable has its probe's current try cut short; a datagram that
  // the system dropped itself is sent again without counting its try, or, where it cannot be,
  // the search cannot rule out a lost device.
  void SendErrorsReported(const platform::Socket::SendError* errors, std::size_t count)
      VORAD_EXCLUDES(mutex_);
  std::atomic<uint64_t> datagrams_reported_dropped{0};
  // Sends that the system refused for want of room, and how long the search paused for them.
  std::atomic<uint64_t> sends_refused{0};
  std::atomic<uint64_t> refusal_pause_ms{0};
  // A probe's try could not be sent at all: the search cannot report success.
  std::atomic<bool> send_failed{false};
  // An address-mask reply; what became of it (see MaskLearning::Take).
  MaskLearning::Verdict TakeMaskReply(const MaskLearning::Reply& reply) VORAD_EXCLUDES(mutex_);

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
  // What the lock guards.
  ProbeWindow& Window() VORAD_REQUIRES(mutex_) { return window_; }
  MaskLearning& Mask() VORAD_REQUIRES(mutex_) { return mask_; }
  // The probe pass's pacing of new addresses; none until set up.
  std::optional<ProbePacing>& Pacing() VORAD_REQUIRES(mutex_) { return pacing_; }
  uint64_t LookupsEnded() const VORAD_REQUIRES(mutex_) { return lookups_ended_; }
  // Waits until the deadline at the most, or until there is something to do: an answer to close,
  // a record to deliver, a lookup that ended since `lookups_seen`, a learnt mask, a cancel. With
  // no deadline it waits for those alone.
  void WaitForWork(Locked& locked, const ProbeWindow::Clock::time_point* deadline,
                   uint64_t lookups_seen) VORAD_REQUIRES(mutex_);
  // Ends the search thread's wait: a sending loop beside it started tries, or failed.
  void NotifyWork() VORAD_REQUIRES(mutex_);

  // The sending loops beside the search thread: they wait for tries to send until stopped.
  void StartSenders() VORAD_EXCLUDES(mutex_);
  void StopSenders() VORAD_EXCLUDES(mutex_);
  void WakeSenders() VORAD_REQUIRES(mutex_) { send_work_.notify_all(); }
  // Waits until tries wait to be sent (true) or the senders are stopped or the search is
  // cancelled (false).
  bool WaitToSend(Locked& locked) VORAD_REQUIRES(mutex_);
  // A sending loop's pause until `until`, or until the senders are stopped or the search is
  // cancelled.
  void PauseSending(Locked& locked, ProbeWindow::Clock::time_point until) VORAD_REQUIRES(mutex_);

 private:
  bool WorkWaiting(uint64_t lookups_seen) VORAD_REQUIRES(mutex_);

  std::atomic<bool> cancelled_{false};
  platform::Mutex mutex_;
  platform::ConditionVariable wake_;
  ProbeWindow window_ VORAD_GUARDED_BY(mutex_);
  MaskLearning mask_ VORAD_GUARDED_BY(mutex_);
  uint64_t lookups_ended_ VORAD_GUARDED_BY(mutex_) = 0;
  bool work_noted_ VORAD_GUARDED_BY(mutex_) = false;
  platform::ConditionVariable send_work_;
  bool senders_stopped_ VORAD_GUARDED_BY(mutex_) = false;
  AnswerFilter filter_ VORAD_GUARDED_BY(mutex_);
  std::optional<ProbePacing> pacing_ VORAD_GUARDED_BY(mutex_);
};

}  // namespace vorad

#endif
