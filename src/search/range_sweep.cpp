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
  // A search that Shutdown stopped has failed: the library went away under it.
  throw SearchFailure{s.stopped ? uint32_t{AD_GENERAL_FAILURE} : uint32_t{AD_CANCELLED}};
}

constexpr int kThreadAttempts = 5;
constexpr uint32_t kThreadRetryPauseMs = 5000;
// A slot thread needs little: a few frames and one datagram.
constexpr std::size_t kSlotStackBytes = 64 * 1024;
// How long a wait for the socket to take a send lasts before the sweep looks at a cancel again.
constexpr uint32_t kWritablePollMs = 100;

// Waits, with the session's mutex held, until `done` holds, delivering every record queued
// meanwhile at once (without the mutex: the host may call back into the library).
template <typename Done>
void WaitDelivering(SearchSession& s, ResultDelivery& delivery, std::unique_lock<std::mutex>& lock,
                    Done done) {
  while (!done()) {
    if (s.results.Count() > 0) {
      lock.unlock();
      delivery.Drain();
      lock.lock();
      continue;
    }
    s.wake.wait(lock);
  }
}

// The lowest free slot, once one is free.
std::size_t WaitForFreeSlot(SearchSession& s, ResultDelivery& delivery) {
  std::unique_lock<std::mutex> lock(s.mutex);
  WaitDelivering(s, delivery, lock, [&] { return s.Cancelled() || s.busy_slots < s.slots.size(); });
  if (s.Cancelled()) Cancelled(s);
  for (std::size_t i = 0; i < s.slots.size(); ++i) {
    if (!s.slots[i]->busy) return i;
  }
  GeneralFailure();
}

// Hands the address to the slot, starting the slot's thread at its first use.
void StartProbe(SearchSession& s, std::size_t index, uint32_t mode, uint32_t address) {
  ProbeSlot& slot = *s.slots[index];
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    slot.response.Reset();
    slot.mode = mode;
    slot.target = address;
    slot.icmp_identifier = s.sweep_identifier;
    slot.busy = true;
    ++s.busy_slots;
    s.sweep_next = address + 1;
    if (slot.started) {
      slot.work.notify_one();
      return;
    }
  }
  auto release = [&] {
    std::lock_guard<std::mutex> lock(s.mutex);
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
      std::lock_guard<std::mutex> lock(s.mutex);
      slot.started = true;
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

int32_t SweepPercentage(const SearchSession& s) {
  if (s.probe_total == 0) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(100, s.probes_started * 100 / s.probe_total));
}

void WaitUntilWritable(SearchSession& s, platform::Socket& socket) {
  for (;;) {
    bool writable = false;
    const platform::SysResult result = socket.WaitWritable(kWritablePollMs, &writable);
    if (!result.ok()) {
      WriteLog({"Select error on send. Error = ", Decimal(result.error), "."});
      GeneralFailure();
    }
    if (writable) return;
    if (s.Cancelled()) Cancelled(s);
  }
}

}  // namespace

void WaitForIdleSlots(SearchSession& s, ResultDelivery& delivery) {
  std::unique_lock<std::mutex> lock(s.mutex);
  WaitDelivering(s, delivery, lock, [&] { return s.busy_slots == 0; });
}

uint32_t RangeSweep(SearchSession& s, ResultDelivery& delivery, uint32_t mode,
                    const SearchFlags& flags, SearchAddress& entry) {
  const bool probing = mode == AD_SWEEP_PROBE;
  platform::Socket& socket = probing ? s.probe_socket : s.icmp_socket;
  int32_t last_percentage = -1;

  if (socket.Valid()) {
    const std::optional<SweepBounds> bounds = BoundsOfSweep(mode, entry, flags.LocalNetwork != 0);
    if (!bounds) {
      WriteLog({"Bad search type???"});
      GeneralFailure();
    }
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (++s.sweep_counter == 0) s.sweep_counter = 1;
      s.sweep_identifier = static_cast<uint16_t>(s.sweep_counter);
      s.sweep_mode = mode;
      s.sweep_bounds = *bounds;
      s.sweep_next = bounds->first;
      s.mask_found = false;
    }
    if (probing && entry.Type == AD_TYPE_SUBNET && LoggingActive()) {
      WriteLog(
          {"Sweeping network ", Dotted(entry.Address & entry.Mask), " mask ", Dotted(entry.Mask)});
    }
    for (uint32_t offset = 0; offset < bounds->count; ++offset) {
      if (!probing) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.mask_found) break;
      }
      if (s.Cancelled()) Cancelled(s);
      if (probing) {
        const int32_t percentage = SweepPercentage(s);
        if (percentage != last_percentage) {
          last_percentage = percentage;
          delivery.Progress(percentage);
        }
        ++s.probes_started;
      }
      const uint32_t address = bounds->first + offset;
      if (bounds->filtered && IsAddressFiltered(address)) continue;
      WaitUntilWritable(s, socket);
      if (s.slots.empty()) GeneralFailure();
      StartProbe(s, WaitForFreeSlot(s, delivery), mode, address);
      delivery.Drain();
    }
  }
  WaitForIdleSlots(s, delivery);

  uint32_t mask;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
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
