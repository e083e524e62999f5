// How tries leave the host: a batch of them sent on one socket, the pause after the system
// refused sends for want of room, and, where the system makes each send slow (Windows Sockets
// under Wine), a fixed few sending loops beside the search thread, each on a socket of its own.
// None of them touches the probe window: the search thread gives them tries to send and takes
// back each try's outcome.
#ifndef VORAD_SEARCH_PROBE_SENDERS_H
#define VORAD_SEARCH_PROBE_SENDERS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/result.h"
#include "platform/sockets.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "search/resolution_budget.h"
#include "session/search_session.h"

namespace vorad {

// One try to send, and once sent its outcome.
struct OutgoingTry {
  uint32_t index;     // the probe's entry in the window
  uint64_t serial;    // and which opening of it
  uint32_t address;   // host order
  uint16_t sequence;  // an address-mask request's sequence number
  platform::SysResult result{};
  std::chrono::steady_clock::time_point sent_at{};
  bool tried = false;  // false when the socket took no more sends before its turn
};

// Sends batches of tries on one socket: UDP probes, or address-mask requests.
class TrySender {
 public:
  TrySender(platform::Socket& socket, bool probing, uint32_t local_address)
      : socket_(socket), probing_(probing), local_address_(local_address) {}

  // Sends the batch in order until the socket takes no more (*blocked) or the search is
  // cancelled; the tries that were not made stay untried. False, with the reason logged, when
  // the socket cannot be tested for writing: the search cannot go on.
  bool Send(std::vector<OutgoingTry>& batch, uint16_t identifier, const SearchSession& session,
            bool* blocked);
  // Whether the socket takes a send within the time; false, logged, when the test fails.
  bool WaitWritable(uint32_t timeout_ms, bool* writable);
  // Logs the sends of the batch that failed for good.
  void LogFailed(const std::vector<OutgoingTry>& failed) const;

 private:
  platform::SysResult SendOne(const OutgoingTry& out, uint16_t identifier);

  platform::Socket& socket_;
  const bool probing_;
  const uint32_t local_address_;
};

// The system's refusals of sends for want of room: a refused send is no try, and nothing goes
// out until a pause has passed, which grows while refusals go on. Only when the system has taken
// no send at all for kGiveUp do refused tries end, as sends that failed.
class SendRefusals {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kGiveUp = std::chrono::seconds(30);

  // The outcome of a round of sends at `now`: some were taken, some refused. *paused_ms is what
  // the refusals added to the time that nothing went out.
  void Round(Clock::time_point now, bool taken, bool refused, uint64_t* paused_ms);
  // Whether a refused try may still wait at `now`.
  bool MayWait(Clock::time_point now);
  bool Paused(Clock::time_point now) const { return now < resume_at_; }
  Clock::time_point ResumeAt() const { return resume_at_; }

 private:
  RefusalBackoff backoff_;
  Clock::time_point resume_at_{};   // no send goes out before
  Clock::time_point last_taken_{};  // the last send the system took
};

// The sending loops beside the search thread, one per socket of the session's `loop_sockets`.
// The search thread posts the tries that are due; each loop, and the search thread itself, takes
// its share of what is posted whenever it is free to send, and the loops hand back each try's
// outcome, waking the search thread.
class SendingLoops {
 public:
  using Clock = std::chrono::steady_clock;

  SendingLoops(SearchSession& session, uint32_t local_address);
  SendingLoops(const SendingLoops&) = delete;
  SendingLoops& operator=(const SendingLoops&) = delete;
  ~SendingLoops() { Stop(); }

  // Starts a loop for each socket, as many as the system lets start.
  void Start();
  void Stop();
  // Loops running, the search thread not counted.
  std::size_t Count() const { return loops_.size(); }
  // Posts the tries (emptied) for the loops to send.
  void Post(std::vector<OutgoingTry>& tries);
  // The search thread's own share of what is posted, into `batch`.
  void TakeShare(std::vector<OutgoingTry>* batch);
  // No loop takes a share before `until` (the system refused sends for want of room).
  void PauseUntil(Clock::time_point until);
  // The tries sent since the last call, with their outcomes, appended to `sent`.
  void TakeSent(std::vector<OutgoingTry>* sent);
  bool HasSent();
  // A loop could not go on (a socket that cannot be tested, no memory): the search cannot.
  bool Failed() const { return failed_.load(); }

 private:
  struct Loop {
    Loop(platform::Socket& socket, uint32_t local_address) : sender(socket, true, local_address) {}
    TrySender sender;
    platform::Thread thread;
  };
  void Run(Loop& loop);
  void SendShares(Loop& loop);
  // Moves a share of what is posted into `batch`; the lock is held.
  void Share(std::vector<OutgoingTry>* batch) VORAD_REQUIRES(mutex_);

  SearchSession& session_;
  const uint32_t local_address_;
  platform::Mutex mutex_;
  platform::ConditionVariable work_;
  bool stopping_ VORAD_GUARDED_BY(mutex_) = false;
  std::deque<OutgoingTry> posted_ VORAD_GUARDED_BY(mutex_);
  std::vector<OutgoingTry> sent_ VORAD_GUARDED_BY(mutex_);
  Clock::time_point paused_until_ VORAD_GUARDED_BY(mutex_){};
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<bool> failed_{false};
};

}  // namespace vorad

#endif
