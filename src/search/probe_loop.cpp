#include "search/probe_loop.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "codec/probe_packets.h"
#include "frame/options.h"
#include "log/diagnostic_log.h"
#include "platform/link.h"
#include "platform/system.h"
#include "search/arp_exchange.h"
#include "search/arp_schedule.h"
#include "search/probe_senders.h"
#include "search/search_failure.h"

namespace vorad {

namespace {

using Clock = ProbeWindow::Clock;

// A try whose sends were failed by reports of earlier datagrams each time waits its turn again,
// this often at most.
constexpr uint32_t kSendAttempts = 8;
// While the neighbour table can be read, it is read again this often.
constexpr auto kTableReadEvery = std::chrono::seconds(1);
// While ARP requests are out, the loop looks for their replies this often at least.
constexpr auto kArpPoll = std::chrono::milliseconds(2);
constexpr std::size_t kArpRequestsPerRound = 256;
constexpr std::size_t kArpRepliesPerTake = 256;
// Addresses asked by ARP at once at the most.
constexpr std::size_t kMostAsking = 1u << 16;
// A socket that takes no send waits this long at most for room before the loop looks again.
constexpr uint32_t kWritableWaitMs = 10;
// While the window fills, this many tries at least go out together.
constexpr std::size_t kFillBatch = 64;
// Entries of each list of the session's inbox at the least.
constexpr std::size_t kInboxLeast = 1u << 16;
// Probes of one address that the system finds unreachable, handled at once.
constexpr std::size_t kProbesPerAddress = 8;

[[noreturn]] void GeneralFailure() {
  throw SearchFailure{AD_GENERAL_FAILURE};
}

// What the window-filling phase asks of the loop.
enum class Fill { kDone, kProgress };

// One sweep's loop. Each turn runs the same phases in the same order: take the inbox, expire
// tries, deliver records, fill the window, pace and send, deliver progress; a turn that did
// nothing waits until the earliest deadline or a wake.
class ProbeLoop {
 public:
  ProbeLoop(SearchSession& s, SearchRun& run, ResultDelivery& delivery, SweepCursor& cursor,
            const StillListed& still_listed)
      : s_(s),
        run_(run),
        window_(run.window),
        delivery_(delivery),
        cursor_(cursor),
        still_listed_(still_listed),
        probing_(cursor.Probing()),
        sender_(probing_ ? s.probe_socket : s.icmp_socket, probing_, run.local_address),
        loops_(s, run.local_address) {}

  ~ProbeLoop() {
    loops_.Stop();
    s_.CloseInbox(window_.LastUnansweredEnd());
  }

  void Run() {
    // Room for every answer that the probes in flight may bring (two a try), and as many
    // reports, however long the host's callback holds this loop.
    const std::size_t per_probe = 2 * std::max<std::size_t>(1, RetriesNow(run_.effort));
    const std::size_t capacity = std::min(window_.Capacity(), SIZE_MAX / per_probe);
    s_.OpenInbox(std::max(kInboxLeast, per_probe * capacity));
    if (probing_) loops_.Start();
    StartArp();
    for (;;) {
      if (s_.Cancelled()) ThrowStopped(s_.stopped);
      if (loops_.Failed()) GeneralFailure();
      if (!TakeInbox()) return;
      ExpireTries(Clock::now());
      const bool delivered = DeliverRecords();
      // The host's callback may have taken a while: what came meanwhile counts before the sends.
      if (delivered && !TakeInbox()) return;
      ResolveOnLink();
      int32_t percentage = 0;
      const Fill fill = FillWindow(&percentage);
      const bool sent = PaceAndSend(fill);
      const bool progressed = fill == Fill::kProgress && DeliverProgress(percentage);
      if (run_.on_turn) run_.on_turn(window_);
      if (delivered || sent || progressed) continue;
      if (cursor_.Done() && !held_ && window_.Empty() && ArpIdle()) return;
      Wait();
    }
  }

