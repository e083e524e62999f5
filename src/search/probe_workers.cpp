#include "search/probe_workers.h"

#include "frame/options.h"
#include "log/diagnostic_log.h"
#include "platform/system.h"
#include "codec/probe_packets.h"

namespace vorad {

namespace {

void End(SearchResources* search, ProbeSlot& slot) {
  std::lock_guard<std::mutex> lock(search->ended_mutex);
  slot.ended = true;
  search->worker_ended.notify_all();
}

// Sends up to Retries times, waiting TimeoutMs for `answered` after each send; a failed send
// ends the probe.
template <typename Send>
void SendAndWait(const platform::Event& answered, bool stop_if_answered, Send send) {
  const uint32_t retries = Options().retries;
  for (uint32_t attempt = 0; attempt < retries; ++attempt) {
    if (stop_if_answered && answered.IsSet()) return;
    if (!send()) return;
    if (answered.WaitFor(Options().timeout_ms)) return;
  }
}

}  // namespace

void UdpProbeWorker(SearchResources* search, std::size_t index) {
  ProbeSlot& slot = *search->slots[index];
  const uint32_t target = slot.target;
  const ShortText dotted = Dotted(target);
  SendAndWait(slot.response, false, [&] {
    if (!search->probe_socket.SendTo(kProbePayload, kProbePayloadSize, target, AD_PROBE_PORT)) {
      WriteLog({"UDP sendto() error. Error = ", Decimal(platform::LastError()), "."});
      return false;
    }
    WriteLog({"Sending UDP to ", dotted});
    return true;
  });
  End(search, slot);
}

void MaskRequestWorker(SearchResources* search, std::size_t index) {
  ProbeSlot& slot = *search->slots[index];
  const uint32_t target = slot.target;
  const ShortText dotted = Dotted(target);
  const uint16_t sequence = static_cast<uint16_t>(MaskRequestCounter.fetch_add(1));
  const auto request = BuildMaskRequest(slot.icmp_identifier, sequence, LocalAddress);
  SendAndWait(search->mask_reply, true, [&] {
    if (!search->icmp_socket.SendTo(request.data(), request.size(), target, 0)) {
      WriteLog({"ICMP sendto() error. Error = ", Decimal(platform::LastError()), "."});
      return false;
    }
    WriteLog({"Sending ICMP to ", dotted});
    return true;
  });
  End(search, slot);
}

}  // namespace vorad
