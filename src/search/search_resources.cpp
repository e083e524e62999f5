/*
 * Builds and tears down what one search works with: the probe slots, the UDP socket, the optional
 * raw ICMP socket and the lists of targets, lookups and results. CreateSearchResources fills a
 * local object and publishes it only when complete, first to the search thread, then under
 * SearchAccessMutex to the message handlers. ReleaseSearchResources joins the workers, withdraws
 * the handlers' pointer, and only then closes the sockets and frees the object. Set-up failures
 * release first and then throw.
 */
#include "search/search_resources.h"

#include <cstring>
#include <new>

#include "frame/options.h"
#include "frame/result_delivery.h"
#include "frame/result_queue.h"
#include "frame/window_messages.h"
#include "log/diagnostic_log.h"
#include "platform/system.h"
#include "responses/pending_lookups.h"
#include "search/search_failure.h"
#include "targets/search_address_list.h"

namespace vorad {

uint32_t LocalAddress = 0;
uint32_t LocalNetworkMask = 0;
std::atomic<uint32_t> ResolveNames{1};
std::atomic<uint32_t> RunningSearch{0};
uint64_t ProbeTotal = 0;
uint64_t ProbesStarted = 0;
uint32_t SweepCounter = 0;
uint32_t LearnedMask = 0;
std::atomic<uint32_t> MaskRequestCounter{0};

namespace {

std::unique_ptr<SearchResources> g_owned;  // the search thread's
SearchResources* g_for_handlers = nullptr;

constexpr std::size_t kHostNameSize = 261;

// The local host's address, from its name without trailing dots.
bool LearnLocalAddress() {
  char name[kHostNameSize] = {};
  if (!platform::LocalHostName(name, sizeof(name))) return false;
  for (std::size_t i = std::strlen(name); i > 0 && name[i - 1] == '.'; --i) name[i - 1] = '\0';
  // A result of 0 counts as not learnt, so the next search asks again.
  return platform::LookUpHostAddress(name, &LocalAddress) && LocalAddress != 0;
}

[[noreturn]] void Fail() {
  ReleaseSearchResources();
  throw SearchFailure{AD_INIT_FAILURE};
}

}  // namespace

SearchResources* ActiveSearch() {
  return g_owned.get();
}

std::mutex& SearchAccessMutex() {
  static std::mutex mutex;
  return mutex;
}

SearchResources* SearchForHandlers() {
  return g_for_handlers;
}

void CreateSearchResources(ResultCallback callback, bool local_network) {
  WriteLog({"Start VavuDozuvire Network Search logging."});
  try {
    if (LocalAddress == 0 && !LearnLocalAddress()) Fail();
    if (local_network) AddLocalSubnetTarget();
    if (!callback) Fail();
    SetResultCallback(callback);

    auto search = std::make_unique<SearchResources>();
    const uint32_t slots = Options().max_threads;
    search->slots.reserve(slots);
    // ProbeSlot holds an atomic and cannot be moved, so the vector stores pointers.
    for (uint32_t i = 0; i < slots; ++i) search->slots.push_back(std::make_unique<ProbeSlot>());

    search->probe_socket = platform::Socket::OpenUdp();
    if (!search->probe_socket.Valid()) Fail();
    if (!search->probe_socket.NotifyReadsTo(WM_AD_UDP_EVENT)) Fail();
    if (!platform::IsWindows9xFamily()) {
      // Without the right to a raw socket the search goes on without one.
      search->icmp_socket = platform::Socket::OpenIcmp();
      // A missing raw socket is tolerated, but one that opened and cannot report its reads ends
      // the search.
      if (search->icmp_socket.Valid() && !search->icmp_socket.NotifyReadsTo(WM_AD_ICMP_EVENT)) {
        Fail();
      }
    }
    g_owned = std::move(search);
    std::lock_guard<std::mutex> lock(SearchAccessMutex());
    g_for_handlers = g_owned.get();
  } catch (const std::bad_alloc&) {
    // The SearchFailure that Fail throws inside the try block matches neither handler, so it
    // leaves directly.
    Fail();
  } catch (const std::length_error&) {
    Fail();
  }
}

void ReleaseSearchResources() {
  if (g_owned) {
    for (auto& slot : g_owned->slots) {
      // The handlers' pointer stays set during the joins, so replies that arrive meanwhile still
      // find the search.
      if (slot->worker.joinable()) slot->worker.join();
    }
    {
      std::lock_guard<std::mutex> lock(SearchAccessMutex());
      g_for_handlers = nullptr;
    }
    g_owned->probe_socket.Close();
    g_owned->icmp_socket.Close();
    g_owned.reset();
  }
  ClearSearchLists();
}

void ClearSearchLists() {
  SearchAddressList().clear();
  ClearReverseLookups();
  Results().DiscardAll();
}

void AddLocalSubnetTarget() {
  ClearSearchLists();
  // The leading bits choose the classful mask: 0xC0A80114 starts with 110, so it gets 0xFFFFFF00
  // and the target becomes 0xC0A80100.
  if ((LocalAddress & 0x80000000u) == 0) {
    LocalNetworkMask = 0xFF000000u;
  } else if ((LocalAddress & 0xC0000000u) == 0x80000000u) {
    LocalNetworkMask = 0xFFFF0000u;
  } else if ((LocalAddress & 0xE0000000u) == 0xC0000000u) {
    LocalNetworkMask = 0xFFFFFF00u;
  }
  // Classes D and E have no natural mask: the address and the mask stay, and validation
  // refuses the target.
  if ((LocalAddress & 0xE0000000u) != 0xE0000000u) LocalAddress &= LocalNetworkMask;
  AddOneSearchAddress({LocalAddress, LocalNetworkMask, AD_TYPE_SUBNET});
}

}  // namespace vorad