 private:
  // Phase 1: what the message thread learnt of the probes. False when a mask sweep has its mask:
  // every request of the sweep has its answer, and none is sent any more.
  bool TakeInbox() {
    // The sending loops' outcomes first: a report may concern a try that one of them has sent.
    if (loops_.Count() > 0 && loops_.HasSent()) {
      outcomes_.clear();
      loops_.TakeSent(&outcomes_);
      TakeOutcomes(outcomes_);
    }
    s_.TakeInbox(&inbox_);
    for (uint32_t address : inbox_.answered) {
      if (const std::optional<uint32_t> index = window_.AnsweredBy(address)) {
        if (run_.pacing) run_.pacing->Resolved(address);
        window_.CloseAnswered(*index);
      }
    }
    for (uint32_t address : inbox_.unreachable) EndUnreachable(address);
    for (uint32_t address : inbox_.dropped) {
      // A datagram that the system dropped before it left: its try goes again, uncounted.
      if (!window_.ResendDropped(address, SearchSession::kResendsAfterDrops) &&
          s_.WasProbed(address)) {
        // Its probe has ended, or may be sent again no more: its answer may never have come.
        s_.answer_maybe_lost = true;
      }
    }
    if (inbox_.drops && !ResendForDrops(window_, inbox_.drops_since, inbox_.drops_arrived)) {
      s_.answer_maybe_lost = true;
    }
    if (inbox_.mask_found && !probing_) {
      window_.CloseAll();
      return false;
    }
    return true;
  }

  // Probes whose address the system found unreachable. On the link no one answered its
  // resolution, which a device that is there always answers: the address gets no further try.
  // Beyond a router, the router's verdict ends only the current try.
  void EndUnreachable(uint32_t address) {
    uint32_t found[kProbesPerAddress];
    while (const std::size_t n = window_.InFlightTo(address, found, kProbesPerAddress)) {
      for (std::size_t i = 0; i < n; ++i) {
        const ProbeWindow::Probe& probe = window_.At(found[i]);
        if (run_.pacing) run_.pacing->Resolved(probe.address);
        if (probe.on_link || probe.tries >= RetriesNow(run_.effort)) {
          window_.Close(found[i]);
        } else {
          window_.EndTry(found[i]);
        }
      }
    }
  }

  // Phase 2: tries whose time has run out: the probe's next try, or its end.
  void ExpireTries(Clock::time_point now) {
    uint32_t index;
    while (window_.NextExpired(now, &index)) {
      if (window_.At(index).tries < RetriesNow(run_.effort)) {
        window_.EndTry(index);
      } else {
        window_.Close(index);
      }
    }
  }

  // Phase 3: the records queued now, and no more: a flood of answers must not hold up the probes.
  bool DeliverRecords() {
    const std::size_t queued = s_.results.Count();
    if (queued == 0) return false;
    delivery_.Drain(queued);
    return true;
  }

  // Phase 4, first part: where the process may open packet sockets, the probe pass resolves the
  // addresses of each attached ARP link itself, ahead of the window: only those that answer are
  // probed.
  void StartArp() {
    if (!probing_) return;
    for (const platform::AttachedNetwork& network : platform::AttachedNetworks()) {
      if (!network.arp) continue;
      platform::SysResult opened;
      platform::ArpSocket socket = platform::ArpSocket::Open(network, &opened);
      if (!socket.Valid()) continue;
      arp_sockets_.push_back(std::move(socket));
    }
    if (arp_sockets_.empty()) return;
    ArpSchedule::Settings settings;
    uint64_t rate = 0;
    if (platform::EnvironmentNumber("VORAD32_ARP_RATE", ArpSchedule::kDefaultRequestsPerSecond,
                                    &rate) &&
        rate > 0) {
      settings.requests_per_second = static_cast<uint32_t>(rate);
    }
    settings.tries = std::max<uint32_t>(RetriesNow(run_.effort), 1);
    settings.timeout_ms = std::max<uint32_t>(TimeoutNow(run_.effort), 1);
    // Enough addresses asked at once to keep the rate through every address's waits.
    const uint64_t in_wait =
        uint64_t{settings.requests_per_second} * settings.tries * settings.timeout_ms / 1000 +
        settings.requests_per_second / 10 + 1;
    settings.asking = static_cast<std::size_t>(
        std::min<uint64_t>(kMostAsking, std::max<uint64_t>(in_wait, window_.Capacity())));
    arp_.emplace(settings);
  }

