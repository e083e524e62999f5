// Everything one search owns, from the start of StartSearch to its end: the probe slots and their
// threads, the events, the sockets, the counters, the learnt mask, the records on their way to
// the host. The driver makes it and destroys it; the sweep, the slot threads and the message
// thread's handlers get it handed to them.
#ifndef VORAD_SESSION_SEARCH_SESSION_H
#define VORAD_SESSION_SEARCH_SESSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/community_name.h"
#include "frame/result_queue.h"
#include "platform/event.h"
#include "platform/sockets.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "session/sweep_bounds.h"
#include "vorad32.h"

namespace vorad {

// An inclusive range of host-order addresses.
struct AddressRange {
  uint32_t first;
  uint32_t last;
  bool Contains(uint32_t address) const { return address >= first && address <= last; }
};

// One probe's place. Its thread is started the first time the slot is used and takes one address
// after another until the search's last sweep has none left for it. Fields marked so are guarded
// by the session's mutex.
struct ProbeSlot {
  platform::Thread thread;
  platform::Event response;      // an answer came, a mask was learnt, or the search was cancelled
  bool busy = false;             // guarded: a probe is handed over or running
  uint32_t mode = 0;             // guarded: AD_SWEEP_* of the probe handed over
  uint32_t target = 0;           // guarded: host order; 0 when free
  uint16_t icmp_identifier = 0;  // guarded
};

class SearchSession {
 public:
  SearchSession(uint32_t number, bool resolve_names, ResultCallback callback);
  ~SearchSession();  // ends and joins every slot thread
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  const uint32_t
      number;  // the search's number: a lookup reports only to the search that started it
  const bool resolve_names;
  const ResultCallback callback;

  // Guards the slot table, the sweep's state and the learnt mask. The search thread waits on
  // `wake` for a percentage to deliver, a sweep that has no address left or whose last probe has
  // ended, a slot back at work, a queued record, a finished lookup, a cancel; idle slot threads
  // wait on `work` for addresses they may take, or for the last sweep to run out of them.
  platform::Mutex mutex;
  platform::ConditionVariable wake;
  platform::ConditionVariable work;
  std::vector<std::unique_ptr<ProbeSlot>> slots;  // MaxThreads at set-up, fixed for the search
  std::size_t busy_slots = 0;                     // guarded
  std::size_t started_slots = 0;                  // guarded: the lowest ones, in index order
  bool ending = false;                            // guarded: slot threads end
  bool last_sweep = false;    // guarded: the sweep under way (or just ended) is the search's last
  uint32_t sweep_mode = 0;    // guarded: the sweep under way
  SweepBounds sweep_bounds;   // guarded: its addresses
  uint64_t sweep_offset = 0;  // guarded: of its next address to visit
  uint32_t sweep_next = 0;    // guarded: the address after the last taken
  bool sweep_failed = false;  // guarded: a slot hit a fatal socket error
  // guarded: the percentage last delivered in this sweep; a slot takes an address only while
  // the percentage that address starts at has been delivered, so that it precedes the probe.
  int32_t delivered_percentage = -1;
  uint16_t sweep_identifier = 0;  // guarded
  uint32_t sweep_counter = 0;     // guarded
  uint32_t learned_mask = 0;      // guarded
  bool mask_found = false;        // guarded
  uint64_t lookups_ended = 0;     // guarded
  std::atomic<uint32_t> mask_sequence{0};

  platform::Event cancel;  // StopSearch or Shutdown
  // A device's answer or record was lost (no memory, a full queue): the search cannot report
  // success.
  std::atomic<bool> lost_device{false};
  std::atomic<bool> stopped{false};  // Shutdown: the library was stopped under the search

  platform::Socket probe_socket;
  platform::Socket icmp_socket;  // invalid when the system gives no raw socket
  uint32_t local_address = 0;    // host order

  uint64_t probe_total = 0;     // set before the probe sweeps, read by the slot threads
  uint64_t probes_started = 0;  // guarded: addresses visited by the probe sweeps

  // Addresses that may answer: set by the search thread before the probe sweep starts, read by
  // the message thread after.
  std::vector<AddressRange> answer_ranges;
  // The message thread's own (it runs one handler at a time).
  bool accepting_answers = false;
  uint64_t foreign_answers = 0;

  ResultQueue results;

  // Cancels the search: every wait of the search thread and of the slot threads ends.
  void Cancel();
  // Shutdown under the running search: a cancel that makes the search fail.
  void Stop();
  bool Cancelled() const { return cancel.IsSet(); }

  // Queues a device record for the host and wakes the search thread. False when it was dropped,
  // which marks a device lost.
  bool Report(DeviceRecordBytes record);
  // Wakes the search thread after a lookup has ended.
  void LookupEnded();

  // Whether the address lies in a range that may answer.
  bool MayAnswer(uint32_t address) const;
  // With the mutex held: the slot probing the host-order address, or none.
  ProbeSlot* SlotProbing(uint32_t address);
  // With the mutex held: whether the running sweep has sent a request to the address.
  bool SweepAsked(uint32_t address) const {
    return sweep_bounds.Contains(address) &&
           address - sweep_bounds.first < sweep_next - sweep_bounds.first;
  }
};

}  // namespace vorad

#endif
