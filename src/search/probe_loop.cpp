#include "search/probe_loop.h"

#include <algorithm>
#include <vector>

#include "codec/probe_packets.h"
#include "frame/options.h"
#include "log/diagnostic_log.h"
#include "platform/system.h"
#include "search/search_failure.h"
#include "targets/search_address_list.h"

namespace vorad {

namespace {

using Clock = ProbeWindow::Clock;

// A send that finds no room in the socket's buffer, or a passing condition, is tried again after
// a pause rather than losing the probe: at most this often.
constexpr uint32_t kSendAttempts = 200;
constexpr uint32_t kSendPauseMs = 10;

[[noreturn]] void GeneralFailure() {
  throw SearchFailure{AD_GENERAL_FAILURE};
}

// One try that waits to go out, as the lock saw it.
struct Outgoing {
  uint32_t index;
  uint32_t address;
  uint16_t sequence;
  uint32_t generation;
  platform::SysResult result;
};

// What the window-filling step asks of the loop.
enum class Fill { kDone, kProgress };

class ProbeLoop {
 public:
  ProbeLoop(SearchSession& s, ResultDelivery& delivery, SweepCursor& cursor)
      : s_(s),
        delivery_(delivery),
        cursor_(cursor),
        probing_(cursor.Probing()),
        socket_(probing_ ? s.probe_socket : s.icmp_socket),
        listed_count_(SearchAddressList().size()) {}

  void Run() {
    SearchSession::Locked locked(s_);
    for (;;) {
      if (s_.Cancelled()) ThrowStopped(s_.stopped);
      CloseAnswered();
      if (!probing_ && s_.Mask().Found()) {
        // Every request of the sweep has its answer: none is sent any more.
        s_.Window().CloseAll();
        return;
      }
      EndTries(Clock::now());
      if (s_.results.Count() > 0) {
        locked.Unlock();
        delivery_.Drain();
        locked.Lock();
        continue;
      }
      int32_t percentage = 0;
      if (FillWindow(&percentage) == Fill::kProgress) {
        locked.Unlock();
        delivery_.Progress(percentage);
        locked.Lock();
        cursor_.delivered_percentage = percentage;
        continue;
      }
      if (s_.Window().HasSending()) {
        const uint16_t identifier = PrepareSends();
        locked.Unlock();
        const bool blocked = SendPrepared(identifier);
        locked.Lock();
        if (FinishSends() || blocked) {
          locked.Unlock();
          LogFailedSends();
          // No room in the socket's buffer: wait until it takes a send again, or a pause.
          if (blocked) WaitWritable(kSendPauseMs);
          locked.Lock();
        }
        continue;
      }
      if (cursor_.Done() && s_.Window().Empty()) return;
      const std::optional<Clock::time_point> deadline = s_.Window().EarliestDeadline();
      s_.WaitForWork(locked, deadline ? &*deadline : nullptr, s_.LookupsEnded());
    }
  }

 private:
  void CloseAnswered() VORAD_REQUIRES(s_.Mutex()) {
    uint32_t index;
    while (s_.Window().TakeAnswered(&index)) s_.Window().Close(index);
  }

  // Tries whose time has run out: the probe's next try, or its end.
  void EndTries(Clock::time_point now) VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    uint32_t index;
    while (window.TakeExpired(now, &index)) {
      if (window.At(index).tries < Options().retries) {
        window.QueueSending(index);
      } else {
        window.Close(index);
      }
    }
  }

  // Whether a target that the host may have deleted (from its callback) is still listed; the
  // list only ever shrinks during a search, so an unchanged size means that nothing went.
  bool StillListed(const SweepTarget& target) {
    if (SearchAddressList().size() == listed_count_) return true;
    return IsSearchAddressListed(target.listed, true);
  }

  // Opens probes for the sweep's next addresses while the window has room. Stops with
  // kProgress when the next address starts at a percentage that the host has yet to receive.
  Fill FillWindow(int32_t* percentage) VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    for (;;) {
      if (const SweepTarget* pending = cursor_.Pending()) {
        if (probing_ && !StillListed(*pending)) {
          cursor_.Skip();
          continue;
        }
        if (!cursor_.Enter()) {
          WriteLog({"Bad search type???"});
          GeneralFailure();
        }
        EnterTarget();
        continue;
      }
      if (!cursor_.HasAddress()) {
        if (cursor_.Done()) return Fill::kDone;
        continue;
      }
      if (probing_) {
        const int32_t next = SweepPercentage(s_);
        if (next != cursor_.delivered_percentage) {
          *percentage = next;
          return Fill::kProgress;
        }
      }
      if (window.Full() && window.Capacity() > 0) return Fill::kDone;
      uint64_t offset;
      bool filtered;
      const uint32_t address = cursor_.Take(&offset, &filtered);
      if (probing_) ++s_.probes_started;
      if (filtered) continue;
      if (window.Capacity() == 0) GeneralFailure();  // no probe can ever be in flight
      const uint16_t sequence = probing_ ? 0 : s_.Mask().Ask(offset);
      // Without a try to make, the address is visited and nothing is sent.
      if (Options().retries == 0) continue;
      window.Open(address, sequence);
    }
  }