  // The ARP socket of the link that holds the address, or nullptr.
  platform::ArpSocket* ArpSocketFor(uint32_t address) {
    for (platform::ArpSocket& socket : arp_sockets_) {
      if (socket.Network().Holds(address)) return &socket;
    }
    return nullptr;
  }

  // Sends the ARP requests that are due, reads the replies, and moves the addresses that
  // answered on to the window.
  void ResolveOnLink() {
    if (!arp_) return;
    const Clock::time_point now = Clock::now();
    for (std::size_t n = 0; n < kArpRequestsPerRound; ++n) {
      const std::optional<uint32_t> asked = arp_->NextRequest(now);
      if (!asked) break;
      platform::ArpSocket* socket = ArpSocketFor(*asked);
      if (!socket) continue;
      const platform::SysResult sent = SendArpRequest(*socket, *asked);
      if (sent.ok()) continue;
      if (sent.would_block() || sent.transient()) {
        // No room now: the request is no try, and the round ends here.
        arp_->NotSent(*asked);
        break;
      }
      // The address cannot be asked: a device there may be missed.
      WriteLog({"ARP sendto() error. Error = ", Decimal(sent.error), "."});
      s_.send_failed = true;
    }
    uint32_t answered[kArpRepliesPerTake];
    for (platform::ArpSocket& socket : arp_sockets_) {
      std::size_t count = 0;
      TakeArpReplies(socket, answered, kArpRepliesPerTake, &count);
      for (std::size_t i = 0; i < count; ++i) arp_->Answered(answered[i]);
    }
    while (const std::optional<ArpSchedule::Outcome> outcome = arp_->NextOutcome(Clock::now())) {
      if (outcome->device) resolved_.push_back(outcome->address);
    }
  }

  bool ArpIdle() const { return !arp_ || (arp_->Idle() && resolved_.empty()); }

