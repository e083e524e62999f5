#include "search/probe_workers.h"

#include <algorithm>
#include <mutex>

#include "codec/probe_packets.h"
#include "frame/options.h"
#include "log/diagnostic_log.h"
#include "session/sweep_bounds.h"

namespace vorad {

namespace {

// A send that finds no buffer space, or a passing condition, is tried again after a pause,
// rather than losing the probe: at most this often, the pauses ending on a cancel.
constexpr int kSendAttempts = 200;
constexpr uint32_t kSendPauseMs = 10;
// How long a wait for the socket to take a send lasts before the slot looks at a cancel again.
constexpr uint32_t kWritablePollMs = 100;

template <typename Send>
bool SendOnce(SearchSession& s, platform::Socket& socket, const char* failure, Send send) {
  platform::SysResult result;
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    result = send();
    if (result.ok()) return true;
    if (!result.would_block() && !result.transient()) break;
    bool writable = false;
    socket.WaitWritable(kSendPauseMs, &writable);
    if (s.Cancelled()) return false;
  }
  if (LoggingActive()) WriteLog({failure, Decimal(result.error), "."});
  return false;
}

// Sends up to Retries times, waiting TimeoutMs for the slot's event after each send.
template <typename Send>
void SendAndWait(SearchSession& s, ProbeSlot& slot, bool stop_if_mask_found, Send send) {
  const uint32_t retries = Options().retries;
  for (uint32_t attempt = 0; attempt < retries; ++attempt) {
    if (s.Cancelled()) return;
    if (stop_if_mask_found) {
      std::lock_guard<platform::Mutex> lock(s.mutex);
      if (s.mask_found) return;
    }
    if (!send()) return;
    if (slot.response.WaitFor(Options().timeout_ms)) return;
  }
}

void UdpProbe(SearchSession& s, ProbeSlot& slot, uint32_t target) {
  SendAndWait(s, slot, false, [&] {
    if (!SendOnce(s, s.probe_socket, "UDP sendto() error. Error = ", [&] {
          return s.probe_socket.SendTo(kProbePayload, kProbePayloadSize, target, AD_PROBE_PORT);
        })) {
      return false;
    }
    if (LoggingActive()) WriteLog({"Sending UDP to ", Dotted(target)});
    return true;
  });
}

void MaskRequest(SearchSession& s, ProbeSlot& slot, uint32_t target, uint16_t identifier) {
  const uint16_t sequence = static_cast<uint16_t>(s.mask_sequence.fetch_add(1));
  const auto request = BuildMaskRequest(identifier, sequence, s.local_address);
  SendAndWait(s, slot, true, [&] {
    if (!SendOnce(s, s.icmp_socket, "ICMP sendto() error. Error = ", [&] {
          return s.icmp_socket.SendTo(request.data(), request.size(), target, 0);
        })) {
      return false;
    }
    if (LoggingActive()) WriteLog({"Sending ICMP to ", Dotted(target)});
    return true;
  });
}

// Waits until the socket takes a send, as every probe does before its first. A failed test is
// fatal to the search; a cancel ends the wait. False when no probe may be sent.
bool WaitUntilWritable(SearchSession& s, platform::Socket& socket) {
  for (;;) {
    bool writable = false;
    const platform::SysResult result = socket.WaitWritable(kWritablePollMs, &writable);
    if (!result.ok()) {
      WriteLog({"Select error on send. Error = ", Decimal(result.error), "."});
      return false;
    }
    if (writable) return true;
    if (s.Cancelled()) return true;  // the probe then ends at once
  }
}

}  // namespace

int32_t SweepPercentage(const SearchSession& s) {
  if (s.probe_total == 0) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(100, s.probes_started * 100 / s.probe_total));
}

