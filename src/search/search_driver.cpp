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
#include "platform/message_window.h"
#include "platform/system.h"
#include "search/range_sweep.h"
#include "search/search_failure.h"
#include "session/local_address.h"
#include "session/running_search.h"
#include "session/search_session.h"
#include "targets/search_address_list.h"

namespace vorad {

int32_t NameWaitPercentage(int32_t highest, int32_t pending) {
  if (highest <= 0) return 0;
  return static_cast<int32_t>((highest - pending) * (100.0 / highest));
}

namespace {

constexpr uint32_t kNameWaitLogMs = 1000;
// Room for one answer from every slot, and then some.
constexpr std::size_t kReceiveBufferBytes = 1 << 20;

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

void SetUp(SearchSession& s, bool local_network) {
  WriteLog({"Start VavuDozuvire Network Search logging."});
  if (!LocalAddress(&s.local_address)) InitFailure();
  if (local_network) AddLocalSubnetTarget(s.local_address);
  if (!s.callback) InitFailure();

  const uint32_t slots = Options().max_threads;
  s.slots.reserve(slots);
  for (uint32_t i = 0; i < slots; ++i) s.slots.push_back(std::make_unique<ProbeSlot>());

  platform::SysResult opened;
  s.probe_socket = platform::Socket::OpenUdp(&opened);
  if (!s.probe_socket.Valid()) InitFailure();
  s.probe_socket.SetReceiveBuffer(kReceiveBufferBytes);
  if (!s.probe_socket.NotifyReadsTo(WM_AD_UDP_EVENT).ok()) InitFailure();
  if (!platform::IsWindows9xFamily()) {
    // Without the right to a raw socket the search goes on without one.
    s.icmp_socket = platform::Socket::OpenIcmp(&opened);
    if (s.icmp_socket.Valid() && !s.icmp_socket.NotifyReadsTo(WM_AD_ICMP_EVENT).ok()) {
      InitFailure();
    }
  }
}

// Counts every address that the sweep pass visits, the networks that host-mask probes add
// included.
void CountingPass(SearchSession& s, ResultDelivery& delivery, const SearchFlags& flags) {
  std::list<SearchAddress>& list = SearchAddressList();
  for (auto it = list.begin(); it != list.end(); ++it) {
    switch (it->Type) {
      case AD_TYPE_HOST:
        if (flags.ProbeHostMasks) {
          const std::size_t before = list.size();
          s.probe_total += RangeSweep(s, delivery, AD_SWEEP_HOST_MASK, flags, *it);
          if (list.size() > before) s.probe_total += AddressCount(list.front().Mask);
        } else {
          s.probe_total += 1;
        }
        break;
      case AD_TYPE_DISCOVER_MASK:
        s.probe_total += RangeSweep(s, delivery, AD_SWEEP_DISCOVER_MASK, flags, *it);
        break;
      case AD_TYPE_SUBNET:
        s.probe_total += AddressCount(it->Mask);
        break;
      default:
        break;
    }
  }
}

// The addresses from which an answer can come: those the targets cover.
void SetAnswerRanges(SearchSession& s, const std::vector<SearchAddress>& targets) {
  for (const SearchAddress& t : targets) {
    if (t.Type == AD_TYPE_SUBNET) {
      const uint32_t network = t.Address & t.Mask;
      s.answer_ranges.push_back({network, network | ~t.Mask});
    } else {
      s.answer_ranges.push_back({t.Address, t.Address});
    }
  }
}

// Sweeps a copy of each target; one that the host deletes meanwhile (from its callback) is not
// swept any more.
void SweepPass(SearchSession& s, ResultDelivery& delivery, const SearchFlags& flags,
               const std::vector<SearchAddress>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SearchAddress entry = targets[i];
    if (!IsSearchAddressListed(entry, true)) continue;
    RangeSweep(s, delivery, AD_SWEEP_PROBE, flags, entry, i + 1 == targets.size());
  }
}

// Waits while lookups are pending or records are queued, waking as soon as either changes, and
// delivers each record behind a progress record of the lookups' share done.
void NameWait(SearchSession& s, ResultDelivery& delivery) {
  int32_t pending = static_cast<int32_t>(Send(WM_AD_PENDING_COUNT));
  int32_t highest = pending;
  auto last_log = std::chrono::steady_clock::now();
  uint64_t lookups_seen;
  {
    std::lock_guard<platform::Mutex> lock(s.mutex);
    lookups_seen = s.lookups_ended;
  }
  while (pending > 0 || s.results.Count() > 0) {
    {
      std::unique_lock<platform::Mutex> lock(s.mutex);
      s.wake.wait_until(lock, last_log + std::chrono::milliseconds(kNameWaitLogMs), [&] {
        return s.Cancelled() || s.results.Count() > 0 || s.lookups_ended != lookups_seen;
      });
      lookups_seen = s.lookups_ended;
    }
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
  ResultDelivery delivery(s.callback, s.results);
  try {
    SetUp(s, flags.LocalNetwork != 0);
    CountingPass(s, delivery, flags);
    const std::vector<SearchAddress> targets(SearchAddressList().begin(),
                                             SearchAddressList().end());
    SetAnswerRanges(s, targets);
    Send(WM_AD_SWEEP_START);
    SweepPass(s, delivery, flags, targets);
    if (s.stopped) throw SearchFailure{AD_GENERAL_FAILURE};
    NameWait(s, delivery);
    Send(WM_AD_SWEEP_DONE);
    // Records queued after the wait looked last: a late answer's, or a lookup's flushed as
    // "NoHostName". No answer is taken from here on.
    delivery.Drain();
    if (s.lost_device) {
      WriteLog({"A device's answer was lost: no memory to keep it."});
      throw SearchFailure{AD_GENERAL_FAILURE};
    }
    delivery.Progress(100);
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
  // The handlers let go of the session first; then its slot threads end and its sockets close.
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