  // Phase 4: opens probes for the sweep's next addresses while the window has room and the
  // pacing lets them start. Stops with kProgress when the next address starts at a percentage
  // that the host has yet to receive. The session's lock is held for the answer filter and mask
  // learning, which learn of each address as it is opened.
  Fill FillWindow(int32_t* percentage) {
    if (window_.Full() && window_.Capacity() > 0) return Fill::kDone;
    SearchSession::Locked locked(s_);
    for (;;) {
      // A target is entered only when it can take its first address: until then the host may
      // still delete it.
      if (window_.Full() && window_.Capacity() > 0) return Fill::kDone;
      if (!resolved_.empty()) {
        // An address that answered ARP: its probe needs no resolution of the system's.
        const uint32_t address = resolved_.front();
        resolved_.pop_front();
        s_.NoteProbed(address);
        window_.Open(address, 0, true);
        continue;
      }
      if (held_) {
        if (!OpenHeld()) return Fill::kDone;
        continue;
      }
      if (const SweepTarget* pending = cursor_.Pending()) {
        if (probing_ && still_listed_ && !still_listed_(*pending)) {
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
        const int32_t next = SweepPercentage(run_);
        if (next != cursor_.delivered_percentage) {
          *percentage = next;
          return Fill::kProgress;
        }
      }
      uint64_t offset;
      bool filtered;
      const uint32_t address = cursor_.Take(&offset, &filtered);
      if (probing_) ++run_.probes_started;
      if (filtered) continue;
      if (window_.Capacity() == 0) GeneralFailure();  // no probe can ever be in flight
      // Without a try to make, the address is visited and nothing is sent.
      if (RetriesNow(run_.effort) == 0) continue;
      held_ = Held{address, offset};
      if (!OpenHeld()) return Fill::kDone;
    }
  }

  // Opens the probe of the address taken last, once the pacing lets its first try start.
  bool OpenHeld() VORAD_REQUIRES(s_.Mutex()) {
    bool on_link = false;
    if (arp_ && run_.pacing && run_.pacing->Of(held_->address) == Reach::kOnLink &&
        ArpSocketFor(held_->address)) {
      // Asked by ARP first; it enters the window only once it has answered.
      if (!arp_->HasRoom()) {
        pace_at_ = Clock::now() + kArpPoll;
        return false;
      }
      arp_->Add(held_->address);
      held_.reset();
      return true;
    }
    if (probing_ && run_.pacing) {
      if (!run_.pacing->Start(held_->address, Clock::now(), &pace_at_)) return false;
      on_link = run_.pacing->Of(held_->address) == Reach::kOnLink;
    }
    if (probing_) s_.NoteProbed(held_->address);
    window_.Open(held_->address, probing_ ? 0 : s_.Mask().Ask(held_->offset), on_link);
    held_.reset();
    return true;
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
    if (++run_.sweep_counter == 0) run_.sweep_counter = 1;
    // Each sweep's numbers start from the search's random draw, the sequence numbers at a place
    // of their own for every sweep.
    identifier_ = static_cast<uint16_t>(run_.icmp_identifier_base + run_.sweep_counter);
    s_.Mask().Begin(cursor_.Bounds(), identifier_,
                    static_cast<uint16_t>(run_.icmp_sequence_base + run_.sweep_counter * 0x9E37u));
  }

  // Phase 5: unless a refusal's pause holds them, the tries that wait: while the window fills, in
  // batches between the percentages that the host hears of first, and once it is full each as soon
  // as it is due. True when it sent.
  bool PaceAndSend(Fill fill) {
    ReadTableWhenDue();
    if (!window_.HasWaiting() || refusals_.Paused(Clock::now()) ||
        (fill != Fill::kDone && window_.WaitingCount() < kFillBatch)) {
      return false;
    }
    if (loops_.Count() > 0) {
      // Every try that waits is posted; the loops beside this one and this one take their shares
      // as each is free to send.
      TakeBatch(window_.WaitingCount(), &posted_);
      loops_.Post(posted_);
      loops_.TakeShare(&own_);
    } else {
      TakeBatch(window_.WaitingCount(), &own_);
    }
    bool blocked = false;
    if (!sender_.Send(own_, identifier_, s_, &blocked)) GeneralFailure();
    TakeOutcomes(own_);
    // No room in the socket's buffer: wait until it takes a send again, or a short while.
    bool writable;
    if (blocked && !sender_.WaitWritable(kWritableWaitMs, &writable)) GeneralFailure();
    return true;
  }

  void ReadTableWhenDue() {
    if (!probing_ || !run_.table_readable || Clock::now() < next_table_read_) return;
    const platform::NeighbourTable table = platform::ReadNeighbourTable();
    next_table_read_ = Clock::now() + kTableReadEvery;
    if (table.limit_known && table.use_known && run_.pacing) {
      run_.pacing->TableState(table.limit, table.in_use);
    }
  }

  // Up to `most` of the tries that wait, oldest first, into `batch`.
  void TakeBatch(std::size_t most, std::vector<OutgoingTry>* batch) {
    batch->clear();
    uint32_t index;
    while (batch->size() < most && window_.TakeToSend(&index)) {
      const ProbeWindow::Probe& probe = window_.At(index);
      batch->push_back({index, probe.serial, probe.address, probe.sequence});
    }
  }

  // The sent tries start, each from its own send, so that the window's probes stay spread as they
  // went out; a try that found no room waits for its turn again, after a pause when the system
  // refused it; a probe whose send failed ends.
  void TakeOutcomes(const std::vector<OutgoingTry>& batch) {
    const std::chrono::milliseconds timeout(TimeoutNow(run_.effort));  // read as the tries start
    const Clock::time_point now = Clock::now();
    bool taken = false, refused = false, refused_on_link = false;
    failed_.clear();
    for (const OutgoingTry& out : batch) {
      const ProbeWindow::Probe& probe = window_.At(out.index);
      // A probe that ended while its try was being sent (answered meanwhile) has no more use
      // for it.
      if (probe.state != ProbeWindow::State::kSending || probe.serial != out.serial) continue;
      if (!out.tried) {
        // Its turn comes again, and only a send that was made counts against the probe.
        window_.SendAgain(out.index);
      } else if (out.result.ok()) {
        window_.Sent(out.index, out.sent_at, out.sent_at + timeout);
        taken = true;
      } else if (out.result.would_block() && refusals_.MayWait(now)) {
        refused = true;
        refused_on_link = refused_on_link || probe.on_link;
        if (probing_) ++s_.sends_refused;
        window_.SendAgain(out.index);
      } else if (!out.result.transient() || !window_.SendFailed(out.index, kSendAttempts)) {
        failed_.push_back(out);
        window_.Close(out.index);
        if (probing_) s_.send_failed = true;
      }
    }
    uint64_t paused_ms = 0;
    refusals_.Round(now, taken, refused, &paused_ms);
    if (refused && loops_.Count() > 0) loops_.PauseUntil(refusals_.ResumeAt());
    if (probing_) s_.refusal_pause_ms += paused_ms;
    if (refused_on_link && run_.pacing) run_.pacing->Refused();
    sender_.LogFailed(failed_);
  }

  // Phase 6.
  bool DeliverProgress(int32_t percentage) {
    delivery_.Progress(percentage);
    cursor_.delivered_percentage = percentage;
    return true;
  }

  // Phase 7: until the earliest deadline, the pacing's next chance, the end of a refusal's pause,
  // the next look for ARP replies, or a wake.
  void Wait() {
    std::optional<Clock::time_point> deadline = window_.EarliestDeadline();
    const auto earlier = [&](Clock::time_point at) {
      if (!deadline || at < *deadline) deadline = at;
    };
    if (held_) earlier(pace_at_);
    if (refusals_.Paused(Clock::now()) && window_.HasWaiting()) earlier(refusals_.ResumeAt());
    if (probing_ && run_.table_readable && held_) earlier(next_table_read_);
    if (!ArpIdle()) {
      const Clock::time_point now = Clock::now();
      earlier(now + kArpPoll);
      if (const auto next = arp_->NextEvent(now)) earlier(*next);
    }
    s_.WaitForWork(deadline ? &*deadline : nullptr);
  }

  struct Held {
    uint32_t address;
    uint64_t offset;
  };

  SearchSession& s_;
  SearchRun& run_;
  ProbeWindow& window_;
  ResultDelivery& delivery_;
  SweepCursor& cursor_;
  const StillListed& still_listed_;
  const bool probing_;
  TrySender sender_;
  SendingLoops loops_;
  SendRefusals refusals_;
  uint16_t identifier_ = 0;  // the mask sweep's
  SearchSession::Inbox inbox_;
  std::vector<OutgoingTry> own_, posted_, outcomes_, failed_;
  std::optional<Held> held_;     // taken from the sweep, waiting for the pacing
  Clock::time_point pace_at_{};  // when the pacing may let it start
  Clock::time_point next_table_read_{};
  std::vector<platform::ArpSocket> arp_sockets_;
  std::optional<ArpSchedule> arp_;
  std::deque<uint32_t> resolved_;  // answered ARP, waiting for room in the window
};

}  // namespace

bool ResendForDrops(ProbeWindow& window, ProbeWindow::Clock::time_point since,
                    ProbeWindow::Clock::time_point arrived) {
  bool spent = false;
  window.ResendAfterDrops(arrived, SearchSession::kResendsAfterDrops, &spent);
  // A probe that ended unanswered after the last datagram read before the drop may have lost its
  // answer for good; so may one that has had all its resends.
  return !spent && window.LastUnansweredEnd() < since;
}

int32_t SweepPercentage(const SearchRun& run) {
  if (run.probe_total == 0) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(100, run.probes_started * 100 / run.probe_total));
}

void RunSweep(SearchSession& session, SearchRun& run, ResultDelivery& delivery, SweepCursor& cursor,
              const StillListed& still_listed) {
  ProbeLoop(session, run, delivery, cursor, still_listed).Run();
}

}  // namespace vorad