  void EnterTarget() VORAD_REQUIRES(s_.Mutex()) {
    const SearchAddress& entry = cursor_.Current().target;
    if (probing_) {
      if (entry.Type == AD_TYPE_SUBNET && LoggingActive()) {
        WriteLog({"Sweeping network ", Dotted(entry.Address & entry.Mask), " mask ",
                  Dotted(entry.Mask)});
      }
      return;
    }
    if (++s_.sweep_counter == 0) s_.sweep_counter = 1;
    uint16_t sequence_base = 0;
    platform::RandomBytes(&sequence_base, sizeof(sequence_base));
    s_.Mask().Begin(cursor_.Bounds(),
                    static_cast<uint16_t>(s_.icmp_identifier_base + s_.sweep_counter),
                    sequence_base);
  }

  // Takes every try that waits to be sent; they go out without the lock, while the message
  // thread marks answers, which the loop sees once it holds the lock again.
  uint16_t PrepareSends() VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    outgoing_.clear();
    uint32_t index;
    while (window.TakeSending(&index)) {
      const ProbeWindow::Probe& probe = window.At(index);
      outgoing_.push_back({index, probe.address, probe.sequence, probe.generation, {}});
    }
    return probing_ ? 0 : s_.Mask().Identifier();
  }

  // True when the socket took no more sends: the tries left over keep their place.
  bool SendPrepared(uint16_t identifier) {
    bool blocked = !WaitWritable(0);
    for (Outgoing& out : outgoing_) {
      if (blocked || s_.Cancelled()) {
        out.result = {platform::SysResult::Kind::kWouldBlock, 0};
        continue;
      }
      out.result = Send(out, identifier);
      if (out.result.ok() && LoggingActive()) {
        WriteLog({probing_ ? "Sending UDP to " : "Sending ICMP to ", Dotted(out.address)});
      }
      if (out.result.would_block()) blocked = true;
    }
    return blocked;
  }

  // The sent tries start; a try that found no room waits for its turn again, and a probe whose
  // send failed ends. True when failed sends wait to be logged.
  bool FinishSends() VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    // The tries of one batch start together, with the timeout of that moment.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(Options().timeout_ms);
    for (Outgoing& out : outgoing_) {
      ProbeWindow::Probe& probe = window.At(out.index);
      if (!probe.open || probe.generation != out.generation) continue;
      if (out.result.ok()) {
        ++probe.tries;
        probe.attempts = 0;
        window.Schedule(out.index, deadline);
      } else if ((out.result.would_block() || out.result.transient()) &&
                 ++probe.attempts < kSendAttempts) {
        window.QueueSending(out.index);
      } else {
        failed_.push_back(out);
        window.Close(out.index);
      }
    }
    return !failed_.empty();
  }

  platform::SysResult Send(const Outgoing& out, uint16_t identifier) {
    if (probing_) {
      return socket_.SendTo(kProbePayload, kProbePayloadSize, out.address, AD_PROBE_PORT);
    }
    const auto request = BuildMaskRequest(identifier, out.sequence, s_.local_address);
    return socket_.SendTo(request.data(), request.size(), out.address, 0);
  }

  void LogFailedSends() {
    for (const Outgoing& out : failed_) {
      if (LoggingActive()) {
        WriteLog({probing_ ? "UDP sendto() error. Error = " : "ICMP sendto() error. Error = ",
                  Decimal(out.result.error), "."});
      }
    }
    failed_.clear();
  }

  // Whether the socket takes a send within the time. A failed test is fatal to the search.
  bool WaitWritable(uint32_t timeout_ms) {
    bool writable = false;
    const platform::SysResult result = socket_.WaitWritable(timeout_ms, &writable);
    if (!result.ok()) {
      WriteLog({"Select error on send. Error = ", Decimal(result.error), "."});
      GeneralFailure();
    }
    return writable;
  }

  SearchSession& s_;
  ResultDelivery& delivery_;
  SweepCursor& cursor_;
  const bool probing_;
  platform::Socket& socket_;
  const std::size_t listed_count_;
  std::vector<Outgoing> outgoing_;
  std::vector<Outgoing> failed_;
};

}  // namespace

int32_t SweepPercentage(const SearchSession& s) {
  if (s.probe_total == 0) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(100, s.probes_started * 100 / s.probe_total));
}

void RunSweep(SearchSession& session, ResultDelivery& delivery, SweepCursor& cursor) {
  ProbeLoop(session, delivery, cursor).Run();
}

}  // namespace vorad
