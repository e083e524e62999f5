#include "search/range_sweep.h"

#include <algorithm>
#include <mutex>

#include "log/diagnostic_log.h"
#include "search/probe_workers.h"
#include "search/search_failure.h"
#include "targets/search_address_list.h"

namespace vorad {

namespace {

[[noreturn]] void GeneralFailure() {
  throw SearchFailure{AD_GENERAL_FAILURE};
}

[[noreturn]] void Cancelled(const SearchSession& s) {
  ThrowStopped(s.stopped);
}

constexpr int kThreadAttempts = 5;
constexpr uint32_t kThreadRetryPauseMs = 5000;
// A slot thread needs little: a few frames and one datagram.
constexpr std::size_t kSlotStackBytes = 64 * 1024;

// Starts the thread of a slot that holds its first address, with the retries and log lines of
// a failed thread creation; the slot's address is given up when the thread never starts.
void StartSlotThread(SearchSession& s, ProbeSlot& slot) {
  auto release = [&] {
    std::lock_guard<platform::Mutex> lock(s.mutex);
    slot.busy = false;
    slot.target = 0;
    --s.busy_slots;
  };
  for (int attempt = 1;; ++attempt) {
    SearchSession* session = &s;
    ProbeSlot* probe_slot = &slot;
    const platform::SysResult started = slot.thread.Start(
        [session, probe_slot] { RunProbeSlot(session, probe_slot); }, kSlotStackBytes);
    if (started.ok()) {
      std::lock_guard<platform::Mutex> lock(s.mutex);
      ++s.started_slots;
      return;
    }
    if (attempt == kThreadAttempts) {
      release();
      WriteLog({"Error creating thread. Error = ", Decimal(started.error), "."});
      GeneralFailure();
    }
    if (s.cancel.WaitFor(kThreadRetryPauseMs)) {
      release();
      Cancelled(s);
    }
    WriteLog({"Retrying thread creation."});
  }
}

// The search thread's part of a sweep, until every address has been taken: it delivers each new
// percentage before a slot may take the address that starts at it, delivers records as they are
// queued, and starts a slot's thread when every running one is busy. The slot threads take the
// addresses themselves, one after another, as their probes end.
void HandOutAddresses(SearchSession& s, ResultDelivery& delivery, bool probing) {
  std::unique_lock<platform::Mutex> lock(s.mutex);
  for (;;) {
    if (s.Cancelled()) Cancelled(s);
    if (s.sweep_failed) GeneralFailure();
    if (s.sweep_offset >= s.sweep_bounds.count || (!probing && s.mask_found)) return;
    const int32_t percentage = probing ? SweepPercentage(s) : s.delivered_percentage;
    if (percentage != s.delivered_percentage) {
      // Slots take the next address only once its percentage has reached the host.
      lock.unlock();
      delivery.Progress(percentage);
      lock.lock();
      s.delivered_percentage = percentage;
      s.work.notify_all();
      continue;
    }
    if (s.results.Count() > 0) {
      lock.unlock();
      delivery.Drain();
      lock.lock();
      continue;
    }
    if (s.slots.empty()) GeneralFailure();
    if (s.busy_slots == s.started_slots && s.started_slots < s.slots.size()) {
      ProbeSlot& slot = *s.slots[s.started_slots];
      if (TakeAddress(s, slot)) {
        lock.unlock();
        StartSlotThread(s, slot);
        lock.lock();
      }
      continue;
    }
    s.wake.wait(lock);
  }
}

// Ends the taking of addresses, so that a sweep that fails stops where it is.
void CloseSweep(SearchSession& s) {
  std::lock_guard<platform::Mutex> lock(s.mutex);
  s.sweep_bounds.count = static_cast<uint32_t>(s.sweep_offset);
}

// Waits until every slot has finished its probe, delivering each record queued meanwhile at once
// (without the mutex: the host may call back into the library).
void WaitForIdleSlots(SearchSession& s, ResultDelivery& delivery) {
  std::unique_lock<platform::Mutex> lock(s.mutex);
  while (s.busy_slots > 0) {
    if (s.results.Count() > 0) {
      lock.unlock();
      delivery.Drain();
      lock.lock();
      continue;
    }
    s.wake.wait(lock);
  }
}

}  // namespace

uint32_t RangeSweep(SearchSession& s, ResultDelivery& delivery, uint32_t mode,
                    const SearchFlags& flags, SearchAddress& entry, bool last_sweep) {
  const bool probing = mode == AD_SWEEP_PROBE;
  platform::Socket& socket = probing ? s.probe_socket : s.icmp_socket;

  if (socket.Valid()) {
    const std::optional<SweepBounds> bounds = BoundsOfSweep(mode, entry, flags.LocalNetwork != 0);
    if (!bounds) {
      WriteLog({"Bad search type???"});
      GeneralFailure();
    }
    {
      std::lock_guard<platform::Mutex> lock(s.mutex);
      if (++s.sweep_counter == 0) s.sweep_counter = 1;
      s.sweep_identifier = static_cast<uint16_t>(s.sweep_counter);
      s.sweep_mode = mode;
      s.last_sweep = last_sweep;
      s.sweep_bounds = *bounds;
      s.sweep_offset = 0;
      s.sweep_next = bounds->first;
      s.sweep_failed = false;
      s.delivered_percentage = -1;
      s.mask_found = false;
      s.work.notify_all();  // slot threads from an earlier sweep take their addresses
    }
    if (probing && entry.Type == AD_TYPE_SUBNET && LoggingActive()) {
      WriteLog(
          {"Sweeping network ", Dotted(entry.Address & entry.Mask), " mask ", Dotted(entry.Mask)});
    }
    try {
      HandOutAddresses(s, delivery, probing);
    } catch (...) {
      CloseSweep(s);
      throw;
    }
  }
  WaitForIdleSlots(s, delivery);

  uint32_t mask;
  {
    std::lock_guard<platform::Mutex> lock(s.mutex);
    if (s.sweep_failed) GeneralFailure();
    s.sweep_mode = 0;
    s.sweep_bounds = SweepBounds{};
    // A learnt mask is used only when it is a valid one for the network: one broken or forged
    // reply must not widen the search beyond it.
    mask = s.mask_found ? UsableLearnedMask(entry.Address, s.learned_mask) : kDefaultMask;
  }
  switch (mode) {
    case AD_SWEEP_DISCOVER_MASK:
      entry.Mask = mask;
      entry.Type = AD_TYPE_SUBNET;
      return AddressCount(mask);
    case AD_SWEEP_HOST_MASK: {
      const SearchAddress network = {entry.Address & mask, mask, AD_TYPE_SUBNET};
      if (!IsSearchAddressListed(network)) AddOneSearchAddress(network);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace vorad