namespace {

// Hands the slot the sweep's next address (see TakeAddress), without the wake-ups.
bool TakeNextAddress(SearchSession& s, ProbeSlot& slot) {
  const bool probing = s.sweep_mode == AD_SWEEP_PROBE;
  while (s.sweep_offset < s.sweep_bounds.count) {
    if (s.sweep_failed || s.Cancelled()) return false;
    if (!probing && s.mask_found) return false;
    if (probing) {
      if (SweepPercentage(s) != s.delivered_percentage) return false;
      ++s.probes_started;
    }
    const uint32_t address = s.sweep_bounds.first + static_cast<uint32_t>(s.sweep_offset++);
    if (s.sweep_bounds.filtered && IsAddressFiltered(address)) continue;
    slot.response.Reset();
    slot.mode = s.sweep_mode;
    slot.target = address;
    slot.icmp_identifier = s.sweep_identifier;
    slot.busy = true;
    ++s.busy_slots;
    s.sweep_next = address + 1;
    return true;
  }
  return false;
}

// Whether the search's last sweep has no address left, or has ended. The flag is set with the
// last sweep's addresses, so no earlier sweep counts.
bool LastSweepOver(const SearchSession& s) {
  return s.last_sweep && s.sweep_offset >= s.sweep_bounds.count;
}

// With the mutex held, after a slot found no address to take: whether the search thread has
// something to do. It has while addresses remain (a percentage to deliver, or a sweep that failed,
// was cancelled or found its mask) and when the sweep's last probe has ended; it has not for the
// other probes that end after the sweep's last address was taken.
bool SearchThreadNeeded(const SearchSession& s) {
  return s.sweep_offset < s.sweep_bounds.count || s.busy_slots == 0;
}

}  // namespace

bool TakeAddress(SearchSession& s, ProbeSlot& slot) {
  const uint64_t offset_before = s.sweep_offset;
  const bool taken = TakeNextAddress(s, slot);
  if (s.sweep_offset == offset_before) return taken;
  // The sweep moved on. The search thread hears of it when the next address starts at a new
  // percentage, which it delivers first; when the sweep has no address left, so that it goes on
  // to wait for the probes to end; and when addresses were passed over without one being taken,
  // which may be either. Idle slot threads hear when the search's last sweep has no address left:
  // they end.
  const bool over = s.sweep_offset >= s.sweep_bounds.count;
  if (!taken || over ||
      (s.sweep_mode == AD_SWEEP_PROBE && SweepPercentage(s) != s.delivered_percentage)) {
    s.wake.notify_all();
  }
  if (LastSweepOver(s)) s.work.notify_all();
  return taken;
}

void RunProbeSlot(SearchSession* session, ProbeSlot* slot) {
  SearchSession& s = *session;
  // The first probe was handed over before the thread started, and no one else writes a busy
  // slot's fields: it is read without the mutex, which the search thread, starting the next
  // slot's thread, would otherwise have to wait for.
  uint32_t mode = slot->mode, target = slot->target;
  uint16_t identifier = slot->icmp_identifier;
  for (;;) {
    const bool sent = WaitUntilWritable(s, mode == AD_SWEEP_PROBE ? s.probe_socket : s.icmp_socket);
    if (sent && mode == AD_SWEEP_PROBE) {
      UdpProbe(s, *slot, target);
    } else if (sent) {
      MaskRequest(s, *slot, target, identifier);
    }
    std::unique_lock<platform::Mutex> lock(s.mutex);
    slot->busy = false;
    slot->target = 0;
    --s.busy_slots;
    if (!sent) s.sweep_failed = true;
    if (!TakeAddress(s, *slot)) {
      if (SearchThreadNeeded(s)) s.wake.notify_all();
      // The search's last sweep has no address left: the thread ends now rather than with the
      // search, so that the threads of a wave end one by one as their probes do.
      if (LastSweepOver(s)) return;
      s.work.wait(lock, [&] { return s.ending || TakeAddress(s, *slot) || LastSweepOver(s); });
      if (!slot->busy) return;
      // An idle slot at work again: the search thread may now start another slot's thread.
      s.wake.notify_all();
    }
    mode = slot->mode;
    target = slot->target;
    identifier = slot->icmp_identifier;
  }
}

}  // namespace vorad
