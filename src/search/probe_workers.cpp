#include "search/probe_workers.h"

#include <mutex>

#include "codec/probe_packets.h"
#include "frame/options.h"
#include "log/diagnostic_log.h"

namespace vorad {

namespace {

// A send that finds no buffer space, or a passing condition, is tried again after a pause,
// rather than losing the probe: at most this often, the pauses ending on a cancel.
constexpr int kSendAttempts = 200;
constexpr uint32_t kSendPauseMs = 10;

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
      std::lock_guard<std::mutex> lock(s.mutex);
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

}  // namespace

void RunProbeSlot(SearchSession* session, ProbeSlot* slot) {
  SearchSession& s = *session;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    slot->work.wait(lock, [&] { return s.ending || slot->busy; });
    if (s.ending) return;
    const uint32_t mode = slot->mode, target = slot->target;
    const uint16_t identifier = slot->icmp_identifier;
    lock.unlock();
    if (mode == AD_SWEEP_PROBE) {
      UdpProbe(s, *slot, target);
    } else {
      MaskRequest(s, *slot, target, identifier);
    }
    lock.lock();
    slot->busy = false;
    slot->target = 0;
    --s.busy_slots;
    s.wake.notify_all();
  }
}

}  // namespace vorad
