#include "search/probe_loop.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "codec/probe_packets.h"
#include "frame/options.h"
#include "log/diagnostic_log.h"
#include "platform/link.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "search/search_failure.h"
#include "search/arp_exchange.h"
#include "search/arp_schedule.h"
#include "targets/search_address_list.h"

namespace vorad {

namespace {

using Clock = ProbeWindow::Clock;

// A send that a report of an earlier datagram failed goes again at once, this often at most.
constexpr uint32_t kSendAttempts = 8;
// A send that the system refused for want of room is no try: it goes again after a pause that
// grows while refusals go on. Only when the system has taken no send at all for this long do
// the refused probes end, as sends that failed.
constexpr auto kRefusalGiveUp = std::chrono::seconds(30);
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
// A sending loop beside the search thread needs little: a few frames and one datagram.
constexpr std::size_t kSenderStackBytes = 64 * 1024;

[[noreturn]] void GeneralFailure() {
  throw SearchFailure{AD_GENERAL_FAILURE};
}

// The system's refusals of sends for want of room, shared by the sending loops under the
// session's lock.
struct Refusals {
  RefusalBackoff backoff;
  Clock::time_point resume_at{};   // no send goes out before
  Clock::time_point last_taken{};  // the last send the system took
};

// One try that waits to go out, as the lock saw it.
struct Outgoing {
  uint32_t index;
  uint32_t address;
  uint16_t sequence;
  uint32_t generation;
  platform::SysResult result;
  Clock::time_point sent_at;
  bool tried;  // false when the socket took no send before its turn
};

// Sends tries of the window on one socket: it takes them under the session's lock, sends them
// without it (the message thread meanwhile marks answers, seen once the lock is held again), and
// starts their deadlines.
class Sender {
 public:
  Sender(SearchSession& s, platform::Socket& socket, bool probing, Refusals& refusals)
      : s_(s), socket_(socket), probing_(probing), refusals_(refusals) {}

  // Takes up to `most` of the tries that wait; `s` is the sender's own session.
  void Take(SearchSession& s, std::size_t most) VORAD_REQUIRES(s.Mutex()) {
    ProbeWindow& window = s.Window();
    outgoing_.clear();
    uint32_t index;
    while (outgoing_.size() < most && window.TakeSending(&index)) {
      const ProbeWindow::Probe& probe = window.At(index);
      outgoing_.push_back({index, probe.address, probe.sequence, probe.generation, {}, {}, false});
    }
    timeout_ms_ = TimeoutNow(s.effort);  // read as the tries start
    identifier_ = probing_ ? 0 : s.Mask().Identifier();
  }

  // Sends what was taken. False, with the reason logged, when the socket cannot be tested for
  // writing: the search cannot go on. *blocked tells whether the socket took no more sends.
  bool Send(bool* blocked) {
    *blocked = false;
    if (outgoing_.empty()) return true;
    bool writable = false;
    if (!TestWritable(0, &writable)) return false;
    *blocked = !writable;
    for (Outgoing& out : outgoing_) {
      if (*blocked || s_.Cancelled()) continue;
      out.tried = true;
      out.result = SendOne(out);
      out.sent_at = Clock::now();
      if (out.result.ok() && LoggingActive()) {
        WriteLog({probing_ ? "Sending UDP to " : "Sending ICMP to ", Dotted(out.address)});
      }
      if (out.result.would_block()) *blocked = true;
    }
    return true;
  }

