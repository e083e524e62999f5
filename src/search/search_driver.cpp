#include "search/search_driver.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "frame/options.h"
#include "frame/result_delivery.h"
#include "frame/window_messages.h"
#include "log/diagnostic_log.h"
#include "platform/link.h"
#include "platform/message_window.h"
#include "platform/system.h"
#include "search/probe_loop.h"
#include "search/search_failure.h"
#include "search/search_run.h"
#include "session/local_address.h"
#include "session/running_search.h"
#include "session/search_session.h"
#include "targets/search_address_list.h"

namespace vorad {

bool ListedTargets::Holds(const SearchAddress& entry) {
  const uint64_t version = SearchAddressListVersion();
  if (version == version_) return !changed_ || listed_.count(Key(entry)) > 0;
  version_ = version;
  changed_ = true;
  listed_.clear();
  for (const SearchAddress& e : SearchAddressList()) listed_.insert(Key(e));
  return listed_.count(Key(entry)) > 0;
}

std::string ListedTargets::Key(const SearchAddress& entry) {
  return std::string(reinterpret_cast<const char*>(&entry), sizeof(entry));
}

ListedTargets::ListedTargets() : version_(SearchAddressListVersion()) {}

int32_t NameWaitPercentage(int32_t highest, int32_t pending) {
  if (highest <= 0) return 0;
  return static_cast<int32_t>((highest - pending) * (100.0 / highest));
}

namespace {

constexpr uint32_t kNameWaitLogMs = 1000;

// A probe socket's room for received datagrams: answers to every probe in flight many times over,
// so that a burst of forged ones does not push them out while the message thread is busy.
std::size_t ReceiveBufferBytes(std::size_t window) {
  constexpr std::size_t kPerProbe = 16 * 1024, kLeast = 4 << 20, kMost = 64 << 20;
  return std::min(kMost, std::max(kLeast, window * kPerProbe));
}

// A probe socket's room for datagrams that wait on resolution: the whole budget on each socket
// (a datagram waiting costs the buffer about 1 KiB, and the socket takes sends up to half of it).
std::size_t SendBufferBytes(std::size_t budget) {
  constexpr std::size_t kPerWaiting = 2 * 1024, kLeast = 256 * 1024, kMost = 16 << 20;
  return std::min(kMost, std::max(kLeast, budget * kPerWaiting));
}

// How new addresses are paced: by where they lie, within what the neighbour table has free where
// it can be read (else the fixed budget), and the host's settings.
ProbePacing MakePacing(bool* table_readable) {
  const platform::NeighbourTable table = platform::ReadNeighbourTable();
  *table_readable = table.limit_known && table.use_known;
  return ProbePacing(AddressReach::FromSystem(),
                     *table_readable ? ResolutionBudget::Adaptive(table.limit, table.in_use)
                                     : ResolutionBudget::Fixed(),
                     ProbePacing::FromEnvironment());
}

// A synchronous message to the message thread; a thread that has stopped (Shutdown) handles
// nothing, and the search cannot go on without it.
intptr_t Send(uint32_t message) {
  intptr_t result = 0;
  if (!platform::SendWindowMessage(message, 0, 0, &result)) throw SearchFailure{AD_GENERAL_FAILURE};
  return result;
}

[[noreturn]] void InitFailure() {
  throw SearchFailure{AD_INIT_FAILURE};
}

void AddLocalSubnetTarget(uint32_t local_address) {
  ClearSearchAddresses();
  const uint32_t mask = NaturalMask(local_address);
  // Classes D and E have no natural mask: the address stays, and validation refuses the target.
  const uint32_t network = mask ? local_address & mask : local_address;
  AddOneSearchAddress({network, mask, AD_TYPE_SUBNET});
}

void SetUp(SearchSession& s, SearchRun& run, bool local_network) {
  WriteLog({"Start VavuDozuvire Network Search logging."});
  if (!LocalAddress(&run.local_address)) InitFailure();
  if (local_network) AddLocalSubnetTarget(run.local_address);
  if (!s.callback) InitFailure();
  run.pacing.emplace(MakePacing(&run.table_readable));
  run.window.Reset(Options().max_threads);
  const std::size_t window = run.window.Capacity();
  const std::size_t budget = run.pacing->Budget().Ceiling();
  run.effort = StartingEffort();

  platform::SysResult opened;
  s.probe_socket = platform::Socket::OpenUdp(&opened);
  if (!s.probe_socket.Valid()) InitFailure();
  s.probe_socket.SetReceiveBuffer(ReceiveBufferBytes(window));
  s.probe_socket.SetSendBuffer(SendBufferBytes(budget));
  // Where the system can tell which datagrams it dropped and why, the search hears of it.
  s.probe_socket.ReportSendErrors();
  if (!s.probe_socket.NotifyReadsTo(WM_AD_UDP_EVENT).ok()) InitFailure();
  // The sockets of the sending loops beside the search thread, where the system wants them; a
  // search goes on with fewer when one cannot be had.
  for (std::size_t i = 1; i < platform::SendingLoopCount(); ++i) {
    platform::Socket socket = platform::Socket::OpenUdp(&opened);
    if (!socket.Valid()) break;
    socket.SetReceiveBuffer(ReceiveBufferBytes(window));
    socket.SetSendBuffer(SendBufferBytes(budget));
    socket.ReportSendErrors();
    if (!socket.NotifyReadsTo(WM_AD_UDP_EVENT).ok()) break;
    s.loop_sockets.push_back(std::move(socket));
  }
  if (!platform::IsWindows9xFamily()) {
    // Without the right to a raw socket the search goes on without one.
    s.icmp_socket = platform::Socket::OpenIcmp(&opened);
    if (s.icmp_socket.Valid() && !s.icmp_socket.NotifyReadsTo(WM_AD_ICMP_EVENT).ok()) {
      InitFailure();
    }
  }
}

// Whether the counting pass sends address-mask requests for any of the entries.
bool SendsMaskRequests(const SearchSession& s, const SearchFlags& flags,
                       const std::vector<SearchAddress>& listed) {
  return s.icmp_socket.Valid() &&
         std::any_of(listed.begin(), listed.end(), [&](const SearchAddress& entry) {
           return entry.Type == AD_TYPE_DISCOVER_MASK ||
                  (entry.Type == AD_TYPE_HOST && flags.ProbeHostMasks);
         });
}

// Mask requests carry identifiers that no one outside can foresee: a search that sends them
// cannot go on without the system's random source, and only such a search needs it.
void DrawRequestNumbers(SearchRun& run) {
  uint16_t drawn[2];
  if (!platform::RandomBytes(drawn, sizeof(drawn))) InitFailure();
  run.icmp_identifier_base = drawn[0];
  run.icmp_sequence_base = drawn[1];
}

// Learns the mask of the entry's network with address-mask requests, waited out: the default
// mask when no usable reply comes, or when there is no raw socket to ask with.
uint32_t LearnMask(SearchSession& s, SearchRun& run, ResultDelivery& delivery, SweepMode mode,
                   const SearchFlags& flags, const SearchAddress& entry) {
  if (!s.icmp_socket.Valid()) return kDefaultMask;
  SweepCursor cursor(mode, {SweepTarget{entry, entry}}, flags.LocalNetwork != 0);
  RunSweep(s, run, delivery, cursor);
  SearchSession::Locked locked(s);
  MaskLearning& learning = s.Mask();
  // A learnt mask is used only when it is a valid one for the network: one broken or forged
  // reply must not widen the search beyond it.
  const uint32_t mask =
      learning.Found() ? UsableLearnedMask(entry.Address, learning.LearntMask()) : kDefaultMask;
  learning.End();
  return mask;
}

// The counting pass: learns the masks that are not known, counts every address that the probe
// pass visits, and returns its targets in the order in which it sweeps them. The networks that
// host-mask probes find come first, the last found first, and join the target list, where the
// host may delete them as any other; networks whose mask was learnt are swept with it.
std::vector<SweepTarget> CountingPass(SearchSession& s, SearchRun& run, ResultDelivery& delivery,
                                      const SearchFlags& flags) {
  const std::vector<SearchAddress> listed(SearchAddressList().begin(), SearchAddressList().end());
  std::vector<SearchAddress> found_networks;
  std::vector<SweepTarget> targets;
  targets.reserve(listed.size());
  if (SendsMaskRequests(s, flags, listed)) DrawRequestNumbers(run);
  for (const SearchAddress& entry : listed) {
    SweepTarget target{entry, entry};
    switch (entry.Type) {
      case AD_TYPE_HOST:
        run.probe_total += 1;
        if (flags.ProbeHostMasks) {
          const uint32_t mask =
              LearnMask(s, run, delivery, SweepMode::AD_SWEEP_HOST_MASK, flags, entry);
          const SearchAddress network = {entry.Address & mask, mask, AD_TYPE_SUBNET};
          const bool known =
              IsSearchAddressListed(network) ||
              std::any_of(found_networks.begin(), found_networks.end(),
                          [&](const SearchAddress& n) { return n.Address == network.Address; });
          if (!known && ValidateSearchAddress(network) == 0) {
            found_networks.push_back(network);
            run.probe_total += AddressCount(mask);
          }
        }
        break;
      case AD_TYPE_DISCOVER_MASK: {
        const uint32_t mask =
            LearnMask(s, run, delivery, SweepMode::AD_SWEEP_DISCOVER_MASK, flags, entry);
        target.target = {entry.Address, mask, AD_TYPE_SUBNET};
        run.probe_total += AddressCount(mask);
        break;
      }
      case AD_TYPE_SUBNET:
        run.probe_total += AddressCount(entry.Mask);
        break;
      default:
        break;
    }
    targets.push_back(target);
  }
  std::vector<SweepTarget> swept;
  swept.reserve(found_networks.size() + targets.size());
  for (auto it = found_networks.rbegin(); it != found_networks.rend(); ++it) {
    swept.push_back({*it, *it});
  }
  swept.insert(swept.end(), targets.begin(), targets.end());
  for (const SearchAddress& network : found_networks) AddOneSearchAddress(network);
  return swept;
}

// Waits while lookups are pending or records are queued, waking as soon as either changes, and
// delivers each record behind a progress record of the lookups' share done.
void NameWait(SearchSession& s, ResultDelivery& delivery) {
  int32_t pending = static_cast<int32_t>(Send(WM_AD_PENDING_COUNT));
  int32_t highest = pending;
  auto last_log = std::chrono::steady_clock::now();
  uint64_t lookups_seen = s.LookupsEnded();
  while (pending > 0 || s.results.Count() > 0) {
    const auto deadline = last_log + std::chrono::milliseconds(kNameWaitLogMs);
    s.WaitForWork(&deadline, &lookups_seen);
    lookups_seen = s.LookupsEnded();
    if (s.Cancelled()) ThrowStopped(s.stopped);
    pending = static_cast<int32_t>(Send(WM_AD_PENDING_COUNT));
    highest = std::max(highest, pending);
    const auto now = std::chrono::steady_clock::now();
    // The count goes to the log once a second while lookups are pending, and when the wait ends.
    if (pending == 0 || now - last_log >= std::chrono::milliseconds(kNameWaitLogMs)) {
      WriteLog({"Adapters awaiting name resolution: ", Decimal(pending)});
      last_log = now;
    }
    delivery.DrainWithProgress(NameWaitPercentage(highest, pending));
  }
}

uint16_t Search(SearchSession& s, const SearchFlags& flags) {
  ResultDelivery delivery(s.callback, s.results, &s.delivery_gate);
  SearchRun run;
  try {
    SetUp(s, run, flags.LocalNetwork != 0);
    std::vector<SweepTarget> targets = CountingPass(s, run, delivery, flags);
    s.tries_per_probe = Options().retries.load();
    // The message thread starts taking answers, and the raw socket closes: every mask that the
    // search learns has been learnt.
    Send(WM_AD_SWEEP_START);
    // One window of probes across every target: a target's first address follows the previous
    // one's last at once.
    SweepCursor cursor(SweepMode::AD_SWEEP_PROBE, std::move(targets), flags.LocalNetwork != 0);
    ListedTargets listed;
    RunSweep(s, run, delivery, cursor,
             [&listed](const SweepTarget& target) { return listed.Holds(target.listed); });
    if (s.stopped) throw SearchFailure{AD_GENERAL_FAILURE};
    NameWait(s, delivery);
    Send(WM_AD_SWEEP_DONE);
    // Records queued after the wait looked last: a late answer's, or a lookup's flushed as
    // "NoHostName". No answer is taken from here on.
    delivery.Drain();
    if (const uint64_t dropped = s.datagrams_dropped) {
      WriteLog({"The system dropped ", Decimal(static_cast<int64_t>(dropped)),
                s.answer_maybe_lost
                    ? " datagrams on the probe socket: a device's answer may be lost."
                    : " datagrams on the probe socket; the probes in flight were "
                      "sent again."});
    }
    if (const uint64_t refused = s.sends_refused) {
      const uint64_t tenths = (s.refusal_pause_ms + 50) / 100;
      WriteLog({"The system refused ", Decimal(static_cast<int64_t>(refused)),
                " sends for want of room; the search waited ",
                Decimal(static_cast<int64_t>(tenths / 10)), ".",
                Decimal(static_cast<int64_t>(tenths % 10)), " s for it."});
    }
    if (const uint64_t dropped = s.datagrams_reported_dropped) {
      WriteLog({"The system dropped ", Decimal(static_cast<int64_t>(dropped)),
                s.answer_maybe_lost ? " probes before they left: a device may be missed."
                                    : " probes before they left; they were sent again."});
    }
    if (s.send_failed) {
      WriteLog({"A probe could not be sent: a device may be missed."});
    }
    if (s.unread_at_end) {
      WriteLog(
          {"Datagrams were still waiting on the probe socket a second after the sweep: a "
           "device's answer may be among them."});
    }
    if (s.lost_device || s.answer_maybe_lost || s.send_failed) {
      if (s.queue_full) {
        WriteLog({"A device's answer was lost: the queue of records for the host was full."});
      } else if (s.lost_device) {
        WriteLog({"A device's answer was lost: no memory to keep it."});
      }
      throw SearchFailure{AD_GENERAL_FAILURE};
    }
    // A cancel during the last deliveries ends the search as cancelled, without 100.
    if (!delivery.Progress(100)) ThrowStopped(s.stopped);
    return 0;
  } catch (const SearchFailure& failure) {
    intptr_t ignored;
    platform::SendWindowMessage(WM_AD_SWEEP_DONE, 0, 0, &ignored);
    switch (failure.code) {
      case AD_CANCELLED:
        WriteLog({"Search was cancelled!!!"});
        return 0;
      case AD_INIT_FAILURE:
        WriteLog({"Initialization failure in StartSearch()!!!"});
        return 1;
      default:
        WriteLog({"General failure in StartSearch()!!!"});
        return 1;
    }
  } catch (...) {
    // No memory, a failed thread or lock, or a callback that threw.
    intptr_t ignored;
    platform::SendWindowMessage(WM_AD_SWEEP_DONE, 0, 0, &ignored);
    WriteLog({"General failure in StartSearch()!!!"});
    return 1;
  }
}

uint32_t NextSearchNumber() {
  static std::atomic<uint32_t> searches{0};
  uint32_t n = ++searches;
  return n ? n : ++searches;
}

}  // namespace

uint16_t RunSearch(int32_t resolve_names, const SearchFlags& flags, ResultCallback callback) {
  std::unique_ptr<SearchSession> session(
      new (std::nothrow) SearchSession(NextSearchNumber(), resolve_names != 0, callback));
  if (!session) {
    WriteLog({"Initialization failure in StartSearch()!!!"});
    return 1;
  }
  if (!RunningSearch::Publish(session.get())) return 1;
  uint16_t result = Search(*session, flags);
  // The handlers let go of the session first; then its sockets close.
  RunningSearch::Withdraw(session.get());
  session.reset();
  ClearSearchAddresses();
  WriteLog({"End Network Search logging."});
  return result;
}

bool CancelRunningSearch() {
  return RunningSearch::With([](SearchSession* s) {
    if (!s) return false;
    s->Cancel();
    return true;
  });
}

void StopRunningSearch() {
  RunningSearch::With([](SearchSession* s) {
    if (s) s->Stop();
  });
}

}  // namespace vorad
