#include "search/search_driver.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "frame/result_delivery.h"
#include "frame/result_queue.h"
#include "frame/window_messages.h"
#include "log/diagnostic_log.h"
#include "platform/message_window.h"
#include "responses/pending_lookups.h"
#include "search/range_sweep.h"
#include "search/search_failure.h"
#include "search/search_resources.h"
#include "targets/search_address_list.h"

namespace vorad {

int32_t NameWaitPercentage(int32_t highest, int32_t pending) {
  if (highest <= 0) return 0;
  return static_cast<int32_t>((highest - pending) * (100.0 / highest));
}

namespace {

std::atomic<bool> g_search_running{false};
uint32_t g_searches = 0;

constexpr uint32_t kNameWaitPollMs = 1000;

void Send(uint32_t message) {
  platform::SendWindowMessage(message, 0, 0);
}

// Counts every address that the sweep pass visits, the networks that host-mask probes add
// included.
void CountingPass(const SearchFlags& flags) {
  std::list<SearchAddress>& list = SearchAddressList();
  for (auto it = list.begin(); it != list.end(); ++it) {
    switch (it->Type) {
      case AD_TYPE_HOST:
        if (flags.ProbeHostMasks) {
          const std::size_t before = list.size();
          ProbeTotal += RangeSweep(AD_SWEEP_HOST_MASK, flags, *it);
          if (list.size() > before) ProbeTotal += AddressCount(list.front().Mask);
        } else {
          ProbeTotal += 1;
        }
        break;
      case AD_TYPE_DISCOVER_MASK:
        ProbeTotal += RangeSweep(AD_SWEEP_DISCOVER_MASK, flags, *it);
        break;
      case AD_TYPE_SUBNET:
        ProbeTotal += AddressCount(it->Mask);
        break;
      default:
        break;
    }
  }
}

void NameWait(SearchResources& search) {
  Send(WM_AD_PENDING_COUNT);
  int32_t highest = PendingLookupCount;
  std::size_t queued = Results().Count();
  while (PendingLookupCount > 0 || queued > 0) {
    search.cancel.WaitFor(kNameWaitPollMs);
    if (search.cancel.IsSet()) throw SearchFailure{AD_CANCELLED};
    Send(WM_AD_PENDING_COUNT);
    highest = std::max(highest, PendingLookupCount);
    WriteLog({"Adapters awaiting name resolution: ", Decimal(PendingLookupCount)});
    DeliverQueuedWithProgress(NameWaitPercentage(highest, PendingLookupCount));
    queued = Results().Count();
  }
}

uint16_t RunSearch(int32_t resolve_names, const SearchFlags& flags, ResultCallback callback) {
  ResolveNames = resolve_names != 0;
  try {
    CreateSearchResources(callback, flags.LocalNetwork != 0);
    ProbesStarted = 0;
    ProbeTotal = 0;
    CountingPass(flags);
    Send(WM_AD_SWEEP_START);
    for (SearchAddress& entry : SearchAddressList()) RangeSweep(AD_SWEEP_PROBE, flags, entry);
    NameWait(*ActiveSearch());
    Send(WM_AD_SWEEP_DONE);
    DeliverProgress(100);
    return 0;
  } catch (const SearchFailure& failure) {
    Send(WM_AD_SWEEP_DONE);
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
    Send(WM_AD_SWEEP_DONE);
    return 1;
  }
}

}  // namespace

}  // namespace vorad

extern "C" {

// One search at a time: a second call while one runs returns 1 at once and leaves it untouched.
VORAD_API uint16_t VORAD_CALL StartSearch(int32_t resolveNames, const SearchFlags* flags,
                                          ResultCallback callback) {
  if (vorad::g_search_running.exchange(true)) return 1;
  const SearchFlags given = flags ? *flags : SearchFlags{0, 0};
  if (++vorad::g_searches == 0) vorad::g_searches = 1;
  vorad::RunningSearch = vorad::g_searches;
  uint16_t result = vorad::RunSearch(resolveNames, given, callback);
  vorad::ReleaseSearchResources();
  vorad::RunningSearch = 0;
  vorad::WriteLog({"End Network Search logging."});
  vorad::g_search_running = false;
  return result;
}

VORAD_API int32_t VORAD_CALL StopSearch(void) {
  std::lock_guard<std::mutex> lock(vorad::SearchAccessMutex());
  vorad::SearchResources* search = vorad::SearchForHandlers();
  if (!search) return 0;
  search->cancel.Set();
  return 1;
}

}  // extern "C"