  // The sent tries start, each from its own send, so that the window's probes stay spread as they
  // went out; a try that found no room waits for its turn again, after a pause when the system
  // refused it; a probe whose send failed ends. True when failed sends wait to be logged.
  bool Finish(SearchSession& s) VORAD_REQUIRES(s.Mutex()) {
    ProbeWindow& window = s.Window();
    const std::chrono::milliseconds timeout(timeout_ms_);
    const Clock::time_point now = Clock::now();
    if (refusals_.last_taken == Clock::time_point{}) refusals_.last_taken = now;
    bool taken = false, refused = false, refused_on_link = false;
    for (const Outgoing& out : outgoing_) {
      ProbeWindow::Probe& probe = window.At(out.index);
      if (!probe.open || probe.generation != out.generation) continue;
      window.SendDone(out.index);
      if (!out.tried) {
        // Its turn comes again, and only a send that was made counts against the probe.
        window.QueueSending(out.index);
      } else if (out.result.ok()) {
        ++probe.tries;
        probe.attempts = 0;
        window.Schedule(out.index, out.sent_at + timeout);
        taken = true;
      } else if (out.result.would_block() && now - refusals_.last_taken < kRefusalGiveUp) {
        refused = true;
        refused_on_link = refused_on_link || probe.on_link;
        if (probing_) ++s.sends_refused;
        window.QueueSending(out.index);
      } else if (out.result.transient() && ++probe.attempts < kSendAttempts) {
        window.QueueSending(out.index);
      } else {
        failed_.push_back(out);
        window.Close(out.index);
        if (probing_) s.send_failed = true;
      }
    }
    outgoing_.clear();
    if (taken) {
      refusals_.backoff.Succeeded();
      refusals_.last_taken = now;
    }
    if (refused) {
      const Clock::time_point resume = now + std::chrono::milliseconds(refusals_.backoff.Refused());
      if (resume > refusals_.resume_at) {
        const Clock::time_point from = std::max(refusals_.resume_at, now);
        if (probing_) {
          s.refusal_pause_ms +=
              std::chrono::duration_cast<std::chrono::milliseconds>(resume - from).count();
        }
        refusals_.resume_at = resume;
      }
      if (refused_on_link && s.Pacing()) s.Pacing()->Refused();
    }
    return !failed_.empty();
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

  // Whether the socket takes a send within the time; false, logged, when the test fails.
  bool TestWritable(uint32_t timeout_ms, bool* writable) {
    const platform::SysResult result = socket_.WaitWritable(timeout_ms, writable);
    if (result.ok()) return true;
    WriteLog({"Select error on send. Error = ", Decimal(result.error), "."});
    return false;
  }

 private:
  platform::SysResult SendOne(const Outgoing& out) {
    if (probing_) {
      return socket_.SendTo(kProbePayload, kProbePayloadSize, out.address, AD_PROBE_PORT);
    }
    const auto request = BuildMaskRequest(identifier_, out.sequence, s_.local_address);
    return socket_.SendTo(request.data(), request.size(), out.address, 0);
  }

  SearchSession& s_;
  platform::Socket& socket_;
  const bool probing_;
  Refusals& refusals_;
  std::vector<Outgoing> outgoing_;
  std::vector<Outgoing> failed_;
  uint32_t timeout_ms_ = 0;
  uint16_t identifier_ = 0;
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
        sender_(s, probing_ ? s.probe_socket : s.icmp_socket, probing_, refusals_),
        listed_version_(SearchAddressListVersion()) {}

  ~ProbeLoop() { StopHelpers(); }

  // Where the process may open packet sockets, the probe pass resolves the addresses of each
  // attached ARP link itself, ahead of the window: only those that answer are probed.
  void StartArp() VORAD_REQUIRES(s_.Mutex()) {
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
    settings.tries = std::max<uint32_t>(RetriesNow(s_.effort), 1);
    settings.timeout_ms = std::max<uint32_t>(TimeoutNow(s_.effort), 1);
    // Enough addresses asked at once to keep the rate through every address's waits.
    const uint64_t in_wait =
        uint64_t{settings.requests_per_second} * settings.tries * settings.timeout_ms / 1000 +
        settings.requests_per_second / 10 + 1;
    settings.asking = static_cast<std::size_t>(
        std::min<uint64_t>(kMostAsking, std::max<uint64_t>(in_wait, s_.Window().Capacity())));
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
  void PumpArp() VORAD_REQUIRES(s_.Mutex()) {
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

  void Run() {
    if (probing_) StartHelpers();
    SearchSession::Locked locked(s_);
    StartArp();
    for (;;) {
      if (s_.Cancelled()) ThrowStopped(s_.stopped);
      if (helper_failed_) GeneralFailure();
      if (probing_ && s_.table_readable && Clock::now() >= next_table_read_) {
        // The table is read without the lock: its dump may take a while.
        locked.Unlock();
        const platform::NeighbourTable table = platform::ReadNeighbourTable();
        locked.Lock();
        next_table_read_ = Clock::now() + kTableReadEvery;
        if (table.limit_known && table.use_known && s_.Pacing()) {
          s_.Pacing()->TableState(table.limit, table.in_use);
        }
      }
      CloseAnswered();
      EndCutTries();
      PumpArp();
      if (!probing_ && s_.Mask().Found()) {
        // Every request of the sweep has its answer: none is sent any more.
        s_.Window().CloseAll();
        return;
      }
      EndTries(Clock::now());
      if (const std::size_t queued = s_.results.Count()) {
        // The records queued now, and no more: a flood of answers must not hold up the probes.
        locked.Unlock();
        delivery_.Drain(queued);
        locked.Lock();
        continue;
      }
      int32_t percentage = 0;
      const Fill fill = FillWindow(&percentage);
      // After a refusal, nothing goes out until the pause has passed.
      const bool paused = Clock::now() < refusals_.resume_at;
      // While the window fills, tries go out in batches between the percentages that the host
      // hears of first; once it is full, each goes out as soon as it is due.
      if (s_.Window().HasSending() && !paused &&
          (fill == Fill::kDone || s_.Window().SendingCount() >= kFillBatch)) {
        // The sending loops beside this one take their shares of the tries that wait.
        const std::size_t loops = s_.more_probe_sockets.size() + 1;
        if (loops > 1) s_.WakeSenders();
        sender_.Take(s_, (s_.Window().SendingCount() + loops - 1) / loops);
        locked.Unlock();
        bool blocked = false;
        if (!sender_.Send(&blocked)) GeneralFailure();
        locked.Lock();
        if (sender_.Finish(s_) || blocked) {
          locked.Unlock();
          sender_.LogFailedSends();
          // No room in the socket's buffer: wait until it takes a send again, or a pause.
          bool writable;
          if (blocked && !sender_.TestWritable(kWritableWaitMs, &writable)) GeneralFailure();
          locked.Lock();
        }
        continue;
      }
      if (fill == Fill::kProgress) {
        locked.Unlock();
        delivery_.Progress(percentage);
        locked.Lock();
        cursor_.delivered_percentage = percentage;
        continue;
      }
      if (cursor_.Done() && !held_ && s_.Window().Empty() && ArpIdle()) return;
      std::optional<Clock::time_point> deadline = s_.Window().EarliestDeadline();
      const auto earlier = [&](Clock::time_point at) {
        if (!deadline || at < *deadline) deadline = at;
      };
      if (held_) earlier(pace_at_);
      if (paused && s_.Window().HasSending()) earlier(refusals_.resume_at);
      if (probing_ && s_.table_readable && held_) earlier(next_table_read_);
      if (!ArpIdle()) {
        const Clock::time_point now = Clock::now();
        earlier(now + kArpPoll);
        if (const auto next = arp_->NextEvent(now)) earlier(*next);
      }
      s_.WaitForWork(locked, deadline ? &*deadline : nullptr, s_.LookupsEnded());
    }
  }

 private:
  // Where the system makes each send slow, a fixed few loops send beside this one, each on a
  // socket of its own; without them (none wanted, or none could start) this loop sends alone.
  void StartHelpers() {
    s_.StartSenders();
    const std::size_t loops = s_.more_probe_sockets.size() + 1;
    try {
      helpers_.reserve(loops - 1);
    } catch (const std::bad_alloc&) {
      return;
    }
    for (platform::Socket& socket : s_.more_probe_sockets) {
      auto helper =
          std::unique_ptr<Helper>(new (std::nothrow) Helper{{s_, socket, true, refusals_}, {}});
      if (!helper) break;
      Helper* h = helper.get();
      helpers_.push_back(std::move(helper));  // room was reserved: it cannot throw
      // Each loop takes its share of what waits as if every planned loop ran; what one that
      // could not start leaves is taken on the next round.
      if (!h->thread.Start([this, h, loops] { HelperLoop(h->sender, loops); }, kSenderStackBytes)
               .ok()) {
        helpers_.pop_back();
        break;
      }
    }
  }

  void StopHelpers() {
    if (helpers_.empty()) return;
    s_.StopSenders();
    for (auto& helper : helpers_) helper->thread.Join();
    helpers_.clear();
  }

  // A sending loop beside the search thread: it sends its share of the tries that wait until
  // the sweep ends, and wakes the search thread whenever new deadlines have started.
  void HelperLoop(Sender& sender, std::size_t loops) {
    try {
      SendShares(sender, loops);
    } catch (...) {
      // No memory for its tries: the search cannot go on, and its thread says so.
      SearchSession::Locked locked(s_);
      helper_failed_ = true;
      s_.NotifyWork();
    }
  }

  void SendShares(Sender& sender, std::size_t loops) {
    SearchSession::Locked locked(s_);
    while (s_.WaitToSend(locked)) {
      if (Clock::now() < refusals_.resume_at) {
        s_.PauseSending(locked, refusals_.resume_at);
        continue;
      }
      sender.Take(s_, (s_.Window().SendingCount() + loops - 1) / loops);
      locked.Unlock();
      bool blocked = false;
      const bool sent = sender.Send(&blocked);
      locked.Lock();
      const bool failed = sender.Finish(s_);
      s_.NotifyWork();
      if (!sent) {
        helper_failed_ = true;
        return;
      }
      if (failed || blocked) {
        locked.Unlock();
        sender.LogFailedSends();
        bool writable;
        const bool failed_test = blocked && !sender.TestWritable(kWritableWaitMs, &writable);
        locked.Lock();
        if (failed_test) {
          helper_failed_ = true;
          s_.NotifyWork();
          return;
        }
      }
    }
  }

  void CloseAnswered() VORAD_REQUIRES(s_.Mutex()) {
    uint32_t index;
    while (s_.Window().TakeAnswered(&index)) {
      if (s_.Pacing()) s_.Pacing()->Resolved(s_.Window().At(index).address);
      s_.Window().Close(index);
    }
  }

  // Probes whose address the system found unreachable. On the link no one answered its
  // resolution, which a device that is there always answers: the address gets no further try.
  // Beyond a router, the router's verdict ends only the current try.
  void EndCutTries() VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    uint32_t index;
    while (window.TakeCut(&index)) {
      const ProbeWindow::Probe& probe = window.At(index);
      if (s_.Pacing()) s_.Pacing()->Resolved(probe.address);
      if (probe.on_link || probe.tries >= RetriesNow(s_.effort)) {
        window.Close(index);
      } else {
        window.EndCutTry(index);
        window.QueueSending(index);
      }
    }
  }

  // Tries whose time has run out: the probe's next try, or its end.
  void EndTries(Clock::time_point now) VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    uint32_t index;
    while (window.TakeExpired(now, &index)) {
      if (window.At(index).tries < RetriesNow(s_.effort)) {
        window.QueueSending(index);
      } else {
        window.Close(index);
      }
    }
  }

  // Whether a target that the host may have deleted (from its callback) is still listed. The
  // list is read again only after it has changed, and then once for every target that follows.
  bool StillListed(const SweepTarget& target) {
    const uint64_t version = SearchAddressListVersion();
    if (version == listed_version_) return !listed_changed_ || listed_.count(Key(target.listed));
    listed_version_ = version;
    listed_changed_ = true;
    listed_.clear();
    for (const SearchAddress& entry : SearchAddressList()) listed_.insert(Key(entry));
    return listed_.count(Key(target.listed)) > 0;
  }
  static std::string Key(const SearchAddress& entry) {
    return std::string(reinterpret_cast<const char*>(&entry), sizeof(entry));
  }

  // Opens probes for the sweep's next addresses while the window has room and the pacing lets
  // them start. Stops with kProgress when the next address starts at a percentage that the host
  // has yet to receive.
  Fill FillWindow(int32_t* percentage) VORAD_REQUIRES(s_.Mutex()) {
    ProbeWindow& window = s_.Window();
    for (;;) {
      // A target is entered only when it can take its first address: until then the host may
      // still delete it.
      if (window.Full() && window.Capacity() > 0) return Fill::kDone;
      if (!resolved_.empty()) {
        // An address that answered ARP: its probe needs no resolution of the system's.
        const uint32_t address = resolved_.front();
        resolved_.pop_front();
        s_.NoteProbed(address);
        window.Open(address, 0, true);
        continue;
      }
      if (held_) {
        if (!OpenHeld()) return Fill::kDone;
        continue;
      }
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
      uint64_t offset;
      bool filtered;
      const uint32_t address = cursor_.Take(&offset, &filtered);
      if (probing_) ++s_.probes_started;
      if (filtered) continue;
      if (window.Capacity() == 0) GeneralFailure();  // no probe can ever be in flight
      // Without a try to make, the address is visited and nothing is sent.
      if (RetriesNow(s_.effort) == 0) continue;
      held_ = Held{address, offset};
      if (!OpenHeld()) return Fill::kDone;
    }
  }

  // Opens the probe of the address taken last, once the pacing lets its first try start.
  bool OpenHeld() VORAD_REQUIRES(s_.Mutex()) {
    bool on_link = false;
    if (arp_ && s_.Pacing() && s_.Pacing()->Of(held_->address) == Reach::kOnLink &&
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
    if (probing_ && s_.Pacing()) {
      if (!s_.Pacing()->Start(held_->address, Clock::now(), &pace_at_)) return false;
      on_link = s_.Pacing()->Of(held_->address) == Reach::kOnLink;
    }
    if (probing_) s_.NoteProbed(held_->address);
    s_.Window().Open(held_->address, probing_ ? 0 : s_.Mask().Ask(held_->offset), on_link);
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
    if (++s_.sweep_counter == 0) s_.sweep_counter = 1;
    // Each sweep's numbers start from the search's random draw, the sequence numbers at a place
    // of their own for every sweep.
    s_.Mask().Begin(cursor_.Bounds(),
                    static_cast<uint16_t>(s_.icmp_identifier_base + s_.sweep_counter),
                    static_cast<uint16_t>(s_.icmp_sequence_base + s_.sweep_counter * 0x9E37u));
  }

  struct Helper {
    Sender sender;
    platform::Thread thread;
  };

  struct Held {
    uint32_t address;
    uint64_t offset;
  };

  SearchSession& s_;
  ResultDelivery& delivery_;
  SweepCursor& cursor_;
  const bool probing_;
  Refusals refusals_;
  Sender sender_;
  std::optional<Held> held_;     // taken from the sweep, waiting for the pacing
  Clock::time_point pace_at_{};  // when the pacing may let it start
  Clock::time_point next_table_read_{};
  std::vector<platform::ArpSocket> arp_sockets_;
  std::optional<ArpSchedule> arp_;
  std::deque<uint32_t> resolved_;  // answered ARP, waiting for room in the window
  uint64_t listed_version_;
  bool listed_changed_ = false;
  std::unordered_set<std::string> listed_;
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::atomic<bool> helper_failed_{false};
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
