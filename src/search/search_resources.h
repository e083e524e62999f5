// What one search owns from the start of StartSearch to its end, and the search state that the
// driver, the sweep, the workers and the receivers share.
#ifndef VORAD_SEARCH_SEARCH_RESOURCES_H
#define VORAD_SEARCH_SEARCH_RESOURCES_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/sockets.h"
#include "vorad32.h"

namespace vorad {

// One probe worker's place. The sweep fills it under the slot table mutex before it starts the
// worker; the worker reads it without the mutex, since nothing changes it while the worker runs.
struct ProbeSlot {
  std::thread worker;
  std::atomic<bool> ended{false};  // the worker has returned; its thread may still be joined
  uint32_t target = 0;             // host order; 0 when free
  uint16_t icmp_identifier = 0;
  platform::Event response;
};

struct SearchResources {
  std::mutex slot_table_mutex;
  std::vector<std::unique_ptr<ProbeSlot>> slots;  // MaxThreads at set-up, fixed for the search
  // Workers signal their end here, so that the sweep can wait for a free slot.
  std::mutex ended_mutex;
  std::condition_variable worker_ended;
  platform::Event mask_reply;
  platform::Event cancel;
  platform::Socket probe_socket;
  platform::Socket icmp_socket;  // invalid when the system gives no raw socket
};

// The resources of the running search, for the search thread and its workers; null when none.
SearchResources* ActiveSearch();

// The message thread's handlers and StopSearch reach the resources only through this lock,
// which the release takes before it frees anything: a handler runs either entirely before the
// release or finds no resources.
std::mutex& SearchAccessMutex();
SearchResources* SearchForHandlers();  // call with SearchAccessMutex held

// Raises SearchFailure{AD_INIT_FAILURE} after releasing what it made.
void CreateSearchResources(ResultCallback callback, bool local_network);
// Waits for the workers, closes everything, then ClearSearchLists. Harmless when nothing exists.
void ReleaseSearchResources();
void ClearSearchLists();
void AddLocalSubnetTarget();

// Process-wide values kept from one search to the next.
extern uint32_t LocalAddress;  // host order; learnt at the first search
extern uint32_t LocalNetworkMask;

// The number of the running search, 0 while none runs: a lookup carries the number of the search
// that started it.
extern std::atomic<uint32_t> RunningSearch;

// Search state shared with the sweep and the receivers.
extern std::atomic<uint32_t> ResolveNames;
extern uint64_t ProbeTotal;
extern uint64_t ProbesStarted;
extern uint32_t SweepCounter;  // guarded by the slot table mutex
extern uint32_t LearnedMask;   // guarded by the slot table mutex
extern std::atomic<uint32_t> MaskRequestCounter;

}  // namespace vorad

#endif
